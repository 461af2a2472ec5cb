// The QuickTime file builder's pieces: frame files of several rounds, the replayed description,
// the joining of rounds, and builds that must fail with the capture's files kept.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "qt_capture_client.h"
#include "stream/quicktime/qt_describe.h"
#include "stream/quicktime/qt_file_builder.h"
#include "stream/quicktime/qt_frame_file.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_kept_capture.h"
#include "stream/quicktime/qt_replay_plan.h"
#include "stream/quicktime/qt_replay_server.h"
#include "test_env.h"

namespace {

using sqtest::Exists;
using sqtest::MakeTempDir;
using sqtest::ReadFile;
using sqtest::WriteFile;

std::string Frame(uint8_t channel, const std::string& body) {
  return std::string{'$', static_cast<char>(channel), static_cast<char>(body.size() >> 8),
                     static_cast<char>(body.size() & 255)} +
         body;
}

// An RTP packet: version 2, payload type 96, the given sequence number, time stamp and SSRC.
std::string Rtp(uint16_t seq, uint32_t time, uint32_t ssrc, const std::string& payload = "xy") {
  std::string p = {static_cast<char>(0x80), 96, static_cast<char>(seq >> 8), static_cast<char>(seq & 255)};
  for (uint32_t v : {time, ssrc})
    for (int s = 24; s >= 0; s -= 8) p += static_cast<char>((v >> s) & 255);
  return p + payload;
}

uint16_t SeqOf(const std::string& f) { return static_cast<uint16_t>(static_cast<uint8_t>(f[6]) << 8 | static_cast<uint8_t>(f[7])); }
uint32_t Be32(const std::string& f, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(f[at + i]);
  return v;
}

TEST(QtFrameFile, RoundsNeverTruncateEachOther) {
  const std::string local = MakeTempDir("qt-rounds") + "/clip.mov";
  std::string path;
  auto first = OpenQtFrameFile(local, path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(path, local + ".kaplo");
  ASSERT_TRUE(first->Write("round1", 6));
  first.reset();
  auto second = OpenQtFrameFile(local, path);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(path, local + ".kaplo1");
  second.reset();
  EXPECT_EQ(ReadFile(local + ".kaplo"), "round1");
  EXPECT_EQ(QtFrameFiles(local + ".kaplo"), (std::vector<std::string>{local + ".kaplo", local + ".kaplo1"}));
  RemoveQtFrameFiles(local);
  EXPECT_FALSE(Exists(local + ".kaplo"));
  EXPECT_FALSE(Exists(local + ".kaplo1"));
  EXPECT_TRUE(QtFrameFiles(local + ".kaplo").empty());
}

// A run keeps one round of a presentation with a length: the finished one, else the furthest
// (the earlier on a tie), as the first round file with its dump; the others' files go. Rounds of
// a live one are all kept. A round without a packet begins no capture (its file goes, no dump is
// written); a live one joins a capture begun.
TEST(QtKeptCapture, OneRoundIsKeptTheBestNeverLost) {
  struct Round {
    bool Finished;
    int64_t ReachMs, Packets;
    bool Kept;  // the round takes the capture's place
  };
  struct Case {
    const char* Name;
    std::vector<Round> Rounds;
    bool Joined = false;
  };
  const Case cases[] = {
      {"one round", {{false, 500, 10, true}}},
      {"each further than the one before", {{false, 500, 10, true}, {false, 800, 16, true}, {false, 900, 18, true}}},
      {"the furthest in the middle", {{false, 500, 10, true}, {false, 900, 18, true}, {false, 800, 16, false}}},
      {"a tie keeps the earlier", {{false, 900, 18, true}, {false, 900, 18, false}}},
      {"the same reach, more packets", {{false, 900, 18, true}, {false, 900, 19, true}}},
      {"the finished one, though shorter", {{false, 1000, 20, true}, {true, 975, 19, true}}},
      {"a finished one stays", {{true, 975, 19, true}, {false, 1000, 20, false}}},
      {"live rounds are all kept", {{false, 500, 10, true}, {false, 400, 8, true}}, true},
      {"a first round without a packet begins no capture", {{false, 0, 0, false}, {false, 500, 10, true}}},
      {"nor does a live one", {{false, 0, 0, false}, {false, 500, 10, true}, {false, 0, 0, true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string local = MakeTempDir("qt-kept") + "/clip.mov";
    TQtKeptCapture kept;
    size_t best = 0;
    std::vector<size_t> keptRounds;
    for (size_t i = 0; i < c.Rounds.size(); ++i) {
      std::string path;
      auto f = OpenQtFrameFile(local, path);
      ASSERT_NE(f, nullptr);
      const std::string frames = "round " + std::to_string(i);
      ASSERT_TRUE(f->Write(frames.data(), frames.size()));
      f.reset();
      const Round& r = c.Rounds[i];
      std::string error;
      EXPECT_EQ(KeepQtRound(local, {{"PLAY_R", {frames}}}, {path, c.Joined, r.Finished, r.ReachMs, r.Packets, {}},
                            kept, error),
                r.Kept)
          << i;
      EXPECT_EQ(error, "");
      if (r.Kept) {
        best = i;
        keptRounds.push_back(i);
      }
      if (c.Joined) continue;
      if (keptRounds.empty()) {
        // No capture yet: no frame file, no dump.
        EXPECT_TRUE(QtFrameFiles(local + ".kaplo").empty());
        EXPECT_FALSE(Exists(local + ".hdr"));
        continue;
      }
      // Between rounds the capture is the best round's frames and dump.
      EXPECT_EQ(QtFrameFiles(local + ".kaplo"), std::vector<std::string>{local + ".kaplo"});
      EXPECT_EQ(ReadFile(local + ".kaplo"), "round " + std::to_string(best));
      EXPECT_EQ(ReadQtHdr(ReadFile(local + ".hdr")).front().Lines.front(), "round " + std::to_string(best));
      EXPECT_EQ(kept.ReachMs, c.Rounds[best].ReachMs);
      EXPECT_EQ(kept.Finished, c.Rounds[best].Finished);
    }
    if (c.Joined) {
      // Each kept round in a round file of its own, in order.
      const std::vector<std::string> files = QtFrameFiles(local + ".kaplo");
      ASSERT_EQ(files.size(), keptRounds.size());
      for (size_t k = 0; k < files.size(); ++k) EXPECT_EQ(ReadFile(files[k]), "round " + std::to_string(keptRounds[k]));
    }
  }
}

TEST(QtFrameFile, ReaderTellsWholeCutAndDamagedFiles) {
  const std::string dir = MakeTempDir("qt-reader");
  const std::string big(65535, 'b');
  const std::string frames = Frame(0, "abc") + Frame(1, "") + Frame(2, big) + Frame(0, big);
  struct Case {
    const char* Name;
    std::string Bytes;
    size_t Frames;
    TQtFrameFileReader::Result End;
    int64_t EndOffset;
  };
  const Case cases[] = {
      {"whole", frames, 4, TQtFrameFileReader::Result::End, 0},
      {"empty", "", 0, TQtFrameFileReader::Result::End, 0},
      {"cut in a body", frames.substr(0, frames.size() - 1), 3, TQtFrameFileReader::Result::Cut, 0},
      {"cut in a head", frames + "$\x01", 4, TQtFrameFileReader::Result::Cut, 0},
      {"damaged", Frame(0, "abc") + "x" + frames, 1, TQtFrameFileReader::Result::Damaged, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(dir + "/f", c.Bytes);
    TQtFrameFileReader r;
    ASSERT_TRUE(r.Open(dir + "/f"));
    const uint8_t* data = nullptr;
    size_t size = 0, n = 0;
    std::string got;
    TQtFrameFileReader::Result res;
    while ((res = r.Next(data, size)) == TQtFrameFileReader::Result::Frame) {
      ++n;
      got.append(reinterpret_cast<const char*>(data), size);
    }
    EXPECT_EQ(n, c.Frames);
    EXPECT_EQ(res, c.End);
    EXPECT_EQ(got, c.Bytes.substr(0, got.size()));
    if (c.End == TQtFrameFileReader::Result::Damaged) {
      EXPECT_EQ(r.Offset(), c.EndOffset);
    }
  }
}

TQtHdrPlan PlanOf(const std::string& sdp, size_t setups) {
  std::string dump = QtHdrBlock("DESCRIBE_R", [&sdp] {
    std::vector<std::string> lines{"RTSP/1.0 200 OK", "CSeq: 1"};
    for (const std::string& l : SplitQtBodyLines(sdp)) lines.push_back(l);
    return lines;
  }());
  for (size_t i = 0; i < setups; ++i) dump += QtHdrBlock("SETUP", {"SETUP x RTSP/1.0"});
  return PlanQtBuild(ReadQtHdr(dump));
}

TEST(QtReplayPlan, ServedDescription) {
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 10.1.1.1\r\ns=clip\r\nt=0 0\r\na=control:rtsp://h/c\r\na=range:npt=0-12.5\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:rtsp://h/c/trackID=1\r\n"
      "m=audio 0 RTP/AVP 97\r\na=range:npt=0-12.4\r\na=rtpmap:97 MPEG4-GENERIC/44100/1\r\na=control:trackID=2\r\n"
      "m=audio 0 RTP/AVP 98\r\na=control:trackID=3\r\n"
      "m=audio 0 RTP/AVP 99\r\na=control:trackID=4\r\n";
  const TQtHdrPlan plan = PlanOf(sdp, 4);
  ASSERT_EQ(plan.Tracks.size(), 3u);
  EXPECT_EQ(QtReplaySdp(plan),
            "v=0\r\no=- 1 1 IN IP4 10.1.1.1\r\ns=clip\r\nt=0 0\r\na=control:*\r\n"
            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"
            "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/1\r\na=control:track2\r\n"
            "m=audio 0 RTP/AVP 98\r\na=control:track3\r\n");
  bool rtcp = true;
  EXPECT_EQ(QtTrackOfChannel(plan, 2, rtcp), 1);
  EXPECT_FALSE(rtcp);
  EXPECT_EQ(QtTrackOfChannel(plan, 5, rtcp), 2);
  EXPECT_TRUE(rtcp);
  EXPECT_EQ(QtTrackOfChannel(plan, 6, rtcp), -1);
}

TEST(QtReplayPlan, RealDumpOfGstRtspServer) {
  // A dump of an exchange with gst-rtsp-server (also a fuzz seed): controls "stream=0" and
  // "stream=1", SDP lines ending CR CR LF, both SETUP replies with their channels.
  const TQtHdrPlan plan = PlanQtBuild(ReadQtHdr(ReadFile(SQ_FIXTURE_DIR "/../fuzz/seeds/qt_rtsp_fuzz/dump.hdr")));
  ASSERT_EQ(plan.Error, "");
  ASSERT_EQ(plan.Tracks.size(), 2u);
  EXPECT_EQ(plan.Tracks[0].Control, "stream=0");
  EXPECT_EQ(plan.Tracks[1].Control, "stream=1");
  EXPECT_TRUE(plan.Tracks[0].ChannelsFromReply && plan.Tracks[1].ChannelsFromReply);
  EXPECT_EQ(plan.Tracks[1].RtpChannel, 2);
  EXPECT_TRUE(plan.Sdp.Live);
  const std::string sdp = QtReplaySdp(plan);
  EXPECT_EQ(sdp.find('\r' + std::string("\r")), std::string::npos);
  EXPECT_NE(sdp.find("a=rtpmap:97 MPEG4-GENERIC/44100/1\r\n"), std::string::npos);
}

TEST(QtReplayPlan, LaterRoundsGoOnFromTheRoundBefore) {
  TQtRoundJoin join(2, 2);
  auto pass = [&join](std::string f, size_t track, bool rtcp, bool& kept) {
    kept = join.Rewrite(reinterpret_cast<uint8_t*>(f.data()), f.size(), track, rtcp);
    return f;
  };
  bool kept = false;
  // First round: as recorded.
  const std::string a1 = Frame(0, Rtp(100, 9000, 0xAAAA));
  EXPECT_EQ(pass(a1, 0, false, kept), a1);
  EXPECT_EQ(pass(Frame(0, Rtp(101, 12600, 0xAAAA)), 0, false, kept), Frame(0, Rtp(101, 12600, 0xAAAA)));
  EXPECT_EQ(pass(Frame(0, Rtp(102, 12600, 0xAAAA)), 0, false, kept), Frame(0, Rtp(102, 12600, 0xAAAA)));
  const std::string report = std::string{static_cast<char>(0x80), static_cast<char>(200), 0, 6} + std::string(24, 'r');
  const std::string bye = std::string{static_cast<char>(0x81), static_cast<char>(203), 0, 1} + "ssrc";
  const std::string sr = Frame(1, report);
  EXPECT_EQ(pass(sr, 0, true, kept), sr);
  EXPECT_TRUE(kept);
  // A BYE would end the stream before the next round.
  pass(Frame(1, report + bye), 0, true, kept);
  EXPECT_FALSE(kept);
  TQtRoundJoin single(1, 1);
  std::string last = Frame(1, report + bye);
  EXPECT_TRUE(single.Rewrite(reinterpret_cast<uint8_t*>(last.data()), last.size(), 0, true));
  EXPECT_TRUE(QtRtcpHasBye(reinterpret_cast<const uint8_t*>(bye.data()), bye.size()));
  EXPECT_FALSE(QtRtcpHasBye(reinterpret_cast<const uint8_t*>(report.data()), report.size()));

  join.StartRound();
  // Second round: new numbers and clock, rewritten to go on one step (3600) after the last.
  std::string f = pass(Frame(0, Rtp(7, 500000, 0xBBBB, "pq")), 0, false, kept);
  EXPECT_TRUE(kept);
  EXPECT_EQ(SeqOf(f), 103);
  EXPECT_EQ(Be32(f, 8), 12600u + 3600u);
  EXPECT_EQ(Be32(f, 12), 0xAAAAu);
  EXPECT_EQ(f.substr(16), "pq");
  f = pass(Frame(0, Rtp(8, 503600, 0xBBBB)), 0, false, kept);
  EXPECT_EQ(SeqOf(f), 104);
  EXPECT_EQ(Be32(f, 8), 12600u + 7200u);
  // Sequence numbers wrap as RTP's do.
  f = pass(Frame(0, Rtp(65535, 503600, 0xBBBB)), 0, false, kept);
  EXPECT_EQ(SeqOf(f), static_cast<uint16_t>(65535 + 96));
  pass(sr, 0, true, kept);
  EXPECT_FALSE(kept) << "RTCP of a later round is dropped";
  // A track first met in this round stays as recorded.
  const std::string b = Frame(2, Rtp(55, 77, 0xCCCC));
  EXPECT_EQ(pass(b, 1, false, kept), b);
  // A frame too short for an RTP header passes unchanged.
  EXPECT_EQ(pass(Frame(0, "tiny"), 0, false, kept), Frame(0, "tiny"));
  EXPECT_TRUE(kept);
}

TEST(QtReplayServer, SendsEveryFrameWhileTheClientOnlyReads) {
  // Frames well beyond what the replay reads ahead at once; the client sends nothing after PLAY
  // and the replay looks at its stop flag only once an hour, so a replay that waited for the
  // client between its reads would stall and the capture would end by its idle time.
  const std::string dir = MakeTempDir("qt-replay-pace");
  std::string frames;
  for (uint16_t k = 0; k < 40; ++k)
    frames += Frame(0, Rtp(k, 8000u * k, 7, std::string(60000, static_cast<char>('a' + k % 26))));
  WriteFile(dir + "/source.mov.kaplo", frames);
  const TQtHdrPlan plan =
      PlanOf("v=0\r\ns=x\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/8000/1\r\na=control:trackID=1\r\n", 1);
  ASSERT_EQ(plan.Error, "");
  TQtReplayServer server;
  ASSERT_TRUE(server.Start(plan, {dir + "/source.mov.kaplo"}, nullptr, 30000, 3600 * 1000));
  sqtest::QtCaptureOptions o;
  o.Url = server.Url();
  o.LocalPath = dir + "/again.mov";
  o.IdleMs = 30000;
  const sqtest::QtCaptureResult cap = sqtest::CaptureQt(o);
  const TQtReplayResult replay = server.Finish();
  EXPECT_EQ(cap.Error, "");
  EXPECT_TRUE(cap.ServerClosed);
  EXPECT_EQ(cap.Frames, 40);
  EXPECT_TRUE(ReadFile(cap.KaploPath) == frames) << ReadFile(cap.KaploPath).size() << " of " << frames.size();
  EXPECT_TRUE(replay.AllSent) << replay.Error;
  EXPECT_EQ(replay.FramesSent, 40);
}

TEST(QtFileBuilder, FailuresKeepTheCaptureFiles) {
  const std::string dir = MakeTempDir("qt-build-fail");
  const std::string sdp = "v=0\r\ns=x\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/8000/1\r\na=control:trackID=1\r\n";
  const std::string goodHdr = QtHdrBlock("DESCRIBE_R", [&sdp] {
                                std::vector<std::string> lines{"RTSP/1.0 200 OK"};
                                for (const std::string& l : SplitQtBodyLines(sdp)) lines.push_back(l);
                                return lines;
                              }()) +
                              QtHdrBlock("SETUP", {"SETUP x RTSP/1.0"});
  struct Case {
    const char* Name;
    std::string Hdr;  // empty: no file
    std::string Kaplo;
    std::string Error;  // the start of the error text
    bool Stop = false;
  };
  const Case cases[] = {
      {"no dump", "", Frame(0, Rtp(1, 1, 1)), "Cannot read the capture dump"},
      {"a dump without description", QtHdrBlock("DESCRIBE", {"DESCRIBE x RTSP/1.0"}), Frame(0, Rtp(1, 1, 1)),
       "The capture dump holds no session description"},
      {"a description without controls",
       QtHdrBlock("DESCRIBE_R", {"RTSP/1.0 200 OK", "v=0", "m=audio 0 RTP/AVP 0"}) + QtHdrBlock("SETUP", {"S"}),
       Frame(0, Rtp(1, 1, 1)), "The session description names no track"},
      {"no frames", goodHdr, "", "The capture holds no frames"},
      {"a damaged frame file", goodHdr, Frame(0, Rtp(1, 1, 1)) + "garbage", "The frame file "},
      {"stopped", goodHdr, Frame(0, Rtp(1, 1, 1, std::string(320, 'a'))), "Stopped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string local = dir + "/" + std::to_string(&c - cases) + ".mov";
    if (!c.Hdr.empty()) WriteFile(local + ".hdr", c.Hdr);
    WriteFile(local + ".kaplo", c.Kaplo);
    const std::atomic<bool> stop{c.Stop};
    const TQtBuildResult r = BuildQuickTimeFile({local + ".hdr", local + ".kaplo", local, &stop});
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error.rfind(c.Error, 0), 0u) << r.Error;
    EXPECT_FALSE(Exists(local));
    EXPECT_EQ(ReadFile(local + ".kaplo"), c.Kaplo);
    if (!c.Hdr.empty()) {
      EXPECT_EQ(ReadFile(local + ".hdr"), c.Hdr);
    }
  }
  // No temporary file of a build is left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().string().find(".build-"), std::string::npos) << e.path();
}

}  // namespace
