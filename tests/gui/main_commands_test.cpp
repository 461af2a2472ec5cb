/*
 * Triggers the main window's menu items and buttons by object name and checks what they leave
 * behind in the task table, the queues, the list models, the clipboard and the message queue. Each
 * test makes its own TBrackwenmain, usually fills the table with AddTask and picks rows with
 * Select. Hooks, a recording shell and recording messages stand at the window's edges, so a
 * command that would open a page or ask a question leaves a record instead. Dialogs pass through
 * an opener that shows them, runs whileOpen_ and hides them again, so trigger() returns without a
 * user. The tables, counters and hooks are global, so init() must reset them before each test.
 */
#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/gui/brackwen_main.h"
#include "app/shell/gui/index_tree_model.h"
#include "app/gui/main_commands.h"
#include "app/shell/main_command_hooks.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/small_dialogs.h"
#include "app/shell/support_mail.h"
#include "app/shell/gui/about_wins.h"
#include "app/tasks/gui/add_url_win.h"
#include "app/shell/gui/info_wins.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/modal_opener.h"
#include "app/tasks/gui/rename_win.h"
#include "app/shell/gui/shutdown_win.h"
#include "fake_services.h"
#include "platform/main_window_queue.h"
#include "platform/maker_libraries.h"
#include "qtest_main.h"
#include "stations/capture_adapters.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"

namespace {

// Notices and questions are kept in separate lists, so a test can tell a command that asks from
// one that only informs. Questions are answered Yes unless a test changes `answer`.
class RecordingMessages : public TMessageService {
 public:
  bool answer = true;
  QStringList informed, asked;
  void Inform(QWidget*, const QString& text) override { informed << text; }
  bool AskYesNo(QWidget*, const QString& text) override {
    asked << text;
    return answer;
  }
};

}  // namespace

class MainCommandsTest : public QObject {
  Q_OBJECT

  std::shared_ptr<RecordingMessages> messages_;
  // init() installs new fakes for each test, so their records begin empty.
  std::shared_ptr<sqtest::RecordingShell> shell_;
  std::shared_ptr<sqtest::RecordingPowerOff> power_;
  // Pointers only, not owned. Tests read these dialogs after they have closed, so the dialogs must
  // outlive their time on screen.
  std::vector<QDialog*> opened_;
  // Runs while a modal window "is open" (shown, before it is hidden again).
  std::function<void(QDialog*)> whileOpen_;

  // Looks only at the newest dialog. The result is null both when nothing was opened and when the
  // newest dialog is of another type.
  template <typename W>
  W* LastOpened() {
    return opened_.empty() ? nullptr : qobject_cast<W*>(opened_.back());
  }

  // Puts a task straight into the table and returns its number. It adds no row to the task list; a
  // test does that with AddChild or ShowTaskTreeView before it can use Select.
  static int32_t AddTask(int32_t state, const std::string& url, const std::string& category = "30") {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    t->State = state;
    t->SourceURL = url;
    t->CategoryKey = category;
    // State 5 is the waiting state: such a task must also stand in WaitingTasks and be counted, or
    // the queue, the counter and the table would disagree. For other states no counter is touched,
    // so a test that needs one sets it itself.
    if (state == 5) {
      WaitingTasks.Add(n);
      WaitingTaskQuan.fetch_add(1);
    }
    return n;
  }

