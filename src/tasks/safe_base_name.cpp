#include "tasks/safe_base_name.h"

#include "platform/ascii_text.h"

std::string SafeBaseName(const std::string& name) {
  std::string s = name;
  const size_t sep = s.find_last_of("/\\");
  if (sep != std::string::npos) s = s.substr(sep + 1);
  std::string r;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) continue;
    r += c;
  }
  while (r.find("..") != std::string::npos) r = sqtext::ReplaceAll(r, "..", ".");
  r = sqtext::Trim(r);
  if (r == ".") r.clear();
  return r;
}
