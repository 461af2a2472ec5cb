/*
 * Carries out the task list's commands by changing entries of the shared task table and posting
 * messages to the main window queue. Starting puts tasks into a waiting state and into
 * WaitingTasks, then posts WM_STARTQUEUEDTASKS once after the loop; stopping takes waiting tasks
 * out at once but only posts a request for running ones. WaitingTaskQuan, ErrorTaskQuan and
 * ScheduledTaskQuan mirror the tasks' fields, so state changes go through the helpers that adjust
 * them. Folders are handled through their children, recursively, under DownTaskLock.
 */
#include "app/tasks/task_commands.h"

#include <mutex>

#include "actions/start_stop.h"
#include "app/shell/main_command_hooks.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/task_log_messages.h"
#include "platform/main_window_queue.h"
#include "stations/station_table.h"
#include "stations/station_tasks.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/task_view.h"

namespace {

void RepaintCategoryTree() {
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}

void PostStartQueued() { MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0); }

bool IsWaitingState(int32_t s) {
  return s == StateValues::Waiting || s == StateValues::WaitingQueued;
}

// States a start passes over: running, waiting, deleted and finished.
bool StartSkipsState(int32_t s) {
  return s == StateValues::Running || IsWaitingState(s) || s == StateValues::Deleted ||
         s == StateValues::Finished;
}

bool IsPodcastEpisode(const DownTaskInfo& t) {
  return t.CategoryKey == "16" && t.ReadPodcast().PodcastTaskID >= 1;
}

// Only the line counts go to 0; the log entries themselves stay in the list.
void ClearConnLogs(DownTaskInfo& t) {
  for (SavePimDownLog& log : t.PimDownLogs) log.LogLineQuan = 0;
}

// A non-empty ScheTime is what marks a task as counted in ScheduledTaskQuan. The early return
// makes a second call harmless, so the count drops once per schedule.
void DropSchedule(DownTaskInfo& t) {
  if (t.ScheTime.empty()) return;
  t.ScheTime.clear();
  ScheduledTaskQuan.fetch_sub(1);
}

// Must run before Enqueue: it looks at the old State, and once that is overwritten the task would
// stay counted in ErrorTaskQuan.
void LeaveErrorState(const DownTaskInfo& t) {
  if (t.State != StateValues::Error) return;
  ErrorTaskQuan.fetch_sub(1);
  RepaintCategoryTree();
}

// Does not check whether the task is already waiting. Callers must rule that out first, or
// WaitingTaskQuan would count the task twice.
void Enqueue(int32_t taskNo, DownTaskInfo& t, int32_t state) {
  t.State = state;
  GetTaskStatusText(taskNo, t.StatusText);
  WaitingTaskQuan.fetch_add(1);
  WaitingTasks.Add(taskNo);
}

// The link runs both ways: the episode's task holds the subscription's task ID, and the
// subscription's items hold the episode's. The subscription is looked up by ID because table
// positions are a different numbering.
void SetEpisodeStates(const DownTaskInfo& t, uint8_t state) {
  if (!IsPodcastEpisode(t)) return;
  DownTaskInfo* sub = TaskAtLocked(FindTaskById(t.ReadPodcast().PodcastTaskID));
  if (sub == nullptr) return;
  for (TPodcastItemInfo& e : sub->Podcast().PodcastItems)
    if (e.ItemTaskID == t.TaskID) e.ItemState = state;
}

// A start of one task: false when its state or progress does not allow it.
bool QueueForStart(int32_t taskNo, DownTaskInfo& t) {
  // Refusal comes before any change, so a refused task keeps its logs, schedule and counts. A
  // stopped task at 100 percent is refused too.
  if (StartSkipsState(t.State) || t.Percent == 100) return false;
  if (ClearLogOnStart == 1) ClearConnLogs(t);
  DropSchedule(t);
  LeaveErrorState(t);
  Enqueue(taskNo, t, StateValues::Waiting);
  return true;
}

// A folder task whose listing arrived starts its children instead of itself.
bool IsListedFolder(const DownTaskInfo& t) { return t.IsFolder == 1 && t.BytesReceived != 0; }

// Takes a waiting task out of the queue (the first half of Stop on a waiting task).
void Unqueue(int32_t taskNo, DownTaskInfo& t) {
  if (t.Percent == 100) t.SeqNo = 0;
  t.State = StateValues::Stopped;
  GetTaskStatusText(taskNo, t.StatusText);
  t.UserStopped = 1;
  WaitingTaskQuan.fetch_sub(1);
  WaitingTasks.Remove(taskNo);
  StationRecordingUnqueued(taskNo);
}

// Visits direct children only, matching ParentID with the folder's TaskID, not its table number:
// for a folder at number 3 with TaskID 40, f gets the tasks whose ParentID is 40. The folder
// itself is passed over, so one that names itself as parent cannot recurse into itself.
template <typename F>
void ForEachChild(int32_t folderTaskNo, F&& f) {
  const DownTaskInfo* folder = TaskAtLocked(folderTaskNo);
  if (folder == nullptr) return;
  const int32_t folderId = folder->TaskID;
  for (int32_t n = 1; n <= DownTaskQuan.load(); ++n) {
    DownTaskInfo* c = TaskAtLocked(n);
    if (c != nullptr && n != folderTaskNo && c->ParentID == folderId) f(n, *c);
  }
}

}  // namespace

