/*
 * Checks how a task's block table is shared out among its connections and what happens to that
 * table afterwards. A test builds a task with MakeTask, runs a planner for HTTP, stream or packet
 * protocols, and compares the resulting segments with ExpectTable. Planning records a segment
 * number for each connection it serves, and StartPlannedConnections then turns those records into
 * start messages, so planning has to come first. The remaining tests cover preparing the local
 * file, choosing a range to split, advancing and compacting segments, and the expected size. The
 * fixture captures window messages and log lines, which the tests read as results.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "platform/main_window_queue.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace {

// Both ends are inclusive, so {0, 99} covers 100 units. Connections count from 1, and conn 0 marks
// a range that nobody owns yet.
struct Seg {
  int64_t start, end;
  int32_t conn;
};

class EngineSegmentPlanning : public ::testing::Test {
 protected:
  void SetUp() override {
    DownTasks.Clear();
    InitDefaultOptions();
    run_.MinDataBlock = 200;
    run_.Canceldiskspacemonitor = false;
    TaskTreeDirty = false;
    MainWindowQueue& q = MainWindowQueue::Instance();
    q.Reset();
    q.SetMainThread(std::this_thread::get_id());
    // The handler and the log sink below both capture this, so TearDown has to detach them before
    // the fixture is destroyed. Otherwise a later message or log line would reach a dead object.
    q.SetHandler([this](const TMessage& m) {
      posted.push_back(m);
      return int64_t{0};
    });
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(logLock);
      log.push_back(l);
    });
  }
  void TearDown() override {
    SetTaskLogSink(nullptr);
    MainWindowQueue::Instance().Reset();
    DownTasks.Clear();
    InitDefaultOptions();
  }

  // A task with conns connections and one segment per entry of segs.
  int32_t MakeTask(int32_t conns, const std::vector<Seg>& segs, uint8_t protocol = 1) {
    int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    // The log list needs one entry per connection, because the planners write SegmentNo and
    // ConnState at index connection - 1.
    t->PimsQuan = conns;
    t->PimDownLogs.resize(static_cast<size_t>(conns));
    t->StreamSetNo = 1;
    t->ConfirmedProtocol = protocol;
    for (const Seg& s : segs) {
      TDownSegmentInfo seg;
      seg.SegStart = s.start;
      seg.SegEnd = s.end;
      seg.SegConnNo = s.conn;
      t->Segments.push_back(seg);
    }
    t->SegmentQuan = static_cast<int32_t>(segs.size());
    return n;
  }

  static std::vector<Seg> Table(int32_t n, bool setB = false) {
    std::vector<Seg> r;
    const DownTaskInfo* t = TaskAt(n);
    for (const TDownSegmentInfo& s : setB ? t->Set2().Segments2 : t->Segments) r.push_back({s.SegStart, s.SegEnd, s.SegConnNo});
    return r;
  }

  static void ExpectTable(int32_t n, const std::vector<Seg>& want, bool setB = false) {
    std::vector<Seg> got = Table(n, setB);
    // ASSERT_EQ leaves only this helper, not the calling test. It still has to come first, since
    // the loop indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].start, want[i].start) << "segment " << i + 1;
      EXPECT_EQ(got[i].end, want[i].end) << "segment " << i + 1;
      EXPECT_EQ(got[i].conn, want[i].conn) << "segment " << i + 1;
    }
    // The counters of both sets are added together, so the check holds only while the set not
    // being compared is empty.
    EXPECT_EQ(TaskAt(n)->SegmentQuan + TaskAt(n)->Set2().SegmentQuan2, static_cast<int32_t>(want.size()));
  }

  std::vector<TMessage> Posted(uint32_t msg) {
    // Messages reach posted only when the queue is drained. The list is never cleared, so a second
    // call in the same test also returns the earlier matches.
    MainWindowQueue::Instance().Drain();
    std::vector<TMessage> r;
    for (const TMessage& m : posted)
      if (m.Msg == msg) r.push_back(m);
    return r;
  }

  std::vector<TMessage> posted;
  std::mutex logLock;
  std::vector<TTaskLogLine> log;
  TRunOptions run_;  // the options a run passes to the planners
};

TEST_F(EngineSegmentPlanning, FourConnectionsOnAMillionBytes) {
  int32_t n = MakeTask(4, {{0, 999999, 0}});
  // Connection 1 takes the whole free range, and connection 2 halves it at 500000. Connection 3
  // finds two equal halves and splits the first at 250000, then connection 4 splits the range at
  // 500000, now the largest. New segments are appended, so the table follows the order of planning
  // and not of position.
  PlanHttpSegments(n, 1, 4, run_);
  ExpectTable(n, {{0, 249999, 1}, {500000, 749999, 2}, {250000, 499999, 3}, {750000, 999999, 4}});
  for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(TaskAt(n)->PimDownLogs[static_cast<size_t>(c - 1)].SegmentNo, c);
  EXPECT_TRUE(TaskTreeDirty);

  // Connection 1 is the one that called the planner and gets no start message. The others get
  // connection * 10 + 3 in LParam, so connection 2 arrives as 23.
  EXPECT_EQ(StartPlannedConnections(n), 3);
  auto starts = Posted(WM_STARTDOWNTHREAD);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].LParam, 23);
  EXPECT_EQ(starts[1].LParam, 33);
  EXPECT_EQ(starts[2].LParam, 43);
  EXPECT_EQ(starts[0].WParam, n);
}

TEST_F(EngineSegmentPlanning, SplitsLeaveTheOddUnitWithTheNewConnection) {
  // With the default of 200 KB these tiny ranges would never be split.
  run_.MinDataBlock = 0;
  struct Case {
    int64_t len;
    int64_t keep;  // units left with the old owner
  } cases[] = {{7, 3}, {8, 4}, {2, 1}};
  for (const Case& c : cases) {
    int32_t n = MakeTask(2, {{100, 100 + c.len - 1, 0}});
    PlanHttpSegments(n, 1, 2, run_);
    // For length 7 the old owner keeps 7 / 2 = 3 units, 100 to 102, and the new connection gets
    // the four units 103 to 106.
    ExpectTable(n, {{100, 100 + c.keep - 1, 1}, {100 + c.keep, 100 + c.len - 1, 2}});
  }
}

TEST_F(EngineSegmentPlanning, ARangeIsSplitOnlyAboveMinDataBlock) {
  // Exactly MinDataBlock KB stays whole; one byte more is split.
  int32_t exact = MakeTask(2, {{0, 204799, 0}});
  PlanHttpSegments(exact, 1, 2, run_);
  ExpectTable(exact, {{0, 204799, 1}});
  EXPECT_EQ(TaskAt(exact)->PimDownLogs[1].SegmentNo, 0);
  EXPECT_EQ(StartPlannedConnections(exact), 0);

  int32_t more = MakeTask(2, {{0, 204800, 0}});
  PlanHttpSegments(more, 1, 2, run_);
  ExpectTable(more, {{0, 102399, 1}, {102400, 204800, 2}});
}

TEST_F(EngineSegmentPlanning, EqualCandidatesSplitTheEarlierOne) {
  run_.MinDataBlock = 0;
  int32_t n = MakeTask(3, {{0, 99, 0}, {100, 199, 0}});
  // Free ranges are handed out before anything is split: connections 1 and 2 take one each, and
  // only connection 3 has to halve.
  PlanHttpSegments(n, 1, 3, run_);
  ExpectTable(n, {{0, 49, 1}, {100, 199, 2}, {50, 99, 3}});
}

TEST_F(EngineSegmentPlanning, CountZeroOnlyMarksTheTaskList) {
  int32_t n = MakeTask(2, {{0, 999999, 0}});
  PlanHttpSegments(n, 1, 0, run_);
  ExpectTable(n, {{0, 999999, 0}});
  EXPECT_TRUE(TaskTreeDirty);
}

TEST_F(EngineSegmentPlanning, ConnectionsTenAndUpAreStartedWithTheirFullNumber) {
  run_.MinDataBlock = 0;
  int32_t n = MakeTask(12, {{0, 1199, 0}});
  PlanHttpSegments(n, 1, 12, run_);
  EXPECT_EQ(TaskAt(n)->SegmentQuan, 12);
  EXPECT_EQ(StartPlannedConnections(n), 11);
  auto starts = Posted(WM_STARTDOWNTHREAD);
  ASSERT_EQ(starts.size(), 11u);
  std::vector<int64_t> lparams;
  for (const auto& m : starts) lparams.push_back(m.LParam);
  EXPECT_NE(std::find(lparams.begin(), lparams.end(), 103), lparams.end());
  EXPECT_NE(std::find(lparams.begin(), lparams.end(), 123), lparams.end());
  // Decoding divides by ten: 123 gives connection 12 and mode 3. A decoder that read a single
  // digit for the connection would fail from connection 10 on.
  int32_t conn = 0, mode = 0;
  ASSERT_TRUE(DecodeConnStart(123, conn, mode));
  EXPECT_EQ(conn, 12);
  EXPECT_EQ(mode, 3);
}

TEST_F(EngineSegmentPlanning, GrowingTheFileKeepsWhatIsAlreadyWritten) {
  const std::string dir = sqtest::MakeTempDir("grow");
  int32_t n = MakeTask(2, {{0, 599, 1}});
  DownTaskInfo* t = TaskAt(n);
  t->LocalPath = dir + "/clip.bin";
  t->TotalSize = 1000;
  t->FileAllocSize = 600;
  sqtest::WriteFile(t->LocalPath + ".kaplo", std::string(600, 'x'));
  // The 600 bytes held by connection 1 are far below the split limit, so connection 2 can only be
  // served by growing the file. TotalSize is added behind the allocated part: 600 + 1000 = 1600,
  // and the new range is 600 to 1599.
  PlanHttpSegments(n, 1, 2, run_);
  ExpectTable(n, {{0, 599, 1}, {600, 1599, 2}});
  EXPECT_EQ(t->FileAllocSize, 1600);
  EXPECT_EQ(t->PimDownLogs[1].SegmentNo, 2);
  std::string data = sqtest::ReadFile(t->LocalPath + ".kaplo");
  ASSERT_EQ(data.size(), 1600u);
  EXPECT_EQ(data.substr(0, 600), std::string(600, 'x'));
}

TEST_F(EngineSegmentPlanning, AFailedPresizeMarksTheCallingConnection) {
  int32_t n = MakeTask(2, {{0, 599, 1}});
  DownTaskInfo* t = TaskAt(n);
  t->LocalPath = "/proc/sq-no-such-folder/clip.bin";  // no file can be made
  t->TotalSize = 1000;
  t->FileAllocSize = 600;
  // The file has to be enlarged before the table may change. When that fails, connection 1, passed
  // as the caller, gets state 3, while the table and the dirty flag stay as they were.
  PlanHttpSegments(n, 1, 2, run_);
  EXPECT_EQ(t->PimDownLogs[0].ConnState, 3);
  EXPECT_FALSE(TaskTreeDirty);
  ExpectTable(n, {{0, 599, 1}});
}

TEST_F(EngineSegmentPlanning, PrepareLocalFileChecksPathSizeAndSpace) {
  const std::string dir = sqtest::MakeTempDir("prep");
  int32_t n = MakeTask(1, {});
  EXPECT_FALSE(PrepareLocalFile(n, 1, "   ", 10, run_));
  EXPECT_FALSE(PrepareLocalFile(n, 1, dir + "/a.bin", 0, run_));

  // Neither sub nor deeper exists yet, so success also shows that missing folders are created.
  const std::string made = dir + "/sub/deeper/a.bin.kaplo";
  ASSERT_TRUE(PrepareLocalFile(n, 1, made, 4096, run_));
  struct stat st {};
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  // An existing file is made anew at the size asked.
  sqtest::WriteFile(made, std::string(10000, 'y'));
  ASSERT_TRUE(PrepareLocalFile(n, 1, made, 100, run_));
  EXPECT_EQ(sqtest::ReadFile(made), std::string(100, '\0'));

  // More than the file system holds: refused, logged, no file.
  const std::string big = dir + "/big.bin";
  EXPECT_FALSE(PrepareLocalFile(n, 2, big, INT64_MAX / 2, run_));
  EXPECT_NE(stat(big.c_str(), &st), 0);
  std::lock_guard<std::mutex> g(logLock);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Text, TxtConnDiskSpaceIsNotEnoughAnd);
  EXPECT_EQ(log.back().Kind, TaskLogKind::Error);
  // The log line carries zero-based indexes: task n becomes n - 1, and connection 2 becomes 1.
  EXPECT_EQ(log.back().TaskIndex, n - 1);
  EXPECT_EQ(log.back().ConnIndex, 1);
}

TEST_F(EngineSegmentPlanning, PickSplittableSegmentThreshold) {
  // An unowned range of more than 30,000 units first, in table order.
  int32_t a = MakeTask(1, {{0, 30000, 0}, {0, 30001, 5}, {0, 30001, 0}});
  // The result is a segment number counted from 1, and 0 means none. The test is on end minus
  // start, which must exceed 30,000: {0, 30000} fails and {0, 30001} passes. Segment 2 is just as
  // long as segment 3 but belongs to connection 5.
  EXPECT_EQ(PickSplittableSegment(a), 3);
  // Else the largest open range; a live open end (-3) never.
  int32_t b = MakeTask(1, {{0, 30000, 1}, {100, 40200, 2}, {0, 40001, 3}, {5000, -3, 0}});
  EXPECT_EQ(PickSplittableSegment(b), 2);
  // State 2 marks a finished segment, so the next largest, 40001 against 40100, is taken instead.
  TaskAt(b)->Segments[1].SegState = 2;
  EXPECT_EQ(PickSplittableSegment(b), 3);
  int32_t c = MakeTask(1, {{0, 30000, 1}, {7, -3, 0}});
  EXPECT_EQ(PickSplittableSegment(c), 0);
}

TEST_F(EngineSegmentPlanning, StreamPlannerGivesAwayOrHalvesAndMovesThePartEnd) {
  int32_t n = MakeTask(3, {{0, 99999, 0}}, 3);
  DownTaskInfo* t = TaskAt(n);
  TDownPartInfo part;
  part.PartStart = 0;
  part.PartEnd = 99999;
  t->PartFiles().PartRecs.push_back(part);
  PlanStreamSegments(n, 3);
  // Pass 2 halves the one range; pass 3 the first of the two equal halves.
  ExpectTable(n, {{0, 24999, 1}, {50000, 99999, 2}, {25000, 49999, 3}});
  // The part's end follows the segment that starts it: 99999 becomes 49999 after the first split
  // and 24999 after the second.
  EXPECT_EQ(t->PartFiles().PartRecs[0].PartEnd, 24999);
  EXPECT_EQ(t->PimDownLogs[2].SegmentNo, 3);

  // Nothing above 30,000 units left: the planning ends.
  int32_t m = MakeTask(3, {{0, 50000, 0}}, 3);
  PlanStreamSegments(m, 3);
  // Halving 50001 units leaves 25000 and 25001, both too short to split again, so connection 3
  // goes without a range.
  ExpectTable(m, {{0, 24999, 1}, {25000, 50000, 2}});
}

TEST_F(EngineSegmentPlanning, PacketPlannerStopsAtTwentyConnections) {
  run_.MinDataBlock = 0;
  int32_t ok = MakeTask(20, {{0, 99999, 0}}, 2);
  TaskAt(ok)->Asf().AsfPacketSize = 1000;
  PlanMmsSegments(ok, 1, 20, run_);
  EXPECT_EQ(TaskAt(ok)->SegmentQuan, 20);
  EXPECT_EQ(TaskAt(ok)->PimDownLogs[0].ConnState, 0);
  EXPECT_TRUE(Posted(WM_QUITTHREADSOCKET).empty());

  TaskTreeDirty = false;
  int32_t many = MakeTask(21, {{0, 99999, 0}}, 2);
  TaskAt(many)->Asf().AsfPacketSize = 1000;
  // Connection 4 is the caller here. Twenty segments are still planned, but the request for a 21st
  // connection gives the caller state 3 and a quit message carrying its plain number, and the task
  // list is not marked.
  PlanMmsSegments(many, 4, 21, run_);
  EXPECT_EQ(TaskAt(many)->SegmentQuan, 20);
  EXPECT_EQ(TaskAt(many)->PimDownLogs[3].ConnState, 3);
  EXPECT_FALSE(TaskTreeDirty);
  auto quits = Posted(WM_QUITTHREADSOCKET);
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits[0].WParam, many);
  EXPECT_EQ(quits[0].LParam, 4);
}

TEST_F(EngineSegmentPlanning, PacketPlannerWorksOnTheSelectedSet) {
  int32_t n = MakeTask(2, {}, 2);
  DownTaskInfo* t = TaskAt(n);
  t->StreamSetNo = 2;
  t->Set2().AsfPacketSize2 = 8000;
  TDownSegmentInfo s;
  s.SegEnd = 999;  // 1000 packets of 8000 bytes
  t->Set2().Segments2.push_back(s);
  t->Set2().SegmentQuan2 = 1;
  // Counted in bytes, the range is 1000 * 8000 = 8,000,000, well above 200 KB, so it is split at
  // packet 500. The first set stays empty throughout.
  PlanMmsSegments(n, 1, 2, run_);
  ExpectTable(n, {{0, 499, 1}, {500, 999, 2}}, true);
  t->StreamSetNo = 0;  // no set: nothing happens
  PlanMmsSegments(n, 1, 3, run_);
  EXPECT_EQ(t->Set2().SegmentQuan2, 2);
}

TEST_F(EngineSegmentPlanning, AdvanceSegmentByProtocol) {
  struct Case {
    uint8_t protocol;
    int64_t curPos;
    int32_t packets;
    int64_t wantStart;
  } cases[] = {
      {1, 300, 0, 1300}, {5, 300, 0, 1300}, {2, 0, 7, 1007}, {3, 4500, 0, 4500},
      {4, 4500, 0, 4500}, {6, 300, 7, 1000}, {1, 0, 7, 1000}, {2, 300, 0, 1000},
  };
  // Protocols 1 and 5 add SegCurPos to the start (1000 + 300), and 2 adds the packet count (1000 +
  // 7). For 3 and 4 SegCurPos is itself the new start, and 6 changes nothing. The last two rows
  // show that each protocol ignores the other's counter.
  for (const Case& c : cases) {
    int32_t n = MakeTask(1, {{1000, 9999, 1}}, c.protocol);
    TaskAt(n)->Segments[0].SegCurPos = c.curPos;
    TaskAt(n)->Segments[0].SegPacketQuan = c.packets;
    AdvanceSegment(n, 0);
    EXPECT_EQ(TaskAt(n)->Segments[0].SegStart, c.wantStart) << int(c.protocol);
    // The index is zero-based here, so 1 is already past the single segment, and both calls must
    // leave the table alone.
    AdvanceSegment(n, 1);  // beyond the table
    AdvanceSegment(n, -1);
    EXPECT_EQ(TaskAt(n)->Segments[0].SegStart, c.wantStart) << int(c.protocol);
  }
}

TEST_F(EngineSegmentPlanning, CompactionKeepsWhatIsMissing) {
  // Bytes: one byte left is kept; a done range goes; owners are cleared.
  int32_t h = MakeTask(2, {{0, 99, 1}, {100, 199, 2}, {200, 299, 0}}, 1);
  TaskAt(h)->Segments[0].SegCurPos = 99;   // one byte left
  TaskAt(h)->Segments[1].SegCurPos = 100;  // done
  TaskAt(h)->Segments[2].SegID = 9;
  CompactBlockTable(h);
  ExpectTable(h, {{99, 99, 0}, {200, 299, 0}});
  // The progress has moved into SegStart (0 + 99), so the counter must return to zero or the next
  // advance would add it a second time.
  EXPECT_EQ(TaskAt(h)->Segments[0].SegCurPos, 0);
  EXPECT_EQ(TaskAt(h)->Segments[1].SegID, 9);  // the range keeps its part number

  // Packets: a finished segment goes even with units left.
  int32_t m = MakeTask(1, {{0, 99, 1}, {100, 199, 1}}, 2);
  TaskAt(m)->Segments[0].SegState = 2;
  TaskAt(m)->Segments[1].SegPacketQuan = 10;
  CompactBlockTable(m);
  ExpectTable(m, {{110, 199, 0}});
  EXPECT_EQ(TaskAt(m)->Segments[0].SegPacketQuan, 0);

  // Time ranges keep their start; unknown protocols leave the table alone.
  int32_t r = MakeTask(1, {{0, 99, 1}, {100, 199, 1}}, 3);
  TaskAt(r)->Segments[1].SegState = 2;
  CompactBlockTable(r);
  ExpectTable(r, {{0, 99, 0}});
  int32_t u = MakeTask(1, {{0, 99, 1}}, 0);
  CompactBlockTable(u);
  ExpectTable(u, {{0, 99, 1}});
  CompactBlockTable(0);
}

TEST_F(EngineSegmentPlanning, ExpectedSizeBySet) {
  int32_t n = MakeTask(1, {});
  DownTaskInfo* t = TaskAt(n);
  t->TotalSize = 500;
  t->Set2().TotalSize2 = 700;
  EXPECT_EQ(GetExpectedTaskSize(n), 500);
  t->StreamSetNo = 2;
  EXPECT_EQ(GetExpectedTaskSize(n), 700);
  t->StreamSetNo = 3;
  EXPECT_EQ(GetExpectedTaskSize(n), 0);
  t->Login().ZipEntryName = "a.txt";
  t->Stream().ClipStart = 10;
  t->Stream().ClipEnd = 19;
  // The clip of a zip entry takes precedence over the set number, which is still 3. Its ends are
  // inclusive: 19 - 10 + 1 = 10.
  EXPECT_EQ(GetExpectedTaskSize(n), 10);
}

}  // namespace
