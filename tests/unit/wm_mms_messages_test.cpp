// Reading an MMS server's byte stream: which message comes next and when it is complete, the
// verdicts on the set-up replies, and the data phase fed in pieces cut at every boundary.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine_wm_fixture.h"
#include "mms_peer.h"
#include "platform/file_stream.h"
#include "stream/wm/mms_messages.h"
#include "stream/wm/mms_session.h"
#include "stream/wm/wm_session.h"
#include "tasks/options.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace {

using sqtest::MmsDataPacket;
using sqtest::MmsServerMessage;

// Checks the reading at two levels. The first tests hand byte strings straight to the functions
// that split and judge messages, and compare what they return. The fixture tests put a task into
// the table, run a session in the data phase over pieces of a stream, and then look at a snapshot
// of the task, at the recorded file and at values copied out of the session. They share the task
// table, so their loops clear it before adding the next task, and a task is edited under
// DownTaskLock.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(WmMmsMessages, NextMessageIsTakenWhenComplete) {
  const std::string ping = MmsServerMessage(0x1B, 0);
  const std::string packet = MmsDataPacket(7, 1, 4, std::string(30, 'x'));
  // The length is read from offset 8, low byte first, so 01 00 01 makes 1 + 65,536. The verdict is
  // Broken although most of the message is absent: the length alone decides, without waiting for
  // the rest.
  std::string tooLong = ping;
  tooLong[8] = '\x01';
  tooLong[9] = '\x00';
  tooLong[10] = '\x01';  // L = 65537
  // The last two bytes are the packet's size, low byte first, and that size counts the eight-byte
  // head, so 7 is impossible. Passing the length 8 keeps the zero bytes in the string.
  const std::string shortHead = std::string("\0\0\0\0\x01\x04\x07\x00", 8);
  struct Case {
    const char* Name;
    std::string Bytes;
    TMmsItemKind Kind;
    size_t Size;
  };
  // A command takes 16 bytes plus its length field, here 16 + 32 = 48; a packet takes what its
  // size field says, here 8 + 30 = 38. Bytes behind the first message do not change its size.
  // NeedMore and Broken both report size 0, so a caller has to look at the kind before it moves
  // on.
  const std::vector<Case> cases = {
      {"ping", ping, TMmsItemKind::Command, 48},
      {"ping that ends the bytes", ping.substr(0, 48), TMmsItemKind::Command, 48},
      {"ping one byte short", ping.substr(0, 47), TMmsItemKind::NeedMore, 0},
      {"signature only", ping.substr(0, 12), TMmsItemKind::NeedMore, 0},
      {"packet", packet, TMmsItemKind::Packet, 38},
      {"packet with more behind", packet + ping, TMmsItemKind::Packet, 38},
      {"packet cut", packet.substr(0, 37), TMmsItemKind::NeedMore, 0},
      {"packet head cut", packet.substr(0, 7), TMmsItemKind::NeedMore, 0},
      {"packet shorter than its head", shortHead, TMmsItemKind::Broken, 0},
      {"command above the cap", tooLong, TMmsItemKind::Broken, 0},
  };
  for (const Case& c : cases) {
    const TMmsItem item = NextMmsItem(U(c.Bytes), c.Bytes.size());
    EXPECT_EQ(item.Kind, c.Kind) << c.Name;
    EXPECT_EQ(item.Size, c.Size) << c.Name;
  }
  const TMmsItem p = NextMmsItem(U(packet), packet.size());
  EXPECT_EQ(p.PayloadOffset, 8u);
  EXPECT_EQ(p.PayloadSize, 30u);
  // A command too short for its id and result reads them as zero.
  std::string tiny = ping.substr(0, 16);
  // Length 4 on top of the first 16 bytes makes a complete command of 20 bytes, so it is taken as
  // one and not held back as NeedMore.
  tiny[8] = 4;
  tiny[9] = 0;
  tiny += "abcd";
  const TMmsItem t = NextMmsItem(U(tiny), tiny.size());
  EXPECT_EQ(t.Kind, TMmsItemKind::Command);
  EXPECT_EQ(t.Id, 0);
  EXPECT_FALSE(t.HasResult);
}