  // Replaces the selection with the rows of the given tasks; an empty list just clears it. Each
  // number goes from task to node to model index, so each task needs a row in the list.
  static void Select(TBrackwenmain& win, const std::vector<int32_t>& tasks) {
    auto* view = static_cast<QTreeView*>(win.Control("HarluneTaskVST"));
    view->selectionModel()->clearSelection();
    for (int32_t n : tasks)
      view->selectionModel()->select(win.TaskListModel()->IndexOf(win.TaskListModel()->FindNode(n)),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // The warning puts the missing name into the test log, which a null pointer at the caller would
  // not show.
  static QAction* Action(QObject& root, const char* name) {
    QAction* a = root.findChild<QAction*>(name);
    if (a == nullptr) qWarning("no action %s", name);
    return a;
  }

 private slots:
  // Runs once for the whole class. The message service and the opener stay in place for all tests;
  // init() only empties what they recorded.
  void initTestCase() {
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    // Runs no event loop of its own: the dialog is shown, handed to whileOpen_, hidden, and its
    // result returned at once. It is recorded before it is shown, so the callback can already find
    // it with LastOpened.
    SetModalOpener([this](QDialog* d) {
      opened_.push_back(d);
      d->show();
      if (whileOpen_) whileOpen_(d);
      d->hide();
      return d->result();
    });
  }

  // The opener holds `this`, so it is taken out before the test object goes away.
  void cleanupTestCase() {
    SetModalOpener(nullptr);
    SetMessageService(nullptr);
  }

  void init() {
    shell_ = sqtest::InstallFakeShell();
    power_ = sqtest::InstallFakePowerOff();
    messages_->informed.clear();
    messages_->asked.clear();
    messages_->answer = true;
    opened_.clear();
    whileOpen_ = nullptr;
    // A new, empty set of hooks drops the lambdas of the test before, which refer to that test's
    // local counters.
    MainCommandHooks() = TMainCommandHooks{};
    MainWindowQueue::Instance().Reset();
    DownTasks.Clear();
    WaitingTasks.Clear();
    RunningTasks.Clear();
    for (auto* c : {&RunningTaskQuan, &WaitingTaskQuan, &ErrorTaskQuan, &ScheduledTaskQuan,
                    &CurViewPage, &SelTaskNo, &SelConnNo})
      c->store(0);
    TaskListLock = false;
    // Names under .invalid never resolve, so these addresses lead to no real site.
    MakerHomePageUrl = "http://maker.invalid/";
    ProductSupportPageUrl = "http://maker.invalid/support";
  }

  void cleanup() {
    MainCommandHooks() = TMainCommandHooks{};
    MakerHomePageUrl.clear();
    ProductSupportPageUrl.clear();
    DownTasks.Clear();
    WaitingTasks.Clear();
  }

  // Delete of many selected rows of 10,000: the deleted tasks' rows go, each run of
  // neighbouring rows in one step, and the others stay in order where the list says.
  void deleteOfManyRowsKeepsTheRestInOrder() {
    TBrackwenmain win;
    // The table was cleared in init(), so task n gets number n; the rest of the test relies on
    // that.
    for (int32_t n = 1; n <= 10000; ++n) AddTask(0, "http://h/" + std::to_string(n));
    // The tasks are in category "30", and showing "1" lists all of them, as the row count
    // confirms.
    win.ShowTaskTreeView("1");
    TIndexTreeModel* m = win.TaskListModel();
    QCOMPARE(m->rowCount(), 10000);
    std::vector<int32_t> gone;
    // First the 3,333 multiples of three, then the other 666 numbers from 5001 to 6000. The test
    // on n % 3 keeps a number from being listed twice. That makes 3,999 tasks to delete and 6,001
    // to keep.
    for (int32_t n = 3; n <= 10000; n += 3) gone.push_back(n);
    for (int32_t n = 5001; n <= 6000; ++n)
      if (n % 3 != 0) gone.push_back(n);
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      // The state is set in the table directly, before the command runs, because the test is about
      // the rows it takes out of the list.
      for (int32_t n : gone) TaskAt(n)->State = StateValues::Deleted;
    }
    Select(win, gone);
    // Made after the list is filled. The model emits rowsRemoved once for each block of
    // neighbouring rows, so the number of signals shows whether a run went in one step or row by
    // row.
    QSignalSpy removed(m, &QAbstractItemModel::rowsRemoved);
    Action(win, "PMNDelete")->trigger();
    std::vector<int32_t> kept;
    for (int32_t n = 1; n <= 10000; ++n)
      if (n % 3 != 0 && (n < 5001 || n > 6000)) kept.push_back(n);
    QCOMPARE(m->rowCount(), int(kept.size()));
    // Checked both ways, from row to task and from task to row, because the nodes behind a removed
    // block must know their new place. Task 6001, for example, moves from row 6000 to row 3334: of
    // the first 5,000 tasks, 1,666 are gone.
    for (int r = 0; r < m->rowCount(); ++r) {
      QCOMPARE(m->DataOf(m->index(r, 0)), kept[size_t(r)]);
      QCOMPARE(m->IndexOf(m->FindNode(kept[size_t(r)])).row(), r);
    }
    // 5002 is not a multiple of three, so it goes only as part of the run.
    QVERIFY(m->FindNode(5002) == nullptr);
    // 5001 to 6000 is one run; the other threes (3,333 - 334 of them in the run) one each.
    QCOMPARE(removed.count(), 1 + (3333 - 334));
  }

  void trayItemsDoWhatTheirCaptionsSay() {
    TBrackwenmain win;
    // Task a is idle and b is in state 3. AddTask counts only waiting tasks, so the error counter
    // is set to 1 by hand to match b.
    const int32_t a = AddTask(0, "http://h/a.mp3"), b = AddTask(3, "http://h/b.mp3");
    ErrorTaskQuan = 1;
    for (int32_t n : {a, b}) win.TaskListModel()->AddChild(nullptr, n);
    int added = 0, notify = 0;
    MainCommandHooks().ShowNewTaskDialog = [&] { ++added; };
    MainCommandHooks().ShowNotifyWin = [&] { ++notify; };

    // "Start All" asks first; "No" changes nothing.
    messages_->answer = false;
    Action(win, "PMStartAll")->trigger();
    QCOMPARE(messages_->asked, QStringList{"Are you sure to download all?"});
    QCOMPARE(TaskAt(a)->State, 0);
    messages_->answer = true;
    Action(win, "PMStartAll")->trigger();
    // Both tasks now wait, the failed one too, and its place in the error counter is given back: 1
    // becomes 0.
    QCOMPARE(TaskAt(a)->State, 5);
    QCOMPARE(TaskAt(b)->State, 5);
    QCOMPARE(WaitingTasks.Count(), 2);
    QCOMPARE(ErrorTaskQuan.load(), 0);

    // "Stop All" of the tray does not ask.
    messages_->asked.clear();
    // The list of questions was emptied just before, so any question asked here would show.
    Action(win, "PMStopAll")->trigger();
    QVERIFY(messages_->asked.isEmpty());
    QCOMPARE(TaskAt(a)->State, 0);
    QCOMPARE(WaitingTasks.Count(), 0);

    Action(win, "PMAddNewTask")->trigger();
    Action(win, "MM_NotifyWin")->trigger();
    QCOMPARE(added, 1);
    QCOMPARE(notify, 1);

    // "Settings" and "Show drop target" do nothing.
    Action(win, "PMOption")->trigger();
    Action(win, "PMFloatWin")->trigger();
    QVERIFY(opened_.empty());

    // "Help" opens the support page; "About" the station recorder's about box.
    Action(win, "PMHelp")->trigger();
    QCOMPARE(shell_->Opened(), std::vector<std::string>{ProductSupportPageUrl});
    Action(win, "PMAbout")->trigger();
    auto* about = LastOpened<TQuennixSDAbout>();
    QVERIFY(about != nullptr);
    QCOMPARE(about->windowTitle(), QString("About"));
    QCOMPARE(about->findChild<QLabel*>("VerLabel")->text(), QString("Version: 1.1"));
    auto* name = about->findChild<QLabel*>("ProductName");
    QCOMPARE(name->text(), QString("Quennix Sonorquill"));
    QVERIFY(name->font().bold());
    QCOMPARE(about->findChild<QLabel*>("MakerLabel")->text(), QString(QuennixSDMakerLine));
    auto* close = about->findChild<QPushButton*>("ButtClose");
    QVERIFY(close->isDefault());
    about->findChild<QPushButton*>("ButtWebsite")->click();
    // The support page opened by "Help" is already in the record, so only the newest entry is
    // compared.
    SQ_COMPARE_LAST(shell_->Opened(), MakerHomePageUrl);
    // The File menu's "About" shows the same box.
    Action(win, "About1")->trigger();
    // Compares pointers, not types: the box is made once and shown again.
    QCOMPARE(LastOpened<TQuennixSDAbout>(), about);
  }

  void mainMenuItems() {
    TBrackwenmain win;
    // One row per menu item. `before` sets up the state and may be null; `check` looks at the
    // result right after the trigger. The order of rows matters, because they share counters and
    // the selected category: "PMenuAddBatch" must first leave the counter at 0 in category 13 and
    // then raise it to 1 in category 1.
    struct Case {
      const char* action;
      std::function<void()> before;
      std::function<void()> check;
    };
    // -1 is no category a row selects, so a call that passes the wrong one shows.
    int find = 0, stationFind = 0, findCategory = -1, checker = 0, batch = 0;
    MainCommandHooks().ShowFindWin = [&](int32_t c) {
      ++find;
      findCategory = c;
    };
    MainCommandHooks().StationFind = [&] { ++stationFind; };
    // Counts a call only if its address is empty, so the check covers the argument as well as the
    // call.
    MainCommandHooks().ShowMediaChecker = [&](const std::string& u) { checker += u.empty(); };
    MainCommandHooks().ShowAddBatch = [&] { ++batch; };
    // Read before the cases run, so that the two switches are tested from whatever value they
    // have; both are put back after the loop.
    const bool autoCheck = AutoCheckUpdate.load();
    const bool autoShut = AutoShutDown.load();
    const Case cases[] = {
        {"PMenuClearAllData", [] { RunningTaskQuan = 1; },
         [&] {
           // While a task is running, the command refuses with a notice and does not get as far as
           // its question.
           SQ_COMPARE_LAST(messages_->informed,
                    QString("1 URL(s) downloading, operation canceled"));
           QVERIFY(messages_->asked.isEmpty());
           // Set back at once, since the later rows run with the same counters.
           RunningTaskQuan = 0;
         }},
        {"PMenuAutocheck", nullptr,
         [&] {
           QCOMPARE(AutoCheckUpdate.load(), !autoCheck);
           QCOMPARE(Action(win, "PMenuAutocheck")->isChecked(), !autoCheck);
         }},
        {"PMenuAutoShutDown", nullptr,
         [&] {
           QCOMPARE(AutoShutDown.load(), !autoShut);
           QCOMPARE(Action(win, "PMenuAutoShutDown")->isChecked(), !autoShut);
         }},
        {"PMenuGotoWebsite", nullptr,
         [&] { SQ_COMPARE_LAST(shell_->Opened(), MakerHomePageUrl); }},
        {"PMenuHelp", nullptr,
         [&] { SQ_COMPARE_LAST(shell_->Opened(), ProductSupportPageUrl); }},
        {"PMenuFind", [] { CurViewPage = 3; },
         [&] {
           // On page 3 the item goes to the station's search and the find window stays closed. The
           // next row uses the same item on page 0, so the page has to be set back here.
           QCOMPARE(stationFind, 1);
           QCOMPARE(find, 0);
           CurViewPage = 0;
         }},
        {"PMenuFind", [] { SelCategoryId = 30; },
         [&] {
           // Exactly one call in all: the row for page 3 added none, and the selected category is
           // passed on.
           QCOMPARE(find, 1);
           QCOMPARE(findCategory, 30);
         }},
        {"PMenuAddBatch", [] { SelCategoryId = 13; }, [&] { QCOMPARE(batch, 0); }},
        {"PMenuAddBatch", [] { SelCategoryId = 1; }, [&] { QCOMPARE(batch, 1); }},
        {"PMenuMediaChecker", nullptr, [&] { QCOMPARE(checker, 1); }},
        {"PMenuClearIEcache", nullptr,
         [&] { SQ_COMPARE_LAST(messages_->informed, QString("There is no browser cache to clear.")); }},
        {"Sudmarrow1", nullptr,
         [&] {
           auto* info = LastOpened<TCompanionInfoWin>();
           QVERIFY(info != nullptr);
           QCOMPARE(info->windowTitle(), QString("About Sudmarrow"));
         }},
        {"ConvertvideotoiPodiPhonePSP1", nullptr,
         [&] {
           QCOMPARE(LastOpened<TCompanionInfoWin>()->windowTitle(),
                    QString("About Haverstrand Converter"));
         }},
        {"PMenuAbout", nullptr,
         [&] {
           auto* box = LastOpened<TQKAboutWin>();
           QVERIFY(box != nullptr);
           QCOMPARE(box->windowTitle(), QString("About Tallowmere"));
         }},
        {"PMenuAddaURL", nullptr, [&] { QVERIFY(LastOpened<TAddURLWin>() != nullptr); }},
        {"Locale1", nullptr, [&] { QVERIFY(!messages_->informed.empty() && messages_->informed.back().startsWith("主编号: ")); }},
        {"GetAllPath1", nullptr, [&] { SQ_COMPARE_LAST(messages_->informed, QString("分隔符是：")); }},
        {"PMenuReportBugs", nullptr, [&] { QVERIFY(opened_.empty()); }},
    };
    // Opened dialogs and questions are emptied for each row, but notices are not, so the rows look
    // only at the newest notice.
    for (const Case& c : cases) {
      opened_.clear();
      messages_->asked.clear();
      if (c.before) c.before();
      QAction* a = Action(win, c.action);
      QVERIFY2(a != nullptr, c.action);
      a->trigger();
      c.check();
      // A failed check inside a lambda returns from the lambda alone, so the loop goes on to the
      // next row. This line tells which item the failure belongs to.
      if (QTest::currentTestFailed()) qWarning("at %s", c.action);
    }
    AutoCheckUpdate = autoCheck;
    AutoShutDown = autoShut;
    // The test menu and its items are never visible; "Disp Memo" flips its check.
    win.show();
    QVERIFY(!Action(win, "PMenuTest")->isVisible());
    QAction* memo = Action(win, "PMDispMemo");
    // Two triggers flip the check on and off again, so it must end where it began.
    memo->trigger();
    memo->trigger();
    QVERIFY(!memo->isChecked());
    // The Tools "Disp Memo" shows the memo in place of the download panel, and back.
    QAction* dispMemo = Action(win, "PMenuDispMemo");
    dispMemo->trigger();
    QVERIFY(dispMemo->isChecked());
    // isHidden() tells whether the widget itself was hidden, whatever its parents do, so the check
    // does not depend on the page being on screen.
    QVERIFY(!win.Control("Memo1")->isHidden());
    QVERIFY(win.Control("DownloadPanel")->isHidden());
    dispMemo->trigger();
    QVERIFY(win.Control("Memo1")->isHidden());
    QVERIFY(!win.Control("DownloadPanel")->isHidden());
  }

  void taskMenuCommandsWorkOnTheSelection() {
    TBrackwenmain win;
    // The address holds a user name and a password, and the login fields below hold the same two.
    // Neither may turn up in the copied text or in the mail.
    const int32_t a = AddTask(0, "ftp://bob:pw@h:21/a.zip");
    const int32_t b = AddTask(2, "http://h/b.mp3");
    const int32_t c = AddTask(4, "http://h/c.mp3");
    for (int32_t n : {a, b, c}) win.TaskListModel()->AddChild(nullptr, n);
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAt(a)->Login().UseLogin = 1;
      TaskAt(a)->Login().LoginUser = "bob";
      TaskAt(a)->Login().LoginPassword = "pw";
      TaskAt(b)->SaveFolder = "/music/";
      TaskAt(b)->FileName = "b.mp3";
      TaskAt(b)->TotalSize = 1234;
    }

    // Both are selected but only a, which is idle, is put in the waiting state; b stays in state
    // 2. Stopping takes a from 5 back to 0.
    Select(win, {a, b});
    Action(win, "PMNStartDown")->trigger();
    QCOMPARE(TaskAt(a)->State, 5);
    QCOMPARE(TaskAt(b)->State, 2);
    Action(win, "PMNStopDown")->trigger();
    QCOMPARE(TaskAt(a)->State, 0);

    // The same two rows are still selected. Each address gets a line of its own ending in CR LF,
    // and "bob:pw@" is cut out of the first.
    Action(win, "PMenuCopyURL")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString("ftp://h:21/a.zip\r\nhttp://h/b.mp3\r\n"));
    QVERIFY(ClipWatchReady.load());

