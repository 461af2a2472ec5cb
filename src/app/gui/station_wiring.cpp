/*
 * Builds the station dialogs, the song list's popup and the log buttons, and joins them to the
 * main window. The station page asks for a dialog through its action hooks; the hook fills the
 * dialog's state and then runs ShowModal. A change of detail tab goes to InfoTabSetChange, which
 * gets this object as its DetailTabsView and fills the lists through it. WireStationWindows has to
 * run before the other entry points are of use, since it creates the object that StationWindowsOf
 * finds and fills the page's hooks.
 */
#include "app/gui/station_wiring.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMenu>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

#include "app/gui/brackwen_main.h"
#include "app/stations/gui/song_list_model.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/main_window_state.h"
#include "app/shell/window_services.h"
#include "app/shell/window_texts.h"
#include "app/shell/task_info_lists.h"
#include "app/shell/gui/image_lists.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/small_windows.h"
#include "app/stations/gui/mp3_info_wins.h"
#include "app/stations/gui/station_info_win.h"
#include "app/stations/gui/station_page_widget.h"
#include "app/stations/gui/station_small_wins.h"
#include "view/main_messages.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Does nothing when no shell service is installed; the shared pointer keeps the service alive
// during the call.
void ShellOpen(const std::string& target) {
  if (std::shared_ptr<ShellService> shell = GetShellService()) shell->Open(target);
}

}  // namespace

