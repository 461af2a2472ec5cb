/*
 * Runs the station page: it builds the tree of groups and stations from the broadcast table, shows
 * the selected station's recordings and carries out the commands on both. Selecting a single entry
 * sets SelLiveBroadcaseKey to "!" plus its id, the same key its recordings carry as their
 * category, and that key fills the list. Handlers work on copies of entries taken under
 * DownTaskLock and look an entry up again to change it. Nodes hold entry numbers, so deletion only
 * marks an entry with state 3. The favourites group is the first root, and several commands depend
 * on that position.
 */
#include "app/stations/station_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "actions/add_task.h"
#include "app/shell/main_window_globals.h"
#include "platform/ascii_text.h"
#include "platform/path_policy.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"

namespace {

StationPageView* g_view = nullptr;
StationPageActions* g_actions = nullptr;

using Node = LiveBroadcastTree::Node;

// stat follows symbolic links, so a link to a regular file counts as a file.
bool PathIsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathIsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A copy of an entry, taken under the lock that workers change it under.
bool CopyEntry(int32_t entryNo, TLiveBroadcaseInfo& out) {
  // On a missing entry out keeps its old value. Callers use the copy after the lock is released,
  // so view calls made with it don't hold up other threads.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const TLiveBroadcaseInfo* e = LiveBroadcast(entryNo);
  if (e == nullptr) return false;
  out = *e;
  return true;
}

// A missing entry gives 0, which TButDeleteLiveClick refuses like the other ids below 10.
int32_t EntryId(int32_t entryNo) {
  TLiveBroadcaseInfo e;
  return CopyEntry(entryNo, e) ? e.LBID : 0;
}

// This is the favourites group, because FillLiveBroadcastTree adds it before the other roots.
Node FirstNode(const StationPageView& view) {
  const std::vector<Node> roots = view.RootNodes();
  return roots.empty() ? nullptr : roots.front();
}

// Scans the whole table for entries whose parent is parentId and goes down into each group before
// the next entry. The set holds the group ids on the current chain only.
void AddChildren(StationPageView& tree, int32_t parentId, Node parentNode, Node favNode,
                 std::set<int32_t>& path) {
  // A parent chain that loops is shown once (the table never holds one, see the drag rules).
  if (!path.insert(parentId).second) return;
  const int32_t quan = LiveBroadcaseQuan();
  for (int32_t n = 1; n <= quan; ++n) {
    TLiveBroadcaseInfo e;
    if (!CopyEntry(n, e)) continue;
    // Left out are deleted and unnamed entries and the favourites group, which has its own root.
    // Parent 0 marks a root entry, placed by FillLiveBroadcastTree.
    if (e.LBState == 3 || e.LBName.empty() || e.LBID == 2 || e.LBParentID == 0 ||
        e.LBParentID != parentId)
      continue;
    Node node = tree.AddChildNode(parentNode, TLiveBroadcastNodeData{n, 0});
    // A favourite station appears twice, as its own node and as a copy under the favourites, both
    // with the same entry number.
    if (e.LBFavorite != 0) tree.AddChildNode(favNode, TLiveBroadcastNodeData{n, 1});
    if (e.LBKind == 0) AddChildren(tree, e.LBID, node, favNode, path);
  }
  // Takes the group off the chain again, so the loop check tests ancestors only.
  path.erase(parentId);
}

// Marks a deleted station's recordings: finished, stopped and failed ones are deleted, the
// others move to the category "DOWNLOADED" with a line in their comment.
void DeleteStationRecordings(int32_t stationId) {
  // Station 12 owns the tasks whose category is "!12".
  const std::string key = "!" + std::to_string(stationId);
  const int32_t quan = DownTaskQuan.load();
  for (int32_t n = 1; n <= quan; ++n) {
    WithTask(n, [&](DownTaskInfo* t) {
      if (t->CategoryKey != key) return;
      if (t->State == StateValues::Stopped || t->State == StateValues::Finished ||
          t->State == StateValues::Error) {
        // The state is set before the status text is built, so the text can match the new state.
        // Only these tasks leave AddedTaskQuan; the moved ones stay counted.
        t->State = StateValues::Deleted;
        GetTaskStatusText(n, t->StatusText);
        AddedTaskQuan.fetch_sub(1);
      } else {
        // A task in another state goes on, so it needs a category that outlives its station.
        t->CategoryKey = "DOWNLOADED";
        t->Comment = sqtext::Trim(t->Comment) + "\r\n" + StationGroupDeletedLine;
      }
    });
  }
}

// The entry stays in the table with state 3, so the numbers held by nodes and by the schedule
// still point at the same entries. The id is read under the lock and the recordings are handled
// after it is released.
void DeleteStation(int32_t entryNo) {
  int32_t id = 0;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TLiveBroadcaseInfo* e = LiveBroadcast(entryNo);
    if (e == nullptr) return;
    e->LBState = 3;
    id = e->LBID;
  }
  DeleteStationRecordings(id);
  NewLiveBroadcaseQuan.fetch_sub(1);
}

