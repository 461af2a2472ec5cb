// Replies of a RealMedia server as values: outcome by phase, the values kept for later
// requests, bounded reads of server texts, and the content kind of Content-Base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/real/real_reply.h"

namespace {

// These tests pin how one RTSP message, parsed from text, becomes a TRealReply for the phase the
// client is waiting in. Message runs a fresh reader over a whole message, and Read hands the
// result to ReadRealReply, so no state passes from one case to the next. The tests then check the
// outcome, the values kept from the headers and the limits put on server text. The last test skips
// these helpers and feeds the reader directly, because it expects the reader itself to turn the
// message down.
TRtspMessage Message(const std::string& text) {
  TRtspReader r(RealRtspBodyCap);
  size_t used = 0;
  // A single Feed has to complete the message, so each text needs its closing blank line and a
  // body as long as its Content-Length. EXPECT is used because gtest's ASSERT macros need a void
  // function; after a failure the helper still returns whatever the reader holds.
  EXPECT_EQ(r.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size(), used), TRtspRead::Message) << text;
  return r.Message();
}

// The parsed message is a temporary that is gone when this returns, while the tests go on reading
// the reply. Values taken from headers must therefore not point into the message.
TRealReply Read(const std::string& text, std::string_view phase) { return ReadRealReply(Message(text), phase); }

TEST(RealReply, OptionsReplyValues) {
  const TRealReply r = Read("RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 8812-1\r\n"
                            "Server: Helix Server Version 11.1.3 (linux)\r\n"
                            "RealChallenge1: 0123456789abcdef0123456789abcdefEXTRA\r\n\r\n",
                            RealPhaseOptions);
  EXPECT_EQ(r.End, TRealReplyEnd::Good);
  EXPECT_TRUE(r.HaveSession);
  EXPECT_EQ(r.Session, "8812-1");
  // Here the 28th character is the last letter of "Version", not a digit, so level 9 comes from
  // the Helix name and not from the 11 in the version.
  EXPECT_EQ(r.ServerLevel, 9);
  EXPECT_EQ(r.RealChallenge, "0123456789abcdef0123456789abcdef");  // cut to its 32 characters
  // The session is kept from the OPTIONS reply only; the ETag from DESCRIBE only.
  EXPECT_FALSE(Read("RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 9\r\nETag: 3\r\n\r\n", RealPhaseSetup).HaveSession);
  EXPECT_FALSE(Read("RTSP/1.0 200 OK\r\nCSeq: 4\r\nETag: 3\r\n\r\n", RealPhaseOptions).HaveETag);
  // Only the status line: "200 OK" is not on an ordinary line, so the reply is not good.
  EXPECT_EQ(Read("RTSP/1.0 200 OK\r\n\r\n", RealPhaseOptions).End, TRealReplyEnd::NotGood);
  // A redirect is only NotGood, whereas the 4xx and 5xx replies tested further down end as Error.
  EXPECT_EQ(Read("RTSP/1.0 302 Moved\r\nCSeq: 1\r\n\r\n", RealPhaseOptions).End, TRealReplyEnd::NotGood);
}

TEST(RealReply, ServerLevels) {
  struct Case {
    const char* Line;
    int Level;
  };
  const Case cases[] = {
      {"Server: RealServer Version 9.0.2.794 (linux-2.2)", 9},
      {"Server: RealServer Version 8.0.2.466 (linux)", 8},
      {"Server: RealServer Version 6.1.3.970 (win32)", 8},  // 28th character 6
      {"Server: helix mobile server", 9},
      {"Server: RealServer Version x", 8},                  // no digit there
      {"Server: short", 8},                                 // no 28th character at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealServerLevel(c.Line), c.Level) << c.Line;
    EXPECT_EQ(Read(std::string("RTSP/1.0 200 OK\r\n") + c.Line + "\r\n\r\n", RealPhaseOptions).ServerLevel, c.Level);
  }
  // Without a Server line the level stays 0, which keeps "not told" apart from the fallback level
  // 8.
  EXPECT_EQ(Read("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", RealPhaseOptions).ServerLevel, 0);
  const TRealReply qt = Read("RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: QTSS/5.5.5 (Build/489.16)\r\n\r\n", RealPhaseOptions);
  // A foreign server ends the exchange with Stop even though the status is 200 OK, and its full
  // Server line is kept beside the message.
  EXPECT_EQ(qt.End, TRealReplyEnd::Stop);
  EXPECT_EQ(qt.Text, "The server is not RealServer, cancel.");
  EXPECT_EQ(qt.ServerLine, "Server: QTSS/5.5.5 (Build/489.16)");
}

