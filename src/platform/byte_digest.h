#pragma once
// 64-bit FNV-1a over bytes: a quick digest that tells contents apart (not a checksum against
// tampering). Digests are built up piece by piece from kDigestStart.
#include <cstdint>
#include <string_view>

namespace sqtext {

inline constexpr uint64_t kDigestStart = 14695981039346656037ull;

inline uint64_t DigestAdd(uint64_t digest, uint8_t byte) { return (digest ^ byte) * 1099511628211ull; }

inline uint64_t DigestAdd(uint64_t digest, std::string_view bytes) {
  for (char c : bytes) digest = DigestAdd(digest, static_cast<uint8_t>(c));
  return digest;
}

}  // namespace sqtext
