// The ASF part join on small hand-made recordings: order, seams, padding, index, and that a
// failed or stopped join leaves every file as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/file_stream.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_join.h"
#include "test_env.h"
#include "wm_asf_fixture.h"

namespace {

using sqtest::Bytes;

// Packet size in bytes, used both in the headers built here and in the join requests; the two must
// agree or the join answers BadPacketSize.
constexpr uint32_t PS = 100;

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The header of a recording of n packets with one video and one audio stream.
std::string Header(uint64_t announced) {
  sqtest::FileProps fp;
  fp.PacketCount = announced;
  fp.MinPacket = PS;
  return Str(sqtest::HeaderObject({sqtest::FilePropsObject(fp), sqtest::StreamPropsObject(AsfVideoMediaGuid),
                                   sqtest::StreamPropsObject(AsfAudioMediaGuid)}));
}

// Packet k: a data packet whose bytes 30 to 43 are the same in every packet, so that only a
// whole-packet comparison tells two of them apart.
std::string Packet(int k) {
  std::string p(PS, '\0');
  p[0] = '\x82';
  p[3] = '\x01';
  p[4] = '\x5d';
  p[5] = static_cast<char>(k);
  p[6] = static_cast<char>(k >> 8);
  for (size_t i = 30; i < 44; ++i) p[i] = '\x55';
  // Packets whose numbers differ by less than 256 differ in these bytes; the pattern repeats after
  // 256, but the send time then tells them apart.
  for (size_t i = 44; i < PS; ++i) p[i] = static_cast<char>(k * 7 + static_cast<int>(i));
  return p;
}

// Packet k sent at time t (ms), for packets that share a send time.
std::string PacketAt(int k, int t) {
  std::string p = Packet(k);
  p[5] = static_cast<char>(t);
  p[6] = static_cast<char>(t >> 8);
  return p;
}

// The fixture's header with the last object's size set to size: the header does not parse.
std::string BrokenHeader(uint64_t size) {
  sqtest::FileProps fp;
  fp.PacketCount = 30;
  fp.MinPacket = PS;
  const Bytes whole = sqtest::StreamPropsObject(AsfAudioMediaGuid);
  // Drops the 24-byte head and wraps the same body again, so the bytes keep their length and only
  // the size field is false.
  const Bytes audio =
      sqtest::AsfObject(AsfStreamPropertiesGuid, Bytes(whole.begin() + 24, whole.end()), static_cast<int64_t>(size));
  return Str(sqtest::HeaderObject({sqtest::FilePropsObject(fp), sqtest::StreamPropsObject(AsfVideoMediaGuid), audio}));
}

// The range is half open: Packets(0, 12) ends with packet 11, and Packets(12, 30) follows it
// without a gap.
std::string Packets(int from, int to) {
  std::string s;
  for (int k = from; k < to; ++k) s += Packet(k);
  return s;
}

// One recorded part: the fields of its record, and the bytes its file really holds. The two can be
// made to disagree, which is how the tests describe files that lost data or grew after the record
// was written.
struct Part {
  // A send time in ms. With Packet(k) it is also the packet number, so a part that starts at 12
  // normally opens with packet 12.
  int32_t Start;
  std::string Bytes;  // "" with Missing: no file
  bool Missing = false;
  uint8_t Done = 0;
  int32_t End = -1;  // -1: the send time of the part's last packet, as a recorder keeps it
  int32_t Packets = 0;  // the packets the record counts
};

// The send time of the last whole packet (behind the header, when the part has one).
int32_t LastSendTime(const std::string& bytes, int32_t none) {
  // Compares only the 16-byte identifier at the very start, so a head with any packet count is
  // recognised.
  const size_t hs = bytes.rfind(Header(0).substr(0, 16), 0) == 0 ? Header(0).size() : 0;
  if (bytes.size() < hs + PS) return none;
  // The integer division leaves out a cut packet at the end. With 340 + 1040 bytes, 1040 / 100 *
  // 100 - 100 = 900, so the time is read from the tenth packet.
  const size_t last = hs + (bytes.size() - hs) / PS * PS - PS;
  return static_cast<int32_t>(ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + last + 5));
}

