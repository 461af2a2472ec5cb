#pragma once
// Adding a task by code: addresses found by the engine, podcast episodes, station recordings,
// capture hand-overs and media checks. The add-task dialog fills its records itself.
#include <cstdint>
#include <string>

// What a caller asks of AddDownTask; fill it with designated initializers, leaving out what
// stays at its default.
struct TAddTaskRequest {
  int32_t RecordFlag = 0;  // non-zero: a recording the capture library runs (running at once)
  int32_t CaptureID = 0;
  uint8_t IsLive = 0;
  uint8_t TaskKind = 0;  // TaskKindValues for a task without parent; 2 marks the checker's task
  std::string Url{};
  // "!" + station id, "16" (podcast episode), "17", "18" or a category id; empty:
  // DefaultCategoryTree
  std::string Category{};
  std::string Comment{};
  int32_t ParentNo = 0;  // task number of the parent (of the subscription for "16"); 0 none
  int32_t QueuePos = 0;  // 0 append to WaitingTasks, n >= 1 insert at the n-th place (past the end: last)
  int32_t Number = 0;    // stored in ParamInt64
  bool StartNow = false;     // queue the task (with RButDefaultDown 1)
  int32_t PodcastItem = 0;   // 1-based episode of the subscription's PodcastItems
  uint8_t ScheduleMark = 0;  // ScheRecState
  uint8_t StopAtEnd = 0;     // StopAtScheEnd
  int32_t CallerValue = 0;   // kept for categories "17" and "18"
  uint8_t ClipRange = 0;
  int64_t ClipStart = 0;
  int64_t ClipEnd = 0;
  std::string UserAgent{};
  std::string Referer{};
  std::string Cookie{};
  std::string FileName{};  // local file name wanted; empty: made from the address
  // StreamKindValues; -1: by the address (a station recording takes the station's)
  int16_t StreamKind = -1;
};

// Appends one task and names, links and queues it. True when a task was appended (its number is
// then DownTaskQuan and SelTaskNo); false when the category names a station that does not exist.
// Callable on any thread, with or without DownTaskLock held.
bool AddDownTask(const TAddTaskRequest& request);

// A task's local path: save folder, then (when subFolder is set) the address's site
// sub-folder, then the file name, with one "/" between the parts.
std::string ComposeLocalPath(const std::string& saveFolder, bool subFolder,
                             const std::string& sourceUrl, const std::string& fileName);

// The eleven characters / \ : * ? " < > | , and blank each replaced by "-" (podcast names).
std::string SanitizePodcastName(const std::string& text);
// Every "--" replaced by "-" until none is left.
std::string CollapseDashes(const std::string& text);

struct DownTaskInfo;
// Name of a podcast episode from its title (when the subscription renames by title) and its
// release date (when the subscription adds it), sanitised, without control characters, cut to
// sqtext::kMaxNameBaseBytes between characters and without leading dots; titled tells
// whether either applied and left a name.
// sub is the subscription, nullptr when it is gone.
std::string PodcastTitleDateName(const DownTaskInfo& episode, const DownTaskInfo* sub, bool& titled);
