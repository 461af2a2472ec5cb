// The converter inside the main window: its pages, its menu items, and a finished task's
// conversion request running through the window's message queue to ffmpeg.
#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QtTest>

#include <string>

#include "app/gui/brackwen_main.h"
#include "convert/conv_presets.h"
#include "convert/converter.h"
#include "app/convert/gui/converter_page.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "test_env.h"
#include "view/main_messages.h"

// Uses the real main window, so the links between window, message queue and converter are those of
// the program. There is no cleanup slot: init clears the shared tables and queues before each test
// instead.
class ConverterWiringTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    MainWindowQueue::Instance().Reset();
    DownTasks.Clear();
    InitDefaultOptions();
    EncoderSlotBusy = {0, 0};
    ConvertJobQueue.clear();
    ConvFileInfos.clear();
  }

  void pagesAndMenusReachTheConverter() {
    TBrackwenmain win;
    QVERIFY(qobject_cast<TConverterPage*>(win.Control("ConverterPanel")) != nullptr);
    QVERIFY(qobject_cast<TConverterInfoPanel*>(win.Control("ConverterinfoPanel")) != nullptr);
    // Nothing here makes a converter explicitly; building the window has to do it.
    QVERIFY(TConverter::Active() != nullptr);
    for (const char* name : {"AddFilesToConvert1", "Start1"})
      QVERIFY2(win.findChild<QAction*>(name) != nullptr, name);
  }

  void finishedTaskIsConvertedThroughTheWindowQueue() {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) {
      // In CI a missing ffmpeg fails the test, so that it cannot go unnoticed there; elsewhere the
      // test is skipped.
      if (sqtest::InCi()) QFAIL("ffmpeg is missing");
      QSKIP("needs ffmpeg");
    }
    const std::string dir = sqtest::MakeTempDir("conv");
    const std::string song = dir + "/song.wav";
    // ffmpeg makes its own input, a one-second tone, so no sound file has to be kept with the
    // tests. The exit code 0 shows that the sample was written.
    QCOMPARE(QProcess::execute(ffmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                                        "-i", "sine=duration=1", QString::fromStdString(song)}),
             0);
    TBrackwenmain win;
    win.show();
    ConvID = 1;
    // With this off the result goes to OutPath, not next to the source.
    ConvSameAsFolder = false;
    OutPath = sqtest::MakeTempDir("out") + "/";
    const int32_t n = DownTasks.Append();
    {
      // The task is filled in under the lock, and the block ends before anything is posted, so the
      // converter can take the lock.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      DownTaskInfo* t = TaskAt(n);
      t->SourceURL = "http://127.0.0.1/song.wav";
      t->FileName = "song.wav";
      t->SaveFolder = dir + "/";
      t->LocalPath = song;
      t->State = StateValues::Finished;
      t->ConvertState = ConvertStateValues::Waiting;
    }
    // The task number is queued before the message is posted, so that it is there when the message
    // is handled.
    ConvertAddQueue.Add(n);
    MainWindowQueue::Instance().PostMessage(WM_CONVERTTASKFILE, n, 0);
    // Takes the lock for one read only; holding it between polls would keep the conversion from
    // updating the task.
    auto state = [n] {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      return TaskAt(n)->ConvertState;
    };
    // The macro runs the event loop while it waits, which lets the window handle the posted
    // message. Error also ends the wait, so a failed conversion is reported by the next line at
    // once and not after 120 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(state() == ConvertStateValues::Finished || state() == ConvertStateValues::Error, 120000);
    QCOMPARE(state(), int32_t(ConvertStateValues::Finished));
    std::string out;
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      out = TaskAt(n)->ConvertOutPath;
    }
    QVERIFY(QFileInfo(QString::fromStdString(out)).size() > 0);
    // ConvID 1 was set above, and that preset gives mp3 files.
    QCOMPARE(QFileInfo(QString::fromStdString(out)).suffix(), QString("mp3"));
  }
};

SQ_QTEST_MAIN(ConverterWiringTest)
#include "converter_wiring_test.moc"
