#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tasks/outside_sites.h"
#include "tasks/url_parse.h"

namespace {

struct ParseCase {
  const char* url;
  const char* base;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
};

TEST(UrlParse, SplitsAddressesIntoTheirParts) {
  const ParseCase cases[] = {
      {"ftp://joe:secret@files.example:21/dir/f.zip", "", "ftp", "joe", "secret", "files.example",
       "21", "/dir/f.zip"},
      {"http://joe@host/x", "", "http", "joe", "", "host", "", "/x"},
      {"http://host:8080?a=b", "", "http", "", "", "host", "8080", "?a=b"},
      {"http://joe:pw@host/p", "", "http", "joe", "pw", "host", "", "/p"},
      {"http://host", "", "http", "", "", "host", "", ""},
      {"HTTP://Host/A", "", "http", "", "", "Host", "", "/A"},  // the scheme in lower case only
      {"/x", "", "http", "", "", "", "", "/x"},
      {"//host/x", "", "http", "", "", "", "", "/host/x"},
      {"/", "", "http", "", "", "", "", ""},
      {"host/page?u=http://other/x", "", "host/page?u=http", "", "", "other", "", "/x"},
      {"MMS:/live", "", "mms", "", "", "", "", "/live"},
      {"rtsp:h/x", "", "rtsp", "", "", "", "", "/x"},  // authority starts after "h"
      {"rtsp:hx/y", "", "rtsp", "", "", "", "", "hx/y"},
      {"mailto:joe@example", "", "mailto", "joe", "", "example", "", ""},
      {"example.org/a/b", "", "", "", "", "example.org", "", "/a/b"},
      {"", "/ignored/", "", "", "", "", "", ""},
      // The login runs to the last "@" ahead of the path or query, a "#" in a password and all;
      // the host part ends at "/", "?" or "#".
      {"http://me:pa#ss@127.0.0.1:19113/f.bin", "", "http", "me", "pa#ss", "127.0.0.1", "19113", "/f.bin"},
      {"http://me:pa#ss@h:8000#top", "", "http", "me", "pa#ss", "h", "8000", "#top"},
      {"Http://me:pa#ss@H", "", "http", "me", "pa#ss", "H", "", ""},
      {"http://me:p#a:ss@h", "", "http", "me", "p#a:ss", "h", "", ""},
      {"http://h:8000#top", "", "http", "", "", "h", "8000", "#top"},
      {"http://h/g.bin#top", "", "http", "", "", "h", "", "/g.bin#top"},
      {"http://h/a@b", "", "http", "", "", "h", "", "/a@b"},
      {"http://h/x#a@b", "", "http", "", "", "h", "", "/x#a@b"},
      {"http://h?x=a@b", "", "http", "", "", "h", "", "?x=a@b"},
      {"http://[::1]:80/a", "", "http", "", "", "[::1]", "80", "/a"},
      {"ftp://u:p#w@h/track #1.mp3", "", "ftp", "u", "p#w", "h", "", "/track #1.mp3"},
      {"http:", "", "http", "", "", "", "", ""},
  };
  for (const ParseCase& c : cases) {
    std::string scheme = "s", user = "u", password = "p", host = "h", port = "1", path = c.base;
    ParseUrl(c.url, scheme, user, password, host, port, path);
    SCOPED_TRACE(c.url);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
  }
}

// The login goes, exactly as ParseUrl reads it: the result splits into the same parts, without a
// user or password.
TEST(UrlParse, UrlWithoutLoginDropsTheUserPartOnly) {
  const struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"rtsp://user:secretpw@media.test:554/a/b.rm", "rtsp://media.test:554/a/b.rm"},
      {"pnm://user@media.test/x", "pnm://media.test/x"},
      {"mms://:pw@media.test?x=1", "mms://media.test?x=1"},
      {"rtsp://u:p@w@media.test/x", "rtsp://media.test/x"},  // up to the host's last "@"
      {"rtsp://u:pw@media.test", "rtsp://media.test"},
      {"rtsp://media.test/a@b/c?d=e:f@g", "rtsp://media.test/a@b/c?d=e:f@g"},  // the path's "@" stays
      {"rtsp://media.test", "rtsp://media.test"},
      {"media.test/a:b@c", "media.test/a:b@c"},
      // A "#" in a password is a part of the login; after the host it starts the fragment.
      {"http://me:pa#ss@127.0.0.1:19113/f.bin", "http://127.0.0.1:19113/f.bin"},
      {"http://me:pa#ss@h:8000#top", "http://h:8000#top"},
      {"ftp://u:p#w@h/a#b", "ftp://h/a#b"},
      {"http://h:8000#top", "http://h:8000#top"},
      {"http://h/x#a@b", "http://h/x#a@b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string got = UrlWithoutLogin(c.url);
    EXPECT_EQ(got, c.want);
    std::string scheme, user, password, host, port, path;
    ParseUrl(got, scheme, user, password, host, port, path);
    EXPECT_EQ(user + password, "");
    std::string scheme0, user0, password0, host0, port0, path0;
    ParseUrl(c.url, scheme0, user0, password0, host0, port0, path0);
    EXPECT_EQ(scheme + "|" + host + "|" + port + "|" + path, scheme0 + "|" + host0 + "|" + port0 + "|" + path0);
  }
}