// Finds the members through the tree's child nodes, not the table, so the tree must not be
// refilled until the whole deletion is done.
void DeleteGroupNode(StationPageView& view, Node node, int32_t entryNo) {
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TLiveBroadcaseInfo* e = LiveBroadcast(entryNo);
    if (e == nullptr) return;
    e->LBState = 3;
  }
  for (Node child : view.ChildNodes(node)) {
    const TLiveBroadcastNodeData d = view.GetNodeData(child);
    TLiveBroadcaseInfo c;
    if (d.EntryNo <= 0 || !CopyEntry(d.EntryNo, c)) continue;
    if (c.LBKind == 0)
      DeleteGroupNode(view, child, d.EntryNo);
    else
      DeleteStation(d.EntryNo);
  }
}

std::string Fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%0.1f", v);
  return buf;
}

// Unit setting 1 shows the plain number. Otherwise 512 gives "0.5K", 1536 gives "1.5K" and
// 1073741824 gives "1.0G"; -1 shows nothing.
std::string SpeedText(int64_t speed) {
  if (DispSizeUnit.load() == 1) return std::to_string(speed);
  if (speed == -1) return "";
  if (speed == 0) return "0";
  if (speed < 1048576) return Fixed1(double(speed) / 1024) + "K";
  if (speed > 1073741823) return Fixed1(double(speed) / 1073741824) + "G";
  return Fixed1(double(speed) / 1048576) + "M";
}

// 0 means that no recording is selected.
int32_t FirstSelectedRecord(const StationPageView& view) {
  for (int32_t n : view.SelectedRecords())
    if (n > 0) return n;
  return 0;
}

}  // namespace

// Keeps bare pointers and takes no ownership, so both objects must outlive their use here. nullptr
// is allowed: GotoLiveBroadcastNode and PMenuGototheiteminLBMClick test for it.
void SetStationPage(StationPageView* view, StationPageActions* actions) {
  g_view = view;
  g_actions = actions;
}
StationPageView* GetStationPageView() { return g_view; }
StationPageActions* GetStationPageActions() { return g_actions; }

std::vector<std::string> StreamKindItems() { return {std::begin(StreamKindTexts), std::end(StreamKindTexts)}; }

// ---------------------------------------------------------------- tree

void FillLiveBroadcastTree(StationPageView& tree) {
  tree.ClearTree();
  // Must come first: FirstNode takes the first root for the favourites group, and the copies added
  // below need this node as parent. The loop skips id 2 so the group isn't shown twice.
  Node fav = tree.AddChildNode(nullptr, TLiveBroadcastNodeData{2, 0});
  const int32_t quan = LiveBroadcaseQuan();
  std::set<int32_t> path;
  for (int32_t n = 1; n <= quan; ++n) {
    TLiveBroadcaseInfo e;
    if (!CopyEntry(n, e)) continue;
    // Only root entries are added here; members follow through AddChildren, so an entry whose
    // parent isn't shown doesn't appear.
    if (e.LBState == 3 || e.LBName.empty() || e.LBID == 2 || e.LBParentID != 0) continue;
    Node node = tree.AddChildNode(nullptr, TLiveBroadcastNodeData{n, 0});
    if (e.LBKind == 0) AddChildren(tree, e.LBID, node, fav, path);
  }
}

std::string StationTreeCellText(int32_t entryNo, int column) {
  TLiveBroadcaseInfo e;
  if (ExitStarted || !CopyEntry(entryNo, e)) return "";
  switch (column) {
    case 0: return e.LBName;
    case 1:
      // Groups have no count. Five recordings with two new ones read "5(2)", and a count below
      // zero reads "0".
      if (e.LBKind == 0) return "";
      if (e.LBRecQuan <= 0) return "0";
      if (e.LBNewRecQuan != 0)
        return std::to_string(e.LBRecQuan) + "(" + std::to_string(e.LBNewRecQuan) + ")";
      return std::to_string(e.LBRecQuan);
    case 2: return e.LBScheText;
    case 3: return e.LBComment;
    case 4: return e.LBURL;
    default: return "";
  }
}

