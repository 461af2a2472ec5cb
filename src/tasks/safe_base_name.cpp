/*
 * Reduces a foreign name to one usable file name by cutting the folders, filtering characters and
 * then fitting what remains.
 */
#include "tasks/safe_base_name.h"

#include "platform/ascii_text.h"
#include "platform/utf8_text.h"
#include "tasks/local_names.h"

std::string SafeBaseName(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string out;
  out.reserve(base.size());
  for (char c : sqtext::WithoutControlChars(base))
    if (!IsForbiddenNameChar(c)) out += c;
  // Trimming comes first so that a dot behind leading blanks, as in " .x", is at the front when
  // leading dots are removed.
  return sqtext::FitFileName(WithoutLeadingDots(sqtext::Trim(out)));
}