TEST(UrlParse, ResolvesDotAndDotDotAgainstTheBasePath) {
  const struct {
    const char* url;
    const char* base;
    const char* path;
  } cases[] = {
      {"./x.mp3", "/a/b/c.html", "/a/b/x.mp3"},
      {"./x", "nofolder", "/x"},
      {"../x", "/a/b/c.html", "/a/x"},
      {"../../x", "/a/b/c.html", "/x"},
      {"../../../../x", "/a/b/c.html", "/x"},  // cannot climb above the root
      {"../x", "", "/x"},
  };
  for (const auto& c : cases) {
    std::string scheme, user, password, host, port, path = c.base;
    ParseUrl(c.url, scheme, user, password, host, port, path);
    EXPECT_EQ(path, c.path) << c.url << " against " << c.base;
    EXPECT_EQ(scheme, "");
    EXPECT_EQ(host, "");
  }
}

// A scheme reads in lower case whatever its letters' case, in every family; the login, host,
// path and query keep theirs, as does an address with no scheme name before its "://".
TEST(UrlParse, CapitalSchemesReadAsTheirLowerCaseOnes) {
  const struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"HTTP://127.0.0.1:8000/Live/Radio1.MP3", "http://127.0.0.1:8000/Live/Radio1.MP3"},
      {"Http://User:PassWord@Example.COM/A%2Fb?Q=X", "http://User:PassWord@Example.COM/A%2Fb?Q=X"},
      {"FTP://Files.Example/Dir/F.ZIP", "ftp://Files.Example/Dir/F.ZIP"},
      {"Mms://Media.Example/Live", "mms://Media.Example/Live"},
      {"MMST://h/A.WMV", "mmst://h/A.WMV"},
      {"mmsU://h/A.wma", "mmsu://h/A.wma"},
      {"MMSH://h/Live.asf", "mmsh://h/Live.asf"},
      {"RTSP://h:554/Clip.RM", "rtsp://h:554/Clip.RM"},
      {"Pnm://h/Clip.ra", "pnm://h/Clip.ra"},
      {"RTMP://h/App<playpath>MP4:Dir/Clip.mp4 <swfUrl>HTTP://h/P.swf",
       "rtmp://h/App<playpath>MP4:Dir/Clip.mp4 <swfUrl>HTTP://h/P.swf"},
      {"RtmpT://h/App/Clip", "rtmpt://h/App/Clip"},
      {"RTMPE://h/App/Clip", "rtmpe://h/App/Clip"},
      {"HTTPS://h/A", "https://h/A"},
      {"http://h/A", "http://h/A"},
      // No scheme name before the first "://": as it stands.
      {"Host/Page?U=HTTP://Other/X", "Host/Page?U=HTTP://Other/X"},
      {"1HTTP://h/A", "1HTTP://h/A"},
      {"://h/A", "://h/A"},
      {"HTTP:/h/A", "HTTP:/h/A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(LowerUrlScheme(c.url), c.want);
    // Every other reading of the address sees the same thing both ways.
    std::string s1, u1, w1, h1, p1, path1, s2, u2, w2, h2, p2, path2;
    ParseUrl(c.url, s1, u1, w1, h1, p1, path1);
    ParseUrl(c.want, s2, u2, w2, h2, p2, path2);
    EXPECT_EQ(s1 + "|" + u1 + "|" + w1 + "|" + h1 + "|" + p1 + "|" + path1,
              s2 + "|" + u2 + "|" + w2 + "|" + h2 + "|" + p2 + "|" + path2);
    const std::string want(c.want);
    const size_t sep = want.find("://");
    if (sep != std::string::npos) {
      EXPECT_EQ(s1, want.substr(0, sep));
    }
    EXPECT_EQ(GetUrlProtocolKind(c.url), GetUrlProtocolKind(c.want));
    EXPECT_EQ(GetUrlPrefixKind(c.url), GetUrlPrefixKind(c.want));
    EXPECT_EQ(MakeSiteSubFolder(c.url), MakeSiteSubFolder(c.want));
  }
}

