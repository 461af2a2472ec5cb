#include "makerlibs/tessquil/http_heads.h"

#include <vector>

#include "platform/ascii_text.h"
#include "platform/utf8_text.h"

namespace tessquil {

namespace {

using sqtext::EqualNoCase;
using sqtext::HasControlByte;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whole lines (ended by LF, an optional CR before it dropped) of the bounded segment; a last
// line without its end is left out, since the segment may have cut it.
std::vector<std::string_view> HeadLines(std::string_view segment) {
  std::vector<std::string_view> lines;
  if (segment.size() > MaxHeadBytes) segment = segment.substr(0, MaxHeadBytes);
  size_t pos = 0;
  while (pos < segment.size() && lines.size() < MaxHeadLines) {
    const size_t end = segment.find('\n', pos);
    if (end == std::string_view::npos) break;
    std::string_view line = segment.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the head
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// "Name: value" with the name matched case-blind; the value trimmed. Lines with a control byte
// in their value give nothing.
bool HeaderValue(std::string_view line, std::string_view name, std::string& value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  if (!EqualNoCase(line.substr(0, name.size()), name)) return false;
  const std::string_view v = TrimBlanks(line.substr(name.size() + 1));
  if (HasControlByte(v)) return false;
  value.assign(v);
  return true;
}

bool IsTargetByte(char c) { return uint8_t(c) > 0x20 && uint8_t(c) < 0x7F; }

std::string PercentDecode(std::string_view s) {
  return sqtext::DecodePercentEscapes(s, [](int value, std::string_view) { return value; });
}

// The parameter value of name in a header value ("a; name=value; ..."), quotes removed.
bool ParamValue(std::string_view header, std::string_view name, std::string& value) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t semi = header.find(';', pos);
    // A quoted value may hold ";".
    size_t q = header.find('"', pos);
    if (q != std::string_view::npos && (semi == std::string_view::npos || q < semi)) {
      const size_t close = header.find('"', q + 1);
      semi = close == std::string_view::npos ? std::string_view::npos : header.find(';', close);
    }
    if (semi == std::string_view::npos) semi = header.size();
    std::string_view part = TrimBlanks(header.substr(pos, semi - pos));
    pos = semi + 1;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualNoCase(TrimBlanks(part.substr(0, eq)), name)) continue;
    std::string_view v = TrimBlanks(part.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
      std::string unquoted;
      for (size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == '\\' && i + 2 < v.size()) ++i;
        unquoted += v[i];
      }
      value = unquoted;
    } else {
      value.assign(v);
    }
    return true;
  }
  return false;
}

}  // namespace

std::string SafeFileName(std::string_view name, size_t maxBytes) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string out;
  for (char c : name) {
    const uint8_t b = uint8_t(c);
    if (b < 0x20 || b == 0x7F) continue;
    if (c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') continue;
    out += c;
  }
  const std::string_view t = TrimBlanks(out);
  out = std::string(t);
  if (out.size() > maxBytes) {
    size_t end = maxBytes;
    while (end > 0 && (uint8_t(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  if (out == "." || out == "..") return {};
  return out;
}

std::string DispositionFileName(std::string_view value) {
  std::string v;
  if (ParamValue(value, "filename*", v)) {
    // charset'language'percent-encoded
    const size_t q1 = v.find('\'');
    const size_t q2 = q1 == std::string::npos ? std::string::npos : v.find('\'', q1 + 1);
    if (q2 != std::string::npos) {
      const std::string charset = v.substr(0, q1);
      std::string decoded = PercentDecode(std::string_view(v).substr(q2 + 1));
      if (EqualNoCase(charset, "iso-8859-1")) decoded = sqtext::Latin1ToUtf8(decoded);
      if (EqualNoCase(charset, "utf-8") || EqualNoCase(charset, "iso-8859-1")) {
        std::string safe = SafeFileName(decoded);
        if (!safe.empty()) return safe;
      }
    }
  }
  if (ParamValue(value, "filename", v)) return SafeFileName(v);
  return {};
}

bool ReadHttpRequestHead(std::string_view segment, HttpRequestHead& out) {
  out = HttpRequestHead{};
  const std::vector<std::string_view> lines = HeadLines(segment);
  if (lines.empty()) return false;
  const std::string_view line = lines[0];
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, sp1);
  if (method != "GET" && method != "HEAD") return false;
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9')
    return false;
  if (target.empty()) return false;
  for (char c : target)
    if (!IsTargetByte(c)) return false;
  std::string hostOfTarget;
  if (sqtext::StartsWithNoCase(target, "http://")) {
    target.remove_prefix(7);
    const size_t slash = target.find('/');
    hostOfTarget.assign(target.substr(0, slash));
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (hostOfTarget.empty()) return false;
  } else if (target[0] != '/') {
    return false;
  }
  out.Method.assign(method);
  out.Path.assign(target);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string v;
    if (out.Host.empty() && HeaderValue(lines[i], "Host", v)) out.Host = v;
    else if (out.Referer.empty() && HeaderValue(lines[i], "Referer", v)) out.Referer = v;
  }
  if (!hostOfTarget.empty()) out.Host = hostOfTarget;
  for (char c : out.Host)
    if (!IsTargetByte(c)) {
      out.Host.clear();
      break;
    }
  return true;
}

bool ReadHttpReplyHead(std::string_view segment, HttpReplyHead& out) {
  out = HttpReplyHead{};
  const std::vector<std::string_view> lines = HeadLines(segment);
  if (lines.empty()) return false;
  std::string_view line = lines[0];
  if (line.size() >= 9 && line.substr(0, 7) == "HTTP/1." && line[7] >= '0' && line[7] <= '9' &&
      line[8] == ' ') {
    line.remove_prefix(9);
  } else if (line.size() >= 4 && line.substr(0, 4) == "ICY ") {
    out.Icy = true;
    line.remove_prefix(4);
  } else {
    return false;
  }
  if (line.size() < 3) return false;
  int status = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    status = status * 10 + (line[i] - '0');
  }
  if (line.size() > 3 && line[3] != ' ') return false;
  out.Status = status;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string v;
    if (out.ContentType.empty() && HeaderValue(lines[i], "Content-Type", v)) out.ContentType = v;
    else if (out.Location.empty() && HeaderValue(lines[i], "Location", v)) out.Location = v;
    else if (out.FileName.empty() && HeaderValue(lines[i], "Content-Disposition", v))
      out.FileName = DispositionFileName(v);
  }
  return true;
}

}  // namespace tessquil
