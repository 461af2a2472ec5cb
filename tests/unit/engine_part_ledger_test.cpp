// The part ledger as MMS over HTTP and Windows Media RTSP use it: one pass of a segment is kept
// or discarded, and the segment, its part record and its part file are left as each protocol
// leaves them.
#include <gtest/gtest.h>

#include <string>

#include "engine/part_ledger.h"
#include "platform/file_util.h"
#include "tasks/options.h"
#include "tasks/task_record.h"
#include "tasks/temp_paths.h"
#include "test_env.h"

namespace {

enum class Proto { Mmsh, Rtsp };

struct Case {
  const char* name;
  Proto proto;
  bool live;
  int64_t start, end, cur;
  int32_t state;  // 0 open, 2 finished
  int64_t duration;
  // Outcome: "booked kept completed", then the segment as "start..end cur state".
  const char* want;
  const char* wantSeg;
  int64_t bytes = 200;             // what the pass counted new (SegByteQuan)
  const char* wantPart = nullptr;  // a kept part's record as "start..end"; null: start..cur
};

// Books the pass of c: a task that counted 600 of 1000 bytes, the segment's piece in a part file
// of its own under folder (its path in part).
TPieceOutcome BookCase(const Case& c, const std::string& folder, DownTaskInfo& t, TDownSegmentInfo& seg,
                       std::string& part) {
  t.LocalPath = folder + "rec.wmv";
  t.Stream().IsLive = c.live ? 1 : 0;
  t.Duration = c.duration;
  t.TotalSize = 1000;
  t.BytesReceived = 600;
  t.Percent = 60;
  seg.SegStart = c.start;
  seg.SegEnd = c.end;
  EXPECT_TRUE(StartPartFile(t, seg, "HDR"));
  seg.SegCurPos = c.cur;
  seg.SegState = c.state;
  seg.SegConnNo = 1;
  seg.SegByteQuan = c.bytes;
  part = PartPathOf(t.LocalPath, seg.SegID);
  return BookPiece(t, seg, c.proto == Proto::Mmsh ? MmshPartRules() : WmRtspPartRules());
}

std::string Outcome(const TPieceOutcome& o) {
  return std::string(o.Booked ? "booked" : "-") + (o.Kept ? " kept" : " -") + (o.CompletedSegment ? " completed" : " -");
}

std::string SegText(const TDownSegmentInfo& s) {
  return std::to_string(s.SegStart) + ".." + std::to_string(s.SegEnd) + " " + std::to_string(s.SegCurPos) + " " +
         std::to_string(s.SegState);
}

TEST(EnginePartLedger, KeepOrDiscardOfAPass) {
  const Case cases[] = {
      // A piece longer than the short-piece threshold is kept; the count base differs.
      {"mmsh long piece", Proto::Mmsh, false, 0, 60000, 20000, 0, 120000, "booked kept -", "20001..60000 20000 0"},
      {"rtsp long piece", Proto::Rtsp, false, 0, 60000, 20000, 0, 120000, "booked kept -", "20001..60000 0 0"},
      // A piece of exactly the threshold is discarded.
      {"mmsh short piece", Proto::Mmsh, false, 1000, 60000, 6000, 0, 120000, "booked - -", "1000..60000 0 0"},
      {"rtsp short piece", Proto::Rtsp, false, 1000, 60000, 6000, 0, 120000, "booked - -", "1000..60000 0 0"},
      {"mmsh nothing", Proto::Mmsh, false, 1000, 60000, 1000, 0, 120000, "booked - -", "1000..60000 0 0"},
      // The last segment: RTSP keeps any piece; MMSH completes a kept piece near the end.
      {"rtsp short piece of last", Proto::Rtsp, false, 1000, 119999, 3000, 0, 120000, "booked kept -",
       "3001..119999 0 0"},
      {"mmsh short piece of last", Proto::Mmsh, false, 1000, 119999, 3000, 0, 120000, "booked - -", "1000..119999 0 0"},
      {"mmsh near the end of last", Proto::Mmsh, false, 100000, 119999, 116000, 0, 120000, "booked kept completed",
       "116001..116000 116000 2"},
      {"mmsh near the end of another", Proto::Mmsh, false, 0, 59999, 56000, 0, 120000, "booked kept -",
       "56001..59999 56000 0"},
      // A full segment is kept; a finished one keeps its state with MMSH only.
      {"mmsh full", Proto::Mmsh, false, 0, 59999, 59999, 0, 120000, "booked kept -", "60000..59999 59999 0"},
      {"rtsp full and finished", Proto::Rtsp, false, 0, 59999, 59999, 2, 120000, "booked kept -",
       "60000..59999 59999 0"},
      {"mmsh finished", Proto::Mmsh, false, 0, 59999, 100, 2, 120000, "booked kept -", "101..59999 100 2"},
      // An empty segment with nothing recorded: MMSH discards, RTSP keeps.
      {"mmsh empty segment", Proto::Mmsh, false, 500, 500, 500, 0, 120000, "booked - -", "500..500 0 0"},
      {"rtsp empty segment", Proto::Rtsp, false, 500, 500, 500, 0, 120000, "booked kept -", "501..500 0 0"},
      // Live: MMSH leaves the pass alone; RTSP books it and a short one loses the file.
      {"mmsh live", Proto::Mmsh, true, 0, 60000, 100, 1, 0, "- - -", "0..60000 100 1"},
      {"rtsp live short", Proto::Rtsp, true, 0, 60000, 100, 1, 0, "booked - -", "0..60000 0 0"},
      {"rtsp live, nothing since a reconnect", Proto::Rtsp, true, 5001, -1, 0, 0, 0, "booked kept -", "5001..-1 0 0",
       0},
      // Nothing from the segment's start on: without a new packet no piece whatever the rules, a
      // complete segment stays complete; more packets of the kept piece's last time only are a
      // piece of that time. No part ends before it starts, no segment starts earlier.
      {"rtsp complete, nothing new", Proto::Rtsp, false, 582001, 582000, 0, 2, 582001, "booked - -",
       "582001..582000 0 2", 0},
      {"rtsp complete, packets sent again only", Proto::Rtsp, false, 582001, 582000, 581000, 2, 582001, "booked - -",
       "582001..582000 581000 2", 0},
      {"mmsh complete, packets sent again only", Proto::Mmsh, false, 582001, 581000, 581000, 2, 600000, "booked - -",
       "582001..581000 581000 2", 0},
      {"rtsp open past its end, packets sent again only", Proto::Rtsp, false, 60000, 59999, 59999, 0, 120000,
       "booked - -", "60000..59999 0 0", 0},
      {"rtsp complete, more of the last time only", Proto::Rtsp, false, 582001, 582000, 582000, 2, 582001,
       "booked kept -", "582001..582000 582000 0", 200, "582000..582000"},
      {"mmsh complete, more of the last time only", Proto::Mmsh, false, 582001, 582000, 582000, 2, 600000,
       "booked kept -", "582001..582000 582000 2", 200, "582000..582000"},
  };
  const std::string folder = sqtest::MakeTempDir("parts") + "/";
  InitDefaultOptions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownTaskInfo t;
    TDownSegmentInfo seg;
    std::string part;
    const std::string liveFile = TempPathOf(folder + "rec.wmv");
    if (c.live) sqtest::WriteFile(liveFile, "LIVE");
    const TPieceOutcome o = BookCase(c, folder, t, seg, part);
    EXPECT_EQ(Outcome(o), c.want);
    EXPECT_EQ(SegText(seg), c.wantSeg);
    if (c.live) {
      // A live recording's one file goes with a discarded pass only.
      EXPECT_EQ(PathExists(liveFile), !o.Booked || o.Kept);
      DeleteFileIfExists(liveFile);
    }
    if (!o.Booked) continue;
    EXPECT_EQ(seg.SegStream == nullptr, !c.live);  // a live file stays open for the next pass
    EXPECT_EQ(seg.SegID, 0);
    EXPECT_EQ(seg.SegConnNo, 0);
    EXPECT_EQ(seg.SegByteQuan, 0);
    EXPECT_GE(seg.SegStart, c.start);
    ASSERT_EQ(t.PartFiles().PartRecs.size(), 1u);
    const TDownPartInfo& rec = t.PartFiles().PartRecs[0];
    if (o.Kept) {
      EXPECT_EQ(t.BytesReceived, 600);
      EXPECT_TRUE(PathExists(part));
      const std::string range = std::to_string(rec.PartStart) + ".." + std::to_string(rec.PartEnd);
      if (!c.live) {
        EXPECT_EQ(range, c.wantPart ? c.wantPart : std::to_string(c.start) + ".." + std::to_string(c.cur));
      }
    } else {
      // The discarded piece's bytes are counted again when recorded again.
      EXPECT_EQ(t.BytesReceived, 600 - c.bytes);
      EXPECT_EQ(t.Percent, (600 - c.bytes) / 10);
      EXPECT_EQ(rec.PartDone, c.live ? 0 : 1);
      EXPECT_EQ(PathExists(part), c.live);
    }
    DeleteFileIfExists(part);
  }
}

