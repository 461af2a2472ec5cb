#include "tasks/local_names.h"

#include "platform/ascii_text.h"
#include "platform/utf8_text.h"
#include "tasks/local_name_globals.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"

using namespace sqtext;

std::string DefaultDataName = "data";

namespace {

bool IsControl(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

// The five escapes that the name rules decode, in their order and exact case.
std::string DecodeNameEscapes(const std::string& s) {
  std::string r = ReplaceAll(s, "%20", " ");
  r = ReplaceAll(r, "%3f", "?");
  r = ReplaceAll(r, "%2f", "/");
  r = ReplaceAll(r, "%26", "&");
  r = ReplaceAll(r, "%A9", "@");
  return r;
}

std::string WithoutForbidden(const std::string& s) {
  std::string r;
  for (char c : s)
    if (!IsForbiddenNameChar(c) && !IsControl(c)) r += c;
  return r;
}

std::string SaveNameOf(const std::string& address) {
  // A name never carries the login: an address without a path is named by its host.
  const std::string url = UrlForName(address);
  std::string work;
  const bool decorated = HasRtmpDecoration(url);
  if (decorated) {
    std::string t = url;
    size_t cut = t.find("<pageUrl>");
    if (cut != std::string::npos) t = Trim(t.substr(0, cut));
    cut = t.find("<swfUrl>");
    if (cut != std::string::npos) t = Trim(t.substr(0, cut));
    // "<playpath>" cut away with a tag that stood before it leaves no name.
    size_t p = t.find("<playpath>");
    if (p != std::string::npos) work = Trim(t.substr(p + 10));
  } else {
    // Query, separators and the "&" cut are read on the address as it stands; escapes are
    // decoded in the last segment only, so an escaped "?" or "/" is a character of the name.
    work = url;
  }
  // An FTP path has no query or parameters: the driver asks for it whole and decodes every
  // escape in it, so the name is that of the file it fetches, as its listing names it.
  const bool ftp = !decorated && GetUrlProtocolKind(url) == prFtp;

  size_t q = ftp ? std::string::npos : work.find('?');
  if (q != std::string::npos) {
    work.resize(q);
  } else if (!ftp) {
    size_t semi = work.find(';');
    if (semi != std::string::npos) work.resize(semi);
  }

  if (work.empty() || work.back() == '/') {
    if (StartsWithNoCase(url, "mms://") || StartsWithNoCase(url, "mmst://") ||
        StartsWithNoCase(url, "mmsu://"))
      return "media.wmv";
    if (StartsWithNoCase(url, "rtmpt://") || StartsWithNoCase(url, "rtmpe://") ||
        StartsWithNoCase(url, "rtmp://"))
      return "media.flv";
    if (StartsWithNoCase(url, "http://")) return DefaultDataName;
    return "media.dat";
  }

  size_t slash = work.rfind('/');
  std::string name = slash == std::string::npos ? work : work.substr(slash + 1);
  size_t amp = ftp ? std::string::npos : name.find('&');
  if (amp != std::string::npos) name.resize(amp);
  if (ftp) name = UnescapeFtpPath(name);
  else if (!decorated) name = UnescapeNameText(name);
  // A listed or escaped name declares no character set (so do the rules below).
  name = WithoutLeadingDots(WithoutForbidden(Trim(UndeclaredToName(name))));
  if (name.empty()) return DefaultDataName;

  if (name.size() > 150) {
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    name = CutUtf8Safe(name, 150) + ext;
  }
  // A long extension is cut with the rest, so the whole name fits.
  return FitFileName(name);
}

}  // namespace

std::string WithoutLeadingDots(const std::string& text) {
  size_t i = 0;
  bool dot = false;
  for (; i < text.size() && (text[i] == '.' || IsBlankOrControl(text[i])); ++i) dot = dot || text[i] == '.';
  return dot ? text.substr(i) : text;
}

bool IsForbiddenNameChar(char c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

std::string MakeSaveNameFromUrl(const std::string& url) {
  try {
    return SaveNameOf(url);
  } catch (...) {
    return "media";
  }
}

std::string MakeRadioNameFromUrl(const std::string& address) {
  const std::string url = UrlForName(address);
  int32_t k = GetUrlProtocolKind(url);
  if (k == prUnknown) return "radio.dat";

  std::string source;
  bool decorated = false;
  if (k == prRtmp) source = RtmpPlayPathText(url, decorated);
  if (!decorated) {
    std::string scheme, user, password, host, port;
    ParseUrl(url, scheme, user, password, host, port, source);
  }

  size_t end = source.find('?');
  if (end == std::string::npos) end = source.size();
  size_t slash = source.rfind('/', end == 0 ? 0 : end - 1);
  size_t start = (slash == std::string::npos || slash >= end) ? 0 : slash + 1;
  std::string name = WithoutLeadingDots(WithoutForbidden(UndeclaredToName(source.substr(start, end - start))));
  if (!name.empty()) return FitFileName(name);

  if (k == prRtsp) return "radio.rm";
  if (k == prMms) return "radio.wmv";
  return "radio.dat";
}

std::string MakeFileNameFromUrlPath(const std::string& address) {
  const std::string url = UrlForName(address);
  bool decorated = false;
  std::string source = RtmpPlayPathText(url, decorated);
  if (!decorated) source = url;
  if (source.empty()) return {};

  std::string name;
  size_t slash = source.rfind('/');
  if (slash == std::string::npos) {
    name = source;
  } else {
    name = source.substr(slash + 1);
    if (name.empty()) return DefaultDataName;
    name = DecodeNameEscapes(name);
  }
  // The name becomes a path under the save folder: no separator, no control character (C1
  // included, so it is read first), no dot step, it is not hidden, and it fits a file name.
  const std::string text = UndeclaredToUtf8(name);
  name.clear();
  for (size_t i = 0; i < text.size();) {
    const size_t n = ControlCharLen(text, i);
    name += n > 0 || text[i] == '/' ? '_' : text[i];
    i += n > 0 ? n : 1;
  }
  name = WithoutLeadingDots(name);
  return name.empty() ? DefaultDataName : FitFileName(name);
}

std::string MakeSafeFileName(const std::string& repl, const std::string& text) {
  static const char* const kList[] = {"/", "\\", ":", "*", "?", "\"", "<", ">", "|"};
  std::string s = text;
  for (const char* c : kList) s = ReplaceAll(s, c, repl);
  return s;
}

std::string MakeSafeName(const std::string& text) {
  std::string s = text;
  size_t q = s.find('?');
  if (q != std::string::npos) s.resize(q);
  std::string r;
  for (char c : s)
    if (!IsForbiddenNameChar(c) && c != ';') r += c;
  return r;
}
