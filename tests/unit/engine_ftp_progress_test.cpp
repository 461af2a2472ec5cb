// Counting FTP data blocks into segments and handing completed segments over.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/ftp_progress.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"

namespace {

struct Seg {
  int64_t start, end, cur;
  int32_t conn;
  int32_t state;
};

constexpr int32_t kMinBlockKb = 200;  // the split threshold of the default options

class EngineFtpProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    DownTasks.Clear();
    VoskThreads.Clear();
    InitDefaultOptions();
    TotalRecvBytes = 0;
    AppClosing = 0;
    n_ = DownTasks.Append();
  }
  void TearDown() override { DownTasks.Clear(); }

  // A task of total bytes with the segments given; connection i runs in state states[i-1] on
  // segment i (or none past the table).
  void Make(int64_t total, const std::vector<Seg>& segs, const std::vector<int32_t>& states) {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n_);
    t->TotalSize = total;
    t->Segments.clear();
    for (const Seg& s : segs) {
      TDownSegmentInfo d;
      d.SegStart = s.start;
      d.SegEnd = s.end;
      d.SegCurPos = s.cur;
      d.SegConnNo = s.conn;
      d.SegState = s.state;
      t->Segments.push_back(d);
    }
    t->SegmentQuan = static_cast<int32_t>(segs.size());
    t->PimsQuan = static_cast<int32_t>(states.size());
    t->PimDownLogs.assign(states.size(), SavePimDownLog{});
    for (size_t i = 0; i < states.size(); ++i) {
      t->PimDownLogs[i].ConnState = states[i];
      t->PimDownLogs[i].SegmentNo = static_cast<int32_t>(i + 1) <= t->SegmentQuan ? static_cast<int32_t>(i + 1) : 0;
    }
  }
  DownTaskInfo& Task() { return *TaskAt(n_); }
  TDownSegmentInfo& S(int i) { return Task().Segments[static_cast<size_t>(i - 1)]; }
  int32_t ConnState(int c) { return Task().PimDownLogs[static_cast<size_t>(c - 1)].ConnState; }

  int32_t n_ = 0;
};

TEST_F(EngineFtpProgress, RunsIntoASmallNeighbourWholeAndStopsItsConnection) {
  Make(2000, {{0, 999, 0, 1, 0}, {1000, 1999, 0, 2, 0}}, {1, 0});
  TSegmentOutcome o = CountFtpBlock(n_, 1, 600, kMinBlockKb);
  EXPECT_TRUE(o.Counted);
  EXPECT_FALSE(o.Completed);
  EXPECT_EQ(Task().Percent, 30);
  // 400 bytes complete the segment, 96 more lie beyond it.
  o = CountFtpBlock(n_, 1, 496, kMinBlockKb);
  EXPECT_TRUE(o.Completed);
  EXPECT_FALSE(o.StopTransfer());
  EXPECT_FALSE(o.Done());
  EXPECT_EQ(S(1).SegEnd, 1999);
  EXPECT_GT(S(2).SegStart, S(2).SegEnd);  // the neighbour is empty
  EXPECT_EQ(ConnState(2), ConnStateValues::Stopped);
  EXPECT_EQ(S(1).SegStart + S(1).SegCurPos, 1096);
  EXPECT_EQ(Task().BytesReceived, 1096);
  EXPECT_EQ(Task().Percent, 30);  // not updated by the block that completed the segment
  EXPECT_EQ(TotalRecvBytes.load(), 1096);
}

TEST_F(EngineFtpProgress, TakesHalfOfALargeNeighbour) {
  Make(1001000, {{0, 999, 0, 1, 0}, {1000, 1000999, 0, 0, 0}}, {1});
  TSegmentOutcome o = CountFtpBlock(n_, 1, 1000, kMinBlockKb);
  EXPECT_TRUE(o.Completed);
  EXPECT_EQ(S(1).SegEnd, 500999);
  EXPECT_EQ(S(2).SegStart, 501000);
  EXPECT_EQ(S(2).SegEnd, 1000999);
  EXPECT_EQ(S(1).SegStart + S(1).SegCurPos, 1000);
  EXPECT_FALSE(o.StopTransfer());
}

