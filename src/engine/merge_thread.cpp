/*
 * Works through the merge queue on one background thread: an entry is taken out, its parts are
 * joined by the function that fits the mode, and the outcome goes into the task's state. The queue
 * and its count share one lock, the installed join and the thread pointer have a lock each, and
 * none of them is held while a join runs. A join that was stopped puts its entry back at the head
 * for the next thread.
 */
#include "engine/merge_thread.h"

#include <mutex>
#include <vector>

#include "engine/vosk_thread.h"
#include "tasks/categories.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "view/task_view.h"

namespace {

std::mutex g_real_join_lock;
TMergeJoin g_real_join;

std::mutex g_thread_lock;
std::shared_ptr<TMergeDataThread> g_thread;

// MergeQueue and MergingTaskQuan change together under it.
std::mutex g_queue_lock;

void CountDownMerge() {
  // The test and the decrement are two separate steps, so the count stays at or above 0 only
  // because callers hold g_queue_lock.
  if (MergingTaskQuan.load() > 0) MergingTaskQuan -= 1;
}

// The decimal task number of an entry; 0 when it is none.
int32_t EntryTaskNo(const std::string& entry) {
  // Nine digits are the limit so that n cannot overflow: 999999999 fits an int32_t, ten digits may
  // not.
  if (entry.empty() || entry.size() > 9) return 0;
  int32_t n = 0;
  for (char c : entry) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The first entry the thread may join, taken out of the queue; 0 when there is none. Entries
// that are no task number are dropped; tasks a worker still runs are left to it.
int32_t TakeNextEntry() {
  std::lock_guard<std::mutex> g(g_queue_lock);
  for (const std::string& entry : MergeQueue.Snapshot()) {
    const int32_t n = EntryTaskNo(entry);
    if (n == 0 || !TaskExists(n)) {
      // The position is looked up afresh, because earlier deletions in this pass shift the entries
      // behind them.
      const int32_t at = MergeQueue.IndexOf(entry);
      if (at >= 0) MergeQueue.Delete(at);
      continue;
    }
    if (RunningTasks.IndexOf(n) >= 0) continue;
    // Gone meanwhile: its worker took it.
    if (MergeQueue.Remove(n)) return n;
  }
  return 0;
}

}  // namespace

TMergeDataThread::~TMergeDataThread() {
  // Destroying a std::thread that is still joinable terminates the program, so the thread is ended
  // and joined first.
  Stop();
  Join();
}

void TMergeDataThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TMergeDataThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TMergeDataThread::Execute() {
  while (!stop_.load()) {
    const int32_t taskNo = TakeNextEntry();
    if (taskNo == 0) break;
    bool joined = true;
    std::string failure;
    if (MergeMode == 2 || MergeMode == 3) {
      TMergeJoin join;
      if (MergeMode == 2) {
        join = GetVoskHooks()->JoinAsfParts;
      } else {
        // The function is copied out and called after the lock is released, so a long join does
        // not hold up SetMergeRealJoin.
        std::lock_guard<std::mutex> g(g_real_join_lock);
        join = g_real_join;
      }
      if (join) {
        joined = join(taskNo, &stop_, failure);
      } else if (MergeMode == 2) {
        joined = false;
        failure = "Failed to join the parts";
      }
      if (!joined && failure.empty()) {
        // Stopped: the entry waits for the next thread.
        std::lock_guard<std::mutex> g(g_queue_lock);
        // MergingTaskQuan stays as it is, since the entry has not left for good.
        MergeQueue.Insert(0, taskNo);
        break;
      }
      if (!joined) MergeFailed = 1;
    }
    {
      // Counted down only after the join, so a task being joined still counts although its entry
      // is already out of the queue.
      std::lock_guard<std::mutex> g(g_queue_lock);
      CountDownMerge();
    }
    WithTask(taskNo, [&](DownTaskInfo* t) {
      if (joined) {
        t->State = StateValues::Finished;
        GetTaskStatusText(taskNo, t->StatusText);
        RecountFinishedTaskCategory(*t);
      } else {
        t->State = StateValues::Error;
        t->StatusText = failure;
      }
    });
    TaskTreeDirty = true;
    if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
  }
  MergeThreadBusy = 0;
  // Set last: StartMergeDataThread joins a thread that reports its end, and then waits only for
  // this function to return.
  ended_ = true;
}

void AddMergeEntry(int32_t taskNo) {
  std::lock_guard<std::mutex> g(g_queue_lock);
  MergingTaskQuan += 1;
  MergeQueue.Add(taskNo);
}

bool FinishMergeEntry(int32_t taskNo) {
  std::lock_guard<std::mutex> g(g_queue_lock);
  if (!MergeQueue.Remove(taskNo)) return false;
  CountDownMerge();
  return true;
}

void SetMergeRealJoin(TMergeJoin join) {
  std::lock_guard<std::mutex> g(g_real_join_lock);
  g_real_join = std::move(join);
}

bool StartMergeDataThread(uint8_t mode) {
  std::lock_guard<std::mutex> g(g_thread_lock);
  if (g_thread && !g_thread->Ended()) return false;
  if (g_thread) g_thread->Join();
  g_thread = std::make_shared<TMergeDataThread>(mode);
  g_thread->Start();
  return true;
}

void TerminateMergeDataThread() {
  std::lock_guard<std::mutex> g(g_thread_lock);
  if (g_thread) g_thread->Stop();
}

void StopAndJoinMergeDataThread() {
  std::shared_ptr<TMergeDataThread> th;
  {
    std::lock_guard<std::mutex> g(g_thread_lock);
    // Moved out under the lock but joined outside it, so the other calls are not blocked during
    // the wait; a later start finds no thread and creates one.
    th = std::move(g_thread);
  }
  if (th) {
    th->Stop();
    th->Join();
  }
}
