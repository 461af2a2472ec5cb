#pragma once
// Where the login, the host and the end of an address's authority lie.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace sqtext {

struct TUrlAuthority {
  size_t Host;  // first byte of the host: the authority's start when there is no login
  size_t End;   // first byte after the host and port: the path's, or the text's size
};

// The authority that starts at from (after "scheme://"). The login is the text before the last
// "@" ahead of the first "/" or "?", so a "#" written in a password stays in it; the host (and
// port) follows that "@" and ends at the first "/", "?" or "#".
// "me:pa#ss@h:8000#top" gives the host at "h" and the end at the second "#".
inline TUrlAuthority UrlAuthorityAt(std::string_view url, size_t from) {
  from = std::min(from, url.size());
  const size_t pathOrQuery = std::min(url.find_first_of("/?", from), url.size());
  const size_t at = url.substr(from, pathOrQuery - from).rfind('@');
  const size_t host = at == std::string_view::npos ? from : from + at + 1;
  return {host, std::min(url.find_first_of("/?#", host), url.size())};
}

// The parts of that authority, as written (the login with its escapes): the user before the
// login's first ":", the password after it; the port after the host's last ":". End is where
// the path (or query, or fragment) starts.
struct TUrlAuthorityParts {
  std::string User, Password, Host, Port;
  size_t End = 0;
};
inline TUrlAuthorityParts SplitUrlAuthority(std::string_view url, size_t from) {
  from = std::min(from, url.size());
  const TUrlAuthority a = UrlAuthorityAt(url, from);
  TUrlAuthorityParts parts;
  parts.End = a.End;
  const std::string_view hostPort = url.substr(a.Host, a.End - a.Host);
  const size_t c = hostPort.rfind(':');
  parts.Host = hostPort.substr(0, c);
  if (c != std::string_view::npos) parts.Port = hostPort.substr(c + 1);
  if (a.Host == from) return parts;
  const std::string_view login = url.substr(from, a.Host - 1 - from);
  const size_t colon = login.find(':');
  parts.User = login.substr(0, colon);
  if (colon != std::string_view::npos) parts.Password = login.substr(colon + 1);
  return parts;
}

}  // namespace sqtext