TEST_F(EngineFtpProgress, OverflowPastATinyNeighbourRunsOnAgain) {
  // Neighbours of 10 and 20 bytes: one block runs through both.
  Make(1001030, {{0, 999, 0, 1, 0}, {1000, 1009, 0, 0, 0}, {1010, 1029, 0, 0, 0}, {1030, 1001029, 0, 2, 0}},
       {1, 1});
  TSegmentOutcome o = CountFtpBlock(n_, 1, 1100, kMinBlockKb);
  EXPECT_TRUE(o.Completed);
  // Both tiny ones are run into; the fourth is owned by a running connection and left alone,
  // so the rest goes by rule 3 (half of what connection 2 has left).
  EXPECT_EQ(Task().BytesReceived, 1030);
  EXPECT_TRUE(o.NewRange);
  EXPECT_TRUE(o.StopTransfer());
  EXPECT_EQ(S(1).SegStart, 1030 + 500000);
  EXPECT_EQ(S(1).SegEnd, 1001029);
  EXPECT_EQ(S(1).SegCurPos, 0);
  EXPECT_EQ(S(4).SegEnd, 501029);
  EXPECT_EQ(ConnState(1), ConnStateValues::Finished);
}

TEST_F(EngineFtpProgress, StartedOrRunningNeighboursAreNotRunIntoAndFreeRangesAreTaken) {
  // The neighbour has data already; a range further on has no owner: rule 2 from its progress.
  Make(400000, {{0, 999, 0, 1, 0}, {1000, 1999, 10, 0, 0}, {2000, 399999, 5000, 0, 0}}, {1});
  TSegmentOutcome o = CountFtpBlock(n_, 1, 1000, kMinBlockKb);
  EXPECT_TRUE(o.NewRange);
  EXPECT_TRUE(o.StopTransfer());
  // The first free range in table order is the started neighbour, from where it stands.
  EXPECT_EQ(S(1).SegStart, 1010);
  EXPECT_EQ(S(1).SegEnd, 1999);
  EXPECT_EQ(S(1).SegCurPos, 0);
  EXPECT_EQ(S(1).SegState, 1);
  EXPECT_EQ(S(1).SegConnNo, 1);
  EXPECT_GT(S(2).SegStart, S(2).SegEnd);
  ASSERT_EQ(o.Log.size(), 2u);
  EXPECT_EQ(o.Log[0].second, "This thread finished");
  EXPECT_EQ(o.Log[1].second, "Continue download, From 1010 To 1999");
}

TEST_F(EngineFtpProgress, DoneAtTheLastByteKeepsTheClientElseAborts) {
  // Connection 2 owns the last segment; segment 1 is finished (empty) and nothing is left.
  Make(2000, {{1000, 999, 0, 0, 2}, {1000, 1999, 0, 2, 0}}, {0, 1});
  TSegmentOutcome o = CountFtpBlock(n_, 2, 1000, kMinBlockKb);
  EXPECT_TRUE(o.Done());
  EXPECT_TRUE(o.AtObjectEnd);
  EXPECT_FALSE(o.StopTransfer());
  EXPECT_EQ(ConnState(2), ConnStateValues::Finished);
  EXPECT_TRUE(AllFtpSegmentsComplete(Task()));

  // A segment that ends earlier, with the rest owned and too small to split: done, aborted.
  Make(2000, {{0, 999, 0, 1, 0}, {1000, 1999, 900, 2, 0}}, {1, 1});
  o = CountFtpBlock(n_, 1, 1000, kMinBlockKb);
  EXPECT_TRUE(o.Done());
  EXPECT_FALSE(o.AtObjectEnd);
  EXPECT_TRUE(o.StopTransfer());
  EXPECT_FALSE(AllFtpSegmentsComplete(Task()));
}

TEST_F(EngineFtpProgress, NothingCountedUnlessRunning) {
  Make(2000, {{0, 1999, 0, 1, 0}}, {ConnStateValues::Finished});
  EXPECT_FALSE(CountFtpBlock(n_, 1, 100, kMinBlockKb).Counted);
  EXPECT_EQ(TotalRecvBytes.load(), 0);
  Make(2000, {{0, 1999, 0, 1, 0}}, {1});
  AppClosing = 1;
  EXPECT_FALSE(CountFtpBlock(n_, 1, 100, kMinBlockKb).Counted);
  AppClosing = 0;
  EXPECT_FALSE(CountFtpBlock(n_, 1, 0, kMinBlockKb).Counted);
  EXPECT_FALSE(CountFtpBlock(n_, 2, 100, kMinBlockKb).Counted);
  EXPECT_TRUE(CountFtpBlock(n_, 1, 100, kMinBlockKb).Counted);
  EXPECT_EQ(S(1).SegCurPos, 100);
}

}  // namespace
