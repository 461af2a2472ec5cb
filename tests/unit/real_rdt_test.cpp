// RDT data packets in "$" frames: recognition by marker and expected number, loss tracking,
// live times, key and index rules, segment steps, the end of the stream, and the frame loop
// over bursts, splits and messages of the server between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/big_endian.h"
#include "stream/real/rdt_frame_loop.h"
#include "stream/real/rdt_packet.h"

namespace {

std::string Frame(uint8_t marker, uint16_t seq, uint8_t rule, uint32_t ts, const std::string& payload,
                  const std::string& before = "") {
  std::string body = before;
  body += static_cast<char>(marker);
  PutBe16(body, seq);
  body += static_cast<char>(rule);
  PutBe32(body, ts);
  PutBe16(body, seq);
  body += payload;
  std::string f = "$";
  f += '\0';
  PutBe16(f, static_cast<uint32_t>(body.size()));
  return f + body;
}

TRdtPacket Recognize(const std::string& f, const TRdtMarkers& m, TRdtExpected& e) {
  return RecognizeRdtPacket(BytesOf(f), f.size(), m, e);
}

TRdtMarkers AudioVideo() {
  TRdtMarkers m;
  m.HasAudio = m.HasVideo = true;
  m.StreamQuan = 2;
  return m;
}

TEST(RdtPacket, RecognisedByMarkerAndExpectedNumber) {
  TRdtExpected e;
  const TRdtMarkers m = AudioVideo();
  const std::string a0 = Frame(0x40, 0, 1, 1234, "payload");
  TRdtPacket p = Recognize(a0, m, e);
  ASSERT_EQ(p.Kind, TRdtKind::FirstStream);
  EXPECT_EQ(p.Offset, 4u);
  EXPECT_EQ(p.Timestamp, 1234u);
  EXPECT_EQ(p.RuleByte, 1);
  EXPECT_EQ(a0.substr(p.PayloadPos, p.PayloadLen), "payload");
  EXPECT_EQ(p.RmLength(), a0.size() - 4 - 4 + 6);  // frame length - offset + 6
  EXPECT_EQ(p.Record, 0u);
  EXPECT_EQ(p.RmStream, 0);
  EXPECT_EQ(e.Audio, 1);

  // A number behind the expected one matches nothing: skipped, the expected number stays.
  EXPECT_EQ(Recognize(Frame(0x40, 0, 0, 0, "x"), m, e).Kind, TRdtKind::None);
  EXPECT_EQ(e.Audio, 1);
  // Video: the expected number advances; the previous one is taken again without advancing.
  p = Recognize(Frame(0x42, 0, 0, 10, "v"), m, e);
  EXPECT_EQ(p.Kind, TRdtKind::Video);
  EXPECT_EQ(p.Record, 1u);
  EXPECT_EQ(p.RmStream, 1);
  EXPECT_EQ(e.Video, 1);
  p = Recognize(Frame(0x42, 0, 0, 10, "v"), m, e);
  EXPECT_TRUE(p.Repeat);
  EXPECT_EQ(e.Video, 1);
  // A packet behind a few other bytes of the frame is found there.
  p = Recognize(Frame(0x40, 1, 0, 77, "late", std::string(9, '\x99')), m, e);
  EXPECT_EQ(p.Offset, 13u);
  EXPECT_EQ(p.Timestamp, 77u);
  // The number wraps from 0xFEFF to 0.
  e.Audio = 0xFEFF;
  EXPECT_EQ(Recognize(Frame(0x40, 0xFEFF, 0, 0, "w"), m, e).Kind, TRdtKind::FirstStream);
  EXPECT_EQ(e.Audio, 0);
  // A marker whose 10-byte head does not fit the frame counts for nothing.
  std::string shortFrame = Frame(0x40, 0, 0, 0, "");
  shortFrame.resize(shortFrame.size() - 3);
  shortFrame[3] = static_cast<char>(shortFrame.size() - 4);
  EXPECT_EQ(Recognize(shortFrame, m, e).Kind, TRdtKind::None);
  EXPECT_EQ(e.Audio, 0);
  // Markers in the frame head itself are not looked at.
  TRdtExpected e2;
  const std::string headLike = std::string("$\x00\x40\x00", 4) + std::string(0x4000, '\0');
  EXPECT_EQ(Recognize(headLike, m, e2).Kind, TRdtKind::None);
}

// A number ahead of the expected one is a packet after a gap: taken with the numbers skipped,
// and its stream goes on from it; the sequence wraps from 0xFEFF to 0.
TEST(RdtPacket, GapsInTheSequenceAreSkippedOver) {
  struct Case {
    const char* Name;
    uint8_t Marker;
    uint16_t Expected, Seq;
    TRdtKind Kind;
    uint32_t Skipped;
    uint16_t Next;  // expected number of the kind afterwards
  };
  const Case cases[] = {
      {"one number missing", 0x40, 100, 101, TRdtKind::FirstStream, 1, 102},
      {"many numbers missing", 0x40, 100, 4000, TRdtKind::FirstStream, 3900, 4001},
      {"a gap across the wrap", 0x40, 0xFEF0, 5, TRdtKind::FirstStream, 21, 6},
      {"video", 0x42, 7, 9, TRdtKind::Video, 2, 10},
      {"a number behind is no gap", 0x40, 100, 60, TRdtKind::None, 0, 100},
      {"half the sequence ahead lies behind", 0x40, 0, 0x7F80, TRdtKind::None, 0, 0},
      {"0xFF00 and above are no data packets", 0x40, 0xFEFF, 0xFF00, TRdtKind::None, 0, 0xFEFF},
      {"a marker of no stream", 0x47, 100, 101, TRdtKind::None, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRdtExpected e;
    e.Audio = e.Video = c.Expected;
    const TRdtPacket p = Recognize(Frame(c.Marker, c.Seq, 0, 55, "after"), AudioVideo(), e);
    EXPECT_EQ(p.Kind, c.Kind);
    EXPECT_EQ(p.Skipped, c.Skipped);
    EXPECT_EQ(c.Marker == 0x42 ? e.Video : e.Audio, c.Next);
    if (c.Kind != TRdtKind::None) {
      EXPECT_EQ(p.Offset, 4u);
      EXPECT_EQ(p.Timestamp, 55u);
    }
  }
  // Only right behind the frame head: a marker further in is taken only with its expected number.
  TRdtExpected e;
  e.Audio = 3;
  EXPECT_EQ(Recognize(Frame(0x40, 9, 0, 0, "x", "\x99"), AudioVideo(), e).Kind, TRdtKind::None);
  EXPECT_EQ(e.Audio, 3);
  // The join's plain forms take a gap too.
  TRdtMarkers plain = AudioVideo();
  plain.PlainOnly = true;
  EXPECT_EQ(Recognize(Frame(0x42, 9, 0, 0, "x"), plain, e).Skipped, 9u);
}

TEST(RdtPacket, MarkersByPresentation) {
  struct Case {
    const char* Name;
    TRdtMarkers M;
    uint8_t Marker;
    TRdtKind Kind;
  };
  TRdtMarkers audioOnlyTwo;
  audioOnlyTwo.HasAudio = true;
  audioOnlyTwo.StreamQuan = 2;
  TRdtMarkers videoOnly;
  videoOnly.HasVideo = true;
  videoOnly.StreamQuan = 1;
  TRdtMarkers data;
  data.HasData = true;
  TRdtMarkers pix = data;
  pix.RealPix = true;
  TRdtMarkers app;
  app.HasApplication = true;
  const Case cases[] = {
      {"two audio streams take 0x42 as the first", audioOnlyTwo, 0x42, TRdtKind::FirstStream},
      {"one video stream is the first stream", videoOnly, 0x40, TRdtKind::FirstStream},
      {"data", data, 0x45, TRdtKind::Data},
      {"data of other content is not 0x41", data, 0x41, TRdtKind::None},
      {"RealPix data 0x41", pix, 0x41, TRdtKind::Data},
      {"RealPix data 0x40", pix, 0x40, TRdtKind::Data},
      {"application", app, 0x40, TRdtKind::Application},
      {"nothing announced", TRdtMarkers{}, 0x40, TRdtKind::None},
  };
  for (const Case& c : cases) {
    TRdtExpected e;
    const TRdtPacket p = Recognize(Frame(c.Marker, 0, 0, 0, "x"), c.M, e);
    EXPECT_EQ(p.Kind, c.Kind) << c.Name;
  }
  TRdtExpected e;
  EXPECT_EQ(Recognize(Frame(0x45, 0, 0, 0, "x"), data, e).Record, 2u);
  // The stream records a live connection's packets can go to (a record past the presentation's
  // streams takes none).
  TRdtMarkers av = AudioVideo();
  TRdtMarkers avd = av;
  avd.HasData = true;
  avd.StreamQuan = 3;
  TRdtMarkers audioData;
  audioData.HasAudio = audioData.HasData = true;
  audioData.StreamQuan = 2;
  EXPECT_EQ(RdtLiveRecords(av), 3);
  EXPECT_EQ(RdtLiveRecords(avd), 7);
  EXPECT_EQ(RdtLiveRecords(videoOnly), 1);
  EXPECT_EQ(RdtLiveRecords(audioOnlyTwo), 1);
  EXPECT_EQ(RdtLiveRecords(audioData), 1);
}

// The end-of-stream packet of a stream: its number from the flag byte (31: from the 16 bits
// behind the time), on any channel; other packet types and cut packets are none.
TEST(RdtPacket, EndOfStreamPackets) {
  auto end = [](uint8_t channel, uint8_t flags, uint16_t type, const std::string& tail) {
    std::string body(1, static_cast<char>(flags));
    PutBe16(body, type);
    body += std::string(6, '\0') + tail;  // sequence number and time
    std::string f = "$";
    f += static_cast<char>(channel);
    PutBe16(f, static_cast<uint32_t>(body.size()));
    return f + body;
  };
  const std::string reliable(2, '\0');
  struct Case {
    const char* Name;
    std::string Frame;
    int Stream;  // -1: no end-of-stream packet
  };
  const Case cases[] = {
      {"stream 0 on channel 0", end(0, 0x82, 0xFF06, reliable), 0},
      {"stream 1 on channel 0", end(0, 0x86, 0xFF06, reliable), 1},
      {"stream 0 on channel 2", end(2, 0x82, 0xFF06, reliable), 0},
      {"stream 1 on channel 3", end(3, 0x86, 0xFF06, reliable), 1},
      {"no reliable count", end(5, 0x06, 0xFF06, ""), 1},
      {"a stream number of 16 bits", end(0, 0xFE, 0xFF06, std::string("\x01\x2C", 2)), 300},
      {"its 16 bits cut off", end(0, 0xFE, 0xFF06, ""), -1},
      {"another control packet", end(0, 0x82, 0xFF03, reliable), -1},
      {"a data packet", Frame(0x40, 6, 0, 0, "payload"), -1},
  };
  for (const Case& c : cases) {
    const std::optional<uint16_t> id = RdtStreamEndOf(BytesOf(c.Frame), c.Frame.size());
    EXPECT_EQ(id ? static_cast<int>(*id) : -1, c.Stream) << c.Name;
    EXPECT_EQ(IsRdtEndOfStream(BytesOf(c.Frame), c.Frame.size()), c.Stream >= 0) << c.Name;
  }
  const std::string whole = end(0, 0x82, 0xFF06, reliable);
  EXPECT_FALSE(IsRdtEndOfStream(BytesOf(whole), 12)) << "shorter than its fixed fields";
}

TEST(RdtPacket, Loss) {

  TRdtLoss l;
  EXPECT_FALSE(RdtTrackFirstStream(l, 65278, 500));
  EXPECT_EQ(l.FirstTime, 500u);
  EXPECT_FALSE(RdtTrackFirstStream(l, 65279, 600));
  EXPECT_FALSE(RdtTrackFirstStream(l, 0, 700));  // the wrap is no loss
  EXPECT_EQ(l.Lost, 0);
  EXPECT_TRUE(RdtTrackFirstStream(l, 3, 800));
  EXPECT_EQ(l.Lost, 2);
  EXPECT_TRUE(RdtTrackFirstStream(l, 1, 900));  // backwards: a gap, nothing counted
  EXPECT_EQ(l.Lost, 2);
  EXPECT_FALSE(RdtTrackFirstStream(l, 2, 950));
  // A gap across the wrap counts the numbers skipped.
  TRdtLoss w;
  RdtTrackFirstStream(w, 65270, 0);
  EXPECT_TRUE(RdtTrackFirstStream(w, 4, 10));
  EXPECT_EQ(w.Lost, 13);  // 65271 to 65279, then 0 to 3
}

// A gap first met in a stream's numbers ends an on-demand pass (the packets are fetched again)
// and is only counted live, in the first stream's and the application's numbers; on demand each
// kind follows its own numbers. A video packet that repeats the previous number is no gap.
TEST(RdtPacket, GapsEndOnDemandPassesOnly) {
  constexpr TRdtKind F = TRdtKind::FirstStream, A = TRdtKind::Application, V = TRdtKind::Video,
                     D = TRdtKind::Data;
  struct Packet {
    TRdtKind Kind;
    uint16_t Seq;
    bool Repeat = false;
  };
  const struct {
    const char* Name;
    bool Live;
    std::vector<Packet> Packets;
    int EndsAt;  // index of the packet that ends the pass, -1 none
    int64_t Lost;
  } cases[] = {
      {"numbers in order", false, {{F, 0}, {F, 1}, {F, 2}}, -1, 0},
      {"the wrap", false, {{F, 65278}, {F, 65279}, {F, 0}}, -1, 0},
      {"a number skipped", false, {{F, 0}, {F, 1}, {F, 3}, {F, 4}}, 2, 1},
      {"a number repeated", false, {{F, 0}, {F, 1}, {F, 1}}, 2, 0},
      {"a gap at the first stream's first packet", false, {{F, 5}, {F, 6}}, -1, 0},
      {"application and first stream interleaved", false, {{F, 0}, {A, 0}, {F, 1}, {A, 1}, {F, 2}}, -1, 0},
      {"a gap in the application's numbers", false, {{F, 0}, {A, 0}, {F, 1}, {A, 2}}, 3, 1},
      {"live: a number skipped", true, {{F, 0}, {F, 3}, {F, 4}}, -1, 2},
      {"every kind interleaved", false, {{F, 0}, {V, 0}, {D, 0}, {F, 1}, {V, 1}, {D, 1}, {V, 2}}, -1, 0},
      {"a gap in the video's numbers", false, {{F, 0}, {V, 0}, {F, 1}, {V, 2}, {F, 2}}, 3, 1},
      {"a gap in the data's numbers", false, {{V, 7}, {D, 3}, {V, 8}, {D, 9}}, 3, 5},
      {"a gap at the video's first packet", false, {{F, 0}, {V, 40}, {V, 41}}, -1, 0},
      {"a video packet repeated", false, {{V, 0}, {V, 1}, {V, 1, true}, {V, 2}}, -1, 0},
      {"the video's wrap", false, {{V, 65279}, {V, 0}}, -1, 0},
      {"live: video and data numbers skipped", true, {{F, 0}, {V, 0}, {V, 9}, {D, 0}, {D, 4}, {F, 1}}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRdtTracks tracks;
    TRdtGapMemory gaps;
    int endsAt = -1;
    for (size_t i = 0; i < c.Packets.size() && endsAt < 0; ++i) {
      TRdtPacket k;
      k.Kind = c.Packets[i].Kind;
      k.Seq = c.Packets[i].Seq;
      k.Repeat = c.Packets[i].Repeat;
      if (RdtGapEndsPass(tracks, gaps, k, c.Live).Step == TRdtGapStep::EndsPass) endsAt = static_cast<int>(i);
    }
    EXPECT_EQ(endsAt, c.EndsAt);
    EXPECT_EQ(tracks.First.Lost + tracks.Video.Lost + tracks.Data.Lost + tracks.App.Lost, c.Lost);
  }
}

// One connection's passes over a stream, each a list of (kind, number, time): a gap ends the
// first pass that meets it; met again on a later pass (whatever numbers that connection gives
// its packets) it is the source's own hole and the stream goes on, then and ever after. A gap
// elsewhere, of another length or in another kind's numbers is another gap; a pass that gets
// the packets has no gap. Each kind's gap lies between two packets of its own, whatever came
// between them. Live never asks again.
TEST(RdtPacket, AGapAskedForAgainIsAHoleOfTheSource) {
  constexpr TRdtKind F = TRdtKind::FirstStream, A = TRdtKind::Application, V = TRdtKind::Video,
                     D = TRdtKind::Data;
  using S = TRdtGapStep;
  struct Packet {
    TRdtKind Kind;
    uint16_t Seq;
    uint32_t Time;
  };
  struct Pass {
    bool Live;
    std::vector<Packet> Packets;
    S Step;  // of the last packet; every earlier one is None
  };
  const struct {
    const char* Name;
    std::vector<Pass> Passes;
  } cases[] = {
      {"a hole: asked again once, then taken",
       {{false, {{F, 0, 0}, {F, 1, 100}, {F, 3, 300}}, S::EndsPass},
        {false, {{F, 500, 0}, {F, 501, 100}, {F, 503, 300}}, S::Hole},
        {false, {{F, 7, 100}, {F, 9, 300}}, S::KnownHole}}},
      {"lost on one connection, got on the next",
       {{false, {{F, 0, 0}, {F, 1, 100}, {F, 3, 300}}, S::EndsPass},
        {false, {{F, 0, 0}, {F, 1, 100}, {F, 2, 200}, {F, 3, 300}}, S::None}}},
      {"another gap on the pass that asked again; the first comes back after it",
       {{false, {{F, 0, 0}, {F, 1, 100}, {F, 3, 300}}, S::EndsPass},
        {false, {{F, 0, 0}, {F, 2, 200}}, S::EndsPass},
        {false, {{F, 0, 0}, {F, 1, 100}, {F, 3, 300}}, S::Hole}}},
      {"the same times, another count",
       {{false, {{F, 0, 0}, {F, 1, 100}, {F, 3, 300}}, S::EndsPass},
        {false, {{F, 0, 0}, {F, 1, 100}, {F, 4, 300}}, S::EndsPass}}},
      {"the same times in the application's numbers",
       {{false, {{F, 0, 0}, {F, 1, 100}, {F, 3, 300}}, S::EndsPass},
        {false, {{A, 0, 0}, {A, 1, 100}, {A, 3, 300}}, S::EndsPass}}},
      {"live gaps are not kept",
       {{true, {{F, 0, 0}, {F, 1, 100}, {F, 3, 300}}, S::None},
        {false, {{F, 0, 0}, {F, 1, 100}, {F, 3, 300}}, S::EndsPass}}},
      {"a video hole: asked again once, then taken",
       {{false, {{F, 0, 0}, {V, 0, 50}, {F, 1, 100}, {V, 2, 250}}, S::EndsPass},
        {false, {{V, 90, 50}, {F, 30, 100}, {F, 31, 200}, {V, 92, 250}}, S::Hole},
        {false, {{V, 4, 50}, {V, 6, 250}}, S::KnownHole}}},
      {"a video packet lost on one connection, got on the next",
       {{false, {{V, 0, 50}, {F, 0, 100}, {V, 2, 250}}, S::EndsPass},
        {false, {{V, 0, 50}, {F, 0, 100}, {V, 1, 150}, {V, 2, 250}}, S::None}}},
      {"the same gap in the first stream's numbers and the video's",
       {{false, {{F, 0, 100}, {F, 2, 300}}, S::EndsPass},
        {false, {{V, 0, 100}, {V, 2, 300}}, S::EndsPass},
        {false, {{V, 0, 100}, {V, 2, 300}}, S::Hole}}},
      {"a data hole",
       {{false, {{D, 0, 0}, {D, 5, 900}}, S::EndsPass},
        {false, {{D, 0, 0}, {D, 5, 900}}, S::Hole}}},
      {"live video gaps are neither judged nor kept",
       {{true, {{F, 0, 0}, {V, 0, 50}, {V, 2, 250}}, S::None},
        {false, {{V, 0, 50}, {V, 2, 250}}, S::EndsPass}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRdtGapMemory gaps;
    for (size_t n = 0; n < c.Passes.size(); ++n) {
      SCOPED_TRACE("pass " + std::to_string(n + 1));
      const Pass& pass = c.Passes[n];
      TRdtTracks tracks;
      for (size_t i = 0; i < pass.Packets.size(); ++i) {
        TRdtPacket k;
        k.Kind = pass.Packets[i].Kind;
        k.Seq = pass.Packets[i].Seq;
        k.Timestamp = pass.Packets[i].Time;
        const TRdtGapVerdict v = RdtGapEndsPass(tracks, gaps, k, pass.Live);
        EXPECT_EQ(v.Step, i + 1 == pass.Packets.size() ? pass.Step : S::None) << i;
      }
    }
  }

  // The gap's values, each kind's between its own packets; the oldest of more than
  // RdtGapsKept gaps is forgotten.
  TRdtGapMemory gaps;
  TRdtTracks tracks;
  auto packet = [](TRdtKind kind, uint16_t seq, uint32_t time) {
    TRdtPacket k;
    k.Kind = kind;
    k.Seq = seq;
    k.Timestamp = time;
    return k;
  };
  RdtGapEndsPass(tracks, gaps, packet(F, 10, 1000), false);
  RdtGapEndsPass(tracks, gaps, packet(V, 20, 1050), false);
  RdtGapEndsPass(tracks, gaps, packet(F, 11, 1100), false);
  const TRdtGapVerdict video = RdtGapEndsPass(tracks, gaps, packet(V, 23, 1350), false);
  EXPECT_EQ(video.Gap, (TRdtGap{V, 1050, 1350, 2}));
  const TRdtGapVerdict v = RdtGapEndsPass(tracks, gaps, packet(F, 15, 1400), false);
  EXPECT_EQ(v.Gap, (TRdtGap{F, 1100, 1400, 3}));
  for (uint32_t t = 0; t < RdtGapsKept; ++t) EXPECT_EQ(gaps.Judge({F, t, t + 1, 1}), S::EndsPass);
  EXPECT_EQ(gaps.Judge(v.Gap), S::EndsPass) << "forgotten";
  EXPECT_EQ(gaps.Judge({F, RdtGapsKept - 1, RdtGapsKept, 1}), S::Hole);
}

TEST(RdtPacket, LiveTimes) {
  TRdtLoss l;
  RdtTrackFirstStream(l, 0, 7200000);
  EXPECT_EQ(RdtLiveFirstStreamTime({9, 50, 278, 64000}, l, 7201500), 1500);
  // From the count: (lost + packets) x size x 8 / rate x 1000, half to even.
  EXPECT_EQ(RdtLiveFirstStreamTime({8, 50, 278, 64000}, l, 0), 1738);
  EXPECT_EQ(RdtLiveFirstStreamTime({8, 1, 1, 16000}, l, 0), 0);   // 0.5 ms rounds to 0
  EXPECT_EQ(RdtLiveFirstStreamTime({8, 3, 1, 16000}, l, 0), 2);   // 1.5 ms rounds to 2
  l.Lost = 10;
  EXPECT_EQ(RdtLiveFirstStreamTime({8, 40, 278, 64000}, l, 0), 1738);
  // No bit rate: the RDT time since the first packet.
  EXPECT_EQ(RdtLiveFirstStreamTime({8, 40, 278, 0}, l, 7203000), 3000);
  EXPECT_EQ(RdtLiveSinceFirst(l, 7199000), 0);  // never before the start
  // Counted as they come on the connection: each packet its own time, whenever it is written;
  // at level 9 the count leaves the RDT time alone.
  TRdtLoss fresh;
  RdtTrackFirstStream(fresh, 0, 7200000);
  TRdtLiveClock level8{8, 0, 278, 64000}, level9{9, 0, 278, 64000};
  std::vector<int64_t> times8, times9;
  for (uint32_t i = 0; i < 4; ++i) {
    times8.push_back(RdtLiveFirstStreamComes(level8, fresh, 7200000 + 30 * i));
    times9.push_back(RdtLiveFirstStreamComes(level9, fresh, 7200000 + 30 * i));
  }
  EXPECT_EQ(times8, (std::vector<int64_t>{0, 35, 70, 104}));  // 34.75, 69.5, 104.25 ms
  EXPECT_EQ(times9, (std::vector<int64_t>{0, 30, 60, 90}));
  EXPECT_EQ(level8.PacketQuan, 4);
}

// Times from first to last (inclusive) every step ms.
std::vector<int64_t> Every(int64_t first, int64_t step, int64_t last) {
  std::vector<int64_t> times;
  for (int64_t t = first; t <= last; t += step) times.push_back(t);
  return times;
}

// Live, a reconnect goes on with one offset for every packet of the new connection: the smallest
// that puts each stream's first new packet at least its latest step past its latest packet, the
// step taken at most half a second, so a sparse stream (a still picture every 5 s, a data stream
// every 60 s) adds at most that to the seam. The packets are held until each stream recorded has
// shown one, a bound is reached or the pass ends; a stream not seen by then begins at the latest
// time held. The recording's first connection goes by the same rule: its packets are held until
// each stream it carries has shown one, and the earliest goes at 0. On either, a packet more than
// 5 s before the audio moves nothing and goes at the seam; no stream goes back in time.
TEST(RdtPacket, LiveReconnectGoesOnWithOneOffset) {
  using Times = std::vector<int64_t>;
  struct New {
    size_t Record;
    int64_t Time;  // on the new connection's clock: 0 at its first audio packet
    size_t Payload = 10;
  };
  using News = std::vector<New>;
  auto audioEvery35 = [](int64_t last, size_t payload = 10) {
    News n;
    for (int64_t t : Every(0, 35, last)) n.push_back({0, t, payload});
    return n;
  };
  auto plus = [](News n, const News& more) {
    n.insert(n.end(), more.begin(), more.end());
    return n;
  };
  struct Case {
    const char* Name;
    Times Audio, Video, Data;  // the recording's times
    News Packets;              // the new connection's, in the order the recorder hands them over
    bool PassEnds;             // the pass ends behind the last one
    int64_t Offset;
    size_t HeldWhenFixed;  // 0: fixed from the start
    uint8_t Records = 3;   // those the connection carries (bit r for record r)
    Times Written = {};    // when given: every packet's time in the recording, in arrival order
  };
  const Times audio = Every(7871, 35, 7976), video = Every(7880, 40, 8000);
  const Times audio10s = Every(9860, 35, 10000), audio60s = Every(59885, 35, 60025);
  const Case cases[] = {
      // The recording's first packets: the picture 20 ms before the audio goes at 0.
      {"nothing recorded, a picture before the audio", {}, {}, {}, {{0, 0}, {1, -20}}, false, 20, 2},
      {"nothing recorded, a picture after the audio", {}, {}, {}, {{0, 0}, {0, 35}, {1, 10}}, false, 0, 3},
      {"nothing recorded, audio only", {}, {}, {}, {{0, 0}, {0, 35}}, false, 0, 1, 1},
      {"nothing recorded, no picture before the pass ends", {}, {}, {}, audioEvery35(70), true, 0, 3},
      // 5 s held (the picture at -20, audio at 0 to 5005 ms): the data stream is not waited for.
      {"nothing recorded, a data stream not seen within the bound", {}, {}, {}, plus({{1, -20}}, audioEvery35(5250)),
       false, 20, 145, 7},
      {"nothing recorded, nothing waited for (on demand)", {}, {}, {}, {{0, 0}, {1, -20}}, false, 0, 0, 0},
      // A picture keeps its distance before the audio within the time bound (5 s); one timed
      // further before does not move the recording and is written at its start.
      {"nothing recorded, a picture 24 ms before the audio", {}, {}, {}, {{0, 0}, {1, -24}}, false, 24, 2},
      {"nothing recorded, a picture 4 s before the audio", {}, {}, {}, {{1, -4000}, {0, 0}}, false, 4000, 2},
      {"nothing recorded, a picture 5 s before the audio", {}, {}, {}, {{0, 0}, {1, -5000}}, false, 5000, 2},
      {"nothing recorded, a picture 60 s before the audio", {}, {}, {}, {{0, 0}, {1, -60000}}, false, 0, 2},
      {"nothing recorded, a picture a day before the audio", {}, {}, {}, {{1, -86400000}, {0, 0}}, false, 0, 2},
      {"nothing recorded, data a day before and a picture 30 ms before", {}, {}, {},
       {{2, -86400000}, {1, -30}, {0, 0}}, false, 30, 2, 7},
      // The audio asks for 8011, the picture 25 ms before it for 8065: it lands its step on.
      {"a key picture a little before the audio", audio, video, {}, {{0, 0}, {1, -25}, {0, 35}}, false, 8065, 2},
      {"a key picture a little after the audio", Every(8045, 35, 8150), Every(8040, 40, 8120), {},
       {{0, 0}, {1, 10}}, false, 8185, 2},
      {"one time for every packet recorded", {40, 40, 40}, {}, {}, {{0, 0}}, false, 41, 1},
      {"a stream new on the connection is not waited for", Every(0, 35, 105), {}, {}, {{0, 0}, {1, -20}}, false,
       140, 1},
      // The picture's step of 5 s counts as half a second: the seam adds 475 ms to the audio's.
      {"a still picture every 5 s, the last one at the cut", audio10s, {5000, 10000}, {}, {{0, 0}, {1, -10}, {0, 35}},
       false, 10510, 2},
      {"a still picture every 5 s, the last one 4 s before the cut", audio10s, {1000, 6000}, {},
       plus(audioEvery35(945), {{1, 965}}), false, 10035, 29},
      // 5 s held (audio at 0 to 5005 ms): the data stream is taken to begin at 5005.
      {"a data stream every 60 s, not seen within the bound", audio60s, {}, {0, 60000}, audioEvery35(5250), false,
       60060, 144},
      {"a data stream every 60 s, its next packet at once", audio60s, {}, {0, 60000}, {{0, 0}, {2, 5}}, false, 60495,
       2},
      {"a data stream every 60 s, the pass ends first", audio60s, {}, {0, 60000}, audioEvery35(70), true, 60430, 3},
      // A reconnect likewise: the audio asks for 8011, a picture for 8040 plus its distance before
      // the audio. A picture within the time bound keeps that distance (the audio waits for it);
      // one further before goes at the seam, its step past the last picture, and does not move the
      // audio. The packets behind the fix follow: each stream keeps its order.
      {"a picture 24 ms before the audio, sent after it", audio, video, {}, {{0, 0}, {1, -24}, {0, 35}, {1, 16}},
       false, 8064, 2, 3, {8064, 8040, 8099, 8080}},
      {"a picture 24 ms before the audio, sent before it", audio, video, {}, {{1, -24}, {0, 0}, {0, 35}, {1, 16}},
       false, 8064, 2, 3, {8040, 8064, 8099, 8080}},
      {"a picture 4 s before the audio, sent after it", audio, video, {}, {{0, 0}, {1, -4000}, {0, 35}, {1, -3960}},
       false, 12040, 2, 3, {12040, 8040, 12075, 8080}},
      {"a picture 4 s before the audio, sent before it", audio, video, {}, {{1, -4000}, {0, 0}, {0, 35}}, false, 12040,
       2, 3, {8040, 12040, 12075}},
      {"a picture 5 s before the audio", audio, video, {}, {{0, 0}, {1, -5000}}, false, 13040, 2, 3, {13040, 8040}},
      {"a picture 60 s before the audio, sent after it", audio, video, {},
       {{0, 0}, {1, -60000}, {0, 35}, {1, -59960}, {1, 40}}, false, 8011, 2, 3, {8011, 8040, 8046, 8040, 8051}},
      {"a picture 60 s before the audio, sent before it", audio, video, {}, {{1, -60000}, {0, 0}, {0, 35}, {1, 40}},
       false, 8011, 2, 3, {8040, 8011, 8046, 8051}},
      {"a picture a day before the audio, sent after it", audio, video, {}, {{0, 0}, {1, -86400000}, {0, 35}, {1, 40}},
       false, 8011, 2, 3, {8011, 8040, 8046, 8051}},
      {"a picture a day before the audio, sent before it", audio, video, {}, {{1, -86400000}, {0, 0}}, false, 8011, 2,
       3, {8040, 8011}},
      // A picture 60 s before an audio packet already held: the audio goes on right after its own.
      {"a picture 60 s before, three audio packets held", audio, video, {}, plus(audioEvery35(70), {{1, -60000}}),
       false, 8011, 4, 3, {8011, 8046, 8081, 8040}},
      // A new picture 30 ms before the audio, data a day before (the data recorded to 60 s, its
      // step taken as half a second): the seam lies 30 ms before the audio, the data no earlier
      // than its step past its last packet, and the data's next packet not before that.
      {"a picture 30 ms before and data a day before", audio60s, {}, {0, 60000},
       {{0, 0}, {1, -30}, {2, -86400000}, {2, 5}}, false, 60060, 3, 7, {60060, 60030, 60500, 60500}},
      {"300 packets held", {0, 35}, {0, 40}, {}, News(301, New{0, 0}), false, 80, 300},
      {"4 MiB held", {0, 35}, {0, 40}, {}, News(71, New{0, 0, 60000}), false, 80, (RdtEarlyPayloadCap + 59999) / 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRdtReach recorded;
    for (int64_t t : c.Audio) recorded.Add(0, t);
    for (int64_t t : c.Video) recorded.Add(1, t);
    for (int64_t t : c.Data) recorded.Add(2, t);
    TRdtSeam seam(recorded, c.Records);
    std::vector<std::string> frames;
    size_t heldWhenFixed = 0;
    for (size_t i = 0; i < c.Packets.size() && !seam.Fixed(); ++i) {
      const New& n = c.Packets[i];
      const uint8_t markers[] = {0x40, 0x42, 0x45};
      const std::string f = Frame(markers[n.Record], static_cast<uint16_t>(i), 0,
                                  static_cast<uint32_t>(7200000 + n.Time), std::string(n.Payload, 'p'));
      TRdtPacket k;
      k.Record = n.Record;
      k.PayloadPos = f.size() - n.Payload;
      k.PayloadLen = n.Payload;
      seam.Hold(BytesOf(f), f.size(), k, n.Time);
      frames.push_back(f);
      heldWhenFixed = seam.Count();
    }
    if (c.PassEnds) seam.Finish();
    EXPECT_TRUE(seam.Fixed());
    EXPECT_EQ(seam.Offset(), c.Offset);
    EXPECT_EQ(heldWhenFixed, c.HeldWhenFixed);
    // Every packet held, whole, in arrival order with its own time; nothing held afterwards.
    const std::vector<TRdtSeam::THeld> held = seam.Take();
    EXPECT_EQ(held.size(), c.HeldWhenFixed);
    for (size_t i = 0; i < held.size() && i < frames.size(); ++i) {
      EXPECT_EQ(std::string(held[i].Frame.begin(), held[i].Frame.end()), frames[i]) << i;
      EXPECT_EQ(held[i].Time, c.Packets[i].Time) << i;
      EXPECT_EQ(held[i].Packet.Record, c.Packets[i].Record) << i;
    }
    EXPECT_EQ(seam.Count(), 0u);
    // Written: those held in arrival order, then those behind the fix as they come.
    Times written;
    for (const TRdtSeam::THeld& h : held) written.push_back(seam.Place(h.Packet.Record, h.Time));
    for (size_t i = held.size(); i < c.Packets.size(); ++i)
      written.push_back(seam.Place(c.Packets[i].Record, c.Packets[i].Time));
    if (!c.Written.empty()) {
      EXPECT_EQ(written, c.Written);
    }
    // Each stream goes on in time order from what it recorded, never below 0.
    for (size_t r = 0; r < 3; ++r) {
      int64_t last = std::max<int64_t>(0, recorded.Last[r]);
      for (size_t i = 0; i < written.size(); ++i) {
        if (c.Packets[i].Record != r) continue;
        EXPECT_GE(written[i], last) << "record " << r << ", packet " << i;
        last = written[i];
      }
    }
    // Nothing recorded: the earliest packet held within the time bound before the audio goes at
    // 0, and the recording moves by no more than that bound.
    if (recorded.Last[0] < 0 && recorded.Last[1] < 0 && recorded.Last[2] < 0 && !held.empty()) {
      std::optional<int64_t> earliest;
      for (const TRdtSeam::THeld& h : held)
        if (h.Time >= -RdtEarlySpanCap) earliest = std::min(earliest.value_or(h.Time), h.Time);
      if (earliest) {
        EXPECT_EQ(std::min<int64_t>(*earliest, 0) + seam.Offset(), 0);
      }
      EXPECT_LE(seam.Offset(), RdtEarlySpanCap);
    }
    // Each stream recorded goes on at least its step (at most the cap) past its last packet.
    for (size_t r = 0; r < 3; ++r) {
      if (recorded.Last[r] < 0) continue;
      std::optional<int64_t> first;
      for (size_t i = 0; i < written.size(); ++i)
        if (c.Packets[i].Record == r) first = std::min(first.value_or(written[i]), written[i]);
      const int64_t step = std::clamp<int64_t>(recorded.LastStep[r], 1, RdtSeamStepCap);
      if (first) {
        EXPECT_GE(*first, recorded.Last[r] + step) << "record " << r;
      }
    }
    // The seam adds at most the cap to the audio's own step, besides the distance of the earliest
    // packet held within the time bound before the audio.
    if (recorded.Last[0] >= 0 && !c.Packets.empty()) {
      int64_t lead = 0;
      for (const TRdtSeam::THeld& h : held)
        if (h.Time >= -RdtEarlySpanCap) lead = std::max(lead, -h.Time);
      EXPECT_LE(seam.Offset() - (recorded.Last[0] + std::max<int64_t>(recorded.LastStep[0], 1)),
                RdtSeamStepCap + lead);
    }
  }
}

TEST(RdtPacket, KeyMarksAreTheServersAndIndexRecordsPointAtKeyPackets) {
  // Record: 0 first stream, 1 video (or the second stream), 2 data. Rule byte bit 0 clear: key.
  struct Case {
    size_t Record;
    bool FirstIsVideo;
    uint8_t Rule;
    char Second;  // the second payload byte
    int32_t Interval;
    int64_t N;
    uint8_t Flags;
    bool Index;
  };
  const Case cases[] = {
      // Audio first: audio by interval, on key packets only.
      {0, false, 0x00, 0, 1, 1, 2, true},
      {0, false, 0x02, 0, 1, 7, 2, true},   // rule 2: key
      {0, false, 0x01, 0, 1, 7, 0, false},  // rule 1: not key, no index whatever the interval
      {0, false, 0x00, 0, 10, 1, 2, true},
      {0, false, 0x00, 0, 10, 2, 2, false},
      {0, false, 0x00, 0, 10, 11, 2, true},
      {0, false, 0x01, 0, 10, 11, 0, false},
      {0, false, 0x00, 0, 0, 1, 2, false},  // no interval: no index, the mark stays
      {0, false, 0xC0, 0, 1, 1, 2, true},   // back-to-back and slow-data bits do not count
      // Video second: by picture, on key packets that begin one.
      {1, false, 0x00, 1, 0, 5, 2, true},
      {1, false, 0x00, 0, 0, 5, 2, false},
      {1, false, 0x01, 1, 0, 5, 0, false},
      {1, false, 0x03, 1, 10, 1, 0, false},
      {2, false, 0x00, 1, 0, 1, 2, true},
      // Video first: the first stream by picture, the second by interval.
      {0, true, 0x00, 1, 0, 3, 2, true},
      {0, true, 0x01, 1, 0, 3, 0, false},
      {1, true, 0x00, 0, 10, 21, 2, true},
      {1, true, 0x01, 1, 10, 21, 0, false},
  };
  for (const Case& c : cases) {
    TRdtPacket k;
    k.Record = c.Record;
    k.RuleByte = c.Rule;
    const uint8_t payload[2] = {0x81, static_cast<uint8_t>(c.Second)};
    k.PayloadPos = 0;
    k.PayloadLen = 2;
    TRealStreamInfo st;
    st.IndexInterval = c.Interval;
    st.PacketQuan = c.N;
    const TRdtKeyIndex m = RdtPacketMarks(k, payload, st, c.FirstIsVideo);
    const std::string what = "record " + std::to_string(c.Record) + " rule " + std::to_string(c.Rule) + " n " +
                             std::to_string(c.N) + (c.FirstIsVideo ? " video first" : "");
    EXPECT_EQ(m.Flags, c.Flags) << what;
    EXPECT_EQ(m.IndexDue, c.Index) << what;
  }
  // A payload of one byte has no second byte: no picture starts there.
  TRdtPacket shortOne;
  shortOne.Record = 1;
  shortOne.PayloadLen = 1;
  const uint8_t one[1] = {0x81};
  TRealStreamInfo video;
  video.PacketQuan = 1;
  EXPECT_EQ(RdtPacketMarks(shortOne, one, video, false).Flags, 2);
  EXPECT_FALSE(RdtPacketMarks(shortOne, one, video, false).IndexDue);
}

// An audio (or application) stream gets its record at the first key packet at or after each
// boundary of its interval (its 1st, interval+1-th, ... packet), however its key packets lie.
TEST(RdtPacket, IndexRecordAtTheFirstKeyPacketFromEachIntervalBoundary) {
  struct Case {
    const char* Name;
    const char* Keys;  // the stream's packets in order: K key, . not key
    int32_t Interval;
    std::vector<int64_t> Records;  // packets (from 1) with an index record
  };
  const Case cases[] = {
      {"every packet key", "KKKKKKK", 3, {1, 4, 7}},
      // A range that starts inside a block: the key packets lie two behind the boundaries.
      {"range starting mid-block", "..K...K...K...K", 4, {3, 7, 11, 15}},
      {"key packets spaced unlike the interval", ".K..K..K..K..K..K..K..K..K..K.", 10, {2, 11, 23}},
      // One packet missing from the source shifts the key packets behind it.
      {"after a hole", "K...K...K..K...K...K", 4, {1, 5, 9, 16, 20}},
      // Boundaries passed without a key packet wait for the next one, which serves them all.
      {"boundaries without a key packet", ".....K.K", 2, {6, 8}},
      {"no key packet at all", "........", 4, {}},
      {"no interval", "KKKK", 0, {}},
  };
  for (const Case& c : cases) {
    TRealStreamInfo st;
    st.IndexInterval = c.Interval;
    std::vector<int64_t> records;
    for (const char* m = c.Keys; *m != 0; ++m) {
      TRdtPacket k;
      k.Record = 0;
      k.RuleByte = *m == 'K' ? 0 : 1;
      const uint8_t payload[2] = {0, 0};
      k.PayloadLen = 2;
      st.PacketQuan += 1;
      const TRdtKeyIndex ki = RdtPacketMarks(k, payload, st, false);
      EXPECT_EQ(ki.Flags, *m == 'K' ? 2 : 0) << c.Name;
      if (ki.IndexDue) records.push_back(st.PacketQuan);
    }
    EXPECT_EQ(records, c.Records) << c.Name;
  }
  // The waiting boundary goes with the stream record: a count that goes on elsewhere (the join
  // of parts) gives its record at the next key packet.
  TRealStreamInfo st;
  st.IndexInterval = 4;
  st.PacketQuan = 5;  // the 5th packet, a boundary, was not key
  st.IndexPending = true;
  TRdtPacket k;
  k.RuleByte = 0;
  const uint8_t payload[2] = {0, 0};
  k.PayloadLen = 2;
  st.PacketQuan += 1;
  EXPECT_TRUE(RdtPacketMarks(k, payload, st, false).IndexDue);
  EXPECT_FALSE(st.IndexPending);
}

// Live video packets before the first stream's first one are held in arrival order up to
// 300 packets, 4 MiB of payload and 5 s of RDT time between the earliest and the latest; the
// packet past a bound drops them all, and every packet after it is dropped as well.
TEST(RdtPacket, EarlyLivePacketsAreHeldWithinBounds) {
  using Step = TRdtEarlyPackets::TStep;
  struct Early {
    uint32_t Time;
    size_t Payload;
  };
  struct Case {
    const char* Name;
    std::vector<Early> Packets;
    size_t PastAt;  // the packet past a bound (Packets.size(): none)
  };
  std::vector<Early> many(RdtEarlyPacketCap + 1, Early{7200000, 100});
  const size_t bigPayload = 60000;
  const size_t bigFit = RdtEarlyPayloadCap / bigPayload;
  std::vector<Early> big(bigFit + 2, Early{7200000, bigPayload});
  const Case cases[] = {
      {"packet count", many, RdtEarlyPacketCap},
      {"payload", big, bigFit},
      {"span to the bound", {{7200000, 10}, {7203000, 10}, {7205000, 10}}, 3},
      {"span past the bound", {{7200000, 10}, {7203000, 10}, {7205001, 10}, {7205002, 10}}, 2},
      {"span backwards", {{7205000, 10}, {7199999, 10}}, 1},
  };
  for (const Case& c : cases) {
    TRdtEarlyPackets held;
    std::vector<std::string> frames;
    for (size_t i = 0; i < c.Packets.size(); ++i) {
      const std::string f =
          Frame(0x42, static_cast<uint16_t>(i), 0, c.Packets[i].Time, std::string(c.Packets[i].Payload, 'v'));
      TRdtExpected e;
      e.Video = static_cast<uint16_t>(i);
      const TRdtPacket k = Recognize(f, AudioVideo(), e);
      ASSERT_EQ(k.Kind, TRdtKind::Video) << c.Name;
      const Step want = i < c.PastAt ? Step::Held : i == c.PastAt ? Step::PastBound : Step::Dropped;
      EXPECT_EQ(held.Hold(BytesOf(f), f.size(), k), want) << c.Name << " packet " << i;
      if (want == Step::Held) frames.push_back(f);
    }
    const bool past = c.PastAt < c.Packets.size();
    const std::vector<TRdtEarlyPackets::TEarly> taken = held.Take();
    // Past a bound nothing is kept; else every packet, whole, in arrival order.
    ASSERT_EQ(taken.size(), past ? 0 : frames.size()) << c.Name;
    for (size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(std::string(taken[i].Frame.begin(), taken[i].Frame.end()), frames[i]) << c.Name;
      EXPECT_EQ(taken[i].Packet.Seq, i) << c.Name;
      EXPECT_EQ(taken[i].Packet.PayloadPos + taken[i].Packet.PayloadLen, frames[i].size()) << c.Name;
    }
    EXPECT_EQ(held.Count(), 0u);
  }
}

TEST(RdtPacket, SecondPayloadByte) {
  const std::string f = Frame(0x40, 0, 0, 0, std::string("\x00\x01", 2));
  TRdtExpected e;
  const TRdtPacket p = Recognize(f, AudioVideo(), e);
  EXPECT_TRUE(p.SecondByteBit(BytesOf(f)));
  const std::string one = Frame(0x40, 1, 0, 0, std::string("\x01", 1));
  EXPECT_FALSE(Recognize(one, AudioVideo(), e).SecondByteBit(BytesOf(one)));
}

TEST(RdtPacket, OnDemandSegmentSteps) {
  struct Case {
    int64_t Start, End, Cur, T;
    int64_t Add;
    bool Move, Before, Complete;
  };
  const Case cases[] = {
      {0, 9999, 0, 0, 0, true, false, false},
      {0, 9999, 0, 40, 40, true, false, false},
      {0, 9999, 40, 100, 60, true, false, false},
      {0, 9999, 100, 90, -10, true, false, false},   // a packet a little behind
      {30000, 59999, 0, 26000, 0, false, true, false},  // the five seconds before the segment
      {30000, 59999, 0, 30500, 500, true, false, false},
      {30000, 59999, 59000, 60000, 0, true, false, true},
  };
  for (const Case& c : cases) {
    const TRdtSegmentStep s = RdtOnDemandStep(c.Start, c.End, c.Cur, c.T);
    EXPECT_EQ(s.LastTimestampAdd, c.Add) << c.T;
    EXPECT_EQ(s.MoveCurPos, c.Move) << c.T;
    EXPECT_EQ(s.BeforeStart, c.Before) << c.T;
    EXPECT_EQ(s.Complete, c.Complete) << c.T;
  }
}

// The server's end of an on-demand pass (every stream's end-of-stream packet came): the
// presentation holds the latest time its streams reach (a packet's time and the step of its
// stream), judged against its length at the finish rate; a stream announced shorter is judged
// against its own length too; a segment before such an end must reach its own end. The one that
// falls shortest decides and gives the line logged.
TEST(RdtPacket, ServerEndOfAPass) {
  struct Case {
    const char* Name;
    std::vector<int64_t> Lengths;  // announced per stream (0: none)
    int64_t FileEnd;               // the presentation's length (0: unknown)
    int64_t SegEnd;
    std::vector<std::vector<int64_t>> Times;  // packet times per stream
    int32_t Rate;
    bool Finished;
    const char* Logged;  // a part of the line
  };
  auto every = [](int64_t step, int64_t last) {
    std::vector<int64_t> t;
    for (int64_t x = 0; x <= last; x += step) t.push_back(x);
    return t;
  };
  // Audio reaches 20,020 ms, video 20,000.
  const std::vector<int64_t> audio = every(35, 19985), video = every(100, 19900);
  const Case cases[] = {
      {"as announced", {20020, 20020}, 20020, 20019, {audio, video}, 100, true, "20.02 s of 20.02 s"},
      {"20.05 s at 97 %", {20050, 20050}, 20050, 20049, {audio, video}, 97, true, "20.02 s of 20.05 s (99.8%)"},
      {"20.05 s at 100 %", {20050, 20050}, 20050, 20049, {audio, video}, 100, false, "early"},
      {"20.5 s at 97 %", {20500, 20500}, 20500, 20499, {audio, video}, 97, true, "(97.6%)"},
      {"21.5 s at 97 %", {21500, 21500}, 21500, 21499, {audio, video}, 97, false, "(93.1%)"},
      {"21.5 s at 90 %", {21500, 21500}, 21500, 21499, {audio, video}, 90, true, "(93.1%)"},
      {"video of 15 s announced as such", {20020, 15000}, 20020, 20019, {audio, every(100, 14900)}, 100, true,
       "20.02 s of 20.02 s"},
      {"video announced as 15 s that stops at 10 s", {20020, 15000}, 20020, 20019, {audio, every(100, 9900)}, 97,
       false, "10.00 s of 15.00 s"},
      {"video that ends first, announced with the presentation", {20020, 20020}, 20020, 20019,
       {audio, every(100, 14900)}, 100, true, "20.02 s of 20.02 s"},
      {"no stream length: the presentation's", {0, 0}, 20050, 20049, {audio, video}, 97, true, "of 20.05 s"},
      {"300 of 1,125 packets", {20020, 20020}, 20020, 20019, {every(35, 5285), every(100, 5300)}, 97, false,
       "5.40 s of 20.02 s (26.9%)"},
      {"a segment before the end must reach its own", {130000, 130000}, 130000, 97499, {{96800, 96900}, {96700, 96800}},
       97, false, "97.00 s of 97.50 s"},
      {"a stream ending inside the segment", {130000, 90000}, 130000, 97499, {{97400, 97500}, {89000, 90000}}, 97,
       true, ""},
      {"a stream with no packet in the pass is not judged", {20020, 15000}, 20020, 20019, {audio, {}}, 100, true, ""},
      {"nothing in the pass", {20020, 20020}, 20020, 20019, {{}, {}}, 97, false, "0.00 s of 20.02 s"},
      {"a stream of unknown length", {0, 0}, 0, -1, {audio, video}, 97, true, "nothing announced"},
      {"unknown length, every packet at 0 ms", {0}, 0, -1, {{0, 0, 0}}, 97, true, "nothing announced"},
  };
  for (const Case& c : cases) {
    TRdtServerEndInput in;
    for (size_t i = 0; i < c.Times.size(); ++i)
      for (int64_t t : c.Times[i]) in.Reach.Add(i, t);
    in.StreamLengths = c.Lengths;
    in.FileEnd = c.FileEnd;
    in.SegEnd = c.SegEnd;
    in.FinishRate = c.Rate;
    const TStreamEndJudgement j = RdtJudgeServerEnd(in);
    EXPECT_EQ(j.Finished(), c.Finished) << c.Name << ": " << j.Log;
    EXPECT_EQ(j.Verdict, c.Finished ? TStreamEndVerdict::Finished : TStreamEndVerdict::EarlyEnd) << c.Name;
    EXPECT_NE(j.Log.find(c.Logged), std::string::npos) << c.Name << ": " << j.Log;
  }
  // A clip range: held and announced count from its first millisecond.
  TRdtServerEndInput clip;
  for (int64_t t = 4000; t <= 10000; t += 100) clip.Reach.Add(0, t);
  clip.StreamLengths = {20000};
  clip.FileStart = 4999;
  clip.FileEnd = 10100;
  clip.SegEnd = 10099;
  clip.FinishRate = 100;
  const TStreamEndJudgement j = RdtJudgeServerEnd(clip);
  EXPECT_TRUE(j.Finished()) << j.Log;
  EXPECT_NE(j.Log.find("5.10 s of 5.10 s"), std::string::npos) << j.Log;

  // The reach of a pass: per record its latest time and the largest step between two packets.
  TRdtReach reach;
  EXPECT_EQ(reach.Reached(0), -1);
  for (int64_t t : {0, 100, 200, 300}) reach.Add(1, t);
  for (int64_t t : {0, 34, 69, 104, 139, 160, 310}) reach.Add(0, t);
  reach.Add(0, 150);    // late: neither the latest nor a step
  reach.Add(7, 99999);  // no such record
  EXPECT_EQ(reach.Reached(0), 460);
  EXPECT_EQ(reach.Reached(1), 400);
  EXPECT_EQ(reach.Reached(2), -1);
  EXPECT_EQ(reach.Reached(7), -1);
  EXPECT_EQ(RdtLiveEndState(false), 0);
  EXPECT_EQ(RdtLiveEndState(true), 3);

  EXPECT_EQ(RdtProgress(5000, 10000, false, 0, 0, 0), 50);
  EXPECT_EQ(RdtProgress(10000, 10000, false, 0, 0, 0), 99);  // a live task shows 99 %
  EXPECT_EQ(RdtProgress(3000, 0, false, 0, 0, 12), 12);
  EXPECT_EQ(RdtProgress(2000, 0, true, 1000, 5000, 0), 50);
}

// Keeps what the loop hands over.
struct Collect : TRdtFrameSink {
  std::vector<std::string> Frames;
  std::vector<std::string> Messages;
  size_t StopAfter = 0;
  bool OnFrame(const uint8_t* f, size_t size) override {
    Frames.emplace_back(reinterpret_cast<const char*>(f), size);
    return StopAfter == 0 || Frames.size() < StopAfter;
  }
  bool OnServerMessage(const TRtspMessage& m) override {
    Messages.push_back(m.StartLine);
    return true;
  }
};

// Feeds the bytes in pieces cut at the given positions, running passes as the session does.
Collect RunAll(const std::string& bytes, const std::vector<size_t>& cuts, size_t perPass, int* passes = nullptr,
               bool* invalid = nullptr) {
  Collect c;
  TRdtFrameLoop loop(perPass);
  std::string held;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (size_t end : ends) {
    held += bytes.substr(from, end - from);
    from = end;
    for (;;) {
      const TRdtPass p = loop.Run(BytesOf(held), held.size(), c);
      if (passes != nullptr) ++*passes;
      held.erase(0, p.Used);
      if (p.End == TRdtPassEnd::Invalid) {
        if (invalid != nullptr) *invalid = true;
        return c;
      }
      if (p.End != TRdtPassEnd::FrameLimit) break;
    }
  }
  return c;
}

TEST(RdtFrameLoop, BurstsAreTakenOverSeveralPasses) {
  std::string burst;
  for (uint16_t i = 0; i < 1200; ++i) burst += Frame(0x40, i, 0, i, "abc");
  int passes = 0;
  const Collect c = RunAll(burst, {}, 500, &passes);
  EXPECT_EQ(c.Frames.size(), 1200u);
  EXPECT_EQ(passes, 3);
}

TEST(RdtFrameLoop, AnySplitGivesTheSameFramesAndMessages) {
  const std::string request = "SET_PARAMETER rtsp://h/clip.rm RTSP/1.0\r\nCSeq: 7\r\nSession: 1\r\n\r\n";
  const std::string bytes = Frame(0x40, 0, 0, 0, "one") + request + Frame(0x42, 0, 1, 5, "two") + "\r\n" +
                            "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: 3\r\n\r\n$$$" + Frame(0x40, 1, 0, 9, "") +
                            "OPTIONS * RTSP/1.0\r\nCSeq: 8\r\n\r\n";
  const Collect whole = RunAll(bytes, {}, 500);
  ASSERT_EQ(whole.Frames.size(), 3u);
  ASSERT_EQ(whole.Messages.size(), 3u);
  EXPECT_EQ(whole.Messages[0], "SET_PARAMETER rtsp://h/clip.rm RTSP/1.0");
  EXPECT_EQ(whole.Messages[1], "RTSP/1.0 200 OK");
  EXPECT_EQ(whole.Messages[2], "OPTIONS * RTSP/1.0");
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    const Collect c = RunAll(bytes, {cut}, 500);
    EXPECT_EQ(c.Frames, whole.Frames) << cut;
    EXPECT_EQ(c.Messages, whole.Messages) << cut;
  }
  std::vector<size_t> every;
  for (size_t cut = 1; cut < bytes.size(); ++cut) every.push_back(cut);
  const Collect bytewise = RunAll(bytes, every, 1);
  EXPECT_EQ(bytewise.Frames, whole.Frames);
  EXPECT_EQ(bytewise.Messages, whole.Messages);
}

TEST(RdtFrameLoop, WhatIsNeitherFrameNorMessage) {
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Invalid;
  };
  const Case cases[] = {
      {"a frame on channel 2", std::string("$\x02\x00\x01z", 5), true},
      {"lower-case text", "garbage here\r\n\r\n", true},
      {"a head past the cap", "SET_PARAMETER * RTSP/1.0\r\nX: " + std::string(RtspHeadCap, 'a'), true},
      {"a frame on channel 1", std::string("$\x01\x00\x01z", 5), false},
  };
  for (const Case& c : cases) {
    bool invalid = false;
    RunAll(c.Bytes, {}, 500, nullptr, &invalid);
    EXPECT_EQ(invalid, c.Invalid) << c.Name;
  }
  // Channels named by the SETUP replies are taken; the others stay invalid.
  TRdtChannels named = DefaultRdtChannels();
  named.set(2).set(3).set(200);
  for (const uint8_t ch : {2, 3, 200}) {
    const std::string f = std::string("$") + static_cast<char>(ch) + std::string("\x00\x01z", 3);
    EXPECT_EQ(NextRdtItem(BytesOf(f), f.size(), named).Kind, TRdtItemKind::Frame) << int(ch);
    EXPECT_EQ(NextRdtItem(BytesOf(f), f.size()).Kind, TRdtItemKind::Invalid) << int(ch);
  }
  const std::string four = std::string("$\x04\x00\x01z", 5);
  EXPECT_EQ(NextRdtItem(BytesOf(four), four.size(), named).Kind, TRdtItemKind::Invalid);
  Collect onTwo;
  TRdtFrameLoop channelLoop;
  channelLoop.SetChannels(named);
  const std::string framesOnTwo = std::string("$\x02") + Frame(0x40, 0, 0, 0, "a").substr(2);
  EXPECT_EQ(channelLoop.Run(BytesOf(framesOnTwo), framesOnTwo.size(), onTwo).End, TRdtPassEnd::NeedMore);
  EXPECT_EQ(onTwo.Frames.size(), 1u);

  // A sink that stops ends the pass behind the frame it took.
  Collect stop;
  stop.StopAfter = 1;
  TRdtFrameLoop loop;
  const std::string two = Frame(0x40, 0, 0, 0, "a") + Frame(0x40, 1, 0, 0, "b");
  const TRdtPass p = loop.Run(BytesOf(two), two.size(), stop);
  EXPECT_EQ(p.End, TRdtPassEnd::Stopped);
  EXPECT_EQ(p.Used, two.size() / 2);
}

}  // namespace
