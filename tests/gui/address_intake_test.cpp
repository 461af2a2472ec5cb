// The hand-over socket: against a client that sends malformed and hostile frames, against a
// second start of the program with a list file, against several starts at once; addresses of
// several lines every way in.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QProcess>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>

#include <QClipboard>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "actions/add_task.h"
#include "app/shell/address_intake.h"
#include "app/shell/main_life_cycle.h"
#include "app/shell/program_main.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/single_instance.h"
#include "app/shell/version_check.h"
#include "app/gui/brackwen_main.h"
#include "app/gui/main_window_intake.h"
#include "app/shell/gui/batch_urls_win.h"
#include "app/shell/gui/hand_over_server.h"
#include "app/shell/gui/message_service.h"
#include "app/tasks/add_task_openers.h"
#include "app/tasks/gui/add_down_task_win.h"
#include "open_watch.h"
#include "peer_server.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "stream/drivers/download_drivers.h"
#include "tasks/options.h"
#include "tasks/pending_addresses.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

struct RecordingMessages : TMessageService {
  QStringList shown;
  void Inform(QWidget*, const QString& text) override { shown << text; }
  bool AskYesNo(QWidget*, const QString& text) override {
    shown << text;
    return false;
  }
};

// The rows of the add dialog's list, one a line, every field.
std::string RowsText(const std::vector<TAddUrlRow>& rows) {
  std::string text;
  for (const TAddUrlRow& r : rows)
    text += std::to_string(r.Checked) + "|" + std::to_string(r.Icon) + "|" + r.Url + "|" + r.Extension + "|" +
            r.Information + "|" + r.Name + "|" + r.ZipEntry + "\n";
  return text;
}

DownTaskInfo Copy(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo* t = TaskAtLocked(n);
  return t != nullptr ? *t : DownTaskInfo{};
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// When the add dialog shows: what it shows ("address URL" for the one-address page, "rows"
// and each row's address for the list, then every field of the rows), after which it is
// confirmed with every row checked and "Download immediately" ticked. Empty while it does not
// show.
std::string AddWhatTheDialogShows(TAddDownTaskWin* dlg) {
  if (!dlg->isVisible()) return {};
  std::string what;
  if (dlg->State().AddMode != 2) {
    what = "address " + dlg->findChild<QLineEdit*>("DownURL")->text().toStdString();
  } else {
    what = "rows";
    for (const TAddUrlRow& r : dlg->Form().Rows) what += " " + r.Url;
    what += "\n" + RowsText(dlg->Form().Rows);
  }
  dlg->findChild<QCheckBox*>("CheckAtOnceDownload")->setChecked(true);
  dlg->findChild<QPushButton*>("ButtOK")->click();
  return what;
}

// An empty task table with the default options and the download drivers, the messages
// recorded.
std::shared_ptr<RecordingMessages> FreshDownloadRun() {
  MainWindowQueue::Instance().Reset();
  DownTasks.Clear();
  InitDefaultOptions();
  DefaultCategoryTree = "30";
  RButDefaultDown = 0;
  InstallDownloadDrivers();
  auto messages = std::make_shared<RecordingMessages>();
  SetMessageService(messages);
  return messages;
}

// The end of a run through the window: the poll of the dialog stops, the workers end and the
// dialog opener and message service the run installed go.
void EndWindowRun(TBrackwenmain& win, QTimer& poll) {
  poll.stop();
  win.Hub().StopAndJoinWorkers(3000);
  OpenAddTaskDialog = nullptr;
  AddTaskDialogBusy = nullptr;
  SetMessageService(nullptr);
}

// The program as a first start makes it: the lock held, its window, the hand-over socket
// listening and the add dialog's opener in place.
struct FirstStartWindow {
  TSingleInstanceLock lock;
  const TSingleInstanceLock::Result acquired = lock.Acquire();
  TBrackwenmain win;
  THandOverServer server;
  const bool listening = server.Listen(QString::fromStdString(TSingleInstanceLock::SocketPath()));
  FirstStartWindow() { InstallIntakeAddDialogOpener(); }
  bool Ready() const { return acquired == TSingleInstanceLock::Result::Acquired && listening; }
};

}  // namespace

