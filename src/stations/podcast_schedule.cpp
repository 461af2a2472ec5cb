/*
 * Decides which podcast feeds are due for a check and puts them on the waiting queue.
 * PodcastCheckDue holds the time rule alone and touches no task; StartScheduledPodcasts applies it
 * to the subscriptions under DownTaskLock. The tree refresh and the message that wakes the pump
 * follow after that lock scope ends, and only if something was queued.
 */
#include "stations/podcast_schedule.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "tasks/options.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"
#include "view/task_view.h"

namespace {

std::string MinuteStamp(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min);
  return buf;
}

// Reads the first eight characters as one decimal number: "202403091530" gives 20240309. Such
// numbers sort in calendar order, so days compare with a plain "<".
bool DayNumber(const std::string& text, int64_t& value) {
  if (text.size() < 8) return false;
  value = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

bool PodcastCheckDue(uint8_t mode, const std::string& lastCheckTime, const std::tm& now) {
  if (mode > 2) return false;
  if (lastCheckTime.empty()) return true;
  if (mode == 0) {
    int64_t minutes = 0;
    // Strictly more than 60: a feed checked at 10:00 is not due at 11:00 but is at 11:01.
    return MinutesBetweenStamps(MinuteStamp(now), lastCheckTime, minutes) && minutes > 60;
  }
  int64_t last = 0, limit = 0;
  if (!DayNumber(lastCheckTime, last)) return false;
  // The limit day itself does not count as due: in daily mode a feed checked earlier today waits
  // until tomorrow.
  DayNumber(FormatDayStamp(now, mode == 1 ? 0 : -7), limit);
  return last < limit;
}

int32_t StartScheduledPodcasts(const std::tm& now) {
  const uint8_t mode = CheckNewEpisodes.load();
  if (mode > 2) return 0;
  std::vector<int32_t> queued;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const int32_t quan = DownTaskQuan.load();
    for (int32_t n = 1; n <= quan; ++n) {
      DownTaskInfo* t = TaskAtLocked(n);
      if (t == nullptr || t->State == StateValues::Deleted || t->CategoryKey != "16" ||
          t->ReadPodcast().PodcastTaskID != 0 || t->Podcast().PodcastSchedule == 0)
        continue;
      // A feed already being read or waiting to be read stands in the queue once only.
      if (t->State == StateValues::Running || t->State == StateValues::Waiting ||
          t->State == StateValues::WaitingQueued || WaitingTasks.IndexOf(n) >= 0)
        continue;
      if (!PodcastCheckDue(mode, t->Podcast().LastCheckTime, now)) continue;
      // Stamped when queued, not when read, so the interval counts from here.
      t->Podcast().LastCheckTime = MinuteStamp(now);
      t->State = StateValues::WaitingQueued;
      GetTaskStatusText(n, t->StatusText);
      WaitingTaskQuan += 1;
      WaitingTasks.Add(n);
      queued.push_back(n);
    }
  }
  if (!queued.empty()) {
    if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  }
  return static_cast<int32_t>(queued.size());
}
