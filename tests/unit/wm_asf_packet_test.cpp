// ASF data packets: the layout table, live time rebasing, the Simple Index and the live patch.
#include <gtest/gtest.h>

#include <cstring>

#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_file_objects.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/asf_packet_layout.h"
#include "stream/wm/asf_time_rebase.h"
#include "wm_asf_fixture.h"

namespace {

using sqtest::Bytes;

// Positions of the usual layout for the seven handled flag values.
struct LayoutRow {
  uint8_t Flags;
  int SendTime;
  int R;
  int Pres8;
  int Pres1;
  bool Multiple;
};
constexpr LayoutRow Rows[] = {
    {0x01, 5, 18, 23, 14, true},  {0x09, 6, 19, 24, 15, true},  {0x11, 7, 20, 25, 16, true},
    {0x40, 7, 19, 24, 15, false}, {0x41, 7, 20, 25, 16, true},  {0x48, 8, 20, 25, 16, false},
    {0x50, 9, 21, 26, 17, false},
};

TEST(WmAsfPacket, LayoutTableOfTheHandledForms) {
  for (const LayoutRow& r : Rows) {
    SCOPED_TRACE(static_cast<int>(r.Flags));
    const TAsfPacketLayout l = AsfPacketLayoutOf(r.Flags);
    EXPECT_TRUE(l.Valid);
    EXPECT_TRUE(IsRebasedLayout(r.Flags));
    EXPECT_EQ(l.SendTimePos, r.SendTime);
    EXPECT_EQ(l.DurationPos, r.SendTime + 4);
    EXPECT_EQ(l.Multiple, r.Multiple);
    EXPECT_EQ(l.PayloadFlagsPos, r.Multiple ? r.SendTime + 6 : -1);
    EXPECT_EQ(l.ReplicatedLenPos, r.R);
    EXPECT_EQ(l.PresTimePos, r.Pres8);
    EXPECT_EQ(l.OffsetPos, r.Pres1);
  }
  EXPECT_FALSE(IsRebasedLayout(0x00));
  EXPECT_FALSE(IsRebasedLayout(0x08));
  // Other forms are placed too: a dword sequence and a word packet length.
  const TAsfPacketLayout seq = AsfPacketLayoutOf(0x46);
  EXPECT_EQ(seq.PacketLengthPos, 5);
  EXPECT_EQ(seq.SequencePos, 7);
  EXPECT_EQ(seq.SendTimePos, 11);
  EXPECT_FALSE(AsfPacketLayoutOf(0x01, 0x00).Valid);
}

// A packet of n bytes of the given form whose first payload has replicated-data length r.
Bytes Packet(const LayoutRow& row, uint32_t send, uint8_t r, uint32_t pres, size_t n = 120) {
  Bytes p(n, 0);
  p[0] = 0x82;
  p[3] = row.Flags;
  p[4] = AsfUsualPropertyFlags;
  WriteLe32(&p[static_cast<size_t>(row.SendTime)], send);
  WriteLe16(&p[static_cast<size_t>(row.SendTime) + 4], 77);  // duration, never touched
  p[static_cast<size_t>(row.R)] = r;
  if (r == 8 || r == 10) WriteLe32(&p[static_cast<size_t>(row.Pres8)], pres);
  if (r == 1) {
    WriteLe32(&p[static_cast<size_t>(row.Pres1)], pres);
    p[static_cast<size_t>(row.R) + 1] = 0x5A;  // time delta
  }
  if (row.Multiple) WriteLe16(&p[static_cast<size_t>(row.R) + r + 1], static_cast<uint16_t>(n));  // one payload
  return p;
}

TEST(WmAsfRebase, SevenLayoutsFirstAndLaterPackets) {
  for (const LayoutRow& row : Rows) {
    for (uint8_t r : {uint8_t{8}, uint8_t{10}, uint8_t{1}}) {
      SCOPED_TRACE(std::to_string(row.Flags) + " r=" + std::to_string(r));
      TAsfRebaseState st;
      int64_t duration = 0;
      const int presPos = r == 1 ? row.Pres1 : row.Pres8;
      Bytes first = Packet(row, 7000000, r, 6500000);
      Bytes firstBefore = first;
      RebaseLiveAsfPacket(first.data(), first.size(), 3000, duration, st);
      EXPECT_EQ(ReadLe32(&first[static_cast<size_t>(row.SendTime)]), 0u);
      EXPECT_EQ(ReadLe32(&first[static_cast<size_t>(presPos)]), 3000u);
      EXPECT_EQ(ReadLe16(&first[static_cast<size_t>(row.SendTime) + 4]), 77);
      if (r == 1) {
        EXPECT_EQ(first[static_cast<size_t>(row.R) + 1], 0x5A);
      }
      EXPECT_EQ(first.size(), firstBefore.size());
      EXPECT_EQ(duration, 3000);

      Bytes later = Packet(row, 7002500, r, 6502400);
      RebaseLiveAsfPacket(later.data(), later.size(), 3000, duration, st);
      EXPECT_EQ(ReadLe32(&later[static_cast<size_t>(row.SendTime)]), 2500u);
      EXPECT_EQ(ReadLe32(&later[static_cast<size_t>(presPos)]), 5400u);
      EXPECT_EQ(duration, 5400);

      Bytes earlier = Packet(row, 7003000, r, 6499000);  // presented 1,000 ms before the first
      RebaseLiveAsfPacket(earlier.data(), earlier.size(), 3000, duration, st);
      EXPECT_EQ(ReadLe32(&earlier[static_cast<size_t>(presPos)]), 2000u);
      EXPECT_EQ(duration, 5400);
    }
  }
}

TEST(WmAsfRebase, OtherFlagsAreLeftAlone) {
  for (uint8_t flags : {uint8_t{0x00}, uint8_t{0x08}, uint8_t{0x61}}) {
    LayoutRow row{flags, 5, 18, 23, 14, false};
    Bytes p = Packet(row, 5000, 8, 4000);
    const Bytes before = p;
    TAsfRebaseState st;
    int64_t duration = 0;
    EXPECT_FALSE(RebaseLiveAsfPacket(p.data(), p.size(), 3000, duration, st).Rebased);
    EXPECT_EQ(p, before);
    EXPECT_EQ(duration, 0);
    EXPECT_EQ(st.HaveFirstSendTime, 0);
  }
}

// Out-of-range times are clamped and never raise the duration.
TEST(WmAsfRebase, ClampedTimesKeepTheDuration) {
  const LayoutRow& row = Rows[3];  // 0x40
  TAsfRebaseState st;
  int64_t duration = 0;
  Bytes first = Packet(row, 10000, 8, 20000);
  RebaseLiveAsfPacket(first.data(), first.size(), 500, duration, st);
  ASSERT_EQ(duration, 500);
  Bytes sendEarly = Packet(row, 9000, 8, 19000);  // sent before the first; presented 1,000 before
  RebaseLiveAsfPacket(sendEarly.data(), sendEarly.size(), 500, duration, st);
  EXPECT_EQ(ReadLe32(&sendEarly[7]), 0u);
  EXPECT_EQ(ReadLe32(&sendEarly[24]), 0u);
  EXPECT_EQ(duration, 500);
  // preroll + distance above 2^32 - 1.
  TAsfRebaseState st2;
  int64_t duration2 = 0;
  Bytes start = Packet(row, 10000, 8, 10);
  RebaseLiveAsfPacket(start.data(), start.size(), 100000, duration2, st2);
  Bytes far = Packet(row, 10100, 8, 0xFFFFFFF0u);
  RebaseLiveAsfPacket(far.data(), far.size(), 100000, duration2, st2);
  EXPECT_EQ(ReadLe32(&far[24]), 0xFFFFFFFFu);
  EXPECT_EQ(ReadLe32(&far[7]), 100u);
  EXPECT_EQ(duration2, 100000);
}

// A clock that starts again (a looped live stream) goes on behind the times written; a step back
// up to the limit is a packet out of order and is clamped as before.
TEST(WmAsfRebase, AClockThatStartsAgainGoesOnBehind) {
  const LayoutRow& row = Rows[3];  // 0x40: send time at 7, presentation time at 24
  TAsfRebaseState st;
  int64_t duration = 0;
  const uint32_t jump = static_cast<uint32_t>(AsfClockJumpBackMs) + 1;
  struct Step {
    uint32_t Send, Pres;      // as sent
    uint32_t WantSend, WantPres;
  };
  const Step steps[] = {
      {100000, 103000, 0, 3000},
      {100000 + jump + 9000, 103000 + jump + 9000, jump + 9000, 3000 + jump + 9000},
      // Back to the first times: the next ones follow the last ones written.
      {100000, 103000, jump + 9001, 3000 + jump + 9001},
      {102000, 105000, jump + 11001, 5000 + jump + 9001},
      // A second start, further back than the first.
      {50000, 53000, jump + 11002, 5000 + jump + 9002},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Send);
    Bytes p = Packet(row, step.Send, 8, step.Pres);
    RebaseLiveAsfPacket(p.data(), p.size(), 3000, duration, st);
    EXPECT_EQ(ReadLe32(&p[7]), step.WantSend);
    EXPECT_EQ(ReadLe32(&p[24]), step.WantPres);
    EXPECT_EQ(duration, static_cast<int64_t>(step.WantPres));
  }
}

