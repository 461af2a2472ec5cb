// The program itself: a second start while one instance runs hands over and ends, without a
// window; several starts at once leave one program running.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <signal.h>

#include <memory>
#include <vector>

#include "app/shell/second_start.h"
#include "app/shell/single_instance.h"
#include "open_watch.h"
#include "qtest_main.h"
#include "started_program.h"

// A program ended normally with this exit code; the failure's message tells how it ended and
// what it wrote on standard error.
#define SQ_VERIFY_ENDED(program, code, said)                                                   \
  QVERIFY2((program).exitStatus() == QProcess::NormalExit && (program).exitCode() == (code), \
           sqtest::EndOf((program), (said)).constData())

class ProgramStartTest : public QObject {
  Q_OBJECT
 private slots:
  // Each function starts with no program running: the programs of the one before have ended
  // (its StartedPrograms ends them whatever failed), and a socket file that a killed program
  // left is gone.
  void init() {
    QTRY_VERIFY_WITH_TIMEOUT(LockIsFree(), sqtest::kWaitMs);
    QFile::remove(Socket());
  }

  void secondStartEndsAtOnce() {
    QVERIFY(!Socket().isEmpty());
    sqtest::StartedPrograms programs;
    QProcess& first = programs.Start({});
    QVERIFY(first.waitForStarted(sqtest::kWaitMs));
    // The running instance listens once its window is up.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Socket()), sqtest::kWaitMs);

    // Generous bounds: they only keep a hang from stalling the run on a busy machine.
    QProcess& second = programs.Start({"http://127.0.0.1:1/dropped"});
    QVERIFY(second.waitForFinished(sqtest::kWaitMs));
    SQ_VERIFY_ENDED(second, 0, second.readAllStandardError());
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(sqtest::EndProgram(first));
  }

  // Several starts at once with no program running (a script or a file manager handing over
  // several links): one takes the lock and runs; each of the others waits for it to listen,
  // hands its address over and ends with 0, without a word.
  void severalStartsAtOnceLeaveOneProgramRunning() {
    constexpr int kStarts = 4;
    sqtest::StartedPrograms programs;
    for (int i = 0; i < kStarts; ++i) programs.Start({QString("http://127.0.0.1:1/at-once-%1.bin").arg(i)});
    auto ended = [&] {
      int n = 0;
      for (const auto& p : programs.All()) n += p->state() == QProcess::NotRunning ? 1 : 0;
      return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(ended(), kStarts - 1, sqtest::kWaitMs);
    QProcess* running = nullptr;
    for (const auto& p : programs.All()) {
      if (p->state() != QProcess::NotRunning) {
        running = p.get();
        continue;
      }
      const QByteArray said = p->readAllStandardError();
      SQ_VERIFY_ENDED(*p, 0, said);
      QCOMPARE(said, QByteArray());
    }
    QVERIFY(running != nullptr);
    QVERIFY(QFileInfo::exists(Socket()));
    QVERIFY(sqtest::EndProgram(*running));
  }

  // The program holding the lock never listens: a second start says so on standard error after
  // its wait and ends with a non-zero status. When the holder ends instead, the waiting start
  // takes the lock and runs as the first.
  void secondStartWhoseHolderNeverListens() {
    auto holder = std::make_unique<TSingleInstanceLock>();
    QCOMPARE(holder->Acquire(), TSingleInstanceLock::Result::Acquired);
    sqtest::StartedPrograms programs;
    QProcess& unanswered = programs.Start({"http://127.0.0.1:1/unanswered.bin"});
    QVERIFY(unanswered.waitForFinished(sqtest::kWaitMs));
    const QByteArray said = unanswered.readAllStandardError();
    SQ_VERIFY_ENDED(unanswered, 1, said);
    QCOMPARE(said, QByteArray(HandOverNoAnswerText) + "\n");

    sqtest::OpenWatch lockOpens(TSingleInstanceLock::RuntimeFolder(), std::string(SingleInstanceName) + ".lock");
    QVERIFY(lockOpens.Ok());
    QProcess& taker = programs.Start({"http://127.0.0.1:1/taker.bin"});
    // It has found the lock held: then the holder ends.
    QVERIFY(lockOpens.WaitForOpens(1, sqtest::kWaitMs));
    holder.reset();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Socket()), sqtest::kWaitMs);
    QCOMPARE(taker.state(), QProcess::Running);
    TSingleInstanceLock again;
    QCOMPARE(again.Acquire(), TSingleInstanceLock::Result::HeldElsewhere);
    QVERIFY(sqtest::EndProgram(taker));
  }

  // A session's end, Ctrl-C or a hang-up runs the exit without asking: the program ends
  // normally with 0 and its hand-over socket is gone.
  void terminationSignalsEndTheProgramCleanly_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
  }
  void terminationSignalsEndTheProgramCleanly() {
    QFETCH(int, sig);
    sqtest::StartedPrograms programs;
    QProcess& program = programs.Start({});
    QVERIFY(program.waitForStarted(sqtest::kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Socket()), sqtest::kWaitMs);
    EndsCleanlyOn(program, sig);
  }

  // A termination signal while a window waits for the user ends the program the same way: here
  // the add-task dialog that an address given at start opens. Seen on the X server only.
  void terminationSignalWhileTheAddDialogShowsEndsTheProgram() {
    if (QGuiApplication::platformName() != "xcb") QSKIP("the dialog is seen on an X server only");
    const QString xwininfo = QStandardPaths::findExecutable("xwininfo");
    if (xwininfo.isEmpty()) {
      if (sqtest::InCi()) QFAIL("xwininfo is missing");
      QSKIP("needs xwininfo");
    }
    sqtest::StartedPrograms programs;
    QProcess& program = programs.Start({"http://127.0.0.1:9/at-start.mp3"});
    QVERIFY(program.waitForStarted(sqtest::kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(WindowShown(xwininfo, "Add URL(s) to download"), sqtest::kWaitMs);
    EndsCleanlyOn(program, SIGTERM);
  }

 private:
  static QString Socket() { return QString::fromStdString(TSingleInstanceLock::SocketPath()); }

  // No program holds the single-instance lock.
  static bool LockIsFree() {
    TSingleInstanceLock probe;
    return probe.Acquire() == TSingleInstanceLock::Result::Acquired;
  }

  // The signal ends the program with status 0 and its hand-over socket gone.
  static void EndsCleanlyOn(QProcess& program, int sig) {
    QCOMPARE(::kill(pid_t(program.processId()), sig), 0);
    QVERIFY2(program.waitForFinished(sqtest::kWaitMs), "the program did not end on the signal");
    // What the program wrote (a sanitizer's report, for one) shows why it did not end cleanly.
    SQ_VERIFY_ENDED(program, 0, program.readAllStandardError());
    QVERIFY(!QFileInfo::exists(Socket()));
  }

  // A window with this title shows on the X server.
  static bool WindowShown(const QString& xwininfo, const QString& title) {
    QProcess p;
    p.start(xwininfo, {"-root", "-tree"});
    if (!p.waitForFinished(sqtest::kWaitMs)) return false;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).contains("\"" + title + "\"");
  }
};

SQ_QTEST_MAIN(ProgramStartTest)
#include "program_start_test.moc"
