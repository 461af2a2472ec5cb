// The RealMedia pieces together, before any session: a blocking client made of the request
// builders, reply and SDP readers, RDT frame loop and packet rules records the scripted server
// into a .rm file with the file writer, header fix-up and final values; ffprobe reads the file
// with the clip's codecs, packet counts and length, and ffmpeg decodes it without error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "peer_server.h"
#include "real_rtsp_client.h"
#include "real_rtsp_peer.h"
#include "test_env.h"

namespace sqtest {
namespace {

class RealPieces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (FindProgram("ffmpeg").empty() || FindProgram("ffprobe").empty()) return;
    av_ = new RealClip;
    av_error_ = av_->Make(4);
    audio_ = new RealClip;
    audio_error_ = audio_->Make(2, true, "real_144");
  }
  static void TearDownTestSuite() {
    delete av_;
    delete audio_;
  }
  void SetUp() override {
    SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
    SQ_REQUIRE_PEER(ffprobe, "ffprobe");
    ASSERT_TRUE(av_error_.empty()) << av_error_;
    ASSERT_TRUE(audio_error_.empty()) << audio_error_;
  }
  // Records the server's stream and judges the file against the clip.
  RealTestRecording RecordAndProbe(const RealClip& clip, const RealRtspScript& script, const RealTestOptions& o = {},
                                   const std::string& scheme = "rtsp") {
    RealRtspServer server(clip, script);
    const std::string out = MakeTempDir("realrec") + "/out.rm";
    RealTestRecording r = RecordRealStream(server.Url(scheme), server.Port(), out, o);
    EXPECT_EQ(r.Error, "");
    if (!r.Error.empty()) return r;
    double duration = 0;
    EXPECT_EQ(DiffersFromClip(out, clip, &duration), "");
    if (script.Live) {
      EXPECT_GT(duration, clip.Duration - 0.5);
    } else {
      EXPECT_NEAR(duration, clip.Duration, 0.0015);
    }
    requests_ = server.Requests();
    answers_ = server.Answers();
    return r;
  }
  static RealClip* av_;
  static RealClip* audio_;
  static std::string av_error_, audio_error_;
  std::vector<std::string> requests_, answers_;
};

RealClip* RealPieces::av_ = nullptr;
RealClip* RealPieces::audio_ = nullptr;
std::string RealPieces::av_error_;
std::string RealPieces::audio_error_;

