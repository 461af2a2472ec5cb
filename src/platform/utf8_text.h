#pragma once
// Cutting texts to a byte count without splitting a UTF-8 character; Latin-1 conversions.
#include <cstddef>
#include <string>
#include <string_view>

namespace sqtext {

// Bytes of the well-formed UTF-8 character at s[i]; 0 when none starts there (a stray or
// overlong byte, a surrogate, a value above U+10FFFF, or a character cut by the end).
inline size_t Utf8CharLen(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n >= s.size()) return 0;
  for (size_t k = 1; k <= n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
  }
  return n + 1;
}

// True when s is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
inline bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8CharLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// s with each byte that starts no well-formed character replaced by U+FFFD.
inline std::string MakeValidUtf8(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8CharLen(s, i);
    if (n == 0) {
      r += "\xEF\xBF\xBD";
      ++i;
    } else {
      r.append(s.substr(i, n));
      i += n;
    }
  }
  return r;
}

// The first max_bytes bytes of s. When s is UTF-8 the cut moves back to the start of a
// character that would not fit whole; other texts (8-bit code pages) are cut at the byte.
inline std::string CutUtf8Safe(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  size_t cut = max_bytes;
  if (IsValidUtf8(s)) {
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  }
  return std::string(s.substr(0, cut));
}

// A text in Latin-1 (ISO 8859-1), one byte a character: a well-formed UTF-8 text has each
// character below U+0100 as its byte and any other as "?"; any other text is taken as 8-bit
// text already (a station sending Latin-1) and kept byte for byte.
inline std::string Utf8ToLatin1(std::string_view s) {
  if (!IsValidUtf8(s)) return std::string(s);
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8CharLen(s, i);
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1)
      r += s[i];
    else if (n == 2 && c <= 0xC3)
      r += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
    else
      r += '?';
    i += n;
  }
  return r;
}

// Latin-1 bytes as UTF-8.
inline std::string Latin1ToUtf8(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      r += ch;
    } else {
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

// Longest base of a file name taken from a title or a reply: leaves room for "[n]", the
// extension and ".kaplo" under the usual 255-byte limit.
inline constexpr size_t kMaxNameBaseBytes = 200;

// A name base from outside made valid UTF-8 and cut to kMaxNameBaseBytes on a character boundary.
inline std::string CutNameBase(std::string_view base) {
  return CutUtf8Safe(MakeValidUtf8(base), kMaxNameBaseBytes);
}

// A whole file name from outside, its base cut as CutNameBase does; the extension (the last "."
// with at most 16 bytes after it, counted once made valid UTF-8) is kept.
inline std::string ShortenFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    std::string ext = MakeValidUtf8(name.substr(dot));
    if (ext.size() <= 17) return CutNameBase(name.substr(0, dot)) + ext;
  }
  return CutNameBase(name);
}

}  // namespace sqtext
