/*
 * Empties the task data in place: under DownTaskLock each record is marked deleted, then the
 * counters, built-in entries and queues are reset. Records stay in the table and DownTaskQuan
 * keeps its value, so task numbers do not shift.
 */
#include "actions/clear_all_data.h"

#include <exception>
#include <mutex>

#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"

void ClearAllData() {
  try {
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      for (int32_t t = 1; t <= DownTaskQuan.load(); ++t) {
        DownTaskInfo* rec = TaskAtLocked(t);
        rec->State = 4;
        rec->StatusText = "Deleted";
        // Asked first, so that a task without a podcast part is passed over.
        if (rec->PodcastMade()) {
          rec->Podcast().PodcastItemQuan = 0;
          rec->Podcast().PodcastItems.clear();
        }
      }
    }
    AddedTaskQuan.store(0);
    RunningTaskQuan.store(0);
    WaitingTaskQuan.store(0);
    ScheduledTaskQuan.store(0);
    ErrorTaskQuan.store(0);
    RecycledTaskQuan.store(0);
    MakeBuiltinLiveBroadcasts();
    MakeBuiltinCategories();
    RunningTasks.Clear();
    WaitingTasks.Clear();
    LiveRunningTasks.Clear();
    LiveWaitingTasks.Clear();
    LiveTodaySchedule.Clear();
  } catch (const std::exception&) {
    // What was cleared before the failure stays cleared; the command has no way to report it.
  }
}