class AddressIntakeTest : public QObject {
  Q_OBJECT
 private slots:
  void hostileFramesCrashNothingAndStayInTheSaveFolder() {
    MainWindowQueue::Instance().Reset();
    DownTasks.Clear();
    InitDefaultOptions();
    const std::string home = sqtest::MakeTempDir("home");
    const std::string DownloadFolder = sqtest::MakeTempDir("save") + "/";
    DefaultDownToPath = DownloadFolder;
    DefaultCategoryTree = "30";
    RButDefaultDown = 0;
    auto messages = std::make_shared<RecordingMessages>();
    SetMessageService(messages);
    std::vector<TAddDialogRequest> opened;
    OpenAddTaskDialog = [&](const TAddDialogRequest& r) { opened.push_back(r); };

    TBrackwenmain win;
    QList<uint32_t> unhandled;
    win.SetMessageHandler([&](const TMessage& m) {
      unhandled << m.Msg;
      return 0;
    });
    const QString path = QString::fromStdString(home + "/Quennix_Sonorquill");
    THandOverServer server;
    QVERIFY(server.Listen(path));

    QProcess client;
    client.start("/usr/bin/python3", {QString(SQ_TEST_SUPPORT_DIR) + "/hand_over_client.py", path,
                                      "http://marker/"});
    QVERIFY(client.waitForStarted(sqtest::kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(IpcAddUrl, std::string("http://marker/"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 30000);
    QCOMPARE(client.exitCode(), 0);  // the bad length closed its connection

    // Internal messages were dropped at the socket: no debug box, no question, nothing left over.
    QVERIFY2(messages->shown.isEmpty(), qPrintable(messages->shown.join(" | ")));
    QVERIFY(unhandled.isEmpty());
    QVERIFY(!VersionCheckBusy);
    // The plain addresses became tasks, each with its file inside the save folder.
    QVERIFY(DownTaskQuan >= 2);
    for (int32_t n = 1; n <= DownTaskQuan; ++n) {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const DownTaskInfo* t = TaskAtLocked(n);
      QVERIFY(t != nullptr);
      const std::string local = t->LocalPath;
      QVERIFY2(local.rfind(DownloadFolder, 0) == 0 && local.find("/../") == std::string::npos,
               local.c_str());
      QVERIFY(t->Percent == 0);
    }
    // The whole hand-over block (garbage, for the user to judge) and the list, of which the
    // lines that trim empty are dropped: the address and the line of a DEL, which the dialog
    // lists and adds no task for (no known scheme).
    QCOMPARE(opened.size(), size_t(2));
    QCOMPARE(opened[0].SourceMode, 0);
    QCOMPARE(opened[1].SourceMode, 2);
    QCOMPARE(opened[1].Addresses.size(), size_t(2));
    QCOMPARE(opened[1].Addresses[0].URL, std::string("http://127.0.0.1/listed.bin"));
    QCOMPARE(opened[1].Addresses[1].URL, std::string("\x7f"));
    // Nothing named by the client was written anywhere in the test home.
    for (const auto& e : std::filesystem::recursive_directory_iterator(sqtest::TestHome()))
      QVERIFY2(e.path().filename().string().find("escape") == std::string::npos, e.path().c_str());

    OpenAddTaskDialog = nullptr;
    SetMessageService(nullptr);
  }

  // A list file named to the program while it runs (a second start, from its own working
  // folder, with a relative path) opens in the running instance's add dialog as the same file
  // named at its first start does: the same rows with the file's bytes ("caf\xE9", in the path
  // too), and the same file fetched from nginx. A file that is not text is refused with the same
  // message both ways. An address given in place of the file is asked for with its bytes as a
  // list line is, both ways.
  void secondStartOpensItsListFileAsTheFirstStartDoes() {
    const auto messages = FreshDownloadRun();

    const std::string root = sqtest::MakeTempDir("www");
    std::string body;
    while (body.size() < 64 * 1024) body += "caf\xE9 " + std::to_string(body.size()) + "\n";
    sqtest::WriteFile(root + "/caf\xE9.bin", body);
    const std::string logPath = sqtest::MakeTempDir("nginxlog") + "/access.log";
    sqtest::NginxPeer nginx(root, "access_log " + logPath + ";\n");
    const std::string why = nginx.Start();
    QVERIFY2(why.empty(), why.c_str());

    const std::string dir = std::filesystem::canonical(sqtest::MakeTempDir("lists")).string();
    const std::string url = nginx.Url("/caf\xE9.bin");
    const std::string ftp = "ftp://127.0.0.1:9/tree/caf\xE9 dir/f.bin";
    sqtest::WriteFile(dir + "/caf\xE9 list.txt", url + "\n" + ftp + "\n");
    sqtest::WriteFile(dir + "/binary.bin", "\x7F" + std::string("ELF\x02\x01\x01\0\0\0http://127.0.0.1:9/x\n", 29));
    sqtest::WriteFile(dir + "/utf16.txt", std::string("\xFF\xFEh\0t\0t\0p\0:\0/\0/\0h\0\n\0", 20));

    FirstStartWindow program;
    QVERIFY(program.Ready());
    TBrackwenmain& win = program.win;

    // The dialog, whenever it shows: its rows are kept, the HTTP rows (or its one address) added
    // to start at once; a dialog without an address is cancelled.
    std::vector<std::string> shownRows;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
      TAddDownTaskWin* dlg = AddDownTaskWin(&win);
      if (!dlg->isVisible()) return;
      // The list's rows, or the one-address page's address.
      const bool single = dlg->State().AddMode != 2;
      const std::vector<TAddUrlRow> rows = single ? std::vector<TAddUrlRow>() : dlg->Form().Rows;
      shownRows.push_back(single ? "address " + dlg->Form().DownURL : RowsText(rows));
      if (rows.empty() && dlg->Form().DownURL.empty()) {
        dlg->reject();
        return;
      }
      for (int i = 0; i < dlg->UrlList()->topLevelItemCount() && size_t(i) < rows.size(); ++i)
        dlg->UrlList()->topLevelItem(i)->setCheckState(
            0, rows[size_t(i)].Url.rfind("http:", 0) == 0 ? Qt::Checked : Qt::Unchecked);
      dlg->findChild<QCheckBox*>("CheckAtOnceDownload")->setChecked(true);
      dlg->findChild<QPushButton*>("ButtOK")->click();
    });
    poll.start();

    // A second start in the list folder: its argument as the shell gets it, Latin-1 bytes too.
    auto secondStart = [&](const std::string& printfName) {
      QProcess second;
      second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
      second.setWorkingDirectory(QString::fromStdString(dir));
      second.start("/bin/sh",
                   {"-c", "exec \"$0\" \"$(printf \"$1\")\"", SQ_PROGRAM, QString::fromStdString(printfName)});
      QVERIFY(second.waitForFinished(sqtest::kWaitMs));
      QCOMPARE(second.exitStatus(), QProcess::NormalExit);
      QCOMPARE(second.exitCode(), 0);
    };
    auto finished = [](int32_t n) {
      const int32_t state = Copy(n).State;
      return state == StateValues::Finished || state == StateValues::Error;
    };

    // A first start: the program's command line, then the message its window's first show
    // posts for it.
    auto firstStart = [&](const std::string& path) {
      TakeCommandLine({path});
      QVERIFY(NeedAddDialogAtStart());
      MainWindowQueue::Instance().PostMessage(WM_OPENADDDIALOG, 0, 0);
    };

    win.show();
    // Two lines, and one line only (the dialog's list, not its one-address page); the address
    // itself, which the one-address page keeps byte for byte as a list line is kept.
    std::string printfUrl = url;
    printfUrl.replace(printfUrl.find('\xE9'), 1, "\\351");
    const struct {
      std::string name;      // of the file in the list folder, or the address
      std::string argument;  // of the second start, for printf
      std::string rows;
    } lists[] = {
        {"caf\xE9 list.txt", "caf\\351 list.txt",
         "1|-1|" + url + "|bin|" + url + "|caf\xC3\xA9.bin|\n" + "1|-1|" + ftp + "|bin|" + ftp + "|f.bin|\n"},
        {"one.txt", "one.txt", "1|-1|" + url + "|bin|" + url + "|caf\xC3\xA9.bin|\n"},
        {url, printfUrl, "address " + url},
    };
    sqtest::WriteFile(dir + "/one.txt", url + "\n");
    int32_t tasks = 0;
    for (const auto& list : lists) {
      for (const bool second : {false, true}) {
        const std::string where = list.name + (second ? ", second start" : ", first start");
        qInfo("%s", where.c_str());
        const size_t before = shownRows.size();
        DefaultDownToPath = sqtest::MakeTempDir("save") + "/";
        if (second)
          secondStart(list.argument);
        else
          firstStart(list.name == url ? url : dir + "/" + list.name);
        QTRY_COMPARE_WITH_TIMEOUT(shownRows.size(), before + 1, sqtest::kWaitMs);
        ++tasks;
        QTRY_VERIFY_WITH_TIMEOUT(DownTaskQuan.load() == tasks && finished(tasks), 60000);
        const DownTaskInfo t = Copy(tasks);
        QVERIFY2(t.SourceURL == url, (where + ": " + t.SourceURL).c_str());
        QVERIFY2(t.State == StateValues::Finished, (where + ": " + t.StatusText).c_str());
        QVERIFY2(sqtest::ReadFile(t.LocalPath) == body, where.c_str());
        QVERIFY2(shownRows.back() == list.rows, (where + ": " + shownRows.back()).c_str());
      }
    }
    QVERIFY2(messages->shown.isEmpty(), qPrintable(messages->shown.join(" | ")));
    // nginx logs a request once it has ended, and writes the byte as "\xE9".
    QTRY_COMPARE_WITH_TIMEOUT(Count(sqtest::ReadFile(logPath), "\"GET /caf\\xE9.bin HTTP/1.0\" 200 "), size_t(tasks),
                              sqtest::kWaitMs);

    // Not text: a binary file and a UTF-16 one.
    for (const std::string name : {"binary.bin", "utf16.txt"}) {
      const size_t before = shownRows.size();
      messages->shown.clear();
      firstStart(dir + "/" + name);
      QTRY_COMPARE_WITH_TIMEOUT(shownRows.size(), before + 1, sqtest::kWaitMs);
      secondStart(name);
      QTRY_COMPARE_WITH_TIMEOUT(shownRows.size(), before + 2, sqtest::kWaitMs);
      const QString said = QString::fromStdString("Error file: " + dir + "/" + name);
      QCOMPARE(messages->shown, QStringList({said, said}));
      QCOMPARE(shownRows[before] + shownRows[before + 1], std::string());
    }
    QCOMPARE(DownTaskQuan.load(), tasks);

    EndWindowRun(win, poll);
  }

  // Second starts while the add dialog shows, or while its list add runs: the dialog on screen
  // keeps what it shows and adds it; each hand-over then opens the dialog in turn (an address
  // over an address, a list file over an address, an address over a list, an address during a
  // list add), and every address handed over is added and fetched once, in order.
  void handOversWhileTheDialogIsBusyWaitForIt() {
    const auto messages = FreshDownloadRun();

    const std::string root = sqtest::MakeTempDir("www");
    for (int i = 1; i <= 6; ++i) sqtest::WriteFile(root + "/r" + std::to_string(i) + ".bin", std::string(4096, char('0' + i)));
    sqtest::NginxPeer nginx(root);
    const std::string why = nginx.Start();
    QVERIFY2(why.empty(), why.c_str());
    auto r = [&](int i) { return nginx.Url("/r" + std::to_string(i) + ".bin"); };

    const std::string dir = std::filesystem::canonical(sqtest::MakeTempDir("lists")).string();
    sqtest::WriteFile(dir + "/l1.txt", r(3) + "\n" + r(4) + "\n");
    // Added stopped: nothing of it is fetched.
    std::string waiting;
    for (int i = 1; i <= 3; ++i) waiting += nginx.Url("/waits" + std::to_string(i) + ".bin") + "\n";
    sqtest::WriteFile(dir + "/l2.txt", waiting);
    DefaultDownToPath = sqtest::MakeTempDir("save") + "/";

    FirstStartWindow program;
    QVERIFY(program.Ready());
    TBrackwenmain& win = program.win;
    THandOverServer& server = program.server;
    TAddressIntake& intake = win.Intake().Intake();

    auto secondStart = [&](const std::string& argument) {
      QProcess second;
      second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
      second.setWorkingDirectory(QString::fromStdString(dir));
      second.start(SQ_PROGRAM, {QString::fromStdString(argument)});
      return second.waitForFinished(sqtest::kWaitMs) && second.exitStatus() == QProcess::NormalExit &&
             second.exitCode() == 0;
    };
    // A second start from inside the dialog's own event processing, then events until its
    // hand-over is taken: it must wait, not reach the dialog.
    std::vector<std::string> failures;
    auto handOverNow = [&](const std::string& argument) {
      const int delivered = server.Delivered();
      if (!secondStart(argument)) failures.push_back("second start " + argument);
      QElapsedTimer t;
      t.start();
      while (server.Delivered() == delivered || MainWindowQueue::Instance().Pending() > 0) {
        if (t.hasExpired(sqtest::kWaitMs)) {
          failures.push_back("not delivered: " + argument);
          return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      if (intake.WaitingHandOvers() != 1) failures.push_back("not waiting: " + argument);
    };

    // What each dialog in turn shows, and what is done while it shows.
    std::vector<std::string> shown;
    const std::vector<std::string> handedWhileShown = {r(2), "l1.txt", r(5), "", "", ""};
    bool inPoll = false, handled = false;
    QTimer duringAdd;
    duringAdd.setInterval(0);
    connect(&duringAdd, &QTimer::timeout, this, [&] {
      duringAdd.stop();
      if (!ListAddRunning.load()) failures.push_back("the list add had ended");
      handOverNow(r(6));
    });
    // A dialog closed may open again before the next tick: each show is taken once.
    connect(AddDownTaskWin(&win), &QDialog::finished, this, [&] { handled = false; });
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
      TAddDownTaskWin* dlg = AddDownTaskWin(&win);
      if (inPoll || handled || !dlg->isVisible()) return;
      handled = true;
      inPoll = true;
      const bool list = dlg->State().AddMode == 2;
      const std::string what =
          list ? RowsText(dlg->Form().Rows) : dlg->findChild<QLineEdit*>("DownURL")->text().toStdString();
      shown.push_back(what);
      const size_t index = shown.size() - 1;
      const std::string handed = index < handedWhileShown.size() ? handedWhileShown[index] : "";
      if (!handed.empty()) {
        handOverNow(handed);
        // The dialog on screen is as it was.
        const std::string now =
            list ? RowsText(dlg->Form().Rows) : dlg->findChild<QLineEdit*>("DownURL")->text().toStdString();
        if (now != what || (dlg->State().AddMode == 2) != list) failures.push_back("dialog changed: " + what);
      }
      // The second list is added stopped, and a hand-over comes while its add runs.
      const bool stoppedList = list && what.find("/waits1.bin") != std::string::npos;
      dlg->findChild<QCheckBox*>("CheckAtOnceDownload")->setChecked(!stoppedList);
      if (stoppedList) duringAdd.start();
      dlg->findChild<QPushButton*>("ButtOK")->click();
      inPoll = false;
    });
    poll.start();
    win.show();

    QVERIFY(secondStart(r(1)));
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), size_t(4), sqtest::kWaitMs);
    QVERIFY(secondStart("l2.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), size_t(6), sqtest::kWaitMs);
    QVERIFY2(failures.empty(), failures.empty() ? "" : failures.front().c_str());
    QVERIFY2(messages->shown.isEmpty(), qPrintable(messages->shown.join(" | ")));

    const std::string rowPrefix = "1|-1|";
    auto row = [&](const std::string& url) {
      const std::string name = url.substr(url.rfind('/') + 1);
      return rowPrefix + url + "|bin|" + url + "|" + name + "|\n";
    };
    const std::vector<std::string> expected = {
        r(1), r(2), row(r(3)) + row(r(4)), r(5), row(nginx.Url("/waits1.bin")) + row(nginx.Url("/waits2.bin")) + row(nginx.Url("/waits3.bin")), r(6)};
    for (size_t i = 0; i < expected.size(); ++i) QCOMPARE(shown[i], expected[i]);

    // Every address became one task, in the order handed over; each fetched but the stopped list.
    const std::vector<std::string> order = {r(1), r(2), r(3), r(4), r(5), nginx.Url("/waits1.bin"),
                                            nginx.Url("/waits2.bin"), nginx.Url("/waits3.bin"), r(6)};
    QTRY_COMPARE_WITH_TIMEOUT(DownTaskQuan.load(), int32_t(order.size()), sqtest::kWaitMs);
    for (size_t i = 0; i < order.size(); ++i) {
      const int32_t n = int32_t(i) + 1;
      QCOMPARE(Copy(n).SourceURL, order[i]);
      if (order[i].find("/waits") != std::string::npos) {
        QCOMPARE(Copy(n).State, int32_t(StateValues::Stopped));
        continue;
      }
      QTRY_VERIFY_WITH_TIMEOUT(Copy(n).State == StateValues::Finished || Copy(n).State == StateValues::Error, 60000);
      const DownTaskInfo t = Copy(n);
      QVERIFY2(t.State == StateValues::Finished, (order[i] + ": " + t.StatusText).c_str());
      QCOMPARE(sqtest::ReadFile(t.LocalPath), sqtest::ReadFile(root + order[i].substr(order[i].rfind('/'))));
    }
    QCOMPARE(intake.WaitingHandOvers(), size_t(0));

    EndWindowRun(win, poll);
  }

  // Several second starts at once while the program holding the lock is still building its
  // window (it listens only then): each waits for it and hands its addresses over (one of them
  // two lines), and every address is added once and fetched once, whole.
  void severalStartsAtOnceEachHandTheirAddressesOver() {
    const auto messages = FreshDownloadRun();
    const std::string root = sqtest::MakeTempDir("www");
    for (int i = 1; i <= 6; ++i)
      sqtest::WriteFile(root + "/s" + std::to_string(i) + ".bin", std::string(8192, char('a' + i)));
    const std::string logPath = sqtest::MakeTempDir("nginxlog") + "/access.log";
    sqtest::NginxPeer nginx(root, "access_log " + logPath + ";\n");
    const std::string why = nginx.Start();
    QVERIFY2(why.empty(), why.c_str());
    auto s = [&](int i) { return nginx.Url("/s" + std::to_string(i) + ".bin"); };
    DefaultDownToPath = sqtest::MakeTempDir("save") + "/";

    TSingleInstanceLock lock;
    QCOMPARE(lock.Acquire(), TSingleInstanceLock::Result::Acquired);
    sqtest::OpenWatch lockOpens(TSingleInstanceLock::RuntimeFolder(), std::string(SingleInstanceName) + ".lock");
    QVERIFY(lockOpens.Ok());
    const std::vector<std::string> arguments = {s(1), s(2), s(3), s(4), s(5) + "\r\n" + s(6)};
    std::vector<std::unique_ptr<QProcess>> starts;
    for (const std::string& a : arguments) {
      starts.push_back(std::make_unique<QProcess>());
      starts.back()->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
      starts.back()->start(SQ_PROGRAM, {QString::fromStdString(a)});
    }
    // Every start has found the lock taken before this program builds its window and listens.
    QVERIFY(lockOpens.WaitForOpens(int(arguments.size()), sqtest::kWaitMs));
    TBrackwenmain win;
    THandOverServer server;
    QVERIFY(server.Listen(QString::fromStdString(TSingleInstanceLock::SocketPath())));
    InstallIntakeAddDialogOpener();
    std::vector<std::string> shown;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
      const std::string what = AddWhatTheDialogShows(AddDownTaskWin(&win));
      if (!what.empty()) shown.push_back(what.substr(0, what.find('\n')));
    });
    poll.start();
    win.show();

