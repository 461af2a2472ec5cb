// The station page and its windows, the MP3 information windows, the song list's handlers and
// the detail tabs, offscreen in the main window.
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/gui/brackwen_main.h"
#include "app/stations/gui/song_list_model.h"
#include "app/gui/station_wiring.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/gui/message_service.h"
#include "platform/main_window_queue.h"
#include "platform/services.h"
#include "gui_test_fakes.h"
#include "qtest_main.h"
#include "app/stations/gui/mp3_info_wins.h"
#include "app/stations/gui/station_info_win.h"
#include "app/stations/gui/station_page_widget.h"
#include "app/stations/gui/station_small_wins.h"
#include "app/stations/gui/station_tree_model.h"
#include "stations/id3v1.h"
#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"

namespace {

using sqgui::Find;
using sqgui::RecordingMessages;
using sqgui::RecordingShell;

// Texts are read through IndexOf and data with the display role, so the tests compare what a view
// would be given. The list is flat: it shows the order of the nodes but not their depth.
QStringList TreeTexts(TStationTreeModel* m) {
  QStringList out;
  for (TStationTreeModel::Node* n : m->NodesInTreeOrder())
    out << m->data(m->IndexOf(n), Qt::DisplayRole).toString();
  return out;
}

}  // namespace

// The tests work on program-wide tables, options and selection variables, so each one depends on
// init() having reset them. Each test then creates its own Window and reaches the pages and
// dialogs through it.
class StationWindowsTest : public QObject {
  Q_OBJECT
  std::shared_ptr<RecordingMessages> messages_;
  // Shared with the service registered in init(), so a test can read here which paths the program
  // asked to open.
  std::shared_ptr<RecordingShell> shell_;
  // Ends in a slash, so file and folder names can be appended to it directly.
  std::string folder_;

  // The main window with its modal windows only shown (the test drives them).
  struct Window {
    TBrackwenmain win;
    // The dialogs in the order they were opened, as plain pointers that this struct does not own.
    std::vector<QDialog*> opened;
    Window() {
      // Showing the dialog and returning at once lets the test go on to fill in its fields; a real
      // modal call would block until somebody closed it. The lambda captures this, so a Window
      // must stay where it was constructed and not be copied or moved.
      StationWindowsOf(win)->ShowModal = [this](QDialog* d) {
        opened.push_back(d);
        d->show();
      };
    }
    TStationPage* Page() { return win.StationPage(); }
    TStationWindows* Wins() { return StationWindowsOf(win); }
  };

  // A station "S" below the first group, recording into the test's folder: its entry number.
  int32_t AppendStation(TLiveBroadcaseInfo& e) {
    // The caller's record is overwritten first and keeps the values set here. Callers use its LBID
    // for task categories, while the return value is the entry number for LiveBroadcast(); the two
    // numbers are not interchangeable.
    e = {};
    e.LBKind = 1;
    e.LBParentID = 1;
    // One above the highest id in use, so the new station cannot share an id with a built-in
    // entry.
    e.LBID = MaxLiveBroadcastId() + 1;
    e.LBName = "S";
    e.LBURL = "http://127.0.0.1:1/live";
    e.LBSaveFolder = folder_;
    return AppendLiveBroadcast(e);
  }