// The page, the song list and the detail tabs must already exist in the window, because they are
// looked up here and used without a null check. The dialogs get the window as parent, so Qt
// deletes them with it.
TStationWindows::TStationWindows(TBrackwenmain& win) : QObject(&win), win_(win) {
  setObjectName("StationWindows");
  // The hooks below read ShowModal when they run, so a replacement put in after construction takes
  // effect for them too.
  ShowModal = [](QDialog* d) { d->exec(); };
  TStationPage* page = win.StationPage();
  page_ = page;
  StationDialog = new TLiveBroadcaseInfowin(&win);
  StationDialog->Tree = page;
  GroupDialog = new TLiveBroadcaseGroupWin(&win);
  GroupDialog->Tree = page;
  SearchWin = new TSearchLBWin(&win);
  SearchWin->Tree = page;
  RecordedFileDialog = new TUpdateLBRecordedFilesMemo(&win);
  LogWin = new TShowLiveBroadcastLogWin(&win);
  Mp3InfoWin = new TMP3InfoWin(&win);
  Mp3StreamsInfoWin = new TMP3StreamsInfo(&win);
  FileInfoWin = new TViewFileInfoWin(&win);

  StationPageActions& a = page->Actions();
  // The first argument is the edit mode: 0 adds an entry, 1 edits the one whose number follows.
  a.OpenGroupDialogAdd = [this] { OpenGroupDialog(0, 0); };
  a.OpenGroupDialogEdit = [this](int32_t entryNo) { OpenGroupDialog(1, entryNo); };
  a.OpenStationDialogAdd = [this] { OpenStationDialog(0, 0, "", ""); };
  a.OpenStationDialogPreset = [this](const std::string& n, const std::string& u) { OpenStationDialog(0, 0, n, u); };
  a.OpenStationDialogEdit = [this](int32_t entryNo) { OpenStationDialog(1, entryNo, "", ""); };
  a.OpenSearch = [this] { ShowModal(SearchWin); };
  a.OpenRecordProperties = [this](int32_t taskNo) {
    RecordedFileDialog->State.RecordTaskNo = taskNo;
    ShowModal(RecordedFileDialog);
  };
  a.OpenRecordLog = [this](int32_t taskNo) {
    LogWin->RecordTaskNo = taskNo;
    ShowModal(LogWin);
  };
  // The category and view page are set before the page is raised, so the globals already name the
  // station page when it comes to the front.
  a.BringPageToFront = [this, page] {
    SetSelectedCategoryId(13);
    CurViewPage = 3;
    page->raise();
    for (const char* name : {"DownButAddTask", "DownButDelTask"})
      if (QAction* act = win_.MenuAction(name)) act->setEnabled(true);
  };
  a.ShellOpen = [](const std::string& path) { ShellOpen(path); };
  a.ShellExplore = [](const std::string& folder) { ShellOpen(folder); };
  a.ShowInDownloadCategory = [](int32_t taskNo) { ShowTaskInDownloadList(taskNo); };
  // Comes after the hooks are assigned, so the page is not installed with an empty table. The
  // pointer is to the page's own table and not to a local copy, so it stays valid as long as the
  // page does.
  SetStationPage(page, &a);

  // The song list: double-click, popup and its commands.
  song_actions_.ShellOpen = [](const std::string& path) { ShellOpen(path); };
  song_actions_.ShellExplore = [](const std::string& folder) { ShellOpen(folder); };
  auto* songs = qobject_cast<QTreeView*>(win.Control("MP3StreamsList"));
  SongMenu = new QMenu(songs);
  SongMenu->setObjectName("PMMP3StreamsInfo");
  // The object names matter: PrepareSongMenu finds the actions by them.
  auto item = [this](const char* name, const char* caption) {
    QAction* act = SongMenu->addAction(caption);
    act->setObjectName(name);
    return act;
  };
  QAction* open = item("PMOpenContainingFolder", "Open Containing Folder");
  SongMenu->addSeparator();
  QAction* del = item("PMDeleteSongs", "Delete");
  QAction* copy = item("PMCopySongs", "Copy");
  QAction* update = item("PMUpdateID3V1", "Update MP3 ID3V1");
  connect(open, &QAction::triggered, this, [this] { SongOpenContainingFolder(SelectedSongs(), song_actions_); });
  connect(del, &QAction::triggered, this, [this] { SongMenuDelete(); });
  connect(copy, &QAction::triggered, this, [this] { SongMenuCopy(); });
  connect(update, &QAction::triggered, this, [this] { SongMenuUpdateTag(); });
  songs->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(songs, &QWidget::customContextMenuRequested, this, [this, songs](const QPoint& p) {
    // The selection may have changed since the last popup, so the items are set just before the
    // menu shows. For a scroll area Qt gives the point in viewport coordinates, hence the mapping
    // through the viewport.
    PrepareSongMenu();
    SongMenu->popup(songs->viewport()->mapToGlobal(p));
  });
  connect(songs, &QTreeView::doubleClicked, this, [this] { MP3StreamsListDblClick(SelectedSongs(), song_actions_); });

  // The detail tabs and the log buttons (one per connection).
  auto* detail = qobject_cast<QTabWidget*>(win.Control("DownloadAreaPanel"));
  LogsToolBar = new QToolBar(detail);
  LogsToolBar->setObjectName("LogsToolBar");
  for (int32_t k = 1; k <= 8; ++k) {
    QAction* b = LogsToolBar->addAction(QString::number(k));
    b->setObjectName(QString("LogButt%1").arg(k));
    b->setCheckable(true);
    // Button 1 alone starts visible; SetLogButton shows or hides the buttons later.
    b->setVisible(k == 1);
    connect(b, &QAction::triggered, this, [this, k] {
      SetSelectedConnNo(k);
      // Makes the checkable buttons act as a radio group: a click on 3 leaves LogButt3 checked and
      // clears the other seven. A click on the button already down would uncheck it, and this
      // checks it again. setChecked does not emit triggered, so the handler is not re-entered.
      for (QAction* other : LogsToolBar->actions()) other->setChecked(other->objectName() == QString("LogButt%1").arg(k));
      ShowConnLog(SelectedTaskNo(), k);
    });
  }
  detail->setCornerWidget(LogsToolBar);
  connect(detail, &QTabWidget::currentChanged, this, [this](int tab) {
    // Qt reports -1 when no tab is current; the range check drops that and any tab past 3.
    if (tab >= 0 && tab <= 3) InfoTabSetChange(tab, *this);
  });
}

TStationWindows::~TStationWindows() {
  // Compares pointers without touching the page, and clears the registration only if it is still
  // this window's page, so a page installed later by another window stays in place.
  if (GetStationPageView() == page_) SetStationPage(nullptr, nullptr);
}