    // "Report Failed URLs": a mail of the selected tasks in list order, or the message.
    QAction* report = Action(win, "PMenuReportFailedURLstoTallowmereTeam");
    Select(win, {});
    report->trigger();
    QCOMPARE(messages_->informed, QStringList{"Please select the URLs which you can not download."});
    QVERIFY(shell_->Opened().empty());
    // Emptied so that the rename check further down can count exactly one notice.
    messages_->informed.clear();
    // Selected in the reverse order on purpose; the mail must still name a before b, as the list
    // does.
    Select(win, {b, a});
    report->trigger();
    QCOMPARE(int(shell_->Opened().size()), 1);
    const std::string mail = shell_->Opened().back();
    QVERIFY2(mail.rfind("mailto:", 0) == 0, mail.c_str());
    // The addresses are percent-encoded in the mail: "://" becomes "%3A%2F%2F". As the host "h"
    // follows directly, this search also shows that the login was left out.
    const size_t first = mail.find("ftp%3A%2F%2Fh%3A21%2Fa.zip"), second = mail.find("http%3A%2F%2Fh%2Fb.mp3");
    QVERIFY2(first != std::string::npos && second != std::string::npos && first < second, mail.c_str());

    // Properties of the task list menu: the media properties window.
    Select(win, {b});
    Action(win, "PMenuItemProperties")->trigger();
    auto* props = LastOpened<TMediaPropertiesWin>();
    QVERIFY(props != nullptr);
    QCOMPARE(props->MediaInfoMemo()->toPlainText(),
             QString("URL: http://h/b.mp3\nFolder: /music/\nFileName: b.mp3\nSize: 1234\n"
                     "Time Length: 0"));