// Writes a word as UTF-16 by setting every second byte, relying on the bytes between being zero
// already, as they are in the padded replies. Nothing checks the bounds: the last character lands
// at at + 2 * (length - 1), which is byte 128 for "NTLM" at 122, so the message has to reach that
// far.
std::string WithLowBytes(std::string m, size_t at, const char* word) {
  for (size_t k = 0; word[k] != '\0'; ++k) m[at + 2 * k] = word[k];
  return m;
}

TEST(WmMmsMessages, SetupRepliesGetTheirVerdicts) {
  // Counted from byte 44, so that the padded replies reach the scheme name around byte 120 and,
  // with the shorter pad, the attribute at byte 63.
  const std::string pad130(130 - 44, '\0');
  const std::string pad64(64 - 44, '\0');
  std::string broadcast = MmsServerMessage(0x06, 0, pad64);
  // The whole byte counts, not one bit of it: 2 means broadcast, while 0x42 below has the same bit
  // set and does not.
  broadcast[63] = 2;
  std::string notBroadcast = broadcast;
  notBroadcast[63] = 0x42;
  struct Case {
    const char* Name;
    TMmsPhase Phase;
    uint8_t Scheme;
    uint8_t Round;
    std::string Reply;
    TMmsVerdict Verdict;
    uint8_t NewScheme;
    bool AuthRequired;
    bool Broadcast;
  };
  // The same id can mean different things by phase, scheme and round: 0x1A with result 1 asks for
  // a login in Reply05 and completes NTLM round 1 in Reply1A, where Basic and NTLM round 2 want
  // 0x06. Reply33 succeeds even with a failing result. The name cut at 126 bytes keeps only "NT",
  // so the reply still succeeds but sets no scheme. A reply of 47 bytes is ignored even when its
  // id is right.
  const std::vector<Case> cases = {
      {"01 ok", TMmsPhase::Reply01, 0, 0, MmsServerMessage(0x01, 0, pad130), TMmsVerdict::Success, 0, false, false},
      {"01 NTLM", TMmsPhase::Reply01, 0, 0, WithLowBytes(MmsServerMessage(0x01, 0, pad130), 122, "NTLM"), TMmsVerdict::Success, 2,
       false, false},
      {"01 BASIC", TMmsPhase::Reply01, 0, 0, WithLowBytes(MmsServerMessage(0x01, 0, pad130), 118, "BASIC"), TMmsVerdict::Success,
       1, false, false},
      {"01 name cut off", TMmsPhase::Reply01, 0, 0, WithLowBytes(MmsServerMessage(0x01, 0, pad130), 122, "NTLM").substr(0, 126),
       TMmsVerdict::Success, 0, false, false},
      {"01 failed", TMmsPhase::Reply01, 0, 0, MmsServerMessage(0x01, 0xC00D000F), TMmsVerdict::Error, 0, false, false},
      {"01 wrong id", TMmsPhase::Reply01, 0, 0, MmsServerMessage(0x02, 0), TMmsVerdict::Ignore, 0, false, false},
      {"18", TMmsPhase::Reply18, 0, 0, MmsServerMessage(0x15, 0), TMmsVerdict::Success, 0, false, false},
      {"02 ok", TMmsPhase::Reply02, 0, 0, MmsServerMessage(0x02, 0), TMmsVerdict::Success, 0, false, false},
      {"02 refused", TMmsPhase::Reply02, 0, 0, MmsServerMessage(0x03, 0), TMmsVerdict::Error, 0, false, false},
      {"02 other", TMmsPhase::Reply02, 0, 0, MmsServerMessage(0x1B, 0), TMmsVerdict::NoVerdict, 0, false, false},
      {"05 login asked", TMmsPhase::Reply05, 0, 0, MmsServerMessage(0x1A, 1), TMmsVerdict::Success, 0, true, false},
      {"05 login result 2", TMmsPhase::Reply05, 0, 0, MmsServerMessage(0x1A, 2), TMmsVerdict::Ignore, 0, false, false},
      {"05 broadcast", TMmsPhase::Reply05, 0, 0, broadcast, TMmsVerdict::Success, 0, false, true},
      {"05 attributes 0x42", TMmsPhase::Reply05, 0, 0, notBroadcast, TMmsVerdict::Success, 0, false, false},
      {"05 byte 63 missing", TMmsPhase::Reply05, 0, 0, broadcast.substr(0, 48), TMmsVerdict::Success, 0, false, false},
      {"05 not found", TMmsPhase::Reply05, 0, 0, MmsServerMessage(0x06, 0xC00D001A), TMmsVerdict::Error, 0, false, false},
      {"1A Basic ok", TMmsPhase::Reply1A, 1, 0, MmsServerMessage(0x06, 0), TMmsVerdict::Success, 0, false, false},
      {"1A Basic refused", TMmsPhase::Reply1A, 1, 0, MmsServerMessage(0x06, 0x80070005), TMmsVerdict::Error, 0, false, false},
      {"1A NTLM round 1", TMmsPhase::Reply1A, 2, 1, MmsServerMessage(0x1A, 1), TMmsVerdict::Success, 0, false, false},
      {"1A NTLM round 1 result 0", TMmsPhase::Reply1A, 2, 1, MmsServerMessage(0x1A, 0), TMmsVerdict::NoVerdict, 0, false, false},
      {"1A NTLM round 2", TMmsPhase::Reply1A, 2, 2, MmsServerMessage(0x06, 0), TMmsVerdict::Success, 0, false, false},
      {"1A no scheme", TMmsPhase::Reply1A, 0, 0, MmsServerMessage(0x06, 0), TMmsVerdict::Ignore, 0, false, false},
      {"33 failed result", TMmsPhase::Reply33, 0, 0, MmsServerMessage(0x21, 5), TMmsVerdict::Success, 0, false, false},
      {"short", TMmsPhase::Reply01, 0, 0, MmsServerMessage(0x01, 0).substr(0, 47), TMmsVerdict::Ignore, 0, false, false},
  };
  // The flags and the scheme are compared in every case too, so a reply that gets the right
  // verdict but sets something it should not still fails.
  for (const Case& c : cases) {
    const TMmsReplyOutcome o = JudgeMmsReply(c.Phase, c.Scheme, c.Round, U(c.Reply), c.Reply.size());
    EXPECT_EQ(o.Verdict, c.Verdict) << c.Name;
    EXPECT_EQ(o.AuthScheme, c.NewScheme) << c.Name;
    EXPECT_EQ(o.AuthRequired, c.AuthRequired) << c.Name;
    EXPECT_EQ(o.Broadcast, c.Broadcast) << c.Name;
  }
}

