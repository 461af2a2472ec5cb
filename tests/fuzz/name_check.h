#pragma once
// What every made file name keeps to: valid UTF-8, no separator, no control character (C0, DEL,
// C1), never hidden, and room under the file system's 255 bytes for a number and the longest
// temporary suffix (at most sqtext::kMaxNameBytes).
#include <string>

#include "platform/utf8_text.h"

// A control character (C0, DEL, C1 as UTF-8) anywhere in a text.
inline bool HasControlChar(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (sqtext::ControlCharLen(text, i) > 0) return true;
  return false;
}

inline bool IsKeepableName(const std::string& name) {
  if (name.size() > sqtext::kMaxNameBytes || !sqtext::IsValidUtf8(name)) return false;
  if (!name.empty() && name[0] == '.') return false;
  return name.find('/') == std::string::npos && !HasControlChar(name);
}
