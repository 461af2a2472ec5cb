/*
 * Holds the table of known sites and decides which one's login belongs to an address. Both sides
 * of a comparison go through ParseSiteAddress, which brings scheme, host, port and path to one
 * form, so SiteAddressMatches can compare plain strings. Changes to the table happen under
 * DownTaskLock. FindSiteLogin holds that lock while it calls At, which takes it again, so the lock
 * must allow re-entry by the same thread.
 */
#include "tasks/site_infos.h"

#include <mutex>

#include "platform/number_text.h"
#include "platform/url_authority.h"
#include "tasks/task_globals.h"

TSiteInfoTable SiteInfos;
// Mirrors the size of the table so that Count() needs no lock; Append and Clear must update it
// with the entries.
std::atomic<int32_t> SiteInfoQuan{0};

int32_t TSiteInfoTable::Append(const TQKSiteInfo& site) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  entries_.push_back(site);
  int32_t n = static_cast<int32_t>(entries_.size());
  SiteInfoQuan.store(n);
  return n;
}

// Numbers run from 1, and anything outside the table gives null. The lock is released on return,
// so hold DownTaskLock around the call for as long as the pointer is used.
TQKSiteInfo* TSiteInfoTable::At(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  if (n < 1 || n > static_cast<int32_t>(entries_.size())) return nullptr;
  return &entries_[static_cast<size_t>(n - 1)];
}

int32_t TSiteInfoTable::Count() const { return SiteInfoQuan.load(); }

void TSiteInfoTable::Clear() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  entries_.clear();
  SiteInfoQuan.store(0);
}

namespace {

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// An unknown or empty scheme gives "", meaning that no default is known.
std::string DefaultPort(const std::string& scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "ftp") return "21";
  if (scheme == "mms" || scheme == "mmst" || scheme == "mmsh" || scheme == "mmsu") return "1755";
  if (scheme == "rtsp") return "554";
  if (scheme == "pnm") return "7070";
  if (scheme == "rtmp" || scheme == "rtmpt" || scheme == "rtmpe") return "1935";
  return "";
}

std::string EffectivePort(const TSiteAddress& a) {
  return a.Port.empty() ? DefaultPort(a.Scheme) : a.Port;
}

}  // namespace

// Splits an address and normalizes its parts: scheme HTTP, port 0080 and path /Music/ become http,
// an empty port and /Music. Any login is skipped. On failure the caller's address is untouched.
bool ParseSiteAddress(const std::string& text, TSiteAddress& address) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string t = text.substr(b, e - b);
  TSiteAddress a;
  const size_t sep = t.find("://");
  if (sep != std::string::npos) {
    a.Scheme = LowerAscii(t.substr(0, sep));
    if (a.Scheme.empty() || a.Scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") !=
                                std::string::npos)
      return false;
    t = t.substr(sep + 3);
  }
  const sqtext::TUrlAuthority parts = sqtext::UrlAuthorityAt(t, 0);
  std::string authority = t.substr(parts.Host, parts.End - parts.Host);
  std::string rest = t.substr(parts.End);
  std::string host = authority, port;
  // Colons inside brackets belong to an IPv6 host, so a port is looked for only after the "]":
  // "[::1]:81" has port 81.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  const bool bracketed = host[0] == '[';
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    // The port was split off at the last colon, so another one left in an unbracketed host makes
    // the address ambiguous.
    if (!bracketed && (c == ':' || c == '[' || c == ']')) return false;
  }
  // A colon with nothing after it counts as no port given.
  if (!port.empty()) {
    const int32_t v = sqtext::PortNumber(port);
    if (v < 1) return false;
    // Rewriting the number drops leading zeros, which the text comparisons of ports rely on.
    port = std::to_string(v);
  }
  // Query and fragment take no part in matching.
  const size_t q = rest.find_first_of("?#");
  std::string path = rest.substr(0, q);
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  while (!path.empty() && (path.back() == '/' || path.back() == ' ')) path.pop_back();
  a.Host = LowerAscii(host);
  // Without a scheme there is no default to compare with, so an explicit port 80 is kept.
  a.Port = port == DefaultPort(a.Scheme) ? std::string() : port;
  a.Path = path;
  address = a;
  return true;
}

std::string NormalizeSiteUrl(const std::string& text) {
  TSiteAddress a;
  if (!ParseSiteAddress(text, a)) return "";
  std::string out;
  if (!a.Scheme.empty()) out = a.Scheme + "://";
  out += a.Host;
  if (!a.Port.empty()) out += ":" + a.Port;
  return out + a.Path;
}

bool SiteAddressMatches(const std::string& siteUrl, const std::string& url) {
  TSiteAddress site, task;
  if (!ParseSiteAddress(siteUrl, site) || !ParseSiteAddress(url, task)) return false;
  // The task's scheme is needed to work out its port.
  if (task.Scheme.empty()) return false;
  if (!site.Scheme.empty() && site.Scheme != task.Scheme) return false;
  if (site.Host != task.Host) return false;
  // A site with neither scheme nor port takes the usual port of the task's scheme: a bare host
  // matches both http on 80 and ftp on 21, but not http on 8080.
  const std::string sitePort = site.Port.empty() && site.Scheme.empty() ? DefaultPort(task.Scheme)
                                                                        : EffectivePort(site);
  if (sitePort != EffectivePort(task)) return false;
  if (site.Path.empty()) return true;
  // A path matches only at a folder boundary: site path /music covers /music/a but not /musical.
  // Case matters here, unlike in the host.
  return task.Path == site.Path ||
         (task.Path.size() > site.Path.size() && task.Path.compare(0, site.Path.size(), site.Path) == 0 &&
          task.Path[site.Path.size()] == '/');
}

// Returns the number of the first usable match, so table order decides between overlapping sites,
// not the longer path. Holding the lock throughout keeps numbers and entries steady during the
// search.
int32_t FindSiteLogin(const std::string& url) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (int32_t n = 1; n <= SiteInfos.Count(); ++n) {
    const TQKSiteInfo* s = SiteInfos.At(n);
    if (s == nullptr || s->SiteState != 0 || s->SiteLogin == 0 || s->SiteURL.empty()) continue;
    if (SiteAddressMatches(s->SiteURL, url)) return n;
  }
  return 0;
}
