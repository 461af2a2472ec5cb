// The program's everyday use on a real X server (run under xvfb-run with the xcb platform):
// an icecast2 station's address typed into the radio panel, Download, the recording growing
// on disk, Stop, and the finished files checked with ffprobe. A screenshot of the window is
// kept under the build's tests/artifacts folder.
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/gui/brackwen_main.h"
#include "app/shell/gui/exit_signal_notifier.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/waiting_windows.h"
#include "app/shell/main_window_state.h"
#include "app/gui/main_window_intake.h"
#include "app/shell/address_intake.h"
#include "app/tasks/add_task_openers.h"
#include "platform/main_window_queue.h"
#include "app/stations/gui/song_list_model.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/program_main.h"
#include "app/stations/radio_panel.h"
#include "app/shell/single_instance.h"
#include "stream/drivers/download_drivers.h"
#include "peer_server.h"
#include "qtest_main.h"
#include "song_probe.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"

namespace {

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

struct TaskView {
  int32_t State = -1;
  std::string LocalPath;
};

TaskView ReadTask(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  if (t == nullptr) return {};
  return {t->State, t->LocalPath};
}

// Ends the program's loop from outside the program: a termination signal, a quit posted as a
// session manager's is, or the loop ended directly.
void EndFromOutside(const QString& end) {
  if (end == "quit event") QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
  else if (end == "loop ended") QCoreApplication::exit(0);
  else ::kill(::getpid(), SIGTERM);
}

// Opens a window that waits for the user the way the program does; returns when it has closed.
void OpenWaitingWindow(TBrackwenmain& win, const QString& waiting) {
  if (waiting == "exit") win.DownButExitClick();
  if (waiting == "stop") win.ButtRadioDownloadClick();
  if (waiting == "about") win.MenuAction("About1")->trigger();
  if (waiting == "message") MessageService().Inform(&win, "Recording note");
  if (waiting == "add" || waiting == "add waiting")
    OpenAddDialogWithAddresses({{"http://127.0.0.1:9/added.mp3", ""}});
  if (waiting == "add message") OpenAddDialogWithAddresses({{"https://127.0.0.1:9/refused.mp3", ""}});
}

// What the innermost modal window shows when it is the one the row waits for; empty otherwise.
QString WaitingWindowText(const TBrackwenmain& win, const QString& waiting) {
  QWidget* w = QApplication::activeModalWidget();
  if (w == nullptr) return {};
  auto* box = qobject_cast<QMessageBox*>(w);
  const QString text = box != nullptr ? box->text() : w->objectName();
  const bool match = (waiting == "exit" && text.endsWith("Links(s) are ripping, exit?")) ||
                     (waiting == "stop" && text == RadioStopQuestion) ||
                     (waiting == "about" && text == "QuennixSDAbout") ||
                     (waiting == "message" && text == "Recording note") ||
                     (waiting == "add" && text == "AddDownTaskWin") ||
                     (waiting == "add waiting" && text == "AddDownTaskWin" &&
                      win.Intake().Intake().WaitingHandOvers() == 1) ||
                     (waiting == "add message" && box != nullptr && text.startsWith("URL error"));
  return match ? text : QString();
}

}  // namespace

class RadioRecordingXvfbTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // Without an X server (or without a peer) this check cannot run: a failure in CI.
    auto unavailable = [](const QString& why) -> bool {
      if (sqtest::InCi()) {
        QTest::qFail(qPrintable("needed in CI: " + why), __FILE__, __LINE__);
        return true;
      }
      QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
      return true;
    };
    if (qEnvironmentVariableIsSet("SQ_XVFB_MISSING") && unavailable("xvfb-run not found")) return;
    if (QGuiApplication::platformName() != "xcb" &&
        unavailable("runs with the xcb platform only, not " + QGuiApplication::platformName()))
      return;
    for (const char* program : {"icecast2", "ffmpeg", "ffprobe"}) {
      if (sqtest::FindProgram(program).empty() &&
          unavailable(QString("peer program missing: ") + program))
        return;
    }
    ffprobe_ = sqtest::FindProgram("ffprobe");

    peer_ = std::make_unique<sqtest::IcecastPeer>(
        sqtest::IcecastStation{"Sonorquill Test Radio", "Test Tones", "http://radio.test/", 128});
    const std::string why = peer_->Start();
    QVERIFY2(why.empty(), why.c_str());

    // The program's own start-up, as main() runs it.
    ProgramStartOptions options;
    options.InstallServices = false;
    QCOMPARE(int(ProgramStartUp({}, instance_lock_, options)), int(ProgramStartResult::Run));
    InstallDownloadDrivers();
    folder_ = sqtest::MakeTempDir("radio") + "/";
    DefaultDownToPath = folder_;
  }

  void recordsAStationAndStops() {
    TBrackwenmain win;
    QStringList questions;
    win.SetQuestionBox([&](const QString& text) {
      questions << text;
      return true;
    });
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    QCOMPARE(win.size(), QSize(250, 500));
    auto* link = qobject_cast<QLineEdit*>(win.Control("RadioLink"));
    auto* button = qobject_cast<QPushButton*>(win.Control("ButtRadioDownload"));
    QVERIFY(link != nullptr && button != nullptr);
    TSongListModel* songs = win.SongListModel();
    auto label = [&](const char* name) { return qobject_cast<QLabel*>(win.Control(name))->text(); };
    auto line = [&](const char* name) { return qobject_cast<QLineEdit*>(win.Control(name))->text(); };

    QVERIFY(peer_->SetTitle("First Artist - First Song"));
    QTest::mouseClick(link, Qt::LeftButton);
    QTest::keyClicks(link, QString::fromStdString(peer_->MountUrl()));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Stop"));
    QVERIFY(link->isReadOnly());
    QCOMPARE(DownTaskQuan.load(), 1);
    const int32_t n = 1;

    // The reply's ICY lines reach the panel; the first title makes the first song row.
    QTRY_VERIFY_WITH_TIMEOUT(songs->rowCount() >= 1, sqtest::kWaitMs);
    QCOMPARE(QString::fromStdString(songs->Rows()[0].Title), QString("First Artist - First Song"));
    QCOMPARE(label("BitrateInfo").trimmed(), QString("128"));
    QCOMPARE(label("GenreInfo").trimmed(), QString("Test Tones"));
    QCOMPARE(line("UrlInfo").trimmed(), QString("http://radio.test/"));
    QCOMPARE(line("StreamName").trimmed(), QString("Sonorquill Test Radio"));

    // The recording grows on disk.
    auto tempSize = [&] { return FileSize(ReadTask(n).LocalPath + ".kaplo"); };
    QTRY_VERIFY_WITH_TIMEOUT(tempSize() > 0, sqtest::kWaitMs);
    const int64_t first = tempSize();
    QTRY_VERIFY_WITH_TIMEOUT(tempSize() > first + 32000, sqtest::kWaitMs);
    QVERIFY(!label("RadioDownloadedSize").isEmpty());
    QCOMPARE(button->text(), QString("Stop"));

    // The next title closes the first song's file and opens the second.
    QVERIFY(peer_->SetTitle("Second Artist - Second Song"));
    QTRY_COMPARE_WITH_TIMEOUT(songs->rowCount(), 2, sqtest::kWaitMs);
    const std::string firstSong = folder_ + "First Artist - First Song.mp3";
    QTRY_VERIFY_WITH_TIMEOUT(FileSize(firstSong) > 0, sqtest::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(tempSize() > 48000, sqtest::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!label("SpeedInfo").isEmpty(), sqtest::kWaitMs);
    QCOMPARE(songs->Rows()[0].SongState, 2);
    QCOMPARE(songs->Rows()[1].SongState, 1);

    // The window as the X server shows it.
    QDir().mkpath(SQ_ARTIFACT_DIR);
    QScreen* screen = win.windowHandle()->screen();
    const QPixmap shot = screen->grabWindow(win.winId());
    QCOMPARE(shot.size(), QSize(250, 500));
    QVERIFY(shot.save(SQ_ARTIFACT_DIR "/radio_recording.png"));

    // Stop asks, stops every task and gives the panel back.
    const int64_t lastSeen = tempSize();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(questions, QStringList({RadioStopQuestion}));
    QCOMPARE(button->text(), QString("Download"));
    QVERIFY(!link->isReadOnly());
    QVERIFY(!RadioRecording);
    QTRY_VERIFY_WITH_TIMEOUT(ReadTask(n).State == StateValues::Finished && RunningTasks.Empty(), sqtest::kWaitMs);
    QVERIFY(label("SpeedInfo").isEmpty());
    // The last song's row loses its recording image once its file is finished.
    QTRY_COMPARE_WITH_TIMEOUT(songs->Rows()[1].SongState, 2, sqtest::kWaitMs);
    QCOMPARE(songs->rowCount(), 2);

    // The last song's file holds at least what the temporary file held; both songs are MP3.
    const std::string lastSong = ReadTask(n).LocalPath;
    QCOMPARE(QString::fromStdString(lastSong), QString::fromStdString(folder_ + "Second Artist - Second Song.mp3"));
    QCOMPARE(FileSize(lastSong + ".kaplo"), int64_t(-1));
    QVERIFY(FileSize(lastSong) >= lastSeen);
    const QString lastProbe = sqtest::ProbeSong(ffprobe_, lastSong);
    QVERIFY2(lastProbe.contains("format_name=mp3"), qPrintable(lastProbe));
    QVERIFY2(sqtest::ProbedDuration(lastProbe) > 1.0, qPrintable(lastProbe));
    // Cut by Stop, it carries its tag as the song the next title closed does.
    QVERIFY2(lastProbe.contains("TAG:title=Second Song"), qPrintable(lastProbe));
    QVERIFY2(lastProbe.contains("TAG:artist=Second Artist"), qPrintable(lastProbe));
    const QString firstProbe = sqtest::ProbeSong(ffprobe_, firstSong);
    QVERIFY2(firstProbe.contains("format_name=mp3"), qPrintable(firstProbe));
    QVERIFY2(firstProbe.contains("TAG:title=First Song"), qPrintable(firstProbe));
    QVERIFY2(firstProbe.contains("TAG:artist=First Artist"), qPrintable(firstProbe));

    QVERIFY(win.grab().save(SQ_ARTIFACT_DIR "/radio_stopped.png"));
  }

  // SIGTERM while recording, with or without a window waiting for the user: the window closes
  // unanswered (no Yes, nothing its Yes or OK would do), and once the code that opened it has
  // returned, the exit runs once without its question: the song's file is closed and renamed
  // from its temporary name, and the window closes (the program's loop then ends). A quit from
  // outside (a session manager's QEvent::Quit) ends the program the same way, and so does a loop
  // that something else ended.
  void signalOrQuitEndsARecordingCleanly_data() {
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QString>("end");
    const char* const windows[][2] = {
        {"no window", ""},
        {"exit question", "exit"},
        {"continue to stop", "stop"},
        {"about box", "about"},
        {"message box", "message"},
        {"add-task dialog", "add"},
        {"message over the add-task dialog", "add message"},
        // Closed at the signal, the dialog lets the waiting hand-over open it again during the exit.
        {"add-task dialog, a hand-over waiting", "add waiting"},
    };
    for (const auto& w : windows) QTest::addRow("SIGTERM, %s", w[0]) << w[1] << "SIGTERM";
    for (const auto& w : {windows[0], windows[1], windows[5], windows[7]})
      QTest::addRow("quit event, %s", w[0]) << w[1] << "quit event";
    QTest::newRow("loop ended, no window") << "" << "loop ended";
  }
  void signalOrQuitEndsARecordingCleanly() {
    QFETCH(QString, waiting);
    QFETCH(QString, end);
    ExitStarted = false;
    RadioRecording = false;
    RadioTaskNo = 0;
    // Each row's song has a file of its own (a title the tag keeps whole: 30 characters at most).
    const std::string how = end == "SIGTERM" ? "T" : end == "quit event" ? "Q" : "L";
    const std::string title = "Signal Song " + how + (waiting.isEmpty() ? "" : " " + waiting.toStdString());
    TBrackwenmain win;
    QStringList questions;
    if (waiting.isEmpty())
      win.SetQuestionBox([&](const QString& text) {
        questions << text;
        return false;
      });
    // The program's own actions, counted.
    int exitStops = 0, panelStops = 0;
    bool openerReturned = false, returnedBeforeExit = false;
    win.SetLifeCycleActions({[&] {
                               ++exitStops;
                               returnedBeforeExit = openerReturned;
                               StopAllDownTasks();
                             },
                             [&] { win.Hub().StopAndJoinWorkers(0); }});
    win.SetRadioActions({[&](const std::string& url) {
                           const int32_t taskNo = AddRadioDownTask(url);
                           if (taskNo > 0) win.Hub().RadioRecordingStarted(taskNo);
                           return taskNo;
                         },
                         [&] {
                           ++panelStops;
                           StopAllDownTasks();
                           win.Hub().RadioRecordingStopped();
                         }});
    TExitSignalNotifier exitSignals;
    QVERIFY(exitSignals.Installed());
    connect(&exitSignals, &TExitSignalNotifier::ExitSignal, &win, &TBrackwenmain::ExitOnSignal);
    QSignalSpy closed(&win, &TBrackwenmain::Closed);
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    auto* link = qobject_cast<QLineEdit*>(win.Control("RadioLink"));
    auto* button = qobject_cast<QPushButton*>(win.Control("ButtRadioDownload"));
    QVERIFY(link != nullptr && button != nullptr);

    QVERIFY(peer_->SetTitle("Signal Artist - " + title));
    link->setText(QString::fromStdString(peer_->MountUrl()));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Stop"));
    const int32_t n = DownTaskQuan.load();
    auto tempSize = [&] { return FileSize(ReadTask(n).LocalPath + ".kaplo"); };
    QTRY_VERIFY_WITH_TIMEOUT(tempSize() > 32000, sqtest::kWaitMs);

    // The program's loop runs from here: the window opens in it, and the signal comes while
    // the window's own loop waits.
    QString shown;
    QTimer signaller;
    signaller.setInterval(10);
    connect(&signaller, &QTimer::timeout, this, [&] {
      const QString what = WaitingWindowText(win, waiting);
      if (what.isEmpty()) return;
      shown = what;
      signaller.stop();
      EndFromOutside(end);
    });
    // The message over the add-task dialog: its OK refuses the https address.
    QTimer clicker;
    clicker.setInterval(10);
    connect(&clicker, &QTimer::timeout, this, [&] {
      QWidget* w = QApplication::activeModalWidget();
      if (w == nullptr || w->objectName() != "AddDownTaskWin") return;
      clicker.stop();
      if (auto* ok = w->findChild<QPushButton*>("ButtOK")) ok->click();
    });
    QTimer::singleShot(0, &win, [&] {
      if (waiting.isEmpty()) {
        EndFromOutside(end);
        return;
      }
      signaller.start();
      if (waiting == "add message") clicker.start();
      if (waiting == "add waiting") {
        InstallIntakeAddDialogOpener();
        MainWindowQueue::Instance().PostMessage(WM_OPENADDDIALOG, 0, 0,
                                                EncodeAddressList({"http://127.0.0.1:9/handed.mp3"}));
      }
      OpenWaitingWindow(win, waiting);
      openerReturned = true;
    });
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [&] {
      timedOut = true;
      TWaitingWindows::Installed().CloseAll();
      QCoreApplication::exit(1);
    });
    watchdog.start(sqtest::kWaitMs);
    const int code = win.RunMessageLoop();
    watchdog.stop();
    QVERIFY(!timedOut);
    QCOMPARE(code, 0);
    QCOMPARE(closed.count(), 1);

    // The window was there, closed unanswered, and the code that opened it had returned before
    // the exit ran; the exit ran once.
    if (!waiting.isEmpty()) {
      QVERIFY2(!shown.isEmpty(), qPrintable(waiting));
      QVERIFY(openerReturned);
      QVERIFY(returnedBeforeExit);
    }
    QCOMPARE(exitStops, 1);
    QCOMPARE(panelStops, 0);
    QCOMPARE(DownTaskQuan.load(), n);  // the add-task dialog added nothing
    QCOMPARE(win.Intake().Intake().WaitingHandOvers(), size_t(0));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(TWaitingWindows::Installed().OpenQuan(), 0);
    QVERIFY(!TWaitingWindows::Installed().Closing());
    QVERIFY(questions.isEmpty());

    QVERIFY(RunningTasks.Empty());
    const std::string song = ReadTask(n).LocalPath;
    QCOMPARE(QString::fromStdString(song), QString::fromStdString(folder_ + "Signal Artist - " + title + ".mp3"));
    QCOMPARE(FileSize(song + ".kaplo"), int64_t(-1));
    const QString probe = sqtest::ProbeSong(ffprobe_, song);
    QVERIFY2(probe.contains("format_name=mp3"), qPrintable(probe));
    QVERIFY2(sqtest::ProbedDuration(probe) > 1.0, qPrintable(probe));
    QVERIFY2(probe.contains(QString::fromStdString("TAG:title=" + title)), qPrintable(probe));
    QVERIFY2(probe.contains("TAG:artist=Signal Artist"), qPrintable(probe));
  }

  void cleanupTestCase() {
    OpenAddTaskDialog = nullptr;
    AddTaskDialogBusy = nullptr;
    DownTasks.Clear();
    peer_.reset();
  }

 private:
  TSingleInstanceLock instance_lock_;
  std::unique_ptr<sqtest::IcecastPeer> peer_;
  std::string ffprobe_;
  std::string folder_;
};

SQ_QTEST_MAIN(RadioRecordingXvfbTest)
#include "radio_recording_xvfb_test.moc"
