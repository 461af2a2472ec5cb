#pragma once
// Cutting texts to a byte count without splitting a UTF-8 character; texts without a declared
// character set read as UTF-8; Latin-1 conversions; the length and characters of file names.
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

// The text without the UTF-8 byte-order mark (EF BB BF) that many editors write at the start of
// a text file; a text without one as it is.
inline std::string_view WithoutUtf8Bom(std::string_view s) {
  return s.substr(0, 3) == "\xEF\xBB\xBF" ? s.substr(3) : s;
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

// The character a byte stands for in Windows-1252: Latin-1 with printable characters at
// 0x80-0x9F (0x81, 0x8D, 0x8F, 0x90 and 0x9D keep their Latin-1 control characters).
inline char32_t Cp1252Char(unsigned char c) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return c >= 0x80 && c <= 0x9F ? kHigh[c - 0x80] : c;
}

// A character below U+10000 appended as UTF-8.
inline void AppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

// A server's text that declares no character set (ICY titles and header lines, a reply's file
// name), read one character at a time: each well-formed UTF-8 character as it stands, every
// other byte as its Windows-1252 character. So a station sending Latin-1 and one sending UTF-8
// give the same text, and a UTF-8 title with one stray byte keeps its other characters.
inline std::string UndeclaredToUtf8(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8CharLen(s, i);
    if (n == 0) {
      AppendUtf8(r, Cp1252Char(static_cast<unsigned char>(s[i])));
      ++i;
    } else {
      r.append(s.substr(i, n));
      i += n;
    }
  }
  return r;
}

// A text in Latin-1 (ISO 8859-1), one byte a character: the text is read as UndeclaredToUtf8
// reads it, and each character below U+0100 becomes its byte and any other "?".
inline std::string Utf8ToLatin1(std::string_view s) {
  const std::string text = UndeclaredToUtf8(s);
  const std::string_view u(text);
  std::string r;
  r.reserve(u.size());
  for (size_t i = 0; i < u.size();) {
    const size_t n = Utf8CharLen(u, i);
    const unsigned char c = static_cast<unsigned char>(u[i]);
    if (n == 1)
      r += u[i];
    else if (n == 2 && c <= 0xC3)
      r += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(u[i + 1]) & 0x3F));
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
  for (char ch : s) AppendUtf8(r, static_cast<unsigned char>(ch));
  return r;
}

// The longest file name the file systems take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// Room a made name leaves under kMaxFileNameBytes for what is added to it on disk: a number
// "[n]" of up to seven digits and the longest temporary suffix (".hdr.tmp-XXXXXX", ".kaplo" with
// a part number, ".build-XXXXXX").
inline constexpr size_t kNameSuffixRoom = 24;

// The longest name a name rule gives, its extension included.
inline constexpr size_t kMaxNameBytes = kMaxFileNameBytes - kNameSuffixRoom;

// Longest base of a file name taken from a title or a reply: with an extension of up to 16
// bytes it stays within kMaxNameBytes.
inline constexpr size_t kMaxNameBaseBytes = 200;

// Bytes of the control character at s[i]: a C0 byte or DEL (1), or a C1 character U+0080 to
// U+009F written as UTF-8 (2); 0 when none starts there.
inline size_t ControlCharLen(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    const unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if (d >= 0x80 && d <= 0x9F) return 2;
  }
  return 0;
}

// s with each control character (C0, DEL, C1) replaced by repl; every other byte as it stands.
inline std::string ControlCharsAs(std::string_view s, char repl) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = ControlCharLen(s, i);
    if (n == 0) r += s[i++];
    else r += repl, i += n;
  }
  return r;
}

// s without its control characters (C0, DEL, C1); every other byte as it stands.
inline std::string WithoutControlChars(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = ControlCharLen(s, i);
    if (n == 0) r += s[i++];
    else i += n;
  }
  return r;
}

// A name's text from outside: read as UndeclaredToUtf8 reads it, without control characters
// (the five bytes Windows-1252 leaves without a character of their own are dropped so). A
// station's title, name and genre are read so too, so that the list, the tag and the panel's
// lines show the text its file name is made from.
inline std::string UndeclaredToName(std::string_view s) { return WithoutControlChars(UndeclaredToUtf8(s)); }

// A name cut to at most max_bytes (kMaxNameBytes unless given) between characters. An extension
// (the last "." after the first byte, with at most 16 bytes after it) is kept whole and the cut
// falls before it; a name without one is cut at its end.
inline std::string FitFileName(std::string_view name, size_t max_bytes = kMaxNameBytes) {
  if (name.size() <= max_bytes) return std::string(name);
  const size_t dot = name.rfind('.');
  const size_t ext = dot == std::string_view::npos ? 0 : name.size() - dot;
  if (dot != std::string_view::npos && dot > 0 && ext <= 17 && ext < max_bytes)
    return CutUtf8Safe(name.substr(0, dot), max_bytes - ext) + std::string(name.substr(dot));
  return CutUtf8Safe(name, max_bytes);
}

// A name base from outside read as UndeclaredToName reads it and cut to kMaxNameBaseBytes on a
// character boundary.
inline std::string CutNameBase(std::string_view base) {
  return CutUtf8Safe(UndeclaredToName(base), kMaxNameBaseBytes);
}

// A whole file name from outside, its base cut as CutNameBase does; the extension (the last "."
// with at most 16 bytes after it, counted once read as UndeclaredToName reads it) is kept.
inline std::string ShortenFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    std::string ext = UndeclaredToName(name.substr(dot));
    if (ext.size() <= 17) return CutNameBase(name.substr(0, dot)) + ext;
  }
  return CutNameBase(name);
}

}  // namespace sqtext