// A packet with several payloads: every presentation time is rebased; the walk stops at the end.
Bytes MultiPacket(uint8_t flags, int count, uint32_t send, uint32_t pres0, size_t n = 200) {
  const TAsfPacketLayout l = AsfPacketLayoutOf(flags);
  Bytes p(n, 0);
  p[0] = 0x82;
  p[3] = flags;
  p[4] = AsfUsualPropertyFlags;
  WriteLe32(&p[static_cast<size_t>(l.SendTimePos)], send);
  p[static_cast<size_t>(l.PayloadFlagsPos)] = static_cast<uint8_t>(0x80 | count);
  size_t at = static_cast<size_t>(l.FirstPayloadPos);
  for (int i = 0; i < count; ++i) {
    p[at] = 1;       // stream
    p[at + 1] = 0;   // object number
    p[at + 6] = 8;   // r
    WriteLe32(&p[at + 7], 100);  // object size
    WriteLe32(&p[at + 11], pres0 + 40 * static_cast<uint32_t>(i));
    WriteLe16(&p[at + 15], 10);  // payload length
    at += 17 + 10;
  }
  return p;
}

TEST(WmAsfRebase, EveryPayloadOfAMultiplePayloadPacket) {
  for (uint8_t flags : {uint8_t{0x01}, uint8_t{0x09}, uint8_t{0x11}, uint8_t{0x41}}) {
    SCOPED_TRACE(static_cast<int>(flags));
    Bytes p = MultiPacket(flags, 3, 900, 5000);
    TAsfRebaseState st;
    int64_t duration = 0;
    const TAsfRebaseResult res = RebaseLiveAsfPacket(p.data(), p.size(), 1000, duration, st);
    EXPECT_EQ(res.Payloads, 3);
    const size_t first = static_cast<size_t>(AsfPacketLayoutOf(flags).FirstPayloadPos);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ReadLe32(&p[first + 27 * i + 11]), 1000u + 40 * i);
    EXPECT_EQ(duration, 1080);
  }
}