int32_t StationTreeImage(int32_t entryNo) {
  TLiveBroadcaseInfo e;
  if (ExitStarted || !CopyEntry(entryNo, e)) return -1;
  if (e.LBKind == 0) return e.LBID == 2 ? 9 : 0;
  // One image per stream kind; kinds 5 and 6 share one, and a kind above 6 gets -1.
  static const int32_t kByKind[7] = {2, 3, 4, 5, 10, 12, 12};
  return e.LBStreamKind < 7 ? kByKind[e.LBStreamKind] : -1;
}

std::string StationTreeHint(int32_t entryNo) {
  TLiveBroadcaseInfo e;
  if (!CopyEntry(entryNo, e)) return "";
  std::string hint = TxtFindName + ": " + e.LBName + "\r\n" + TxtColComment + ": " + e.LBComment;
  if (e.LBKind != 0) hint += "\r\n" + TxtColURL + ": " + e.LBURL;
  return hint;
}

// The list is cleared first, so a selection that names no single entry leaves it empty. A
// favourite copy shows the same recordings as the station's own node, as both carry its entry
// number.
void LiveBroadcaseVSTChange(StationPageView& view) {
  view.ClearRecords();
  const std::vector<Node> sel = view.SelectedNodes();
  const TLiveBroadcastNodeData d = sel.size() == 1 ? view.GetNodeData(sel[0]) : TLiveBroadcastNodeData{};
  TLiveBroadcaseInfo e;
  if (sel.size() == 1 && d.EntryNo > 0 && CopyEntry(d.EntryNo, e)) {
    SelLiveBroadcaseKey = sqtext::UpperCase("!" + std::to_string(e.LBID));
    view.FillRecords(ShowTaskTreeView(SelLiveBroadcaseKey));
    view.SetCommandEnabled("PMenuGotoLiveBroadcastNode", d.FavCopy != 0);
    // Ids below 10 can't be deleted alone, the same limit TButDeleteLiveClick applies.
    view.SetCommandEnabled("TButDeleteLive", e.LBID >= 10);
    return;
  }
  // With an empty key StationRecordCellText returns no text.
  SelLiveBroadcaseKey.clear();
  view.SetCommandEnabled("PMenuGotoLiveBroadcastNode", false);
  if (sel.empty()) {
    view.SetCommandEnabled("TButDeleteLive", false);
    return;
  }
  const std::vector<Node> roots = view.RootNodes();
  bool builtin = false;
  // In a multiple selection, one of the first two roots is enough to disable deletion.
  for (Node n : sel)
    for (size_t r = 0; r < roots.size() && r < 2; ++r)
      if (n == roots[r]) builtin = true;
  view.SetCommandEnabled("TButDeleteLive", !builtin);
}

void LiveBroadcaseVSTCollapsed(StationPageView& view, Node node) {
  // Moves an existing selection to the collapsed node, so commands don't act on a node hidden
  // inside it; with nothing selected it stays that way.
  if (view.SelectedNodes().empty()) return;
  view.ClearSelection();
  view.SelectNode(node);
}

// Climbs the parent ids from id, which itself counts as within. For station 20 in group 12 below
// group 1 it visits 20, 12 and 1. The set ends the climb if the chain loops.
// LiveBroadcaseVSTDragDrop calls this while holding DownTaskLock, so the lock has to be
// re-entrant.
bool LiveBroadcastIsWithin(int32_t id, int32_t ancestorId) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  std::set<int32_t> seen;
  int32_t cur = id;
  while (cur != 0 && seen.insert(cur).second) {
    if (cur == ancestorId) return true;
    const int32_t n = FindLiveBroadcastIndex(cur);
    const TLiveBroadcaseInfo* e = LiveBroadcast(n);
    if (e == nullptr) return false;
    cur = e->LBParentID;
  }
  return false;
}

bool LiveBroadcaseVSTDragOver(StationPageView& view, Node target) {
  if (target == nullptr) return false;
  const TLiveBroadcastNodeData d = view.GetNodeData(target);
  TLiveBroadcaseInfo t;
  if (d.FavCopy != 0 || d.EntryNo <= 0 || !CopyEntry(d.EntryNo, t)) return false;
  // A group dragged onto itself or below itself would make its own parent.
  for (Node n : view.SelectedNodes()) {
    const TLiveBroadcastNodeData s = view.GetNodeData(n);
    TLiveBroadcaseInfo e;
    if (s.FavCopy != 0 || !CopyEntry(s.EntryNo, e)) continue;
    // Dropping on the favourites group changes no parent, so it needs no loop check.
    if (e.LBKind == 0 && t.LBID != 2 && LiveBroadcastIsWithin(t.LBID, e.LBID)) return false;
  }
  return true;
}

