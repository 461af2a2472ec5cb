/*
 * Takes addresses apart and decides from them how a task is fetched and which folder it gets.
 * ParseUrl does the splitting and also resolves relative addresses, while the protocol and prefix
 * lookups test just the leading scheme, ignoring case. GetUrlStreamKind adds the save name's
 * extension and the configured hosts to that test. SelectNextStreamProtocol then steps a task
 * through the protocols of its stream kind, changing the task record under DownTaskLock.
 * MakeSiteSubFolder first splits a path, then decodes its steps and last replaces what a folder
 * name may not hold.
 */
#include "tasks/url_parse.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/ascii_text.h"
#include "platform/url_authority.h"
#include "platform/utf8_text.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_record.h"
#include "tasks/task_table.h"
#include "tasks/url_escape.h"

using namespace sqtext;

// The order matters: RTMP tasks have stream kind 6, and their text stands at index 6.
const char* const StreamKindTexts[7] = {
    "General File Download",
    "Windows Media Streaming",
    "RealMedia Streaming",
    "Apple QuickTime Streaming",
    "MP3 Streaming (SHOUTCast, IceCast)",
    "Flash Video Streaming",
    "Flash Video Streaming(RTMP)",
};

namespace {

// A scheme name: a letter, then letters, digits, "+", "-" or ".".
bool IsSchemeName(std::string_view text) {
  const auto letter = [](char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; };
  if (text.empty() || !letter(text[0])) return false;
  for (char c : text)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// The base path up to and including its last "/" ("/" when it has none).
std::string BaseFolder(const std::string& base) {
  size_t p = base.rfind('/');
  if (p == std::string::npos) return "/";
  return base.substr(0, p + 1);
}

// The "/"-separated steps of a folder text, each passed through fn.
template <typename Fn>
std::string MapFolderSteps(const std::string& folder, Fn fn) {
  std::string out;
  size_t i = 0;
  // The "<=" lets a trailing "/" yield a last, empty step: "a/" calls fn with "a" and then "", and
  // comes out with its "/" kept. An empty folder calls fn once.
  while (i <= folder.size()) {
    size_t slash = folder.find('/', i);
    bool last = slash == std::string::npos;
    out += fn(folder.substr(i, last ? std::string::npos : slash - i));
    if (last) break;
    out += '/';
    i = slash + 1;
  }
  return out;
}

// A folder text made safe to put under a save folder, each step read as a name is (UTF-8 as it
// stands, other bytes as Windows-1252) and fitting a file name: no "." or ".." step, each
// control character (C0, DEL, C1) "_".
std::string SafeFolderSteps(const std::string& folder) {
  return MapFolderSteps(folder, [](const std::string& step) {
    if (step == "." || step == "..") return std::string("_");
    // The cut comes last because the conversion can lengthen a step: one Windows-1252 byte of 0x80
    // or above takes two or three bytes in UTF-8.
    return CutUtf8Safe(ControlCharsAs(UndeclaredToUtf8(step), '_'), kMaxFileNameBytes);
  });
}

// Each step's escapes decoded by decode; a decoded "/" stays in its step, as "_".
std::string UnescapeFolderSteps(const std::string& folder, std::string (*decode)(const std::string&)) {
  // Decoding after the split keeps the folder depth of the address: "a%2Fb/c" becomes "a_b/c", not
  // three steps.
  return MapFolderSteps(folder, [decode](const std::string& step) {
    std::string name = decode(step);
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
  });
}

}  // namespace

bool HasRtmpDecoration(const std::string& url) {
  return GetUrlProtocolKind(url) == prRtmp && url.find("<playpath>") != std::string::npos;
}

std::string RtmpPlayPathText(const std::string& url, bool& found) {
  found = HasRtmpDecoration(url);
  if (!found) return {};
  size_t p = url.find("<playpath>");
  // 10 is the length of "<playpath>".
  size_t start = p + 10;
  size_t s = url.find("<swfUrl>");
  if (s == std::string::npos) return Copy(url, start);
  // The marker stands before the play path, so there is no range to cut out.
  if (s < start) return {};
  return url.substr(start, s - start);
}

// path is read as well as written: on entry it holds the base path that "./" and "../" addresses
// are resolved against. For those two forms the other parts come back empty, and the caller has to
// supply scheme and host itself.
void ParseUrl(const std::string& url, std::string& scheme, std::string& user, std::string& password,
              std::string& host, std::string& port, std::string& path) {
  // Copied before path is cleared below.
  const std::string base = path;
  scheme.clear();
  user.clear();
  password.clear();
  host.clear();
  port.clear();
  path.clear();
  if (url.empty()) return;

  if (StartsWith(url, "./")) {
    path = BaseFolder(base) + url.substr(2);
    return;
  }
  if (StartsWith(url, "../")) {
    std::string b = BaseFolder(base);
    std::string rest = url.substr(3);
    while (true) {
      // Dropping the final "/" lets rfind see the one before it. With base "/a/b/c.htm" and
      // "../../x", the folder goes from "/a/b/" to "/a/" to "/", giving "/x". Steps beyond the
      // root stay at "/".
      if (!b.empty()) b.pop_back();
      size_t p = b.rfind('/');
      b = (p == std::string::npos) ? "/" : b.substr(0, p + 1);
      if (!StartsWith(rest, "../")) break;
      rest = rest.substr(3);
    }
    path = b + rest;
    return;
  }

  size_t authStart = 0;
  size_t sep = url.find("://");
  if (sep != std::string::npos) {
    scheme = url.substr(0, sep);
    // Text before "://" that is no scheme name keeps its case, but is still returned as the
    // scheme.
    if (IsSchemeName(scheme)) scheme = LowerCase(scheme);
    authStart = sep + 3;
  } else if (url[0] == '/') {
    scheme = "http";
    // A path from the server's root: "/a/b" comes back whole as path, with scheme "http" and no
    // host.
    if (url.size() > 1 && url[1] != '/') {
      path = url;
      return;
    }
    authStart = 1;
  } else {
    // Reached only when the address has no "://". Each entry ends in its colon, so "mms:" cannot
    // match "mmsu:" and the order of the list is free.
    static const char* const kPrefixes[] = {"http:", "ftp:", "mms:", "mmsu:", "mmst:",
                                            "rtsp:", "rtmp:", "rtmpt:", "pnm:"};
    bool matched = false;
    for (const char* prefix : kPrefixes) {
      std::string_view pre(prefix);
      if (!StartsWithNoCase(url, pre)) continue;
      size_t n = pre.size();
      scheme = LowerCase(pre.substr(0, n - 1));
      if (url.size() > n + 1 && url[n + 1] != '/') {
        path = url.substr(n);
        return;
      }
      authStart = n + 1;
      matched = true;
      break;
    }
    if (!matched && StartsWithNoCase(url, "mailto:")) {
      scheme = "mailto";
      authStart = url.find(':') + 1;
    }
  }

  // A scheme alone ("http:") has its authority start past its end: every part empty.
  TUrlAuthorityParts a = SplitUrlAuthority(url, authStart);
  user = std::move(a.User);
  password = std::move(a.Password);
  host = std::move(a.Host);
  port = std::move(a.Port);
  // Everything behind the authority, so a query or fragment stays in path.
  path = Copy(url, a.End);
}

int32_t GetUrlProtocolKind(const std::string& url) {
  struct Rule {
    const char* prefix;
    int32_t kind;
  };
  static const Rule kRules[] = {
      {"http://", prHttp}, {"ftp://", prFtp},   {"mms://", prMms},    {"mmst://", prMms},
      {"mmsh://", prMms},  {"mmsu://", prMms},  {"rtsp://", prRtsp},  {"pnm://", prRtsp},
      {"rtmp://", prRtmp}, {"rtmpt://", prRtmp}, {"rtmpe://", prRtmp},
  };
  for (const Rule& r : kRules)
    if (StartsWithNoCase(url, r.prefix)) return r.kind;
  return prUnknown;
}

bool IsUnsendableAddress(const std::string& url) {
  const int32_t kind = GetUrlProtocolKind(url);
  return (kind == prFtp || kind == prRtmp) && HasControlByte(url);
}

int32_t GetUrlPrefixKind(const std::string& text) {
  struct Rule {
    const char* prefix;
    int32_t kind;
  };
  static const Rule kRules[] = {
      {"http://", upHttp}, {"ftp://", upFtp},   {"mmst://", upMmst}, {"mmsu://", upMmsu},
      {"mms://", upMms},   {"rtsp://", upRtsp}, {"pnm://", upPnm},
  };
  for (const Rule& r : kRules)
    if (StartsWithNoCase(text, r.prefix)) return r.kind;
  return upOther;
}

// The first match decides: scheme, then the configured sites, then the extension. A site address
// is thus recognised whatever its name ends in.
uint8_t GetUrlStreamKind(const std::string& url) {
  if (StartsWithNoCase(url, "mms://") || StartsWithNoCase(url, "mmst://") ||
      StartsWithNoCase(url, "mmsu://"))
    return StreamKindValues::WindowsMedia;
  if (StartsWithNoCase(url, "pnm://")) return StreamKindValues::RealMedia;
  if (StartsWithNoCase(url, "rtmp://") || StartsWithNoCase(url, "rtmpt://") ||
      StartsWithNoCase(url, "rtmpe://"))
    return StreamKindValues::Rtmp;

  std::string name = MakeSaveNameFromUrl(url);
  size_t dot = name.rfind('.');
  // The extension keeps its dot and is upper-cased: a name "song.mp3" gives ".MP3", one without a
  // dot gives an empty text.
  std::string ext = dot == std::string::npos ? std::string() : UpperCase(name.substr(dot));

  std::string lower = LowerCase(url);
  // Without this test an empty host would leave just "/watch?v=" to look for, which matches
  // addresses on other sites too.
  if (!VideoSiteHost.empty()) {
    std::string h = LowerCase(VideoSiteHost);
    if (Contains(lower, h + "/watch?v=") || Contains(lower, h + "/?v=") ||
        Contains(lower, h + "/user/"))
      return StreamKindValues::FlashVideo;
  }
  // Likewise, an empty host would leave "/", found in nearly every address.
  if (!VideoShortLinkHost.empty() && Contains(lower, LowerCase(VideoShortLinkHost) + "/"))
    return StreamKindValues::FlashVideo;
  for (const std::string& host : PlaylistRadioHosts) {
    if (host.empty()) continue;
    if (StartsWith(lower, "http://" + LowerCase(host) + "/") && Contains(lower, ".pls?id="))
      return StreamKindValues::Mp3Stream;
  }
  if (!ListenRadioHost.empty() &&
      StartsWith(lower, "http://" + LowerCase(ListenRadioHost) + "/listen.php?pid="))
    return StreamKindValues::Mp3Stream;

  bool rtsp = StartsWithNoCase(url, "rtsp://");
  if (ext == ".WMA" || ext == ".WMV" || ext == ".ASF" || ext == ".WM") {
    if (rtsp) return StreamKindValues::WindowsMedia;
    if (!WindowsMediaServiceHost.empty() && Contains(url, WindowsMediaServiceHost + "/"))
      return StreamKindValues::WindowsMedia;
    return StreamKindValues::GeneralFile;
  }
  if (ext == ".RA" || ext == ".RM" || ext == ".RMVB" || ext == ".RT" || ext == ".SMIL" ||
      ext == ".SMI")
    return rtsp ? StreamKindValues::RealMedia : StreamKindValues::GeneralFile;
  if (ext == ".MOV" || ext == ".QT" || ext == ".MP4") return rtsp ? StreamKindValues::QuickTime : StreamKindValues::GeneralFile;
  if (ext == ".MP3") return rtsp ? StreamKindValues::WindowsMedia : StreamKindValues::GeneralFile;
  if (ext.empty()) return rtsp ? StreamKindValues::WindowsMedia : StreamKindValues::GeneralFile;
  return StreamKindValues::GeneralFile;
}

// Moves the task to its next enabled protocol and returns it, so repeated calls go round the list.
// Returns 0 for a missing task or a stream kind without protocols, leaving the record alone.
// QuickTime and RTMP have one fixed protocol each.
uint8_t SelectNextStreamProtocol(int32_t taskNo) {
  if (taskNo <= 0) return 0;
  // Held to the end, since the record is read and written through the pointer.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  DownTaskInfo* t = TaskAt(taskNo);
  if (!t) return 0;
  switch (t->StreamKind) {
    case StreamKindValues::QuickTime:
      t->CurrentProtocol = ProtocolValues::Rtsp;
      return t->CurrentProtocol;
    case StreamKindValues::Rtmp:
      t->CurrentProtocol = ProtocolValues::Rtmp;
      return t->CurrentProtocol;
    case StreamKindValues::WindowsMedia:
    case StreamKindValues::RealMedia:
      break;
    default:
      return 0;
  }
  const bool wm = t->StreamKind == StreamKindValues::WindowsMedia;
  const std::string& order = wm ? WMProtocolList : RMProtocolList;
  const std::string& mask = wm ? WMProtocolUsed : RMProtocolUsed;
  // A confirmed protocol is kept; the search goes on only while none has been confirmed.
  if (t->ConfirmedProtocol != 0) return t->CurrentProtocol;

  // Protocol at a 1-based position 1..3 when it is enabled and a digit; -1 otherwise.
  auto enabledAt = [&](size_t pos) -> int {
    // order and mask are texts that may be shorter than three characters. The mask goes by
    // position, not by protocol digit: order "213" with mask "101" enables protocols 2 and 3.
    if (pos < 1 || pos > 3 || pos > mask.size() || pos > order.size()) return -1;
    if (mask[pos - 1] != '1') return -1;
    char c = order[pos - 1];
    return (c >= '0' && c <= '9') ? c - '0' : -1;
  };
  int chosen = -1;
  if (t->CurrentProtocol == 0) {
    for (size_t pos = 1; pos <= 3 && chosen < 0; ++pos) chosen = enabledAt(pos);
  } else {
    size_t n = order.find(static_cast<char>('0' + t->CurrentProtocol));
    // n is the 1-based position of the current protocol, or 0 when the order lacks it, which makes
    // the search start at the front.
    n = n == std::string::npos ? 0 : n + 1;
    for (size_t pos = n + 1; pos <= 3 && chosen < 0; ++pos) chosen = enabledAt(pos);
    // Wraps round to the positions before the current one. With "213" and "101", 2 is followed by
    // 3 and 3 by 2. Written as pos + 1 <= n because n - 1 would wrap for an unsigned 0.
    for (size_t pos = 1; pos + 1 <= n && chosen < 0; ++pos) chosen = enabledAt(pos);
  }
  // With no other protocol enabled, the current one stays and is returned again.
  if (chosen >= 0) t->CurrentProtocol = static_cast<uint8_t>(chosen);
  return t->CurrentProtocol;
}

std::string LowerUrlScheme(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos || !IsSchemeName(std::string_view(url).substr(0, sep))) return url;
  return LowerCase(url.substr(0, sep)) + url.substr(sep);
}

