// On a real X server: a second start of the program hands its address to this instance's add
// dialog and brings the window forward; an address (or several lines of them) another program
// copies reaches the clipboard watch, which rests while a window of the program waits for the user.
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <mutex>

#include "app/shell/address_intake.h"
#include "app/gui/brackwen_main.h"
#include "app/gui/checker_wiring.h"
#include "app/gui/main_window_intake.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/notify_win.h"
#include "app/shell/gui/waiting_windows.h"
#include "app/shell/main_command_hooks.h"
#include "app/stations/gui/media_checker_win.h"
#include "app/stations/radio_panel.h"
#include "app/tasks/add_task_openers.h"
#include "engine/download_completion.h"
#include "app/shell/gui/hand_over_server.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/single_instance.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

class AddressIntakeXvfbTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsSet("SQ_XVFB_MISSING")) {
      if (sqtest::InCi()) QFAIL("xvfb-run is missing");
      QSKIP("needs xvfb-run");
    }
    MainWindowQueue::Instance().Reset();
    DownTasks.Clear();
    InitDefaultOptions();
    OpenAddTaskDialog = [this](const TAddDialogRequest& r) { opened_.push_back(r); };
  }
  void cleanupTestCase() { OpenAddTaskDialog = nullptr; }

  void secondStartOpensTheAddDialogOfTheRunningInstance() {
    TSingleInstanceLock lock;
    QCOMPARE(lock.Acquire(), TSingleInstanceLock::Result::Acquired);
    TBrackwenmain win;
    THandOverServer server;
    QVERIFY(server.Listen(QString::fromStdString(TSingleInstanceLock::SocketPath())));
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    win.showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(win.isMinimized(), sqtest::kWaitMs);
    opened_.clear();

    QProcess second;
    second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    second.start(SQ_PROGRAM, {"http://127.0.0.1:9/second.mp3"});
    QVERIFY(second.waitForFinished(sqtest::kWaitMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(opened_.size(), size_t(1), sqtest::kWaitMs);
    QCOMPARE(opened_[0].SourceMode, 2);
    QCOMPARE(opened_[0].Addresses.size(), size_t(1));
    QCOMPARE(opened_[0].Addresses[0].URL, std::string("http://127.0.0.1:9/second.mp3"));
    QTRY_VERIFY_WITH_TIMEOUT(!win.isMinimized(), sqtest::kWaitMs);
    QVERIFY(win.isVisible());
    QCOMPARE(DownTaskQuan.load(), 0);  // the dialog decides; nothing starts by itself
    QCOMPARE(RunningTaskQuan.load(), 0);

    // Without an address the second start hands nothing over.
    QProcess bare;
    bare.start(SQ_PROGRAM, {});
    QVERIFY(bare.waitForFinished(sqtest::kWaitMs));
    QCOMPARE(bare.exitCode(), 0);
    QTest::qWait(0);
    MainWindowQueue::Instance().Drain();
    QCOMPARE(opened_.size(), size_t(1));
  }

  void copiedAddressReachesTheClipboardWatch() {
    const QString xclip = QStandardPaths::findExecutable("xclip");
    if (xclip.isEmpty()) {
      if (sqtest::InCi()) QFAIL("xclip is missing");
      QSKIP("needs xclip");
    }
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    ClipWatchReady = true;
    MonitorClip = 1;
    opened_.clear();

    Copy(xclip, "mms://127.0.0.1/copied");
    QTRY_COMPARE_WITH_TIMEOUT(opened_.size(), size_t(1), sqtest::kWaitMs);
    QVERIFY(opened_[0].Preset);
    QCOMPARE(opened_[0].PresetUrl, std::string("mms://127.0.0.1/copied"));

    // Not an address, and an address while the watch is off: nothing opens.
    Copy(xclip, "  http://127.0.0.1/blank-first");
    MonitorClip = 0;
    Copy(xclip, "http://127.0.0.1/while-off");
    MonitorClip = 1;
    Copy(xclip, "http://127.0.0.1/last");
    QTRY_COMPARE_WITH_TIMEOUT(opened_.size(), size_t(2), sqtest::kWaitMs);
    QCOMPARE(opened_[1].PresetUrl, std::string("http://127.0.0.1/last"));

    // Several lines copied: one address a line, the dialog on their list.
    Copy(xclip, "http://127.0.0.1/line1\r\nftp://127.0.0.1/line2\n");
    QTRY_COMPARE_WITH_TIMEOUT(opened_.size(), size_t(3), sqtest::kWaitMs);
    QVERIFY(!opened_[2].Preset);
    QCOMPARE(opened_[2].SourceMode, 2);
    QCOMPARE(opened_[2].Addresses.size(), size_t(2));
    QCOMPARE(opened_[2].Addresses[0].URL, std::string("http://127.0.0.1/line1"));
    QCOMPARE(opened_[2].Addresses[1].URL, std::string("ftp://127.0.0.1/line2"));
    MonitorClip = 0;
    ClipWatchReady = false;
  }

  // While any window of the program that waits for the user is open (several over each other,
  // or one whose own "Copy" writes the clipboard) a copied address opens nothing; once the last
  // one has closed, it opens the dialog again.
  void clipboardWatchRestsWhileAWindowWaits_data() {
    QTest::addColumn<QString>("waiting");
    for (const char* row : {"about box", "continue to stop", "message box", "question", "options",
                            "add-task dialog", "Message window", "URLs window over the checker"})
      QTest::newRow(row) << row;
  }
  void clipboardWatchRestsWhileAWindowWaits() {
    QFETCH(QString, waiting);
    const QString xclip = QStandardPaths::findExecutable("xclip");
    if (xclip.isEmpty()) {
      if (sqtest::InCi()) QFAIL("xclip is missing");
      QSKIP("needs xclip");
    }
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    ClipWatchReady = true;
    MonitorClip = 1;
    opened_.clear();
    int copies = 0;
    auto copyWhileOpen = [&] {
      QVERIFY(OpenWaitingWindowQuan.load() > 0);
      Copy(xclip, QString("http://127.0.0.1/while-open-%1").arg(++copies));
      QCOMPARE(opened_.size(), size_t(0));
    };

    if (waiting == "about box") {
      WhileOpen([&] { win.MenuAction("About1")->trigger(); }, ModalNamed("QuennixSDAbout"), copyWhileOpen);
    } else if (waiting == "continue to stop") {
      RadioRecording = true;
      WhileOpen([&] { win.ButtRadioDownloadClick(); }, BoxSaying(RadioStopQuestion), copyWhileOpen);
      QVERIFY(RadioRecording.load());  // closed unanswered: nothing stopped
      RadioRecording = false;
    } else if (waiting == "message box") {
      WhileOpen([&] { MessageService().Inform(&win, "A note"); }, BoxSaying("A note"), copyWhileOpen);
    } else if (waiting == "question") {
      WhileOpen([&] { MessageService().AskYesNo(&win, "A question?"); }, BoxSaying("A question?"), copyWhileOpen);
    } else if (waiting == "options") {
      WhileOpen([&] { win.ShowOptionsWin(); }, ModalNamed("QKPropertiesWin"), copyWhileOpen);
    } else if (waiting == "add-task dialog") {
      WhileOpen([] { ShowNewTaskDialog(); }, ModalNamed("AddDownTaskWin"), copyWhileOpen);
    } else if (waiting == "Message window") {
      TNotifyWin* notify = win.Intake().NotifyWin();
      WhileOpen([&] { win.Intake().ToggleNotifyWin(); }, [notify]() -> QDialog* { return notify; }, copyWhileOpen);
    } else {
      CopyFromUrlsWindowOverTheChecker(win, copyWhileOpen);
    }
    QCOMPARE(opened_.size(), size_t(0));
    QCOMPARE(OpenWaitingWindowQuan.load(), 0);
    QVERIFY(ClipWatchReady.load());

    Copy(xclip, "http://127.0.0.1/after-close");
    QTRY_COMPARE_WITH_TIMEOUT(opened_.size(), size_t(1), sqtest::kWaitMs);
    QCOMPARE(opened_[0].PresetUrl, std::string("http://127.0.0.1/after-close"));
    MonitorClip = 0;
    ClipWatchReady = false;
  }

 private:
  // The add-task dialog opens the streaming checker, the checker its "URLs in Meta-File"
  // window, and that window's "Copy" puts its selected address on the clipboard; the watch
  // rests all along, also after that window has closed over the two still open.
  static void CopyFromUrlsWindowOverTheChecker(TBrackwenmain& win, const std::function<void()>& copyWhileOpen) {
    {
      std::lock_guard<std::mutex> g(MetaFileUrlsLock);
      MetaFileUrls = {"http://127.0.0.1:9/in-meta.mp3"};
    }
    WhileOpen([] { ShowNewTaskDialog(); }, ModalNamed("AddDownTaskWin"), [&] {
      WhileOpen([] { MainCommandHooks().ShowMediaChecker(std::string()); }, ModalNamed("MediaCheckerWin"), [&] {
        WhileOpen([&] { ShowMetaUrlsWin(win); }, ModalNamed("DispURLinMetaFilesWin"), [&] {
          auto* urls = qobject_cast<TDispURLinMetaFilesWin*>(QApplication::activeModalWidget());
          QVERIFY(urls != nullptr && urls->URLsList()->topLevelItemCount() == 1);
          urls->URLsList()->topLevelItem(0)->setSelected(true);
          urls->CopyClick();
          QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QString("http://127.0.0.1:9/in-meta.mp3\r\n"),
                                    sqtest::kWaitMs);
          copyWhileOpen();
        });
        copyWhileOpen();
      });
      copyWhileOpen();
    });
    std::lock_guard<std::mutex> g(MetaFileUrlsLock);
    MetaFileUrls.clear();
  }

  using WindowFinder = std::function<QDialog*()>;
  static WindowFinder ModalNamed(const QString& name) {
    return [name]() -> QDialog* {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      return d != nullptr && d->objectName() == name ? d : nullptr;
    };
  }
  static WindowFinder BoxSaying(const QString& text) {
    return [text]() -> QDialog* {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box != nullptr && box->text() == text ? box : nullptr;
    };
  }

  // Opens a window with `open` (which returns once the window has closed, or at once for one
  // that is not modal); as soon as `find` shows it open, runs `whileOpen` and closes it.
  static void WhileOpen(const std::function<void()>& open, const WindowFinder& find,
                        const std::function<void()>& whileOpen) {
    bool done = false;
    QElapsedTimer since;
    since.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QDialog* d = find();
      if (d == nullptr || !d->isVisible()) {
        // A window that never shows: close whatever opened instead, so the test goes on to fail.
        if (since.elapsed() > sqtest::kWaitMs) {
          poll.stop();
          TWaitingWindows::Installed().CloseAll();
        }
        return;
      }
      poll.stop();
      whileOpen();
      d->reject();
      done = true;
    });
    poll.start();
    open();
    QTRY_VERIFY_WITH_TIMEOUT(done, sqtest::kWaitMs);
  }

  // Copies text to the CLIPBOARD selection and waits until the window's clipboard shows it.
  static void Copy(const QString& xclip, const QString& text) {
    QProcess p;
    p.start(xclip, {"-selection", "clipboard", "-i"});
    QVERIFY(p.waitForStarted(sqtest::kWaitMs));
    p.write(text.toUtf8());
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(sqtest::kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), text, sqtest::kWaitMs);
    QCoreApplication::processEvents();
  }

  std::vector<TAddDialogRequest> opened_;
};

SQ_QTEST_MAIN(AddressIntakeXvfbTest)
#include "address_intake_xvfb_test.moc"
