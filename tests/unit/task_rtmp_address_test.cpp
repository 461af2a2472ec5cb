#include <gtest/gtest.h>

#include <string>

#include "tasks/rtmp_address.h"

namespace {

struct AddressCase {
  const char* source;
  const char* urlPart;
  const char* playpath;
  const char* app;
  const char* host;
  int32_t port;
  const char* swfUrl;
  const char* pageUrl;
  const char* encoding;
};

TEST(TaskModelRtmpAddress, SplitsDecoratedAndPlainAddresses) {
  const AddressCase cases[] = {
      {"rtmp://h:1936/app/inst<playpath>mp4:clip <swfUrl>s <pageUrl>p <objectEncoding>3",
       "rtmp://h:1936/app/inst", "mp4:clip", "app/inst", "h", 1936, "s", "p", "3"},
      {"rtmp://h/app/clip", "rtmp://h/app/", "clip", "", "h", 1935, "", "", ""},
      {"rtmpe://h:x/app<playpath>c", "rtmpe://h:x/app", "c", "app", "h", 1935, "", "", ""},
      {"rtmpt://h:8080<playpath> live ", "rtmpt://h:8080", "live", "", "h", 8080, "", "", ""},
      // Values are trimmed; decorations may be left out in any combination.
      {"rtmp://h/a <playpath>  x  <pageUrl> http://p/ ", "rtmp://h/a", "x", "a", "h", 1935, "",
       "http://p/", ""},
      {"rtmp://h:99/vod/clip.flv <swfUrl>http://s/p.swf", "rtmp://h:99/vod/", "clip.flv", "", "h", 99,
       "http://s/p.swf", "", ""},
      // A port is read as the sockets read it: decimal digits, leading zeros and all; digits out
      // of range give -1 (the library refuses it), anything else 1935.
      {"rtmp://h:01936/vod/clip", "rtmp://h:01936/vod/", "clip", "", "h", 1936, "", "", ""},
      {"rtmp://h:010/app<playpath>c", "rtmp://h:010/app", "c", "app", "h", 10, "", "", ""},
      {"rtmp://h:0x50/vod/clip", "rtmp://h:0x50/vod/", "clip", "", "h", 1935, "", "", ""},
      {"rtmp://h:$50/app<playpath>c", "rtmp://h:$50/app", "c", "app", "h", 1935, "", "", ""},
      {"rtmp://h:70000/vod/clip", "rtmp://h:70000/vod/", "clip", "", "h", -1, "", "", ""},
      {"rtmp://h:/vod/clip", "rtmp://h:/vod/", "clip", "", "h", 1935, "", "", ""},
      // The scheme of a decorated address is matched in any case.
      {"RTMP://H/app<playpath>c", "RTMP://H/app", "c", "app", "H", 1935, "", "", ""},
      // Without a scheme the decorated address has no host.
      {"h/app<playpath>c", "h/app", "c", "", "", 1935, "", "", ""},
      // Tags are matched case-sensitively: "<PLAYPATH>" is part of the address.
      {"rtmp://h/app<PLAYPATH>c", "rtmp://h/", "app<PLAYPATH>c", "", "h", 1935, "", "", ""},
      // A login ends at the last "@" ahead of the path, a "#" in it and all; a play path keeps
      // its "#".
      {"rtmp://me:pa#ss@h:1936/vod/cl#ip", "rtmp://me:pa#ss@h:1936/vod/", "cl#ip", "", "h", 1936, "", "", ""},
      {"rtmp://me:pa#ss@h:1936/app<playpath>c#1", "rtmp://me:pa#ss@h:1936/app", "c#1", "app", "h", 1936, "", "", ""},
      {"no slash at all", "", "no slash at all", "", "", 1935, "", "", ""},
      {"", "", "", "", "", 1935, "", "", ""},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.source);
    const TRtmpAddress a = SplitRtmpAddress(c.source);
    EXPECT_EQ(a.UrlPart, c.urlPart);
    EXPECT_EQ(a.Playpath, c.playpath);
    EXPECT_EQ(a.App, c.app);
    EXPECT_EQ(a.Host, c.host);
    EXPECT_EQ(a.Port, c.port);
    EXPECT_EQ(a.SwfUrl, c.swfUrl);
    EXPECT_EQ(a.PageUrl, c.pageUrl);
    EXPECT_EQ(a.ObjectEncoding, c.encoding);
  }
}

}  // namespace
