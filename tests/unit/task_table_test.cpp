#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tasks/site_infos.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

class TaskModelTable : public ::testing::Test {
 protected:
  void SetUp() override { DownTasks.Clear(); }
  void TearDown() override { DownTasks.Clear(); }
};

TEST_F(TaskModelTable, EmptyTableHasNoRecords) {
  EXPECT_EQ(DownTaskQuan.load(), 0);
  EXPECT_EQ(TaskAt(0), nullptr);
  EXPECT_EQ(TaskAt(1), nullptr);
  EXPECT_EQ(TaskAt(-1), nullptr);
}

TEST_F(TaskModelTable, NewRecordStartsEmptyWithNextTaskId) {
  int32_t n = DownTasks.Append();
  ASSERT_EQ(n, 1);
  EXPECT_EQ(DownTaskQuan.load(), 1);
  const DownTaskInfo* t = TaskAt(1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->TaskID, 1);  // the highest id of an empty table is 0
  EXPECT_EQ(t->State, 0);
  EXPECT_EQ(t->ParentID, 0);
  EXPECT_EQ(t->TotalSize, 0);
  EXPECT_EQ(t->StreamKind, 0);
  EXPECT_TRUE(t->SourceURL.empty());
  EXPECT_TRUE(t->PimDownLogs.empty());
  EXPECT_EQ(t->LiveStream, nullptr);
  EXPECT_EQ(t->Libs().RtmpDllHandle, nullptr);
  EXPECT_EQ(t->Podcast().ScheWeek[6], 0);
  EXPECT_EQ(TaskAt(2), nullptr);
}

TEST_F(TaskModelTable, DeletedTaskKeepsItsNumberAndAddressAcrossAppends) {
  DownTasks.Append();
  DownTasks.Append();
  DownTaskInfo* second = TaskAt(2);
  second->State = StateValues::Deleted;
  second->SourceURL = "http://127.0.0.1/a";
  for (int i = 0; i < 500; ++i) DownTasks.Append();
  EXPECT_EQ(TaskAt(2), second);  // records never move
  EXPECT_EQ(TaskAt(2)->SourceURL, "http://127.0.0.1/a");
  EXPECT_EQ(TaskAt(3)->TaskID, 3);
  EXPECT_EQ(TaskAt(502)->TaskID, 502);
  EXPECT_EQ(TaskAt(503), nullptr);
}

TEST_F(TaskModelTable, DroppedAppendGivesItsNumberAndIdAgain) {
  DownTasks.Append();
  int32_t n = DownTasks.Append();
  TaskAt(n)->SourceURL = "half filled";
  EXPECT_FALSE(DownTasks.DropLast(1));  // only the last record can be dropped
  EXPECT_FALSE(DownTasks.DropLast(3));
  EXPECT_TRUE(DownTasks.DropLast(n));
  EXPECT_EQ(DownTaskQuan.load(), 1);
  EXPECT_EQ(TaskAt(2), nullptr);
  int32_t again = DownTasks.Append();
  EXPECT_EQ(again, 2);
  EXPECT_EQ(TaskAt(2)->TaskID, 2);
  EXPECT_TRUE(TaskAt(2)->SourceURL.empty());
}

TEST_F(TaskModelTable, NewIdIsHighestPlusOneEvenWhenLowerRecordsAreDropped) {
  DownTasks.Append();
  DownTasks.Append();
  DownTasks.Append();
  ASSERT_TRUE(DownTasks.DropLast(3));
  EXPECT_EQ(TaskAt(DownTasks.Append())->TaskID, 3);
}

// The highest order number is kept as numbers are given out; when the task that held it
// finishes (its number becomes 0) the next number follows the highest one left.
TEST_F(TaskModelTable, OrderNumbersFollowTheHighestNumberLeft) {
  for (int i = 0; i < 4; ++i) DownTasks.Append();
  EXPECT_EQ(DownTasks.MaxSeqNo(), 0);
  EXPECT_EQ(DownTasks.GiveNextSeqNo(1), 1);
  EXPECT_EQ(DownTasks.GiveNextSeqNo(2), 2);
  EXPECT_EQ(DownTasks.GiveNextSeqNo(3), 3);
  TaskAt(3)->SeqNo = 0;  // finished
  EXPECT_EQ(DownTasks.MaxSeqNo(), 2);
  EXPECT_EQ(DownTasks.GiveNextSeqNo(4), 3);
  DownTasks.SetSeqNo(1, 40);  // read back from a saved list
  EXPECT_EQ(DownTasks.GiveNextSeqNo(3), 41);
  DownTasks.SetSeqNo(3, 7);   // the holder lowered
  EXPECT_EQ(DownTasks.MaxSeqNo(), 40);
  EXPECT_EQ(DownTasks.GiveNextSeqNo(99), 0);  // no such task
  ASSERT_TRUE(DownTasks.DropLast(4));
  EXPECT_EQ(DownTasks.MaxSeqNo(), 40);
  DownTasks.Clear();
  DownTasks.Append();
  EXPECT_EQ(DownTasks.MaxSeqNo(), 0);
  EXPECT_EQ(DownTasks.GiveNextSeqNo(1), 1);
}

TEST_F(TaskModelTable, DroppedHolderOfTheHighestNumberIsNotCounted) {
  DownTasks.Append();
  DownTasks.Append();
  DownTasks.GiveNextSeqNo(1);
  DownTasks.GiveNextSeqNo(2);
  ASSERT_TRUE(DownTasks.DropLast(2));
  EXPECT_EQ(DownTasks.MaxSeqNo(), 1);
  const int32_t n = DownTasks.Append();
  EXPECT_EQ(TaskAt(n)->SeqNo, 0);  // the dropped record's fields are gone
  EXPECT_EQ(DownTasks.GiveNextSeqNo(n), 2);
}