// Many payloads in many packets of one buffer all pass: there is no per-call step limit.
TEST(WmAsfRebase, SixtyPacketsOfFourPayloadsPass) {
  TAsfRebaseState st;
  int64_t duration = 0;
  int payloads = 0;
  for (int i = 0; i < 60; ++i) {
    Bytes p = MultiPacket(0x01, 4, 1000 + 100 * static_cast<uint32_t>(i), 2000 + 100 * static_cast<uint32_t>(i));
    payloads += RebaseLiveAsfPacket(p.data(), p.size(), 3000, duration, st).Payloads;
  }
  EXPECT_EQ(payloads, 240);
  EXPECT_EQ(duration, 3000 + 5900 + 120);
}

// Short and hostile packets never read or write outside their bytes.
TEST(WmAsfRebase, ShortPacketsStayInside) {
  for (size_t n = 0; n < 40; ++n) {
    Bytes p = MultiPacket(0x01, 3, 900, 5000, 200);
    p.resize(n);
    TAsfRebaseState st;
    int64_t duration = 0;
    RebaseLiveAsfPacket(p.data(), p.size(), 1000, duration, st);
  }
  Bytes lying = MultiPacket(0x11, 2, 900, 5000, 60);
  WriteLe16(&lying[static_cast<size_t>(AsfPacketLayoutOf(0x11).FirstPayloadPos) + 15], 0xFFFF);
  TAsfRebaseState st;
  int64_t duration = 0;
  EXPECT_EQ(RebaseLiveAsfPacket(lying.data(), lying.size(), 0, duration, st).Payloads, 1);
}