    // Rename: a forbidden character keeps the window open, a good name is stored trimmed.
    whileOpen_ = [](QDialog* d) {
      // Runs inside the trigger below, while the window is still shown. The first OK must leave it
      // open because of the colon; the second one is accepted.
      auto* w = qobject_cast<TRenameWin*>(d);
      if (w == nullptr) return;
      w->LocalFileName()->setText("a:b.mp3");
      w->ButtOKClick();
      QVERIFY(w->isVisible());
      w->LocalFileName()->setText("  new name.mp3 ");
      w->ButtOKClick();
    };
    Action(win, "PMenuItemRename")->trigger();
    QCOMPARE(messages_->informed.size(), 1);
    QVERIFY(messages_->informed[0].startsWith("A file name cannot contain"));
    // The new name is kept in FinalName, without the blanks around it.
    QCOMPARE(QString::fromStdString(TaskAt(b)->FinalName), QString("new name.mp3"));
    // The window forgets its task once it has closed; 0 stands for no task.
    QCOMPARE(LastOpened<TRenameWin>()->TaskNo, 0);
    whileOpen_ = nullptr;

    // Delete removes only the deleted task's node.
    Select(win, {b, c});
    // Two rows are selected, and only that of c, in state 4, goes; b, in state 2, keeps its row.
    // The table still counts three tasks, as the command takes the row out of the list and not the
    // entry out of the table.
    Action(win, "PMNDelete")->trigger();
    QVERIFY(win.TaskListModel()->FindNode(c) == nullptr);
    QVERIFY(win.TaskListModel()->FindNode(b) != nullptr);
    QCOMPARE(DownTaskQuan.load(), 3);

