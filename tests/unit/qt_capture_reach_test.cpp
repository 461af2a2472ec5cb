// How far a QuickTime capture round got and the verdict on it: frames of a video track (90 kHz,
// 25 frames a second) and an audio track (44.1 kHz, 1024 samples a packet) of a 4 s presentation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream/quicktime/qt_capture_reach.h"
#include "stream/quicktime/qt_describe.h"
#include "stream/quicktime/qt_hdr_dump.h"

namespace {

constexpr uint32_t kFrame = 3600;  // one video frame at 90 kHz
constexpr uint32_t kAac = 1024;    // one audio packet at 44.1 kHz

TQtHdrPlan Plan(const std::string& range, const std::string& audioMap = "a=rtpmap:97 MPEG4-GENERIC/44100/1") {
  const std::string sdp = "v=0\r\ns=x\r\n" + range + "\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" +
                          "a=control:stream=0\r\nm=audio 0 RTP/AVP 97\r\n" + audioMap + "\r\na=control:stream=1\r\n";
  std::vector<std::string> lines{"RTSP/1.0 200 OK"};
  for (const std::string& l : SplitQtBodyLines(sdp)) lines.push_back(l);
  return PlanQtBuild({{"DESCRIBE_R", lines},
                      {"SETUP", {"SETUP a"}},
                      {"SETUP_R", {"RTSP/1.0 200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1"}},
                      {"SETUP", {"SETUP b"}},
                      {"SETUP_R", {"RTSP/1.0 200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3"}}});
}

std::string Frame(uint8_t channel, const std::string& body) {
  return std::string{'$', static_cast<char>(channel), static_cast<char>(body.size() >> 8),
                     static_cast<char>(body.size() & 255)} +
         body;
}

std::string Rtp(uint8_t channel, uint16_t seq, uint32_t time) {
  std::string p = {static_cast<char>(0x80), 96, static_cast<char>(seq >> 8), static_cast<char>(seq & 255)};
  for (uint32_t v : {time, 0x1234u})
    for (int s = 24; s >= 0; s -= 8) p += static_cast<char>((v >> s) & 255);
  return Frame(channel, p + "payload");
}

std::string Bye(uint8_t channel) {
  const std::string report = std::string{static_cast<char>(0x80), static_cast<char>(200), 0, 6} + std::string(24, 'r');
  return Frame(channel, report + std::string{static_cast<char>(0x81), static_cast<char>(203), 0, 1} + "ssrc");
}

// Packets of one track: count time stamps from base, step apart (in the order given by order,
// a frame number for each packet, when not empty).
std::vector<std::string> Track(uint8_t channel, uint32_t base, uint32_t step, int count,
                               const std::vector<int>& order = {}) {
  std::vector<std::string> frames;
  for (int i = 0; i < count; ++i) {
    const int k = order.empty() ? i : order[static_cast<size_t>(i)];
    frames.push_back(Rtp(channel, static_cast<uint16_t>(i), base + static_cast<uint32_t>(k) * step));
  }
  return frames;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TQtCaptureReach Judge(const TQtHdrPlan& plan, const std::vector<std::string>& frames) {
  TQtCaptureReach r(plan);
  for (const std::string& f : frames) r.Feed(reinterpret_cast<const uint8_t*>(f.data()), f.size());
  return r;
}

using E = TQtRoundEnd;

bool Finished(const TQtCaptureReach& r, E end, int32_t rate) { return JudgeQtRound(r, end, rate).Finished(); }

TEST(QtCaptureReach, TheVerdictOnARoundThatEnded) {
  const TQtHdrPlan plan = Plan("a=range:npt=now-4");
  ASSERT_EQ(plan.Tracks.size(), 2u);
  // 100 frames: the last one begins at 3.96 s and ends at 4 s. 172 audio packets end at 3.993 s.
  const auto video = Track(0, 1000, kFrame, 100);
  const auto audio = Track(2, 5000, kAac, 172);
  const auto byes = std::vector{Bye(1), Bye(3)};
  // Decode order of frames with B-frames: 0 3 1 2 6 4 5 ...
  std::vector<int> decode{0};
  for (int g = 0; g + 3 <= 99; g += 3) decode.insert(decode.end(), {g + 3, g + 1, g + 2});
  struct Case {
    const char* Name;
    std::vector<std::string> Frames;
    bool AllBye;
    int64_t ReachMs;
    // Finished at the server's end with the finish rate at 97 and at 100.
    bool At97, At100;
  };
  const Case cases[] = {
      {"every packet to the end", video + audio, false, 4000, true, true},
      {"every packet and both BYEs", video + audio + byes, true, 4000, true, true},
      {"half of it", Track(0, 1000, kFrame, 50) + Track(2, 5000, kAac, 86), false, 2000, false, false},
      // The audio track goes on to 3.993 s: 99.8 % of the length.
      {"the last video frame missing", Track(0, 1000, kFrame, 99) + audio, false, 3993, true, false},
      {"97 %: 3.88 s", Track(0, 1000, kFrame, 97) + Track(2, 5000, kAac, 160), false, 3880, true, false},
      {"96 %: 3.84 s", Track(0, 1000, kFrame, 96) + Track(2, 5000, kAac, 160), false, 3840, false, false},
      {"BYE on both tracks after one second", Track(0, 1000, kFrame, 25) + Track(2, 5000, kAac, 43) + byes, true, 1000,
       false, false},
      {"BYE on one track", video + audio + std::vector{Bye(3)}, false, 4000, true, true},
      {"time stamps that wrap", Track(0, 0xFFFFF000u, kFrame, 100) + Track(2, 0xFFFFFF00u, kAac, 172), false, 4000,
       true, true},
      {"frames in decode order", Track(0, 1000, kFrame, 100, decode) + audio, false, 4000, true, true},
      {"a damaged time stamp far ahead is not counted",
       Track(0, 1000, kFrame, 50) + std::vector{Rtp(0, 50, 1000 + 3600u * 1000)} + Track(2, 5000, kAac, 86), false,
       2000, false, false},
      {"RTCP alone", byes, true, 0, false, false},
      {"frames on no track", Track(4, 1000, kFrame, 100) + Track(6, 5000, kAac, 172), false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TQtCaptureReach r = Judge(plan, c.Frames);
    EXPECT_TRUE(r.HasEnd());
    EXPECT_EQ(r.AllBye(), c.AllBye);
    EXPECT_EQ(r.ReachMs(), c.ReachMs);
    EXPECT_EQ(Finished(r, E::Server, 97), c.At97);
    EXPECT_EQ(Finished(r, E::Server, 100), c.At100);
    // Nothing but the server's end finishes a round, however far it got.
    for (E end : {E::Network, E::Stop, E::Unknown}) EXPECT_FALSE(Finished(r, end, 0));
  }
  const TQtCaptureReach half = Judge(plan, Track(0, 1000, kFrame, 50) + Track(2, 5000, kAac, 86));
  EXPECT_EQ(half.Packets(), 136);
  EXPECT_EQ(half.Text(), "2.00 s of 4.00 s");
  EXPECT_EQ(JudgeQtRound(Judge(Plan("a=range:npt=0-4.1"), video + audio), E::Server, 97).Log,
            "The server ended the stream: 4.00 s of 4.10 s (97.5%), finish rate 97%, the recording is complete");
  EXPECT_EQ(JudgeQtRound(half, E::Network, 97).Log,
            "The connection ended before the server's end of the stream: 2.00 s of 4.00 s (50.0%), the rest is asked "
            "for again");
}

TEST(QtCaptureReach, LengthsAndClockRates) {
  // No announced length (a live presentation): nothing to reach.
  for (const char* range : {"a=range:npt=now-", "a=x-none"}) {
    SCOPED_TRACE(range);
    const TQtCaptureReach r = Judge(Plan(range), Track(0, 1000, kFrame, 100) + Track(2, 5000, kAac, 172));
    EXPECT_FALSE(r.HasEnd());
    EXPECT_EQ(r.ReachMs(), 4000);
  }
  EXPECT_EQ(Plan("a=range:npt=0-4").Sdp.LengthMs, 4000);
  EXPECT_EQ(Plan("a=range:npt=2.5-6.5").Sdp.LengthMs, 4000);

  struct Case {
    const char* Name;
    std::string AudioMap;
    uint32_t Clock;
  };
  const Case cases[] = {
      {"its payload type's map", "a=rtpmap:98 L16/8000/1\r\na=rtpmap:97 L16/48000/2", 48000},
      {"the first map when none names it", "a=rtpmap:98 L16/16000/1", 16000},
      {"no map, a dynamic type", "a=fmtp:97 x=1", 0},
      {"a map without a rate", "a=rtpmap:97 L16", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(QtTrackClockRate(Plan("a=range:npt=0-4", c.AudioMap), 1), c.Clock);
  }
  EXPECT_EQ(QtTrackClockRate(Plan("a=range:npt=0-4"), 0), 90000u);
  EXPECT_EQ(QtTrackClockRate(Plan("a=range:npt=0-4"), 5), 0u);
  // A static payload type has its rate without a map.
  TQtHdrPlan mpa = Plan("a=range:npt=0-4", "a=x");
  mpa.SdpLines[mpa.Sdp.Media[1].FirstLine] = "m=audio 0 RTP/AVP 14";
  EXPECT_EQ(QtTrackClockRate(mpa, 1), 90000u);

  // A track whose clock is unknown does not count towards the reach; when no track's is known,
  // the server's end of a round with packets finishes it.
  const TQtHdrPlan unknown = Plan("a=range:npt=0-4", "a=fmtp:97 x=1");
  const TQtCaptureReach audioUnknown = Judge(unknown, Track(0, 1000, kFrame, 50) + Track(2, 5000, kAac, 172));
  EXPECT_TRUE(audioUnknown.Measurable());
  EXPECT_EQ(audioUnknown.ReachMs(), 2000);
  EXPECT_FALSE(Finished(audioUnknown, E::Server, 97));
  TQtHdrPlan none = unknown;
  none.SdpLines[none.Sdp.Media[0].FirstLine + 1] = "a=x";
  const TQtCaptureReach noClock = Judge(none, Track(0, 1000, kFrame, 50) + Track(2, 5000, kAac, 172));
  EXPECT_FALSE(noClock.Measurable());
  EXPECT_TRUE(Finished(noClock, E::Server, 100));
  EXPECT_FALSE(Finished(noClock, E::Network, 0));
  EXPECT_FALSE(Finished(Judge(none, {}), E::Server, 0));
}

}  // namespace