TEST(WmMmsMessages, StartPlayingSkipsStreamSelectionsToTheReply) {
  const std::string accepted = MmsServerMessage(0x21, 0);
  const std::string follows = MmsServerMessage(0x05, 0);
  const std::string stream = accepted + accepted + follows;
  size_t at = 0;
  std::vector<TMmsStartKind> kinds;
  // Steps through the stream by each message's size. It leaves on NeedMore, because a step that
  // needs more bytes gives nothing to advance by and the loop would not end.
  while (at < stream.size()) {
    const TMmsStartStep s = NextMmsStartStep(U(stream) + at, stream.size() - at);
    kinds.push_back(s.Kind);
    if (s.Kind == TMmsStartKind::NeedMore) break;
    at += s.Size;
  }
  EXPECT_EQ(kinds, (std::vector<TMmsStartKind>{TMmsStartKind::Skip, TMmsStartKind::Skip, TMmsStartKind::Reply}));
  const std::string other = MmsServerMessage(0x11, 0);
  EXPECT_EQ(NextMmsStartStep(U(other), other.size()).Kind, TMmsStartKind::Broken);
  // The reply's result code comes back unchanged, which leaves it to the caller to treat a
  // non-zero one as a failed start.
  const std::string failed = MmsServerMessage(0x05, 0x80004005);
  EXPECT_EQ(NextMmsStartStep(U(failed), failed.size()).Result, 0x80004005u);
}

// ---- The data phase on a connection, fed in pieces ----

class WmMmsDataPhase : public sqtest::EngineWmTest {
 protected:
  // The header takes bytes 0 to 49 and packet k the 100 bytes from 50 + 100 * k, so ten packets
  // make a file of 1,050 bytes.
  static constexpr int32_t kPacketSize = 100;
  static constexpr int32_t kHeaderSize = 50;

