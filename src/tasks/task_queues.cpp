/*
 * Defines the shared task queues and the list type behind them, a vector of texts guarded by one
 * mutex per list. The overloads taking a number turn it into decimal text and hand it to the text
 * versions, which lock; they must not lock themselves, as std::mutex is not re-entrant.
 */
#include "tasks/task_queues.h"

TTaskNumberList WaitingTasks;
TTaskNumberList RunningTasks;
TTaskNumberList ScheduledTasks;
TTaskNumberList MergeQueue;
TTaskNumberList QtBuildQueue;
std::atomic<bool> QtBuildRunning{false};
TTaskNumberList ConvertAddQueue;
TTaskNumberList LiveWaitingTasks;
TTaskNumberList LiveRunningTasks;
TTaskNumberList LiveTodaySchedule;

int32_t TTaskNumberList::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int32_t>(items_.size());
}

std::string TTaskNumberList::Get(int32_t index) const {
  std::lock_guard<std::mutex> g(lock_);
  // An empty text means the index was outside, which can happen when another thread shortened the
  // list after Count().
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return {};
  return items_[static_cast<size_t>(index)];
}

int32_t TTaskNumberList::IndexOf(const std::string& entry) const {
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == entry) return static_cast<int32_t>(i);
  return -1;
}

int32_t TTaskNumberList::IndexOf(int32_t taskNo) const { return IndexOf(std::to_string(taskNo)); }

void TTaskNumberList::Add(const std::string& entry) {
  std::lock_guard<std::mutex> g(lock_);
  items_.push_back(entry);
}

void TTaskNumberList::Add(int32_t taskNo) { Add(std::to_string(taskNo)); }

int32_t TTaskNumberList::Insert(int32_t index, const std::string& entry) {
  std::lock_guard<std::mutex> g(lock_);
  int32_t n = static_cast<int32_t>(items_.size());
  // With 3 entries, index 9 becomes 3 and appends, and -2 becomes 0.
  if (index < 0) index = 0;
  if (index > n) index = n;
  items_.insert(items_.begin() + index, entry);
  return index;
}

int32_t TTaskNumberList::Insert(int32_t index, int32_t taskNo) {
  return Insert(index, std::to_string(taskNo));
}

bool TTaskNumberList::Delete(int32_t index) {
  std::lock_guard<std::mutex> g(lock_);
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return false;
  items_.erase(items_.begin() + index);
  return true;
}

// Search and erase share one lock, so no other thread can shift the entries in between.
bool TTaskNumberList::Remove(int32_t taskNo) {
  std::string key = std::to_string(taskNo);
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (*it == key) {
      items_.erase(it);
      // Leaves at once because erase invalidates the iterator; later duplicates stay.
      return true;
    }
  }
  return false;
}

void TTaskNumberList::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  items_.clear();
}

// Returns a copy, which the caller can walk without the lock while the list changes.
std::vector<std::string> TTaskNumberList::Snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  return items_;
}