TEST(UrlProtocol, ClassifiesBySchemeOnly) {
  const struct {
    const char* url;
    int32_t kind;
    int32_t prefix;
  } cases[] = {
      {"http://h/a", prHttp, upHttp},     {"HTTP://h/a", prHttp, upHttp},
      {"ftp://h/a", prFtp, upFtp},        {"mms://h/a", prMms, upMms},
      {"mmst://h/a", prMms, upMmst},      {"MMSH://h/x", prMms, upOther},
      {"mmsu://h/a", prMms, upMmsu},      {"rtsp://h/a", prRtsp, upRtsp},
      {"pnm://h/a", prRtsp, upPnm},       {"rtmp://h/a", prRtmp, upOther},
      {"rtmpt://h/a", prRtmp, upOther},   {"rtmpe://h/a", prRtmp, upOther},
      {"HTTPS://h", prUnknown, upOther},  {"https://h/a", prUnknown, upOther},
      {" http://h", prUnknown, upOther},  {"gopher://h", prUnknown, upOther},
      {"http:/", prUnknown, upOther},     {"", prUnknown, upOther},
      {"mms:/", prUnknown, upOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetUrlProtocolKind(c.url), c.kind) << c.url;
    EXPECT_EQ(GetUrlPrefixKind(c.url), c.prefix) << c.url;
  }
}

// The tests set the outside-site hosts they need; the hosts go back to what the program had
// (other tests in the same process rely on theirs).
class UrlStreamKind : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {VideoSiteHost, VideoShortLinkHost, ListenRadioHost, WindowsMediaServiceHost};
    saved_.insert(saved_.end(), std::begin(PlaylistRadioHosts), std::end(PlaylistRadioHosts));
    VideoSiteHost.clear();
    VideoShortLinkHost.clear();
    for (std::string& h : PlaylistRadioHosts) h.clear();
    ListenRadioHost.clear();
    WindowsMediaServiceHost.clear();
  }
  void TearDown() override {
    VideoSiteHost = saved_[0];
    VideoShortLinkHost = saved_[1];
    ListenRadioHost = saved_[2];
    WindowsMediaServiceHost = saved_[3];
    std::copy(saved_.begin() + 4, saved_.end(), std::begin(PlaylistRadioHosts));
  }
  std::vector<std::string> saved_;
};

