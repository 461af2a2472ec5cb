// Where an address's login, host and path lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/url_authority.h"

namespace {

// The login ends at the last "@" ahead of the first "/" or "?", so a "#" may stand in it; the
// host ends at the first "/", "?" or "#" after it.
TEST(PlatformUrlAuthority, LoginHostAndRest) {
  const struct {
    const char* url;
    size_t from;
    const char* login;  // with its "@"
    const char* host;   // host and port
    const char* rest;
  } cases[] = {
      {"http://me:pa#ss@127.0.0.1:19113/f.bin", 7, "me:pa#ss@", "127.0.0.1:19113", "/f.bin"},
      {"http://me:pa#ss@h:8000#top", 7, "me:pa#ss@", "h:8000", "#top"},
      {"http://h:8000#top", 7, "", "h:8000", "#top"},
      {"http://h/g.bin#top", 7, "", "h", "/g.bin#top"},
      {"http://h/a@b", 7, "", "h", "/a@b"},
      {"http://h/x#a@b", 7, "", "h", "/x#a@b"},
      {"http://h?q=a@b", 7, "", "h", "?q=a@b"},
      {"http://h#x?a@b", 7, "", "h", "#x?a@b"},
      {"http://u:p@w@h:81?x", 7, "u:p@w@", "h:81", "?x"},
      {"http://@h", 7, "@", "h", ""},
      {"ftp://u:p#w@h/track #1.mp3", 6, "u:p#w@", "h", "/track #1.mp3"},
      {"rtmp://me:p#w@[::1]:1935/app/a#b", 7, "me:p#w@", "[::1]:1935", "/app/a#b"},
      {"me:pa#ss@h:21", 0, "me:pa#ss@", "h:21", ""},
      {"http://", 7, "", "", ""},
      {"http:", 7, "", "", ""},  // a start past the end is the end
      {"", 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string url = c.url;
    const sqtext::TUrlAuthority a = sqtext::UrlAuthorityAt(url, c.from);
    const size_t from = std::min(c.from, url.size());
    ASSERT_LE(from, a.Host);
    ASSERT_LE(a.Host, a.End);
    ASSERT_LE(a.End, url.size());
    EXPECT_EQ(url.substr(from, a.Host - from), c.login);
    EXPECT_EQ(url.substr(a.Host, a.End - a.Host), c.host);
    EXPECT_EQ(url.substr(a.End), c.rest);
  }
}

}  // namespace
