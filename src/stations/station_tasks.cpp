/*
 * Links recording tasks to their stations through the task's category: "!12" gives station id 12,
 * which is then looked up for its entry number. StationRecordingQueued raises the counters on that
 * entry, and StationRecordingUnqueued sets its state anew from the task lists.
 */
#include "stations/station_tasks.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include "stations/station_table.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

int32_t StationIdOfCategory(const std::string& key) {
  if (key.size() < 2 || key[0] != '!') return 0;
  char* end = nullptr;
  const long id = std::strtol(key.c_str() + 1, &end, 10);
  // Text after the digits, zero and negative numbers give 0, so "!12x" and "!0" name no station.
  if (*end != 0 || id <= 0 || id > INT32_MAX) return 0;
  return static_cast<int32_t>(id);
}

int32_t StationEntryOfTask(int32_t taskNo) {
  const std::optional<std::string> key =
      WithTask(taskNo, [](const DownTaskInfo& t) { return t.CategoryKey; });
  if (!key) return 0;
  const int32_t id = StationIdOfCategory(*key);
  return id > 0 ? FindLiveBroadcastIndex(id) : 0;
}

bool StationRecordingQueued(int32_t taskNo) {
  const int32_t entryNo = StationEntryOfTask(taskNo);
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  // An entry number of 0 from a failed look-up gives nullptr here.
  TLiveBroadcaseInfo* s = LiveBroadcast(entryNo);
  if (s == nullptr) return false;
  s->LBNewRecQuan += 1;
  s->LBRecTotal += 1;
  return true;
}

bool StationRecordingUnqueued(int32_t taskNo) {
  const int32_t entryNo = StationEntryOfTask(taskNo);
  int32_t id = 0;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    if (const TLiveBroadcaseInfo* s = LiveBroadcast(entryNo)) id = s->LBID;
  }
  if (id == 0) return false;
  const int32_t state = GetLiveBroadcastTaskState(id);
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  // Looked up again because the lock was released while the state was worked out.
  if (TLiveBroadcaseInfo* s = LiveBroadcast(entryNo)) s->LBState = static_cast<uint8_t>(state);
  return true;
}
