#include "tasks/safe_base_name.h"

#include "platform/ascii_text.h"
#include "tasks/local_names.h"

std::string SafeBaseName(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  std::string out;
  out.reserve(base.size());
  for (char c : base) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || IsForbiddenNameChar(c)) continue;
    out += c;
  }
  return WithoutLeadingDots(sqtext::Trim(out));
}
