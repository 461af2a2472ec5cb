#pragma once
// Reading whole numbers from texts: an optional sign and decimal digits, nothing else (no
// blanks, no other characters), in the range of the result type.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sqtext {

// A signed decimal integer that fits 32 bits, else nothing.
inline std::optional<int32_t> ParseInt32(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  uint32_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (magnitude > 0x80000000u) return std::nullopt;
    return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  if (magnitude > 0x7fffffffu) return std::nullopt;
  return static_cast<int32_t>(magnitude);
}

// A port written in decimal digits, leading zeros and all ("019111" is 19111, never octal or a
// service name): its number, 0 to 65535; -1 for an empty text, one holding anything but digits,
// or a number above 65535.
inline int32_t PortNumber(std::string_view s) {
  if (s.empty()) return -1;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    if (v > 65535) return -1;
  }
  return v;
}

// The port as the program connects to it: the number of a port text ("019111" gives "19111"),
// any other text as it stands.
inline std::string PortText(std::string_view s) {
  const int32_t v = PortNumber(s);
  return v < 0 ? std::string(s) : std::to_string(v);
}

}  // namespace sqtext