struct Made {
  std::string Base;
  TAsfJoinRequest Req;
};

// Writes the part files into a new temporary directory and fills in the matching request. IDs run
// from 1 in the order of the list, not in the order of time, and the ID is what names the file. A
// missing part keeps its record but gets no file.
Made MakeParts(const std::vector<Part>& parts, uint64_t announced, int64_t received) {
  Made m;
  m.Base = sqtest::MakeTempDir("join") + "/rec.wmv";
  m.Req.LocalPath = m.Base;
  m.Req.PacketSize = PS;
  m.Req.AnnouncedPackets = static_cast<uint32_t>(announced);
  m.Req.ReceivedPackets = received;
  int32_t id = 0;
  for (const Part& p : parts) {
    TDownPartInfo rec;
    rec.PartID = ++id;
    rec.PartStart = p.Start;
    // Taken from the bytes given here; a test that overwrites the file later leaves the record as
    // it was.
    rec.PartEnd = p.End >= 0 ? p.End : LastSendTime(p.Bytes, p.Start);
    rec.PartDone = p.Done;
    rec.PartPacketQuan = p.Packets;
    m.Req.Parts.push_back(rec);
    if (!p.Missing) sqtest::WriteFile(m.Base + ".kaplo" + std::to_string(id), p.Bytes);
  }
  return m;
}

// The data packets and index objects of a joined file.
struct Joined {
  std::string Data;
  int Index = 0;
  bool IndexIdsMatch = true;
  uint64_t HeaderCount = 0;
};

// Peels index objects of 62 bytes off the end until none is left; what remains between them and
// the header is packet data. The file must be at least as long as the header, so callers first
// assert that the join succeeded.
Joined ReadJoined(const std::string& path) {
  Joined j;
  const std::string b = sqtest::ReadFile(path);
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t hs = Header(0).size();
  size_t end = b.size();
  while (end >= hs + 62 && AsfGuidAt(p + end - 62, AsfSimpleIndexGuid)) {
    j.Index += 1;
    // The File ID of the fixture's header.
    for (int i = 0; i < 16; ++i) j.IndexIdsMatch = j.IndexIdsMatch && p[end - 62 + 24 + i] == 0xA0 + i;
    end -= 62;
  }
  j.Data = b.substr(hs, end - hs);
  // The count is the last 8-byte field of the Data Object's head, with two more bytes behind it.
  j.HeaderCount = ReadLe64(p + hs - 10);  // the Data Object's packet count
  return j;
}