std::string UrlWithoutLogin(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return url;
  const size_t from = sep + 3;
  // Host is an offset into url; without a login it equals from and nothing is dropped.
  return url.substr(0, from) + url.substr(UrlAuthorityAt(url, from).Host);
}

// Without a "#", find gives npos and substr returns the whole path.
std::string PathWithoutFragment(const std::string& path) { return path.substr(0, path.find('#')); }

std::string UrlForRequest(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return url;
  const size_t from = sep + 3;
  const std::string out = UrlWithoutLogin(url);
  bool drops = false;
  for (const char* scheme : {"http://", "https://", "mms://", "mmst://", "mmsu://", "mmsh://", "rtsp://", "pnm://"})
    drops = drops || StartsWithNoCase(out, scheme);
  if (!drops) return out;
  // from still fits out, because removing the login leaves the text up to "://" unchanged.
  return out.substr(0, from) + PathWithoutFragment(out.substr(from));
}

bool IsSameHostUrl(const std::string& url1, const std::string& url2) {
  std::string s1, u1, w1, h1, p1, path1;
  std::string s2, u2, w2, h2, p2, path2;
  ParseUrl(url1, s1, u1, w1, h1, p1, path1);
  ParseUrl(url2, s2, u2, w2, h2, p2, path2);
  return EqualNoCase(h1, h2) && EqualNoCase(s1, s2);
}

std::string MakeSiteSubFolder(const std::string& url) {
  std::string scheme, host;
  std::string path;
  bool decorated = false;
  std::string source = RtmpPlayPathText(url, decorated);
  if (decorated) {
    // host stays empty here, so the folder comes from the play path alone.
    path = Trim(source);
  } else {
    // Folders are names too: no login, no fragment.
    std::string user, password, port;
    ParseUrl(UrlForName(url), scheme, user, password, host, port, path);
  }
  size_t last = path.rfind('/');
  // Drops the file name and keeps the "/" before it.
  if (last != std::string::npos) path.resize(last + 1);
  // An FTP folder is the one the driver asks for (every escape decoded), so a folder listed
  // and the same folder typed with escapes are one local folder.
  if (!decorated) path = UnescapeFolderSteps(path, scheme == "ftp" ? UnescapeFtpPath : UnescapeNameText);
  // Runs after the decoding, so a "?" or ":" that came from "%3F" or "%3A" is replaced as well.
  for (char& c : path) {
    switch (c) {
      case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  if (!path.empty() && path.back() != '/') path += '/';
  // Comes last because decoding can create a step to be replaced: an FTP "%2E%2E" is ".." by now
  // and turns into "_".
  return SafeFolderSteps(host + path);
}
