#pragma once
// FLV bytes for the tests of the RTMP libraries: big-endian numbers, the file header, tags.
#include <cstdint>
#include <string>

namespace sqtest {

inline std::string BigEndian(uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

// The FLV header (audio and video) with the first size trailer.
inline const std::string kFlvHeaderBytes = std::string("FLV\x01\x05", 5) + BigEndian(9, 4) + BigEndian(0, 4);

// One tag: head, body and (unless left out) the size trailer.
inline std::string FlvTagBytes(uint8_t type, uint32_t stamp, const std::string& body, bool trailer = true) {
  return std::string(1, char(type)) + BigEndian(uint32_t(body.size()), 3) + BigEndian(stamp & 0xFFFFFF, 3) +
         char(stamp >> 24) + BigEndian(0, 3) + body + (trailer ? BigEndian(uint32_t(11 + body.size()), 4) : std::string());
}

}  // namespace sqtest
