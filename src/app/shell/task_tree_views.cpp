/*
 * Turns the task table into the tree of task numbers that a view shows. The table is first copied
 * under DownTaskLock; choosing and nesting then work on that copy, so a view is built from one
 * moment of the table. The key picks the rule for the roots, and folder tasks pull in their
 * children recursively by matching ParentID to TaskID. A separate function at the end finds the
 * folder to open for a task, asking the disk with stat after the path has been copied out.
 */
#include "app/shell/task_tree_views.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "platform/ascii_text.h"
#include "platform/number_text.h"
#include "stations/station_table.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"

std::vector<TTaskViewRow> SnapshotTaskViewRows() {
  std::vector<TTaskViewRow> rows;
  std::lock_guard<TCriticalSection> guard(DownTaskLock);
  const int32_t n = DownTasks.Count();
  rows.reserve(size_t(n > 0 ? n : 0));
  for (int32_t i = 1; i <= n; ++i) {
    // Stopping at the first missing task keeps the copy free of gaps: the row at index k is task k
    // + 1, which RowOf relies on.
    const DownTaskInfo* t = TaskAtLocked(i);
    if (t == nullptr) break;
    TTaskViewRow r;
    r.TaskNo = i;
    r.TaskID = t->TaskID;
    r.ParentID = t->ParentID;
    r.State = t->State;
    r.Percent = t->Percent;
    r.IsFolder = t->IsFolder;
    r.TaskKind = t->TaskKind;
    r.NodeExpanded = t->NodeExpanded;
    r.PodcastTaskID = t->ReadPodcast().PodcastTaskID;
    r.CategoryKey = t->CategoryKey;
    r.ScheTime = t->ScheTime;
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {

bool IsStationKey(const std::string& key) { return !key.empty() && key[0] == '!'; }

// Not a podcast subscription: key other than "16", or an episode of one.
bool NotSubscription(const TTaskViewRow& r) {
  return r.CategoryKey != "16" || r.PodcastTaskID != 0;
}

// Task 3 is looked for at rows[2]. The number stored there must match as well, so a list that is
// not in table order gives null and not a wrong task. The pointer points into rows and ends with
// it.
const TTaskViewRow* RowOf(const std::vector<TTaskViewRow>& rows, int32_t taskNo) {
  if (taskNo < 1 || size_t(taskNo) > rows.size()) return nullptr;
  const TTaskViewRow& r = rows[size_t(taskNo - 1)];
  return r.TaskNo == taskNo ? &r : nullptr;
}

// Works depth first, with path holding the task numbers from the starting task down to this one.
// The result speaks for direct children only: the recursive call's answer is dropped, so an active
// grandchild opens its own parent but not the grandparent.
bool AddChildren(const std::vector<TTaskViewRow>& rows, int32_t parentTaskNo,
                 TTaskViewNode& parentNode, std::vector<int32_t>& path) {
  const TTaskViewRow* parent = RowOf(rows, parentTaskNo);
  if (parent == nullptr) return false;
  path.push_back(parentTaskNo);
  const bool parentIsStation = IsStationKey(parent->CategoryKey);
  bool active = false;
  for (const TTaskViewRow& r : rows) {
    if (r.State == 4 || r.ParentID != parent->TaskID) continue;
    // Station recordings and ordinary tasks are never nested in one another, even when the
    // ParentID matches.
    if (IsStationKey(r.CategoryKey) != parentIsStation) continue;
    // Stops endless recursion when parent links form a loop. If 1 and 2 name each other as parent,
    // starting at 1 adds 2, and below 2 the 1 is skipped because it is on the path.
    bool onPath = false;
    for (int32_t p : path) onPath = onPath || p == r.TaskNo;
    if (onPath) continue;
    TTaskViewNode child;
    child.TaskNo = r.TaskNo;
    if (r.State != 0 && r.State != 2) {
      parentNode.Expanded = true;
      active = true;
    }
    if (r.IsFolder != 0) {
      // The saved state comes first; the call below can only turn it on, for an active child, and
      // never off.
      child.Expanded = r.NodeExpanded != 0;
      AddChildren(rows, r.TaskNo, child, path);
    }
    parentNode.Children.push_back(std::move(child));
  }
  // Siblings must see just their own ancestors, so this task leaves the path again.
  path.pop_back();
  return active;
}

}  // namespace

bool AddChildTaskNodes(const std::vector<TTaskViewRow>& rows, int32_t parentTaskNo,
                       TTaskViewNode& parentNode) {
  if (parentTaskNo == 0) return false;
  std::vector<int32_t> path;
  return AddChildren(rows, parentTaskNo, parentNode, path);
}

TTaskView BuildTaskTreeView(const std::string& key, const std::vector<TTaskViewRow>& rows,
                            const std::vector<std::string>& waiting) {
  TTaskView view;
  if (key.empty()) return view;

  auto addFlat = [&](const TTaskViewRow& r) { view.Roots.push_back({r.TaskNo, false, {}}); };
  // Top-level tasks only; folder tasks bring their children.
  auto addWithChildren = [&](const TTaskViewRow& r, bool unfinishedView) {
    // A child task gets no root of its own here; it appears only below a folder that is shown.
    if (r.ParentID != 0) return;
    TTaskViewNode node;
    node.TaskNo = r.TaskNo;
    if (r.IsFolder == 1) {
      bool active = AddChildTaskNodes(rows, r.TaskNo, node);
      // Outside the unfinished view the saved state of a root is ignored, and only an active
      // direct child opens it.
      if (unfinishedView) node.Expanded = active || r.NodeExpanded != 0;
    }
    view.Roots.push_back(std::move(node));
  };
  auto sortedView = [&](int32_t column) {
    view.Options.SortColumn = column;
    view.Options.AutoSort = true;
  };

  // For "!12" the 12 is looked up as a station id. A text that is no number, or an unknown id,
  // gives an empty view with default options.
  if (IsStationKey(key)) {
    const std::optional<int32_t> id = sqtext::ParseInt32(key.substr(1));
    if (!id) return view;
    const int32_t entry = FindLiveBroadcastIndex(*id);
    if (entry == 0) return view;
    sortedView(8);
    view.Options.HeaderClicks = false;
    view.Options.HeaderClicksFrom = 1;
    uint8_t kind = 0;
    {
      std::lock_guard<TCriticalSection> guard(DownTaskLock);
      const TLiveBroadcaseInfo* lb = LiveBroadcast(entry);
      if (lb == nullptr) return view;
      // Only the kind is copied, so the lock is free again before the rows are walked.
      kind = lb->LBKind;
    }
    if (kind == 0) return view;  // a group shows nothing
    for (const TTaskViewRow& r : rows)
      if (r.State != 4 && r.CategoryKey == key) addWithChildren(r, false);
    return view;
  }

  // The queue keeps the order of the waiting list, so no sort column is set. Entries that are no
  // number or have no row are passed over.
  if (key == "5") {
    for (const std::string& entry : waiting) {
      const std::optional<int32_t> taskNo = sqtext::ParseInt32(entry);
      if (taskNo && RowOf(rows, *taskNo) != nullptr) view.Roots.push_back({*taskNo, false, {}});
    }
    return view;
  }

  const bool builtIn = key == "1" || key == "2" || key == "6" || key == "3" || key == "4" ||
                       key == "7";
  if (builtIn) {
    sortedView(14);
  } else {
    sortedView(11);
    view.Options.DragAllowed = true;
    view.Options.HeaderClicks = true;
  }
  for (const TTaskViewRow& r : rows) {
    if (r.TaskKind != 0) continue;
    if (key == "1") {
      if (r.State != 2 && r.State != 4 && NotSubscription(r)) addWithChildren(r, true);
    } else if (key == "2") {
      if (r.Percent != 100 && r.State == 0 && r.ScheTime.empty() && NotSubscription(r))
        addWithChildren(r, false);
    } else if (key == "6") {
      if (!sqtext::Trim(r.ScheTime).empty()) addFlat(r);
    } else if (key == "3") {
      if ((r.State == 1 || r.State == 8 || r.State == 9) && r.IsFolder == 0) addFlat(r);
    } else if (key == "4") {
      if (r.State == 10 && NotSubscription(r)) addFlat(r);
    } else if (key == "7") {
      if (r.Percent != 100 && r.State == 3) addFlat(r);
    } else {
      // A category lists finished percentages only: a task at 99 is left out, one at 100 is shown
      // unless its state is 4, 5 or 6.
      if (r.State != 4 && r.State != 5 && r.State != 6 && r.Percent == 100 &&
          r.CategoryKey == key && r.CategoryKey != "16")
        addWithChildren(r, false);
    }
  }
  return view;
}

TTaskView ShowTaskTreeView(const std::string& key) {
  // Rows and queue are copied one after the other, so a queued number may lack a row;
  // BuildTaskTreeView skips it.
  std::vector<TTaskViewRow> rows = SnapshotTaskViewRows();
  return BuildTaskTreeView(key, rows, WaitingTasks.Snapshot());
}

std::string ContainingFolderToOpen(int32_t taskNo) {
  std::string path;
  const bool known = WithTask(taskNo, [&](const DownTaskInfo& t) {
    path = t.State == StateValues::Finished ? t.LocalPath : TempPathOf(t.LocalPath);
  });
  if (!known) return {};
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // The slash stays: "/music/a.mp3" gives "/music/", and a file directly under the root gives "/".
  const std::string folder = path.substr(0, slash + 1);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return folder;
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
  return {};
}
