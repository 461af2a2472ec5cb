/*
 * Keeps the list of running connections and hands it out as a copy. The free functions check the
 * task's kind first, then call the list, which guards its entries with its own mutex. Duplicates
 * are kept, so each Add needs its own Remove.
 */
#include "tasks/active_conn_keys.h"

#include "tasks/task_globals.h"
#include "tasks/task_table.h"

TActiveConnKeyList ActiveConnKeys;

namespace {

std::string PadNumber(int32_t n, size_t width) {
  std::string s = std::to_string(n);
  // Pads but does not cut: 7 at width 3 gives "007", 1234 stays "1234".
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// True when the task exists and is a normal task.
bool TakesConnKey(int32_t taskNo) {
  // Released on return, so this lock and the list's mutex are not held together here.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo* t = TaskAt(taskNo);
  return t != nullptr && t->TaskKind == TaskKindValues::Normal;
}

}  // namespace

std::string MakeActiveConnKey(int32_t taskNo, int32_t connNo, int32_t threadSlot) {
  return PadNumber(taskNo, 5) + PadNumber(connNo, 3) + PadNumber(threadSlot, 5);
}

void TActiveConnKeyList::Add(int32_t taskNo, int32_t connNo, int32_t threadSlot) {
  TActiveConnKey k{MakeActiveConnKey(taskNo, connNo, threadSlot), taskNo, connNo, threadSlot};
  std::lock_guard<std::mutex> g(lock_);
  items_.push_back(std::move(k));
}

bool TActiveConnKeyList::Remove(int32_t taskNo, int32_t connNo, int32_t threadSlot) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->TaskNo == taskNo && it->ConnNo == connNo && it->ThreadSlot == threadSlot) {
      items_.erase(it);
      // Erasing invalidates the iterator, so the loop ends here; another entry with the same
      // numbers stays.
      return true;
    }
  }
  return false;
}

int32_t TActiveConnKeyList::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int32_t>(items_.size());
}

std::vector<TActiveConnKey> TActiveConnKeyList::Snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  // The copy is made under the lock; the caller can then walk it while entries come and go.
  return items_;
}

void TActiveConnKeyList::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  items_.clear();
}

void AddActiveConnKey(int32_t taskNo, int32_t connNo, int32_t threadSlot) {
  if (TakesConnKey(taskNo)) ActiveConnKeys.Add(taskNo, connNo, threadSlot);
}

void RemoveActiveConnKey(int32_t taskNo, int32_t connNo, int32_t threadSlot) {
  if (TakesConnKey(taskNo)) ActiveConnKeys.Remove(taskNo, connNo, threadSlot);
}