    for (const auto& p : starts) {
      QVERIFY(p->waitForFinished(sqtest::kWaitMs));
      QCOMPARE(p->exitStatus(), QProcess::NormalExit);
      QCOMPARE(p->exitCode(), 0);
      QCOMPARE(p->readAllStandardError(), QByteArray());
    }
    QTRY_COMPARE_WITH_TIMEOUT(DownTaskQuan.load(), 6, sqtest::kWaitMs);
    std::set<std::string> urls;
    for (int32_t n = 1; n <= 6; ++n) {
      QTRY_VERIFY_WITH_TIMEOUT(Copy(n).State == StateValues::Finished || Copy(n).State == StateValues::Error, 60000);
      const DownTaskInfo t = Copy(n);
      QVERIFY2(t.State == StateValues::Finished, (t.SourceURL + ": " + t.StatusText).c_str());
      QCOMPARE(sqtest::ReadFile(t.LocalPath), sqtest::ReadFile(root + t.SourceURL.substr(t.SourceURL.rfind('/'))));
      urls.insert(t.SourceURL);
    }
    QCOMPARE(urls, (std::set<std::string>{s(1), s(2), s(3), s(4), s(5), s(6)}));
    // One dialog a start: four addresses and the list of two.
    QCOMPARE(std::set<std::string>(shown.begin(), shown.end()),
             (std::set<std::string>{"address " + s(1), "address " + s(2), "address " + s(3), "address " + s(4),
                                    "rows " + s(5) + " " + s(6)}));
    QCOMPARE(shown.size(), size_t(5));
    for (int i = 1; i <= 6; ++i)
      QTRY_COMPARE_WITH_TIMEOUT(Count(sqtest::ReadFile(logPath), "\"GET /s" + std::to_string(i) + ".bin "), size_t(1),
                                sqtest::kWaitMs);
    QCOMPARE(win.Intake().Intake().WaitingHandOvers(), size_t(0));
    QVERIFY2(messages->shown.isEmpty(), qPrintable(messages->shown.join(" | ")));

