#pragma once
// ASF identifiers and little-endian field access. ASF stores a GUID as its 16 bytes with the
// first three groups of the text form little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using TAsfGuid = std::array<uint8_t, 16>;

namespace asf_detail {
constexpr uint8_t HexDigit(char c) {
  return static_cast<uint8_t>(c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10));
}
constexpr uint8_t HexByte(const char* s, size_t i) {
  return static_cast<uint8_t>(HexDigit(s[i]) << 4 | HexDigit(s[i + 1]));
}
}  // namespace asf_detail

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" as ASF stores it.
constexpr TAsfGuid AsfGuid(const char* s) {
  using asf_detail::HexByte;
  return TAsfGuid{HexByte(s, 6),  HexByte(s, 4),  HexByte(s, 2),  HexByte(s, 0),
                  HexByte(s, 11), HexByte(s, 9),  HexByte(s, 16), HexByte(s, 14),
                  HexByte(s, 19), HexByte(s, 21), HexByte(s, 24), HexByte(s, 26),
                  HexByte(s, 28), HexByte(s, 30), HexByte(s, 32), HexByte(s, 34)};
}

inline constexpr TAsfGuid AsfHeaderObjectGuid = AsfGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr TAsfGuid AsfDataObjectGuid = AsfGuid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr TAsfGuid AsfSimpleIndexGuid = AsfGuid("33000890-E5B1-11CF-89F4-00A0C90349CB");
inline constexpr TAsfGuid AsfFilePropertiesGuid = AsfGuid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr TAsfGuid AsfStreamPropertiesGuid = AsfGuid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
inline constexpr TAsfGuid AsfHeaderExtensionGuid = AsfGuid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
inline constexpr TAsfGuid AsfStreamBitratePropertiesGuid = AsfGuid("7BF875CE-468D-11D1-8D82-006097C9A2B2");
inline constexpr TAsfGuid AsfExtendedStreamPropertiesGuid = AsfGuid("14E6A5CB-C672-4332-8399-A96952065B5A");
inline constexpr TAsfGuid AsfAudioMediaGuid = AsfGuid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr TAsfGuid AsfVideoMediaGuid = AsfGuid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");

// True when the 16 bytes at p are one of the identifiers the header walk knows.
bool IsKnownAsfGuid(const uint8_t* p);
inline bool AsfGuidAt(const uint8_t* p, const TAsfGuid& g) {
  for (size_t i = 0; i < 16; ++i)
    if (p[i] != g[i]) return false;
  return true;
}

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t ReadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadLe32(p)) | static_cast<uint64_t>(ReadLe32(p + 4)) << 32;
}
inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 16 bytes as 32 upper-case hexadecimal digits, in stored order.
std::string AsfFileIdText(const uint8_t* p);
// The reverse: 32 hexadecimal digits (either case) to 16 bytes; false for any other text.
bool AsfFileIdBytes(const std::string& text, TAsfGuid& out);
