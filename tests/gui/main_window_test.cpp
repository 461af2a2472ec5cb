/*
 * Builds a fresh main window in each test, acts on it through its controls, menu actions, posted
 * view requests or a local socket, and checks both the widgets and the process-wide globals behind
 * them. Those globals (task table, queues, run slots, selection, flags) outlive a window, so they
 * are reset before and after each test. What workers ask of the window travels through
 * MainWindowQueue and is applied on the main thread, so checks that depend on a worker wait with a
 * time limit instead of comparing at once. The helpers above the test class add tasks, read lists
 * back as strings and run real downloads against local nginx and vsftpd servers; tests that need a
 * server skip when its program is absent, but fail in CI.
 */
#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/shell/address_intake.h"
#include "app/gui/brackwen_main.h"
#include "app/shell/gui/hand_over_server.h"
#include "app/shell/gui/hint_switch.h"
#include "app/shell/gui/index_tree_model.h"
#include "app/stations/gui/song_list_model.h"
#include "app/shell/hand_over_frame.h"
#include "app/shell/main_hub.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/program_main.h"
#include "app/shell/second_start.h"
#include "peer_server.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "stream/drivers/download_drivers.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/outside_sites.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "tasks/url_parse.h"

namespace {

// Puts back the globals that a window or a task run changes, since they would otherwise carry over
// into the next test's window. Options such as MaxDownTaskQuan or AutoDownloadRAMURLs, the
// category table and the hand-over texts are not covered: a test that changes one of them has to
// put it back, or set its own start value.
void ResetProgramState() {
  MainWindowQueue::Instance().Reset();
  FirstShowDone = false;
  MainFormShown = false;
  ExitStarted = false;
  AppClosing = 0;
  RunningTaskQuan = 0;
  CaptureRecQuan = 0;
  RadioRecording = false;
  RadioTaskNo = 0;
  SelTaskNo = 0;
  SelConnNo = 0;
  InfoTabMode = 0;
  CurViewPage = 0;
  SelCategoryId = 0;
  DownTasks.Clear();
  WaitingTasks.Clear();
  RunningTasks.Clear();
  ResetRunSlots();
  DispGrid = DispLogArea = DispCategoryInfo = ShowToolbar = ShowHint = false;
}

// Appends a row to the task table and lets fill write it while DownTaskLock is held, because other
// threads read the same records. Returns the task's number, which counts from 1, not its TaskID.
int32_t AddTask(const std::function<void(DownTaskInfo&)>& fill) {
  const int32_t n = DownTasks.Append();
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  DownTaskInfo* t = TaskAt(n);
  // Set ahead of fill, so that a test can still choose another value.
  t->StreamSet = 1;
  fill(*t);
  return n;
}

// QAction::isVisible is the action's own property, not whether it is on screen, so the items of a
// menu that was never opened can be listed too.
QStringList VisibleItems(const QList<QAction*>& actions) {
  QStringList out;
  for (QAction* a : actions)
    if (a->isVisible() && !a->isSeparator()) out << a->text();
  return out;
}

// Lists the data number of each top-level row in display order; child rows are left out. For the
// task list that number is the task's, for the category tree it is the position in FileCategories.
// Strings let a whole view be compared with one literal list.
QStringList RootTasks(TIndexTreeModel* m) {
  QStringList out;
  for (int r = 0; r < m->rowCount(); ++r) out << QString::number(m->DataOf(m->index(r, 0)));
  return out;
}

// The rows of the detail area's mirror list, in order.
QTreeWidget* MirrorList(TBrackwenmain& win) { return win.findChild<QTreeWidget*>("MirrorURLList"); }

// Reads what the window displays. TaskMirrors reads the task's record instead, and the mirror
// tests compare both, because the record can gain mirrors without the list changing.
QStringList MirrorRows(TBrackwenmain& win) {
  QTreeWidget* list = MirrorList(win);
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
  return out;
}

// Copies the mirror addresses out under the lock, so the caller compares a snapshot. A number
// without a task gives an empty list.
QStringList TaskMirrors(int32_t taskNo) {
  QStringList out;
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  if (const DownTaskInfo* t = TaskAtLocked(taskNo))
    for (const TMirrorInfo& m : t->Mirrors) out << QString::fromStdString(m.MirrorURL);
  return out;
}

// Brings a detail tab to the front through another one, so the switch runs even when it already is.
void PickDetailTab(TBrackwenmain& win, int tab) {
  // QTabWidget reports a change only when the index differs. Tab 0 is reached through tab 1 and
  // the others through tab 0, so picking 3 while 3 is open goes 3, 0, 3 and the last step is a
  // real switch.
  auto* detail = static_cast<QTabWidget*>(win.Control("DownloadAreaPanel"));
  detail->setCurrentIndex(tab == 0 ? 1 : 0);
  detail->setCurrentIndex(tab);
}

// Where the mirror list stands while a worker finds mirrors: the detail tab picked (3, the mirror
// list, is detail tab 4) and whether the task is the one shown.
struct MirrorCase {
  // Label printed when a check of this case fails.
  const char* what;
  // Zero-based tab index; InfoTabMode holds one more, so 3 here is 4 there.
  int tab;
  // When false, the selection is put on another task while this one runs.
  bool shown;
};
// The first case is the only one in which the list may change. Each of the other two breaks just
// one of the two conditions, task shown or mirror tab open, so a failure tells which check was
// lost.
constexpr MirrorCase kMirrorCases[] = {
    {"mirror tab, task shown", 3, true}, {"mirror tab, another task shown", 3, false}, {"song tab, task shown", 1, true}};

// Adds a task of the stream kind for url, shows the case's tab and task with a stale row in the
// mirror list, runs the task to its end in the window and returns its number (0 when it could not
// be added or did not end).
int32_t RunForMirrors(TBrackwenmain& win, const std::string& url, int16_t kind, const MirrorCase& c,
                      int32_t otherTask) {
  if (!AddDownTask({.Url = url, .StreamKind = kind})) return 0;
  // New tasks go to the end of the table, so right after an add the task count is the new task's
  // number.
  const int32_t n = DownTaskQuan.load();
  // The selection and the tab have to stand before the task starts, because the window judges a
  // worker's request by them when it applies it.
  SelTaskNo = c.shown ? n : otherTask;
  PickDetailTab(win, c.tab);
  // Picking the mirror tab fills the list from the selected task, so the stale row is planted
  // after the pick. If that row is still there at the end, no request touched the list.
  MirrorList(win)->clear();
  new QTreeWidgetItem(MirrorList(win), {"http://stale.test/old.mp3"});
  StartDownTask(n);
  // The run is over (a page refresh keeps it listed until it has restarted or ended) and the
  // window has applied what the workers asked.
  const bool ended = QTest::qWaitFor(
      [&] {
        // The state is copied in a scope of its own, so DownTaskLock is free again before the
        // queues are looked at and before the wait goes back to handling events.
        int32_t state = 0;
        {
          std::lock_guard<TCriticalSection> g(DownTaskLock);
          state = TaskAtLocked(n)->State;
        }
        // All three are needed: the state can leave Running between two rounds of the same task,
        // and a finished worker may still have requests queued that the window has not applied.
        return state != StateValues::Running && RunningTasks.Empty() && MainWindowQueue::Instance().Pending() == 0;
      },
      sqtest::kWaitMs);
  // A time-out gives 0, which is no task number, so callers only test for more than 0.
  return ended ? n : 0;
}

// nginx serving root: nullptr when nginx is missing, else the peer; why says what went wrong.
std::unique_ptr<sqtest::NginxPeer> StartNginx(const std::string& root, const std::string& extra, QString& why) {
  // There are three outcomes. Without the program the result is null and the caller skips, or
  // fails in CI. With it the peer is returned, and why is empty after a good start or holds the
  // error text, which callers treat as a failure everywhere. So callers test the pointer first and
  // the text second.
  if (sqtest::FindProgram("nginx").empty()) {
    why = "nginx missing";
    return nullptr;
  }
  auto peer = std::make_unique<sqtest::NginxPeer>(root, extra);
  why = QString::fromStdString(peer->Start());
  return peer;
}

// A task's row in the task list as the window shows it.
struct TaskRowState {
  // While this is false, the other two fields keep their defaults and say nothing about the task.
  bool listed = false;
  // Taken from the view, whereas the task record keeps its own NodeExpanded flag; the playlist and
  // folder test checks both.
  bool expanded = false;
  QStringList children;  // the child rows' tasks, sorted
};

// Finds the task's node in the model and asks the tree view whether its row is open. A task that
// the current view does not list gives the default state.
TaskRowState TaskRow(TBrackwenmain& win, int32_t taskNo) {
  TaskRowState out;
  TIndexTreeModel* m = win.TaskListModel();
  const TIndexTreeModel::Node* n = m->FindNode(taskNo);
  if (n == nullptr) return out;
  out.listed = true;
  out.expanded = static_cast<QTreeView*>(win.Control("HarluneTaskVST"))->isExpanded(m->IndexOf(n));
  for (const auto& c : n->Children) out.children << QString::number(c->Data);
  // This sorts as text, so "10" comes before "2". ChildTasks sorts the same way, which makes the
  // two lists comparable whatever order the rows were added in.
  out.children.sort();
  return out;
}

// The tasks of the table whose parent is the task, sorted.
QStringList ChildTasks(int32_t taskNo) {
  QStringList out;
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo* parent = TaskAtLocked(taskNo);
  // Children point to their parent's TaskID, not to its number, hence the look-up of the parent
  // record first. Numbers run from 1 up to and including Count; an unknown parent ends the loop
  // before its first step.
  for (int32_t i = 1; parent && i <= DownTasks.Count(); ++i)
    if (TaskAtLocked(i)->ParentID == parent->TaskID) out << QString::number(i);
  out.sort();
  return out;
}

// Adds and starts a task for url and waits until its run is over with `children` child tasks
// and the window has applied what the worker asked. Its number, or 0.
int32_t RunToChildren(const std::string& url, int children) {
  // The stream kind is worked out from the address here, while RunForMirrors is given it by the
  // test. Only the parent's run is waited for: the child tasks may still be downloading when this
  // returns, so the caller has to stop the workers before its servers go away.
  if (!AddDownTask({.Url = url, .StreamKind = GetUrlStreamKind(url)})) return 0;
  const int32_t n = DownTaskQuan.load();
  StartDownTask(n);
  const bool done = QTest::qWaitFor(
      [&] {
        // The count must match exactly, so one child too many runs into the time-out just as one
        // too few does. ChildTasks takes the lock itself and is therefore called before the guard
        // below.
        if (ChildTasks(n).size() != children) return false;
        {
          std::lock_guard<TCriticalSection> g(DownTaskLock);
          if (TaskAtLocked(n)->State == StateValues::Running) return false;
        }
        return MainWindowQueue::Instance().Pending() == 0;
      },
      sqtest::kWaitMs);
  return done ? n : 0;
}

// Keeps the options a mirror run changes and puts them back.
struct MirrorRunOptions {
  // These initialisers run before the constructor's body, so they hold the old values by the time
  // the body overwrites the options. Tests declare this object ahead of the window, which means
  // the options go back only after the window is destroyed.
  std::string folder = DefaultDownToPath;
  int32_t retryWait = RetryWaitTime.load();
  std::string videoHost = VideoSiteHost;
  MirrorRunOptions() {
    DefaultDownToPath = sqtest::MakeTempDir("mirrors") + "/";
    RetryWaitTime = 1;
    InstallDownloadDrivers();
  }
  // Puts back the three saved options. The drivers installed by the constructor stay installed.
  ~MirrorRunOptions() {
    DefaultDownToPath = folder;
    RetryWaitTime = retryWait;
    VideoSiteHost = videoHost;
  }
};

// The map text of a watch page's stream map as the page holds it: escaped twice, entries joined
// by "\u0026".
std::string EscapedTwice(const std::string& text) {
  // Each of the five characters below becomes "%25" plus its hex code: "video/mp4" turns into
  // "video%252Fmp4", which decodes once to "video%2Fmp4" and a second time to "video/mp4". A "%"
  // in the text is copied as it is, so callers pass text without one.
  std::string out;
  for (unsigned char c : text) {
    if (c == ':' || c == '/' || c == '?' || c == '=' || c == '&') {
      // Two hex digits and the terminator fit. The loop variable is unsigned, so a byte above 127
      // could not widen into more digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", c);
      out += "%25";
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Qt Test runs each private slot as one test, apart from initTestCase, which runs once at the
// start, and init and cleanup, which run around each test. Cleanup also runs after a failed check
// has left a test early, so the globals are reset in that case as well.
class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // The options are set once for the whole run, with downloads going to the temporary directory. A
  // test that calls InitDefaultOptions again has to set the folder again too.
  void initTestCase() {
    InitDefaultOptions();
    DefaultDownToPath = QDir::tempPath().toStdString() + "/";
  }
  void init() { ResetProgramState(); }
  void cleanup() { ResetProgramState(); }

  void opensWithTheStationRecorderLayout() {
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    QCOMPARE(win.objectName(), QString("Quennix_Sonorquill"));
    QCOMPARE(win.windowTitle(), QString("Quennix Sonorquill"));
    QCOMPARE(win.size(), QSize(250, 500));
    QCOMPARE(win.minimumSize(), win.maximumSize());  // no sizing border
    QVERIFY(!(win.windowFlags() & Qt::WindowMaximizeButtonHint));

    // QWidget::isVisible also requires each ancestor to be shown, so this covers the panels around
    // the controls. For the hidden names below it means that either the control itself or a panel
    // around it is hidden.
    for (const char* shown : {"QuennixSonorquillPanel", "QuennixListPanel", "MP3StreamsList",
                              "RadioLink", "ButtRadioDownload", "Image1", "Button2"})
      QVERIFY2(win.Control(shown)->isVisible(), shown);
    for (const char* hidden : {"DownloadsPanel", "WinStatusBar", "MainToolBar", "GlintorfLeftPanel",
                               "GlintorfRightPanel", "ConverterinfoPanel", "WinBottomPanel",
                               "Memo1", "BackgroundImage"})
      QVERIFY2(!win.Control(hidden)->isVisible(), hidden);
    QCOMPARE(win.Control("MP3StreamsList")->parentWidget(), win.Control("QuennixListPanel"));

    // Menu bar: "File" and the radio directory; the File menu's four items.
    QCOMPARE(VisibleItems(win.menuBar()->actions()),
             QStringList({"File", "directory.shoutcast.com"}));
    QCOMPARE(VisibleItems(win.MenuAction("QuennixSDMenuFile")->menu()->actions()),
             QStringList({"Open Containing Folder", "Help", "About", "Exit"}));
    QCOMPARE(VisibleItems(win.TrayMenu()->actions()),
             QStringList({"Show/Hide", "Help", "About", "Exit"}));

    // The radio panel's captions.
    QCOMPARE(static_cast<QGroupBox*>(win.Control("RadioLinkGroup"))->title(), QString("Radio Link"));
    QCOMPARE(static_cast<QPushButton*>(win.Control("ButtRadioDownload"))->text(), QString("Download"));
    QCOMPARE(static_cast<QPushButton*>(win.Control("Button2"))->text(),
             QString("Find more free and useful applications"));
    // Labels without text are passed over: the value fields stay empty until a recorder reports
    // something. The expected order is the order of the child objects, not their place on the
    // panel.
    QStringList labels;
    for (QLabel* l : win.Control("RadioLinkGroup")->findChildren<QLabel*>())
      if (!l->text().isEmpty()) labels << l->text();
    QCOMPARE(labels, QStringList({"Speed:", "Size:", "Bitrate:", "Genre:", "Url:", "Stream Name:"}));
    QVERIFY(static_cast<QLineEdit*>(win.Control("UrlInfo"))->isReadOnly());
    QVERIFY(static_cast<QLineEdit*>(win.Control("StreamName"))->isReadOnly());
    QVERIFY(!static_cast<QLineEdit*>(win.Control("RadioLink"))->isReadOnly());

    // The song list: two columns left of five.
    TSongListModel* songs = win.SongListModel();
    QCOMPARE(songs->columnCount(), 2);
    QCOMPARE(songs->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("StreamTitle"));
    QCOMPARE(songs->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Size"));
    auto* songView = static_cast<QTreeView*>(win.Control("MP3StreamsList"));
    // The first column has a fixed width, while the second gets what is left of the list's width,
    // so only a lower bound is checked for it.
    QCOMPARE(songView->header()->sectionSize(0), 145);
    QVERIFY(songView->header()->sectionSize(1) >= 55);

    // The hidden task list got its columns all the same.
    TIndexTreeModel* tasks = win.TaskListModel();
    QCOMPARE(tasks->columnCount(), 15);
    QCOMPARE(tasks->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Files"));
    QCOMPARE(tasks->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Status"));
    auto* taskView = static_cast<QTreeView*>(win.Control("HarluneTaskVST"));
    // Columns 0 to 14 exist, but some are hidden; 14 is the last of them.
    QVERIFY(!taskView->isColumnHidden(0));
    QVERIFY(taskView->isColumnHidden(2));
    QVERIFY(taskView->isColumnHidden(14));

    // First show: the watchdog at 2000 ms and the statistics timer run.
    QVERIFY(win.Timer("CheckTimeoutThreadID")->isActive());
    QCOMPARE(win.Timer("CheckTimeoutThreadID")->interval(), 2000);
    QVERIFY(win.Timer("StatTimer")->isActive());
    // StatInterval is in seconds and the timer's interval in milliseconds.
    QCOMPARE(win.Timer("StatTimer")->interval(), StatInterval * 1000);
    QVERIFY(MainFormShown);
    QCOMPARE(win.MenuAction("PMOption")->text(), QString("Settings"));

    // A picture of the window, kept beside the test programs.
    const QString artifacts = QString(QT_TESTCASE_BUILDDIR) + "/artifacts";
    // QPixmap::save does not create directories, so the folder has to exist first.
    QDir().mkpath(artifacts);
    QVERIFY(win.grab().save(artifacts + "/main_window_brand7.png"));
  }

  // Sizes of 100K and more fit the Size column: it reaches the list's right edge.
  void songSizesAreNotCut() {
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    TSongListModel* songs = win.SongListModel();
    songs->ClearRows();
    // The table has no task 3. Song rows are accepted by comparing the task number with the
    // selection alone, so a number is enough here.
    SelTaskNo = 3;
    win.AddMp3SongRow(3, 1, "A Rather Long Artist Name - A Rather Long Song Title");
    win.ShowMp3StreamSizes(3, 1, "172.32K", "172.32K");
    win.AddMp3SongRow(3, 2, "Next - Song");
    win.ShowMp3StreamSizes(3, 2, "1023.99M", "1023.99M");
    QCOMPARE(songs->rowCount(), 2);
    auto* view = static_cast<QTreeView*>(win.Control("MP3StreamsList"));
    QHeaderView* header = view->header();
    // The header takes its final width only once the layout has settled, so this waits until the
    // last column's end meets the viewport's width.
    QTRY_COMPARE_WITH_TIMEOUT(header->sectionPosition(1) + header->sectionSize(1), view->viewport()->width(), sqtest::kWaitMs);
    for (int row = 0; row < 2; ++row) {
      const QModelIndex size = songs->index(row, 1);
      const QString text = songs->data(size, Qt::DisplayRole).toString();
      QVERIFY2(text.endsWith('K') || text.endsWith('M'), qPrintable(text));
      // The text plus the item's margins fits the column.
      const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin);
      // The text's width, the style's margin on both sides and 4 pixels to spare. With a text of
      // 50 pixels and a margin of 2, the column needs 50 + 4 + 4 = 58.
      const int needed = view->fontMetrics().horizontalAdvance(text) + 2 * margin + 4;
      QVERIFY2(header->sectionSize(1) >= needed,
               qPrintable(QString("%1 needs %2, has %3").arg(text).arg(needed).arg(header->sectionSize(1))));
      // QRect::right is left plus width minus 1, so the last pixel column inside the viewport is
      // its width minus 1.
      QCOMPARE(view->visualRect(size).right(), view->viewport()->width() - 1);
    }
  }

  // Closing the window must not begin the exit: the flags, the timers and the tray icon are
  // checked because the real exit changes them, as exitWithARunningTaskAsksFirst shows.
  void closeOnlyMinimises() {
    TBrackwenmain win;
    QSignalSpy closed(&win, &TBrackwenmain::Closed);
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    RunningTaskQuan = 1;  // a recording runs
    // QWidget::close returns false when the window turned the close event down.
    QVERIFY(!win.close());
    QVERIFY(win.isMinimized());
    // Qt counts a minimised window as visible; only a hidden one is not.
    QVERIFY(win.isVisible());
    QCOMPARE(closed.count(), 0);
    QVERIFY(!ExitStarted);
    QCOMPARE(AppClosing.load(), 0);
    QVERIFY(win.Timer("StatTimer")->isActive());
    QVERIFY(win.Timer("CheckTimeoutThreadID")->isActive());
    QVERIFY(win.TrayEnabled());
  }

  // Without a tray (offscreen has none) a closed window stays minimised, not hidden, and a
  // second start without an address brings it back; where a tray exists the tray does that and
  // the second start changes nothing.
  void closedWindowStaysReachableWithoutATray() {
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    QVERIFY(!win.TrayAvailable());
    // The socket lies in a new temporary directory, so the hand-over can reach only the server
    // made here.
    const QString path = QString::fromStdString(sqtest::MakeTempDir("reach") + "/Quennix_Sonorquill");
    THandOverServer server;
    QVERIFY(server.Listen(path));
    // Plays a second program start that brings no address. It waits twice because delivery and
    // effect are separate steps: the server counts the message first, and the window acts on it
    // only when the queue is worked off. A failed check inside returns from this lambda only, not
    // from the test.
    auto secondStart = [&] {
      const int before = server.Delivered();
      QVERIFY(HandOverToRunningInstance({}, path.toStdString()));
      QTRY_COMPARE_WITH_TIMEOUT(server.Delivered(), before + 1, sqtest::kWaitMs);
      QTRY_COMPARE_WITH_TIMEOUT(MainWindowQueue::Instance().Pending(), size_t{0}, sqtest::kWaitMs);
    };

    QVERIFY(!win.close());
    QVERIFY(win.isVisible());
    QVERIFY(win.isMinimized());
    secondStart();
    QTRY_VERIFY_WITH_TIMEOUT(!win.isMinimized(), sqtest::kWaitMs);
    QVERIFY(win.isVisible());
    secondStart();  // already in front: it stays there
    QVERIFY(!win.isMinimized());

    // From here on the window behaves as if a tray existed. Closing still minimises it, but the
    // same second start must now leave it minimised, and the tray icon brings it back.
    win.SetTrayAvailable(true);
    QVERIFY(!win.close());
    QVERIFY(win.isMinimized());
    secondStart();
    QVERIFY(win.isMinimized());
    // Emitting the icon's own signal stands for a click, so no real tray is needed.
    emit win.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY_WITH_TIMEOUT(!win.isMinimized(), sqtest::kWaitMs);
  }

  // "Show Hint" switches the tool tips of the task, station and podcast trees.
  void showHintSwitchesTheTreesToolTips() {
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    const char* trees[] = {"HarluneTaskVST", "LiveBroadcaseVST", "PodcastListVST"};
    // Tool tips start off, because the reset clears ShowHint before the window is built.
    for (const char* t : trees) QVERIFY2(!ViewHintsShown(qobject_cast<QAbstractItemView*>(win.Control(t))), t);
    // One trigger has to change three things together: the global, the menu's check mark and all
    // three views.
    win.MenuAction("PMenuShowHint")->trigger();
    QVERIFY(ShowHint);
    QVERIFY(win.MenuAction("PMenuShowHint")->isChecked());
    for (const char* t : trees) QVERIFY2(ViewHintsShown(qobject_cast<QAbstractItemView*>(win.Control(t))), t);
    win.MenuAction("PMenuShowHint")->trigger();
    for (const char* t : trees) QVERIFY2(!ViewHintsShown(qobject_cast<QAbstractItemView*>(win.Control(t))), t);

    // The switch itself: a tree's tool tip comes up only while it is on.
    QTreeWidget tree;
    // A separate tree shows that the switch works on a plain Qt view, without the main window's
    // own models.
    auto* item = new QTreeWidgetItem(&tree, QStringList{"Station"});
    item->setToolTip(0, "Name: Station");
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree, sqtest::kWaitMs));
    const QPoint at = tree.visualItemRect(item).center();
    // Sends the tool tip event directly instead of hovering and waiting. The item's rectangle is
    // in viewport coordinates, so the event goes to the viewport, and the global position is
    // mapped from it.
    auto ask = [&] {
      QHelpEvent help(QEvent::ToolTip, at, tree.viewport()->mapToGlobal(at));
      QCoreApplication::sendEvent(tree.viewport(), &help);
    };
    // Off is tried first, so that a tip left over from the other state cannot pass for a new one.
    SetViewHints(&tree, false);
    ask();
    QVERIFY(!QToolTip::isVisible());
    SetViewHints(&tree, true);
    ask();
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), sqtest::kWaitMs);
    QCOMPARE(QToolTip::text(), QString("Name: Station"));
    // The tool tip belongs to the whole application and would otherwise still be up in a later
    // test.
    QToolTip::hideText();
  }

  void showingAgainRepeatsOnlyTheEveryShowPart() {
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    // An RTMP recording holds a run slot; the window is hidden and shown again.
    const int32_t slot = TakeFreeRunSlot();
    // Slot numbers count from 1 and the array from 0, so slot 1 is RunSlots[0] below.
    QCOMPARE(slot, 1);
    // Stopped by hand, so that a second run of the first-show part would give itself away by
    // starting it again.
    win.Timer("SchedulerTimer")->stop();
    win.hide();
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    // The slot, the stopped timer, the column count and the size are what a repeated set-up would
    // disturb; a lost slot would let another recording take the place of the running one.
    QCOMPARE(RunSlots[0].load(), uint8_t(1));
    QVERIFY(!win.Timer("SchedulerTimer")->isActive());  // not started a second time
    QCOMPARE(win.SongListModel()->columnCount(), 2);
    QCOMPARE(win.size(), QSize(250, 500));
    FreeRunSlot(slot);
  }

  void exitWithARunningTaskAsksFirst() {
    TBrackwenmain win;
    QSignalSpy closed(&win, &TBrackwenmain::Closed);
    QStringList asked;
    bool answer = false;
    // Stands in for the modal box, which would block the test. The answer is read through a
    // reference, so the same box can say No first and Yes later.
    win.SetQuestionBox([&](const QString& text) {
      asked << text;
      return answer;
    });
    QStringList done;
    // Records the two exit steps instead of carrying them out, which lets the test check their
    // order: stop the tasks first, then end the workers.
    win.SetLifeCycleActions({[&] { done << "stop"; }, [&] { done << "end-workers"; }});
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));