    EndWindowRun(win, poll);
  }

  // A text of several lines (CR LF, LF, an empty line, blanks, a last CR) gives one address a
  // line every way in: as a first start's argument, copied while the clipboard is watched, and as
  // a second start's argument. Each way shows the same list and fetches each address once, whole.
  void aTextOfSeveralLinesGivesOneAddressALineEveryWayIn() {
    const auto messages = FreshDownloadRun();
    const std::string root = sqtest::MakeTempDir("www");
    for (int i = 1; i <= 3; ++i)
      sqtest::WriteFile(root + "/m" + std::to_string(i) + ".bin", std::string(8192, char('0' + i)));
    const std::string logPath = sqtest::MakeTempDir("nginxlog") + "/access.log";
    sqtest::NginxPeer nginx(root, "access_log " + logPath + ";\n");
    const std::string why = nginx.Start();
    QVERIFY2(why.empty(), why.c_str());
    auto m = [&](int i) { return nginx.Url("/m" + std::to_string(i) + ".bin"); };
    const std::string text = m(1) + "\r\n" + m(2) + "\n\n  " + m(3) + " \r";

    FirstStartWindow program;
    QVERIFY(program.Ready());
    TBrackwenmain& win = program.win;
    std::vector<std::string> shown;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
      const std::string what = AddWhatTheDialogShows(AddDownTaskWin(&win));
      if (!what.empty()) shown.push_back(what);
    });
    poll.start();
    win.show();

    const char* ways[] = {"first start", "clipboard", "second start"};
    int32_t tasks = 0;
    for (const char* way : ways) {
      qInfo("%s", way);
      DefaultDownToPath = sqtest::MakeTempDir("save") + "/";
      const size_t before = shown.size();
      if (std::string(way) == "first start") {
        TakeCommandLine({text});
        QVERIFY(NeedAddDialogAtStart());
        MainWindowQueue::Instance().PostMessage(WM_OPENADDDIALOG, 0, 0);
      } else if (std::string(way) == "clipboard") {
        ClipWatchReady = true;
        MonitorClip = 1;
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
      } else {
        QProcess second;
        second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        second.start(SQ_PROGRAM, {QString::fromStdString(text)});
        QVERIFY(second.waitForFinished(sqtest::kWaitMs));
        QCOMPARE(second.exitCode(), 0);
      }
      QTRY_COMPARE_WITH_TIMEOUT(shown.size(), before + 1, sqtest::kWaitMs);
      MonitorClip = 0;
      QVERIFY2(shown.back().find("rows " + m(1) + " " + m(2) + " " + m(3) + "\n") == 0,
               (way + (": " + shown.back())).c_str());
      QCOMPARE(shown.back(), shown.front());
      QTRY_COMPARE_WITH_TIMEOUT(DownTaskQuan.load(), tasks + 3, sqtest::kWaitMs);
      for (int i = 1; i <= 3; ++i) {
        const int32_t n = tasks + i;
        QTRY_VERIFY_WITH_TIMEOUT(Copy(n).State == StateValues::Finished || Copy(n).State == StateValues::Error, 60000);
        const DownTaskInfo t = Copy(n);
        QCOMPARE(t.SourceURL, m(i));
        QVERIFY2(t.State == StateValues::Finished, (std::string(way) + ": " + t.StatusText).c_str());
        QCOMPARE(sqtest::ReadFile(t.LocalPath), std::string(8192, char('0' + i)));
      }
      tasks += 3;
    }
    for (int i = 1; i <= 3; ++i)
      QTRY_COMPARE_WITH_TIMEOUT(Count(sqtest::ReadFile(logPath), "\"GET /m" + std::to_string(i) + ".bin "), size_t(3),
                                sqtest::kWaitMs);
    QVERIFY2(messages->shown.isEmpty(), qPrintable(messages->shown.join(" | ")));

    ClipWatchReady = false;
    EndWindowRun(win, poll);
  }

  // Address lines are read alike on every way in (a first or second start's argument, a copied
  // text, a list file named to a first or second start, the batch window's list): CR LF, LF and
  // CR end a line, and a line holding a TAB or DEL is an address, which HTTP sends with that
  // byte as "%XX". Each text shows the same addresses every way, and nginx is asked for each
  // once a way, nothing else. A list file that reads empty opens nothing, and the next hand-over
  // opens at once.
  void addressLinesAreReadAlikeEveryWayIn() {
    const auto messages = FreshDownloadRun();
    const std::string root = sqtest::MakeTempDir("www");
    // Each object under the name its request decodes to, so every task finishes.
    const std::vector<std::string> names = {"m1.bin", "m2.bin", "m3.bin", "c1.bin", "c2.bin", "c3.bin",
                                            "t.bin\tnote", "s1.bin\tTitle one", "s2.bin\tTitle two", "d\x7F.bin"};
    for (size_t i = 0; i < names.size(); ++i) sqtest::WriteFile(root + "/" + names[i], std::string(4096 + i, char('a' + i)));
    const std::string logPath = sqtest::MakeTempDir("nginxlog") + "/access.log";
    sqtest::NginxPeer nginx(root, "access_log " + logPath + ";\n");
    const std::string why = nginx.Start();
    QVERIFY2(why.empty(), why.c_str());
    auto u = [&](const std::string& name) { return nginx.Url("/" + name); };
    const std::string dir = std::filesystem::canonical(sqtest::MakeTempDir("lists")).string();

    const struct {
      const char* what;
      std::string text;
      std::vector<std::string> names;  // asked for, in order
      std::vector<std::string> asked;  // the request targets nginx logs
    } texts[] = {
        {"a TAB line alone", u("t.bin\tnote"), {"t.bin\tnote"}, {"/t.bin%09note"}},
        {"a TAB line among others",
         u("m1.bin") + "\n" + u("t.bin\tnote") + "\r\n" + u("m2.bin"),
         {"m1.bin", "t.bin\tnote", "m2.bin"},
         {"/m1.bin", "/t.bin%09note", "/m2.bin"}},
        {"spreadsheet rows",
         u("s1.bin") + "\tTitle one\r\n" + u("s2.bin") + "\tTitle two\r\n",
         {"s1.bin\tTitle one", "s2.bin\tTitle two"},
         {"/s1.bin%09Title%20one", "/s2.bin%09Title%20two"}},
        {"DEL", u("d\x7F.bin") + "\n" + u("m3.bin") + "\n", {"d\x7F.bin", "m3.bin"}, {"/d%7F.bin", "/m3.bin"}},
        {"CR", u("c1.bin") + "\r" + u("c2.bin") + "\r" + u("c3.bin"), {"c1.bin", "c2.bin", "c3.bin"},
         {"/c1.bin", "/c2.bin", "/c3.bin"}},
        {"CR LF", u("c1.bin") + "\r\n" + u("c2.bin") + "\r\n", {"c1.bin", "c2.bin"}, {"/c1.bin", "/c2.bin"}},
        {"mixed line ends", u("c1.bin") + "\r\n" + u("c2.bin") + "\n" + u("c3.bin") + "\r", {"c1.bin", "c2.bin", "c3.bin"},
         {"/c1.bin", "/c2.bin", "/c3.bin"}},
    };

    FirstStartWindow program;
    QVERIFY(program.Ready());
    TBrackwenmain& win = program.win;
    // The addresses each dialog shows (its one address, or its list's rows), then OK.
    std::vector<std::vector<std::string>> shown;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
      TAddDownTaskWin* dlg = AddDownTaskWin(&win);
      if (!dlg->isVisible()) return;
      std::vector<std::string> addresses;
      if (dlg->State().AddMode != 2)
        addresses.push_back(dlg->findChild<QLineEdit*>("DownURL")->text().toStdString());
      else
        for (const TAddUrlRow& r : dlg->Form().Rows) addresses.push_back(r.Url);
      shown.push_back(addresses);
      AddWhatTheDialogShows(dlg);
    });
    poll.start();
    win.show();

    std::vector<std::string> failures;
    auto secondStart = [&](const std::string& argument) {
      QProcess second;
      second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
      second.setWorkingDirectory(QString::fromStdString(dir));
      second.start(SQ_PROGRAM, {QString::fromStdString(argument)});
      if (!second.waitForFinished(sqtest::kWaitMs) || second.exitStatus() != QProcess::NormalExit ||
          second.exitCode() != 0)
        failures.push_back("second start " + argument + ": " + second.readAllStandardError().toStdString());
    };
    auto firstStart = [&](const std::string& argument) {
      TakeCommandLine({argument});
      if (NeedAddDialogAtStart()) MainWindowQueue::Instance().PostMessage(WM_OPENADDDIALOG, 0, 0);
    };
    const char* ways[] = {"first start", "second start", "clipboard", "list file, first start",
                          "list file, second start", "batch window"};
    auto handOver = [&](const std::string& way, const std::string& text) {
      if (way == "first start") {
        firstStart(text);
      } else if (way == "second start") {
        secondStart(text);
      } else if (way == "clipboard") {
        ClipWatchReady = true;
        MonitorClip = 1;
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
      } else if (way.rfind("list file", 0) == 0) {
        sqtest::WriteFile(dir + "/list.txt", text);
        if (way == "list file, first start") firstStart(dir + "/list.txt");
        else secondStart("list.txt");
      } else {
        // Pasted into the batch window's list.
        TAddPatchTasksWin* batch = win.Intake().BatchWin();
        batch->show();
        batch->InputMode()->setChecked(true);
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        batch->MultiUrls()->paste();
        batch->ButtAddTasksClick();
      }
    };

    std::map<std::string, size_t> asked;
    int32_t tasks = 0;
    for (const auto& text : texts) {
      for (const std::string way : ways) {
        const std::string where = std::string(text.what) + ", " + way;
        qInfo("%s", where.c_str());
        DefaultDownToPath = sqtest::MakeTempDir("save") + "/";
        const size_t before = shown.size();
        handOver(way, text.text);
        QVERIFY2(failures.empty(), failures.empty() ? "" : failures.front().c_str());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), before + 1, sqtest::kWaitMs);
        MonitorClip = 0;
        std::vector<std::string> want;
        for (const std::string& name : text.names) want.push_back(u(name));
        QVERIFY2(shown.back() == want, where.c_str());
        QTRY_COMPARE_WITH_TIMEOUT(DownTaskQuan.load(), tasks + int32_t(want.size()), sqtest::kWaitMs);
        for (size_t i = 0; i < want.size(); ++i) {
          const int32_t n = tasks + int32_t(i) + 1;
          QTRY_VERIFY_WITH_TIMEOUT(Copy(n).State == StateValues::Finished || Copy(n).State == StateValues::Error, 60000);
          const DownTaskInfo t = Copy(n);
          QVERIFY2(t.State == StateValues::Finished, (where + ": " + t.SourceURL + ": " + t.StatusText).c_str());
          QVERIFY2(sqtest::ReadFile(t.LocalPath) == sqtest::ReadFile(root + "/" + text.names[i]), where.c_str());
        }
        tasks += int32_t(want.size());
        for (const std::string& target : text.asked) ++asked[target];
      }
    }

    // A list file that reads empty (no byte, or blank lines only) opens nothing: the next
    // hand-over opens at once.
    for (const std::string& content : {std::string(), std::string("\xEF\xBB\xBF \r\n\t\r")}) {
      for (const std::string way : {"list file, first start", "list file, second start"}) {
        qInfo("empty list file, %s", way.c_str());
        const size_t before = shown.size();
        handOver(way, content);
        secondStart(u("m1.bin"));
        QVERIFY2(failures.empty(), failures.empty() ? "" : failures.front().c_str());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), before + 1, sqtest::kWaitMs);
        QCOMPARE(shown.back(), std::vector<std::string>{u("m1.bin")});
        ++tasks;
        ++asked["/m1.bin"];
        QTRY_COMPARE_WITH_TIMEOUT(DownTaskQuan.load(), tasks, sqtest::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(Copy(tasks).State == StateValues::Finished, 60000);
        QCOMPARE(win.Intake().Intake().WaitingHandOvers(), size_t(0));
      }
    }

    // nginx was asked for each target once a way, and for nothing else.
    size_t total = 0;
    for (const auto& [target, times] : asked) {
      QTRY_COMPARE_WITH_TIMEOUT(Count(sqtest::ReadFile(logPath), "\"GET " + target + " HTTP/1.0\" 200 "), times,
                                sqtest::kWaitMs);
      total += times;
    }
    QCOMPARE(Count(sqtest::ReadFile(logPath), "\n"), total);
    QVERIFY2(messages->shown.isEmpty(), qPrintable(messages->shown.join(" | ")));

    ClipWatchReady = false;
    EndWindowRun(win, poll);
  }
};

SQ_QTEST_MAIN(AddressIntakeTest)
#include "address_intake_test.moc"