// Subfolders are descended into and not queued themselves. Each level locks DownTaskLock again on
// the same thread, so the lock has to be recursive. Nothing here posts WM_STARTQUEUEDTASKS; that
// is left to the caller.
void StartFolderChildren(int32_t folderTaskNo) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  ForEachChild(folderTaskNo, [](int32_t n, DownTaskInfo& c) {
    if (c.IsFolder != 0) {
      StartFolderChildren(n);
      return;
    }
    if (StartSkipsState(c.State) || c.Percent == 100) return;
    LeaveErrorState(c);
    Enqueue(n, c, StateValues::Waiting);
    RefreshTaskNode(n);
  });
}

void PMNStartDownClick(const std::vector<int32_t>& selected) {
  if (TaskListLock || selected.empty()) return;
  for (int32_t n : selected) {
    WithTask(n, [&](DownTaskInfo* t) {
      if (IsListedFolder(*t)) {
        StartFolderChildren(n);
        RepaintCategoryTree();
        return;
      }
      // The local file test stands first because QueueForStart already changes the task when it
      // succeeds.
      if (t->LocalFileFlag == 1 || !QueueForStart(n, *t)) return;
      if (IsPodcastEpisode(*t)) {
        SetEpisodeStates(*t, 5);
      } else {
        StationRecordingQueued(n);
      }
      RefreshTaskNode(n);
      RepaintCategoryTree();
    });
  }
  // One message serves the whole selection, and it is posted even when no task was queued.
  PostStartQueued();
}

void PMNAllDownClick(TTaskCommandView& view, const std::vector<int32_t>& allInTreeOrder) {
  if (!view.AskYesNo(TxtDownloadAllQuestion)) return;
  // Tested after the question, so a list that became locked while the user was answering is still
  // respected.
  if (TaskListLock || allInTreeOrder.empty()) return;
  for (int32_t n : allInTreeOrder) {
    WithTask(n, [&](DownTaskInfo* t) {
      if (IsListedFolder(*t)) {
        StartFolderChildren(n);
        RepaintCategoryTree();
        return;
      }
      if (!QueueForStart(n, *t)) return;
      RefreshTaskNode(n);
      RepaintCategoryTree();
    });
  }
  PostStartQueued();
}

// Waiting children are stopped on the spot. For running ones State is left alone here: they are
// flagged UserStopped and a stop request is posted.
void StopFolderChildren(int32_t folderTaskNo) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  ForEachChild(folderTaskNo, [](int32_t n, DownTaskInfo& c) {
    if (c.IsFolder != 0) {
      StopFolderChildren(n);
    } else if (IsWaitingState(c.State)) {
      Unqueue(n, c);
      RefreshTaskNode(n);
      RepaintCategoryTree();
    } else if (c.State == StateValues::Running) {
      c.UserStopped = 1;
      PostStopConnection(n, c.SpareFlag, 0, c.Login().ZipEntryName.c_str());
    }
  });
}

void PMNStopDownClick(const std::vector<int32_t>& selected) {
  if (TaskListLock || selected.empty()) return;
  for (int32_t n : selected) {
    WithTask(n, [&](DownTaskInfo* t) {
      if (IsWaitingState(t->State)) {
        Unqueue(n, *t);
        if (IsPodcastEpisode(*t)) {
          if (DownTaskInfo* sub = TaskAtLocked(FindTaskById(t->ReadPodcast().PodcastTaskID))) {
            for (TPodcastItemInfo& e : sub->Podcast().PodcastItems) {
              // Matches by table number, unlike SetEpisodeStates, which matches by task ID. An
              // item in state 4 is left as it is, and the first match ends the search.
              if (e.ItemState != 4 && e.ItemTaskIndex == n) {
                e.ItemState = 0;
                break;
              }
            }
          }
        }
        RefreshTaskNode(n);
        RepaintCategoryTree();
      } else if (t->IsFolder != 0) {
        // Reached only when the folder is not waiting itself; a waiting folder was simply unqueued
        // above, without touching its children.
        StopFolderChildren(n);
      } else if (t->State == StateValues::Running) {
        t->UserStopped = 1;
        // A task with RecordFlag set is cancelled through its own message instead of a connection
        // stop.
        if (t->ReadStream().RecordFlag == 0)
          PostStopConnection(n, t->SpareFlag, 0, t->Login().ZipEntryName.c_str());
        else
          MainWindowQueue::Instance().PostMessage(WM_CANCELLIBRECORD, n, 0);
      }
    });
  }
  RepaintCategoryTree();
}

