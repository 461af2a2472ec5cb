/*
 * Carries out the work behind the station windows: adding and editing groups, searching the
 * station table, editing a recorded file's task and copying log rows. The windows hand in form
 * structs or a view, and the functions return message texts or results instead of opening message
 * boxes themselves. Station entries are read as copies taken under DownTaskLock, and edits to
 * entries or tasks go straight into the shared tables. The search loop and the stop command meet
 * through LBSearchRunning. RecordedFileFormShow has to run before RecordedFileStreamKindChange,
 * because it stores the kind that a refused choice falls back to.
 */
#include "app/stations/station_windows.h"

#include <limits>
#include <mutex>

#include "app/stations/station_dialog.h"
#include "platform/ascii_text.h"
#include "tasks/language_texts.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

bool LBSearchRunning = false;
std::vector<std::string> LiveSearchResults;

namespace {

// Copies the whole entry while the lock is held, so callers can use its strings after the lock is
// released. When the number has no entry, out stays untouched.
bool CopyEntry(int32_t entryNo, TLiveBroadcaseInfo& out) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const TLiveBroadcaseInfo* e = LiveBroadcast(entryNo);
  if (e == nullptr) return false;
  out = *e;
  return true;
}

bool TaskRuns(int32_t state) { return state == 1 || state == 8 || state == 9 || state == 10; }

}  // namespace

// ---------------------------------------------------------------- group dialog

void GroupFormShow(TGroupForm& form, const TGroupDialogState& state) {
  TLiveBroadcaseInfo e;
  if (state.EditMode == 1 && state.EditIndex >= 1 && CopyEntry(state.EditIndex, e)) {
    form.Name = e.LBName;
    form.Memo = e.LBComment;
    form.Url = e.LBURL;
    return;
  }
  // The entry being edited was not found: the form keeps what it holds, since only add mode starts
  // from blank fields.
  if (state.EditMode == 1) return;
  form = TGroupForm{};
}

TGroupOkResult GroupFormOk(const TGroupForm& form, const TGroupDialogState& state, StationPageView* tree) {
  TGroupOkResult r;
  const std::string name = sqtext::Trim(form.Name);
  if (name.empty()) {
    r.Message = TxtStaPleaseInputName;
    r.Focus = "LiveBroadcaseGroup";
    return r;
  }
  if (state.EditMode == 1) {
    // A view-only dialog skips the write but still closes with success.
    if (state.ViewOnly == 0) {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      if (TLiveBroadcaseInfo* e = LiveBroadcast(state.EditIndex)) {
        e->LBName = name;
        e->LBComment = sqtext::Trim(form.Memo);
      }
    }
    r.Closed = true;
    r.EntryNo = state.EditIndex;
    return r;
  }
  // A new id is the highest id plus one, so a table already at the int32_t limit must be refused
  // before that sum overflows.
  if (MaxLiveBroadcastId() == std::numeric_limits<int32_t>::max() || tree == nullptr ||
      tree->RootNodes().empty()) {
    r.Message = CanNotCreateGroupText;
    return r;
  }
  LiveBroadcastTree::Node parentNode = FindNewEntryParentNode(*tree);
  TLiveBroadcaseInfo parent;
  if (parentNode == nullptr || !CopyEntry(tree->GetNodeData(parentNode).EntryNo, parent)) {
    r.Message = CanNotCreateGroupText;
    return r;
  }
  TLiveBroadcaseInfo e;
  e.LBKind = 0;
  e.LBParentID = parent.LBID;
  e.LBName = name;
  e.LBComment = sqtext::Trim(form.Memo);
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    // Id and append share one lock, so no other holder can add an entry with the same id in
    // between. With a highest id of 41 the group gets 42, while EntryNo is its separate table
    // number.
    e.LBID = MaxLiveBroadcastId() + 1;
    r.EntryNo = AppendLiveBroadcast(e);
  }
  tree->AddChildNode(parentNode, TLiveBroadcastNodeData{r.EntryNo, 0});
  r.Closed = true;
  return r;
}

// ---------------------------------------------------------------- search window

void SearchLiveBroadcasts(SearchLBView& view) {
  view.SetSearching(true);
  LBSearchRunning = true;
  LiveSearchResults.clear();
  view.ClearResults();
  const std::string name = sqtext::Trim(view.NameFilter());
  const std::string comment = sqtext::Trim(view.CommentFilter());
  const std::string url = sqtext::Trim(view.UrlFilter());
  // The count is taken once, so entries appended during the search are not visited. Entry 1 is
  // skipped as well.
  const int32_t quan = LiveBroadcaseQuan();
  for (int32_t n = 2; n <= quan && LBSearchRunning; ++n) {
    TLiveBroadcaseInfo e;
    if (!CopyEntry(n, e)) continue;
    // One matching filter is enough, and a blank filter is ignored. With all three blank nothing
    // is found.
    const bool match = (!name.empty() && sqtext::Contains(e.LBName, name)) ||
                       (!comment.empty() && sqtext::Contains(e.LBComment, comment)) ||
                       (!url.empty() && sqtext::Contains(e.LBURL, url));
    if (!match) continue;
    LiveSearchResults.push_back(std::to_string(n));
    view.AddResult(n);
    // Lets a stop click run inside the loop; the loop condition then ends the search before the
    // next entry, and the hits so far are kept.
    view.ProcessMessages();
    view.SetStatusText(std::to_string(n) + "/" + std::to_string(quan));
  }
  LBSearchRunning = false;
  view.SetSearching(false);
  view.SetStatusText(" Find: " + std::to_string(LiveSearchResults.size()));
}