TEST_F(RealPieces, OnDemandAndLiveRecordingsReadAsTheClip) {
  struct Case {
    const char* Name;
    RealRtspScript Script;
    RealTestOptions Options;
    bool AudioClip;
  };
  RealRtspScript bytewise;
  bytewise.WriteSize = 1;
  RealRtspScript mlti;
  mlti.Mlti = true;
  RealRtspScript level8;
  level8.ServerLevel = 8;
  RealRtspScript live;
  live.Live = true;
  RealRtspScript live8 = live;
  live8.ServerLevel = 8;
  RealRtspScript odd;
  odd.WriteSize = 1000;
  RealTestOptions smallReads;
  smallReads.ReadSize = 7;
  const Case cases[] = {
      {"on demand", {}, {}, false},
      {"every byte in its own write", bytewise, {}, false},
      {"writes of 1000 bytes read 7 at a time", odd, smallReads, false},
      {"multi-rate opaque data", mlti, {}, false},
      {"a RealServer 8", level8, {}, false},
      {"live", live, {}, false},
      {"live from a RealServer 8 (times from the packet count)", live8, {}, false},
      {"one audio stream", {}, {}, true},
      {"one live audio stream", live, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RealTestRecording r = RecordAndProbe(c.AudioClip ? *audio_ : *av_, c.Script, c.Options);
    EXPECT_EQ(r.Skipped, 0);
    EXPECT_EQ(r.Presentation.IsLive, c.Script.Live ? 1 : 0);
    EXPECT_EQ(r.ServerLevel, c.Script.ServerLevel);
  }
}

TEST_F(RealPieces, BurstsAreTakenInSeveralPasses) {
  RealRtspScript burst;
  burst.BurstFrames = 1000;
  RealTestOptions o;
  o.ReadSize = 1 << 20;
  o.FramesPerPass = 50;
  const RealTestRecording r = RecordAndProbe(*av_, burst, o);
  EXPECT_EQ(r.MostFramesInPass, 50u);
  EXPECT_GE(r.Passes, 4);
}

TEST_F(RealPieces, RequestsOfTheServerGetRealAnswers) {
  RealRtspScript s;
  s.ServerRequestEvery = 20;
  s.RequestDuringSetup = true;
  const RealTestRecording r = RecordAndProbe(*av_, s);
  const int inBand = static_cast<int>(av_->Packets.size()) / 20;
  EXPECT_EQ(r.ServerRequests, inBand + 1);
  ASSERT_EQ(answers_.size(), static_cast<size_t>(inBand + 1));
  // The answer during SETUP carries the server's CSeq and a date; those of the data phase the
  // server's CSeq and Session.
  EXPECT_EQ(answers_[0].rfind("RTSP/1.0 200 OK\r\nCSeq: 41\r\nSession: 31415926-1\r\nDate: Sat, 28 Jun 2003 ", 0), 0u)
      << answers_[0];
  EXPECT_EQ(answers_[1], "RTSP/1.0 200 OK\r\nCSeq: 120\r\nSession: 31415926-1\r\n\r\n");
}

TEST_F(RealPieces, CredentialsAndAddresses) {
  RealRtspScript s;
  s.User = "ann";
  s.Password = "secret";
  RealTestOptions o;
  o.User = "ann";
  o.Password = "secret";
  RecordAndProbe(*av_, s, o, "pnm");
  ASSERT_GE(requests_.size(), 3u);
  EXPECT_EQ(requests_[0].rfind("OPTIONS pnm://127.0.0.1:", 0), 0u);
  EXPECT_EQ(requests_[1].find("Authorization"), std::string::npos);
  EXPECT_NE(requests_[2].find("Authorization: Basic YW5uOnNlY3JldA==\r\n"), std::string::npos);
  const auto setups = std::count_if(requests_.begin(), requests_.end(), [](const std::string& q) { return q.rfind("SETUP ", 0) == 0; });
  EXPECT_EQ(setups, 2);
}

TEST_F(RealPieces, FailuresOfTheConnection) {
  struct Case {
    const char* Name;
    RealRtspScript Script;
    std::string Error;
  };
  RealRtspScript alert;
  alert.AlertOnFirstPlay = true;
  RealRtspScript cut;
  cut.CutAfter = 30;
  RealRtspScript noLevel;
  noLevel.ServerLevel = 0;
  RealRtspScript unauthorized;
  unauthorized.User = "ann";
  unauthorized.Password = "secret";
  const Case cases[] = {
      {"ALERT in the PLAY reply", alert, "PLAY failed"},
      {"a cut connection", cut, "the connection ended before the end of the stream"},
      {"no Server line: no streams are read", noLevel, "Can not get streaming media information."},
      {"credentials refused", unauthorized, "Error occured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RealRtspServer server(*av_, c.Script);
    const RealTestRecording r = RecordRealStream(server.Url(), server.Port(), MakeTempDir("realrec") + "/out.rm");
    EXPECT_EQ(r.Error, c.Error);
  }
}

// A stall at a chosen packet: the server sends every packet before it and then nothing, with the
// connection open, the first times a connection comes to it.
TEST_F(RealPieces, AStallAtAPacketHoldsBackItAndTheRest) {
  RealRtspScript stall;
  stall.StallAtPacket = static_cast<int>(av_->Packets.size()) / 2;
  stall.StallTimes = 1;
  RealRtspServer server(*av_, stall);
  RealTestOptions o;
  // The client gives up once the server says it stalled and nothing more is to be read.
  o.Quiet = [&server] { return server.StalledConnection() == 1; };
  const RealTestRecording first = RecordRealStream(server.Url(), server.Port(), MakeTempDir("realrec") + "/a.rm", o);
  EXPECT_EQ(first.Error, "the connection ended before the end of the stream");
  EXPECT_EQ(first.Packets, stall.StallAtPacket);
  EXPECT_EQ(server.PacketsSent(), stall.StallAtPacket);
  // The next connection is served to the end.
  const std::string out = MakeTempDir("realrec") + "/b.rm";
  const RealTestRecording second = RecordRealStream(server.Url(), server.Port(), out);
  EXPECT_EQ(second.Error, "");
  EXPECT_EQ(DiffersFromClip(out, *av_), "");
}

}  // namespace
}  // namespace sqtest