 private slots:
  // Qt Test calls this before every test function. The fakes are registered anew each time, so
  // messages and opened paths recorded by one test are not seen by the next.
  void init() {
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    shell_ = std::make_shared<RecordingShell>();
    SetShellService(shell_);
    InitDefaultOptions();
    folder_ = sqtest::MakeTempDir("stations") + "/";
    // Assigned after InitDefaultOptions, so the test's own folder is the one that stands.
    DefaultDownToPath = folder_;
    DownTasks.Clear();
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks}) l->Clear();
    WaitingTaskQuan = 0;
    SelTaskNo = 0;
    SelLiveBroadcaseKey.clear();
    // The station table is emptied before the built-in entries are made, which gives every test
    // the same starting entry numbers. searchWindowFindsAndSelects depends on this with its fixed
    // entry number.
    ResizeLiveBroadcasts(0);
    MakeBuiltinLiveBroadcasts();
    MakeBuiltinCategories();
  }

  void pageAddsStationsAndGroupsThroughItsDialogs() {
    Window w;
    TStationTreeModel* tree = w.Page()->TreeModel();
    QCOMPARE(TreeTexts(tree), (QStringList{"Favorite Broadcasts", "Live Broadcast Manager"}));

    // "Add Live Group" with nothing selected: the group goes below "Live Broadcast Manager".
    w.Page()->MenuAction("TButAddLiveGroup")->trigger();
    SQ_COMPARE_LAST(w.opened, static_cast<QDialog*>(w.Wins()->GroupDialog));
    TLiveBroadcaseGroupWin* group = w.Wins()->GroupDialog;
    // A name of blanks counts as missing: OK brings up the message and leaves the dialog open, so
    // the same dialog can be completed with "Jazz".
    group->NameEdit()->setText("  ");
    Find<QPushButton>(group, "ButtOK")->click();
    SQ_COMPARE_LAST(messages_->shown, QString("Please input Name"));
    QVERIFY(group->isVisible());
    group->NameEdit()->setText("Jazz");
    Find<QPushButton>(group, "ButtOK")->click();
    QVERIFY(!group->isVisible());
    QCOMPARE(TreeTexts(tree), (QStringList{"Favorite Broadcasts", "Live Broadcast Manager", "Jazz"}));

    // Select the group, "Add Live": the station dialog files it there.
    w.Page()->SelectNode(w.Page()->NodesInTreeOrder()[2]);
    w.Page()->MenuAction("TButAddLive")->trigger();
    TLiveBroadcaseInfowin* dlg = w.Wins()->StationDialog;
    QVERIFY(dlg->isVisible());
    QCOMPARE(Find<QLineEdit>(dlg, "SaveLiveToFolder")->text(), QString::fromStdString(folder_ + "LiveBroadcast/"));
    // No page change without an address of a known protocol.
    dlg->Pages()->setCurrentIndex(2);
    QCOMPARE(dlg->Pages()->currentIndex(), 0);
    SQ_COMPARE_LAST(messages_->shown, QString("URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM"));
    auto* url = Find<QLineEdit>(dlg, "LiveBroadcaseLocation");
    url->setText("http://127.0.0.1:1/radio/live.mp3");
    // setText does not emit textEdited, which Qt keeps for typing by the user, so the signal is
    // sent by hand. The handler then takes the file name from the last part of the address:
    // ".../radio/live.mp3" gives "live.mp3".
    emit url->textEdited(url->text());
    QCOMPARE(Find<QLineEdit>(dlg, "SaveLocalFile")->text(), QString("live.mp3"));
    Find<QLineEdit>(dlg, "LiveBroadcaseName")->setText("Night Jazz");
    // The spin box clamps to its maximum, so 20 becomes 8. The same 8 is expected in the saved
    // station further down.
    Find<QSpinBox>(dlg, "LBPimsQuan")->setValue(20);
    QCOMPARE(Find<QSpinBox>(dlg, "LBPimsQuan")->value(), 8);
    auto* folder = Find<QLineEdit>(dlg, "SaveLiveToFolder");
    // A relative folder is placed below the download folder, its ".." part is dropped rather than
    // resolved, and a closing slash is added: "rec/../x" becomes "rec/x/", not "x/". setText does
    // not emit editingFinished either, hence the emit.
    folder->setText("rec/../x");
    emit folder->editingFinished();
    QCOMPARE(folder->text(), QString::fromStdString(folder_ + "rec/x/"));
    Find<QComboBox>(dlg, "EndDaysList")->setCurrentIndex(1);
    // The URL rule preview follows the typing.
    dlg->Pages()->setCurrentIndex(3);
    QCOMPARE(dlg->Pages()->currentIndex(), 3);
    Find<QCheckBox>(dlg, "AutoChangeLiveBroadcastURL")->setChecked(true);
    Find<QLineEdit>(dlg, "LiveBroadcaseLocationRule1")->setText("http://127.0.0.1:1/show_");
    Find<QLineEdit>(dlg, "LiveBroadcaseLocationRule2")->setText(".mp3");
    QCOMPARE(Find<QLineEdit>(dlg, "EditLocationRuleDate")->text(), QString("YYYYMMDD"));
    // The preview joins rule 1 and a date in the YYYYMMDD form. Checking only the leading "20" of
    // the year keeps the test independent of the day it runs.
    QVERIFY(Find<QPlainTextEdit>(dlg, "TestRuleLable")->toPlainText().startsWith("http://127.0.0.1:1/show_20"));
    Find<QPushButton>(dlg, "ButtOK")->click();
    QVERIFY(!dlg->isVisible());
    QCOMPARE(TreeTexts(tree),
             (QStringList{"Favorite Broadcasts", "Live Broadcast Manager", "Jazz", "Night Jazz"}));
    // Entry numbers start at 1 and new stations go to the end, so the count is also the number of
    // the station just added.
    const int32_t entry = LiveBroadcaseQuan();
    QCOMPARE(LiveBroadcast(entry)->LBPimsQuan, 8);
    QCOMPARE(LiveBroadcast(entry)->LBSaveFolder, folder_ + "rec/x/");
    QCOMPARE(LiveBroadcast(entry)->LBRuleOn, uint8_t(1));
    // The dialog leaves the new station selected, and the Properties and favourites commands below
    // act on that selection.
    QCOMPARE(w.Page()->SelectedNodes().size(), size_t(1));
    QCOMPARE(SelLiveBroadcaseKey, "!" + std::to_string(LiveBroadcast(entry)->LBID));

    // Properties on the station opens the dialog in edit mode with its values.
    w.Page()->MenuAction("TButLiveUpdate")->trigger();
    QCOMPARE(dlg->State.EditMode, uint8_t(1));
    QCOMPARE(Find<QLineEdit>(dlg, "LiveBroadcaseName")->text(), QString("Night Jazz"));
    Find<QPushButton>(dlg, "ButtCancel")->click();

    // Favourites through the menu; the column texts.
    w.Page()->MenuAction("PMAddtoFavoriteBroadcasts")->trigger();
    QCOMPARE(messages_->shown.back(), QString("1 Live broadcast(s) have added to Favorite Broadcasts"));
    // One station entry now has two nodes, one below each built-in group's branch. The order is
    // Favorite Broadcasts, Night Jazz, Live Broadcast Manager, Jazz, Night Jazz, which is why
    // index 2 below is the manager group and back() is the station inside "Jazz".
    QCOMPARE(TreeTexts(tree).count("Night Jazz"), 2);
    QCOMPARE(tree->data(tree->IndexOf(tree->NodesInTreeOrder()[0]), StationImageRole).toInt(), 9);

    // Delete: refused for the built-in group; the station goes after the question.
    w.Page()->ClearSelection();
    w.Page()->SelectNode(w.Page()->NodesInTreeOrder()[2]);  // "Live Broadcast Manager"
    QVERIFY(!w.Page()->MenuAction("TButDeleteLive")->isEnabled());
    StationPageDelete(w.win);  // the main toolbar's Delete on this page
    SQ_COMPARE_LAST(messages_->shown, QString("Can not delete the Group"));
    w.Page()->ClearSelection();
    w.Page()->SelectNode(w.Page()->NodesInTreeOrder().back());
    w.Page()->MenuAction("TButDeleteLive")->trigger();
    SQ_COMPARE_LAST(messages_->shown, QString("Are you sure to delete?"));
    // Deleting marks the entry with state 3 and keeps it in the table, so its number can still be
    // used here. Both of its nodes leave the tree, the favourite included.
    QCOMPARE(LiveBroadcast(entry)->LBState, uint8_t(3));
    QCOMPARE(TreeTexts(tree), (QStringList{"Favorite Broadcasts", "Live Broadcast Manager", "Jazz"}));

    // The group dialog also answers its window message.
    w.opened.clear();
    MainWindowQueue::Instance().PostMessage(WM_SHOWLBGROUPWIN, 0, 0);
    // The test runs no event loop of its own, so the queue is drained by hand to have the posted
    // message handled.
    MainWindowQueue::Instance().Drain();
    QCOMPARE(w.opened.size(), size_t(1));
    QCOMPARE(w.opened[0], static_cast<QDialog*>(group));
    group->reject();
  }

  // Nodes dragged onto groups on the page: a station down among its siblings (before a group
  // further down), a station into a group, a group into another one. Each moved row shows where
  // it went, and the page finds and deletes what was moved.
  void draggedNodesAreFoundAndDeleted() {
    Window w;
    // Kind 0 makes a group and kind 1 a station. The parent is given as an id but the result is an
    // entry number, so callers convert with idOf before using a new group as a parent.
    auto add = [](const std::string& name, int32_t parentId, uint8_t kind) {
      TLiveBroadcaseInfo e;
      e.LBKind = kind;
      e.LBParentID = parentId;
      e.LBID = MaxLiveBroadcastId() + 1;
      e.LBName = name;
      return AppendLiveBroadcast(e);
    };
    auto idOf = [](int32_t entry) { return LiveBroadcast(entry)->LBID; };
    // Below "Live Broadcast Manager": G (G1 to G3), S1 to S10, H (H1, H2).
    const int32_t g = add("G", 1, 0);
    for (const char* name : {"G1", "G2", "G3"}) add(name, idOf(g), 1);
    // The unused element 0 makes the index match the number in the name.
    std::vector<int32_t> s{0};  // s[i]: the entry of "Si"
    for (int i = 1; i <= 10; ++i) s.push_back(add("S" + std::to_string(i), 1, 1));
    const int32_t h = add("H", 1, 0);
    for (const char* name : {"H1", "H2"}) add(name, idOf(h), 1);
    // The entries were written straight to the table, so the tree is filled once they are all
    // there.
    FillStationTree(w.win);
    TStationTreeModel* tree = w.Page()->TreeModel();
    // Looks the node up afresh by entry number on each use, so no node pointer is kept across a
    // move or a delete. An entry without a node gives an empty Node.
    auto nodeOf = [&](int32_t entry) {
      for (LiveBroadcastTree::Node n : w.Page()->NodesInTreeOrder())
        if (w.Page()->GetNodeData(n).EntryNo == entry) return n;
      return LiveBroadcastTree::Node{};
    };
    // Calls the drop handler directly instead of simulating the mouse. The handler takes what to
    // move from the selection, so the old selection is cleared first; otherwise earlier nodes
    // would move along.
    auto drag = [&](int32_t entry, int32_t target, TAttachMode mode) {
      w.Page()->ClearSelection();
      w.Page()->SelectNode(nodeOf(entry));
      LiveBroadcaseVSTDragDrop(*w.Page(), nodeOf(target), mode, TDropEffect::Move);
    };
    // The way the search window reaches a station, then the page's Delete.
    auto remove = [&](int32_t entry) {
      // Cleared so that comparing the whole list afterwards proves there was exactly one message,
      // the question.
      messages_->shown.clear();
      GotoLiveBroadcastNode(entry, 0);
      w.Page()->MenuAction("TButDeleteLive")->trigger();
    };
    const QStringList head{"Favorite Broadcasts", "Live Broadcast Manager"};
    const QStringList groupG{"G", "G1", "G2", "G3"}, groupH{"H", "H1", "H2"};
    QStringList stations;
    // S3 to S10 are not dragged or deleted themselves, so they form a fixed block in the expected
    // lists.
    for (int i = 3; i <= 10; ++i) stations << QString("S%1").arg(i);
    QCOMPARE(TreeTexts(tree), (head + groupG + QStringList{"S1", "S2"} + stations + groupH));

    // Inserting before H puts S2 behind S10, still on the same level: S1, S3 to S10, S2, H.
    drag(s[2], h, TAttachMode::InsertBefore);
    QCOMPARE(TreeTexts(tree), (head + groupG + QStringList{"S1"} + stations + QStringList{"S2"} + groupH));
    remove(s[2]);
    QCOMPARE(messages_->shown, std::vector<QString>{"Are you sure to delete?"});
    QCOMPARE(LiveBroadcast(s[2])->LBState, uint8_t(3));
    QCOMPARE(TreeTexts(tree), (head + groupG + QStringList{"S1"} + stations + groupH));

    drag(s[1], g, TAttachMode::AddChildLast);
    QCOMPARE(LiveBroadcast(s[1])->LBParentID, idOf(g));
    // G1 to G3 plus S1 make four. This and the parent id prove the move, because the flat list
    // reads the same whether S1 is the last child of G or the sibling right after it.
    QCOMPARE(w.Page()->ChildNodes(nodeOf(g)).size(), size_t(4));
    QCOMPARE(TreeTexts(tree), (head + groupG + QStringList{"S1"} + stations + groupH));
    remove(s[1]);
    QCOMPARE(messages_->shown, std::vector<QString>{"Are you sure to delete?"});
    QCOMPARE(LiveBroadcast(s[1])->LBState, uint8_t(3));
    QCOMPARE(TreeTexts(tree), (head + groupG + stations + groupH));

    // G takes its children along, so G and G1 to G3 now follow H2. Deleting G then takes all four
    // rows out of the tree.
    drag(g, h, TAttachMode::AddChildLast);
    QCOMPARE(LiveBroadcast(g)->LBParentID, idOf(h));
    QCOMPARE(TreeTexts(tree), (head + stations + groupH + groupG));
    remove(g);
    QCOMPARE(messages_->shown, std::vector<QString>{"Are you sure to delete?"});
    QCOMPARE(LiveBroadcast(g)->LBState, uint8_t(3));
    QCOMPARE(TreeTexts(tree), (head + stations + groupH));
  }

  void searchWindowFindsAndSelects() {
    Window w;
    for (const char* name : {"Alpha FM", "Beta FM", "Gamma"}) {
      TLiveBroadcaseInfo e;
      e.LBKind = 1;
      e.LBParentID = 1;
      e.LBID = MaxLiveBroadcastId() + 1;
      e.LBName = name;
      AppendLiveBroadcast(e);
    }
    FillStationTree(w.win);
    QTest::keyClick(w.Page()->Tree(), Qt::Key_F, Qt::ControlModifier);
    TSearchLBWin* s = w.Wins()->SearchWin;
    SQ_COMPARE_LAST(w.opened, static_cast<QDialog*>(s));
    s->NameEdit()->setText("FM");
    s->SearchButton()->click();
    // "FM" matches "Alpha FM" and "Beta FM" but not "Gamma". The results are complete when click()
    // returns, so no waiting is needed.
    QCOMPARE(s->ResultsModel()->rowCount(), 2);
    QCOMPARE(s->Status()->text(), QString(" Find: 2"));
    QVERIFY(s->SearchButton()->isEnabled());
    QVERIFY(!s->StopButton()->isEnabled());
    const QModelIndex second = s->ResultsModel()->index(1, 0);
    QCOMPARE(s->ResultsModel()->data(second, Qt::DisplayRole).toString(), QString("Beta FM"));
    s->Results()->selectionModel()->select(second, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    emit s->Results()->doubleClicked(second);
    QCOMPARE(w.Page()->SelectedNodes().size(), size_t(1));
    // The three stations were appended as entries 12 to 14, after the built-in ones, so "Beta FM"
    // is 13. A change in the number of built-in entries changes this value.
    QCOMPARE(w.Page()->GetNodeData(w.Page()->SelectedNodes()[0]).EntryNo, 13);
    s->ClearButton()->click();
    QCOMPARE(s->NameEdit()->text(), QString());
    QCOMPARE(s->ResultsModel()->rowCount(), 0);
  }

  void recordingsListDialogsAndCommands() {
    Window w;
    TLiveBroadcaseInfo e;
    const int32_t entry = AppendStation(e);
    // The category "!" plus the station's id is what ties a task to the station's recordings.
    QVERIFY(AddDownTask({.Url = e.LBURL, .Category = "!" + std::to_string(e.LBID), .Comment = "memo"}));
    const int32_t task = DownTaskQuan.load();
    LiveBroadcast(entry)->LBState = 0;
    // mkpath creates the whole path as folders and rmdir removes the last one again. That leaves
    // the parent folders in place and the name free for the file written next.
    QVERIFY(QDir().mkpath(QString::fromStdString(TaskAt(task)->LocalPath)) && QDir().rmdir(QString::fromStdString(TaskAt(task)->LocalPath)));
    std::ofstream(TaskAt(task)->LocalPath) << "audio";
    TaskAt(task)->State = StateValues::Finished;
    FillStationTree(w.win);
    w.Page()->SelectNode(w.Page()->NodesInTreeOrder().back());
    TStationTreeModel* records = w.Page()->RecordsModel();
    QCOMPARE(records->rowCount(), 1);
    QCOMPARE(records->data(records->index(0, 13), Qt::DisplayRole).toString(), QString("memo"));
    QCOMPARE(records->data(records->index(0, 0), StationImageRole).toInt(), 8);

    QTreeView* view = w.Page()->RecordsView();
    // This row stays selected for the rest of the test; the menu commands below, up to Delete, act
    // on it.
    view->selectionModel()->select(records->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    emit view->doubleClicked(records->index(0, 0));
    SQ_COMPARE_LAST(shell_->opened, TaskAt(task)->LocalPath);
    w.Page()->PrepareRecordsMenu();
    QVERIFY(!w.Page()->MenuAction("PMenuGotodownloadcategory")->isEnabled());  // finished

    // Properties: the recorded-file dialog.
    TaskAt(task)->StreamKind = 0;
    w.Page()->MenuAction("PMLBRecordsVST_Properties")->trigger();
    TUpdateLBRecordedFilesMemo* props = w.Wins()->RecordedFileDialog;
    QCOMPARE(props->UrlEdit()->text(), QString("http://127.0.0.1:1/live"));
    // Clamped to 10, and OK must also bring the task's list of logs to that size, one for each
    // thread.
    props->Threads()->setValue(15);
    QCOMPARE(props->Threads()->value(), 10);
    props->KindList()->setCurrentIndex(4);
    // Changing the index from code does not emit activated, so the signal is sent by hand. The
    // refused choice is undone and the list goes back to index 0.
    emit props->KindList()->activated(4);
    SQ_COMPARE_LAST(messages_->shown, QString("You can not select the <SHOUTcast Streaming audio> in current version"));
    QCOMPARE(props->KindList()->currentIndex(), 0);
    props->MemoEdit()->setPlainText("changed");
    Find<QPushButton>(props, "ButtOK")->click();
    QCOMPARE(TaskAt(task)->Comment, std::string("changed"));
    QCOMPARE(TaskAt(task)->PimsQuan, 10);
    QCOMPARE(TaskAt(task)->PimDownLogs.size(), size_t(10));

    // Show Log: empty; copying nothing leaves an empty clipboard text.
    w.Page()->MenuAction("PMLBRecordsVST_ShowLog")->trigger();
    TShowLiveBroadcastLogWin* log = w.Wins()->LogWin;
    QCOMPARE(log->RecordTaskNo, task);
    QCOMPARE(log->LogList()->topLevelItemCount(), 0);
    // A known text beforehand shows that copying an empty log really replaces the clipboard's
    // content.
    QApplication::clipboard()->setText("before");
    Find<QPushButton>(log, "ButtCopyLog")->click();
    QCOMPARE(QApplication::clipboard()->text(), QString());
    log->accept();

    // Open Containing Folder, then Delete removes the row and the task.
    w.Page()->MenuAction("PMLBOpenContainingFolder")->trigger();
    SQ_COMPARE_LAST(shell_->opened, folder_ + "127.0.0.1/");
    w.Page()->MenuAction("PMLBRecordsVST_Delete")->trigger();
    QCOMPARE(records->rowCount(), 0);
    // The task keeps its number and is only marked as deleted, so TaskAt still reaches it.
    QCOMPARE(TaskAt(task)->State, StateValues::Deleted);
  }

  // Delete with a folder recording and its child both selected: both rows go, and the child's
  // row is not looked at after its parent took it along.
  void deletingARecordingWithItsChildSelected() {
    Window w;
    TLiveBroadcaseInfo e;
    AppendStation(e);
    const std::string key = "!" + std::to_string(e.LBID);
    QVERIFY(AddDownTask({.Url = "ftp://127.0.0.1:1/set/", .Category = key}));
    QVERIFY(AddDownTask({.Url = "ftp://127.0.0.1:1/set/a.mp3", .Category = key}));
    QVERIFY(AddDownTask({.Url = "ftp://127.0.0.1:1/set/b.mp3", .Category = key}));
    {
      // The task fields are changed under the task lock, and the block releases it before the tree
      // is filled.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      for (int32_t n = 1; n <= 3; ++n) TaskAt(n)->State = StateValues::Finished;
      TaskAt(1)->IsFolder = 1;
      // ParentID refers to a TaskID, not to the task's number in the table.
      TaskAt(2)->ParentID = TaskAt(3)->ParentID = TaskAt(1)->TaskID;
    }
    FillStationTree(w.win);
    w.Page()->SelectNode(w.Page()->NodesInTreeOrder().back());
    TStationTreeModel* records = w.Page()->RecordsModel();
    QCOMPARE(records->rowCount(), 1);
    const QModelIndex folder = records->index(0, 0);
    QCOMPARE(records->rowCount(folder), 2);
    QItemSelectionModel* sel = w.Page()->RecordsView()->selectionModel();
    // The folder comes first and its children in reverse, so the order of selection has the parent
    // ahead of the rows that vanish with it.
    for (const QModelIndex& i : {folder, records->index(1, 0, folder), records->index(0, 0, folder)})
      sel->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.Page()->MenuAction("PMLBRecordsVST_Delete")->trigger();
    QCOMPARE(records->rowCount(), 0);
    for (int32_t n = 1; n <= 3; ++n) QCOMPARE(TaskAt(n)->State, StateValues::Deleted);
  }

  void songListAndInformationWindows() {
    Window w;
    QVERIFY(AddDownTask({.Url = "http://127.0.0.1:1/live", .Category = "30"}));
    const int32_t task = DownTaskQuan.load();
    TaskAt(task)->Icy().IcyName = "Test Radio";
    TaskAt(task)->PimsQuan = 3;
    // The fields are set directly here, so the number of logs has to be matched to PimsQuan by
    // hand.
    TaskAt(task)->PimDownLogs.resize(3);
    for (int i = 1; i <= 2; ++i) {
      TMP3StreamingLocalInfo s;
      s.SongTitle = "Artist - Song " + std::to_string(i);
      s.SongFileName = "song" + std::to_string(i) + ".mp3";
      s.SongFolder = folder_;
      s.SongState = 2;
      s.SongSize = 2000;
      // Real files are needed because the tag is later written to and read from song 2. A run of
      // 'x' holds no ID3v1 tag to begin with.
      std::ofstream(folder_ + s.SongFileName) << std::string(2000, 'x');
      TaskAt(task)->Icy().Mp3Songs.push_back(s);
    }
    // The count is kept apart from the list and has to be set to agree with it.
    TaskAt(task)->Icy().Mp3SongQuan = 2;
    SelTaskNo = task;

    // Detail tabs: the song tab lists the songs, the log tab shows buttons 1-3.
    auto* detail = Find<QTabWidget>(&w.win, "DownloadAreaPanel");
    // The tab index is not the mode number: tab 1 gives mode 5, while tabs 2 and 0 give 2 and 0.
    detail->setCurrentIndex(1);
    QCOMPARE(InfoTabMode.load(), 5);
    QCOMPARE(w.win.SongListModel()->rowCount(), 2);
    detail->setCurrentIndex(2);
    QCOMPARE(InfoTabMode.load(), 2);
    QCOMPARE(SelConnNo.load(), 1);
    QToolBar* buttons = w.Wins()->LogsToolBar;
    for (int k = 1; k <= 8; ++k)
      QCOMPARE(buttons->findChild<QAction*>(QString("LogButt%1").arg(k))->isVisible(), k <= 3);
    detail->setCurrentIndex(0);
    QCOMPARE(InfoTabMode.load(), 0);
    detail->setCurrentIndex(1);

    // Double-click opens the finished song; the popup offers only the folder.
    auto* songs = Find<QTreeView>(&w.win, "MP3StreamsList");
    // Rows count from 0 and songs from 1, so row 1 is "song2.mp3" and is read back below as song
    // 2.
    const QModelIndex row = w.win.SongListModel()->index(1, 0);
    songs->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    emit songs->doubleClicked(row);
    SQ_COMPARE_LAST(shell_->opened, folder_ + "song2.mp3");
    w.Wins()->PrepareSongMenu();
    QVERIFY(w.Wins()->SongMenu->findChild<QAction*>("PMOpenContainingFolder")->isEnabled());
    QVERIFY(!w.Wins()->SongMenu->findChild<QAction*>("PMDeleteSongs")->isVisible());
    QVERIFY(!w.Wins()->SongMenu->findChild<QAction*>("PMUpdateID3V1")->isVisible());

    // "Update MP3 ID3V1" opens the information window, which reads and saves the tag.
    w.Wins()->SongMenu->findChild<QAction*>("PMUpdateID3V1")->trigger();
    TMP3InfoWin* info = w.Wins()->Mp3InfoWin;
    SQ_COMPARE_LAST(w.opened, static_cast<QDialog*>(info));
    QCOMPARE(info->Field("MP3FileName")->text(), QString::fromStdString(folder_ + "song2.mp3"));
    info->Field("EditTitle")->setText("Song 2");
    info->Field("EditArtist")->setText("Artist");
    info->Field("EditTrack")->setText("2");
    // The genre is typed as a number instead of picked from the list, and is stored as genre 17.
    info->GenreBox()->setEditText("17");
    Find<QPushButton>(info, "ButtSave")->click();
    SQ_COMPARE_LAST(messages_->shown, QString("Update MP3 ID3v1 information OK."));
    QVERIFY(!info->isVisible());
    // Once closed, the window no longer refers to a task.
    QCOMPARE(info->TaskNo, 0);
    const TId3v1Tag tag = ReadId3v1(task, 2);
    QCOMPARE(tag.Title, std::string("Song 2"));
    QCOMPARE(tag.Artist, std::string("Artist"));
    QCOMPARE(tag.Track, 2);
    QCOMPARE(tag.Genre, 17);

    // The streams information window and the file information window.
    TMP3StreamsInfo* streams = w.Wins()->Mp3StreamsInfoWin;
    // Set before show(), since the window fills its title and list for this task when it appears;
    // the file window below needs RecordNo first in the same way.
    streams->TaskNo = task;
    streams->show();
    QCOMPARE(streams->windowTitle(), QString("Broadcaster: Test Radio"));
    QCOMPARE(streams->List()->topLevelItemCount(), 2);
    // 2000 bytes divided by 1024 is 1.953, shown with two decimals.
    QCOMPARE(streams->List()->topLevelItem(0)->text(1), QString("1.95K"));
    streams->accept();
    TViewFileInfoWin* file = w.Wins()->FileInfoWin;
    file->RecordNo = task;
    file->show();
    QCOMPARE(file->Field("FileName")->text(), QString::fromStdString(TaskAt(task)->LocalPath));
    QCOMPARE(file->Field("Title")->text(), QString());
    file->accept();
    // Leaves no task selected before the main window is destroyed at the end of the function.
    SelTaskNo = 0;
  }
};

SQ_QTEST_MAIN(StationWindowsTest)
#include "station_windows_test.moc"