  // Fills in by hand what the data phase works with: the sizes, one segment tied to the
  // connection, and an open file. The lock is released again on return. The packet count must be
  // at least 1, because packets - 1 is unsigned and 0 would wrap to 4,294,967,295.
  int32_t AddRecordingTask(uint32_t packets) {
    const int32_t n = AddWmTask("mms://127.0.0.1/clip.wmv");
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->FileName = "clip.wmv";
    t->LocalPath = saveFolder + "clip.wmv";
    t->Asf().AsfPacketSize = kPacketSize;
    t->Asf().AsfHeaderSize = kHeaderSize;
    t->Asf().AsfPacketQuan = packets;
    t->TotalSize = static_cast<int64_t>(packets) * kPacketSize + kHeaderSize;
    t->StreamSetNo = 1;
    t->StreamSet = 1;
    TDownSegmentInfo seg;
    seg.SegStart = 0;
    // The segment is counted in packets, not bytes, and its end is included: 0 to 9 for ten
    // packets.
    seg.SegEnd = packets - 1;
    seg.SegConnNo = 1;
    t->Segments.assign(1, seg);
    t->SegmentQuan = 1;
    // Segment and connection name each other by numbers that start at 1, although the log entry
    // sits at index 0. Both links have to agree.
    t->PimDownLogs[0].SegmentNo = 1;
    t->LiveStream = TFileStream::Open(t->LocalPath + ".kaplo", TFileStream::Mode::Create);
    // The file has its full size before any packet arrives, so Slot can cut out a whole slot even
    // if later ones were never written.
    t->LiveStream->SetSize(t->TotalSize);
    return n;
  }

  // A live task that holds 6 of the 10 packets its header announced, recording set A, or set B
  // (the second output) when set is 2; the percent is the task's.
  int32_t AddLiveTask(int32_t set, int32_t percent) {
    // Called before the guard below is taken, because it takes the same lock itself.
    const int32_t n = AddRecordingTask(10);
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->Stream().IsLive = 1;
    t->Percent = percent;
    t->Stream().PacketsReceived = 6;
    // The count is held by the task and by its segment; both start at 6 so that the end of the
    // stream can be seen to raise both.
    t->Segments.Edit()[0].SegPacketQuan = 6;
    if (set == 2) {
      t->StreamSet = 2;
      t->StreamSetNo = 2;
      TTaskSet2Part& b = t->Set2();
      b.FileName2 = "2_clip.wmv";
      b.AsfPacketSize2 = kPacketSize;
      b.AsfHeaderSize2 = kHeaderSize;
      b.AsfPacketQuan2 = 10;
      b.PacketsReceived2 = 6;
      // Header and six packets make 650 bytes. The total below starts at this same figure, not at
      // the 1,050 bytes of the announced ten packets.
      b.BytesReceived2 = 6 * kPacketSize + kHeaderSize;
      b.TotalSize2 = b.BytesReceived2;
      // Taken after the segment's count was set above, so the second output's segment starts with
      // 6 packets as well.
      b.Segments2 = t->Segments.Edit();
      b.SegmentQuan2 = 1;
    }
    return n;
  }

  // Feeds the pieces as successive reads; unconsumed bytes are held in front of the next.
  void Feed(int32_t n, const std::vector<std::string>& pieces, int32_t set = 1) {
    // The session is built on the connection's thread object and put straight into the data phase,
    // which skips the set-up exchange. Bytes still held after the last piece are dropped.
    RunOnConnection(n, StartModeValues::Fresh, [&](TVoskThread& th) {
      TMmsSession s(th);
      EnterMmsPhase(s, TMmsPhase::Data);
      s.Mms.RecordingSet = set;
      std::string held;
      for (const std::string& p : pieces) {
        held += p;
        // Tells the session how many bytes at the front it has been shown before. With 30 bytes
        // held and a piece of 50, the call sees 80 bytes, of which 30 are carried.
        s.LastCarried = held.size() - p.size();
        const size_t used = OnMmsPhaseData(s, U(held), held.size());
        // Only what was consumed goes; an incomplete message stays at the front and is offered
        // again with the next piece.
        held.erase(0, used);
      }
      // The session ends with this lambda, so what the tests check is copied to the fixture first.
      // Each call overwrites the values of the one before.
      phase = MmsPhaseOf(s);
      eosPending = s.Mms.EosPending;
      changeState = s.Mms.StreamChangeState;
    });
  }

