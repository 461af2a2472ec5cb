#include "tasks/url_escape.h"

#include "platform/ascii_text.h"
#include "platform/url_authority.h"

using namespace sqtext;

namespace {

struct Escape {
  const char* code;
  const char* text;
};

std::string NormalizeAllEscapes(const std::string& text) {
  static const Escape kList[] = {
      {"%252F", "/"}, {"%253A", ":"}, {"%253F", "?"}, {"%253D", "="}, {"%2526", "&"},
      {"%2522", "\""}, {"%252C", ","}, {"%253B", ";"}, {"%2525", "%"}, {"%20", " "},
      {"%3F", "?"},   {"%2F", "/"},   {"%3A", ":"},   {"%3D", "="},   {"%26", "&"},
      {"%A9", "@"},   {"%25", "%"},
  };
  std::string s = text;
  for (const Escape& e : kList) s = ReplaceAllNoCase(s, e.code, e.text);
  return s;
}

// Where the path (or query) of an "http://" or "ftp://" address starts; npos for another
// address or one without a path.
size_t HttpFtpPathStart(const std::string& url) {
  size_t authority = 0;
  if (StartsWithNoCase(url, "http://"))
    authority = 7;
  else if (StartsWithNoCase(url, "ftp://"))
    authority = 6;
  else
    return std::string::npos;
  const size_t end = UrlAuthorityAt(url, authority).End;
  return end == url.size() ? std::string::npos : end;
}

// Where the host starts in an address whose authority begins with a login ("scheme://" login
// "@"); 0 when it has none.
size_t HostStart(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return 0;
  for (size_t i = 0; i < sep; ++i) {
    const char c = url[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '-' && c != '.') return 0;
  }
  const size_t from = sep + 3;
  const size_t host = UrlAuthorityAt(url, from).Host;
  return host == from ? 0 : host;
}

// Every escape but those of control bytes, which no command or header line may carry.
int NonControlByte(int value, std::string_view) { return value < 0x20 || value == 0x7F ? -1 : value; }

}  // namespace

std::string NormalizeUrlEscapes(const std::string& url) {
  // Every code starts with '%', so an address without one comes back as it is.
  if (url.find('%') == std::string::npos) return url;
  // The login of an address keeps its escapes ("%40" in a user, "%3A" or "%2F" in a password):
  // decoded here, they would move where it ends. The drivers decode it once, as they send it.
  const size_t host = HostStart(url);
  const size_t path = HttpFtpPathStart(url);
  if (path == std::string::npos && !StartsWithNoCase(url, "ftp://"))
    return url.substr(0, host) + NormalizeAllEscapes(url.substr(host));
  const size_t end = path == std::string::npos ? url.size() : path;
  return url.substr(0, host) + NormalizeAllEscapes(url.substr(host, end - host)) +
         ReplaceAll(url.substr(end), "%20", " ");
}

std::string UnescapeNameText(const std::string& text) {
  return DecodePercentEscapes(text, [](int value, std::string_view) {
    switch (value) {
      case 0x20: case 0x3F: case 0x2F: case 0x3A: case 0x3B: case 0x3D: case 0x26: case 0x25:
        return value;
      case 0xA9:
        return int('@');
      default:
        return -1;
    }
  });
}

std::string UnescapeFtpPath(const std::string& path) { return DecodePercentEscapes(path, NonControlByte); }

std::string UnescapeUrlLogin(const std::string& login) { return DecodePercentEscapes(login, NonControlByte); }

std::string EscapeUrlLogin(const std::string& login) { return EscapeUrlChars(login, "%:@/?# "); }

std::string UnescapeUrlUnreserved(const std::string& text) {
  // Exact case, as the reserved list reads them.
  return DecodePercentEscapes(text, [](int value, std::string_view digits) {
    return digits == "2D" || digits == "2E" || digits == "5F" || digits == "7E" ? value : -1;
  });
}

std::string UnescapeUrlReserved(const std::string& text) {
  static const Escape kList[] = {
      {"%22", "\""}, {"%23", "#"}, {"%24", "$"}, {"%25", "%"}, {"%26", "&"}, {"%27", "'"},
      {"%28", "("},  {"%29", ")"}, {"%2A", "*"}, {"%2B", "+"}, {"%2C", ","}, {"%2D", "-"},
      {"%2E", "."},  {"%2F", "/"}, {"%3A", ":"}, {"%3B", ";"}, {"%3C", "<"}, {"%3D", "="},
      {"%3E", ">"},  {"%3F", "?"}, {"%40", "@"}, {"%5B", "["}, {"%5C", "\\"}, {"%5D", "]"},
      {"%5F", "_"},  {"%7C", "|"}, {"%7E", "~"},
  };
  std::string s = text;
  for (const Escape& e : kList) s = ReplaceAll(s, e.code, e.text);
  return s;
}

std::string UnescapeUrl(const std::string& text) {
  // The blanks first: a "+" decoded from "%2B" stays a "+".
  return DecodePercentEscapes(ReplaceAll(text, "+", " "), [](int value, std::string_view) { return value; });
}

int64_t HexToInt64(const std::string& text) {
  std::string s = UpperCase(text);
  if (!s.empty() && s.back() == 'H') s.pop_back();
  uint64_t v = 0;
  for (char c : s) {
    int d = HexDigitValue(c);
    if (d < 0) return 0;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return static_cast<int64_t>(v);
}

namespace {

// text with each byte that escapes(byte) holds for written as "%XX" (upper-case digits).
template <typename Pred>
std::string EscapeBytesIf(std::string_view text, Pred escapes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (!escapes(b)) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

std::string EscapeUrlChars(const std::string& text, std::string_view chars) {
  return EscapeBytesIf(text, [chars](unsigned char b) {
    return chars.find(static_cast<char>(b)) != std::string_view::npos;
  });
}

std::string EscapeRequestBlanks(const std::string& text) { return EscapeUrlChars(text, " ~"); }

std::string EscapeControlBytes(std::string_view text) {
  return EscapeBytesIf(text, [](unsigned char b) { return b < 0x20 || b == 0x7F; });
}

void EncodeUrlPath(const std::string& text, const std::string& codePage, std::string& doubly,
                   std::string& escaped) {
  if (text.empty()) {
    escaped.clear();
    return;
  }
  if (EqualNoCase(codePage, "gb2312")) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string one, two;
    for (char ch : text) {
      unsigned char b = static_cast<unsigned char>(ch);
      if (b >= 0x80) {
        char digits[2] = {kHex[b >> 4], kHex[b & 15]};
        one += '%';
        one.append(digits, 2);
        two += "%25";
        two.append(digits, 2);
      } else if (b == ' ') {
        one += "%20";
        two += "%20";
      } else {
        one += ch;
        two += ch;
      }
    }
    escaped = one;
    doubly = two;
  } else if (EqualNoCase(codePage, "iso-8859-1")) {
    escaped = text;
  }
}
