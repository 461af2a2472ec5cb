/*
 * Holds the podcast tree, builds the list of finished episodes, and puts tasks into the waiting
 * queue. The tree is a flat sequence in which the children directly follow their root, and its
 * nodes carry task and item numbers instead of texts, so they are resolved against the task table
 * when used. Task data is read under DownTaskLock, taken directly or through WithTask, while the
 * tree's own methods take no lock. The finished rows and the tab caption both draw on
 * FinishedEpisodeTasks, so they apply the same filter.
 */
#include "stations/podcast_lists.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "stations/podcast_lookup.h"
#include "tasks/categories.h"
#include "tasks/format_settings.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"
#include "view/task_view.h"

using sqtext::LowerCase;

namespace {

using Lock = std::lock_guard<TCriticalSection>;

// An episode's own task carries a PodcastTaskID above 0, so 0 tells the subscription itself.
bool IsSubscription(const DownTaskInfo& t) { return t.CategoryKey == "16" && t.ReadPodcast().PodcastTaskID == 0; }

std::string DayText(const std::tm& day, int offset) {
  std::tm t = day;
  // May leave the month's range; mktime puts it right. 2024-03-01 with offset -1 becomes day 0 of
  // March and comes out as 2024-02-29.
  t.tm_mday += offset;
  t.tm_hour = 12;  // away from daylight-saving edges
  // Lets mktime work out daylight saving for the shifted day instead of keeping the flag of the
  // day passed in.
  t.tm_isdst = -1;
  std::mktime(&t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

// A position past the end counts as no digit, so callers need not check the length first.
bool AllDigits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "yyyy-mm-dd hh:mm:ss" (the time may be cut after the minutes) as a sortable number; false
// when the text is not such a date.
bool ReadItemDate(const std::string& s, int64_t& value) {
  const TFormatSettings& fs = AppFormatSettings;
  // The length test comes first so that the fixed positions up to 15 exist. The separators come
  // from the format settings, so a text written with others is refused.
  if (s.size() < 16 || !AllDigits(s, 0, 4) || s[4] != fs.DateSeparator || !AllDigits(s, 5, 2) ||
      s[7] != fs.DateSeparator || !AllDigits(s, 8, 2) || s[10] != ' ' || !AllDigits(s, 11, 2) ||
      s[13] != fs.TimeSeparator || !AllDigits(s, 14, 2))
    return false;
  int sec = 0;
  if (s.size() > 16) {
    // With seconds the text has exactly 19 characters; 17, 18 or more than 19 are refused.
    if (s.size() != 19 || s[16] != fs.TimeSeparator || !AllDigits(s, 17, 2)) return false;
    sec = std::stoi(s.substr(17, 2));
  }
  const int y = std::stoi(s.substr(0, 4)), mo = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  const int h = std::stoi(s.substr(11, 2)), mi = std::stoi(s.substr(14, 2));
  // February is allowed 29 days here; the leap-year test below refuses the 29th in other years.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || sec > 59) return false;
  if (mo == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
  // 2024-03-05 07:08:09 becomes 20240305070809, which needs 64 bits. Such numbers sort by time,
  // but their differences are not seconds.
  value = ((((static_cast<int64_t>(y) * 100 + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + sec;
  return true;
}

}  // namespace

// ---- tree ----

void TPodcastTree::Clear() { nodes_.clear(); }

uint64_t TPodcastTree::AddRoot(const PodcastNodeData& data) {
  Node n;
  // Clear does not reset the counter, so an id kept from before a refill does not match a new
  // node.
  n.Id = next_id_++;
  n.Data = data;
  nodes_.push_back(n);
  return n.Id;
}

uint64_t TPodcastTree::AddChild(uint64_t root, const PodcastNodeData& data) {
  auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.Id == root; });
  // The parent must be a root: the tree has two levels, and the code that skips or deletes
  // children looks only at direct ones.
  if (it == nodes_.end() || it->Parent != 0) return 0;
  // Steps over the root's present children so the new one goes last and the group stays together.
  // With A, A1, A2, B in the list, a child of A is inserted before B.
  ++it;
  while (it != nodes_.end() && it->Parent == root) ++it;
  Node n;
  n.Id = next_id_++;
  n.Parent = root;
  n.Data = data;
  nodes_.insert(it, n);
  return n.Id;
}

// Children carry their root's id as Parent, so deleting a root takes them along in the same pass.
void TPodcastTree::Delete(uint64_t id) {
  nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(),
                              [&](const Node& n) { return n.Id == id || n.Parent == id; }),
               nodes_.end());
}

// The pointer leads into the stored nodes; look the node up again by id after the tree has
// changed.
const TPodcastTree::Node* TPodcastTree::Find(uint64_t id) const {
  for (const Node& n : nodes_)
    if (n.Id == id) return &n;
  return nullptr;
}

TPodcastTree::Node* TPodcastTree::Find(uint64_t id) {
  for (Node& n : nodes_)
    if (n.Id == id) return &n;
  return nullptr;
}

uint64_t TPodcastTree::RootOfTask(int32_t taskNo) const {
  for (const Node& n : nodes_)
    if (n.Parent == 0 && n.Data.PNTaskNo == taskNo) return n.Id;
  return 0;
}

std::vector<uint64_t> TPodcastTree::SelectedIds() const {
  std::vector<uint64_t> out;
  for (const Node& n : nodes_)
    if (n.Selected) out.push_back(n.Id);
  return out;
}

// First in tree order, not the one selected first.
uint64_t TPodcastTree::FirstSelected() const {
  for (const Node& n : nodes_)
    if (n.Selected) return n.Id;
  return 0;
}

void TPodcastTree::ClearSelection() {
  for (Node& n : nodes_) n.Selected = false;
}

void TPodcastTree::Select(uint64_t id, bool on) {
  if (Node* n = Find(id)) n->Selected = on;
}

void TPodcastTree::SetExpanded(uint64_t id, bool on) {
  if (Node* n = Find(id)) n->Expanded = on;
}

void FillPodcastList(TPodcastTree& tree) {
  // Selection and expanded state go with the old nodes.
  tree.Clear();
  Lock lock(DownTaskLock);
  const int32_t quan = DownTaskQuan.load();
  for (int32_t n = 1; n <= quan; ++n) {
    const DownTaskInfo* t = TaskAtLocked(n);
    if (t == nullptr || t->State == StateValues::Deleted || !IsSubscription(*t)) continue;
    uint64_t root = tree.AddRoot({n, 0, 0});
    // The node keeps the position in PodcastItems, not a count of nodes shown: with three items
    // and the second in state 4, the children carry 1 and 3.
    for (size_t i = 0; i < t->Podcast().PodcastItems.size(); ++i)
      if (t->Podcast().PodcastItems[i].ItemState != 4) tree.AddChild(root, {n, static_cast<int32_t>(i + 1), 0});
  }
}

uint64_t AppendPodcastNode(TPodcastTree& tree, int32_t taskNo, int32_t itemNo) {
  if (taskNo < 1) return 0;
  if (itemNo < 1) return tree.AddRoot({taskNo, 0, 0});
  // An episode whose subscription has no root in the tree is not added, and the result is 0.
  uint64_t root = tree.RootOfTask(taskNo);
  return root == 0 ? 0 : tree.AddChild(root, {taskNo, itemNo, 0});
}

// ---- finished episodes ----

std::string FinishedSizeText(int64_t size) {
  // Unit setting 1 shows the plain byte count, with no unit after it.
  if (DispSizeUnit.load() == 1) return std::to_string(size);
  if (size == 0) return "0";
  if (size < 1024) return std::to_string(size) + " Bytes";
  // Divided as a double so the fraction survives: 1536 bytes are formatted from 1.5 and get a "K".
  if (size < 1048576) return FormatFloat(static_cast<double>(size) / 1024, 2) + "K";
  if (size < 1073741824) return FormatFloat(static_cast<double>(size) / 1048576, 2) + "M";
  return FormatFloat(static_cast<double>(size) / 1073741824, 2) + "G";
}

bool PassesFinishedFilter(std::string_view taskTime, int32_t filter, const std::tm& today) {
  // The first ten characters are the date. In year-month-day form texts sort as dates do, so plain
  // comparison is enough below.
  const std::string_view day = taskTime.substr(0, 10);
  switch (filter) {
    case 0: return true;
    case 1: return day == DayText(today, 0);
    case 2: return day == DayText(today, -1);
    // Seven days including today: for 2024-03-10 the range starts at 2024-03-04. The length test
    // keeps out a cut text such as "2024-03-1", which would sort inside that range.
    case 3: return day.size() == 10 && day >= DayText(today, -6) && day <= DayText(today, 0);
    default: return true;
  }
}

FinishedEpisodeRow MakeFinishedEpisodeRow(int32_t taskNo) {
  FinishedEpisodeRow r;
  // If the task does not exist the row keeps its default values.
  WithTask(taskNo, [&](const DownTaskInfo* t) {
    r.TaskNo = taskNo;
    r.Caption = t->Podcast().EpisodeTitle;
    r.Size = FinishedSizeText(t->TotalSize);
    r.Date = t->TaskTime;
    r.TaskText = std::to_string(taskNo);
    r.LocalPath = t->LocalPath;
  });
  return r;
}

std::string FinishedTabCaption(int32_t filter, size_t rowCount) {
  // Pointers, so the texts are read as they are at the moment of the call. A filter outside 0 to 3
  // gets the first word, in line with PassesFinishedFilter, which lets everything through then.
  const std::string* const words[] = {&TxtMenuAll, &TxtViewToday, &TxtViewYesterday, &TxtViewLastWeek};
  return TxtMenuFinishedEpisodes + " (" + *words[filter >= 0 && filter < 4 ? filter : 0] + ") - " +
         std::to_string(rowCount);
}

namespace {

// Finished episode tasks that pass the filter on the day `today`, in task order.
std::vector<int32_t> FinishedEpisodeTasks(int32_t filter, const std::tm& today) {
  std::vector<int32_t> listed;
  Lock lock(DownTaskLock);
  const int32_t quan = DownTaskQuan.load();
  for (int32_t n = 1; n <= quan; ++n) {
    const DownTaskInfo* t = TaskAtLocked(n);
    if (t && t->State == StateValues::Finished && t->CategoryKey == "16" && t->ReadPodcast().PodcastTaskID > 0 &&
        PassesFinishedFilter(t->TaskTime, filter, today))
      listed.push_back(n);
  }
  return listed;
}

}  // namespace

FinishedEpisodes FillFinishedEpisodes(const std::tm& today) {
  FinishedEpisodes out;
  // Read once so that rows and caption agree even if the setting changes meanwhile. The task
  // numbers are collected under one lock, and each row then looks its task up again.
  const int32_t filter = FinishedEpisodeFilter.load();
  for (int32_t n : FinishedEpisodeTasks(filter, today)) out.Rows.push_back(MakeFinishedEpisodeRow(n));
  out.TabCaption = FinishedTabCaption(filter, out.Rows.size());
  return out;
}

std::string FinishedEpisodesCaption(const std::tm& today) {
  const int32_t filter = FinishedEpisodeFilter.load();
  // Counts the tasks without building their rows.
  return FinishedTabCaption(filter, FinishedEpisodeTasks(filter, today).size());
}

// ---- look-ups ----

bool PodcastItemExists(int32_t taskNo, const std::string& title, const std::string& url,
                       const std::string& pubDateText) {
  // A number below 1 answers true, whereas a task that is not found answers false through
  // value_or.
  if (taskNo < 1) return true;
  return WithTask(taskNo, [&](const DownTaskInfo* t) {
           // Title, address and date must all match ignoring case, so an episode with a changed
           // date text counts as a different one.
           const std::string lt = LowerCase(title), lu = LowerCase(url), ld = LowerCase(pubDateText);
           for (const TPodcastItemInfo& e : t->Podcast().PodcastItems)
             if (LowerCase(e.ItemTitle) == lt && LowerCase(e.EnclosureURL) == lu && LowerCase(e.PubDateText) == ld)
               return true;
           return false;
         })
      .value_or(false);
}

int32_t FindNewestPodcastItem(int32_t taskNo) {
  if (taskNo < 1) return 0;
  int32_t best = 0;
  WithTask(taskNo, [&](const DownTaskInfo* t) {
    int64_t bestDate = 0;
    for (size_t i = 0; i < t->Podcast().PodcastItems.size(); ++i) {
      const TPodcastItemInfo& e = t->Podcast().PodcastItems[i];
      int64_t d = 0;
      if (e.ItemState == 4 || !ReadItemDate(e.PubDate, d)) continue;
      // The first readable date is taken as it is; after that only a later one wins, so of equal
      // dates the earlier position stays. Items in state 4 or without a readable date do not take
      // part, and 0 is returned when none is left.
      if (best == 0 || d > bestDate) {
        best = static_cast<int32_t>(i + 1);
        bestDate = d;
      }
    }
  });
  return best;
}

void QueueTaskForStart(int32_t taskNo, int32_t state, bool clearLogs) {
  TaskViewRequests* view = GetTaskViewRequests();
  // State, counters and queue entry change inside one look-up, so other holders of the lock do not
  // see them half done.
  const bool known = WithTask(taskNo, [&](DownTaskInfo& t) {
    if (clearLogs && ClearLogOnStart.load() == 1)
      for (SavePimDownLog& l : t.PimDownLogs) l.LogLineQuan = 0;
    // A filled ScheTime is what makes the task count as scheduled, so text and counter are cleared
    // together.
    if (!t.ScheTime.empty()) {
      t.ScheTime.clear();
      ScheduledTaskQuan -= 1;
    }
    // Looks at the old state, so it has to come before the assignment of the new one.
    if (t.State == StateValues::Error) {
      ErrorTaskQuan -= 1;
      if (view) view->RefreshCategoryTree();
    }
    t.State = state;
    GetTaskStatusText(taskNo, t.StatusText);
    WaitingTaskQuan += 1;
    WaitingTasks.Add(taskNo);
  });
  // An unknown task changed nothing, so there is nothing to redraw or start.
  if (!known) return;
  RefreshTaskNode(taskNo);
  if (view) view->RefreshCategoryTree();
  // Posted last, when the task is already in WaitingTasks and the look-up has ended.
  MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
}

// A subscription leads to its own root. An episode's task leads to the item whose ItemTaskID
// equals its TaskID, which is a different number from its place in the table. The result is 0 when
// the tree has no such node.
uint64_t PodcastGotoTarget(const TPodcastTree& tree, int32_t taskNo) {
  if (taskNo < 1) return 0;
  return WithTask(taskNo, [&](const DownTaskInfo* t) -> uint64_t {
           if (t->CategoryKey != "16") return 0;
           const int32_t podcastTaskId = t->ReadPodcast().PodcastTaskID;
           const int32_t taskId = t->TaskID;
           if (podcastTaskId == 0) return tree.RootOfTask(taskNo);
           for (const TPodcastTree::Node& n : tree.Nodes()) {
             if (n.Data.PNTaskNo < 1 || n.Data.PNItemNo < 1) continue;
             // TaskAtLocked needs DownTaskLock, which WithTask holds around this callback.
             const DownTaskInfo* sub = TaskAtLocked(n.Data.PNTaskNo);
             // The node's numbers date from when it was added, so they are checked against the
             // present item list before indexing.
             if (sub == nullptr || static_cast<size_t>(n.Data.PNItemNo) > sub->Podcast().PodcastItems.size()) continue;
             if (sub->Podcast().PodcastItems[static_cast<size_t>(n.Data.PNItemNo - 1)].ItemTaskID == taskId) return n.Id;
           }
           return 0;
         })
      .value_or(0);
}
