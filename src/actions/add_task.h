#pragma once
// Adding a task by code: addresses found by the engine, podcast episodes, station recordings,
// capture hand-overs and media checks. The add-task dialog fills its records itself.
#include <cstdint>
#include <string>

// Appends one task and names, links and queues it. True when a task was appended (its number is
// then DownTaskQuan and SelTaskNo); false when the category names a station that does not exist.
//  recordFlag   non-zero: a recording the capture library runs (the task is running at once)
//  taskKind     TaskKindValues for a task without parent; 2 marks the streaming checker's task
//  category     "!" + station id, "16" (podcast episode), "17", "18" or a category id;
//               empty: DefaultCategoryTree
//  parentNo     task number of the parent (of the subscription for "16"); 0 none
//  queuePos     0 append to WaitingTasks, n >= 1 insert at the n-th place (past the end: last)
//  number       stored in ParamInt64
//  startNow     queue the task (with RButDefaultDown 1)
//  podcastItem  1-based episode of the subscription's PodcastItems
//  fileName     local file name wanted; empty: made from the address
// Callable on any thread, with or without DownTaskLock held.
bool AddDownTask(int32_t recordFlag, int32_t captureId, uint8_t live, uint8_t taskKind,
                 const std::string& url, const std::string& category, const std::string& comment,
                 int32_t parentNo, int32_t queuePos, int32_t number, bool startNow,
                 int32_t podcastItem = 0, uint8_t scheduleMark = 0, uint8_t stopAtEnd = 0,
                 int32_t callerValue = 0, uint8_t clipRange = 0, int64_t clipStart = 0,
                 int64_t clipEnd = 0, const std::string& userAgent = {},
                 const std::string& referer = {}, const std::string& cookie = {},
                 const std::string& fileName = {});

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
// release date (when the subscription adds it), sanitised; titled tells whether either applied.
// sub is the subscription, nullptr when it is gone.
std::string PodcastTitleDateName(const DownTaskInfo& episode, const DownTaskInfo* sub, bool& titled);