TEST_F(TaskModelTable, LockedLookupNamesTheSameRecords) {
  for (int i = 0; i < 200; ++i) DownTasks.Append();  // past one block of records
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (int32_t n : {1, 64, 65, 129, 200}) EXPECT_EQ(TaskAtLocked(n), TaskAt(n));
  EXPECT_EQ(TaskAtLocked(0), nullptr);
  EXPECT_EQ(TaskAtLocked(201), nullptr);
  EXPECT_EQ(TaskAtLocked(-3), nullptr);
}

TEST_F(TaskModelTable, WithTaskRunsOnlyForARecordInEitherForm) {
  const int32_t n = DownTasks.Append();
  EXPECT_TRUE(WithTask(n, [](DownTaskInfo& t) { t.SeqNo = 7; }));
  EXPECT_TRUE(WithTask(n, [&](DownTaskInfo* t) { EXPECT_EQ(t, TaskAt(n)); t->State = 3; }));
  EXPECT_EQ(WithTask(n, [](const DownTaskInfo& t) { return t.SeqNo * 10 + t.State; }), 73);
  EXPECT_EQ(WithTask(n, [](DownTaskInfo* t) { return t->TaskID; }), TaskAt(n)->TaskID);
  bool ran = false;
  for (int32_t missing : {0, -1, n + 1}) {
    EXPECT_FALSE(WithTask(missing, [&](DownTaskInfo&) { ran = true; })) << missing;
    EXPECT_FALSE(WithTask(missing, [&](DownTaskInfo*) { ran = true; })) << missing;
    EXPECT_FALSE(WithTask(missing, [&](DownTaskInfo* t) { ran = true; return t->SeqNo; }).has_value()) << missing;
    EXPECT_FALSE(SnapshotTask(missing).has_value()) << missing;
  }
  EXPECT_FALSE(ran);
  const TaskSnapshot copy = SnapshotTask(n);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->SeqNo, 7);
}

TEST(TaskModelSites, EntriesAreAddressedOneBasedAndStayPut) {
  SiteInfos.Clear();
  TQKSiteInfo s;
  s.SiteURL = "127.0.0.1";
  s.SiteNumberOfThrdsEachFile = 4;
  EXPECT_EQ(SiteInfos.Append(s), 1);
  TQKSiteInfo* first = SiteAt(1);
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 100; ++i) SiteInfos.Append(s);
  EXPECT_EQ(SiteAt(1), first);
  EXPECT_EQ(SiteInfoQuan.load(), 101);
  EXPECT_EQ(SiteAt(0), nullptr);
  EXPECT_EQ(SiteAt(102), nullptr);
  EXPECT_EQ(first->SiteNumberOfThrdsEachFile, 4);
  SiteInfos.Clear();
}

// The main thread appends while connection threads update records under the lock.
TEST(EngineTaskTable, AppendsWhileEightThreadsUpdateRecordsUnderTheLock) {
  DownTasks.Clear();
  const int64_t recvBefore = TotalRecvBytes.load();
  constexpr int kTasks = 10000;
  constexpr int kWorkers = 8;
  std::atomic<bool> appending{true};
  std::atomic<int64_t> updates{0};
  std::atomic<int> missing{0};

  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 rng(static_cast<unsigned>(w + 1));
      int64_t mine = 0;
      while (appending.load() || mine < 200) {
        int32_t quan = DownTaskQuan.load();
        if (quan == 0) {
          std::this_thread::yield();
          continue;
        }
        int32_t taskNo = static_cast<int32_t>(rng() % static_cast<uint32_t>(quan)) + 1;
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        DownTaskInfo* t = TaskAt(taskNo);  // takes the re-entrant lock again
        if (t == nullptr) {
          ++missing;
          continue;
        }
        t->BytesReceived += 1;
        t->StatusText = "Ripping ... ";
        if (t->PimDownLogs.empty()) t->PimDownLogs.resize(1);
        t->PimDownLogs[0].ConnState = ConnStateValues::Running;
        TotalRecvBytes += 1;
        ++mine;
      }
      updates += mine;
    });
  }

  std::vector<DownTaskInfo*> addresses;
  addresses.reserve(kTasks);
  for (int i = 1; i <= kTasks; ++i) {
    int32_t n = DownTasks.Append();
    EXPECT_EQ(n, i);
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->SourceURL = "http://127.0.0.1/" + std::to_string(n);
    addresses.push_back(t);
  }
  appending = false;
  for (auto& t : workers) t.join();

  EXPECT_EQ(missing.load(), 0);
  ASSERT_EQ(DownTaskQuan.load(), kTasks);
  int64_t received = 0;
  for (int i = 1; i <= kTasks; ++i) {
    DownTaskInfo* t = TaskAt(i);
    ASSERT_EQ(t, addresses[static_cast<size_t>(i - 1)]);
    ASSERT_EQ(t->TaskID, i);
    ASSERT_EQ(t->SourceURL, "http://127.0.0.1/" + std::to_string(i));
    received += t->BytesReceived;
  }
  EXPECT_EQ(received, updates.load());
  EXPECT_EQ(TotalRecvBytes.load() - recvBefore, updates.load());
  DownTasks.Clear();
}

}  // namespace
