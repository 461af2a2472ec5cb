/*
 * Scans the task numbers upwards under DownTaskLock, so if two live tasks share an id, the lower
 * number is returned.
 */
#include "stations/podcast_lookup.h"

#include <mutex>

#include "tasks/task_globals.h"
#include "tasks/task_table.h"

int32_t FindTaskIndexById(int32_t taskId) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const int32_t quan = DownTaskQuan.load();
  for (int32_t n = 1; n <= quan; ++n) {
    const DownTaskInfo* t = TaskAtLocked(n);
    if (t && t->State != StateValues::Deleted && t->TaskID == taskId) return n;
  }
  return 0;
}