TEST(RealReply, DescribeReplyValuesAndKinds) {
  const TRealReply r = Read("RTSP/1.0 200 OK\r\nCSeq: 2\r\nETag: 3141-1\r\nSet-Cookie: uid=77; path=/\r\n"
                            "Content-Base: rtsp://h/show.rm?x=1/\r\nLocation: rtsp://other/show.rm\r\n"
                            "Content-Length: 4\r\n\r\nv=0\n",
                            RealPhaseDescribe);
  EXPECT_EQ(r.End, TRealReplyEnd::Good);
  EXPECT_EQ(r.ETag, "3141-1");
  // The cookie is cut at the first semicolon, so the path is dropped, but the space after the
  // header's colon stays in the value.
  EXPECT_EQ(r.Cookie, " uid=77");
  EXPECT_EQ(r.ContentKind, RealKindMedia);
  EXPECT_EQ(r.Location, "rtsp://other/show.rm");
  EXPECT_EQ(r.ContentLength, 4);

  struct Case {
    const char* Base;
    uint8_t Kind;
  };
  // The kind follows the extension, whatever its case, with a query or a trailing slash ignored.
  // An address with no file name, or an empty one, counts as media.
  const Case cases[] = {
      {"rtsp://h/show.rm?id=3", RealKindMedia}, {"rtsp://h/a/clip.RA/", RealKindMedia},
      {"rtsp://h/b.rmvb", RealKindMedia},       {"rtsp://h/clip.smil", RealKindSmil},
      {"rtsp://h/clip.smi/", RealKindSmil},     {"rtsp://h/a.mov", RealKindMov},
      {"rtsp://h/a.mp4", RealKindMp4},          {"rtsp://h/a.mp3", RealKindMp3},
      {"rtsp://h/a.swf", RealKindSwf},          {"rtsp://h/a.gif", RealKindGif},
      {"rtsp://h/slides.rp", RealKindRealPix},  {"rtsp://h/", RealKindMedia},
      {"", RealKindMedia},
  };
  for (const Case& c : cases) EXPECT_EQ(RealContentKind(c.Base), c.Kind) << c.Base;
  // The kind decides the outcome as well: a good DESCRIBE reply for an .mp4 ends in Stop.
  const TRealReply mp4 = Read("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://h/a.mp4/\r\n\r\n", RealPhaseDescribe);
  EXPECT_EQ(mp4.End, TRealReplyEnd::Stop);
  EXPECT_EQ(mp4.Text, "Do not support .mov, .mp4, .swf and .gif files");
}

TEST(RealReply, CredentialsAskedFor) {
  const TRealReply basic =
      Read("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", RealPhaseDescribe);
  EXPECT_EQ(basic.End, TRealReplyEnd::Error);
  EXPECT_EQ(basic.Text, "Error occured");
  EXPECT_TRUE(basic.AuthRequired);
  EXPECT_EQ(basic.AuthScheme, 1);
  const TRealReply rn5 = Read("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n"
                              "WWW-Authenticate: RN5 realm=\"R\", nonce=\"0123456789abcdefXYZ\"\r\n\r\n",
                              RealPhaseDescribe);
  EXPECT_TRUE(rn5.AuthRequired);
  EXPECT_EQ(rn5.AuthScheme, 2);
  // The nonce is cut to 16 characters, so XYZ is lost here, while Rn5Params keeps the header value
  // uncut, scheme name included.
  EXPECT_EQ(rn5.Rn5Nonce, "0123456789abcdef");
  EXPECT_EQ(rn5.Rn5Params, "RN5 realm=\"R\", nonce=\"0123456789abcdefXYZ\"");
  // Cut short: what is there is taken, nothing beyond; long parameters stop at 99 characters.
  EXPECT_EQ(Read("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: RN5 nonce=\"01\r\n\r\n", RealPhaseDescribe)
                .Rn5Nonce,
            "01");
  EXPECT_EQ(Read("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: RN5 nonce\r\n\r\n", RealPhaseDescribe)
                .Rn5Nonce,
            "");
  // The value is 4 + 300 = 304 characters long, and the 99 kept include the leading "RN5 ".
  EXPECT_EQ(Read("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: RN5 " + std::string(300, 'p') + "\r\n\r\n",
                 RealPhaseDescribe)
                .Rn5Params.size(),
            99u);
}

