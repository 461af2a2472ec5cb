/*
 * Drives the add-task dialog, its companion windows and the main window through their real
 * widgets, then checks the results in the shared task table, the task list model and the files on
 * disk. QtTest runs init before every test function; it resets the program's globals and installs
 * a message service that records texts, so a refusal can be compared as a string. The usual path
 * is to fill the request globals, let ApplyAddTaskOpenRequest prepare the dialog's state, call
 * show(), change controls found by object name and click ButtOK, which turns the state into
 * numbered tasks. The request has to be applied before show(), because the visible pages and
 * fields follow from it. Workers may change a task while a test looks at it, so records are read
 * as copies taken under DownTaskLock. The two tests that really download serve their files from a
 * local nginx.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "actions/start_stop.h"
#include "app/tasks/add_task_form.h"
#include "app/tasks/add_task_openers.h"
#include "app/shell/display_options.h"
#include "app/shell/main_command_hooks.h"
#include "app/gui/brackwen_main.h"
#include "app/shell/gui/index_tree_model.h"
#include "app/shell/main_hub.h"
#include "app/shell/main_window_globals.h"
#include "app/tasks/gui/add_down_task_win.h"
#include "app/tasks/gui/add_task_companions.h"
#include "app/shell/gui/index_tree_model.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/waiting_windows.h"
#include "stream/drivers/download_drivers.h"
#include "peer_server.h"
#include "qtest_main.h"
#include "task_clock_fix.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/pending_addresses.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"

namespace {

// Stands in for the message boxes: texts are kept in call order and the call returns at once, so
// no modal window can block a test.
class RecordingMessages : public TMessageService {
 public:
  std::vector<QString> shown;
  // Reply given to yes/no questions. With the default true a questioned action goes ahead, which
  // the "Download again" step relies on.
  bool answer = true;
  void Inform(QWidget*, const QString& text) override { shown.push_back(text); }
  // Questions go into the same list as notices, so the size of shown counts both kinds together.
  bool AskYesNo(QWidget*, const QString& text) override {
    shown.push_back(text);
    return answer;
  }
};

// Looks through all descendants of w for an object of type T with this object name. A miss, by
// name or by type, ends the run through qFatal, so callers may use the result without a null
// check. Renaming a control in the dialog therefore stops the whole program here, not just one
// test.
template <typename T>
T* Find(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  if (c == nullptr) qFatal("no control %s", name);
  return c;
}

// Returns the record by value, so it stays usable after the lock is released. Task numbers start
// at 1; a number with no task gives a default record, which then shows up as a failed comparison
// and not as a null access.
DownTaskInfo Copy(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo* t = TaskAtLocked(n);
  return t != nullptr ? *t : DownTaskInfo{};
}

// Feeds the open file to the hash as a device, so the caller never holds the contents. A file that
// cannot be opened gives "missing", which can't equal a real digest of 64 hex digits.
QByteArray Sha256Of(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return "missing";
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result().toHex();
}

// A constant date for the dialog, so that fields filled from the clock can be compared with
// literals such as the year 2026. The time is 9 * 3600000 = 32400000, nine hours in milliseconds.
TAddTaskClock FixedClock() {
  TAddTaskClock c;
  c.Year = 2026, c.Month = 12, c.Day = 14;
  c.NowMs = 9 * 3600000LL;
  return c;
}

// Tab visibility of the dialog's pages, in order.
QString Tabs(TAddDownTaskWin& dlg) {
  // One character per page, so a comparison also fixes the number of pages and their order:
  // "0101001" means seven pages with those at index 1, 3 and 6 visible.
  QString s;
  for (int i = 0; i < dlg.Pages()->count(); ++i) s += dlg.Pages()->isTabVisible(i) ? '1' : '0';
  return s;
}

}  // namespace

// The private slots other than init are the test functions, run in the order they are declared.
// They share the program's globals, so a test that changes one init does not reset has to put it
// back itself.
class AddTaskDialogTest : public QObject {
  Q_OBJECT
  std::shared_ptr<RecordingMessages> messages_;
  // Ends with a slash, so a file name can be appended directly.
  std::string folder_;

 private slots:
  void init() {
    messages_ = std::make_shared<RecordingMessages>();
    // The test keeps its own shared pointer to the recorder, which is how it reads the texts
    // later.
    SetMessageService(messages_);
    InitDefaultOptions();
    MakeBuiltinCategories();
    DownTasks.Clear();
    // The lists hold task numbers, and numbering starts again at 1 once the table is cleared. An
    // entry left from an earlier test would point at an unrelated new task.
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks, &ScheduledTasks}) l->Clear();
    WaitingTaskQuan = 0;
    NotifyWinInfos.clear();
    // The count is held beside the vector and not derived from it, so the two are always set
    // together here and in the tests.
    NotifyWinInfoQuan = 0;
    CmdLineListFile.clear();
    folder_ = sqtest::MakeTempDir("dlg") + "/";
    // Assigned after InitDefaultOptions, so these test values are the ones that stand.
    DefaultDownToPath = folder_;
    DefaultPimsQuan = 2;
    RButDefaultDown = 0;
  }

  // One address: the address panel and one "General" page; the click rules on the controls.
  void newTaskModeShowsAndEnforcesItsRules() {
    TWaitingWindows::Installed();
    TAddDownTaskWin dlg;
    dlg.Clock = FixedClock;
    // The clipboard is injected as a function. Its address should land in DownURL, and the last
    // path segment, track.ogg, becomes the suggested name.
    dlg.ClipboardText = [] { return std::string("http://h.test/music/track.ogg"); };
    // An empty request means the plain "add one address" mode.
    ApplyAddTaskOpenRequest({}, dlg.State(), false);
    dlg.show();
    QCOMPARE(Tabs(dlg), QString("0101001"));
    QVERIFY(Find<QWidget>(&dlg, "UrlPanel")->isVisible());
    QCOMPARE(dlg.windowTitle(), QString("Add URL(s) to download"));
    QCOMPARE(Find<QLineEdit>(&dlg, "DownURL")->text(), QString("http://h.test/music/track.ogg"));
    QCOMPARE(Find<QLineEdit>(&dlg, "SaveAsName")->text(), QString("track.ogg"));
    QVERIFY(Find<QComboBox>(&dlg, "DownToPathList")->isEnabled());
    QVERIFY(Find<QLabel>(&dlg, "LabelFreeSpace")->text().startsWith("Disk Free Space: "));
    QCOMPARE(OpenWaitingWindowQuan.load(), 1);  // the clipboard watch rests

    // Scheduler and "Download immediately" exclude each other; the date fields follow.
    auto* sched = Find<QCheckBox>(&dlg, "CheckDownloadScheduler");
    auto* atOnce = Find<QCheckBox>(&dlg, "CheckAtOnceDownload");
    auto* year = Find<QSpinBox>(&dlg, "PlanDownYear");
    QVERIFY(!year->isEnabled());
    // This box is ticked first so that ticking the scheduler has something to clear; the reverse
    // direction is tried a few lines down. The year field must follow both changes.
    atOnce->setChecked(true);
    sched->setChecked(true);
    QVERIFY(!atOnce->isChecked());
    QVERIFY(year->isEnabled());
    QCOMPARE(year->value(), 2026);
    atOnce->setChecked(true);
    QVERIFY(!sched->isChecked());
    QVERIFY(!year->isEnabled());
    // Already 1 although OK has not been pressed: edits in the controls reach the dialog's state
    // as they happen.
    QCOMPARE(dlg.State().FieldsModified, uint8_t{1});

    // Login fields follow their box; threads are kept to 1..8.
    auto* auth = Find<QCheckBox>(&dlg, "authentication");
    auto* user = Find<QLineEdit>(&dlg, "AuthName");
    QVERIFY(user->isReadOnly());
    auth->setChecked(true);
    QVERIFY(!user->isReadOnly());
    auto* pims = Find<QSpinBox>(&dlg, "PimsQuan");
    // 50 is above the upper limit, so the box keeps 8.
    pims->setValue(50);
    QCOMPARE(pims->value(), 8);
    auto* clip = Find<QCheckBox>(&dlg, "CBoxtSaveFractionMedia");
    QVERIFY(!Find<QWidget>(&dlg, "DownloadFrom")->isEnabled());
    clip->setChecked(true);
    QVERIFY(Find<QWidget>(&dlg, "DownloadFrom")->isEnabled());
    // Unticked again, so the later OK click is judged with this option off.
    clip->setChecked(false);

    // A refused stream kind comes back to the previous one with its message.
    auto* kind = Find<QComboBox>(&dlg, "DownloadStreamFlag");
    Find<QLineEdit>(&dlg, "DownURL")->setText("mms://h.test/x");
    // The index goes to 1 and is accepted, then to 0 and is refused for an mms address, so the box
    // returns to 1. The test calls the change handler itself after moving the box, and the
    // accepted step is needed because it sets the value that the refusal falls back to.
    kind->setCurrentIndex(1);
    dlg.FromControls();
    dlg.DownloadStreamFlagChange(1);  // accepted
    kind->setCurrentIndex(0);
    dlg.DownloadStreamFlagChange(0);
    SQ_COMPARE_LAST(messages_->shown, QString("Error: This URL can not select <General File Download>"));
    QCOMPARE(kind->currentIndex(), 1);

    // An https address is refused with the dialog's text and nothing is added.
    Find<QLineEdit>(&dlg, "DownURL")->setText("https://h.test/a.mp3");
    Find<QPushButton>(&dlg, "ButtOK")->click();
    SQ_COMPARE_LAST(messages_->shown, QString("URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM"));
    QVERIFY(dlg.isVisible());
    QCOMPARE(DownTaskQuan.load(), 0);

    // The checker button opens the streaming checker on the address; other kinds get the message.
    std::vector<std::string> checked;
    // The hook is global and captures a local vector by reference, so it is set back to null
    // below, before that vector goes out of scope.
    MainCommandHooks().ShowMediaChecker = [&checked](const std::string& u) { checked.push_back(u); };
    Find<QLineEdit>(&dlg, "DownURL")->setText("http://h.test/a.rm");
    Find<QPushButton>(&dlg, "Button1")->click();
    QCOMPARE(checked, std::vector<std::string>{"http://h.test/a.rm"});
    Find<QLineEdit>(&dlg, "DownURL")->setText("mms://h.test/a");
    Find<QPushButton>(&dlg, "Button1")->click();
    SQ_COMPARE_LAST(messages_->shown, QString(AddTxtCheckerOnlyReal));
    MainCommandHooks().ShowMediaChecker = nullptr;

    // Cancel must undo what opening did: the count of open waiting windows goes from 1 back to 0,
    // and the add mode and clipboard mark in the state are cleared.
    Find<QPushButton>(&dlg, "ButtCancel")->click();
    QVERIFY(!dlg.isVisible());
    QCOMPARE(OpenWaitingWindowQuan.load(), 0);
    QCOMPARE(dlg.State().AddMode, 0);
    QCOMPARE(dlg.State().FromClipboard, 0);
  }

  // Properties: the page of one task, its locks by state, and the refusal for a running task.
  void propertiesModeLocksByState() {
    TAddDownTaskWin dlg;
    dlg.Clock = FixedClock;
    dlg.ClipboardText = [] { return std::string(); };
    ApplyAddTaskOpenRequest({}, dlg.State(), false);
    dlg.show();
    Find<QLineEdit>(&dlg, "DownURL")->setText("http://h.test/a.bin");
    Find<QLineEdit>(&dlg, "SaveAsName")->setText("a.bin");
    Find<QPushButton>(&dlg, "ButtOK")->click();
    QVERIFY(!dlg.isVisible());
    QCOMPARE(DownTaskQuan.load(), 1);
    {
      // Makes task 1 look started by writing its record directly; no download runs in this test.
      // The inner block releases the lock before the dialog is asked to open the same task.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAtLocked(1)->BytesReceived = 10;
      TaskAtLocked(1)->State = StateValues::Running;
    }
    QVERIFY(ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Properties, 1, false, {}}, dlg.State(), false));
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QString("Properties"));
    QCOMPARE(Tabs(dlg), QString("0101001"));
    // With a running task the folder and the name are locked, while the stream kind can still be
    // changed.
    QVERIFY(!Find<QComboBox>(&dlg, "DownToPathList")->isEnabled());
    QVERIFY(!Find<QLineEdit>(&dlg, "SaveAsName")->isEnabled());
    QVERIFY(!Find<QPushButton>(&dlg, "ButtSelectFolder")->isEnabled());
    QVERIFY(Find<QComboBox>(&dlg, "DownloadStreamFlag")->isEnabled());
    // The toggle gives the dialog a difference it could save. The copy is taken after the toggle
    // and before OK, so equal values afterwards show that the refusal left the record untouched.
    Find<QCheckBox>(&dlg, "AutoDownloadUrls")->toggle();
    const DownTaskInfo before = Copy(1);
    Find<QPushButton>(&dlg, "ButtOK")->click();
    SQ_COMPARE_LAST(messages_->shown, QString("Downoading the URL, can not update it"));
    // Unlike a refused address in add mode, which keeps the dialog open, this refusal closes it.
    QVERIFY(!dlg.isVisible());
    QCOMPARE(Copy(1).AutoDownloadUrls, before.AutoDownloadUrls);
  }

  // The list: its pages, the count label, the menu, the filter and the row editor.
  void listModeChecksAndEditsRows() {
    TAddDownTaskWin dlg;
    dlg.Clock = FixedClock;
    // Three handed-over entries. The last has no dot in its final path segment, which makes it the
    // row without an extension that the filter step needs.
    NotifyWinInfos = {{"http://a.test/1.mp3", "r1"}, {"http://a.test/2.ogg", "r2"}, {"http://b.test/3", ""}};
    NotifyWinInfoQuan = 3;
    QVERIFY(ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Addresses, 0, false, {}}, dlg.State(), false));
    dlg.show();
    // Pages 0, 2, 3 and 6 are visible here, where the single-address mode shows 1, 3 and 6.
    QCOMPARE(Tabs(dlg), QString("1011001"));
    QVERIFY(!Find<QWidget>(&dlg, "UrlPanel")->isVisible());
    QTreeWidget* list = dlg.UrlList();
    QCOMPARE(list->topLevelItemCount(), 3);
    auto* count = Find<QLabel>(&dlg, "LabelSelectedCount");
    QCOMPARE(count->text(), QString("Selected: 3"));
    // The label counts ticked boxes, not highlighted rows: three rows start ticked, and clearing
    // one gives 2.
    list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(count->text(), QString("Selected: 2"));
    QAction* update = dlg.ListMenu()->findChild<QAction*>("ButtUpdate");
    QVERIFY(!update->isEnabled());
    // The Update action depends on the highlighted row and not on the tick boxes, so it is enabled
    // by selecting a row.
    list->topLevelItem(0)->setSelected(true);
    QVERIFY(update->isEnabled());

    // The row editor takes the one selected row.
    dlg.RunRowEditor = [](TAddUrlRow& row) {
      return RowEditorOk(row, "mms://a.test/1.wmv", "memo", "one.wmv", 1).empty();
    };
    update->trigger();
    QCOMPARE(list->topLevelItem(0)->text(1), QString("mms://a.test/1.wmv"));
    // The extension column still reads mp3 although the address now ends in .wmv: editing a row
    // does not derive the extension again.
    QCOMPARE(list->topLevelItem(0)->text(2), QString("mp3"));
    QCOMPARE(list->topLevelItem(0)->text(4), QString("one.wmv"));

    // Filter: only host b passes, rows without an extension allowed.
    dlg.RunFilter = [](TAddFilter& f) {
      for (TFilterEntry& e : f.Hosts) e.Checked = e.Text == "b.test";
      for (TFilterEntry& e : f.Extensions) e.Checked = e.Text == FilterNoneText;
      return true;
    };
    Find<QPushButton>(&dlg, "ButtFilter")->click();
    QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
    QCOMPARE(list->topLevelItem(2)->checkState(0), Qt::Checked);
    QCOMPARE(count->text(), QString("Selected: 1"));
    dlg.ListMenu()->findChild<QAction*>("ButtSelectAll")->trigger();
    QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Checked);
    dlg.reject();
    // Closing the dialog drops the handed-over entries, so a later open does not list them again.
    QCOMPARE(NotifyWinInfoQuan, 0);
  }

  // The list's Name column: rows of a list file show the name from their address, handed-over
  // rows leave it empty. Either way each task is named from its address, and a start with the
  // date option puts the date in front of that name.
  void listAddNamesEachFileFromItsAddress() {
    const std::string listFile = folder_ + "list.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the dialog reads it.
    std::ofstream(listFile) << "http://a.test/small.mp3\nhttp://a.test/b/other.ogg\n";
    TAddDownTaskWin dlg;
    dlg.Clock = FixedClock;
    // Opens the same dialog object again for each source. "Download immediately" is cleared so
    // that the tasks stay unstarted until PrepareTaskFiles is called on them below.
    auto openList = [&] {
      QVERIFY(ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Addresses, 0, false, {}}, dlg.State(), false));
      dlg.show();
      Find<QCheckBox>(&dlg, "CheckAtOnceDownload")->setChecked(false);
    };
    // The request kind is the same for both sources; which global is filled decides where the rows
    // come from.
    CmdLineListFile = listFile;
    openList();
    QTreeWidget* list = dlg.UrlList();
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(4), QString("small.mp3"));
    QCOMPARE(list->topLevelItem(1)->text(4), QString("other.ogg"));
    Find<QPushButton>(&dlg, "ButtOK")->click();
    QCOMPARE(DownTaskQuan.load(), 2);

    // The list file name is not cleared here, yet the second open has to show these two entries: a
    // list file is used for one open only.
    NotifyWinInfos = {{"http://a.test/third.mp3", ""}, {"http://a.test/", ""}};
    NotifyWinInfoQuan = 2;
    openList();
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(4), QString());
    QCOMPARE(list->topLevelItem(1)->text(4), QString());
    Find<QPushButton>(&dlg, "ButtOK")->click();
    QCOMPARE(DownTaskQuan.load(), 4);

    // This is the clock used when a task starts, separate from the dialog's own Clock. It is
    // global, so it is restored at the end of the test.
    sqtest::FixTaskClock(2026, 12, 14);
    CBoxAddDateToLocalFileName = true;
    const std::vector<std::pair<std::string, std::string>> names = {{"small.mp3", "2026-12-14-small.mp3"},
                                                                    {"other.ogg", "2026-12-14-other.ogg"},
                                                                    {"third.mp3", "2026-12-14-third.mp3"},
                                                                    {"data", "2026-12-14-data"}};
    // Task numbers count from 1 and the vector from 0, so task 4 is checked against names[3]. The
    // first comparison has to come before PrepareTaskFiles, because that call changes the name.
    for (int32_t n = 1; n <= 4; ++n) {
      const auto& [added, started] = names[static_cast<size_t>(n - 1)];
      QCOMPARE(QString::fromStdString(Copy(n).FileName), QString::fromStdString(added));
      QVERIFY(PrepareTaskFiles(n));
      QCOMPARE(QString::fromStdString(Copy(n).FileName), QString::fromStdString(started));
    }
    CBoxAddDateToLocalFileName = false;
    sqtest::RestoreTaskClock();
  }

  // The companions: the filter's select-all boxes and lists follow each other; the mirror
  // window keeps a refused entry open.
  void companionsFollowTheirRules() {
    TFilterWin filter;
    TAddFilter f;
    // B.test and b.test count as one host, so the three rows give 2 host entries. The extensions
    // are mp3, ogg and the "none" entry for row 1, which gives 3.
    std::vector<TAddUrlRow> rows(3);
    rows[0].Url = "http://a.test/1.mp3";
    rows[0].Extension = "mp3";
    rows[1].Url = "http://B.test/2";
    rows[2].Url = "http://b.test/3.ogg";
    rows[2].Extension = "ogg";
    // FilterShow builds the host and extension entries from the rows; Load then puts them into the
    // window, so the order matters.
    FilterShow(f, rows);
    filter.Load(f);
    filter.show();
    auto* hosts = Find<QListWidget>(&filter, "HostNameList");
    auto* hostAll = Find<QCheckBox>(&filter, "HostNameSelectAll");
    auto* exts = Find<QListWidget>(&filter, "FileExtentionList");
    auto* extAll = Find<QCheckBox>(&filter, "FileExtentionSelectAll");
    QCOMPARE(hosts->count(), 2);
    QCOMPARE(exts->count(), 3);
    QCOMPARE(hostAll->checkState(), Qt::Checked);
    QCOMPARE(extAll->checkState(), Qt::Unchecked);
    // Two ticked hosts with one cleared make the box grey; clearing the second as well makes it
    // unchecked.
    hosts->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(hostAll->checkState(), Qt::PartiallyChecked);
    hosts->item(0)->setCheckState(Qt::Unchecked);
    QCOMPARE(hostAll->checkState(), Qt::Unchecked);
    // Clicks take the box from unchecked to checked to grey and back to unchecked, and the list is
    // ticked or cleared along with it.
    extAll->click();
    for (int i = 0; i < exts->count(); ++i) QCOMPARE(exts->item(i)->checkState(), Qt::Checked);
    QCOMPARE(extAll->checkState(), Qt::Checked);
    extAll->click();  // checked -> grey: every extension unchecked
    QCOMPARE(extAll->checkState(), Qt::PartiallyChecked);
    for (int i = 0; i < exts->count(); ++i) QCOMPARE(exts->item(i)->checkState(), Qt::Unchecked);
    extAll->click();  // grey -> unchecked
    QCOMPARE(extAll->checkState(), Qt::Unchecked);
    // A fourth click brings the box back to checked, so the exported value below is 2, the number
    // of Qt::Checked. The hosts were cleared earlier and must not be touched by clicks on the
    // extension box.
    extAll->click();
    const TAddFilter out = filter.Filter();
    QVERIFY(!out.Hosts[0].Checked && !out.Hosts[1].Checked);
    QCOMPARE(out.ExtensionSelectAll, 2);

    TMirrorURLWindow mirror;
    mirror.UpdateMode = 0;
    mirror.Load({"http://m.test/a"}, -1);
    mirror.show();
    auto* edit = Find<QLineEdit>(&mirror, "URLEdit");
    // Differs from the stored mirror in letter case alone and still counts as the same address.
    edit->setText("HTTP://m.test/a");
    Find<QPushButton>(&mirror, "ButtOK")->click();
    SQ_COMPARE_LAST(messages_->shown, QString("The URL exists, please input other URL"));
    QVERIFY(mirror.isVisible());
    edit->setText("ftp://m.test/b");
    Find<QPushButton>(&mirror, "ButtOK")->click();
    QVERIFY(!mirror.isVisible());
    // The accepted entry is appended to the one loaded, 1 + 1 = 2; the refused attempt added
    // nothing.
    QCOMPARE(mirror.Mirrors.size(), size_t{2});

    TMultiUrlDownloadUpdateWin editor;
    editor.Load(rows[0]);
    editor.show();
    Find<QLineEdit>(&editor, "Url")->setText("https://a.test/1.mp3");
    Find<QPushButton>(&editor, "ButtOK")->click();
    SQ_COMPARE_LAST(messages_->shown, QString("URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM"));
    QVERIFY(editor.isVisible());
    // The editor holds its own copy of the row, and a refused address must not reach it.
    QCOMPARE(QString::fromStdString(editor.Row.Url), QString("http://a.test/1.mp3"));
  }

  // Real: an nginx file added through the dialog with four connections arrives whole.
  void dialogAddDownloadsWithFourConnections() {
    const std::string nginx = sqtest::FindProgram("nginx");
    // Without nginx a local run skips the test, but in CI it fails, so the check cannot drop out
    // there unnoticed.
    if (nginx.empty()) {
      if (sqtest::InCi()) QFAIL("nginx missing in CI");
      QSKIP("nginx missing");
    }
    const std::string root = sqtest::MakeTempDir("www");
    const std::string logPath = sqtest::MakeTempDir("nginxlog") + "/access.log";
    {
      // 256 blocks of 8192 values of 8 bytes make 16777216 bytes. The seed is fixed, so every run
      // serves the same content, and random data makes a part written at the wrong offset change
      // the hash. The block closes the file before the server starts.
      std::ofstream out(root + "/big.bin", std::ios::binary);
      std::mt19937_64 gen(11);
      std::vector<uint64_t> block(8192);
      for (int i = 0; i < 256; ++i) {  // 16 MiB
        for (auto& v : block) v = gen();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    // A rate per connection, so the first connection is still busy when the others start.
    sqtest::NginxPeer peer(root, "access_log " + logPath + ";\nlimit_rate 4m;\n");
    // Start returns an error text; empty means the server is up.
    const std::string why = peer.Start();
    QVERIFY2(why.empty(), why.c_str());
    InstallDownloadDrivers();

    TBrackwenmain win;
    TAddDownTaskWin* dlg = AddDownTaskWin(&win);
    dlg->ClipboardText = [] { return std::string(); };
    QVERIFY(ApplyAddTaskOpenRequest({}, dlg->State(), false));
    dlg->show();
    auto* url = Find<QLineEdit>(dlg, "DownURL");
    url->clear();
    // Typed key by key, as a user would, so the suggested name has to follow the edits. The field
    // is cleared first because keys add to what is there.
    QTest::keyClicks(url, QString::fromStdString(peer.Url("/big.bin")));
    QCOMPARE(Find<QLineEdit>(dlg, "SaveAsName")->text(), QString("big.bin"));
    Find<QSpinBox>(dlg, "PimsQuan")->setValue(4);
    Find<QCheckBox>(dlg, "CheckAtOnceDownload")->setChecked(true);
    Find<QPushButton>(dlg, "ButtOK")->click();
    QVERIFY(!dlg->isVisible());
    QCOMPARE(DownTaskQuan.load(), 1);
    QCOMPARE(Copy(1).PimsQuan, 4);
    // Polls while events are handled, for up to two minutes. Error ends the wait as well, so a
    // failed download is reported at once and not after the full timeout.
    QTRY_VERIFY_WITH_TIMEOUT(Copy(1).State == StateValues::Finished || Copy(1).State == StateValues::Error,
                             120000);
    const DownTaskInfo t = Copy(1);
    // Passes only when the state is 2. The status text is put on both sides so that a failure
    // message shows what the task reported.
    QCOMPARE(QString::fromStdString(t.StatusText + " " + std::to_string(t.State)),
             QString::fromStdString(t.StatusText + " 2"));
    QCOMPARE(QString::fromStdString(t.LocalPath), QString::fromStdString(folder_ + "big.bin"));
    QCOMPARE(Sha256Of(t.LocalPath), Sha256Of(root + "/big.bin"));
    // The extra connections asked for their own ranges.
    const std::string log = sqtest::ReadFile(logPath);
    int ranges = 0;
    // Counts log entries with status 206, the answer to a range request. Moving one past each hit
    // keeps find from returning the same place forever. Three are enough for four connections,
    // since the first may be answered without a range.
    for (size_t at = 0; (at = log.find("\" 206 ", at)) != std::string::npos; ++at) ++ranges;
    QVERIFY2(ranges >= 3, log.c_str());
    // Workers are joined while the main window, its hub and the server still exist; these are
    // locals and are destroyed when the function ends.
    win.Hub().StopAndJoinWorkers(3000);
  }

  // A download finished as "x.kaplo", then "x" added through the dialog: the second is saved as
  // "x[1]" and the first file stays as it was. "Download again" from the task list of a third
  // task named "x" (added stopped) leaves both and is saved as "x[2]".
  void aDownloadNeverTakesAnotherTasksFileBesideItsName() {
    const std::string nginx = sqtest::FindProgram("nginx");
    if (nginx.empty()) {
      if (sqtest::InCi()) QFAIL("nginx missing in CI");
      QSKIP("nginx missing");
    }
    const std::string root = sqtest::MakeTempDir("www");
    std::string first, second;
    std::mt19937 gen(94);
    // The two bodies differ in length and content, 262144 and 98304 bytes, so a file that was
    // overwritten or mixed up is noticed.
    for (int i = 0; i < 256 * 1024; ++i) first += char(gen());
    for (int i = 0; i < 96 * 1024; ++i) second += char(gen());
    sqtest::WriteFile(root + "/x.kaplo", first);
    sqtest::WriteFile(root + "/x", second);
    sqtest::NginxPeer peer(root);
    const std::string why = peer.Start();
    QVERIFY2(why.empty(), why.c_str());
    InstallDownloadDrivers();

    TBrackwenmain win;
    TAddDownTaskWin* dlg = AddDownTaskWin(&win);
    dlg->ClipboardText = [] { return std::string(); };
    // Adds one address through the dialog and leaves it closed. Used for all three tasks, with or
    // without an immediate start.
    auto add = [&](const std::string& path, bool atOnce) {
      QVERIFY(ApplyAddTaskOpenRequest({}, dlg->State(), false));
      dlg->show();
      auto* url = Find<QLineEdit>(dlg, "DownURL");
      url->clear();
      QTest::keyClicks(url, QString::fromStdString(peer.Url(path)));
      Find<QCheckBox>(dlg, "CheckAtOnceDownload")->setChecked(atOnce);
      Find<QPushButton>(dlg, "ButtOK")->click();
      QVERIFY(!dlg->isVisible());
    };
    auto ended = [](int32_t n) {
      const int32_t state = Copy(n).State;
      return state == StateValues::Finished || state == StateValues::Error;
    };
    // Waits for task n to end, then checks its state, its path inside folder_ and its exact bytes.
    auto finishedAs = [&](int32_t n, const std::string& name, const std::string& body) {
      QTRY_VERIFY_WITH_TIMEOUT(ended(n), 120000);
      const DownTaskInfo t = Copy(n);
      QCOMPARE(QString::fromStdString(t.StatusText + " " + std::to_string(t.State)),
               QString::fromStdString(t.StatusText + " 2"));
      QCOMPARE(QString::fromStdString(t.LocalPath), QString::fromStdString(folder_ + name));
      QVERIFY(sqtest::ReadFile(t.LocalPath) == body);
    };

    // Has to be finished before the next add, because the test needs x.kaplo to be on disk as a
    // completed download.
    add("/x.kaplo", true);
    QCOMPARE(DownTaskQuan.load(), 1);
    finishedAs(1, "x.kaplo", first);
    add("/x", true);
    QCOMPARE(DownTaskQuan.load(), 2);
    // No file named "x" exists at this point; x.kaplo alone is enough to make the task move on to
    // "x[1]".
    finishedAs(2, "x[1]", second);
    QVERIFY(sqtest::ReadFile(folder_ + "x.kaplo") == first);
    QCOMPARE(QString::fromStdString(Copy(1).LocalPath), QString::fromStdString(folder_ + "x.kaplo"));

    // The query makes the address different while nginx still serves the same file for it, so the
    // body is second again and the name is still "x".
    add("/x?again", false);
    QCOMPARE(DownTaskQuan.load(), 3);
    QCOMPARE(Copy(3).State, int32_t(StateValues::Stopped));
    // A stopped task keeps the plain path. The free name is chosen when it starts, and by then
    // "x[1]" is taken, so it ends as "x[2]".
    QCOMPARE(QString::fromStdString(Copy(3).LocalPath), QString::fromStdString(folder_ + "x"));
    auto* tasks = static_cast<QTreeView*>(win.Control("HarluneTaskVST"));
    // The row is added only if the list does not hold task 3 yet, so there is never a second row
    // for it.
    if (win.TaskListModel()->FindNode(3) == nullptr) win.TaskListModel()->AddChild(nullptr, 3);
    tasks->selectionModel()->clearSelection();
    // The menu action works on the selected rows, so the selection is cleared first and then holds
    // task 3 alone.
    tasks->selectionModel()->select(win.TaskListModel()->IndexOf(win.TaskListModel()->FindNode(3)),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QAction* again = win.findChild<QAction*>("PMNRestartDown");
    QVERIFY(again != nullptr);
    again->trigger();
    finishedAs(3, "x[2]", second);
    QVERIFY(sqtest::ReadFile(folder_ + "x.kaplo") == first);
    QVERIFY(sqtest::ReadFile(folder_ + "x[1]") == second);
    // The recorder answers that one question with yes; the three adds before it produced no
    // message.
    QVERIFY2(messages_->shown.size() == 1, "only the Download Again question");
    win.Hub().StopAndJoinWorkers(3000);
  }

  // Real: a list of 60 rows with 10 checked, behind the "Please wait" window.
  // The fixed-size window opens in the middle of the screen with no maximise button, and the
  // add dialog opens centred on it.
  void windowAndAddDialogOpenCentred() {
    TBrackwenmain win;
    win.show();
    // Geometry is read only after the window is exposed, because the window system may still move
    // it before that.
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    QVERIFY(!(win.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(win.minimumSize(), win.maximumSize());
    const QPoint mid = win.screen()->availableGeometry().center();
    // The Manhattan length adds the offsets on both axes, so 2 allows one pixel of rounding in
    // each direction.
    QVERIFY2((win.geometry().center() - mid).manhattanLength() <= 2,
             qPrintable(QString("window at %1,%2").arg(win.x()).arg(win.y())));
    TAddDownTaskWin* dlg = AddDownTaskWin(&win);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg, sqtest::kWaitMs));
    QVERIFY2((dlg->geometry().center() - win.geometry().center()).manhattanLength() <= 4,
             qPrintable(QString("dialog at %1,%2").arg(dlg->x()).arg(dlg->y())));
    dlg->reject();
  }

  void listAddOfSixtyRowsGivesTenTasks() {
    TBrackwenmain win;
    TAddDownTaskWin* dlg = AddDownTaskWin(&win);
    NotifyWinInfos.clear();
    for (int i = 0; i < 60; ++i) NotifyWinInfos.push_back({"http://127.0.0.1:9/f" + std::to_string(i), ""});
    NotifyWinInfoQuan = 60;
    QVERIFY(ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Addresses, 0, false, {}}, dlg->State(), false));
    dlg->show();
    dlg->ListMenu()->findChild<QAction*>("ButtUnselectAll")->trigger();
    // Ticks rows 0, 6, 12 up to 54, which makes 10 of the 60.
    for (int i = 0; i < 60; i += 6) dlg->UrlList()->topLevelItem(i)->setCheckState(0, Qt::Checked);
    QCOMPARE(Find<QLabel>(dlg, "LabelSelectedCount")->text(), QString("Selected: 10"));
    Find<QCheckBox>(dlg, "CheckAtOnceDownload")->setChecked(false);
    Find<QPushButton>(dlg, "ButtOK")->click();
    QVERIFY(!dlg->isVisible());
    QCOMPARE(DownTaskQuan.load(), 10);
    // The wait window must have been created during the add and be hidden again once it is over.
    auto* wait = win.findChild<QWidget*>("PleaseWaitWin");
    QVERIFY(wait != nullptr);
    QVERIFY(!wait->isVisible());
    for (int32_t n = 1; n <= 10; ++n) {
      // Tasks are numbered in row order with no gaps: task n comes from row (n - 1) * 6, so task
      // 10 has the address ending in f54.
      QCOMPARE(Copy(n).SeqNo, Copy(1).SeqNo + n - 1);
      QCOMPARE(QString::fromStdString(Copy(n).SourceURL),
               QString::fromStdString("http://127.0.0.1:9/f" + std::to_string((n - 1) * 6)));
      QCOMPARE(Copy(n).State, StateValues::Stopped);
    }
  }

  // A list file of 10,000 lines: the list shows every line in order; click rules elsewhere keep
  // the rows (and a box the user cleared) as they are; OK adds the checked rows, and the
  // main window's task list gains them in order, in one insert.
  void listOfTenThousandLinesReachesTheTaskListInOrder() {
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    TIndexTreeModel* tasks = win.TaskListModel();
    const int before = tasks->rowCount();
    const std::string listFile = folder_ + "list.txt";
    {
      std::ofstream out(listFile);
      for (int i = 1; i <= 10000; ++i) out << "http://127.0.0.1:9/d/" << i << ".ogg\n";
    }
    CmdLineListFile = listFile;
    TAddDownTaskWin* dlg = AddDownTaskWin(&win);
    QVERIFY(ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Addresses, 0, false, {}}, dlg->State(), false));
    dlg->show();
    QTreeWidget* list = dlg->UrlList();
    QCOMPARE(list->topLevelItemCount(), 10000);
    // First, middle and last row. Rows count from 0 and the file's numbers from 1, so row 4999
    // shows 5000.ogg.
    for (int i : {0, 4999, 9999}) {
      const QTreeWidgetItem* row = list->topLevelItem(i);
      QCOMPARE(row->text(1), QString("http://127.0.0.1:9/d/%1.ogg").arg(i + 1));
      QCOMPARE(row->text(2), QString("ogg"));
      QCOMPARE(row->text(4), QString("%1.ogg").arg(i + 1));
      QCOMPARE(row->checkState(0), Qt::Checked);
    }
    // Leaves out the second line, so 9999 tasks are expected and the numbering shifts by one after
    // task 1.
    list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    // Attached after the first fill, so it counts later refills only. Two clicks on the login box
    // return it to its old value, and neither may rebuild the list, since that would lose the
    // cleared tick.
    QSignalSpy refilled(list->model(), &QAbstractItemModel::rowsInserted);
    auto* login = Find<QCheckBox>(dlg, "authentication");
    login->click();
    login->click();
    QCOMPARE(refilled.count(), 0);
    QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
    QCOMPARE(Find<QLabel>(dlg, "LabelSelectedCount")->text(), QString("Selected: 9999"));

    QSignalSpy inserted(tasks, &QAbstractItemModel::rowsInserted);
    Find<QPushButton>(dlg, "ButtOK")->click();
    QCOMPARE(DownTaskQuan.load(), 9999);
    // One insert signal for all 9999 rows; a signal per row would make attached views update
    // thousands of times.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(tasks->rowCount() - before, 9999);
    for (int r = 0; r < 9999; ++r) {
      const QModelIndex at = tasks->index(before + r, 0);
      // Row before + r must hold task r + 1, and looking the task up by number must lead back to
      // the same row.
      QCOMPARE(tasks->DataOf(at), r + 1);
      QCOMPARE(tasks->IndexOf(tasks->FindNode(r + 1)), at);
    }
    QCOMPARE(QString::fromStdString(Copy(9999).SourceURL), QString("http://127.0.0.1:9/d/10000.ogg"));
  }

  // The panel's Stop during a list add of more than 50 rows: stopping every task ends with
  // ClosePleaseWait, which closes the add's "Please wait" window while the add still runs.
  void closePleaseWaitClosesTheListAddsWindowAtStop() {
    // The queue starts nothing: the recording only waits, and Stop takes it out of waiting.
    const int32_t savedMax = MaxDownTaskQuan;
    // Global, so the old value is saved and put back at the end of the test.
    MaxDownTaskQuan = 0;
    TBrackwenmain win;
    // The main window asks through this hook and not through the recorder, so it gets its own
    // automatic yes.
    win.SetQuestionBox([](const QString&) { return true; });
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    auto* link = static_cast<QLineEdit*>(win.Control("RadioLink"));
    auto* radio = static_cast<QPushButton*>(win.Control("ButtRadioDownload"));
    // The recording becomes task 1, which is why the totals below are 60 + 1 = 61.
    QTest::keyClicks(link, "http://127.0.0.1:9/live");
    QTest::mouseClick(radio, Qt::LeftButton);
    QCOMPARE(radio->text(), QString("Stop"));

    TAddDownTaskWin* dlg = AddDownTaskWin(&win);
    NotifyWinInfos.clear();
    for (int i = 0; i < 60; ++i) NotifyWinInfos.push_back({"http://127.0.0.1:9/g" + std::to_string(i), ""});
    NotifyWinInfoQuan = 60;
    QVERIFY(ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Addresses, 0, false, {}}, dlg->State(), false));
    dlg->show();
    Find<QCheckBox>(dlg, "CheckAtOnceDownload")->setChecked(false);

    // The add handles events between its rows: the first turn presses Stop, a later one looks
    // at the window while rows are still being added.
    bool shownAtStop = false;
    bool closedDuringAdd = false;
    int rowsAtLook = 0;
    // Queued before the OK click and run when the add first handles events. The second shot is
    // queued from inside the first, after Stop was pressed, so it looks at the window in a later
    // turn.
    QTimer::singleShot(0, &win, [&] {
      auto* wait = win.findChild<QWidget*>("PleaseWaitWin");
      shownAtStop = wait != nullptr && wait->isVisible() && ListAddRunning.load();
      QTest::mouseClick(radio, Qt::LeftButton);
      QTimer::singleShot(0, &win, [&] {
        auto* w = win.findChild<QWidget*>("PleaseWaitWin");
        rowsAtLook = DownTaskQuan.load();
        closedDuringAdd = ListAddRunning.load() && w != nullptr && !w->isVisible();
      });
    });
    // The click returns only after all rows are added, so the flags set by the timers can be read
    // straight after it.
    Find<QPushButton>(dlg, "ButtOK")->click();
    QVERIFY(shownAtStop);
    QVERIFY2(closedDuringAdd, qPrintable(QString("looked after %1 tasks").arg(rowsAtLook)));
    // Fewer than 61 tasks at the moment of looking shows that rows were still to come when the
    // window was already closed.
    QVERIFY(rowsAtLook < 61);
    QCOMPARE(radio->text(), QString("Download"));
    // The add itself went on to its end.
    QCOMPARE(DownTaskQuan.load(), 61);
    QVERIFY(!win.findChild<QWidget*>("PleaseWaitWin")->isVisible());
    MaxDownTaskQuan = savedMax;
  }
};

SQ_QTEST_MAIN(AddTaskDialogTest)
#include "add_task_dialog_test.moc"