void LiveBroadcaseVSTDragDrop(StationPageView& view, Node target, TAttachMode mode,
                              TDropEffect effect) {
  if (effect == TDropEffect::Copy || !LiveBroadcaseVSTDragOver(view, target)) return;
  const TLiveBroadcastNodeData td = view.GetNodeData(target);
  TLiveBroadcaseInfo t;
  if (!CopyEntry(td.EntryNo, t)) return;
  // The dragged nodes in tree order, favourite copies left out.
  std::vector<Node> dragged;
  const std::vector<Node> sel = view.SelectedNodes();
  for (Node n : view.NodesInTreeOrder())
    if (std::find(sel.begin(), sel.end(), n) != sel.end() && !view.IsFavCopyNode(n)) dragged.push_back(n);

  // A drop on the favourites keeps the station where it is: it sets the flag and adds a copy node.
  // The flag test under the lock allows one copy per station, and groups are ignored.
  if (t.LBID == 2) {
    for (Node n : dragged) {
      const int32_t entryNo = view.GetNodeData(n).EntryNo;
      bool add = false;
      {
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        TLiveBroadcaseInfo* e = LiveBroadcast(entryNo);
        if (e != nullptr && e->LBKind == 1 && e->LBFavorite == 0) {
          e->LBFavorite = 1;
          add = true;
        }
      }
      if (add) view.AddChildNode(target, TLiveBroadcastNodeData{entryNo, 1});
    }
    view.ExpandNode(target);
    return;
  }
  // DragOver accepts a station as target, but only a group can take members, so such a drop does
  // nothing.
  if (t.LBKind != 0) return;
  for (Node n : dragged) {
    const int32_t entryNo = view.GetNodeData(n).EntryNo;
    if (entryNo == td.EntryNo) continue;
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TLiveBroadcaseInfo* e = LiveBroadcast(entryNo);
      if (e == nullptr) continue;
      // Checked again for each node, because earlier rounds of this loop have already changed
      // parents in the table.
      if (e->LBKind == 0 && LiveBroadcastIsWithin(t.LBID, e->LBID)) continue;
      e->LBParentID = t.LBID;
    }
    view.MoveNode(n, target, mode);
  }
}

void TButAddLiveGroupClick(const StationPageActions& actions) {
  if (actions.OpenGroupDialogAdd) actions.OpenGroupDialogAdd();
}

void TButAddLiveClick(const StationPageActions& actions) {
  if (actions.OpenStationDialogAdd) actions.OpenStationDialogAdd();
}

void DownButFindBroadcastClick(const StationPageActions& actions) {
  if (actions.OpenSearch) actions.OpenSearch();
}

void TButLiveUpdateClick(StationPageView& view, const StationPageActions& actions) {
  const std::vector<Node> sel = view.SelectedNodes();
  // Only the first selected node is edited, and the favourites group can't be.
  if (sel.empty() || sel[0] == FirstNode(view)) return;
  const TLiveBroadcastNodeData d = view.GetNodeData(sel[0]);
  TLiveBroadcaseInfo e;
  if (d.EntryNo <= 0 || !CopyEntry(d.EntryNo, e)) return;
  if (e.LBKind == 1) {
    if (actions.OpenStationDialogEdit) actions.OpenStationDialogEdit(d.EntryNo);
  } else if (actions.OpenGroupDialogEdit) {
    actions.OpenGroupDialogEdit(d.EntryNo);
  }
}