TEST(RealReply, OutcomesByPhase) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string_view Phase;
    TRealReplyEnd End;
    bool StartData;
  };
  // StartData is set only by the good PLAY reply; an Alert line spoils that reply despite its 200
  // OK.
  const Case cases[] = {
      {"play", "RTSP/1.0 200 OK\r\nCSeq: 6\r\nRTP-Info: url=x\r\n\r\n", RealPhasePlay, TRealReplyEnd::Good, true},
      {"play with alert", "RTSP/1.0 200 OK\r\nCSeq: 6\r\nAlert: ALERT 5 busy\r\n\r\n", RealPhasePlay,
       TRealReplyEnd::NotGood, false},
      {"not found", "RTSP/1.0 404 Not Found\r\nCSeq: 3\r\n\r\n", RealPhaseSetup, TRealReplyEnd::Error, false},
      {"server error", "RTSP/1.1 503 Busy\r\nCSeq: 3\r\n\r\n", RealPhaseSubscribe, TRealReplyEnd::Error, false},
      {"setup", "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1\r\n\r\n", RealPhaseSetup, TRealReplyEnd::Good, false},
      {"ok answer", "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n", RealPhaseOkReply, TRealReplyEnd::Good, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRealReply r = Read(c.Text, c.Phase);
    EXPECT_EQ(r.End, c.End);
    EXPECT_EQ(r.StartData, c.StartData);
  }
  EXPECT_TRUE(Read("RTSP/1.0 200 OK\r\nCSeq: 2\r\nAlert: ALERT 1 x\r\n\r\n", RealPhaseDescribe).Alert);

  // A request of the server while SETUP waits counts as a good SETUP reply; in other phases
  // it is answered and the wait goes on. Its CSeq and Session are kept for the answer.
  const std::string request = "SET_PARAMETER rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 41\r\nSession: 5-5\r\n\r\n";
  const TRealReply setup = Read(request, RealPhaseSetup);
  EXPECT_EQ(setup.End, TRealReplyEnd::Good);
  // This flag tells a server request that stood in for the SETUP reply from a real reply, since
  // End is Good in both cases.
  EXPECT_TRUE(setup.ServerRequestSeen);
  EXPECT_EQ(setup.ServerCSeq, 41);
  EXPECT_EQ(setup.ServerSession, "5-5");
  const TRealReply play = Read(request, RealPhasePlay);
  EXPECT_EQ(play.End, TRealReplyEnd::ServerRequest);
  EXPECT_FALSE(play.ServerRequestSeen);
  // A CSeq that is not a number reads as -1.
  EXPECT_EQ(Read("OPTIONS * RTSP/1.0\r\nCSeq: x1\r\n\r\n", RealPhaseData).ServerCSeq, -1);
}

TEST(RealReply, InterleavedChannelsOfASetupReply) {
  struct Case {
    const char* Transport;
    int First, Last;
  };
  // A single channel is both first and last, so "0" gives 0 and 0. Channels end at 255, as the
  // interleaved frame header has one byte for them; 256, a reversed range, an empty value or a
  // missing parameter leave both at -1.
  const Case cases[] = {
      {"x-pn-tng/tcp;interleaved=0", 0, 0},
      {"x-pn-tng/tcp;interleaved=2-3", 2, 3},
      {"RTP/AVP/TCP;unicast;Interleaved=254-255;mode=play", 254, 255},
      {"x-pn-tng/tcp;interleaved=256", -1, -1},
      {"x-pn-tng/tcp;interleaved=3-2", -1, -1},
      {"x-pn-tng/tcp;interleaved=", -1, -1},
      {"x-pn-tng/tcp", -1, -1},
  };
  for (const Case& c : cases) {
    const TRealReply r = Read(std::string("RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: ") + c.Transport + "\r\n\r\n",
                              RealPhaseSetup);
    EXPECT_EQ(r.InterleavedFirst, c.First) << c.Transport;
    EXPECT_EQ(r.InterleavedLast, c.Last) << c.Transport;
  }
  // Only a SETUP reply names channels.
  EXPECT_EQ(Read("RTSP/1.0 200 OK\r\nCSeq: 6\r\nTransport: x;interleaved=2-3\r\n\r\n", RealPhasePlay).InterleavedFirst,
            -1);
}

TEST(RealReply, BodiesPastTheCapAreRefused) {
  TRtspReader r(RealRtspBodyCap);
  // No body follows, so the refusal has to come from the declared length alone, one byte over the
  // cap.
  const std::string text = "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(RealRtspBodyCap + 1) + "\r\n\r\n";
  size_t used = 0;
  EXPECT_EQ(r.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size(), used), TRtspRead::Invalid);
  // The shared reader's own cap stays for the other flavours.
  TRtspReader wide;
  const std::string ok = "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(RealRtspBodyCap + 1) + "\r\n\r\n";
  // NeedMore shows that the default reader accepted the same length and is now waiting for the
  // body.
  EXPECT_EQ(wide.Feed(reinterpret_cast<const uint8_t*>(ok.data()), ok.size(), used), TRtspRead::NeedMore);
}

}  // namespace