TEST_F(UrlStreamKind, ByScheme) {
  const struct {
    const char* url;
    int kind;
  } cases[] = {
      {"mms://h/a.mp3", 1},    {"MMST://h/a", 1},       {"mmsu://h/a", 1},
      {"pnm://h/a.mp3", 2},    {"rtmp://h/app", 6},     {"rtmpt://h/a", 6},
      {"rtmpe://h/a", 6},      {"mmsh://h/a.wmv", 0},   {"rtsp://h/a.wmv", 1},
      {"rtsp://h/a.wma", 1},   {"rtsp://h/a.asf", 1},   {"rtsp://h/a.wm", 1},
      {"rtsp://h/a.rm", 2},    {"RTSP://h/a.RMVB", 2},  {"rtsp://h/a.smil", 2},
      {"rtsp://h/a.mov", 3},   {"rtsp://h/a.mp4", 3},   {"rtsp://h/a.qt", 3},
      {"rtsp://h/a.mp3", 1},   {"rtsp://h/live", 1},    {"rtsp://h/a.sdp", 0},
      {"http://h/a.mov", 0},   {"http://h/a.wmv", 0},   {"http://h/a.rm", 0},
      {"http://h/a.mp3", 0},   {"http://h/", 0},        {"https://h/a.rm", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(GetUrlStreamKind(c.url), c.kind) << c.url;
}

TEST_F(UrlStreamKind, SitePatternsNeedTheirHostSetting) {
  // With no hosts set, no site rule applies.
  EXPECT_EQ(GetUrlStreamKind("http://video.test/watch?v=abc"), 0);
  EXPECT_EQ(GetUrlStreamKind("http://radio.test/x.pls?id=3"), 0);
  EXPECT_EQ(GetUrlStreamKind("http://any/watch?v=abc"), 0);

  VideoSiteHost = "Video.Test";
  VideoShortLinkHost = "vt.test";
  PlaylistRadioHosts[1] = "radio.test";
  ListenRadioHost = "listen.test";
  WindowsMediaServiceHost = "wm.test";
  const struct {
    const char* url;
    int kind;
  } cases[] = {
      {"http://www.video.test/watch?v=abc", 5},
      {"http://video.test/?v=abc", 5},
      {"http://VIDEO.TEST/user/joe", 5},
      {"http://vt.test/abc", 5},
      {"http://video.test/other", 0},
      {"http://radio.test/x.pls?id=3", 4},
      {"HTTP://RADIO.TEST/x.PLS?ID=3", 4},
      {"http://radio.test/x.pls", 0},
      {"http://www.radio.test/x.pls?id=3", 0},
      {"http://listen.test/listen.php?pid=9", 4},
      {"http://listen.test/other.php?pid=9", 0},
      {"http://wm.test/a.wmv", 1},
      {"http://WM.TEST/a.wmv", 0},  // case-sensitive host test
      {"http://wm.test/a.mp3", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(GetUrlStreamKind(c.url), c.kind) << c.url;
}

TEST(UrlSameHost, ComparesHostAndSchemeIgnoringCase) {
  EXPECT_TRUE(IsSameHostUrl("http://Host:80/a", "HTTP://host/b?c"));
  EXPECT_TRUE(IsSameHostUrl("http://u:p@host/a", "http://host:8080/"));
  EXPECT_FALSE(IsSameHostUrl("http://host/a", "ftp://host/a"));
  EXPECT_FALSE(IsSameHostUrl("http://host/a", "http://other/a"));
}

TEST(UrlSubFolder, HostAndFolderWithSlashes) {
  const struct {
    const char* url;
    const char* folder;
  } cases[] = {
      {"http://h/music/live/a.mp3", "h/music/live/"},
      {"http://h/a.mp3", "h/"},
      {"http://h", "h"},
      {"http://h/a:b/c*d?e/f.mp3", "h/a_b/c_d_e/"},  // the query belongs to the path
      {"http://h/a\"b<c>d|e/f.mp3", "h/a_b_c_d_e/"},
      {"rtmp://h/app<playpath>mp4:dir/clip.mp4 <swfUrl>http://h/p.swf", "mp4_dir/"},
      {"rtmp://h/app<playpath> mp4:dir/sub/clip.mp4 ", "mp4_dir/sub/"},
      {"rtmp://h/app<playpath>clip", "clip/"},
      {"http://h/../../etc/x", "h/_/_/etc/"},  // never climbs out of the save folder
      {"http://../x", "_/"},
      // Folder names decode their escapes as file names do; a decoded "/" makes no folder.
      {"ftp://h/d%3Ae/100%25/my%20dir/f.bin", "h/d_e/100%/my dir/"},
      {"http://h/a%2Fb/%2E%2E/..%2F..%2Fx/f", "h/a_b/%2E%2E/.._.._x/"},
      {"rtmp://h/app<playpath>a%3Ab/clip", "a%3Ab/"},  // a play path decodes nothing
      {"RTMPT://h/app<playpath>mp4:dir/clip.mp4", "mp4_dir/"},
      // Only an RTMP address has decorations: any other keeps its host and folders.
      {"ftp://h/dir/a<playpath>b;c.mp3", "h/dir/"},
      {"http://h/d/a<playpath>x/y.mp3", "h/d/a_playpath_x/"},
      {"mms://h/a<playpath>x/y.wmv", "h/a_playpath_x/"},
      // Folders are read as names are: UTF-8 as it stands, other bytes as Windows-1252, control
      // characters "_". An FTP folder decodes every escape, as the driver asks for it, so the
      // folder listed (raw bytes) and the same folder typed with escapes are one folder.
      {"ftp://h/caf\xE9 dir/caf\xE9.bin", "h/caf\xC3\xA9 dir/"},
      {"ftp://h/caf%E9%20dir/caf\xE9.bin", "h/caf\xC3\xA9 dir/"},
      {"ftp://h/caf%e9 dir/", "h/caf\xC3\xA9 dir/"},
      {"ftp://h/caf%C3%A9 dir/x", "h/caf\xC3\xA9 dir/"},
      {"ftp://h/caf\xC3\xA9 dir/x", "h/caf\xC3\xA9 dir/"},
      {"ftp://h/a\x96" "b/%96/x", "h/a\xE2\x80\x93" "b/\xE2\x80\x93/"},
      {"ftp://h/a\x81" "b/%81%C2%85/x", "h/a_b/__/"},
      {"ftp://h/x%2541/%0A/%2E%2E/f", "h/x%41/%0A/_/"},
      // Any other address decodes the escapes of file names only; its other bytes are read so too.
      {"http://h/caf%E9/f.mp3", "h/caf%E9/"},
      {"http://h/caf\xE9/f.mp3", "h/caf\xC3\xA9/"},
      {"mms://h/\x81\x7F/f.wmv", "h/__/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeSiteSubFolder(c.url), c.folder) << c.url;
    EXPECT_EQ(StripRtmpDecoration(c.url), c.folder);
    EXPECT_EQ(GetUrlSubFolder(c.url), c.folder);
  }
  // A folder fits a file name, cut between characters.
  const std::string folder = MakeSiteSubFolder("ftp://h/" + std::string(200, '\xE9') + "/f");
  std::string fitted;
  for (int i = 0; i < 127; ++i) fitted += "\xC3\xA9";
  EXPECT_EQ(folder, "h/" + fitted + "/");
}

}  // namespace