void TButDeleteLiveClick(StationPageView& view) {
  const std::vector<Node> sel = view.SelectedNodes();
  if (sel.empty()) return;
  // A single protected entry is refused with a message; in a multiple selection ids 1 and 2 are
  // passed over silently.
  if (sel.size() == 1) {
    const int32_t id = EntryId(view.GetNodeData(sel[0]).EntryNo);
    if (id < 10) {
      view.Inform(TxtMainCanNotDeleteTheGroup);
      return;
    }
  }
  if (!view.AskYesNo(TxtMainAreYouSureToDelete)) return;
  for (Node n : sel) {
    const TLiveBroadcastNodeData d = view.GetNodeData(n);
    TLiveBroadcaseInfo e;
    if (d.EntryNo <= 0 || !CopyEntry(d.EntryNo, e)) continue;
    if (e.LBID == 1 || e.LBID == 2) continue;
    // Deleting a favourite copy only clears the flag, so the station and its recordings stay. This
    // test must come before the deletion below.
    if (d.FavCopy != 0) {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      if (TLiveBroadcaseInfo* s = LiveBroadcast(d.EntryNo)) s->LBFavorite = 0;
      continue;
    }
    // A group handled earlier in this loop may already have deleted this entry.
    if (e.LBState == 3) continue;
    if (e.LBKind == 0)
      DeleteGroupNode(view, n, d.EntryNo);
    else if (e.LBState == 0)
      DeleteStation(d.EntryNo);
  }
  // The tree is refilled only after the loop, as the selected nodes and the group walk depend on
  // the old one.
  view.ClearRecords();
  FillLiveBroadcastTree(view);
  if (Node first = FirstNode(view)) view.ExpandNode(first);
}

void TButtStartRecordClick(StationPageView& view) {
  for (Node n : view.SelectedNodes()) {
    const int32_t entryNo = view.GetNodeData(n).EntryNo;
    TLiveBroadcaseInfo e;
    if (entryNo <= 0 || !CopyEntry(entryNo, e)) continue;
    // Groups and addresses without a known protocol are skipped without a message.
    if (e.LBKind != 1 || GetUrlProtocolKind(e.LBURL) == -1) continue;
    std::string url = e.LBURL;
    if (e.LBRuleOn != 0) {
      BuildRuleURL(entryNo, url);
      // A rule that yields no usable address ends the loop: stations started before it keep
      // recording, later ones are not started.
      if (GetUrlProtocolKind(url) == -1) {
        view.Inform(TxtMainCanNotGenerateCorrectURLPlease);
        break;
      }
    }
    {
      // Cleared before the task is added, since StartNow lets the recording begin at once. The
      // lock is released before AddDownTask.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      if (TLiveBroadcaseInfo* s = LiveBroadcast(entryNo)) {
        s->LBRecTimeDone = 0;
        s->LBRecSizeDone = 0;
      }
    }
    const std::string category = sqtext::Trim("!" + std::to_string(e.LBID));
    if (!AddDownTask({.Url = sqtext::Trim(url), .Category = category, .StartNow = true})) continue;
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    // Looked up again because the lock was released in between. The counts rise only when a task
    // was really added.
    if (TLiveBroadcaseInfo* s = LiveBroadcast(entryNo)) {
      s->LBRecQuan += 1;
      s->LBNewRecQuan += 1;
      s->LBRecTotal += 1;
    }
  }
  view.RepaintTree();
}

void PMAddtoFavoriteBroadcastsClick(StationPageView& view) {
  Node fav = FirstNode(view);
  if (fav == nullptr) return;
  int32_t added = 0;
  for (Node n : view.SelectedNodes()) {
    const TLiveBroadcastNodeData d = view.GetNodeData(n);
    if (d.FavCopy != 0 || d.EntryNo <= 0) continue;
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TLiveBroadcaseInfo* e = LiveBroadcast(d.EntryNo);
      // Testing and setting the flag under one lock keeps a station from getting a second copy.
      if (e == nullptr || e->LBKind != 1 || e->LBFavorite != 0) continue;
      e->LBFavorite = 1;
    }
    view.AddChildNode(fav, TLiveBroadcastNodeData{d.EntryNo, 1});
    ++added;
  }
  // If nothing was added, the tree isn't expanded and no message is shown.
  if (added == 0) return;
  view.ExpandNode(fav);
  view.Inform(std::to_string(added) + " " + TxtMainLiveBroadcastSHaveAddedTo);
}

void PMenuGotoLiveBroadcastNodeClick(StationPageView& view) {
  const std::vector<Node> sel = view.SelectedNodes();
  if (sel.size() != 1) return;
  const TLiveBroadcastNodeData d = view.GetNodeData(sel[0]);
  if (d.FavCopy == 0) return;
  const int32_t id = EntryId(d.EntryNo);
  // Matches by entry id and skips favourite copies, so it lands on the station's own node in its
  // group.
  for (Node n : view.NodesInTreeOrder()) {
    const TLiveBroadcastNodeData nd = view.GetNodeData(n);
    if (nd.FavCopy != 0 || EntryId(nd.EntryNo) != id) continue;
    view.ClearSelection();
    view.SelectNode(n);
    return;
  }
}

