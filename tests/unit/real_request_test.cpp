// The requests of a RealMedia RTSP connection: whole texts of each request, the subscription
// and PLAY range rules, the request target, and values from a server that try to add lines.
#include <gtest/gtest.h>

#include <string>

#include "stream/real/real_request.h"

namespace {

const std::string Ua = "User-Agent: RealMedia Player (HelixDNAClient)/10.0.0.0 (win32)\r\n";

TRealRequestState State() {
  TRealRequestState s;
  s.Target = "rtsp://h/clip.rm";
  s.SourceURL = "rtsp://h/clip.rm";
  s.CSeq = 3;
  s.RtspSession = "";
  s.RtspETag = "4417-2;timeout=80";
  return s;
}

TEST(RealRequest, OptionsAndDescribeTexts) {
  TRealRequestState s = State();
  s.CSeq = 1;
  EXPECT_EQ(BuildRealOptions(s),
            "OPTIONS rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 1\r\n" + Ua +
                "ClientChallenge: 5a0c3e7f19b24d86a1e07c2f9d4b3e61\r\n"
                "PlayerStarttime: [10/09/2009:01:43:45 08:00]\r\n"
                "CompanyID: U29ub3JxdWlsbC1ybS0wMQ==\r\n"
                "GUID: 00000000-0000-0000-0000-000000000000\r\n"
                "ClientID: WinNT_5.1_6.0.12.1741_RealPlayer_R31CND_en_686\r\n"
                "Pragma: initiate-session\r\n\r\n");
  s.CSeq = 2;
  const std::string tail = "GUID: 00000000-0000-0000-0000-000000000000\r\nRegionData: 0\r\n"
                           "ClientID: WinNT_5.1_6.0.12.1741_RealPlayer_R31CND_en_686\r\n";
  const std::string end = "SupportsMaximumASMBandwidth: 1\r\nLanguage: en-US. en.*\r\n"
                          "Require: com.real.retain-entity-for-setup\r\n\r\n";
  EXPECT_EQ(BuildRealDescribe(s), "DESCRIBE rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 2\r\n" + Ua +
                                      "Accept: application/sdp\r\nBandwidth: 786432\r\n" + tail + end);

  // Credentials: Basic at the front with a login, and again after a Basic challenge; an RN5
  // challenge gets the RN5 line with an empty response (no digest hook).
  s.UseLogin = true;
  s.LoginUser = "ann";
  s.LoginPassword = "pw";
  s.RtspSession = "77;x";
  s.SourceURL = "rtsp://h/song.MP3";
  s.Cookie = "id=5";
  s.AuthRequired = true;
  s.AuthScheme = 1;
  s.StreamBandWidth = 12;
  const std::string basic = "Authorization: Basic YW5uOnB3\r\n";
  EXPECT_EQ(BuildRealDescribe(s), "DESCRIBE rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 2\r\n" + Ua + basic +
                                      "Accept: application/sdp\r\nSession: 77\r\nBandwidth: 10485800\r\n" + tail +
                                      "Cookie: id=5\r\n" + basic + end);
  // The ".mp3" address is the one asked for: its fragment is not.
  const std::string mp3 = BuildRealDescribe(s);
  s.SourceURL = "rtsp://h/song.MP3#t=1";
  EXPECT_EQ(BuildRealDescribe(s), mp3);
  s.AuthScheme = 2;
  s.Rn5Nonce = "0123456789abcdef";
  EXPECT_EQ(BuildRealDescribe(s),
            "DESCRIBE rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 2\r\n" + Ua +
                "Accept: application/sdp\r\nSession: 77\r\nBandwidth: 10485800\r\n" + tail + "Cookie: id=5\r\n" +
                "Authorization: RN5 username=\"ann\", GUID=\"3f6a2b10-8c4d-4e7a-9b21-5d0e6f8a1c37\","
                "realm=\"SonorquillRealm1\",nonce=\"0123456789abcdef\",response=\"\"\r\n" +
                end);
}

TEST(RealRequest, SetupOfFirstAndLaterStreams) {
  TRealRequestState s = State();
  // No challenge hook: the challenge line carries nothing, not even an sd value.
  EXPECT_EQ(BuildRealSetup(s, 0), "SETUP rtsp://h/clip.rm/streamid=0 RTSP/1.0\r\nCSeq: 3\r\n"
                                  "RealChallenge2: , sd=\r\nRDTFeatureLevel: 3\r\n"
                                  "Transport: x-pn-tng/tcp;mode=play,RTP/AVP/TCP;unicast;mode=play\r\n" +
                                      Ua + "If-Match: 4417-2;timeout=80\r\n\r\n");
  EXPECT_EQ(BuildRealSetup(s, 1), "SETUP rtsp://h/clip.rm/streamid=1 RTSP/1.0\r\nCSeq: 3\r\n"
                                  "RDTFeatureLevel: 3\r\n"
                                  "Transport: x-pn-tng/tcp;mode=play,RTP/AVP/TCP;unicast;mode=play\r\n" +
                                      Ua + "Session: 4417-2;timeout=80\r\n\r\n");
  // A challenge answer gives the sd value from every fourth character; a proxy the other
  // transport; ".mp3" content cuts If-Match at ";"; an empty ETag still sends If-Match.
  s.ChallengeAnswer = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  s.UseProxyInRTSP = true;
  s.ContentKind = 4;
  EXPECT_EQ(BuildRealSetup(s, 0), "SETUP rtsp://h/clip.rm/streamid=0 RTSP/1.0\r\nCSeq: 3\r\n"
                                  "RealChallenge2: abcdefghijklmnopqrstuvwxyz0123456789, sd=aeimquy2\r\n"
                                  "Transport: x-pn-tng/tcp;mode=play,x-real-rdt/tcp;mode=play,RTP/AVP/TCP;"
                                  "unicast;mode=play\r\nIf-Match: 4417-2\r\n\r\n");
  s = State();
  s.RtspETag.clear();
  s.Cookie = "c=1";
  const std::string setup0 = BuildRealSetup(s, 0);
  EXPECT_NE(setup0.find("Cookie: c=1\r\nIf-Match: \r\n\r\n"), std::string::npos) << setup0;
}

TEST(RealRequest, SubscriptionByStreamsAndRules) {
  struct Case {
    int32_t Quan, R0, R1;
    uint8_t FirstIsVideo, Kind;
    const char* Text;
  };
  const Case cases[] = {
      {1, 2, 0, 0, 0, "Subscribe: stream=0;rule=2,stream=0;rule=3"},
      {1, 2, 0, 0, 4, "Subscribe: stream=0;rule=0"},
      // The second rule decides for a first stream that is video: 0 gives the fixed form.
      {2, 5, 0, 1, 0, "Subscribe: stream=0;rule=0,stream=0;rule=1,stream=1;rule=0,stream=1;rule=1"},
      {2, 5, 0, 0, 0, "Subscribe: stream=0;rule=5,stream=0;rule=6,stream=1;rule=0,stream=1;rule=1"},
      {2, 0, 3, 0, 0, "Subscribe: stream=0;rule=0,stream=0;rule=1,stream=1;rule=0,stream=1;rule=1"},
      {3, 0, 3, 1, 0, "Subscribe: stream=0;rule=0,stream=0;rule=1,stream=1;rule=0,stream=1;rule=1,stream=2;rule=0"},
      {4, 2, 4, 0, 0,
       "Subscribe: stream=0;rule=2,stream=0;rule=3,stream=1;rule=4,stream=1;rule=5,stream=2;rule=0,stream=3;rule=0"},
      {0, 2, 4, 0, 0, ""},
  };
  for (const Case& c : cases) {
    TRealRequestState s = State();
    s.RealStreamQuan = c.Quan;
    s.RuleNo0 = c.R0;
    s.RuleNo1 = c.R1;
    s.FirstIsVideo = c.FirstIsVideo;
    s.ContentKind = c.Kind;
    EXPECT_EQ(RealSubscribeText(s), c.Text) << c.Quan << " " << c.R0 << " " << c.R1;
  }
  TRealRequestState s = State();
  s.RealStreamQuan = 0;
  // Without streams the header ends at once and the Session line follows the empty line.
  EXPECT_EQ(BuildRealSubscribe(s), "SET_PARAMETER rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 3\r\n\r\n"
                                   "Session: 4417-2;timeout=80\r\n\r\n");
  s.RealStreamQuan = 1;
  s.ContentKind = 4;
  EXPECT_EQ(BuildRealSubscribe(s), "SET_PARAMETER rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 3\r\n"
                                   "Subscribe: stream=0;rule=0\r\n"
                                   "SetDeliveryBandwidth: Bandwidth=786432;Backoff=0\r\nSession: 4417-2\r\n\r\n");
}

TEST(RealRequest, PlayRange) {
  struct Case {
    uint8_t Kind;
    bool Live;
    int64_t Reached, SegStart;
    const char* Range;
  };
  const Case cases[] = {
      {0, false, 0, 0, "npt=0-"},
      {0, false, 0, 4999, "npt=4-"},        // five seconds before the segment, not below 0
      {0, false, 0, 5999, "npt=5-"},
      {0, false, 0, 6000, "npt=1-"},
      {0, false, 0, 126500, "npt=121-"},
      {0, true, 0, 126500, "npt=0-"},       // a live stream from the start
      {0, true, 65432, 0, "npt=65-"},       // or from the time reached, never a byte count
      {1, false, 0, 126500, "npt=0-"},      // SMIL
  };
  for (const Case& c : cases) {
    TRealRequestState s = State();
    s.ContentKind = c.Kind;
    s.IsLive = c.Live;
    s.LiveReachedMs = c.Reached;
    s.SegStart = c.SegStart;
    EXPECT_EQ(RealPlayRange(s), c.Range) << c.SegStart << " " << c.Reached;
  }
  TRealRequestState s = State();
  s.SegStart = 126500;
  EXPECT_EQ(BuildRealPlay(s), "PLAY rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 3\r\n" + Ua +
                                  "Session: 4417-2;timeout=80\r\nRange: npt=121-\r\n\r\n");
}

TEST(RealRequest, AnswersAndRequestsWithoutWait) {
  EXPECT_EQ(BuildRealOkReply(7, "4417-2", ""), "RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: 4417-2\r\n\r\n");
  EXPECT_EQ(BuildRealOkReply(41, "", "13:05:09"),
            "RTSP/1.0 200 OK\r\nCSeq: 41\r\nDate: Sat, 28 Jun 2003 13:05:09 GMT\r\n\r\n");
  TRealRequestState s = State();
  s.ContentKind = 4;
  EXPECT_EQ(BuildRealKeepAlive(s, 9), "SET_PARAMETER * RTSP/1.0\r\nCSeq: 9\r\n"
                                      "SetDeliveryBandwidth: Bandwidth=353894;BackOff=0\r\n"
                                      "Session: 4417-2;timeout=80\r\nPing: Pong\r\n\r\n");
  s.RtspSession = "99";
  EXPECT_NE(BuildRealKeepAlive(s, 9).find("Session: 99\r\n"), std::string::npos);
  EXPECT_EQ(BuildRealOptionsKeepAlive(s, 10), "Options rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 10\r\nSession: 4417-2\r\n\r\n");
  s.StreamBandWidth = 0;
  EXPECT_EQ(BuildRealBandwidth(s, 11), "SET_PARAMETER rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 11\r\n"
                                       "SetDeliveryBandwidth: Bandwidth=28800;BackOff=0\r\n"
                                       "Session: 4417-2;timeout=80\r\nPing: Pong\r\n\r\n");
  // The task's address goes without its login and its fragment.
  const std::string plainOptions = BuildRealOptionsKeepAlive(s, 10), plainBandwidth = BuildRealBandwidth(s, 11);
  for (const char* url : {"rtsp://u:pw@h/clip.rm", "rtsp://h/clip.rm#t=5", "rtsp://u:p#w@h/clip.rm#x"}) {
    SCOPED_TRACE(url);
    s.SourceURL = url;
    EXPECT_EQ(BuildRealOptionsKeepAlive(s, 10), plainOptions);
    EXPECT_EQ(BuildRealBandwidth(s, 11), plainBandwidth);
  }
  // Named as the session's other requests name it: blanks and control bytes as "%XX".
  s.SourceURL = "rtsp://h/a b\r\nX: 1\t.rm";
  EXPECT_EQ(BuildRealOptionsKeepAlive(s, 10).substr(0, 46), "Options rtsp://h/a%20b%0D%0AX:%201%09.rm RTSP/");
  EXPECT_EQ(BuildRealBandwidth(s, 11).substr(0, 52), "SET_PARAMETER rtsp://h/a%20b%0D%0AX:%201%09.rm RTSP/");
}

TEST(RealRequest, TargetChoiceAndEscapes) {
  struct Case {
    TRealTargetInput In;
    bool Describe;
    const char* Target;
  };
  const Case cases[] = {
      {{"rtsp://r/x.rm", "rtsp://s/y.rm", "rtsp://st/z.rm", "!4", "rtsp://b/"}, false, "rtsp://r/x.rm"},
      {{"", "rtsp://s/y.rm", "rtsp://st/z.rm", "!4", "rtsp://b/"}, false, "rtsp://b/"},
      {{"", "rtsp://s/y.rm", "rtsp://st/z.rm", "!4", "rtsp://b/"}, true, "rtsp://st/z.rm"},
      {{"", "rtsp://s/y.rm", "rtsp://st/z.rm", "!4", ""}, false, "rtsp://st/z.rm"},
      {{"", "rtsp://s/y.rm", "", "!4", "rtsp://b/"}, false, "rtsp://b/"},
      {{"", "rtsp://s/y.rm", "rtsp://st/z.rm", "music", "rtsp://b/"}, true, "rtsp://b/"},
      {{"", "pnm://s/a b\xE9.rm", "", "", ""}, false, "pnm://s/a%20b%E9.rm"},
      {{"", "rtsp://s/a\r\nX: 1", "", "", ""}, false, "rtsp://s/a%0D%0AX:%201"},
      // A login stays out of the target, whichever address it is.
      {{"rtsp://u:pw@r/x.rm", "rtsp://s/y.rm", "", "", ""}, false, "rtsp://r/x.rm"},
      {{"", "rtsp://s/y.rm", "rtsp://u:pw@st/z.rm", "!4", ""}, true, "rtsp://st/z.rm"},
      {{"", "rtsp://s/y.rm", "", "", "rtsp://u:pw@b/"}, false, "rtsp://b/"},
      {{"", "pnm://u:p@w@s/a b.rm", "", "", ""}, false, "pnm://s/a%20b.rm"},
      // The whole address is named: nothing of a path or a bare query is cut.
      {{"", "pnm://s:7070?x=1", "", "", ""}, false, "pnm://s:7070?x=1"},
      {{"", "rtsp://s:554/a.rm?x=1", "", "", ""}, true, "rtsp://s:554/a.rm?x=1"},
      // No fragment is sent, whichever address it is; an escaped "#" is a character of the path,
      // and a "#" in a password is a part of the login.
      {{"", "rtsp://s/y.rm#t=5", "", "", ""}, true, "rtsp://s/y.rm"},
      {{"", "pnm://s:7070/a.rm?x=1#f", "", "", ""}, false, "pnm://s:7070/a.rm?x=1"},
      {{"RTSP://r/x.rm#a/b", "rtsp://s/y.rm", "", "", ""}, false, "RTSP://r/x.rm"},
      {{"", "rtsp://s/y.rm", "rtsp://st/z.rm#1", "!4", ""}, true, "rtsp://st/z.rm"},
      {{"", "rtsp://s/y.rm#x", "", "", "rtsp://b/#x"}, false, "rtsp://b/"},
      {{"", "rtsp://s/a%23b.rm#c", "", "", ""}, false, "rtsp://s/a%23b.rm"},
      {{"", "rtsp://u:p#w@s/a.rm#c", "", "", ""}, false, "rtsp://s/a.rm"},
      {{"", "pnm://s#f", "", "", ""}, false, "pnm://s"},
  };
  for (const Case& c : cases) EXPECT_EQ(RealRequestTarget(c.In, c.Describe), c.Target);

  // Server values never end a line early.
  TRealRequestState s = State();
  s.RtspETag = "1\r\nX-Evil: 1";
  EXPECT_EQ(BuildRealPlay(s).find("\r\nX-Evil"), std::string::npos);
  EXPECT_NE(BuildRealPlay(s).find("Session: 1X-Evil: 1\r\n"), std::string::npos);
  EXPECT_EQ(BuildRealOkReply(1, "a\nb", "").find("a\nb"), std::string::npos);
}

}  // namespace
