#pragma once
// The task table DownTasks. A task number is the 1-based position of a record; 0 means none.
// Records are appended one at a time and never move or go away during a run (a deleted task
// keeps its place in state 4), so the pointer TaskAt gives stays valid. Fields that connection
// threads write are read and written under DownTaskLock.
#include <atomic>
#include <cstdint>
#include <deque>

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
  int32_t Count() const;
  // Empties the table: program start and tests only, never while a worker runs.
  void Clear();

 private:
  std::deque<DownTaskInfo> records_;
  int32_t max_task_id_ = 0;
};

extern TDownTaskTable DownTasks;
// Number of records in DownTasks, kept equal to its length.
extern std::atomic<int32_t> DownTaskQuan;

// The one way to reach a record by task number: nullptr when out of range.
inline DownTaskInfo* TaskAt(int32_t taskNo) { return DownTasks.At(taskNo); }

// Connection connNo (from 1) of a task: nullptr for no task or a number out of range.
inline SavePimDownLog* ConnOf(DownTaskInfo* t, int32_t connNo) {
  if (t == nullptr || connNo < 1 || connNo > static_cast<int32_t>(t->PimDownLogs.size())) return nullptr;
  return &t->PimDownLogs[static_cast<size_t>(connNo - 1)];
}