// Selects the first node in tree order with this entry number; favourite copies count too. Entry 0
// matches no node and leaves the selection alone, yet the page is still brought to the front.
void GotoLiveBroadcastNode(int32_t entryNo, int32_t taskNo) {
  StationPageView* view = g_view;
  if (view == nullptr) return;
  for (Node n : view->NodesInTreeOrder()) {
    if (view->GetNodeData(n).EntryNo != entryNo) continue;
    view->ClearSelection();
    view->SelectNode(n);
    // Selecting fills the recordings list.
    LiveBroadcaseVSTChange(*view);
    break;
  }
  // Comes after the list was filled, as the row must be there to be selected.
  if (taskNo > 0) view->SelectRecord(taskNo);
  if (g_actions != nullptr && g_actions->BringPageToFront) g_actions->BringPageToFront();
}

// ---------------------------------------------------------------- recordings list

TStationRecordSnapshot SnapshotStationRecord(int32_t taskNo) {
  TStationRecordSnapshot s;
  // All fields are copied in one call, so the cells of a row can be drawn from one state of the
  // task. Valid stays false if the callback doesn't run.
  WithTask(taskNo, [&](const DownTaskInfo* t) {
    s.Valid = true;
    s.LocalPath = t->LocalPath;
    s.TaskTime = t->TaskTime;
    s.SourceURL = t->SourceURL;
    s.Comment = t->Comment;
    s.ScheTime = t->ScheTime;
    s.IsFolder = t->IsFolder;
    s.State = t->State;
    s.Percent = t->Percent;
    s.UrlProtocol = t->UrlProtocol;
    s.RedirectProtocol = t->RedirectProtocol;
    s.PartsJoined = t->PartFiles().PartsJoined;
    s.PartQuan = t->PartFiles().PartQuan;
    s.JoinPercent = t->ReadStream().JoinPercent;
    s.Speed = t->ReadProgress().Speed;
    s.ElapsedSecs = t->ReadProgress().ElapsedSecs;
    s.RemainSecs = t->ReadProgress().RemainSecs;
    s.RunningPimsQuan = t->RunningPimsQuan;
    s.PimsQuan = t->PimsQuan;
    s.SeqNo = t->SeqNo;
    s.TotalSize = t->TotalSize;
    s.Duration = t->Duration;
    s.BytesReceived = t->BytesReceived;
    s.LastTimestamp = t->ReadStream().LastTimestamp;
    s.MmshTransport = t->ReadStream().MmshTransport;
    s.HttpStreamMode = t->ReadStream().HttpStreamMode;
    s.IsLive = t->ReadStream().IsLive;
    s.WmRtspTransport = t->ReadStream().WmRtspTransport;
  });
  return s;
}

// Unit setting 1 gives plain bytes, with 0 left blank. Otherwise 500 gives "500B" and 1536 "1.5K";
// just below a limit rounding shows, so 1048575 gives "1024.0K".
std::string CompactSizeText(int64_t bytes) {
  if (DispSizeUnit.load() == 1) return bytes == 0 ? "" : std::to_string(bytes);
  if (bytes == 0) return "0";
  if (bytes < 1024) return std::to_string(bytes) + "B";
  if (bytes < 1048576) return Fixed1(double(bytes) / 1024) + "K";
  if (bytes < 1073741824) return Fixed1(double(bytes) / 1048576) + "M";
  return Fixed1(double(bytes) / 1073741824) + "G";
}

// The parts aren't zero-padded: 3725 seconds gives "1:2:5".
std::string HmsText(int64_t seconds) {
  const int64_t h = seconds / 3600;
  const int64_t m = (seconds - h * 3600) / 60;
  const int64_t s = seconds - h * 3600 - m * 60;
  return std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s);
}

