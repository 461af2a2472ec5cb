/*
 * Gives the window plain-value access to the task model. The selection lives in atomics, so
 * reading it takes no lock, while table rows are reached under DownTaskLock or through WithTask.
 * The category tree is built as a flat list whose entries name their parent by index.
 */
#include "app/shell/main_window_state.h"

#include <functional>
#include <mutex>
#include <unordered_set>

#include "actions/start_stop.h"
#include "tasks/categories.h"
#include "tasks/task_globals.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"

int32_t SelectedTaskNo() { return SelTaskNo.load(); }
void SetSelectedTaskNo(int32_t taskNo) { SelTaskNo = taskNo; }
int32_t SelectedConnNo() { return SelConnNo.load(); }
void SetSelectedConnNo(int32_t connNo) { SelConnNo = connNo; }
int32_t SelectedCategoryId() { return SelCategoryId.load(); }
void SetSelectedCategoryId(int32_t id) { SelCategoryId = id; }

void SelectCategoryAt(int32_t position) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  if (const QKFileCategory* c = CategoryAt(position)) SelCategoryId = c->CategoryID;
}

void ShowTaskInDownloadList(int32_t taskNo) { ShowCategoryTasks(taskNo); }

bool ClearSelectedConnLog() {
  const int32_t t = SelTaskNo.load(), c = SelConnNo.load();
  // Both numbers count from 1, so connection 3 is element 2 of PimDownLogs; 0 means nothing is
  // selected.
  if (t < 1 || c < 1) return false;
  return WithTask(t, [c](DownTaskInfo& rec) {
           if (size_t(c) > rec.PimDownLogs.size()) return false;
           // Only the line count is reset here.
           rec.PimDownLogs[size_t(c) - 1].LogLineQuan = 0;
           return true;
         }).value_or(false);
}

void StopDownTasksOf(uint8_t scope) { StopDownTasks(scope); }
void StopAllDownTasks() { StopDownTasks(StopScope::All); }

std::vector<TCategoryTreeEntry> CategoryTreeEntries() {
  std::vector<TCategoryTreeEntry> out;
  const int32_t quan = FileCategories.Count();
  auto exists = [quan](int32_t pos) { return pos >= 1 && pos <= quan; };
  if (exists(1)) {
    const int32_t unfinished = int32_t(out.size());
    out.push_back({1, -1});
    // With 8 or more positions, these take indexes 1 to 5 under node 0, and "Finished" becomes
    // node 6.
    for (int32_t pos : {2, 3, 4, 5, 7})
      if (exists(pos)) out.push_back({pos, unfinished});
  }
  if (exists(8)) {
    const int32_t finished = int32_t(out.size());
    out.push_back({8, -1});
    // Two categories with one id can make a circle: an id already on the path is not entered again.
    std::unordered_set<int32_t> path;
    std::function<void(int32_t, int32_t)> addBelow = [&](int32_t parentId, int32_t parentNode) {
      if (!path.insert(parentId).second) return;
      for (int32_t pos = 1; pos <= FileCategories.Count(); ++pos) {
        QKFileCategory c;
        {
          // Held only to copy one row, not during the recursion; a position that has vanished
          // meanwhile is skipped.
          std::lock_guard<TCriticalSection> g(DownTaskLock);
          const QKFileCategory* p = CategoryAt(pos);
          if (p == nullptr) continue;
          c = *p;
        }
        if (c.DeleteFlag != 0 || c.ParentID != parentId || parentId == 0) continue;
        // Taken before the push, this is the new node's own index, which its children need as
        // parent.
        const int32_t node = int32_t(out.size());
        out.push_back({pos, parentNode});
        addBelow(c.CategoryID, node);
      }
      // Only the current path counts, so the same id may be entered again in another branch.
      path.erase(parentId);
    };
    // 30 is a category id, matched against ParentID, whereas 8 above is a table position.
    addBelow(30, finished);
  }
  return out;
}

void RefreshTaskListRow(TaskListNodes& list, int32_t taskNo) { ApplyTaskNodeRefresh(list, taskNo); }