void PMNRestartDownClick(TTaskCommandView& view, const std::vector<int32_t>& selected) {
  if (TaskListLock) {
    RecountCategories(0);
    return;
  }
  if (selected.empty()) return;
  if (!view.AskYesNo(TxtDownloadAgainQuestion)) return;
  for (int32_t n : selected) {
    WithTask(n, [&](DownTaskInfo* t) {
      if (t->State == StateValues::Deleted) return;
      ClearConnLogs(*t);
      // Running and waiting tasks lose their log lines but are otherwise left alone; queueing a
      // waiting one again would count it twice.
      if (t->State == StateValues::Running || IsWaitingState(t->State)) return;
      if (t->ConvertState == ConvertStateValues::Converting ||
          t->ConvertState == ConvertStateValues::Waiting)
        return;
      if (t->LocalFileFlag == 1 || (t->StreamSet == 2 && t->Set2().State2 == 1)) return;
      DropSchedule(*t);
      // When this fails the task is neither reset nor queued, and the loop goes on with the next
      // one.
      if (!PrepareTaskFiles(n)) return;
      ResetTaskTransfer(n);
      LeaveErrorState(*t);
      // Unlike a plain start, this also accepts finished tasks and those at 100 percent.
      Enqueue(n, *t, StateValues::WaitingQueued);
      SetEpisodeStates(*t, 1);
      RepaintCategoryTree();
      RefreshTaskNode(n);
    });
  }
  PostStartQueued();
  RecountCategories(0);
}

void PMNAllStopClick(TTaskCommandView& view) {
  if (!view.AskYesNo(TxtStopAllQuestion)) return;
  PMStopAllClick();
}

void PMStopAllClick() {
  StopDownTasks(StopScope::All);
  RepaintCategoryTree();
}

// Marks nothing itself: it returns the selected tasks whose State is already Deleted. With 2, 5
// and 7 selected and only 5 deleted, the result holds just 5. The inner block releases the lock
// before the recount and the message.
std::vector<int32_t> DeleteListTasks(const std::vector<int32_t>& selected) {
  std::vector<int32_t> removed;
  if (selected.empty()) return removed;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    for (int32_t n : selected) {
      const DownTaskInfo* t = TaskAtLocked(n);
      if (t != nullptr && t->State == StateValues::Deleted) removed.push_back(n);
    }
  }
  RecountCategories(0);
  MainWindowQueue::Instance().PostMessage(WM_TASKLISTCHANGED, 0, 0);
  return removed;
}

void StopConverter(TTaskCommandView& view) {
  const TMainCommandHooks& h = MainCommandHooks();
  // An unset count hook is treated as no busy slots, so the question is not asked.
  if (!h.CountBusyConvertSlots || h.CountBusyConvertSlots() == 0) return;
  if (!view.AskYesNo(TxtConverterStopQuestion)) return;
  RunHook(h.StopBusyConvertSlots);
}

std::string CopyUrlsText(const std::vector<int32_t>& selected) {
  std::string text;
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (int32_t n : selected) {
    const DownTaskInfo* t = TaskAtLocked(n);
    if (t == nullptr) continue;
    // The line break follows the last address as well, and numbers without a task add no line.
    text += UrlWithoutLogin(t->SourceURL) + "\r\n";
  }
  return text;
}

// Clipboard monitoring is off while the text is set, so the program does not react to its own
// copy. The old MonitorClip value is kept and put back, 1 becoming 0 and then 1 again. Exceptions
// are caught here so that the two restoring lines still run.
void CopyToClipboard(TTaskCommandView& view, const std::string& text) {
  ClipWatchReady = false;
  const int32_t keep = MonitorClip.exchange(0);
  try {
    view.SetClipboardText(text);
  } catch (...) {
    AddCaughtErrorLine(-1, 0, "Copying to the clipboard failed");
  }
  MonitorClip = keep;
  ClipWatchReady = true;
}

void PMenuCopyURLClick(TTaskCommandView& view, const std::vector<int32_t>& selected) {
  CopyToClipboard(view, CopyUrlsText(selected));
}

// A locked list, a number below 1 or an unknown task returns before SetConvert is set. With none
// or several tasks selected, the live items are set but their three flags keep their defaults,
// since those depend on one task's CategoryKey.
TTaskMenuState PMenuHarlunePopup(const std::vector<int32_t>& selected, int32_t selCategoryId) {
  TTaskMenuState s;
  if (TaskListLock) return s;
  if (selected.size() == 1) {
    const int32_t n = selected[0];
    if (n <= 0) return s;
    const bool known = WithTask(n, [&](const DownTaskInfo* t) {
      s.SetLiveItems = true;
      if (t->CategoryKey == "16")
        s.ShowInPodcast = true;
      else if (!t->CategoryKey.empty() && t->CategoryKey[0] == '!')
        s.ShowInLiveManager = true;
      else
        s.AddToLiveManager = true;
    });
    if (!known) return s;
  } else {
    s.SetLiveItems = true;
  }
  s.SetConvert = true;
  s.Convert = selCategoryId == 30;
  return s;
}
