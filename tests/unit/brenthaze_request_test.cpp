/*
 * Checks how the raw arguments of a recording call become a connection request, and which guard
 * number a caller has to present. MakeRtmpRequest fills an RtmpRequest and returns an empty
 * string, or returns a non-empty one when it refuses. The tests of it start from the acceptable
 * set that Args builds and change single fields, so a different outcome comes from the change. The
 * last test covers ExpectedGuard, which reads an environment variable and falls back to a default.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "makerlibs/brenthaze/rtmp_request.h"
#include "platform/ascii_text.h"
#include "platform/maker_libraries.h"

using brenthaze::MakeRtmpRequest;
using brenthaze::RtmpCallArgs;
using brenthaze::RtmpRequest;
using brenthaze::RtmpScheme;

namespace {

// Passed in as the expected guard, so the request tests do not depend on the environment variable
// that the last test sets.
constexpr int32_t kGuard = 77;

// These values must stay acceptable as a whole: if one were refused, every case in
// RefusesUnusableArguments would pass without testing its own change.
RtmpCallArgs Args() {
  RtmpCallArgs a;
  a.Guard = kGuard;
  a.Host = "127.0.0.1";
  a.Port = 1935;
  a.Url = "rtmp://media.example/vod/";
  a.Playpath = "clip.flv";
  a.App = "";
  a.PageUrl = "";
  a.SwfUrl = "";
  a.ObjectEncoding = "";
  a.OutputPath = "/tmp/out.flv";
  return a;
}

TEST(BrenthazeRequest, CompletesTheConnectionFromTheArguments) {
  const struct {
    const char* name;
    const char* url;
    const char* app;
    RtmpScheme scheme;
    const char* tcUrl;
    const char* wantApp;
  } cases[] = {
      {"plain address: app from the path", "rtmp://media.example/vod/", "", RtmpScheme::Rtmp,
       "rtmp://media.example/vod", "vod"},
      {"two-level path", "rtmp://h:1936/app/inst", "", RtmpScheme::Rtmp, "rtmp://h:1936/app/inst", "app/inst"},
      {"app given", "rtmp://h:1936/app/inst", "app/inst", RtmpScheme::Rtmp, "rtmp://h:1936/app/inst", "app/inst"},
      {"no path", "rtmp://h", "", RtmpScheme::Rtmp, "rtmp://h", ""},
      {"tunnelled", "rtmpt://h/live", "", RtmpScheme::Rtmpt, "rtmpt://h/live", "live"},
      {"encrypted, upper case", "RTMPE://h/live/", "", RtmpScheme::Rtmpe, "RTMPE://h/live", "live"},
      {"query kept in the app", "rtmp://h/app?token=1", "", RtmpScheme::Rtmp, "rtmp://h/app?token=1",
       "app?token=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtmpCallArgs a = Args();
    a.Url = c.url;
    a.App = c.app;
    RtmpRequest r;
    ASSERT_EQ(MakeRtmpRequest(a, kGuard, r), "");
    EXPECT_EQ(r.Scheme, c.scheme);
    EXPECT_EQ(r.TcUrl, c.tcUrl);
    EXPECT_EQ(r.App, c.wantApp);
    EXPECT_EQ(r.Host, "127.0.0.1");
    EXPECT_EQ(r.Port, 1935);
  }
}

TEST(BrenthazeRequest, TakesTheOtherArgumentsAsGiven) {
  RtmpCallArgs a = Args();
  a.Live = 1;
  a.Resume = 1;
  a.ResumeStamp = -2;  // the low 32 bits of a stamp past 2^31 ms
  a.Playpath = " mp4:clip.mp4 ";
  a.PageUrl = "http://page/";
  a.SwfUrl = "http://page/player.swf";
  a.ObjectEncoding = "3";
  RtmpRequest r;
  ASSERT_EQ(MakeRtmpRequest(a, kGuard, r), "");
  EXPECT_TRUE(r.Live);
  EXPECT_TRUE(r.Resume);
  // The signed argument is taken as its 32 bits: -2 becomes 4294967296 - 2 = 4294967294, which is
  // 0xFFFFFFFE.
  EXPECT_EQ(r.ResumeStamp, 0xFFFFFFFEu);
  EXPECT_EQ(r.Playpath, "mp4:clip.mp4");
  EXPECT_EQ(r.PageUrl, "http://page/");
  EXPECT_EQ(r.SwfUrl, "http://page/player.swf");
  ASSERT_TRUE(r.ObjectEncoding.has_value());
  EXPECT_EQ(*r.ObjectEncoding, 3.0);
  EXPECT_EQ(r.OutputPath, "/tmp/out.flv");

  // An unusable encoding is dropped, not refused. As r still holds 3.0 from the call above, the
  // first round also shows that an old value does not survive a new call.
  for (const char* enc : {"", "x", "3.5", "-1", "70000"}) {
    a.ObjectEncoding = enc;
    ASSERT_EQ(MakeRtmpRequest(a, kGuard, r), "");
    EXPECT_FALSE(r.ObjectEncoding.has_value()) << enc;
  }
  // Null counts as not given for these two, while a null host or address is refused. The empty
  // PageUrl replaces the one r held before.
  a.ObjectEncoding = nullptr;
  a.PageUrl = nullptr;
  ASSERT_EQ(MakeRtmpRequest(a, kGuard, r), "");
  EXPECT_EQ(r.PageUrl, "");
}

// The host argument is a bare address, while the address in the URL needs brackets to set its
// colons apart from the port's. The app is still found after [::1]:1936.
TEST(BrenthazeRequest, TakesIpv6Addresses) {
  for (const char* host : {"::1", "2001:db8::5", " fe80::1 "}) {
    SCOPED_TRACE(host);
    RtmpCallArgs a = Args();
    a.Host = host;
    a.Url = "rtmp://[::1]:1936/vod";
    RtmpRequest r;
    ASSERT_EQ(MakeRtmpRequest(a, kGuard, r), "");
    // Spaces around the host are dropped: " fe80::1 " is stored as "fe80::1".
    EXPECT_EQ(r.Host, sqtext::Trim(host));
    EXPECT_EQ(r.TcUrl, "rtmp://[::1]:1936/vod");
    EXPECT_EQ(r.App, "vod");
  }
}

// The ports tried lie just outside the range 1 to 65535. The lambdas capture nothing, so they
// convert to plain function pointers; kGuard needs no capture because it is a constant.
TEST(BrenthazeRequest, RefusesUnusableArguments) {
  const struct {
    const char* name;
    void (*change)(RtmpCallArgs&);
  } cases[] = {
      {"wrong guard", [](RtmpCallArgs& a) { a.Guard = kGuard + 1; }},
      {"host name instead of an address", [](RtmpCallArgs& a) { a.Host = "media.example"; }},
      {"address out of range", [](RtmpCallArgs& a) { a.Host = "256.1.1.1"; }},
      {"IPv6 address in brackets", [](RtmpCallArgs& a) { a.Host = "[::1]"; }},
      {"no host", [](RtmpCallArgs& a) { a.Host = nullptr; }},
      {"port 0", [](RtmpCallArgs& a) { a.Port = 0; }},
      {"port too large", [](RtmpCallArgs& a) { a.Port = 65536; }},
      {"other scheme", [](RtmpCallArgs& a) { a.Url = "http://media.example/vod/"; }},
      {"scheme of its own", [](RtmpCallArgs& a) { a.Url = "rtmps://media.example/vod/"; }},
      {"no host in the address", [](RtmpCallArgs& a) { a.Url = "rtmp:///vod"; }},
      {"scheme only", [](RtmpCallArgs& a) { a.Url = "rtmp://"; }},
      {"no address", [](RtmpCallArgs& a) { a.Url = nullptr; }},
      {"no play path", [](RtmpCallArgs& a) { a.Playpath = "  "; }},
      {"no output path", [](RtmpCallArgs& a) { a.OutputPath = ""; }},
      // The connect and play commands would carry a control byte as it is.
      {"line break in the play path", [](RtmpCallArgs& a) { a.Playpath = "cl\r\nip.flv"; }},
      {"tab in the address", [](RtmpCallArgs& a) { a.Url = "rtmp://media.example/v\tod/"; }},
      {"DEL in the application", [](RtmpCallArgs& a) { a.App = "v\x7Fod"; }},
      {"control byte in the page address", [](RtmpCallArgs& a) { a.PageUrl = "http://page/\x01x"; }},
      {"control byte in the player address", [](RtmpCallArgs& a) { a.SwfUrl = "http://page/p\x1F.swf"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtmpCallArgs a = Args();
    c.change(a);
    RtmpRequest r;
    // Only the refusal is checked, not its wording, so messages can change freely.
    EXPECT_NE(MakeRtmpRequest(a, kGuard, r), "");
  }
}

// The variable belongs to the whole process, so it is cleared first, in case the test run
// inherited one, and again at the end for the tests that follow.
TEST(BrenthazeRequest, GuardComesFromTheSettingOrTheAgreedDefault) {
  unsetenv("BRENTHAZE_GUARD");
  EXPECT_EQ(brenthaze::ExpectedGuard(), DefaultRtmpLibraryGuard);
  setenv("BRENTHAZE_GUARD", " 4242 ", 1);
  EXPECT_EQ(brenthaze::ExpectedGuard(), 4242);
  setenv("BRENTHAZE_GUARD", "-7", 1);
  EXPECT_EQ(brenthaze::ExpectedGuard(), -7);
  // The text must be a number as a whole, so "12x" does not count as 12, and 99999999999 is past
  // the 32-bit limit of 2147483647. Each falls back to the default.
  for (const char* junk : {"", "x", "12x", "99999999999"}) {
    setenv("BRENTHAZE_GUARD", junk, 1);
    EXPECT_EQ(brenthaze::ExpectedGuard(), DefaultRtmpLibraryGuard) << junk;
  }
  unsetenv("BRENTHAZE_GUARD");
}

}  // namespace
