#pragma once
// The task table DownTasks. A task number is the 1-based position of a record; 0 means none.
// Records are appended one at a time and never move or go away during a run (a deleted task
// keeps its place in state 4), so the pointer TaskAt gives stays valid. Fields that connection
// threads write are read and written under DownTaskLock.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "tasks/task_globals.h"
#include "tasks/task_record.h"

class TDownTaskTable {
 public:
  // Appends a record with every field zero or empty but TaskID, which becomes the highest
  // TaskID in the table + 1 (appenders do not set it again). Takes DownTaskLock; returns the
  // new task number.
  int32_t Append();
  // Drops the record just appended when filling it failed: only the last record, and only
  // when taskNo names it. Its task number and id are given out again by the next append.
  bool DropLast(int32_t taskNo);
  // The record of a task number, nullptr outside 1..Count().
  DownTaskInfo* At(int32_t taskNo);
  // The same without taking DownTaskLock: for loops whose caller already holds it.
  DownTaskInfo* AtLocked(int32_t taskNo) {
    if (taskNo < 1 || static_cast<size_t>(taskNo) > count_) return nullptr;
    const size_t i = static_cast<size_t>(taskNo - 1);
    return &blocks_[i / kBlockRecords][i % kBlockRecords];
  }
  int32_t Count() const;
  // The highest SeqNo in the table, deleted tasks included. Kept as numbers are given out by
  // GiveNextSeqNo and SetSeqNo; the table is scanned again only when the record that held the
  // highest number no longer does (a finished task's number becomes 0). So a SeqNo is raised
  // only through those two; lowering it (to 0) may be written directly. Takes DownTaskLock.
  int32_t MaxSeqNo();
  // Sets the task's SeqNo to MaxSeqNo() + 1 and returns it; 0 for no such task.
  int32_t GiveNextSeqNo(int32_t taskNo);
  // Sets the task's SeqNo to a given number (a task list read back).
  void SetSeqNo(int32_t taskNo, int32_t seqNo);
  // Empties the table: program start and tests only, never while a worker runs.
  void Clear();

 private:
  // Records live in blocks of whole pages (one allocation, its pages filled in at once) holding as
  // many records as fit; a block never moves, so neither does a record.
  static constexpr size_t kPage = 4096;
  static constexpr size_t kBlockBytes = 32 * kPage;
  static constexpr size_t kBlockRecords = kBlockBytes / sizeof(DownTaskInfo);
  struct TBlockRelease {
    void operator()(DownTaskInfo* block) const;
  };
  using TRecordBlock = std::unique_ptr<DownTaskInfo[], TBlockRelease>;
  static TRecordBlock NewBlock();
  std::vector<TRecordBlock> blocks_;
  size_t count_ = 0;
  int32_t max_task_id_ = 0;
  int32_t max_seq_no_ = 0;
  int32_t max_seq_holder_ = 0;  // task number holding max_seq_no_; 0: unknown, scan
};

extern TDownTaskTable DownTasks;
// Number of records in DownTasks, kept equal to its length.
extern std::atomic<int32_t> DownTaskQuan;

// The one way to reach a record by task number: nullptr when out of range.
inline DownTaskInfo* TaskAt(int32_t taskNo) { return DownTasks.At(taskNo); }
// TaskAt for a caller that holds DownTaskLock (loops over the table).
inline DownTaskInfo* TaskAtLocked(int32_t taskNo) { return DownTasks.AtLocked(taskNo); }

// The one way to touch a task from outside the table: runs fn(record) under DownTaskLock when
// the task exists. For an fn without a result it returns whether the task existed; else the
// result, empty for no such task. fn takes the record by reference or, for a body written
// against a pointer, as a pointer that is never null.
template <typename F>
auto WithTask(int32_t taskNo, F&& fn) {
  constexpr bool byPointer = std::is_invocable_v<F&, DownTaskInfo*> && !std::is_invocable_v<F&, DownTaskInfo&>;
  using Arg = std::conditional_t<byPointer, DownTaskInfo*, DownTaskInfo&>;
  using R = std::invoke_result_t<F&, Arg>;
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  DownTaskInfo* t = TaskAt(taskNo);
  const auto call = [&]() -> R {
    if constexpr (byPointer)
      return fn(t);
    else
      return fn(*t);
  };
  if constexpr (std::is_void_v<R>) {
    if (t == nullptr) return false;
    call();
    return true;
  } else {
    if (t == nullptr) return std::optional<R>();
    return std::optional<R>(call());
  }
}

// Whether a task number names a record.
inline bool TaskExists(int32_t taskNo) { return DownTasks.At(taskNo) != nullptr; }

// A copy of a task's record taken under DownTaskLock; empty for no such task.
using TaskSnapshot = std::optional<DownTaskInfo>;
inline TaskSnapshot SnapshotTask(int32_t taskNo) {
  return WithTask(taskNo, [](const DownTaskInfo& t) { return t; });
}

// The part records a task lists: the first PartRecQuan of PartRecs (never more than it holds).
inline size_t ListedPartCount(const DownTaskInfo& t) {
  return std::min(t.PartFiles().PartRecs.size(), static_cast<size_t>(std::max(t.PartFiles().PartRecQuan, 0)));
}

// Connection connNo (from 1) of a task: nullptr for no task or a number out of range.
inline SavePimDownLog* ConnOf(DownTaskInfo* t, int32_t connNo) {
  if (t == nullptr || connNo < 1 || connNo > static_cast<int32_t>(t->PimDownLogs.size())) return nullptr;
  return &t->PimDownLogs[static_cast<size_t>(connNo - 1)];
}

// Segment segNo (from 1) of the task's segment table: nullptr for a number out of range.
inline TDownSegmentInfo* SegmentAt(DownTaskInfo& t, int32_t segNo) {
  if (segNo < 1 || segNo > static_cast<int32_t>(t.Segments.size())) return nullptr;
  return &t.Segments[static_cast<size_t>(segNo - 1)];
}
