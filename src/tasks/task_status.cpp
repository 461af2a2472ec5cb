/*
 * Answers questions about a task from its record and keeps the history list. The task functions
 * hold DownTaskLock while they look at the record, and TaskAt takes the same lock again, so that
 * lock must be re-entrant. The history has its own HistoryLock, taken after DownTaskLock is
 * released, so the two are not held together here.
 */
#include "tasks/task_status.h"

#include "platform/ascii_text.h"
#include "tasks/categories.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/time_text.h"
#include "view/task_view.h"

std::vector<THistoryInfo> HistoryInfos;
int32_t HistoryQuan = 0;
std::mutex HistoryLock;

namespace {
using Lock = std::lock_guard<TCriticalSection>;
}  // namespace

void GetTaskStatusText(int32_t taskNo, std::string& text) {
  Lock g(DownTaskLock);
  const DownTaskInfo* t = TaskAt(taskNo);
  if (!t) {
    text.clear();
    return;
  }
  switch (t->State) {
    case 1: text = t->ReadStream().RecordFlag != 0 ? "Recording ... " : "Ripping ... "; break;
    case 2: text = "Rip Finished. "; break;
    case 3: text = "Error."; break;
    case 4: text = "Deleted"; break;
    case 5:
    case 6: text = "Waiting ... "; break;
    case 10: text = "Merging ... "; break;
    default: text.clear(); break;
  }
}

void SetDashText(std::string& text) { text = "-"; }

int32_t GetTaskCompletionState(int32_t taskNo) {
  if (taskNo < 1) return -1;
  Lock g(DownTaskLock);
  const DownTaskInfo* t = TaskAt(taskNo);
  if (!t) return -1;
  // Percent is tested first, so a task at 100 gives 2 even when its State is 3.
  if (t->Percent == 100) return 2;
  if (t->State == 3) return 3;
  // The smaller count keeps the index inside PimDownLogs when PimsQuan is larger than the list.
  int32_t n = std::min<int32_t>(t->PimsQuan, static_cast<int32_t>(t->PimDownLogs.size()));
  if (n <= 0) return 0;
  bool allFinished = true, allError = true;
  for (int32_t k = 0; k < n; ++k) {
    int32_t s = t->PimDownLogs[static_cast<size_t>(k)].ConnState;
    // One connection in state 1 or 4 settles the answer. Otherwise states 2, 2 give 2 and 3, 3
    // give 3, while 2, 3 clears both flags and gives 0.
    if (s == 1 || s == 4) return 1;
    if (s != 2) allFinished = false;
    if (s != 3) allError = false;
  }
  if (allFinished) return 2;
  if (allError) return 3;
  return 0;
}

bool MinutesBetweenStamps(const std::string& first, const std::string& second, int64_t& minutes) {
  struct Stamp {
    int32_t part[5];
  };
  auto read = [](const std::string& s, Stamp& out) {
    // Characters after the twelfth are ignored, so a stamp that goes on with seconds is accepted
    // too.
    if (s.size() < 12) return false;
    static const size_t kStart[5] = {0, 4, 6, 8, 10};
    static const size_t kLen[5] = {4, 2, 2, 2, 2};
    for (int i = 0; i < 5; ++i)
      if (!TextToInt32(s.substr(kStart[i], kLen[i]), out.part[i])) return false;
    return true;
  };
  Stamp x{}, y{};
  if (!read(first, x) || !read(second, y)) return false;
  // Minutes in a 365-day year, a 30-day month, a day, an hour and a minute. "202403010000" against
  // "202402282359" gives 43200 - 38880 - 1380 - 59 = 2881.
  static const int64_t kWeight[5] = {525600, 43200, 1440, 60, 1};
  int64_t m = 0;
  for (int i = 0; i < 5; ++i)
    m += (static_cast<int64_t>(x.part[i]) - static_cast<int64_t>(y.part[i])) * kWeight[i];
  minutes = m;
  return true;
}

void SelectTaskInList(int32_t taskNo, int32_t, const void*) {
  if (taskNo < 1) return;
  std::string key;
  {
    Lock g(DownTaskLock);
    const DownTaskInfo* t = TaskAt(taskNo);
    if (!t) return;
    key = t->CategoryKey;
  }
  int32_t id = 0;
  // The number itself is not used; parsing only tests the key. The view is called with
  // DownTaskLock already released.
  if (!TextToInt32(key, id)) return;
  if (TaskViewRequests* view = GetTaskViewRequests()) view->SelectTaskInList(taskNo);
}

void AddHistory(int32_t taskNo, const std::string& url, const std::string& message, int32_t) {
  THistoryInfo h;
  {
    Lock g(DownTaskLock);
    // A task number without a record still gets its entry, with kind 0.
    if (const DownTaskInfo* t = TaskAt(taskNo)) {
      if (sqtext::StartsWith(t->CategoryKey, "!")) h.HistoryKind = 2;
      else if (t->CategoryKey == "16") h.HistoryKind = 1;
    }
  }
  h.HistoryValue = 0;
  h.HistoryURL = url;
  h.HistoryTime = NowDateTimeText();
  h.HistoryMessage = message;
  std::lock_guard<std::mutex> g(HistoryLock);
  HistoryInfos.push_back(std::move(h));
  HistoryQuan = static_cast<int32_t>(HistoryInfos.size());
}

void TraceText(const std::string&) {}
