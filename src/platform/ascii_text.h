#pragma once
// Small byte-string helpers: ASCII-only case rules, trimming of blanks and control bytes,
// safe sub-strings (a copy past the end is empty, never an exception).
#include <cstddef>
#include <string>
#include <string_view>

namespace sqtext {

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

inline std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

inline bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }
// A blank or a tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// True when s holds a control byte (below 0x20, or 0x7F).
inline bool HasControlByte(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// Drops leading and trailing blanks and control bytes.
inline std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Drops leading and trailing bytes that the set holds.
inline std::string TrimOf(std::string_view s, std::string_view set) {
  const size_t b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(set) - b + 1));
}

inline std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlankOrControl(s[b])) ++b;
  return std::string(s.substr(b));
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

inline bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

inline bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

inline bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// Position of needle in s, ignoring ASCII case; npos when absent.
inline size_t FindNoCase(std::string_view s, std::string_view needle, size_t from = 0) {
  if (needle.empty()) return from <= s.size() ? from : std::string_view::npos;
  for (size_t i = from; i + needle.size() <= s.size(); ++i)
    if (EqualNoCase(s.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

inline bool Contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

// s from 0-based position pos on, at most n bytes; empty past the end.
inline std::string Copy(std::string_view s, size_t pos, size_t n = std::string_view::npos) {
  if (pos >= s.size()) return {};
  return std::string(s.substr(pos, n));
}

// Every occurrence found by find(s, from, at) replaced by to, scanning left to right
// (replacements are not rescanned).
template <class Find>
std::string ReplaceEach(std::string_view s, std::string_view from, std::string_view to, Find find) {
  if (from.empty()) return std::string(s);
  std::string r;
  size_t i = 0;
  while (true) {
    size_t p = find(s, from, i);
    if (p == std::string_view::npos) break;
    r.append(s.substr(i, p - i));
    r.append(to);
    i = p + from.size();
  }
  r.append(s.substr(i));
  return r;
}

// Every occurrence of from replaced by to, scanning left to right (replacements are not rescanned).
inline std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  return ReplaceEach(s, from, to, [](std::string_view h, std::string_view n, size_t at) { return h.find(n, at); });
}

inline std::string ReplaceAllNoCase(std::string_view s, std::string_view from, std::string_view to) {
  return ReplaceEach(s, from, to, [](std::string_view h, std::string_view n, size_t at) { return FindNoCase(h, n, at); });
}

// The value of a hexadecimal digit (either case); -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One pass over s: each "%" with two hexadecimal digits is handed to decode(value, digits) (the
// escape's byte value and its two digits as written); a value it answers (0..255) replaces the
// escape, -1 keeps the escape as it stands. Decoded bytes are never read again.
template <class Decode>
std::string DecodePercentEscapes(std::string_view s, Decode decode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexDigitValue(s[i + 1]);
      const int lo = HexDigitValue(s[i + 2]);
      const int c = hi >= 0 && lo >= 0 ? decode(hi * 16 + lo, s.substr(i + 1, 2)) : -1;
      if (c >= 0) {
        out += static_cast<char>(c);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace sqtext