std::string StationRecordCellText(const TStationRecordSnapshot& t, int column) {
  if (ExitStarted || SelLiveBroadcaseKey.empty() || !t.Valid) return "";
  const bool folder = t.IsFolder == 1;
  // A redirect protocol of -1 means there is none, so the address's own protocol counts. Column 4
  // tests UrlProtocol directly.
  const int32_t protocol = t.RedirectProtocol == -1 ? t.UrlProtocol : t.RedirectProtocol;
  // Duration is in milliseconds and the division drops the rest: 75500 gives "75 s".
  const std::string seconds = std::to_string(t.Duration / 1000) + " s";
  switch (column) {
    case 1: return folder ? "" : PathPolicy::ExtractFileName(t.LocalPath);
    case 2: return folder ? std::to_string(t.TotalSize) : CompactSizeText(t.TotalSize);
    case 3:
      if (folder) return "";
      if (protocol >= 2 && protocol <= 6) return seconds;
      if (protocol == 0 && (t.MmshTransport == 1 || t.HttpStreamMode == 1)) return seconds;
      return "----";
    case 4:
      if (t.IsLive != 0) return "Live Broadcast";
      if ((t.UrlProtocol != 5 && t.UrlProtocol != 6) || folder) {
        // With 12 percent done, 5000 bytes read "5000 (12%)". With WmRtspTransport set, a
        // timestamp of 90000 reads "90 s(12%)" instead.
        if (t.BytesReceived <= 0) return std::to_string(t.Percent) + "%";
        if (t.WmRtspTransport != 0)
          return std::to_string(t.LastTimestamp / 1000) + " s(" + std::to_string(t.Percent) + "%)";
        return std::to_string(t.BytesReceived) + " (" + std::to_string(t.Percent) + "%)";
      }
      // While merging, the cell follows the joining: 3 of 8 parts at 37 percent starts with "3/8"
      // and ends with "37%".
      if (t.State == StateValues::Merging)
        return std::to_string(t.PartsJoined) + "/" + std::to_string(t.PartQuan) + " " +
               TxtMainProcessing + ": " + std::to_string(t.JoinPercent) + "%";
      if (t.TotalSize == 0) return "";
      return std::to_string(t.LastTimestamp / 1000) + " s" + " (" + std::to_string(t.Percent) + "%)";
    case 6:
      if (folder || t.State != StateValues::Running) return "";
      return SpeedText(t.Speed);
    case 7: return folder ? "" : HmsText(t.ElapsedSecs);
    case 8: return (folder || t.IsLive != 0) ? "" : HmsText(t.RemainSecs);
    case 10: return std::to_string(t.RunningPimsQuan) + "/" + std::to_string(t.PimsQuan);
    case 11: return t.TaskTime;
    case 12: return t.SourceURL;
    case 13: return t.Comment;
    case 14: return std::to_string(t.SeqNo);
    default: return "";
  }
}

int32_t StationRecordImage(const TStationRecordSnapshot& t, bool expanded) {
  if (ExitStarted || !t.Valid) return -1;
  // A scheduled recording keeps this image whatever its state, so the test comes first.
  if (!t.ScheTime.empty()) return 6;
  if (t.IsFolder == 0) {
    switch (t.State) {
      case 0: return 9;
      case 1: case 8: case 9: return 5;
      case 2: return 8;
      case 3: return 4;
      case 5: case 6: return 30;
      case 10: return 14;
      default: return -1;
    }
  }
  switch (t.State) {
    case 10: return 14;
    case 0: case 1: case 2: case 3: case 5: case 6: case 8: case 9:
      // An expanded folder shows one image for all these states; only a collapsed one tells them
      // apart.
      if (expanded) return 13;
      if (t.State == 3) return 49;
      if (t.State == 1 || t.State == 8 || t.State == 9) return 50;
      return 12;
    default: return -1;
  }
}

void LBRecordsVSTDblClick(StationPageView& view, const StationPageActions& actions) {
  const int32_t n = FirstSelectedRecord(view);
  const TStationRecordSnapshot t = SnapshotStationRecord(n);
  // The file is looked for on disk as well, since it may have been moved or deleted after the
  // recording finished.
  if (!t.Valid || t.State != StateValues::Finished || !PathIsFile(t.LocalPath)) return;
  if (actions.ShellOpen) actions.ShellOpen(t.LocalPath);
}

void PMLBRecordsVSTPopup(StationPageView& view) {
  const std::vector<int32_t> sel = view.SelectedRecords();
  bool on = false;
  // The command works on one recording, so any other number of selected rows disables it.
  if (sel.size() == 1) {
    const TStationRecordSnapshot t = SnapshotStationRecord(sel[0]);
    on = t.Valid && (t.State == 0 || t.State == 1 || t.State == 5 || t.State == 6);
  }
  view.SetCommandEnabled("PMenuGotodownloadcategory", on);
}

void ButtLiveStopClick(StationPageView& view) {
  const int32_t n = FirstSelectedRecord(view);
  // The flag is set in the same call that checks the state, and before the stop is posted, so it
  // is already there when the stop is handled. The result is empty for a missing task, which
  // counts as not running.
  const std::optional<bool> running = WithTask(n, [](DownTaskInfo& t) {
    if (t.State != StateValues::Running) return false;
    t.UserStopped = 1;
    return true;
  });
  if (!running.value_or(false)) return;
  PostStopConnection(n, 0, 0);
}

