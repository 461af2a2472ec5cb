/*
 * Checks the numbered bookkeeping behind running tasks: keys of active connections, run slots,
 * thread slots and lists of task numbers. Slots and tasks count from 1, so 0 can mean none, while
 * list positions count from 0. Much of this state is global, so the tests that use it clear it
 * before and after, whereas the key list and the number list under test are local objects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tasks/active_conn_keys.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"

namespace {

class TaskModelConnKeys : public ::testing::Test {
 protected:
  // The table is emptied first so that the three appends get the task numbers 1 to 3, which the
  // test passes as literals.
  void SetUp() override {
    DownTasks.Clear();
    ActiveConnKeys.Clear();
    TaskAt(DownTasks.Append())->TaskKind = TaskKindValues::Normal;       // 1
    TaskAt(DownTasks.Append())->TaskKind = TaskKindValues::RefetchCopy;  // 2
    TaskAt(DownTasks.Append())->TaskKind = TaskKindValues::MediaCheck;   // 3
  }
  void TearDown() override {
    ActiveConnKeys.Clear();
    DownTasks.Clear();
  }
};

// A key is the task padded to five digits, the connection to three and the slot to five: 12, 1, 3
// gives 00012 001 00003. A wider number is not cut, so the key grows and its fields can no longer
// be told apart by position.
TEST(TaskModelConnKeyText, PadsEachNumberAndWritesLongOnesInFull) {
  struct Case {
    int32_t task, conn, slot;
    const char* key;
  } cases[] = {
      {12, 1, 3, "0001200100003"},
      {99999, 999, 99999, "9999999999999"},
      {0, 0, 0, "0000000000000"},
      {123456, 1, 3, "12345600100003"},
      {1, 1000, 1, "00001100000001"},
      {1, 1, 100000, "00001001100000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeActiveConnKey(c.task, c.conn, c.slot), c.key) << c.task << "/" << c.conn;
}

TEST_F(TaskModelConnKeys, OnlyNormalTasksGetKeysAndDuplicatesAreKept) {
  AddActiveConnKey(1, 1, 3);
  AddActiveConnKey(1, 1, 3);
  AddActiveConnKey(2, 1, 4);   // re-fetch copy
  AddActiveConnKey(3, 1, 5);   // media check: the watchdog never sees it
  AddActiveConnKey(99, 1, 6);  // no such task
  auto keys = ActiveConnKeys.Snapshot();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Key, "0000100100003");
  EXPECT_EQ(keys[0].TaskNo, 1);
  EXPECT_EQ(keys[0].ConnNo, 1);
  EXPECT_EQ(keys[0].ThreadSlot, 3);

  RemoveActiveConnKey(1, 1, 3);  // the first occurrence only
  EXPECT_EQ(ActiveConnKeys.Count(), 1);
  RemoveActiveConnKey(1, 2, 3);  // never added: nothing happens
  RemoveActiveConnKey(2, 1, 4);
  EXPECT_EQ(ActiveConnKeys.Count(), 1);
  RemoveActiveConnKey(1, 1, 3);
  EXPECT_EQ(ActiveConnKeys.Count(), 0);
}

// Both triples give 12345600100003: 123456 001 00003 and 12345 600 100003.
TEST(TaskModelConnKeyList, KeysWithTheSameTextKeepTheirOwnNumbers) {
  // Task 123456, connection 1, slot 3 and task 12345, connection 600, slot 100003 give the
  // same text; the numbers tell them apart.
  ASSERT_EQ(MakeActiveConnKey(123456, 1, 3), MakeActiveConnKey(12345, 600, 100003));
  TActiveConnKeyList list;
  list.Add(12345, 600, 100003);
  list.Add(123456, 1, 3);
  // The entry to remove is the second one. A removal that compared only the text would take the
  // first and leave the wrong connection listed.
  EXPECT_TRUE(list.Remove(123456, 1, 3));
  auto keys = list.Snapshot();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].TaskNo, 12345);
  EXPECT_EQ(keys[0].ConnNo, 600);
  EXPECT_EQ(keys[0].ThreadSlot, 100003);
  EXPECT_FALSE(list.Remove(123456, 1, 3));
}

class TaskModelRunSlots : public ::testing::Test {
 protected:
  // The slots and RunSlotQuan are global, and one test leaves RunSlotQuan at 1000. The reset
  // brings back eight free slots for the next test.
  void SetUp() override { ResetRunSlots(); }
  void TearDown() override { ResetRunSlots(); }
};

TEST_F(TaskModelRunSlots, FirstFreeSlotUntilAllEightAreTaken) {
  EXPECT_EQ(RunSlotQuan.load(), 8);
  EXPECT_EQ(BusyRunSlotQuan.load(), 0);
  EXPECT_EQ(FindFreeRunSlot(), 1);
  for (int32_t i = 1; i <= 8; ++i) EXPECT_EQ(TakeFreeRunSlot(), i);
  EXPECT_EQ(FindFreeRunSlot(), 0);
  EXPECT_EQ(TakeFreeRunSlot(), 0);
  // Slot 5 is freed before slot 3, yet 3 is handed out first: the lowest free number wins, not the
  // one freed earliest.
  FreeRunSlot(5);
  FreeRunSlot(3);
  EXPECT_EQ(FindFreeRunSlot(), 3);
  EXPECT_EQ(FindFreeRunSlot(), 3);  // finding does not take
  EXPECT_EQ(TakeFreeRunSlot(), 3);
  EXPECT_EQ(TakeFreeRunSlot(), 5);
  FreeRunSlot(0);  // outside the slots: ignored
  FreeRunSlot(9);
  EXPECT_EQ(FindFreeRunSlot(), 0);
}

TEST_F(TaskModelRunSlots, SearchCoversOnlyTheFirstRunSlotQuan) {
  RunSlotQuan = 2;
  EXPECT_EQ(TakeFreeRunSlot(), 1);
  EXPECT_EQ(TakeFreeRunSlot(), 2);
  EXPECT_EQ(FindFreeRunSlot(), 0);  // slot 3 is free but not searched
  RunSlotQuan = 0;                  // before the main window's first show
  FreeRunSlot(1);
  EXPECT_EQ(FindFreeRunSlot(), 0);
  RunSlotQuan = 1000;  // never past the eight slots there are
  // Slot 2 is still taken from above, so seven of these calls get a slot and the last finds none.
  // The limit of 1000 must not carry the search beyond the eighth.
  for (int32_t i = 1; i <= 8; ++i) TakeFreeRunSlot();
  EXPECT_EQ(FindFreeRunSlot(), 0);
}

// Slot numbers only grow until the list is cleared. Append marks the new slot busy, and a thread's
// end clears just the flag, so the numbers of other threads stay valid.
TEST(TaskModelThreadSlots, EveryThreadGetsANewSlotWithItsBusyFlag) {
  VoskThreads.Clear();
  EXPECT_EQ(FindReusableThreadSlot(), 0);
  int a = 0, b = 0;
  // Stand-ins that own nothing: the aliasing form makes no control block and never touches
  // the thread object (which would be the ints here).
  std::shared_ptr<TVoskThread> ta(std::shared_ptr<void>(), reinterpret_cast<TVoskThread*>(&a));
  std::shared_ptr<TVoskThread> tb(std::shared_ptr<void>(), reinterpret_cast<TVoskThread*>(&b));
  EXPECT_EQ(VoskThreads.Append(ta), 1);
  EXPECT_EQ(VoskThreads.Append(tb), 2);
  EXPECT_EQ(VoskThreads.Quan(), 2);
  EXPECT_EQ(VoskThreads.Thread(1), ta);
  EXPECT_EQ(VoskThreads.Thread(2), tb);
  EXPECT_EQ(VoskThreads.Busy(1), 1);
  VoskThreads.SetBusy(1, 0);  // the thread ends
  EXPECT_EQ(VoskThreads.Busy(1), 0);
  EXPECT_EQ(VoskThreads.Busy(2), 1);
  EXPECT_EQ(VoskThreads.Append(nullptr), 3);  // ended slots are not reused
  EXPECT_EQ(VoskThreads.Thread(0), nullptr);
  EXPECT_EQ(VoskThreads.Thread(4), nullptr);
  EXPECT_EQ(VoskThreads.Busy(4), 0);
  VoskThreads.SetBusy(4, 1);  // outside: ignored
  EXPECT_EQ(VoskThreads.Quan(), 3);
  // The list is global and its entries point at this test's local ints, so they must go before the
  // function returns.
  VoskThreads.Clear();
}

TEST(TaskModelQueues, EntriesAreDecimalTaskNumbers) {
  TTaskNumberList q;
  q.Add(5);
  q.Add("12");
  q.Add(7);
  EXPECT_EQ(q.Snapshot(), (std::vector<std::string>{"5", "12", "7"}));
  EXPECT_EQ(q.IndexOf(12), 1);
  // Entries are compared as text, so "012" does not find "12" although the numbers are equal.
  EXPECT_EQ(q.IndexOf("012"), -1);
  EXPECT_EQ(q.IndexOf(99), -1);
  EXPECT_EQ(q.Insert(0, 40), 0);
  // The position is that in the list as it stands: 40, 5, 12, 7 becomes 40, 5, 41, 12, 7. The next
  // insert, at 99, therefore lands at position 5.
  EXPECT_EQ(q.Insert(2, 41), 2);
  EXPECT_EQ(q.Insert(99, 42), 5);  // past the end: appended, not lost
  EXPECT_EQ(q.Snapshot(), (std::vector<std::string>{"40", "5", "41", "12", "7", "42"}));
  // Six entries occupy positions 0 to 5, so 6 is the first one out of range.
  EXPECT_FALSE(q.Delete(6));
  EXPECT_FALSE(q.Delete(-1));
  EXPECT_TRUE(q.Delete(0));
  EXPECT_EQ(q.Get(0), "5");
  // Five entries are left after the deletion, so position 5 is now past the end and reads as an
  // empty text.
  EXPECT_EQ(q.Get(5), "");
  EXPECT_TRUE(q.Remove(12));
  EXPECT_FALSE(q.Remove(12));
  EXPECT_EQ(q.Count(), 4);
  q.Clear();
  EXPECT_TRUE(q.Empty());
}

}  // namespace
