#pragma once
// Reading whole numbers from texts: an optional sign and decimal digits, nothing else (no
// blanks, no other characters), in the range of the result type.
#include <charconv>
#include <cstdint>
#include <optional>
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

}  // namespace sqtext
