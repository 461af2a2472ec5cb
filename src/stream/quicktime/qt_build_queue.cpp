/*
 * Builds QuickTime files from captured recordings in the background, one task at a time.
 * RunQtBuildQueue takes task numbers off QtBuildQueue and passes each to BuildTask, which writes
 * the outcome into the task and its log. QtBuildRunning tells whoever queues a task that a loop is
 * already at work. Starting and stopping share one thread object under g_thread_lock.
 */
#include "stream/quicktime/qt_build_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/path_policy.h"
#include "stream/quicktime/qt_file_builder.h"
#include "stream/quicktime/qt_frame_file.h"
#include "tasks/categories.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "view/task_view.h"

namespace {

std::mutex g_thread_lock;
std::thread g_thread;
std::atomic<bool> g_stop{false};

bool NonEmptyFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void BuildTask(int32_t taskNo, const std::atomic<bool>* stop) {
  std::string local;
  if (!WithTask(taskNo, [&](const DownTaskInfo& t) { local = t.LocalPath; })) return;
  TQtBuildResult r;
  // The build runs outside WithTask on a copied path, so the task may be gone when it ends; the
  // second WithTask below then returns false.
  if (!local.empty()) r = BuildQuickTimeFile({local + ".hdr", QtFramePath(local, 0), local, stop});
  const bool built = r.Ok && NonEmptyFile(r.TargetPath);
  const std::string failure = "Error. QuickTime file not built: " + (r.Error.empty() ? std::string("no file") : r.Error);
  TVoskThread::AddTaskLog(taskNo - 1, 0, built ? TaskLogKind::Success : TaskLogKind::Error,
                          built ? "QuickTime file built" : failure);
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    if (r.Short) {
      // Not finished: the capture stays for another try.
      t->State = StateValues::Stopped;
      // Reaching 45000 of 60000 ms gives 75. The cap of 99 keeps an unfinished file from showing
      // as complete, and the lower bound of 1 avoids dividing by zero.
      t->Percent = static_cast<int32_t>(std::min<int64_t>(99, r.ReachMs * 100 / std::max<int64_t>(r.LengthMs, 1)));
      GetTaskStatusText(taskNo, t->StatusText);
    } else if (built) {
      // A file that stood at the task's name stays; the task names the one written.
      t->LocalPath = r.TargetPath;
      t->FileName = PathPolicy::ExtractFileName(r.TargetPath);
      t->State = StateValues::Finished;
      t->Percent = 100;
      GetTaskStatusText(taskNo, t->StatusText);
    } else {
      t->State = StateValues::Error;
      t->StatusText = failure;
    }
  });
  if (!known) return;
  // The parent counted the capture as done; a failed build is not.
  UpdateParentAfterRun(taskNo);
  WithTask(taskNo, [](const DownTaskInfo& t) { RecountFinishedTaskCategory(t); });
  if (TaskViewRequests* v = GetTaskViewRequests()) {
    v->RefreshTaskNode(taskNo);
    v->RefreshCategoryTree();
  }
}

}  // namespace

void RunQtBuildQueue(const std::atomic<bool>* stop) {
  const auto stopped = [&] { return stop != nullptr && stop->load(); };
  for (;;) {
    // Only this loop takes entries; workers append.
    while (!stopped() && !QtBuildQueue.Empty()) {
      const std::string entry = QtBuildQueue.Get(0);
      // Removed before the build, so a task queued again meanwhile gets an entry of its own.
      QtBuildQueue.Delete(0);
      int32_t taskNo = 0;
      if (TextToInt32(entry, taskNo) && taskNo >= 1) BuildTask(taskNo, stop);
    }
    QtBuildRunning = false;
    // A task queued after the last look found the flag still set and posted nothing.
    if (stopped() || QtBuildQueue.Empty() || QtBuildRunning.exchange(true)) return;
  }
}

void StartQtBuildThread() {
  std::lock_guard<std::mutex> g(g_thread_lock);
  // Assigning to a std::thread that is still joinable ends the program, so the previous run is
  // joined first, which waits for it if it is still working.
  if (g_thread.joinable()) g_thread.join();
  g_stop = false;
  g_thread = std::thread([] { RunQtBuildQueue(&g_stop); });
}

void StopAndJoinQtBuildThread() {
  std::lock_guard<std::mutex> g(g_thread_lock);
  // Set before the join, since both the loop and the running build are given this flag. Entries
  // not yet taken stay in the queue.
  g_stop = true;
  if (g_thread.joinable()) g_thread.join();
  g_stop = false;
}