// The dialog is reused, so each field is written on every opening; otherwise a preset name or
// address from an earlier call would appear again.
void TStationWindows::OpenStationDialog(uint8_t mode, int32_t entryNo, const std::string& name,
                                        const std::string& url) {
  StationDialog->State.EditMode = mode;
  StationDialog->State.ViewOnly = 0;
  StationDialog->State.EditIndex = entryNo;
  StationDialog->State.PresetName = name;
  StationDialog->State.PresetURL = url;
  ShowModal(StationDialog);
}

void TStationWindows::OpenGroupDialog(uint8_t mode, int32_t entryNo) {
  GroupDialog->State.EditMode = mode;
  GroupDialog->State.ViewOnly = 0;
  GroupDialog->State.EditIndex = entryNo;
  ShowModal(GroupDialog);
}

std::vector<TSongRef> TStationWindows::SelectedSongs() const {
  std::vector<TSongRef> out;
  auto* songs = qobject_cast<QTreeView*>(win_.Control("MP3StreamsList"));
  QModelIndexList rows = songs->selectionModel()->selectedRows();
  // selectedRows() promises no order. Model indexes compare by row first, so rows selected as 5,
  // then 2 come out as 2, 5.
  std::sort(rows.begin(), rows.end());
  for (const QModelIndex& i : rows) out.push_back(win_.SongListModel()->SongOf(i.row()));
  return out;
}

// The looked-up actions are used unchecked, so the names here must match those given in the
// constructor.
void TStationWindows::PrepareSongMenu() {
  const TSongPopupState s = MP3StreamsPopup(SelectedSongs().size());
  auto act = [this](const char* name) { return SongMenu->findChild<QAction*>(name); };
  act("PMOpenContainingFolder")->setEnabled(s.OpenFolderEnabled);
  act("PMDeleteSongs")->setEnabled(s.DeleteEnabled);
  act("PMCopySongs")->setEnabled(s.CopyEnabled);
  act("PMDeleteSongs")->setVisible(s.DeleteVisible);
  act("PMCopySongs")->setVisible(s.CopyVisible);
  act("PMUpdateID3V1")->setVisible(s.UpdateVisible);
}

void TStationWindows::SongMenuDelete() {
  // Songs and task are read before the confirmation opens, so the deletion and the refresh
  // afterwards use what was selected when the command was chosen.
  const std::vector<TSongRef> sel = SelectedSongs();
  const int32_t task = SelectedTaskNo();
  if (sel.empty() || task <= 0) return;
  TDeleteWin confirm(&win_);
  ShowModal(&confirm);
  if (!confirm.Confirmed) return;
  DeleteSongRows(sel, confirm.DeleteLocalFiles);
  win_.ShowStreamInfo(task);
}

// Looks up each selected song among the model's rows by task and song number together, since the
// song number alone need not be unique across tasks. The copied rows keep the selection's row
// order.
void TStationWindows::SongMenuCopy() {
  std::vector<TSongRowText> rows;
  for (const TSongRef& song : SelectedSongs())
    for (const TSongRow& r : win_.SongListModel()->Rows())
      if (r.TaskNo == song.TaskNo && r.SongNo == song.SongNo)
        rows.push_back({r.Title, r.SizeText, r.Folder, r.FileName, r.SongNo});
  // The flag is down just while the program writes the clipboard itself, so code that checks it
  // can tell this copy from a change made elsewhere.
  ClipWatchReady = false;
  QApplication::clipboard()->setText(Q(CopySongRowsText(rows)));
  ClipWatchReady = true;
}

void TStationWindows::SongMenuUpdateTag() {
  const std::vector<TSongRef> sel = SelectedSongs();
  if (sel.empty() || SelectedTaskNo() <= 0) return;
  // With several songs selected, the first in row order is the one edited. A non-empty text is the
  // reason the tag can't be updated and ends the command.
  const std::string refusal = SongTagUpdateRefusal(sel[0].TaskNo, sel[0].SongNo);
  if (!refusal.empty()) {
    MessageService().Inform(&win_, Q(refusal));
    return;
  }
  Mp3InfoWin->TaskNo = sel[0].TaskNo;
  Mp3InfoWin->SongNo = sel[0].SongNo;
  ShowModal(Mp3InfoWin);
}