  std::string Slot(int32_t n, int k) {
    // Reads the file back from disk under the name the recording has while it runs, not the final
    // one.
    const std::string file = sqtest::ReadFile(Snapshot(n).LocalPath + ".kaplo");
    return file.substr(static_cast<size_t>(kHeaderSize + k * kPacketSize), kPacketSize);
  }

  TMmsPhase phase = TMmsPhase::None;
  bool eosPending = false;
  uint8_t changeState = 0;
};

TEST_F(WmMmsDataPhase, AnEndOfStreamAndAStreamChangeAreFoundWhereverTheReadsSplit) {
  std::string stream;
  for (int k = 0; k < 3; ++k) stream += MmsDataPacket(k, 0, 4, std::string(60, static_cast<char>('a' + k)));
  stream += MmsServerMessage(0x1B, 0);
  stream += MmsServerMessage(0x1E, 0);
  stream += MmsServerMessage(0x20, 0, std::string(20, '\0'));
  // Both ends are included: at 0 the first read is empty, and at the full size the second one is.
  // Every cut must give the same outcome, whether it falls inside a head, a payload or exactly
  // between two messages.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    DownTasks.Clear();
    const int32_t n = AddRecordingTask(10);
    Feed(n, {stream.substr(0, cut), stream.substr(cut)});
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.ReadStream().PacketsReceived, 3);
    // The end of stream alone would not lead here: the 0x20 behind it announces the change, which
    // also switches the task to set 2 and names the second file.
    EXPECT_EQ(phase, TMmsPhase::NewHeader);
    EXPECT_EQ(changeState, 1);
    EXPECT_EQ(t.StreamSet, 2);
    EXPECT_EQ(t.Set2().FileName2, "2_clip.wmv");
    EXPECT_EQ(t.PimDownLogs[0].ConnState, ConnStateValues::Running);
    if (cut == stream.size()) {
      // A payload of 60 bytes still owns a slot of 100, so the 40 bytes behind it read as zeros
      // and the next packet starts at its own offset.
      EXPECT_EQ(Slot(n, 1), std::string(60, 'b') + std::string(40, '\0'));
    }
  }
}

TEST_F(WmMmsDataPhase, BrokenMessagesFailTheConnectionAndLongPacketsStayInTheirSlot) {
  std::string shortHead = std::string("\0\0\0\0\x01\x04\x05\x00", 8);
  std::string tooLong = MmsServerMessage(0x1B, 0);
  // Byte 10 is the third of the length, so 2 adds 131,072 to it and puts the command above the
  // cap.
  tooLong[10] = '\x02';
  struct Case {
    const char* Name;
    std::string Bytes;
    int32_t State;
    int32_t Packets;
  };
  const std::string big = MmsDataPacket(0, 0, 4, std::string(150, 'L'));
  const std::string next = MmsDataPacket(1, 0, 4, std::string(100, 'N'));
  // The valid packet in front of the broken one is still counted, so an error does not take back
  // what was already recorded. The 150-byte payload counts as one packet and only its first 100
  // bytes are kept.
  const std::vector<Case> cases = {
      {"packet shorter than its head", MmsDataPacket(0, 0, 4, "ok") + shortHead, ConnStateValues::Error, 1},
      {"command above the cap", tooLong, ConnStateValues::Error, 0},
      {"packet longer than its slot", big + next, ConnStateValues::Running, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DownTasks.Clear();
    const int32_t n = AddRecordingTask(10);
    Feed(n, {c.Bytes});
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.PimDownLogs[0].ConnState, c.State);
    EXPECT_EQ(t.ReadStream().PacketsReceived, c.Packets);
    if (c.Packets == 2) {
      EXPECT_EQ(Slot(n, 0), std::string(100, 'L'));
      EXPECT_EQ(Slot(n, 1), std::string(100, 'N'));
    }
  }
}