TEST(WmAsfIndex, SimpleIndexBytes) {
  TAsfGuid id{};
  ASSERT_TRUE(AsfFileIdBytes("00112233445566778899AABBCCDDEEFF", id));
  const std::string idx = BuildAsfMinimalIndex("00112233445566778899aabbccddeeff");
  ASSERT_EQ(idx.size(), 62u);
  const uint8_t guid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
  const auto* b = reinterpret_cast<const uint8_t*>(idx.data());
  EXPECT_EQ(std::memcmp(b, guid, 16), 0);
  EXPECT_EQ(ReadLe64(b + 16), 62u);
  EXPECT_EQ(std::memcmp(b + 24, id.data(), 16), 0);
  EXPECT_EQ(b[24], 0x00);
  EXPECT_EQ(b[39], 0xFF);
  EXPECT_EQ(ReadLe64(b + 40), 10000u);
  EXPECT_EQ(ReadLe32(b + 48), 1u);
  EXPECT_EQ(ReadLe32(b + 52), 1u);
  EXPECT_EQ(ReadLe32(b + 56), 0u);
  EXPECT_EQ(ReadLe16(b + 60), 1);
  EXPECT_EQ(BuildAsfSimpleIndex(id, 10000, 3, {{0, 1}, {5, 3}}).size(), 68u);
  // A text that is no identifier gives a zero File ID.
  const std::string bad = BuildAsfMinimalIndex("xyz");
  EXPECT_EQ(bad.substr(24, 16), std::string(16, '\0'));
}

TEST(WmAsfLivePatch, PatchedHeaderReadsBackItsValues) {
  Bytes file = sqtest::ReadFixture("av_p512.asf");
  TAsfHeaderRequest req;
  const TAsfHeaderInfo h = ParseAsfHeaderBytes(file.data(), file.size(), req);
  TAsfLivePatch patch;
  patch.FilePropsPos = h.FilePropsPos;
  patch.PacketQuanPos = h.PacketQuanPos;
  patch.FileSizePos = h.FileSizePos;
  patch.HeaderSize = 809;
  patch.PacketsReceived = 0x100000007ull;  // all 8 bytes are written
  patch.PacketSize = 512;
  patch.DurationMs = 1234;
  patch.TotalSize = 0x123456789ll;
  ASSERT_TRUE(PatchLiveAsfHeader(file.data(), file.size(), patch));
  const uint8_t* f = file.data() + 30;
  EXPECT_EQ(ReadLe64(f + 64), 12340000u);
  EXPECT_EQ(ReadLe64(f + 72), 12340000u);
  EXPECT_EQ(f[88], 0x02);
  EXPECT_EQ(ReadLe64(f + 56), 0x100000007ull);
  EXPECT_EQ(ReadLe64(f + 40), 0x123456789ull);
  EXPECT_EQ(ReadLe64(file.data() + 809 - 34), 0x100000007ull * 512 + 50);
  EXPECT_EQ(ReadLe64(file.data() + 809 - 10), 0x100000007ull);

  // Positions that do not hold their objects are left alone.
  Bytes again = sqtest::ReadFixture("av_p512.asf");
  const Bytes before = again;
  TAsfLivePatch wrong = patch;
  wrong.FilePropsPos = 31;
  wrong.PacketQuanPos = 87;
  wrong.FileSizePos = 71;
  wrong.HeaderSize = 808;
  EXPECT_FALSE(PatchLiveAsfHeader(again.data(), again.size(), wrong));
  EXPECT_EQ(again, before);
  wrong.HeaderSize = 1 << 30;  // past the bytes present
  EXPECT_FALSE(PatchLiveAsfHeader(again.data(), 200, wrong));
}

}  // namespace
