// The program's everyday use on a real X server (run under xvfb-run with the xcb platform):
// an icecast2 station's address typed into the radio panel, Download, the recording growing
// on disk, Stop, and the finished files checked with ffprobe. A screenshot of the window is
// kept under the build's tests/artifacts folder.
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>

#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/gui/brackwen_main.h"
#include "app/shell/gui/exit_signal_notifier.h"
#include "app/stations/gui/song_list_model.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/program_main.h"
#include "app/stations/radio_panel.h"
#include "app/shell/single_instance.h"
#include "stream/drivers/download_drivers.h"
#include "peer_server.h"
#include "qtest_main.h"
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

// ffprobe's lines for a file: "format_name=mp3", "duration=...", "TAG:title=...".
QString Probe(const std::string& ffprobe, const std::string& path) {
  const std::string out = sqtest::MakeTempDir("probe") + "/out.txt";
  const int rc = sqtest::RunProgram({ffprobe, "-v", "error", "-show_entries",
                                     "format=format_name,duration:format_tags=title,artist", "-of",
                                     "default=nw=1", "file:" + path},
                                    "", out);
  if (rc != 0) return QString("ffprobe failed: %1").arg(rc);
  return QString::fromStdString(sqtest::ReadFile(out));
}

double ProbedDuration(const QString& probe) {
  for (const QString& line : probe.split('\n'))
    if (line.startsWith("duration=")) return line.mid(9).toDouble();
  return 0;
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
    const QString lastProbe = Probe(ffprobe_, lastSong);
    QVERIFY2(lastProbe.contains("format_name=mp3"), qPrintable(lastProbe));
    QVERIFY2(ProbedDuration(lastProbe) > 1.0, qPrintable(lastProbe));
    // Cut by Stop, it carries its tag as the song the next title closed does.
    QVERIFY2(lastProbe.contains("TAG:title=Second Song"), qPrintable(lastProbe));
    QVERIFY2(lastProbe.contains("TAG:artist=Second Artist"), qPrintable(lastProbe));
    const QString firstProbe = Probe(ffprobe_, firstSong);
    QVERIFY2(firstProbe.contains("format_name=mp3"), qPrintable(firstProbe));
    QVERIFY2(firstProbe.contains("TAG:title=First Song"), qPrintable(firstProbe));
    QVERIFY2(firstProbe.contains("TAG:artist=First Artist"), qPrintable(firstProbe));

    QVERIFY(win.grab().save(SQ_ARTIFACT_DIR "/radio_stopped.png"));
  }

  // SIGTERM while recording: the exit runs without asking, the song's file is closed and
  // renamed from its temporary name, and the window closes (the program's loop then ends).
  void sigtermEndsARecordingCleanly() {
    TBrackwenmain win;
    QStringList questions;
    win.SetQuestionBox([&](const QString& text) {
      questions << text;
      return false;
    });
    TExitSignalNotifier exitSignals;
    QVERIFY(exitSignals.Installed());
    connect(&exitSignals, &TExitSignalNotifier::ExitSignal, &win, &TBrackwenmain::ExitOnSignal);
    QSignalSpy closed(&win, &TBrackwenmain::Closed);
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win, sqtest::kWaitMs));
    auto* link = qobject_cast<QLineEdit*>(win.Control("RadioLink"));
    auto* button = qobject_cast<QPushButton*>(win.Control("ButtRadioDownload"));
    QVERIFY(link != nullptr && button != nullptr);

    QVERIFY(peer_->SetTitle("Signal Artist - Signal Song"));
    link->setText(QString::fromStdString(peer_->MountUrl()));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Stop"));
    const int32_t n = DownTaskQuan.load();
    auto tempSize = [&] { return FileSize(ReadTask(n).LocalPath + ".kaplo"); };
    QTRY_VERIFY_WITH_TIMEOUT(tempSize() > 32000, sqtest::kWaitMs);

    QCOMPARE(::kill(::getpid(), SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, sqtest::kWaitMs);
    QVERIFY(questions.isEmpty());
    QVERIFY(RunningTasks.Empty());
    const std::string song = ReadTask(n).LocalPath;
    QCOMPARE(QString::fromStdString(song), QString::fromStdString(folder_ + "Signal Artist - Signal Song.mp3"));
    QCOMPARE(FileSize(song + ".kaplo"), int64_t(-1));
    const QString probe = Probe(ffprobe_, song);
    QVERIFY2(probe.contains("format_name=mp3"), qPrintable(probe));
    QVERIFY2(ProbedDuration(probe) > 1.0, qPrintable(probe));
    QVERIFY2(probe.contains("TAG:title=Signal Song"), qPrintable(probe));
    QVERIFY2(probe.contains("TAG:artist=Signal Artist"), qPrintable(probe));
  }

  void cleanupTestCase() {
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