TEST_F(WmMmsDataPhase, AnEndOfStreamShortOfTheAnnouncedPacketsFinishesNothing) {
  // However near the end (9 of 10 is above the finish rate), an on-demand stream that ends
  // short finishes nothing and invents no packet: the connection waits for a stream change
  // ("98").
  StreamMediaFinishRate = 80;
  for (const int packets : {9, 7}) {
    SCOPED_TRACE(packets);
    DownTasks.Clear();
    const int32_t n = AddRecordingTask(10);
    std::string stream;
    for (int k = 0; k < packets; ++k) stream += MmsDataPacket(k, 0, 4, std::string(100, 'p'));
    // The ping comes in a read of its own, so the end of stream is the last thing in the first
    // read. It is the ping, not another packet or a stream change, that settles the wait and moves
    // the phase to NextStream.
    Feed(n, {stream + MmsServerMessage(0x1E, 0), MmsServerMessage(0x1B, 0)});
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.PimDownLogs[0].ConnState, ConnStateValues::Running);
    EXPECT_EQ(t.ReadStream().PacketsReceived, packets);
    EXPECT_EQ(t.Segments[0].SegPacketQuan, packets);
    EXPECT_NE(t.Segments[0].SegState, 2);
    EXPECT_EQ(phase, TMmsPhase::NextStream);
    EXPECT_FALSE(eosPending);
  }
  // An end of stream with nothing behind it waits for what follows.
  DownTasks.Clear();
  const int32_t n = AddRecordingTask(10);
  Feed(n, {MmsDataPacket(0, 0, 4, "x") + MmsServerMessage(0x1E, 0)});
  // Without the ping the decision stays open, and the connection keeps running in the meantime.
  EXPECT_TRUE(eosPending);
  EXPECT_EQ(Snapshot(n).PimDownLogs[0].ConnState, ConnStateValues::Running);
}

TEST_F(WmMmsDataPhase, ALiveSecondOutputEndsFullAtTheFinishRateTheFirstOnlyAboveIt) {
  // A live end of stream with no stream change behind it: the second output at the finish rate
  // is full (every announced packet counted, 100 %); the first needs one point more.
  StreamMediaFinishRate = 90;
  struct Case {
    int32_t Set;
    int32_t Percent;
    bool Finishes;
  };
  // With the rate at 90, set 2 finishes at 90 but not at 89, while set 1 does not finish at 90 and
  // does at 91: at least the rate for the second output, strictly above it for the first.
  const Case cases[] = {{2, 90, true}, {2, 89, false}, {1, 90, false}, {1, 91, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("set " + std::to_string(c.Set) + " at " + std::to_string(c.Percent) + "%");
    DownTasks.Clear();
    const int32_t n = AddLiveTask(c.Set, c.Percent);
    Feed(n, {MmsServerMessage(0x1E, 0) + MmsServerMessage(0x1B, 0)}, c.Set);
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.PimDownLogs[0].ConnState, c.Finishes ? ConnStateValues::Finished : ConnStateValues::Running);
    // A connection that finishes stays in the data phase; only one that goes on waits for the next
    // stream.
    EXPECT_EQ(phase, c.Finishes ? TMmsPhase::Data : TMmsPhase::NextStream);
    const int32_t packets = c.Set == 2 ? t.Set2().PacketsReceived2 : t.ReadStream().PacketsReceived;
    const TDownSegmentInfo& seg = c.Set == 2 ? t.Set2().Segments2[0] : t.Segments[0];
    // Finishing raises the count from 6 to the announced 10 although no packet was fed, in the
    // task and in the segment alike. Otherwise both stay at 6.
    EXPECT_EQ(packets, c.Finishes ? 10 : 6);
    EXPECT_EQ(seg.SegPacketQuan, c.Finishes ? 10 : 6);
    if (c.Set == 2) {
      EXPECT_EQ(t.Percent, c.Finishes ? 100 : c.Percent);
      // The bytes follow the packet count: 1,050 when finished, otherwise still the 650 the task
      // started with.
      EXPECT_EQ(t.Set2().BytesReceived2, (c.Finishes ? 10 : 6) * kPacketSize + kHeaderSize);
    }
  }
}

}  // namespace