    // The menu's items follow the selection.
    SelCategoryId = 30;
    Select(win, {b});
    // Emitted by hand, because the items are brought up to date on this signal and opening the
    // menu for real would need a user to close it.
    win.Commands()->TaskMenu()->aboutToShow();
    QVERIFY(Action(win, "PMenuAddToLive")->isEnabled());
    QVERIFY(!Action(win, "PMenuShowInPodcast")->isEnabled());
    QVERIFY(Action(win, "PMenuItemConvert")->isEnabled());
    SelCategoryId = 1;

    // Every layout hides "Report Failed URLs".
    QVERIFY(report->isVisible());
    win.ApplyBrandLayout(7);
    QVERIFY(!report->isVisible());
  }

  void detailListMenus() {
    TBrackwenmain win;
    auto* log = win.findChild<QTreeWidget*>("LogListView");
    for (const auto& [time, text] : {std::pair{"10:00:01", "Connecting"},
                                     std::pair{"10:00:02", "Connected"}}) {
      auto* row = new QTreeWidgetItem(log);
      row->setText(0, time);
      row->setText(1, text);
    }
    // Nothing selected: an empty text.
    Action(win, "PMCopyToClip2")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    Action(win, "PMSelectAll")->trigger();
    // This item copies time and text with four spaces between them, while PMCopyToClip2 copies the
    // text alone. Both end every row with CR LF.
    Action(win, "PMCopyToClip")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString("10:00:01    Connecting\r\n10:00:02    Connected\r\n"));
    Action(win, "PMCopyToClip2")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("Connecting\r\nConnected\r\n"));
    QVERIFY(ClipWatchReady.load());

    // "Clear Log" needs a task and a connection.
    const int32_t n = AddTask(1, "http://h/a.mp3");
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      // Two connections. The log of connection n is at index n - 1, so the log with 9 lines
      // belongs to connection 2.
      TaskAt(n)->PimDownLogs.resize(2);
      TaskAt(n)->PimDownLogs[1].LogLineQuan = 9;
    }
    // SelTaskNo and SelConnNo are still 0 from init(), so the two rows must stay.
    Action(win, "PMenuClearLog")->trigger();
    QCOMPARE(log->topLevelItemCount(), 2);
    SelTaskNo = n;
    SelConnNo = 2;
    Action(win, "PMenuClearLog")->trigger();
    // Both sides are cleared: the rows on the screen and the line count of the stored log, from 9
    // to 0.
    QCOMPARE(log->topLevelItemCount(), 0);
    QCOMPARE(TaskAt(n)->PimDownLogs[1].LogLineQuan, 0);

    // The log tab's first connection button shows that connection's log.
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      // The stored line is split for display: its first character is dropped, what follows up to
      // the bar is the time, and the rest is the text. "310:00:06|Refused" gives "10:00:06" and
      // "Refused".
      TaskAt(n)->PimDownLogs[0].LogLines[0] = "310:00:06|Refused";
      TaskAt(n)->PimDownLogs[0].LogLineQuan = 1;
    }
    QVERIFY(win.findChild<QToolButton*>("ButtLog2")->isHidden());
    win.findChild<QToolButton*>("ButtLog1")->click();
    QCOMPARE(SelConnNo.load(), 1);
    QCOMPARE(log->topLevelItemCount(), 1);
    QCOMPARE(log->topLevelItem(0)->text(0), QString("10:00:06"));
    QCOMPARE(log->topLevelItem(0)->text(1), QString("Refused"));
    // With no task selected, the button empties the list instead of leaving the rows of the
    // earlier task.
    SelTaskNo = 0;
    win.findChild<QToolButton*>("ButtLog1")->click();
    QCOMPARE(log->topLevelItemCount(), 0);
    SelConnNo = 0;

    // The information list's "Copy" is enabled only with a selection.
    QTreeWidget* info = win.InfoList();
    info->clearSelection();
    win.Commands()->InfoMenu()->aboutToShow();
    QVERIFY(!Action(win, "PMInfoListCopy")->isEnabled());
    // The window makes the rows of this list itself, so the test only writes into the first one.
    info->topLevelItem(0)->setText(0, "Size");
    info->topLevelItem(0)->setText(1, "12 KB");
    info->topLevelItem(0)->setSelected(true);
    win.Commands()->InfoMenu()->aboutToShow();
    QVERIFY(Action(win, "PMInfoListCopy")->isEnabled());
    Action(win, "PMInfoListCopy")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("Size: 12 KB\r\n"));
  }

  void orderButtonsMoveWaitingTasks() {
    TBrackwenmain win;
    // All three are added in the waiting state, so AddTask queues them in the order a, b, c.
    const int32_t a = AddTask(5, "http://h/a"), b = AddTask(5, "http://h/b"),
                  c = AddTask(5, "http://h/c");
    for (int32_t n : {a, b, c}) win.TaskListModel()->AddChild(nullptr, n);
    Select(win, {c});
    // Moving c up by one turns a, b, c into a, c, b. The queue holds the task numbers as text,
    // hence the to_string calls.
    Action(win, "DownButMoveUp")->trigger();
    QCOMPARE(WaitingTasks.Snapshot(),
             (std::vector<std::string>{std::to_string(a), std::to_string(c), std::to_string(b)}));
    auto nodes = win.TaskListModel()->NodesInTreeOrder();
    // The row in the list has to move together with the place in the queue.
    QCOMPARE(nodes[1]->Data, c);
    // The selection follows the moved task, so the next button works on c again without a new
    // Select.
    QCOMPARE(win.Commands()->SelectedTasks(), std::vector<int32_t>{c});
    Action(win, "DownButMoveDown")->trigger();
    QCOMPARE(WaitingTasks.Snapshot(),
             (std::vector<std::string>{std::to_string(a), std::to_string(b), std::to_string(c)}));
    QCOMPARE(win.Commands()->SelectedTasks(), std::vector<int32_t>{c});
  }

  void pageButtonsAndDispatchers() {
    TBrackwenmain win;
    int stationStart = 0, podcastProps = 0;
    MainCommandHooks().StationStartRecording = [&] { ++stationStart; };
    MainCommandHooks().PodcastProperties = [&] { ++podcastProps; };
    Action(win, "ButtSelLiveManager")->trigger();
    QCOMPARE(CurViewPage.load(), 3);
    // On page 3 both the button and the menu item reach the station's hook, which gives two calls.
    Action(win, "DownButStart")->trigger();
    Action(win, "PMenuStart")->trigger();
    QCOMPARE(stationStart, 2);
    Action(win, "ButtSelSniifer")->trigger();
    QCOMPARE(CurViewPage.load(), 5);
    // Page 5 has neither adding nor properties, and both actions are disabled there. Going on to
    // page 2 must bring them back, and properties then go to the podcast hook.
    QVERIFY(!win.MenuAction("DownButAddTask")->isEnabled());
    QVERIFY(!win.MenuAction("ButtProperties")->isEnabled());
    Action(win, "ButtSelPodcast")->trigger();
    QCOMPARE(CurViewPage.load(), 2);
    QVERIFY(win.MenuAction("DownButAddTask")->isEnabled());
    Action(win, "ButtProperties")->trigger();
    QCOMPARE(podcastProps, 1);
    Action(win, "ButtSelDownload")->trigger();
    QCOMPARE(CurViewPage.load(), 0);
  }

  void shutdownWindowCountsDownAndShutsDownOnlyWhenDue() {
    TBrackwenmain win;
    whileOpen_ = [](QDialog* d) {
      auto* w = qobject_cast<TShutdownWin*>(d);
      QVERIFY(w != nullptr);
      QVERIFY(w->Timer1()->isActive());
      // The tick is called by hand, so the test does not wait for the clock. After one tick, 29
      // seconds are left.
      w->Timer1Timer();
      QCOMPARE(w->WaitInfo()->text(), QString("Glintorf will shutdown windows in 29 seconds"));
      // Cancelling must stop the timer; one left running would go on counting in a hidden window.
      w->ButtCancelClick();
      QVERIFY(!w->Timer1()->isActive());
    };
    // Sent through the queue, as another part of the program would ask for the window. The wait
    // below lets events run until it has been delivered.
    MainWindowQueue::Instance().PostMessage(WM_SHOWSHUTDOWNWIN, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(int(opened_.size()), 1, sqtest::kWaitMs);
    QCOMPARE(power_->calls.load(), 0);

    // ButtCloseClick shuts down at once, without waiting for the countdown: one call of the power
    // service, after none for the cancelled window.
    whileOpen_ = [](QDialog* d) { static_cast<TShutdownWin*>(d)->ButtCloseClick(); };
    win.ShowShutdownWindow();
    QCOMPARE(power_->calls.load(), 1);
    QCOMPARE(opened_[0], opened_[1]);  // made once
  }

  void rippersAndSkinnedLayoutControls() {
    TBrackwenmain win;
    int version = 0;
    MainCommandHooks().ShowCheckNewVersion = [&] { ++version; };
    Action(win, "TremvikCheckVersionMenu")->trigger();
    Action(win, "TremvikAboutMenu")->trigger();
    Action(win, "PMenuGlintorfCheckforUpdate")->trigger();
    // Three items are triggered and the hook is called twice; no dialog passes through the opener
    // for any of them.
    QCOMPARE(version, 2);
    QVERIFY(opened_.empty());

    // "Capture URL" asks the window to start capturing.
    std::vector<TMessage> got;
    // Takes the messages in the window's place, so the request can be looked at without a capture
    // being started.
    MainWindowQueue::Instance().SetHandler([&](const TMessage& m) {
      got.push_back(m);
      return int64_t{0};
    });
    static_cast<QAbstractButton*>(win.Control("GL_ToolButStartMonitor"))->click();
    MainWindowQueue::Instance().Drain();
    QCOMPARE(int(got.size()), 1);
    QCOMPARE(got[0].Msg, uint32_t(0x43D));

    // The capture button's animation: images 4, 5, ... per tick of its timer.
    QTimer* t = win.Timer("ChangeIconTimer");
    QCOMPARE(t->interval(), 200);
    // QTimer's timeout is a private signal that other classes cannot emit directly, so it is
    // called by name. The direct connection runs the handler before the next line reads the image
    // number.
    QMetaObject::invokeMethod(t, "timeout", Qt::DirectConnection);
    QCOMPARE(win.Control("GL_ToolButStartMonitor")->property("imageIndex").toInt(), 4);
    QMetaObject::invokeMethod(t, "timeout", Qt::DirectConnection);
    QCOMPARE(win.Control("GL_ToolButStartMonitor")->property("imageIndex").toInt(), 5);
    QVERIFY(win.findChild<QToolButton*>("GL_ToolButExit") != nullptr);
  }

  void ripperHelpItemsOpenThroughTheShell() {
    TBrackwenmain win;
    const std::string feedback =
        std::string("mailto:") + SupportMailAddress + "?subject=Feedback%20and%20support%20of%20Glintorf";
    // Each item and what it hands the shell (nothing for "Help Page").
    const std::pair<const char*, std::vector<std::string>> items[] = {
        {"PMenuGlintorfHelpPage", {}},
        {"PMenuGlintorfFeedback", {feedback}},
        {"PMenuGlintorfWithFacebook", {MakerHomePageUrl}},
        {"PMenuGlintorfOnTwitter", {MakerHomePageUrl}},
    };
    for (const auto& [name, opened] : items) {
      // A new recorder for every item lets the whole record be compared, so an extra page would
      // show as well.
      shell_ = sqtest::InstallFakeShell();
      QAction* a = Action(win, name);
      QVERIFY2(a != nullptr, name);
      a->trigger();
      QCOMPARE(shell_->Opened(), opened);
    }
    QCOMPARE(Action(win, "PMenuGlintorfFeedback")->text(), QString("Feedback and Support"));

    // A desktop that cannot open mail: the error ends in the item.
    struct FailingShell : ShellService {
      // Counts the call before it throws, so the test can tell an error that was caught from a
      // shell that was not asked. It stays installed until init() puts a new fake in.
      int calls = 0;
      bool Open(const std::string&) override {
        ++calls;
        throw std::runtime_error("no mail program");
      }
    };
    auto failing = std::make_shared<FailingShell>();
    SetShellService(failing);
    Action(win, "PMenuGlintorfFeedback")->trigger();
    QCOMPARE(failing->calls, 1);
  }

  void captureMenuItemsStartAndStopTheCapture() {
    TBrackwenmain win;
    std::vector<TMessage> got;
    // Catches the start request, so that nothing starts capturing and the message can be compared.
    MainWindowQueue::Instance().SetHandler([&](const TMessage& m) {
      got.push_back(m);
      return int64_t{0};
    });
    QAction* start = Action(win, "PMenuStartMonitor");
    QAction* stop = Action(win, "PMenuStopMonitor");
    QCOMPARE(start->text(), QString("Start Capture"));
    QCOMPARE(stop->text(), QString("Stop Capture"));
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    start->trigger();
    MainWindowQueue::Instance().Drain();
    QCOMPARE(int(got.size()), 1);
    // The same message as from the window's "Capture URL" button.
    QCOMPARE(got[0].Msg, uint32_t(0x43D));
    QCOMPARE(got[0].WParam, int64_t(0));
    QCOMPARE(got[0].LParam, int64_t(0));
    got.clear();

    // A capture library that only counts its stops.
    static int stops = 0;
    stops = 0;
    // The library is a global record of functions; this copy is put back at the end of the test.
    const TessquilLibrary keep = CaptureLibrary;
    CaptureLibrary.Handle = &stops;
    CaptureLibrary.StopRecord = [](LibWindowHandle) { ++stops; };
    // Nothing in the window turns "Stop Capture" on; its command runs all the same.
    stop->setEnabled(true);
    // The items, the flag and the animation are put by hand into the state of a running capture,
    // so the checks after the stop prove that each of them is changed back.
    start->setEnabled(false);
    Capturing = true;
    win.Timer("ChangeIconTimer")->start();
    QMetaObject::invokeMethod(win.Timer("ChangeIconTimer"), "timeout", Qt::DirectConnection);
    QCOMPARE(win.Control("GL_ToolButStartMonitor")->property("imageIndex").toInt(), 4);

    // Two recordings of the library running and the answer No: nothing is stopped.
    CaptureRecQuan = 2;
    messages_->answer = false;
    stop->trigger();
    // The number in the question is CaptureRecQuan. After No, nothing is posted, the library is
    // not called and the flag stays set.
    QCOMPARE(messages_->asked, QStringList{"2 links are recording, continue to stop?"});
    MainWindowQueue::Instance().Drain();
    QVERIFY(got.empty());
    QCOMPARE(stops, 0);
    QVERIFY(Capturing.load());

    // The answer is still No, yet the stop goes through: with no recording running, it does not
    // hang on that answer.
    CaptureRecQuan = 0;
    stop->trigger();
    // One call to the library, and then the rest of the state follows: the flag, both menu items,
    // the timer and the image, which returns from 4 to 0.
    QCOMPARE(stops, 1);
    QVERIFY(!Capturing.load());
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    QVERIFY(!win.Timer("ChangeIconTimer")->isActive());
    QCOMPARE(win.Control("GL_ToolButStartMonitor")->property("imageIndex").toInt(), 0);
    CaptureLibrary = keep;
  }

  // The list is empty, so OK finds no language to take and must leave LanguageFile as it was.
  void languageChooserWithoutFilesOnlyCloses() {
    TBrackwenmain win;
    whileOpen_ = [](QDialog* d) {
      auto* w = qobject_cast<TSelectLanguageWin*>(d);
      QVERIFY(w != nullptr);
      QCOMPARE(w->LanguageList()->count(), 0);
      w->ButtOKClick();
    };
    const std::string keep = LanguageFile.Get();
    Action(win, "Language1")->trigger();
    QCOMPARE(LanguageFile.Get(), keep);
    // The checks in the callback run only if a window opens, so this line makes sure that it did.
    QVERIFY(LastOpened<TSelectLanguageWin>() != nullptr);
  }
};

SQ_QTEST_MAIN(MainCommandsTest)
#include "main_commands_test.moc"