    RunningTaskQuan = 1;
    win.DownButExitClick();
    QCOMPARE(asked.size(), 1);
    // Only the end of the question is compared; the text in front of it is left open.
    QVERIFY(asked[0].endsWith("Links(s) are ripping, exit?"));
    QVERIFY(done.isEmpty());
    QCOMPARE(closed.count(), 0);
    // After a No the program has to go on as before: no exit step has run and the timers still
    // tick.
    QVERIFY(!ExitStarted);
    QVERIFY(win.Timer("StatTimer")->isActive());

    answer = true;
    win.DownButExitClick();
    QCOMPARE(asked.size(), 2);
    // Neither step had run on the first attempt, so the list holds each of them exactly once.
    QCOMPARE(done, QStringList({"stop", "end-workers"}));
    QCOMPARE(closed.count(), 1);
    QCOMPARE(AppClosing.load(), 1);
    QVERIFY(!win.Timer("StatTimer")->isActive());
    QVERIFY(!win.Timer("CheckTimeoutThreadID")->isActive());
    QVERIFY(!win.TrayEnabled());
    QVERIFY(!win.isVisible());
  }

  // The box would answer No, so an exit that asked would leave the window open and fail both
  // checks.
  void exitWithNothingRunningDoesNotAsk() {
    TBrackwenmain win;
    QSignalSpy closed(&win, &TBrackwenmain::Closed);
    int asked = 0;
    win.SetQuestionBox([&](const QString&) {
      ++asked;
      return false;
    });
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    win.MenuAction("PMenuQuennixSDExit")->trigger();
    QCOMPARE(asked, 0);
    QCOMPARE(closed.count(), 1);
  }

  void radioPanelDownloadAndStop() {
    // The queue pump starts nothing here: the test looks at the queued task itself.
    const int32_t savedMax = MaxDownTaskQuan;
    MaxDownTaskQuan = 0;
    TBrackwenmain win;
    bool answer = false;
    win.SetQuestionBox([&](const QString& text) {
      // The comparison sits in a void helper, because QCOMPARE leaves its function with a bare
      // return on failure, which a lambda returning bool cannot contain.
      CheckStopQuestion(text);
      return answer;
    });
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    auto* link = static_cast<QLineEdit*>(win.Control("RadioLink"));
    auto* button = static_cast<QPushButton*>(win.Control("ButtRadioDownload"));

    // Blanks only: nothing happens.
    QTest::keyClicks(link, "   ");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Download"));
    QCOMPARE(DownTaskQuan.load(), 0);

    link->clear();
    // The blanks around the address must be gone from the stored SourceURL, which is compared
    // below.
    QTest::keyClicks(link, "  http://127.0.0.1:9/live  ");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Stop"));
    QVERIFY(link->isReadOnly());
    QVERIFY(RadioRecording);
    QCOMPARE(DownTaskQuan.load(), 1);
    {
      // The braces free the lock before the window is used again.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const DownTaskInfo* t = TaskAt(1);
      QCOMPARE(QString::fromStdString(t->SourceURL), QString("http://127.0.0.1:9/live"));
      // Kind 4 is the one the information list names "SHOUTcast Audio Streaming".
      QCOMPARE(int(t->StreamKind), 4);
      QCOMPARE(QString::fromStdString(t->CategoryKey), QString("30"));
    }
    // With a limit of 0 the task stays in the waiting queue, which holds task numbers as text.
    QCOMPARE(QString::fromStdString(WaitingTasks.Get(0)), QString("1"));
    QCOMPARE(win.Hub().RadioTaskNo(), 1);

    // A second press asks; No keeps the recording and adds nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Stop"));
    QCOMPARE(DownTaskQuan.load(), 1);

    answer = true;
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Download"));
    QVERIFY(!link->isReadOnly());
    QVERIFY(!RadioRecording);
    QVERIFY(!win.Hub().RadioRecording());
    // The task never ran, so stopping it comes down to taking it out of the waiting queue.
    QVERIFY(WaitingTasks.Empty());
    MaxDownTaskQuan = savedMax;
  }

  void recorderRequestsReachTheRadioPanel() {
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    // Some of the panel's fields are labels and others are read-only edits; this reads either kind
    // by name.
    auto text = [&](const char* name) -> QString {
      QWidget* w = win.Control(name);
      if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
      return static_cast<QLineEdit*>(w)->text();
    };
    TSongListModel* songs = win.SongListModel();
    songs->ClearRows();
    SelTaskNo = 3;
    // Asked from a worker: posted, applied on the main thread.
    std::thread([] {
      using Line = MainView::RadioInfoLine;
      // Each pair is copied into its request, because the request is applied later on the main
      // thread, when the loop variables are gone.
      for (auto [line, value] : {std::pair{Line::Bitrate, "128"}, std::pair{Line::Genre, "Jazz"},
                                 std::pair{Line::Url, " http://radio.test/"},
                                 std::pair{Line::StreamName, " Night Radio"}})
        ViewRequest([line = line, value = value](RadioPanelRequests& v) {
          v.SetRadioInfoLine(line, value);
        });
      // Sizes before any row change nothing; another task's songs are not listed.
      ViewRequest([](SongListRequests& v) { v.ShowMp3StreamSizes(3, 1, "1.50K", "1.50K"); });
      ViewRequest([](SongListRequests& v) { v.AddMp3SongRow(2, 1, "Other - Task"); });
      ViewRequest([](SongListRequests& v) { v.AddMp3SongRow(3, 1, "Artist - Song"); });
      ViewRequest([](SongListRequests& v) { v.ShowMp3StreamSizes(3, 1, "1.50K", "1.50K"); });
      ViewRequest([](SongListRequests& v) { v.AddMp3SongRow(3, 2, "Next - Song"); });
      ViewRequest([](SongListRequests& v) { v.SetMp3SongRowImage(3, 1, 2); });
      // The two texts go to different places: the first to the radio panel's downloaded size, the
      // second to the song's row. That is why "2.00M" is awaited on the panel and "12 byte" is
      // found in row 2.
      ViewRequest([](SongListRequests& v) { v.ShowMp3StreamSizes(3, 2, "2.00M", "12 byte"); });
    }).join();
    // Waits for the effect of the last request posted. The test counts on requests being applied
    // in the order they were posted, so the earlier ones are done by then.
    QTRY_COMPARE_WITH_TIMEOUT(text("RadioDownloadedSize"), QString("2.00M"), sqtest::kWaitMs);
    QCOMPARE(text("BitrateInfo"), QString("128"));
    QCOMPARE(text("GenreInfo"), QString("Jazz"));
    QCOMPARE(text("UrlInfo"), QString(" http://radio.test/"));
    QCOMPARE(text("StreamName"), QString(" Night Radio"));
    QCOMPARE(songs->rowCount(), 2);
    const auto& rows = songs->Rows();
    QCOMPARE(QString::fromStdString(rows[0].Title), QString("Artist - Song"));
    QCOMPARE(QString::fromStdString(rows[0].SizeText), QString("1.50K"));
    // SetMp3SongRowImage set this row to 2; the second row below keeps 1, the state a new row
    // starts with.
    QCOMPARE(rows[0].SongState, 2);
    QCOMPARE(rows[1].SongNo, 2);
    QCOMPARE(QString::fromStdString(rows[1].SizeText), QString("12 byte"));
    QCOMPARE(rows[1].SongState, 1);
    QCOMPARE(songs->data(songs->index(1, 0), Qt::DisplayRole).toString(), QString("Next - Song"));

    // The next recording's songs come below, numbered from 1 again: its requests change its own
    // rows only.
    SelTaskNo = 4;
    // Only the selection has changed, and the list was not emptied, so the rows of task 3 stay
    // above. Both tasks have a song 1, so a row can be found only by task and song number
    // together.
    std::thread([] {
      ViewRequest([](SongListRequests& v) { v.AddMp3SongRow(4, 1, "Later - Song"); });
      ViewRequest([](SongListRequests& v) { v.AddMp3SongRow(4, 2, "Last - Song"); });
      ViewRequest([](SongListRequests& v) { v.SetMp3SongRowImage(4, 1, 2); });
      ViewRequest([](SongListRequests& v) { v.ShowMp3StreamSizes(4, 1, "3.00M", "40 byte"); });
    }).join();
    QTRY_COMPARE_WITH_TIMEOUT(text("RadioDownloadedSize"), QString("3.00M"), sqtest::kWaitMs);
    QCOMPARE(songs->rowCount(), 4);
    QCOMPARE(songs->SongOf(2), (TSongRef{4, 1}));
    QCOMPARE(songs->Rows()[2].SongState, 2);
    QCOMPARE(QString::fromStdString(songs->Rows()[2].SizeText), QString("40 byte"));
    QCOMPARE(songs->Rows()[3].SongState, 1);
    // A new row shows "0" until its first size arrives.
    QCOMPARE(QString::fromStdString(songs->Rows()[3].SizeText), QString("0"));
    QCOMPARE(QString::fromStdString(songs->Rows()[0].SizeText), QString("1.50K"));
    QCOMPARE(songs->Rows()[1].SongState, 1);

    // A song that ended without audio leaves the list; a song without a row, or one of a task
    // not shown, changes nothing.
    std::thread([] {
      ViewRequest([](SongListRequests& v) { v.RemoveMp3SongRow(4, 2); });
      ViewRequest([](SongListRequests& v) { v.RemoveMp3SongRow(4, 7); });
      ViewRequest([](SongListRequests& v) { v.RemoveMp3SongRow(3, 1); });
      // Posted last as a marker: once "3.50M" shows, the three removals before it have been
      // handled, including the two that must change nothing.
      ViewRequest([](SongListRequests& v) { v.ShowMp3StreamSizes(4, 1, "3.50M", "40 byte"); });
    }).join();
    QTRY_COMPARE_WITH_TIMEOUT(text("RadioDownloadedSize"), QString("3.50M"), sqtest::kWaitMs);
    // Of the four rows only song 2 of task 4 is gone.
    QCOMPARE(songs->rowCount(), 3);
    QCOMPARE(songs->SongOf(0), (TSongRef{3, 1}));
    QCOMPARE(songs->SongOf(1), (TSongRef{3, 2}));
    QCOMPARE(songs->SongOf(2), (TSongRef{4, 1}));

    // Download empties the lines.
    MaxDownTaskQuan = 0;
    static_cast<QLineEdit*>(win.Control("RadioLink"))->setText("http://127.0.0.1:9/live");
    win.ButtRadioDownloadClick();
    for (const char* name : {"RadioDownloadedSize", "BitrateInfo", "GenreInfo", "UrlInfo", "StreamName"})
      QVERIFY2(text(name).isEmpty(), name);
    // Setting the defaults again also replaces the download folder, so the temporary one is put
    // back as in initTestCase.
    InitDefaultOptions();
    DefaultDownToPath = QDir::tempPath().toStdString() + "/";
  }

  // Real: an MP3-stream address answers with a text listing addresses (nginx). The addresses
  // become the shown task's mirror rows, one each in order, up to the repeated one, only while
  // the mirror tab is open; picking the tab again shows the task's mirrors.
  void mirrorRowsFromAStreamsTextAnswer() {
    const std::string root = sqtest::MakeTempDir("www");
    QString why;
    auto peer = StartNginx(root, "", why);
    if (!peer) {
      if (sqtest::InCi()) QFAIL(qPrintable(why));
      QSKIP(qPrintable(why));
    }
    QVERIFY2(why.isEmpty(), qPrintable(why));
    sqtest::WriteFile(root + "/song.mp3", std::string(64 * 1024, 'a'));
    // The second address has no file behind it, yet it still has to be listed: rows come from the
    // text, not from what can be fetched.
    const QStringList want = {QString::fromStdString(peer->Url("/song.mp3")),
                              QString::fromStdString(peer->Url("/Missing.mp3"))};
    // The heading line carries no address and adds nothing. The fourth line repeats the first
    // address and ends the reading, so the last address never becomes a mirror: four addresses in
    // the text, two mirrors.
    sqtest::WriteFile(root + "/list.txt", "Mirrors\r\n" + want[0].toStdString() + "\r\n" + want[1].toStdString() +
                                              "\r\n" + want[0].toStdString() + "\r\n" +
                                              peer->Url("/after-repeat.mp3") + "\r\n");
    MirrorRunOptions options;
    TBrackwenmain win;
    // This task only gives the case "another task shown" a different number to select.
    QVERIFY(AddDownTask({.Url = "http://127.0.0.1:9/idle.mp3"}));
    const int32_t other = DownTaskQuan.load();
    for (const MirrorCase& c : kMirrorCases) {
      const int32_t n = RunForMirrors(win, peer->Url("/list.txt"), StreamKindValues::Mp3Stream, c, other);
      QVERIFY2(n > 0, c.what);
      // The task's record gets the mirrors in each case; only the list in the window depends on
      // the tab and the selection.
      QCOMPARE(TaskMirrors(n), want);
      const QStringList rows = c.shown && c.tab == 3 ? want : QStringList{"http://stale.test/old.mp3"};
      QVERIFY2(MirrorRows(win) == rows, qPrintable(QString(c.what) + ": " + MirrorRows(win).join(" ")));
      if (!c.shown || c.tab != 3) continue;
      // The tab shows the task's mirrors when picked, and none without a task.
      SelTaskNo = 0;
      PickDetailTab(win, 3);
      QVERIFY(MirrorRows(win).isEmpty());
      SelTaskNo = n;
      PickDetailTab(win, 3);
      QCOMPARE(MirrorRows(win), want);
      // One more than the tab's index 3.
      QCOMPARE(InfoTabMode.load(), 4);
    }
    // The workers use the window, the server and the options, so they are ended while all of these
    // still exist.
    win.Hub().StopAndJoinWorkers(3000);
  }

  // Real: a watch page of the video site (served by nginx, the site's host set to it), added as
  // the dialog adds such an address (a Flash-video task), gives the shown task's mirror rows, one
  // per stream of its map in map order, only while the mirror tab is open; the task then fetches
  // the chosen stream.
  void mirrorRowsFromAWatchPage() {
    const std::string root = sqtest::MakeTempDir("www");
    QString why;
    // nginx derives the content type from a file's extension, and "watch" has none, so this
    // location supplies the HTML type.
    auto peer = StartNginx(root, "location = /watch { default_type \"text/html; charset=utf-8\"; }\n", why);
    if (!peer) {
      if (sqtest::InCi()) QFAIL(qPrintable(why));
      QSKIP(qPrintable(why));
    }
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The two files differ in size and content, so the downloaded bytes show which stream was
    // fetched.
    sqtest::WriteFile(root + "/hd.mp4", std::string(32 * 1024, 'h'));
    sqtest::WriteFile(root + "/small.3gp", std::string(8 * 1024, 's'));
    struct Stream {
      const char *quality, *type, *itag, *path, *sig;
    } streams[] = {{"small", "video/3gpp", "17", "/small.3gp?id=1", "S1"},
                   {"hd720", "video/mp4", "22", "/hd.mp4?id=2", "S2"}};
    std::string map;
    QStringList want;
    for (const Stream& st : streams) {
      if (!map.empty()) map += ",";
      map += std::string("quality=") + st.quality + "\\u0026type=" + EscapedTwice(st.type) +
             "\\u0026itag=" + st.itag + "\\u0026url=" + EscapedTwice(peer->Url(st.path)) + "\\u0026sig=" + st.sig;
      // The mirror is the decoded address followed by "&&itag=17&signature=S1": quality and type
      // are dropped, and sig comes back under the name signature.
      want << QString::fromStdString(peer->Url(st.path) + "&&itag=" + st.itag + "&signature=" + st.sig);
    }
    sqtest::WriteFile(root + "/watch", "<html><head><title>Clip</title></head><body>\n<script>var c = "
                                       "{\"args\": {\"url_encoded_fmt_stream_map\": \"" + map +
                                       "\"}};</script>\n</body></html>\n");
    MirrorRunOptions options;
    // The host includes the port, as the address of the local server does; this is what makes its
    // page count as a watch page.
    VideoSiteHost = "127.0.0.1:" + std::to_string(peer->Port());
    TBrackwenmain win;
    QVERIFY(AddDownTask({.Url = "http://127.0.0.1:9/idle.mp3"}));
    const int32_t other = DownTaskQuan.load();
    for (const MirrorCase& c : kMirrorCases) {
      const int32_t n = RunForMirrors(win, peer->Url("/watch?v=clip"), StreamKindValues::FlashVideo, c, other);
      QVERIFY2(n > 0, c.what);
      QCOMPARE(TaskMirrors(n), want);
      const QStringList rows = c.shown && c.tab == 3 ? want : QStringList{"http://stale.test/old.mp3"};
      QVERIFY2(MirrorRows(win) == rows, qPrintable(QString(c.what) + ": " + MirrorRows(win).join(" ")));
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const DownTaskInfo* t = TaskAtLocked(n);
      // The hd720 stream is chosen although the map lists it second; the file's 32 KB of "h"
      // confirm that this is the one that was downloaded.
      QCOMPARE(QString::fromStdString(t->MediaURL), want[1]);
      QCOMPARE(int(t->State), int(StateValues::Finished));
      QCOMPARE(sqtest::ReadFile(t->LocalPath), std::string(32 * 1024, 'h'));
    }
    win.Hub().StopAndJoinWorkers(3000);
  }

  // Real: a playlist (nginx) whose addresses become child tasks, and an FTP folder (vsftpd)
  // whose entries do: the listed task's row opens on its children's rows.
  void aRowOpensOnTheChildTasksOfAPlaylistOrFolder() {
    const std::string www = sqtest::MakeTempDir("www");
    QString why;
    auto nginx = StartNginx(www, "", why);
    if (!nginx) {
      if (sqtest::InCi()) QFAIL(qPrintable(why));
      QSKIP(qPrintable(why));
    }
    QVERIFY2(why.isEmpty(), qPrintable(why));
    if (sqtest::FindProgram("vsftpd").empty()) {
      if (sqtest::InCi()) QFAIL("vsftpd missing in CI");
      QSKIP("vsftpd missing");
    }
    // The files and the folder's entries are small real ones, since the child tasks may start
    // downloading during the test.
    sqtest::WriteFile(www + "/a.bin", std::string(3000, 'a'));
    sqtest::WriteFile(www + "/b.bin", std::string(2000, 'b'));
    sqtest::WriteFile(www + "/show.pls", "[playlist]\nNumberOfEntries=2\nFile1=" + nginx->Url("/a.bin") +
                                             "\nFile2=" + nginx->Url("/b.bin") + "\n");
    const std::string ftpRoot = sqtest::MakeTempDir("ftproot");
    ::mkdir((ftpRoot + "/dir").c_str(), 0755);
    for (const char* name : {"/dir/one.bin", "/dir/two.bin", "/dir/three.bin"})
      sqtest::WriteFile(ftpRoot + name, std::string(1500, 'f'));
    sqtest::VsftpdPeer ftp(ftpRoot);
    const std::string ftpWhy = ftp.Start();
    QVERIFY2(ftpWhy.empty(), ftpWhy.c_str());

    MirrorRunOptions options;
    AutoDownloadRAMURLs = true;  // a finished playlist's addresses become child tasks
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    // The selected category has to agree with the view shown: later row updates go by
    // SelCategoryId, so a task added while they differ could be left out of the list.
    SelCategoryId = 1;
    win.ShowTaskTreeView("1");
    // Each address comes with the exact number of children: two playlist entries and three files
    // in the folder.
    const std::pair<std::string, int> cases[] = {{nginx->Url("/show.pls"), 2}, {ftp.Url("/dir/"), 3}};
    for (const auto& [url, count] : cases) {
      const int32_t n = RunToChildren(url, count);
      QVERIFY2(n > 0, url.c_str());
      const TaskRowState row = TaskRow(win, n);
      QVERIFY2(row.listed, url.c_str());
      QVERIFY2(row.expanded, url.c_str());
      // The rows under the task must be the same tasks that name it as parent in the table; both
      // lists are sorted as text.
      QCOMPARE(row.children, ChildTasks(n));
      // Taken only now, because ChildTasks above locks for itself.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      QCOMPARE(int(TaskAtLocked(n)->NodeExpanded), 1);
      QCOMPARE(int(TaskAtLocked(n)->IsFolder), 1);
    }
    win.Hub().StopAndJoinWorkers(3000);
    // MirrorRunOptions does not keep this option, so it is put back here.
    AutoDownloadRAMURLs = false;
  }

  void informationListTexts() {
    TBrackwenmain win;
    const int32_t n = AddTask([](DownTaskInfo& t) {
      t.SourceURL = "http://127.0.0.1/live";
      t.LocalPath = "/music/live.mp3";
      t.StreamKind = 4;
      t.TotalSize = 4096;
      t.BytesReceived = 4096;
      t.Percent = 100;
      // In milliseconds: 1500 is shown as "1.500 sec".
      t.Duration = 1500;
      t.Icy().IcyName = "Test FM";
      t.Icy().IcyGenre = "Jazz";
      t.Icy().StreamTitle = "A - B";
    });
    win.ShowTaskInfo(n);
    QTreeWidget* info = win.InfoList();
    // The values below are compared row by row with their captions, so a new or moved row has to
    // be entered in both lists at the same place.
    QCOMPARE(info->topLevelItemCount(), 12);
    const QStringList captions = {"URL", "Comment", "Local File", "Size", "Time Length", "Rate",
                                  "Date", "Resumable", "Streams", "Broadcaster", "Genre",
                                  "StreamTitle"};
    const QStringList values = {"http://127.0.0.1/live", "", "/music/live.mp3", "4096 bytes",
                                "1.500 sec", "4096 (100%)", "", "No",
                                "SHOUTcast Audio Streaming", "Test FM", "Jazz", "A - B"};
    for (int i = 0; i < 12; ++i) {
      QCOMPARE(info->topLevelItem(i)->text(0), captions[i]);
      QCOMPARE(info->topLevelItem(i)->text(1), values[i]);
    }
    // Task 0 stands for none: the twelve rows and their captions stay and only the values are
    // emptied.
    win.ShowTaskInfo(0);
    for (int i = 0; i < 12; ++i) QVERIFY(info->topLevelItem(i)->text(1).isEmpty());

    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      // Each entry holds file name, folder, title, size and state. The second, with state 4, is
      // not listed, so two rows remain. Rows keep the song's position in this list: "C - Three" is
      // in row 1 but is still song 3. A size of 1536 is shown as 1536 / 1024 = "1.50K".
      TaskAt(n)->Icy().Mp3Songs = {{"a.mp3", "/m/", "A - One", 1536, 2}, {"b.mp3", "/m/", "B", 5, 4},
                             {"c.mp3", "/m/", "C - Three", 1048576, 1}};
      // The count is kept apart from the vector and has to match its length.
      TaskAt(n)->Icy().Mp3SongQuan = 3;
    }
    win.ShowStreamInfo(n);
    TSongListModel* songs = win.SongListModel();
    QCOMPARE(songs->rowCount(), 2);
    QCOMPARE(songs->data(songs->index(0, 0), Qt::DisplayRole).toString(), QString("A - One"));
    QCOMPARE(songs->data(songs->index(0, 1), Qt::DisplayRole).toString(), QString("1.50K"));
    QCOMPARE(songs->SongOf(1), (TSongRef{n, 3}));
    QCOMPARE(static_cast<QLabel*>(win.Control("MP3StreamingBroadcasterPanel"))->text(),
             QString("  Broadcaster: Test FM"));
  }

  void formatsStayFixedUnderACommaLocale() {
    const std::string de = sqtest::MakeCommaDecimalLocale();
    if (de.empty()) {
      if (sqtest::InCi()) QFAIL("system part missing in CI: a comma-decimal locale (de_DE.UTF-8)");
      QSKIP("no comma-decimal locale (de_DE.UTF-8)");
    }
    // Copied into a string, because the text returned by setlocale may be overwritten by the next
    // call, and it is needed at the end to restore the locale.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    QVERIFY(std::setlocale(LC_ALL, de.c_str()) != nullptr);
    // Qt keeps a default locale of its own, separate from the C library's, so both are switched to
    // German.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TBrackwenmain win;
    const int32_t n = AddTask([](DownTaskInfo& t) { t.Duration = 61250; });
    win.ShowTaskInfo(n);
    // 61250 milliseconds give "61.250 sec": a point in spite of the locale, and no split into
    // minutes.
    QCOMPARE(win.InfoList()->topLevelItem(4)->text(1), QString("61.250 sec"));
    FixProcessNumberLocale();
    char buf[32];
    // printf takes its decimal sign from the C locale, so this would give "2,50" if the call
    // before it had not set the number format back.
    std::snprintf(buf, sizeof buf, "%0.2f", 2.5);
    QCOMPARE(QString(buf), QString("2.50"));
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, saved.c_str());
  }

  void viewFiltersFillTheTaskList() {
    TBrackwenmain win;
    AddTask([](DownTaskInfo& t) { t.State = 1; });                       // 1 running
    AddTask([](DownTaskInfo& t) { t.State = 0; });                       // 2 stopped
    // Finished tasks are absent from view "1" and appear under their own category key.
    AddTask([](DownTaskInfo& t) { t.State = 2; t.Percent = 100; t.CategoryKey = "30"; });
    AddTask([](DownTaskInfo& t) { t.State = 6; });                       // 4 waiting
    AddTask([](DownTaskInfo& t) { t.State = 3; });                       // 5 error
    // Added against the table's order, so that view "5" proves it follows the queue: 4, then 2.
    // Task 2 is stopped, yet it is listed there because it is in the queue.
    WaitingTasks.Add(4);
    WaitingTasks.Add(2);
    SelTaskNo = 3;
    // View keys with the rows expected: "1" holds the four unfinished tasks, "2" the stopped one,
    // "3" the running one, "5" the waiting queue, "7" the one with an error, and "30" a category
    // of finished tasks.
    const std::pair<const char*, QStringList> views[] = {
        {"1", {"1", "2", "4", "5"}}, {"2", {"2"}}, {"3", {"1"}}, {"5", {"4", "2"}},
        {"7", {"5"}},                {"30", {"3"}}};
    for (const auto& [key, roots] : views) {
      win.ShowTaskTreeView(key);
      QCOMPARE(RootTasks(win.TaskListModel()), roots);
    }
    // Filling the list for another view drops the selection.
    QCOMPARE(SelTaskNo.load(), 0);
    // Cells stay empty: the list has no display handlers in this layout.
    TIndexTreeModel* m = win.TaskListModel();
    QVERIFY(m->data(m->index(0, 0), Qt::DisplayRole).toString().isEmpty());
    // The last view shown was "30", so the first row is task 3; UserRole carries the task's
    // number.
    QCOMPARE(m->data(m->index(0, 0), Qt::UserRole).toInt(), 3);

    // The view rules keep the list in step: a task that starts running leaves "Normal".
    SelCategoryId = 2;
    win.ShowTaskTreeView("2");
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAt(2)->State = 1;
    }
    // The record changed first and the window is told afterwards. Task 2 no longer fits the view,
    // so its row goes away.
    win.RefreshTaskNode(2);
    QCOMPARE(RootTasks(win.TaskListModel()), QStringList());
    // Only the category number changes and the list is not refilled. RefreshTaskNode judges by
    // SelCategoryId, finds that the running task fits, and adds its row.
    SelCategoryId = 3;
    win.RefreshTaskNode(2);
    QCOMPARE(RootTasks(win.TaskListModel()), QStringList({"2"}));
  }

  // A category's view of 10,000 finished tasks follows tasks that move to another category
  // and back, and the refills by category, keeping the table's order.
  void categoryViewsFollowMovesAtTenThousandRows() {
    TBrackwenmain win;
    for (int32_t n = 1; n <= 10000; ++n)
      AddTask([n](DownTaskInfo& t) {
        t.State = 2;
        t.Percent = 100;
        // Even numbers go to category 30 and odd ones to 31, so each view starts with 5000 rows.
        t.CategoryKey = n % 2 == 0 ? "30" : "31";
      });
    // Changes the category under the lock, frees it, and only then asks the window to bring that
    // one row up to date.
    auto moveTo = [&](int32_t n, const char* key) {
      {
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        TaskAt(n)->CategoryKey = key;
      }
      win.RefreshTaskNode(n);
    };
    // Builds the expected rows from a rule, in the table's order, independently of the model.
    auto expected = [](const std::function<bool(int32_t)>& in) {
      QStringList out;
      for (int32_t n = 1; n <= 10000; ++n)
        if (in(n)) out << QString::number(n);
      return out;
    };
    // The first row, one in the middle and the last two, so that removals at both ends and inside
    // are covered.
    const std::set<int32_t> moved{2, 5000, 9998, 10000};
    SelCategoryId = 30;
    win.ShowTaskTreeView("30");
    for (int32_t n : moved) moveTo(n, "31");
    const auto in30 = [&](int32_t n) { return n % 2 == 0 && !moved.count(n); };
    QCOMPARE(RootTasks(win.TaskListModel()), expected(in30));
    moveTo(5000, "30");  // back: a category view adds it last
    QStringList back = expected(in30);
    back << "5000";
    QCOMPARE(RootTasks(win.TaskListModel()), back);
    // The list now has 5000 - 4 + 1 = 4997 rows; rows 0, 2500 and 4996 are looked up. A node's
    // index must be its present row even though rows before it were removed.
    for (int32_t r : {0, 2500, int(back.size()) - 1})
      QCOMPARE(win.TaskListModel()->IndexOf(win.TaskListModel()->FindNode(back[r].toInt())).row(), r);

    SelCategoryId = 31;
    win.ShowTaskTreeView("31");
    // A refill goes back to the table's order: the three moved even tasks stand between the odd
    // ones rather than at the end, while 5000 is left out because it returned to category 30. That
    // makes 5003 rows.
    QCOMPARE(RootTasks(win.TaskListModel()), expected([&](int32_t n) { return n % 2 == 1 || (moved.count(n) && n != 5000); }));
  }

  void categoryTreeRoots() {
    TBrackwenmain win;
    FileCategories.Clear();
    win.FillCategoryTreeRoots();
    QCOMPARE(win.CategoryTreeModel()->NodeCount(), 0);  // nothing to show before Clear All Data

    MakeBuiltinCategories();
    QKFileCategory c31;
    c31.CategoryID = 31;
    c31.ParentID = 30;
    c31.CategoryName = "Music";
    // Append returns the entry's position, and the tree's nodes carry that position, not the
    // CategoryID.
    const int32_t p31 = FileCategories.Append(c31);
    QKFileCategory c32 = c31;
    c32.CategoryID = 32;
    c32.ParentID = 31;
    const int32_t p32 = FileCategories.Append(c32);
    // Copied from category 31, so it also has 30 as its parent; only the delete flag keeps it out
    // of the tree.
    QKFileCategory c33 = c31;
    c33.CategoryID = 33;
    c33.DeleteFlag = 1;
    FileCategories.Append(c33);
    win.FillCategoryTreeRoots();
    TIndexTreeModel* m = win.CategoryTreeModel();
    // These are positions in the table. Position 8 is category 30, as the entry whose parent is 30
    // hangs below it.
    QCOMPARE(RootTasks(m), QStringList({"1", "8"}));
    const QModelIndex unfinished = m->index(0, 0);
    QCOMPARE(m->rowCount(unfinished), 5);
    QStringList children;
    for (int r = 0; r < 5; ++r) children << QString::number(m->DataOf(m->index(r, 0, unfinished)));
    // Position 6 gets no node.
    QCOMPARE(children, QStringList({"2", "3", "4", "5", "7"}));
    const QModelIndex finished = m->index(1, 0);
    // Just category 31 is left here: 32 sits one level deeper, and 33 is marked as deleted.
    QCOMPARE(m->rowCount(finished), 1);
    const QModelIndex music = m->index(0, 0, finished);
    QCOMPARE(m->DataOf(music), p31);
    QCOMPARE(m->rowCount(music), 1);
    QCOMPARE(m->DataOf(m->index(0, 0, music)), p32);
    // The reset between tests does not cover the category table.
    FileCategories.Clear();
  }

  void displayOptionsReachTheWidgets() {
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    QWidget* taskView = win.Control("HarluneTaskVST");
    // The grid setting reaches the views as a dynamic property, which is what can be read back
    // here.
    QVERIFY(!taskView->property("gridLines").toBool());
    win.MenuAction("PMenuGrid")->trigger();
    QVERIFY(DispGrid);
    QVERIFY(win.MenuAction("PMenuGrid")->isChecked());
    QVERIFY(taskView->property("gridLines").toBool());
    QVERIFY(win.InfoList()->property("gridLines").toBool());

    QWidget* detail = win.Control("DownloadAreaPanel");
    // The panel around it is hidden in this layout, so isVisible would be false either way.
    // isVisibleTo tells whether it would show if its parent did.
    QVERIFY(!detail->isVisibleTo(detail->parentWidget()));
    win.MenuAction("PMenuSwitchLogWin")->trigger();
    QVERIFY(DispLogArea);
    QVERIFY(detail->isVisibleTo(detail->parentWidget()));

    win.MenuAction("PMenuShowToolbar")->trigger();
    QVERIFY(ShowToolbar);
    QVERIFY(win.Control("MainToolBar")->isVisibleTo(&win));
  }

  void trayClickAndBalloon() {
    TBrackwenmain win;
    // Before the first show the tray click does nothing.
    emit win.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!win.isVisible());
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    // A tray click minimises the window when it is in front and restores it when it is minimised,
    // so it has to be active before the first click.
    win.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&win, sqtest::kWaitMs));
    emit win.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY_WITH_TIMEOUT(win.isMinimized(), sqtest::kWaitMs);
    emit win.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY_WITH_TIMEOUT(!win.isMinimized(), sqtest::kWaitMs);
    QVERIFY(win.isVisible());

    // Balloons: asked for from any thread, shown on the main thread (or only kept where no tray
    // exists).
    std::thread worker([] {
      ViewRequest([](TrayRequests& v) { v.ShowTrayBalloon("Download Finished", "a.mp3", 5); });
    });
    worker.join();
    // The balloon is kept as title, line break and text, which makes it testable without a tray.
    QTRY_COMPARE_WITH_TIMEOUT(win.LastBalloon(), QString("Download Finished\na.mp3"), sqtest::kWaitMs);
  }

  void handOverReachesTheQueue() {
    TBrackwenmain win;
    QList<uint32_t> seen;
    // Records each message that gets as far as this handler. It must see none, neither the refused
    // frames nor the accepted ones, whose addresses go into IpcAddUrl and IpcAddMemo.
    win.SetMessageHandler([&](const TMessage& m) {
      seen << m.Msg;
      return 0;
    });
    IpcAddUrl.clear();
    IpcAddMemo.clear();
    const QString path = QString::fromStdString(sqtest::MakeTempDir("sock") + "/Quennix_Sonorquill");
    THandOverServer server;
    QVERIFY(server.Listen(path));
    struct stat st {};
    QCOMPARE(stat(path.toLocal8Bit().constData(), &st), 0);
    // Only the user who runs the program may read from or write to the socket.
    QCOMPARE(st.st_mode & 0777, 0600u);

    QLocalSocket client;
    client.connectToServer(path);
    QVERIFY(client.waitForConnected(sqtest::kWaitMs));
    // Lays out a block of fixed size filled with zero bytes: the address at 0 and the memo at 500.
    // The address has to stay shorter than 500 bytes, so that a zero byte ends it before the memo
    // begins.
    auto block = [](const std::string& a, const std::string& b) {
      std::string s(HandOverBlockSize, '\0');
      s.replace(0, a.size(), a);
      s.replace(500, b.size(), b);
      return s;
    };
    // The program's own messages never come in from outside; the hand-over ones do.
    const std::string frames = EncodeHandOverFrame(0x500, 1, 2, "first") +
                               EncodeHandOverFrame(0x12, 0, 0, "quit?") +
                               EncodeHandOverFrame(0x403, 0, 0, "") +
                               EncodeHandOverFrame(0x402, 0, 0, block("http://h/one", "memo one")) +
                               EncodeHandOverFrame(0x402, 0, 0, block("http://h/two", "memo two"));
    // All five frames go out in one write, so the receiver has to find their borders itself.
    client.write(frames.data(), qint64(frames.size()));
    QVERIFY(client.waitForBytesWritten(sqtest::kWaitMs));
    // The second address replaces the first, so waiting for it also shows that both frames were
    // handled.
    QTRY_COMPARE_WITH_TIMEOUT(IpcAddUrl, std::string("http://h/two"), sqtest::kWaitMs);
    QCOMPARE(IpcAddMemo, std::string("memo two"));
    // Five frames were sent, but only the two with message 0x402 count as delivered.
    QCOMPARE(server.Delivered(), 2);
    QVERIFY(seen.isEmpty());

    // A frame that lies about its length ends the connection.
    const char bad[] = {char(0xFF), char(0xFF), char(0xFF), char(0x7F), 0, 0, 0, 0};
    // Read as a little-endian number, the first four bytes are 0x7FFFFFFF, or 2147483647, far more
    // than follows.
    client.write(bad, sizeof bad);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, sqtest::kWaitMs);
    // The broken frame adds nothing to the count.
    QCOMPARE(server.Delivered(), 2);
  }

 private:
  // Has to be void, since QCOMPARE returns without a value on failure; its caller goes on and
  // still gives its answer.
  static void CheckStopQuestion(const QString& text) {
    QCOMPARE(text, QString("Downloading radio, continue to stop?"));
  }
};

// The include that follows pulls in the code moc generates for the test class, which is needed
// because the class is declared in a source file rather than a header.
SQ_QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
