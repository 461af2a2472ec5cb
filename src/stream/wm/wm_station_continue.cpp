/*
 * Decides whether a station recording is followed by another, and queues that one.
 * ContinueStationRecording enters the task through WithTask; the locked part finds the station by
 * the id in the category key, adds this recording's time or bytes to the station's tally and
 * compares the sum with the limit. While it is below, the tally is stored, the reason goes into
 * the task's comment and a task for the station's URL is added.
 */
#include "stream/wm/wm_station_continue.h"

#include <algorithm>
#include <limits>

#include "actions/add_task.h"
#include "platform/ascii_text.h"
#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

// Runs under DownTaskLock for the whole check and add.
bool ContinueStationRecordingLocked(DownTaskInfo* t, int32_t setNo) {
  if (t->ReadStream().IsLive != 1 || t->CategoryKey.empty() || t->CategoryKey[0] != '!') return false;
  int32_t id = 0;
  // The key is "!" and the station id: "!12" gives 12, and a rest that is no number ends the
  // check.
  if (!TextToInt32(t->CategoryKey.substr(1), id)) return false;
  TLiveBroadcaseInfo* st = LiveBroadcast(FindLiveBroadcastIndex(id));
  if (st == nullptr || st->LBRecLimitOn == 0) return false;
  const bool b = setNo == 2;
  const char* reason = nullptr;
  // With both limits set, time alone decides.
  if (st->LBRecByTime != 0) {
    const int64_t total = static_cast<int64_t>(st->LBRecTimeDone) + (b ? t->Set2().LastTimestamp2 : t->ReadStream().LastTimestamp);
    // Milliseconds against seconds: with a limit of 3600 and 3000000 done, a recording of 500000
    // gives 3500000, below 3600000, so it goes on.
    if (total < static_cast<int64_t>(st->LBRecSeconds) * 1000) {
      st->LBRecTimeDone = Clamp32(total);
      reason = StationTimeLimitGoesOnText;
    }
  } else if (st->LBRecBySize != 0) {
    const int64_t total = static_cast<int64_t>(st->LBRecSizeDone) + (b ? t->Set2().BytesReceived2 : t->BytesReceived);
    if (total < st->LBRecSizeLimit) {
      st->LBRecSizeDone = Clamp32(total);
      reason = StationSizeLimitGoesOnText;
    }
  }
  if (reason == nullptr) return false;
  t->Comment = sqtext::Trim(t->Comment + "\r\n" + reason);
  const std::string comment = "Continue \"" + t->FileName + "\"";
  const std::string url = sqtext::Trim(st->LBURL);
  const std::string category = "!" + sqtext::Trim(std::to_string(st->LBID));
  if (!AddDownTask({.Url = url,
                    .Category = category,
                    .Comment = comment,
                    .Number = st->LBRecSizeLimit,
                    .StartNow = true,
                    .ScheduleMark = 1})) return false;
  // The table may have moved the station while the task was added.
  if (TLiveBroadcaseInfo* again = LiveBroadcast(FindLiveBroadcastIndex(id))) {
    again->LBRecQuan += 1;
    again->LBNewRecQuan += 1;
    again->LBRecTotal += 1;
  }
  return true;
}

}  // namespace

bool ContinueStationRecording(int32_t taskNo, int32_t setNo) {
  // An unknown task gives false.
  return WithTask(taskNo, [&](DownTaskInfo* t) { return ContinueStationRecordingLocked(t, setNo); }).value_or(false);
}