TEST(EnginePartLedger, APartFromTheStartBeginsWithTheHeader) {
  const std::string folder = sqtest::MakeTempDir("parts") + "/";
  DownTaskInfo t;
  t.LocalPath = folder + "rec.wmv";
  TDownSegmentInfo first, later;
  later.SegStart = 30000;
  ASSERT_TRUE(StartPartFile(t, first, "HDR"));
  ASSERT_TRUE(StartPartFile(t, later, "HDR"));
  first.SegStream.reset();
  later.SegStream.reset();
  EXPECT_EQ(first.SegID, 1);
  EXPECT_EQ(later.SegID, 2);
  EXPECT_EQ(t.PartFiles().PartRecQuan, 2);
  EXPECT_EQ(sqtest::ReadFile(PartPathOf(t.LocalPath, 1)), "HDR");
  EXPECT_EQ(sqtest::ReadFile(PartPathOf(t.LocalPath, 2)), "");
}

// A kept piece notes how many packets it holds of its last time; the next pass, asked from
// before that time, gets them again and counts only the ones beyond.
TEST(EnginePartLedger, PacketsSentAgainAtAKeptPiecesLastTimeCountOnce) {
  const std::string folder = sqtest::MakeTempDir("parts") + "/";
  for (Proto proto : {Proto::Mmsh, Proto::Rtsp}) {
    SCOPED_TRACE(proto == Proto::Mmsh ? "mmsh" : "rtsp");
    DownTaskInfo t;
    t.LocalPath = folder + "rec.wmv";
    t.Duration = 120000;
    TDownSegmentInfo seg;
    seg.SegEnd = 119999;
    ASSERT_TRUE(StartPartFile(t, seg, "HDR"));
    // The first pass: packets at 6000, 7000, 7000, then the cut.
    TSendTimeRun run;
    for (int64_t time : {6000, 7000, 7000}) {
      run.Note(time);
      seg.SegCurPos = time;
      EXPECT_TRUE(NewToSegment(seg, time, run)) << time;
    }
    const TPartRules rules = proto == Proto::Mmsh ? MmshPartRules() : WmRtspPartRules();
    ASSERT_TRUE(BookPiece(t, seg, rules, &run).Kept);
    EXPECT_EQ(seg.SegStart, 7001);
    EXPECT_EQ(seg.SegTailQuan, 2);
    // The next pass from 5000: what the piece holds is not new, the third packet at 7000 is.
    TSendTimeRun next;
    std::string fresh;
    for (int64_t time : {5000, 6000, 7000, 7000, 7000, 7001, 8000}) {
      next.Note(time);
      fresh += NewToSegment(seg, time, next) ? '+' : '-';
    }
    EXPECT_EQ(fresh, "----+++");
    // A pass whose last time is not the piece's end, or none at all, leaves the count unknown.
    TDownSegmentInfo other;
    other.SegEnd = 119999;
    ASSERT_TRUE(StartPartFile(t, other, "HDR"));
    other.SegCurPos = 9000;
    ASSERT_TRUE(BookPiece(t, other, rules, &next).Kept);
    EXPECT_EQ(other.SegTailQuan, -1);
    ASSERT_TRUE(StartPartFile(t, other, "HDR"));
    other.SegCurPos = 20000;
    ASSERT_TRUE(BookPiece(t, other, rules).Kept);
    EXPECT_EQ(other.SegTailQuan, -1);
    // Unknown: nothing sent at the time before the start counts.
    next = {};
    next.Note(20000);
    EXPECT_FALSE(NewToSegment(other, 20000, next));
    EXPECT_TRUE(NewToSegment(other, 20001, next));
  }
}

}  // namespace
