#include "tasks/task_table.h"

#include <algorithm>
#include <mutex>

#include "tasks/task_globals.h"

TDownTaskTable DownTasks;
std::atomic<int32_t> DownTaskQuan{0};

int32_t TDownTaskTable::Append() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  DownTaskInfo& rec = records_.emplace_back();
  rec.TaskID = ++max_task_id_;
  int32_t n = static_cast<int32_t>(records_.size());
  DownTaskQuan.store(n);
  return n;
}

bool TDownTaskTable::DropLast(int32_t taskNo) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  if (taskNo < 1 || taskNo != static_cast<int32_t>(records_.size())) return false;
  records_.pop_back();
  max_task_id_ = 0;
  for (const DownTaskInfo& r : records_) max_task_id_ = std::max(max_task_id_, r.TaskID);
  DownTaskQuan.store(static_cast<int32_t>(records_.size()));
  return true;
}

DownTaskInfo* TDownTaskTable::At(int32_t taskNo) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  if (taskNo < 1 || taskNo > static_cast<int32_t>(records_.size())) return nullptr;
  return &records_[static_cast<size_t>(taskNo - 1)];
}

int32_t TDownTaskTable::Count() const { return DownTaskQuan.load(); }

void TDownTaskTable::Clear() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  records_.clear();
  max_task_id_ = 0;
  DownTaskQuan.store(0);
}