void ButtStopSearchLBClick() { LBSearchRunning = false; }

void ButtClearClick(SearchLBView& view) {
  if (LBSearchRunning) return;
  view.ClearFilters();
  view.ClearResults();
  view.SetStatusText("");
}

std::string SearchResultCellText(int32_t entryNo, int column) {
  TLiveBroadcaseInfo e;
  if (!CopyEntry(entryNo, e)) return "";
  switch (column) {
    case 0: return e.LBName;
    case 1: return e.LBBitRate;
    case 2: return e.LBComment;
    case 3: return e.LBURL;
    case 4: return e.LBCountry != 0 ? "USA" : "";
    case 5: return e.LBMediaType != 0 ? "MP3" : "";
    case 6: return std::to_string(e.LBRecQuan);
    default: return "";
  }
}

int32_t SearchResultImage(int32_t entryNo) {
  TLiveBroadcaseInfo e;
  if (!CopyEntry(entryNo, e)) return -1;
  return e.LBKind == 1 ? 1 : 0;
}

// A favourite station can have a second node under the favourites node; the first one in tree
// order is selected. SelectNode only adds to the selection, hence the clearing before it.
void FindBroadcastVSTDblClick(int32_t entryNo, StationPageView& tree) {
  if (entryNo <= 0) return;
  for (LiveBroadcastTree::Node n : tree.NodesInTreeOrder()) {
    if (tree.GetNodeData(n).EntryNo != entryNo) continue;
    tree.ClearSelection();
    tree.SelectNode(n);
    return;
  }
}

// ---------------------------------------------------------------- recorded-file dialog

void RecordedFileFormShow(TRecordedFileForm& form, TRecordedFileState& state) {
  if (state.RecordTaskNo < 1) return;
  WithTask(state.RecordTaskNo, [&](const DownTaskInfo* t) {
    form.Url = t->SourceURL;
    form.StreamKind = t->StreamKind <= 6 ? t->StreamKind : 0;
    form.Threads = t->PimsQuan;
    form.Memo = t->Comment;
    // Taken from the form after the range check, so a refused choice goes back to a kind from 0 to
    // 6.
    state.PrevStreamKind = static_cast<uint8_t>(form.StreamKind);
  });
}

int32_t ClampRecordThreads(int32_t value) {
  if (value <= 0) return 1;
  if (value > 10) return 10;
  return value;
}

std::string RecordedFileStreamKindChange(TRecordedFileForm& form, TRecordedFileState& state) {
  const std::string url = sqtext::Trim(form.Url);
  std::string refusal;
  if (form.StreamKind == 4)
    refusal = ShoutcastRefusedText;
  else if (form.StreamKind == 0 && !sqtext::StartsWithNoCase(url, "HTTP://") &&
           !sqtext::StartsWithNoCase(url, "FTP://"))
    refusal = TxtAddErrorThisURLCanNotSelectGeneral;
  if (!refusal.empty()) {
    form.StreamKind = state.PrevStreamKind;
    return refusal;
  }
  state.PrevStreamKind = static_cast<uint8_t>(form.StreamKind);
  return "";
}

// Returns false only when the thread count would change on a running task; kind and comment are
// already stored by then. A task that no longer exists counts as success.
bool RecordedFileFormOk(const TRecordedFileForm& form, const TRecordedFileState& state) {
  if (state.RecordTaskNo <= 0) return true;
  return WithTask(state.RecordTaskNo, [&](DownTaskInfo* t) {
           t->StreamKind = static_cast<uint8_t>(form.StreamKind >= 0 && form.StreamKind <= 6 ? form.StreamKind : 0);
           t->Comment = form.Memo;
           const int32_t threads = ClampRecordThreads(form.Threads);
           if (threads == t->PimsQuan) return true;
           // The connection records belong to the workers while the task runs.
           if (TaskRuns(t->State)) return false;
           t->PimsQuan = threads;
           // Keeps one connection record per thread: going from 5 to 3 drops the last two.
           t->PimDownLogs.resize(static_cast<size_t>(threads));
           return true;
         })
      .value_or(true);
}

// ---------------------------------------------------------------- log window

std::string CopySelectedLogText(const std::vector<TLogRowText>& selected) {
  std::string text;
  for (const TLogRowText& r : selected) text += r.Caption + "    " + r.SubItem + "\r\n";
  return text;
}