TEST(WmAsfJoin, PartsAreJoinedInStartOrderWithoutTheirRepeats) {
  const std::string h = Header(30);
  struct Case {
    const char* Name;
    std::vector<Part> Parts;
    std::string Want;  // data packets of the result
    uint64_t Repeated;
    int32_t Joined;
  };
  // In the mixed case the parts run 0 to 9, 9 to 19 and 19 to 29 once sorted, so packets 9 and 19
  // come twice and Repeated is 2. A part that adds nothing still counts as joined. Equal starts
  // need a stable sort: otherwise a part without the header could come first.
  const Case cases[] = {
      {"one part", {{0, h + Packets(0, 30)}}, Packets(0, 30), 0, 1},
      {"two parts end to end", {{0, h + Packets(0, 12)}, {12, Packets(12, 30)}}, Packets(0, 30), 0, 2},
      {"recorded in the order 2, 1", {{12, Packets(12, 30)}, {0, h + Packets(0, 12)}}, Packets(0, 30), 0, 2},
      {"three repeated packets at the seam", {{0, h + Packets(0, 15)}, {12, Packets(12, 30)}}, Packets(0, 30), 3, 2},
      {"three parts, overlaps and order mixed",
       {{19, Packets(19, 30)}, {0, h + Packets(0, 10)}, {9, Packets(9, 20)}},
       Packets(0, 30),
       2,
       3},
      {"a part wholly inside the output", {{0, h + Packets(0, 30)}, {27, Packets(27, 30)}}, Packets(0, 30), 3, 2},
      {"equal starts keep the record order", {{0, h + Packets(0, 10)}, {0, Packets(10, 20)}, {0, Packets(20, 30)}},
       Packets(0, 30), 0, 3},
      {"a discarded part is left out",
       {{0, h + Packets(0, 10)}, {10, Packets(50, 60), false, 1}, {10, Packets(10, 30)}},
       Packets(0, 30),
       0,
       2},
      {"a cut packet at the end of a part is dropped",
       {{0, h + Packets(0, 10) + Packet(10).substr(0, 40)}, {10, Packets(10, 30) + std::string(7, '\x82')}},
       Packets(0, 30),
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Announced and present packets are both 30, so no padding may appear, although far more are
    // said to be received.
    Made m = MakeParts(c.Parts, 30, 1000);
    std::vector<int32_t> progress;
    std::vector<std::string> log;
    m.Req.OnPartJoined = [&](int32_t n) { progress.push_back(n); };
    m.Req.OnLog = [&](const std::string& line) { log.push_back(line); };
    const TAsfJoinResult r = JoinAsfPartFiles(m.Req);
    ASSERT_TRUE(r.Ok()) << r.Text;
    EXPECT_EQ(r.Repeated, c.Repeated);
    EXPECT_EQ(r.PartsJoined, c.Joined);
    // The callback runs once for each part joined, the head included, and not for a discarded one.
    EXPECT_EQ(static_cast<int32_t>(progress.size()), c.Joined);
    EXPECT_EQ(r.Padding, 0u);
    EXPECT_EQ(r.Packets, 30u);
    ASSERT_TRUE(r.Output != nullptr);
    EXPECT_EQ(r.Output->FileName(), r.OutputPath);
    const Joined j = ReadJoined(r.OutputPath);
    EXPECT_TRUE(j.Data == c.Want) << "data differs";
    // The header also has an audio stream, which gets no index object.
    EXPECT_EQ(j.Index, 1);  // one video stream
    EXPECT_TRUE(j.IndexIdsMatch);
    EXPECT_EQ(j.HeaderCount, 30u);
    // The head is not listed among the later parts, hence one less than the number joined.
    EXPECT_EQ(r.LaterParts.size(), static_cast<size_t>(c.Joined - 1));
    // The join deletes nothing itself.
    for (const std::string& later : r.LaterParts) EXPECT_TRUE(sqtest::Exists(later));
  }
}

// Whatever the reason for the failure, the result carries a text and no output stream, nothing
// appears under the plain recording name, and the part files keep their bytes.
TEST(WmAsfJoin, FailuresLeaveEveryFileAsItWas) {
  const std::string h = Header(30);
  struct Case {
    const char* Name;
    std::vector<Part> Parts;
    uint32_t PacketSize;
    TAsfJoinStatus Want;
  };
  // The rows also fix which reason wins. A missing file is reported as PartMissing even where the
  // remaining records would leave a gap in time. The short parts are given an End that reaches the
  // next start, so that the hole shows only in the packet count and not as PartGap. The header cut
  // by 20 bytes still has a whole Header Object, but just 30 of the 50 bytes of the Data Object's
  // head.
  const Case cases[] = {
      {"a missing later part", {{0, h + Packets(0, 10)}, {1000, "", true}, {2000, Packets(20, 30)}}, PS,
       TAsfJoinStatus::PartMissing},
      {"a missing head part", {{0, "", true}, {1000, Packets(10, 30)}}, PS, TAsfJoinStatus::PartMissing},
      {"a head part without a header", {{0, Packets(0, 10)}, {10, Packets(10, 30)}}, PS,
       TAsfJoinStatus::HeadWithoutHeader},
      {"a head whose header is cut short", {{0, h.substr(0, h.size() - 20), false, 0, 9}, {10, Packets(10, 30)}}, PS,
       TAsfJoinStatus::HeadWithoutHeader},
      {"a later part that is no packet data",
       {{0, h + Packets(0, 10) + Packet(10).substr(0, 33)}, {10, Packets(10, 20)}, {20, "not packets" + Packets(20, 30)}},
       PS, TAsfJoinStatus::NotAPacket},
      {"packet size 0", {{0, h + Packets(0, 10)}}, 0, TAsfJoinStatus::BadPacketSize},
      {"packet size below a packet head", {{0, h + Packets(0, 10)}}, 10, TAsfJoinStatus::BadPacketSize},
      {"packet size other than the header's", {{0, h + Packets(0, 10)}}, PS * 2, TAsfJoinStatus::BadPacketSize},
      {"no part left", {{0, h + Packets(0, 10), false, 1}}, PS, TAsfJoinStatus::NoPart},
      {"a middle part without a record", {{0, h + Packets(0, 10)}, {20, Packets(20, 30)}}, PS, TAsfJoinStatus::PartGap},
      {"a discarded middle part",
       {{0, h + Packets(0, 10)}, {10, Packets(10, 20), false, 1}, {20, Packets(20, 30)}},
       PS,
       TAsfJoinStatus::PartGap},
      {"a part that ended before the next one starts",
       {{0, h + Packets(0, 10)}, {10, Packets(10, 15)}, {20, Packets(20, 30)}},
       PS,
       TAsfJoinStatus::PartGap},
      // Part files that lost packets their records count (cut short on disk): a hole.
      {"a later part holding 5 of its 10 packets",
       {{0, h + Packets(0, 10), false, 0, 9, 10}, {10, Packets(10, 15), false, 0, 19, 10}, {20, Packets(20, 30)}},
       PS,
       TAsfJoinStatus::PartShort},
      {"the last part holding 5 of its 10 packets",
       {{0, h + Packets(0, 10), false, 0, 9, 10}, {10, Packets(10, 20)}, {20, Packets(20, 25), false, 0, 29, 10}},
       PS,
       TAsfJoinStatus::PartShort},
      {"the head holding 5 of its 10 packets",
       {{0, h + Packets(0, 5), false, 0, 9, 10}, {10, Packets(10, 30), false, 0, 29, 20}},
       PS,
       TAsfJoinStatus::PartShort},
      {"a head whose header holds an object of size 0", {{0, BrokenHeader(0) + Packets(0, 10)}, {10, Packets(10, 30)}},
       PS, TAsfJoinStatus::HeadWithoutHeader},
      {"a head whose header holds an object that leaves it",
       {{0, BrokenHeader(64 + 30) + Packets(0, 10)}, {10, Packets(10, 30)}},
       PS,
       TAsfJoinStatus::HeadWithoutHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Made m = MakeParts(c.Parts, 30, 1000);
    m.Req.PacketSize = c.PacketSize;
    // Keeps the bytes of the files that exist before the join; parts made as missing are left out,
    // since there is nothing to compare.
    std::map<std::string, std::string> before;
    for (const TDownPartInfo& p : m.Req.Parts) {
      const std::string path = m.Base + ".kaplo" + std::to_string(p.PartID);
      if (sqtest::Exists(path)) before[path] = sqtest::ReadFile(path);
    }
    const TAsfJoinResult r = JoinAsfPartFiles(m.Req);
    EXPECT_EQ(r.Status, c.Want) << r.Text;
    EXPECT_FALSE(r.Text.empty());
    EXPECT_TRUE(r.Output == nullptr);
    for (const auto& [path, bytes] : before) EXPECT_TRUE(sqtest::ReadFile(path) == bytes) << path;
    EXPECT_FALSE(sqtest::Exists(m.Base));
  }
}

// The output holds every packet once, in send order, whatever the parts repeat of it.
TEST(WmAsfJoin, PacketsTheOutputHoldsAreDroppedBySendTime) {
  struct Case {
    const char* Name;
    std::vector<Part> Parts;
    std::string Want;
    uint64_t Repeated;
  };
  const std::string h = Header(1500);
  const std::string h4 = Header(4);
  const std::string shared = PacketAt(0, 0) + PacketAt(1, 5) + PacketAt(2, 5) + PacketAt(3, 5);
  // In the second row the middle part repeats 200 packets and the last one 300 (300 to 599),
  // together 500. In the rows with PacketAt the output ends at time 5 with packets 1 and 2, and
  // the next part starts at that same time. Time alone cannot decide there: dropping all of time 5
  // would lose packet 3, keeping all would double 1 and 2.
  const Case cases[] = {
      {"an overlap of 1,100 packets", {{0, h + Packets(0, 1200)}, {100, Packets(100, 1500)}}, Packets(0, 1500), 1100},
      {"a part inside the output",
       {{0, h + Packets(0, 600)}, {100, Packets(100, 300)}, {300, Packets(300, 1500)}},
       Packets(0, 1500),
       500},
      {"packets sent at the output's last time are compared whole",
       {{0, h4 + PacketAt(0, 0) + PacketAt(1, 5) + PacketAt(2, 5)}, {5, PacketAt(1, 5) + PacketAt(2, 5) + PacketAt(3, 5)}},
       shared,
       2},
      {"a packet sent at that time that only looks alike is kept",
       {{0, h4 + PacketAt(0, 0) + PacketAt(1, 5) + PacketAt(2, 5)}, {5, PacketAt(3, 5)}},
       shared,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // With 0 announced, the count in the header applies, which here equals the packets wanted, so
    // Padding stays 0.
    Made m = MakeParts(c.Parts, 0, 100000);
    const TAsfJoinResult r = JoinAsfPartFiles(m.Req);
    ASSERT_TRUE(r.Ok()) << r.Text;
    EXPECT_EQ(r.Repeated, c.Repeated);
    EXPECT_EQ(r.Padding, 0u);
    const Joined j = ReadJoined(r.OutputPath);
    EXPECT_EQ(j.Data.size(), c.Want.size());
    EXPECT_TRUE(j.Data == c.Want) << "data differs";
    EXPECT_EQ(j.HeaderCount, c.Want.size() / PS);
  }
}

// A join that was cut off (the program ended in it) left the head longer; the same join again
// gives the same file as one join without a break.
TEST(WmAsfJoin, AJoinAgainAfterAnInterruptedOneGivesTheSameFile) {
  const std::string h = Header(40);  // 30 packets recorded: 10 of padding
  // The records count the packets recorded; a head the break left longer holds more.
  const std::vector<Part> parts = {{0, h + Packets(0, 12), false, 0, -1, 12},
                                   {10, Packets(10, 22), false, 0, -1, 12},
                                   {20, Packets(20, 30), false, 0, -1, 10}};
  Made ref = MakeParts(parts, 0, 1000);
  const TAsfJoinResult whole = JoinAsfPartFiles(ref.Req);
  ASSERT_TRUE(whole.Ok()) << whole.Text;
  ASSERT_EQ(whole.Padding, 10u);
  const std::string want = sqtest::ReadFile(whole.OutputPath);
  const size_t dataEnd = h.size() + 40 * PS;
  ASSERT_EQ(want.size(), dataEnd + 62);
  struct Case {
    const char* Name;
    std::string Head;  // as the break left it
  };
  // The first three heads keep the old header, because the header is corrected only after the
  // packets and the padding are in. The second one ends 37 bytes into packet 25, so the new join
  // has to cope with a cut packet as well as with packets that its later parts hold too.
  const Case cases[] = {
      {"after the second part", h + want.substr(h.size(), 22 * PS)},
      {"inside a packet of the third part", h + want.substr(h.size(), 25 * PS + 37)},
      {"after the padding", h + want.substr(h.size(), 40 * PS)},
      {"after the header fix and the index", want},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Made m = MakeParts(parts, 0, 1000);
    // Replaces only the file. The record still says 12 packets ending at time 11, and that is what
    // lets the join tell the recorded part from what an earlier join appended.
    sqtest::WriteFile(m.Base + ".kaplo1", c.Head);
    const TAsfJoinResult r = JoinAsfPartFiles(m.Req);
    ASSERT_TRUE(r.Ok()) << r.Text;
    EXPECT_TRUE(sqtest::ReadFile(r.OutputPath) == want) << "the file differs";
  }
  // A join again that ends after writing over such a head's padding puts the padding back.
  const std::string padding = std::string(1, '\x82') + std::string(PS - 1, '\0');
  const std::string head = h + Packets(0, 12) + padding + padding;
  // End is given as 11 because the file's last packet is padding with send time 0, which would
  // otherwise be taken for the end of the part. Packets 10 to 21 then go over the two padding
  // packets before the stop, so both must be restored.
  Made m = MakeParts({{0, head, false, 0, 11}, {10, Packets(10, 22)}, {20, Packets(20, 30)}}, 0, 1000);
  std::atomic<bool> stop{false};
  m.Req.Stop = &stop;
  // Sets the flag when the second part is in, while the third is still to come.
  m.Req.OnPartJoined = [&](int32_t n) { stop = n == 2; };
  EXPECT_EQ(JoinAsfPartFiles(m.Req).Status, TAsfJoinStatus::Stopped);
  EXPECT_TRUE(sqtest::ReadFile(m.Base + ".kaplo1") == head);
}

TEST(WmAsfJoin, MissingPacketsArePaddedOnlyUpToWhatWasReceived) {
  const std::string h = Header(30);
  struct Case {
    uint64_t Announced;
    int64_t Received;
    uint64_t Padding;
  };
  // 20 packets in the parts; 0 announced takes the header's 30.
  const Case cases[] = {{30, 1000, 10}, {30, 24, 4}, {30, 20, 0}, {30, 0, 0}, {15, 1000, 0}, {0, 1000, 10}, {0, 22, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Announced) + " announced, " + std::to_string(c.Received) + " received");
    // The second record starts at 10, right after the head's end, but its file starts with packet
    // 20. Gaps are judged by the records, so this joins and the lost packets are made up by
    // padding at the end, not in the middle.
    Made m = MakeParts({{0, h + Packets(0, 10)}, {10, Packets(20, 30)}}, c.Announced, c.Received);
    const TAsfJoinResult r = JoinAsfPartFiles(m.Req);
    ASSERT_TRUE(r.Ok()) << r.Text;
    EXPECT_EQ(r.Padding, c.Padding);
    const Joined j = ReadJoined(r.OutputPath);
    EXPECT_EQ(j.HeaderCount, 20 + c.Padding);
    ASSERT_EQ(j.Data.size(), (20 + c.Padding) * PS);
    EXPECT_TRUE(j.Data.compare(0, 20 * PS, Packets(0, 10) + Packets(20, 30)) == 0);
    // A padding packet is the byte 0x82 followed by zeros, a full packet long.
    for (uint64_t k = 20; k < 20 + c.Padding; ++k) {
      std::string empty(PS, '\0');
      empty[0] = '\x82';
      EXPECT_TRUE(j.Data.compare(k * PS, PS, empty) == 0) << k;
    }
  }
}

// The head ends in three bytes of a cut packet, which the second part's data replaces. Undoing the
// join therefore means putting those bytes back as well as shortening the file to its old length.
TEST(WmAsfJoin, AStopBetweenBatchesLeavesTheHeadAsItWas) {
  const std::string h = Header(3000);
  Made m = MakeParts({{0, h + Packets(0, 10) + "cut"}, {10, Packets(10, 1500)}, {1500, Packets(1500, 3000)}}, 3000,
                     3000);
  const std::string head = sqtest::ReadFile(m.Base + ".kaplo1");
  std::atomic<bool> stop{false};
  m.Req.Stop = &stop;
  // The second part is in; the stop comes before the third one's first batch.
  m.Req.OnPartJoined = [&](int32_t n) {
    if (n == 2) stop = true;
  };
  const TAsfJoinResult r = JoinAsfPartFiles(m.Req);
  EXPECT_EQ(r.Status, TAsfJoinStatus::Stopped);
  // Counts the parts that were in when the stop came, even though their data has been taken out of
  // the head again.
  EXPECT_EQ(r.PartsJoined, 2);
  EXPECT_TRUE(sqtest::ReadFile(m.Base + ".kaplo1") == head);
  EXPECT_TRUE(sqtest::Exists(m.Base + ".kaplo2"));
  EXPECT_TRUE(sqtest::Exists(m.Base + ".kaplo3"));
}

}  // namespace
