#pragma once
// Status text and completion summary of a task, time-stamp minutes, selecting a task in the
// task list, the in-memory history and the empty trace hook.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tasks/task_text.h"

// The status text of the task's state (empty for a task number below 1).
void GetTaskStatusText(int32_t taskNo, std::string& text);
// The same into a record's own status field.
inline void GetTaskStatusText(int32_t taskNo, TTaskText& text) {
  std::string s;
  GetTaskStatusText(taskNo, s);
  text = std::move(s);
}
// The separator the main window puts between year, month and day: "-".
void SetDashText(std::string& text);
// -1 for a task number below 1, else 0, 1, 2 or 3 from Percent, State and the connections.
int32_t GetTaskCompletionState(int32_t taskNo);

// Minutes from the second "yyyymmddhhmm" stamp to the first, with 365-day years and 30-day
// months. False, leaving minutes alone, when a stamp is shorter than 12 characters or a part
// is not a number.
bool MinutesBetweenStamps(const std::string& first, const std::string& second, int64_t& minutes);
// Name other chapters know it by (later stamp, earlier stamp).
inline bool ParseTimeStamp14(const std::string& later, const std::string& earlier, int64_t& minutes) {
  return MinutesBetweenStamps(later, earlier, minutes);
}

// Brings the download page forward and selects the task, for tasks whose category key is a
// number; the other two arguments are not used.
void SelectTaskInList(int32_t taskNo, int32_t unused = 0, const void* unusedToo = nullptr);
// Name other chapters know it by.
inline void ShowCategoryTasks(int32_t taskNo, int32_t unused = 0, const void* unusedToo = nullptr) {
  SelectTaskInList(taskNo, unused, unusedToo);
}

// One history entry.
struct THistoryInfo {
  uint8_t HistoryKind = 0;  // 2 station recording, 1 podcast task, 0 other
  int32_t HistoryValue = 0;
  std::string HistoryURL;
  std::string HistoryTime;  // "YYYY-MM-DD hh:mm:ss", local time
  std::string HistoryMessage;
};

// The history in order of entry; never saved. Appends take HistoryLock; so must readers.
extern std::vector<THistoryInfo> HistoryInfos;
extern int32_t HistoryQuan;
extern std::mutex HistoryLock;

void AddHistory(int32_t taskNo, const std::string& url, const std::string& message,
                int32_t unused = 0);

// The end of the connection log: keeps nothing.
void TraceText(const std::string& text);
