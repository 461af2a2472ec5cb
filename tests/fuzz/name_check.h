#pragma once
// What every made file name keeps to: valid UTF-8, no separator, no control character (C0, DEL,
// C1), never hidden, and room under the file system's 255 bytes for a number and the longest
// temporary suffix (at most sqtext::kMaxNameBytes).
#include <string>

#include "platform/utf8_text.h"

inline bool IsKeepableName(const std::string& name) {
  if (name.size() > sqtext::kMaxNameBytes || !sqtext::IsValidUtf8(name)) return false;
  if (!name.empty() && name[0] == '.') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == '/' || sqtext::ControlCharLen(name, i) > 0) return false;
  return true;
}
