/*
 * Answers the events of the podcast tree, the finished list and the feed directory by reading and
 * changing the shared task table. A tree node carries only a task number and an episode number, so
 * a handler looks the records up again under DownTaskLock each time and keeps no pointers between
 * events. The usual path is to check and copy under the lock, leave that scope, and then call the
 * view, the actions or QueueTaskForStart with the copies. Deleting is different: it repaints the
 * category tree through its actions while the lock is held. An episode's ItemState is kept apart
 * from the State of its download task, and handlers that change one often have to adjust the
 * other.
 */
#include "app/stations/podcast_page.h"

#include <sys/stat.h>

#include <mutex>

#include "actions/add_task.h"
#include "app/shell/main_window_globals.h"
#include "platform/path_policy.h"
#include "stations/podcast_directory.h"
#include "tasks/categories.h"
#include "tasks/format_settings.h"
#include "tasks/options.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"
#include "view/task_view.h"

namespace {

using Lock = std::lock_guard<TCriticalSection>;

// An empty path, a failed stat and a folder all give false. stat follows symbolic links, so a link
// to a regular file counts as a file.
bool IsFile(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Both waiting states hold a place in the queue, so code that moves a task out of either one must
// also lower WaitingTaskQuan and remove the task from WaitingTasks.
bool IsWaiting(int32_t state) { return state == StateValues::Waiting || state == StateValues::WaitingQueued; }
bool IsBusy(int32_t state) { return state == StateValues::Running || IsWaiting(state); }

// The node's episode; nullptr for a subscription node or a missing record. Caller holds the lock.
TPodcastItemInfo* ItemOf(const PodcastNodeData& d) {
  // Episode numbers are 1-based and 0 stands for the subscription itself: number 3 reads
  // PodcastItems[2], and with three records number 4 gives nullptr. The returned pointer goes
  // straight into the vector, so it must not be kept after the lock is released or the vector is
  // resized.
  if (d.PNItemNo < 1) return nullptr;
  DownTaskInfo* t = TaskAtLocked(d.PNTaskNo);
  if (t == nullptr || static_cast<size_t>(d.PNItemNo) > t->Podcast().PodcastItems.size()) return nullptr;
  return &t->Podcast().PodcastItems[static_cast<size_t>(d.PNItemNo - 1)];
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Takes a waiting task off the queue.
void Unqueue(int32_t taskNo, const PodcastPageActions* actions) {
  // The counter and the list have to change together. State is left as it is, and both callers
  // overwrite it right afterwards, under the lock they already hold.
  WaitingTaskQuan -= 1;
  WaitingTasks.Remove(taskNo);
  RefreshTaskNode(taskNo);
  if (actions && actions->RepaintCategoryTree) actions->RepaintCategoryTree();
}

// A podcast's download task marked deleted (its file stays).
void DeleteDownloadTask(int32_t taskNo, const PodcastPageActions* actions) {
  DownTaskInfo* t = TaskAtLocked(taskNo);
  if (t == nullptr) return;
  // This has to come before State is overwritten, because IsWaiting reads State and could not tell
  // afterwards that the task still holds a place in the queue.
  if (IsWaiting(t->State)) Unqueue(taskNo, actions);
  t->State = StateValues::Deleted;
  GetTaskStatusText(taskNo, t->StatusText);
}

}  // namespace

PodcastPageActions DefaultPodcastPageActions() {
  PodcastPageActions a;
  a.AddEpisodeTask = [](const std::string& url, int32_t sub, int32_t item) {
    // ParentNo and PodcastItem tie the new task to its subscription and episode. Category "16" is
    // also the one GotoPodcastNode insists on, so the two must stay equal.
    AddDownTask({.Url = url, .Category = "16", .ParentNo = sub, .StartNow = true, .PodcastItem = item});
  };
  a.ShowCategoryTasks = [](int32_t n) { ShowCategoryTasks(n); };
  a.StopConnections = [](int32_t n) { PostStopConnection(n, 0, 0); };
  a.RepaintCategoryTree = [] {
    // Without a registered view the pointer is null and the repaint is simply dropped.
    if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
  };
  return a;
}

// ---- cells ----

std::vector<std::string> PodcastColumnHeaders() {
  return {"Podcast", "Status", "Schedule", "Time", "Release Date", "Description", "URL", "PodDateTime"};
}

// Each limit is exclusive, so a size equal to it moves on to the next unit: 1023 stays "1023
// Bytes", 1024 is divided to 1 and gets "K", and 1048576 is divided to 1 and gets "M".
std::string PodcastSizeText(int64_t size) {
  if (size < 1024) return std::to_string(size) + " Bytes";
  if (size < 1048576) return FormatFloat(static_cast<double>(size) / 1024, 2) + "K";
  if (size < 1073741824) return FormatFloat(static_cast<double>(size) / 1048576, 2) + "M";
  return FormatFloat(static_cast<double>(size) / 1073741824, 2) + "G";
}

// Running and waiting win over the time of the last check. That time is read by position: 12
// episodes and "202403051430" give "12 episode(s) (Checked: 2024-03-05 14:30)", and digits after
// the twelfth are ignored.
std::string SubscriptionStatusText(int32_t episodeQuan, int32_t state, const std::string& last) {
  const std::string head = std::to_string(episodeQuan) + " " + "episode(s)" + " (";
  if (state == StateValues::Running) return head + "Updating" + ")";
  if (IsWaiting(state)) return head + "wait for updating" + ")";
  if (last.empty()) return head + "Checked" + ": " + ")";
  // substr throws when its start lies beyond the end, so the start is tested first. A short value
  // then just leaves gaps: "20240305" ends as "2024-03-05 :".
  auto part = [&](size_t from, size_t n) { return from < last.size() ? last.substr(from, n) : std::string(); };
  return head + "Checked" + ": " + part(0, 4) + "-" + part(4, 2) + "-" + part(6, 2) + " " + part(8, 2) + ":" +
         part(10, 2) + ")";
}

// A total of 0 gives an empty text in every state, even when finished. Otherwise an unfinished
// task at 40 percent of 512 bytes reads "40%(512 Bytes)", while a finished one shows the size
// alone.
std::string EpisodeStatusText(int32_t state, int32_t percent, int64_t totalSize) {
  if (totalSize == 0) return std::string();
  const std::string size = PodcastSizeText(totalSize);
  if (state == StateValues::Finished) return size;
  return std::to_string(percent) + "%(" + size + ")";
}

std::string PodcastCellText(const PodcastNodeData& d, int column) {
  // Tested before the lock is taken, so a repaint during shutdown stays away from the task table.
  if (ExitStarted || d.PNTaskNo < 1) return std::string();
  // Held until return, because the strings are copied straight out of the records.
  Lock lock(DownTaskLock);
  const DownTaskInfo* t = TaskAtLocked(d.PNTaskNo);
  if (t == nullptr) return std::string();
  if (d.PNItemNo < 1) {
    switch (column) {
      case ColPodcast: return t->Podcast().EpisodeTitle.empty() ? std::string("[Empty]") : t->Podcast().EpisodeTitle;
      case ColStatus: return SubscriptionStatusText(t->Podcast().EpisodeQuan, t->State, t->Podcast().LastCheckTime);
      case ColReleaseDate: return t->Podcast().EpisodeDate;
      case ColDescription: return Cut(t->Comment, 50);
      case ColURL: return t->SourceURL;
      default: return std::string();
    }
  }
  const TPodcastItemInfo* e = ItemOf(d);
  if (e == nullptr) return std::string();
  switch (column) {
    case ColPodcast: return e->ItemTitle;
    case ColStatus: {
      // An ItemTaskIndex of 0 means the episode has no download task, which leaves the cell blank.
      // The text follows the State of that task, not the episode's own ItemState.
      const DownTaskInfo* task = e->ItemTaskIndex > 0 ? TaskAtLocked(e->ItemTaskIndex) : nullptr;
      return task ? EpisodeStatusText(task->State, task->Percent, task->TotalSize) : std::string();
    }
    case ColTime: return std::string();
    case ColReleaseDate: return e->PubDateText;
    case ColDescription: return Cut(e->ItemDescription, 50);
    case ColURL: return e->EnclosureURL;
    case ColPodDateTime: return e->PubDate;
    default: return std::string();
  }
}

int32_t PodcastCellImage(const PodcastNodeData& d, int column, bool expanded) {
  if (ExitStarted || d.PNTaskNo < 1) return -1;
  Lock lock(DownTaskLock);
  const DownTaskInfo* t = TaskAtLocked(d.PNTaskNo);
  if (t == nullptr) return -1;
  // An episode's icon depends on its own ItemState, unlike its status text, which comes from the
  // download task. Only the first column carries one.
  if (d.PNItemNo > 0) {
    const TPodcastItemInfo* e = ItemOf(d);
    if (e == nullptr || column != ColPodcast) return -1;
    if (e->ItemState == 1) return 5;
    if (IsWaiting(e->ItemState)) return 30;
    if (e->ItemState == 2) return 8;
    return 9;
  }
  switch (column) {
    case ColPodcast:
      // A collapsed subscription takes over the icon of an episode in state 1, since that
      // episode's own row is hidden. Once expanded, the episode rows show it themselves and the
      // subscription has none.
      if (!expanded)
        for (const TPodcastItemInfo& e : t->Podcast().PodcastItems)
          if (e.ItemState == 1) return 5;
      return -1;
    case ColStatus:
      if (t->State == StateValues::Running) return 5;
      return IsWaiting(t->State) ? 30 : -1;
    case ColSchedule: return t->Podcast().PodcastSchedule == 1 ? 37 : 36;
    default: return -1;
  }
}

// The caption must match exactly, including case; one that is not listed gives -1, so a renamed
// menu entry loses its image until this table is changed too.
int32_t PodcastMenuImage(const std::string& caption) {
  static const std::pair<const char*, int32_t> images[] = {
      {"Add", 55},           {"Delete", 56},          {"Properties", 61},       {"Update podcast", 63},
      {"Get the episode", 60}, {"Stop", 62},           {"Full Expand", 58},      {"Full Collapse", 59},
      {"Show description", 57}, {"Show in download category", 70}};
  for (const auto& [text, image] : images)
    if (caption == text) return image;
  return -1;
}

// Subscriptions are never grey. An episode is grey until its ItemState is 2, and a node whose
// record is gone counts as grey as well.
bool PodcastNodeGrey(const PodcastNodeData& d) {
  if (d.PNItemNo < 1) return false;
  Lock lock(DownTaskLock);
  const TPodcastItemInfo* e = ItemOf(d);
  return e == nullptr || e->ItemState != 2;
}

std::string PodcastNodeHint(const PodcastNodeData& d) {
  if (ExitStarted || d.PNTaskNo < 1) return std::string();
  Lock lock(DownTaskLock);
  const DownTaskInfo* t = TaskAtLocked(d.PNTaskNo);
  if (t == nullptr) return std::string();
  std::string url = t->SourceURL, desc = t->Comment;
  if (d.PNItemNo > 0) {
    const TPodcastItemInfo* e = ItemOf(d);
    if (e == nullptr) return std::string();
    url = e->EnclosureURL;
    desc = e->ItemDescription;
  }
  // Exactly 50 bytes stay whole; from 51 on the text is cut to 50 and marked with dots, unlike the
  // table cells, which are cut without a mark.
  if (desc.size() > 50) desc = desc.substr(0, 50) + "...";
  return std::string("URL") + ": " + url + "\r\n" + "Description" + ": " + desc;
}

// ---- tree events ----

void PodcastNodeExpanded(TPodcastTree& tree, uint64_t id) {
  TPodcastTree::Node* n = tree.Find(id);
  if (n == nullptr) return;
  n->Expanded = true;
  // Only a root node stands for a subscription, and NodeExpanded in its task remembers the tree
  // state. An episode node has nothing to store.
  if (n->Parent != 0) return;
  Lock lock(DownTaskLock);
  if (DownTaskInfo* t = TaskAtLocked(n->Data.PNTaskNo)) t->NodeExpanded = 1;
}

void PodcastNodeCollapsed(TPodcastTree& tree, uint64_t id) {
  TPodcastTree::Node* n = tree.Find(id);
  if (n == nullptr) return;
  n->Expanded = false;
  if (n->Parent == 0) {
    Lock lock(DownTaskLock);
    if (DownTaskInfo* t = TaskAtLocked(n->Data.PNTaskNo)) t->NodeExpanded = 0;
  }
  // The selection moves to the collapsed node alone. Otherwise episodes hidden by the collapse
  // would stay selected, and a later delete or stop would still act on them.
  tree.ClearSelection();
  tree.Select(id);
}

void PodcastColumnClick(TPodcastTree& tree, int column, bool ctrlOrShift, PodcastPageView& view) {
  // Clicks with Ctrl or Shift are left to the selection. Only a plain click on the schedule column
  // switches the setting, and then only for a subscription node.
  if (column != ColSchedule || ctrlOrShift) return;
  const TPodcastTree::Node* n = tree.Find(tree.FirstSelected());
  if (n == nullptr || n->Data.PNItemNo != 0) return;
  {
    Lock lock(DownTaskLock);
    DownTaskInfo* t = TaskAtLocked(n->Data.PNTaskNo);
    if (t == nullptr) return;
    // Anything other than 1 counts as off and becomes 1, so repeated clicks go back and forth
    // between 0 and 1.
    t->Podcast().PodcastSchedule = t->Podcast().PodcastSchedule == 1 ? 0 : 1;
  }
  view.RepaintPodcastTree();
}

void PodcastDoubleClick(const TPodcastTree& tree, PodcastPageView& view) {
  const TPodcastTree::Node* n = tree.Find(tree.FirstSelected());
  if (n == nullptr) return;
  std::string path;
  {
    Lock lock(DownTaskLock);
    const TPodcastItemInfo* e = ItemOf(n->Data);
    if (e == nullptr || e->ItemTaskIndex < 1) return;
    const DownTaskInfo* task = TaskAtLocked(e->ItemTaskIndex);
    if (task == nullptr || task->State != StateValues::Finished) return;
    path = task->LocalPath;
  }
  // The disk is looked at only after the lock is released, so a slow drive does not hold up other
  // users of the task table. A file that is gone is passed over silently here, whereas
  // FinishedDoubleClick shows a message.
  if (IsFile(path)) view.OpenFile(path);
}

// ---- menu ----

PodcastMenuState PodcastMenuPopup(const TPodcastTree& tree) {
  PodcastMenuState m;
  const size_t s = tree.SelectedIds().size();
  if (s == 0) return m;
  m.Delete = m.Update = m.Get = m.Renew = m.Stop = true;
  if (s == 1) {
    const TPodcastTree::Node* n = tree.Find(tree.FirstSelected());
    m.Properties = n && n->Data.PNItemNo == 0;
    m.ShowDescription = m.ShowInCategory = true;
  }
  return m;
}

void PodcastAddClick(PodcastPageView& view) { view.ShowPodcastPropertyWin(0, 0, {}, {}, {}); }

void PodcastPropertiesClick(const TPodcastTree& tree, PodcastPageView& view) {
  const TPodcastTree::Node* n = tree.Find(tree.FirstSelected());
  if (n == nullptr || n->Data.PNTaskNo < 1) return;
  // An episode is sent to the description window instead, although the menu offers Properties for
  // subscriptions only.
  if (n->Data.PNItemNo > 0) {
    PodcastShowDescriptionClick(tree, view);
    return;
  }
  // A first argument of 1 goes with the number of an existing subscription; both ways of adding
  // one pass 0 and 0.
  view.ShowPodcastPropertyWin(1, n->Data.PNTaskNo, {}, {}, {});
}

void PodcastDeleteClick(TPodcastTree& tree, PodcastPageView& view) {
  if (tree.SelectedIds().empty() || !view.AskYesNo(PodcastDeleteQuestion)) return;
  const PodcastPageActions actions = DefaultPodcastPageActions();
  // From the last node to the first, so an episode goes before its subscription.
  std::vector<TPodcastTree::Node> nodes = tree.Nodes();
  // The loop walks a copy, because tree.Delete changes the tree's own nodes on the way. If an
  // episode and its subscription are both selected, the episode is already in state 4 when the
  // subscription's turn comes and is not counted out twice.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (!it->Selected || it->Data.PNTaskNo < 1) continue;
    Lock lock(DownTaskLock);
    DownTaskInfo* sub = TaskAtLocked(it->Data.PNTaskNo);
    if (sub == nullptr) continue;
    if (it->Data.PNItemNo > 0) {
      TPodcastItemInfo* e = ItemOf(it->Data);
      // An episode in state 1 is kept. One in state 4 has already been deducted, and passing it
      // again would lower EpisodeQuan a second time.
      if (e == nullptr || e->ItemState == 1 || e->ItemState == 4) continue;
      // The record is marked, not erased, because nodes refer to episodes by position: erasing the
      // second record would make the node for episode 3 show the former fourth.
      e->ItemState = 4;
      sub->Podcast().EpisodeQuan -= 1;
      if (e->ItemTaskIndex >= 1) DeleteDownloadTask(e->ItemTaskIndex, &actions);
      tree.Delete(it->Id);
      continue;
    }
    if (sub->State == StateValues::Running) continue;
    bool running = false;
    // All episodes are looked at before the first one is changed, so a subscription with an
    // episode in state 1 is left wholly untouched instead of being half deleted.
    for (const TPodcastItemInfo& e : sub->Podcast().PodcastItems) running = running || e.ItemState == 1;
    if (running) continue;
    for (TPodcastItemInfo& e : sub->Podcast().PodcastItems) {
      // Episodes deleted before were counted out already.
      if (e.ItemState != 4) sub->Podcast().EpisodeQuan -= 1;
      e.ItemState = 4;
      if (e.ItemTaskIndex >= 1) DeleteDownloadTask(e.ItemTaskIndex, &actions);
    }
    if (IsWaiting(sub->State)) Unqueue(it->Data.PNTaskNo, &actions);
    sub->State = StateValues::Deleted;
    GetTaskStatusText(it->Data.PNTaskNo, sub->StatusText);
    tree.Delete(it->Id);
  }
  view.RepaintPodcastTree();
}

void PodcastUpdateClick(const TPodcastTree& tree, PodcastPageView& view) {
  for (uint64_t id : tree.SelectedIds()) {
    const TPodcastTree::Node* n = tree.Find(id);
    if (n == nullptr || n->Data.PNItemNo != 0 || n->Data.PNTaskNo < 1) continue;
    int32_t state = 0;
    {
      Lock lock(DownTaskLock);
      const DownTaskInfo* t = TaskAtLocked(n->Data.PNTaskNo);
      if (t == nullptr) continue;
      state = t->State;
    }
    // Only State was copied out, so QueueTaskForStart is called with the lock released. Running,
    // waiting and deleted subscriptions are passed over.
    if (!IsBusy(state) && state != StateValues::Deleted) QueueTaskForStart(n->Data.PNTaskNo, StateValues::WaitingQueued, true);
  }
  view.RepaintPodcastTree();
}

void PodcastGetClick(const TPodcastTree& tree, PodcastPageView& view, const PodcastPageActions& actions) {
  for (uint64_t id : tree.SelectedIds()) {
    const TPodcastTree::Node* n = tree.Find(id);
    if (n == nullptr || n->Data.PNTaskNo < 1 || n->Data.PNItemNo < 1) continue;
    std::string url;
    bool add = false;
    int32_t queueNo = 0;
    {
      Lock lock(DownTaskLock);
      TPodcastItemInfo* e = ItemOf(n->Data);
      if (e == nullptr) continue;
      // Without a task ID the episode has never been given a download task, so one is added. With
      // an ID, only ItemState 0 leads to queueing the existing task again; other states leave the
      // episode alone.
      if (e->ItemTaskID < 1) {
        add = true;
        url = e->EnclosureURL;
      } else if (e->ItemState == 0) {
        const int32_t taskNo = FindTaskById(e->ItemTaskID);
        const DownTaskInfo* task = TaskAtLocked(taskNo);
        // A task that already runs or waits is not queued a second time.
        if (task != nullptr && !IsBusy(task->State) && task->State != StateValues::Deleted) {
          // Set under the same lock as the test above, so a second click finds a state other than
          // 0 and does not queue the task again.
          e->ItemState = 5;
          queueNo = taskNo;
        }
      }
    }
    if (add) {
      if (actions.AddEpisodeTask) actions.AddEpisodeTask(url, n->Data.PNTaskNo, n->Data.PNItemNo);
      if (actions.RepaintCategoryTree) actions.RepaintCategoryTree();
    } else if (queueNo > 0) {
      QueueTaskForStart(queueNo, StateValues::Waiting, false);
    }
  }
  view.RepaintPodcastTree();
}

void PodcastRenewClick(const TPodcastTree& tree, PodcastPageView& view, const PodcastPageActions& actions) {
  if (tree.SelectedIds().empty() || !view.AskYesNo(PodcastRenewQuestion)) return;
  for (uint64_t id : tree.SelectedIds()) {
    const TPodcastTree::Node* n = tree.Find(id);
    if (n == nullptr || n->Data.PNTaskNo < 1 || n->Data.PNItemNo < 1) continue;
    std::string url;
    bool add = false;
    int32_t queueNo = 0;
    {
      Lock lock(DownTaskLock);
      TPodcastItemInfo* e = ItemOf(n->Data);
      if (e == nullptr) continue;
      if (e->ItemTaskID >= 1) {
        const int32_t taskNo = FindTaskById(e->ItemTaskID);
        const DownTaskInfo* task = TaskAtLocked(taskNo);
        // Unlike PodcastGetClick, this accepts every ItemState except 1, so an episode in state 2
        // is fetched again, which is why the question comes first. The task itself must still
        // exist and be neither busy nor deleted.
        if (e->ItemState != 1 && task != nullptr && !IsBusy(task->State) && task->State != StateValues::Deleted) {
          e->ItemState = 1;
          queueNo = taskNo;
        }
      } else {
        add = true;
        url = e->EnclosureURL;
      }
    }
    if (add) {
      if (actions.AddEpisodeTask) actions.AddEpisodeTask(url, n->Data.PNTaskNo, n->Data.PNItemNo);
      if (actions.RepaintCategoryTree) actions.RepaintCategoryTree();
    } else if (queueNo > 0) {
      QueueTaskForStart(queueNo, StateValues::WaitingQueued, false);
    }
  }
  view.RepaintPodcastTree();
}

void PodcastStopClick(const TPodcastTree& tree, PodcastPageView& view, const PodcastPageActions& actions) {
  const std::vector<uint64_t> selected = tree.SelectedIds();
  if (selected.empty()) return;
  // The first pass turns the selected nodes into task numbers under one lock. The second handles
  // them one by one, so that StopConnections and the repaints run with the lock released.
  std::vector<int32_t> tasks;
  {
    Lock lock(DownTaskLock);
    for (uint64_t id : selected) {
      const TPodcastTree::Node* n = tree.Find(id);
      if (n == nullptr) continue;
      if (n->Data.PNItemNo == 0) {
        tasks.push_back(n->Data.PNTaskNo);
      } else if (const TPodcastItemInfo* e = ItemOf(n->Data)) {
        if (e->ItemTaskID >= 1) tasks.push_back(FindTaskById(e->ItemTaskID));
      }
    }
  }
  for (int32_t taskNo : tasks) {
    // Drops episodes whose task ID led to no usable task number.
    if (taskNo < 1) continue;
    bool stop = false;
    {
      Lock lock(DownTaskLock);
      DownTaskInfo* t = TaskAtLocked(taskNo);
      if (t == nullptr) continue;
      // A waiting task is stopped on the spot by changing its State. A running one only gets the
      // stop request further down, and its State is not touched here.
      if (IsWaiting(t->State)) {
        if (t->Percent == 100) t->SeqNo = 0;
        t->State = StateValues::Stopped;
        GetTaskStatusText(taskNo, t->StatusText);
        // The same two steps as in Unqueue, but the refresh waits until the lock is released.
        WaitingTaskQuan -= 1;
        WaitingTasks.Remove(taskNo);
        // If the task belongs to an episode, the episode goes back to 0; PodcastGetClick queues an
        // existing task only from that state, so without this it could not be fetched again that
        // way. Deleted episodes keep their 4.
        if (t->ReadPodcast().PodcastTaskID > 0) {
          if (DownTaskInfo* sub = TaskAtLocked(FindTaskById(t->ReadPodcast().PodcastTaskID)))
            for (TPodcastItemInfo& e : sub->Podcast().PodcastItems)
              if (e.ItemState != 4 && e.ItemTaskIndex == taskNo) e.ItemState = 0;
        }
      } else if (t->State == StateValues::Running) {
        stop = true;
      } else {
        // A task that neither waits nor runs needs nothing, which also makes a number that appears
        // twice in the list harmless.
        continue;
      }
    }
    if (stop) {
      if (actions.StopConnections) actions.StopConnections(taskNo);
    } else {
      RefreshTaskNode(taskNo);
      if (actions.RepaintCategoryTree) actions.RepaintCategoryTree();
    }
  }
  if (actions.RepaintCategoryTree) actions.RepaintCategoryTree();
  view.RepaintPodcastTree();
}

void PodcastExpandAll(TPodcastTree& tree, bool expand) {
  // The root ids are collected first, so the walk over tree.Nodes() is finished before any node is
  // changed.
  std::vector<uint64_t> roots;
  for (const TPodcastTree::Node& n : tree.Nodes())
    if (n.Parent == 0) roots.push_back(n.Id);
  for (uint64_t id : roots) {
    if (expand) {
      PodcastNodeExpanded(tree, id);
    } else {
      // PodcastNodeCollapsed is not used here, because it moves the selection to the node it
      // collapses, and after the loop only the last root would be selected.
      tree.SetExpanded(id, false);
      Lock lock(DownTaskLock);
      if (DownTaskInfo* t = TaskAtLocked(tree.Find(id)->Data.PNTaskNo)) t->NodeExpanded = 0;
    }
  }
}

void PodcastShowDescriptionClick(const TPodcastTree& tree, PodcastPageView& view) {
  const TPodcastTree::Node* n = tree.Find(tree.FirstSelected());
  if (n == nullptr || n->Data.PNTaskNo < 1) return;
  PodcastInfoFields f;
  {
    Lock lock(DownTaskLock);
    const DownTaskInfo* t = TaskAtLocked(n->Data.PNTaskNo);
    if (t == nullptr) return;
    f.PodName = t->Podcast().EpisodeTitle;
    f.PubDateLabel = std::string("pubDate") + ":";
    if (n->Data.PNItemNo > 0) {
      const TPodcastItemInfo* e = ItemOf(n->Data);
      if (e == nullptr) return;
      f.EpisodeLabel = std::string("Episode") + ":";
      f.Episode = e->ItemTitle;
      f.Description = e->ItemDescription;
      f.PubDate = e->PubDateText;
    } else {
      // For a subscription the episode field carries the feed address under a "URL" label, and
      // PubDate is left unset.
      f.EpisodeLabel = std::string("URL") + ":";
      f.Episode = t->SourceURL;
      f.Description = t->Comment;
    }
  }
  view.ShowPodcastInfoWin(f);
}

void PodcastShowInCategoryClick(const TPodcastTree& tree, const PodcastPageActions& actions) {
  const TPodcastTree::Node* n = tree.Find(tree.FirstSelected());
  if (n == nullptr || n->Data.PNItemNo < 1) return;
  int32_t taskNo = 0;
  {
    Lock lock(DownTaskLock);
    const TPodcastItemInfo* e = ItemOf(n->Data);
    if (e == nullptr || e->ItemTaskIndex < 1) return;
    const DownTaskInfo* task = TaskAtLocked(e->ItemTaskIndex);
    // Finished and deleted tasks end the command here without a message.
    if (task == nullptr || task->State == StateValues::Finished || task->State == StateValues::Deleted) return;
    taskNo = e->ItemTaskIndex;
  }
  if (actions.ShowCategoryTasks) actions.ShowCategoryTasks(taskNo);
}

void PodcastOpenFolderClick(const TPodcastTree& tree, PodcastPageView& view) {
  const TPodcastTree::Node* n = tree.Find(tree.FirstSelected());
  if (n == nullptr || n->Data.PNItemNo < 1) return;
  std::string folder;
  {
    Lock lock(DownTaskLock);
    const TPodcastItemInfo* e = ItemOf(n->Data);
    if (e == nullptr || e->ItemTaskIndex < 1) return;
    const DownTaskInfo* task = TaskAtLocked(e->ItemTaskIndex);
    if (task == nullptr) return;
    folder = PathPolicy::ExtractFilePath(task->LocalPath);
  }
  // The folder comes from the task's path whatever its State, so it also opens for an unfinished
  // download. If it does not exist, nothing happens.
  if (IsFolder(folder)) view.ExploreFolder(folder);
}

void GotoPodcastNode(TPodcastTree& tree, int32_t taskNo, PodcastPageView& view) {
  if (taskNo < 1) return;
  {
    Lock lock(DownTaskLock);
    const DownTaskInfo* t = TaskAtLocked(taskNo);
    // Any other task is turned away before the view is touched, so the current page stays as it
    // is.
    if (t == nullptr || t->CategoryKey != "16") return;
  }
  view.SelectPodcastCategory();
  SelCategoryId = 16;
  tree.ClearSelection();
  // Without a matching node the page is still shown, only with nothing selected, since the old
  // selection has just been cleared.
  if (uint64_t target = PodcastGotoTarget(tree, taskNo)) {
    tree.Select(target);
    view.ScrollToPodcastNode(target);
  }
  view.RepaintPodcastTree();
  view.ShowPodcastPage();
}

void ShowInPodcastClick(TPodcastTree& tree, int32_t firstSelectedTask, PodcastPageView& view) {
  if (!DispPodcastModule.load()) {
    view.ShowMessage(PodcastModuleHiddenText);
    return;
  }
  SelCategoryId = 16;
  // Everything is expanded first, so that the row of the wanted episode is visible when
  // GotoPodcastNode scrolls to it.
  PodcastExpandAll(tree, true);
  GotoPodcastNode(tree, firstSelectedTask, view);
  // Repeated here because GotoPodcastNode returns early for a missing task or one of another
  // category, and the podcast page should appear even then.
  view.RepaintPodcastTree();
  view.ShowPodcastPage();
}

// ---- finished list ----

int32_t FinishedRowTask(const std::string& text) {
  // Accepts plain digits only; signs, blanks and longer texts give 0, which the finished-row
  // commands treat as no task. Ten digits reach at most 9999999999, which fits in 64 bits, so the
  // range can be tested after the loop: "2147483647" is returned as a number, while "2147483648"
  // gives 0.
  if (text.empty() || text.size() > 10) return 0;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

FinishedEpisodes FillFinishedEpisodesNow() { return FillFinishedEpisodes(TaskLocalNow()); }
std::string FinishedEpisodesCaptionNow() { return FinishedEpisodesCaption(TaskLocalNow()); }

bool FinishedRowCommandsEnabled(int32_t selectedRows) { return selectedRows == 1; }

// Returns true only when the filter has really changed, so the caller can tell whether the list
// needs filling again. The new value is already stored by then.
bool FinishedFilterClick(uint8_t filter) {
  if (filter == FinishedEpisodeFilter.load()) return false;
  FinishedEpisodeFilter = filter;
  return true;
}

void FinishedDoubleClick(int32_t taskNo, PodcastPageView& view) {
  if (taskNo < 1) return;
  std::string path;
  {
    Lock lock(DownTaskLock);
    const DownTaskInfo* t = TaskAtLocked(taskNo);
    if (t == nullptr) return;
    path = t->LocalPath;
  }
  if (IsFile(path))
    view.OpenFile(path);
  else
    view.ShowMessage(EpisodeFileMissingText);
}

void FinishedShowInPodcast(TPodcastTree& tree, int32_t taskNo, PodcastPageView& view) {
  GotoPodcastNode(tree, taskNo, view);
}

void FinishedOpenFolder(int32_t taskNo, PodcastPageView& view) {
  if (taskNo < 1) return;
  std::string folder;
  {
    Lock lock(DownTaskLock);
    const DownTaskInfo* t = TaskAtLocked(taskNo);
    if (t == nullptr) return;
    folder = PathPolicy::ExtractFilePath(t->LocalPath);
  }
  // The view is called even when the folder is missing, then with an empty path, whereas
  // PodcastOpenFolderClick does nothing in that case.
  view.ExploreFolder(IsFolder(folder) ? folder : std::string());
}

// ---- directory ----

std::vector<int32_t> LoadPodcastDirectory() {
  // The order matters: the count goes back to 0, then the directory is filled, and the category
  // tree comes last because it is built from the filled directory.
  PodcastCategoryQuan = 0;
  FillPodcastDirectory();
  return FillPodcastCategoryTree();
}

std::vector<int32_t> PodcastDirectoryFeeds(int32_t categoryPos) { return FillPodcastFeedList(categoryPos); }

std::optional<PodcastDirectoryFeed> PodcastDirectoryFeedAt(int32_t pos) {
  const TPodcastCategory* c = PodcastCategoryAt(pos);
  if (c == nullptr) return std::nullopt;
  return PodcastDirectoryFeed{c->PCName, c->PCURL, c->PCDescription};
}

PodcastDirectoryMenuState PodcastDirectoryMenuPopup(int32_t selectedFeeds) {
  // The first flag needs exactly one selected feed, the second at least one: three selected feeds
  // give false and true.
  return {selectedFeeds == 1, selectedFeeds >= 1};
}

std::string PodcastDirectoryText(int32_t pos, int column) {
  const TPodcastCategory* c = PodcastCategoryAt(pos);
  if (ExitStarted || c == nullptr) return std::string();
  auto trim = [](const std::string& s) {
    // A text of blanks alone must return before substr, which would throw for a start of npos. For
    // "  News \r\n" the first and last kept positions are 2 and 5, so 5 - 2 + 1 = 4 characters
    // remain.
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  };
  if (column == 0) return trim(c->PCName);
  if (column == 1) return trim(c->PCDescription);
  return std::string();
}

void PodcastDirectoryPropertiesClick(int32_t pos, PodcastPageView& view) {
  if (ExitStarted || pos < 1) return;
  view.ShowPodcastPropertiesWin(pos);
}

bool PodcastDirectoryAddClick(int32_t pos, PodcastPageView& view) {
  const TPodcastCategory* c = PodcastCategoryAt(pos);
  // The window opens filled with the feed's data as stored, without the trimming used for display.
  // False means either that the position has no record or that the window itself returned false.
  return c != nullptr && view.ShowPodcastPropertyWin(0, 0, c->PCURL, c->PCName, c->PCDescription);
}