void TStationWindows::SetInfoListCaptions() { win_.SetInfoListCaptions(); }
void TStationWindows::ShowTaskInfo(int32_t taskNo) { win_.ShowTaskInfo(taskNo); }
void TStationWindows::ShowStreamInfo(int32_t taskNo) { win_.ShowStreamInfo(taskNo); }
void TStationWindows::ClearSongList() {
  if (win_.SongListModel()->rowCount() > 0) win_.SongListModel()->ClearRows();
}

void TStationWindows::ShowConnLog(int32_t taskNo, int32_t connNo) {
  auto* list = win_.findChild<QTreeWidget*>("LogListView");
  // clear() also deletes the old items; the new ones belong to the list through their constructor.
  list->clear();
  for (const TLogRow& r : ConnLogRows(SnapshotTaskInfo(taskNo, connNo))) {
    auto* row = new QTreeWidgetItem(list, {Q(r.Caption), Q(r.Text)});
    row->setIcon(0, ImageListIcon(TImageList::Log, r.ImageIndex));
  }
}

void TStationWindows::ShowMirrorList(int32_t taskNo) { win_.ShowMirrorList(taskNo); }

void TStationWindows::ClearLogList() { win_.findChild<QTreeWidget*>("LogListView")->clear(); }

// Buttons are numbered from 1 to 8; for any other number no action is found and the call is
// ignored. Setting the check mark here does not trigger the button, so no log is loaded by it.
void TStationWindows::SetLogButton(int32_t button, bool visible, bool enabled, bool down) {
  QAction* b = LogsToolBar->findChild<QAction*>(QString("LogButt%1").arg(button));
  if (b == nullptr) return;
  b->setVisible(visible);
  b->setEnabled(enabled);
  b->setChecked(down);
}

void TStationWindows::BringPanelToFront(int32_t panel) {
  auto* detail = qobject_cast<QTabWidget*>(win_.Control("DownloadAreaPanel"));
  if (detail->currentIndex() != panel) {
    // currentChanged is connected to InfoTabSetChange, so without the blocker a switch made by
    // code would run the tab handler as if the user had clicked. The block ends with this scope.
    const QSignalBlocker quiet(detail);
    detail->setCurrentIndex(panel);
  }
}

void WireStationWindows(TBrackwenmain& win) {
  // Not leaked: the object is a child of the window, which deletes it, and StationWindowsOf finds
  // it by its object name.
  new TStationWindows(win);
  FillStationTree(win);
}

TStationWindows* StationWindowsOf(const TBrackwenmain& win) {
  return win.findChild<TStationWindows*>("StationWindows", Qt::FindDirectChildrenOnly);
}

void FillStationTree(TBrackwenmain& win) {
  TStationPage* page = win.StationPage();
  FillLiveBroadcastTree(*page);
  const std::vector<LiveBroadcastTree::Node> roots = page->RootNodes();
  // An empty tree has no first node to expand.
  if (!roots.empty()) page->ExpandNode(roots.front());
}

// A message that comes before the windows are wired is ignored. Nothing sets the dialog's State
// here, so the sender has to do so first.
int64_t HandleStationMessage(TBrackwenmain& win, uint32_t msg) {
  TStationWindows* w = StationWindowsOf(win);
  if (w == nullptr) return 0;
  if (msg == WM_SHOWLBGROUPWIN) w->ShowModal(w->GroupDialog);
  if (msg == WM_SHOWLBINFOWIN) w->ShowModal(w->StationDialog);
  return 0;
}

void StationPageDelete(TBrackwenmain& win) { TButDeleteLiveClick(*win.StationPage()); }
// Properties and Find are given the page's hooks, so they depend on the constructor above having
// filled them.
void StationPageProperties(TBrackwenmain& win) {
  TButLiveUpdateClick(*win.StationPage(), win.StationPage()->Actions());
}
void StationPageStartRecord(TBrackwenmain& win) { TButtStartRecordClick(*win.StationPage()); }
void StationPageFind(TBrackwenmain& win) { DownButFindBroadcastClick(win.StationPage()->Actions()); }