void PMLBRecordsVST_DeleteClick(StationPageView& view) {
  const std::vector<int32_t> sel = view.SelectedRecords();
  if (sel.empty() || !view.AskYesNo(TxtMainAreYouSureToDelete)) return;
  // The station is the first selected station node.
  int32_t entryNo = 0;
  // The counts to lower belong to the station selected in the tree; without one, nothing is
  // deleted.
  const std::vector<Node> nodes = view.SelectedNodes();
  if (!nodes.empty()) entryNo = view.GetNodeData(nodes[0]).EntryNo;
  if (entryNo <= 0) return;
  for (int32_t n : sel) {
    WithTask(n, [&](DownTaskInfo* t) {
      if (t->State != StateValues::Stopped && t->State != StateValues::Finished &&
          t->State != StateValues::Error)
        return;
      t->State = StateValues::Deleted;
      GetTaskStatusText(n, t->StatusText);
      // Takes back what TButtStartRecordClick added to these two counts, only for recordings
      // marked deleted here.
      if (TLiveBroadcaseInfo* s = LiveBroadcast(entryNo)) {
        s->LBRecQuan -= 1;
        s->LBRecTotal -= 1;
      }
    });
  }
  view.RemoveSelectedRecords();
  view.RepaintTree();
}

void PMLBRecordsVST_PropertiesClick(StationPageView& view, const StationPageActions& actions) {
  const int32_t n = FirstSelectedRecord(view);
  if (n > 0 && actions.OpenRecordProperties) actions.OpenRecordProperties(n);
}

void PMLBRecordsVST_ShowLogClick(StationPageView& view, const StationPageActions& actions) {
  const int32_t n = FirstSelectedRecord(view);
  if (n > 0 && actions.OpenRecordLog) actions.OpenRecordLog(n);
}

void PMLBOpenContainingFolderClick(StationPageView& view, const StationPageActions& actions) {
  if (!actions.ShellExplore) return;
  const TStationRecordSnapshot t = SnapshotStationRecord(FirstSelectedRecord(view));
  const std::string folder = t.Valid ? PathPolicy::ExtractFilePath(t.LocalPath) : "";
  // A missing task or folder still calls the action, with an empty path.
  actions.ShellExplore(PathIsFolder(folder) ? folder : "");
}

void PMenuGotodownloadcategoryClick(StationPageView& view, const StationPageActions& actions) {
  const int32_t n = FirstSelectedRecord(view);
  if (n > 0 && actions.ShowInDownloadCategory) actions.ShowInDownloadCategory(n);
}

// ---------------------------------------------------------------- download list and branches

void PMAddtoLiveBroadcastmanagerClick(int32_t taskNo, const StationPageActions& actions) {
  const std::optional<std::string> url =
      WithTask(taskNo, [](const DownTaskInfo& t) { return t.SourceURL; });
  // The result is empty when the task doesn't exist, and no dialog opens then.
  if (!url) return;
  std::string scheme, user, password, host, port, path;
  ParseUrl(*url, scheme, user, password, host, port, path);
  if (actions.OpenStationDialogPreset) actions.OpenStationDialogPreset(host, *url);
}

std::string PMenuGototheiteminLBMClick(int32_t taskNo) {
  // The refusal is returned as well as shown, so the caller gets it even with no view set. An
  // empty return only means the module is on, not that a recording was found.
  if (!DispLiveManagerModule.load()) {
    if (g_view != nullptr) g_view->Inform(StationModuleHiddenText);
    return StationModuleHiddenText;
  }
  GoToStationRecording(taskNo);
  return "";
}

bool GoToStationRecording(int32_t taskNo) {
  const std::optional<std::string> key =
      WithTask(taskNo, [](const DownTaskInfo& t) { return t.CategoryKey; });
  // A leading "!" marks a station's category; other tasks give false and leave the page alone.
  if (!key || key->empty() || (*key)[0] != '!') return false;
  const int32_t id = StationIdOfCategory(*key);
  // If the station no longer exists, entry 0 is passed: no node is selected, but the page comes to
  // the front and the result is still true.
  GotoLiveBroadcastNode(id > 0 ? FindLiveBroadcastIndex(id) : 0, taskNo);
  return true;
}

