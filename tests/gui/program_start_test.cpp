// The program itself: a second start while one instance runs hands over and ends, without a
// window; several starts at once leave one program running.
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

// The program's environment: the platform the test runs with (offscreen, or xcb under
// xvfb-run); under the address sanitizer, whole allocation stacks (the leak check's suppressions
// match what Qt's modules keep to the end of the process by their frames).
QProcessEnvironment ProgramEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen"));
  const QString asan = env.value("ASAN_OPTIONS");
  env.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "fast_unwind_on_malloc=0");
  return env;
}

// Ends a running program as a session's end does, and waits for it.
void EndProgram(QProcess& program) {
  program.terminate();
  if (!program.waitForFinished(sqtest::kWaitMs)) {
    program.kill();
    program.waitForFinished(5000);
  }
}

class ProgramStartTest : public QObject {
  Q_OBJECT
 private slots:
  void secondStartEndsAtOnce() {
    const QProcessEnvironment env = ProgramEnvironment();
    const QString socket = QString::fromStdString(TSingleInstanceLock::SocketPath());
    QVERIFY(!socket.isEmpty());

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(SQ_PROGRAM, {});
    QVERIFY(first.waitForStarted(60000));
    // The running instance listens once its window is up.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 60000);

    // Generous bounds: they only keep a hang from stalling the run on a busy machine.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(SQ_PROGRAM, {"http://127.0.0.1:1/dropped"});
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    EndProgram(first);
  }

  // Several starts at once with no program running (a script or a file manager handing over
  // several links): one takes the lock and runs; each of the others waits for it to listen,
  // hands its address over and ends with 0, without a word.
  void severalStartsAtOnceLeaveOneProgramRunning() {
    const QProcessEnvironment env = ProgramEnvironment();
    const QString socket = QString::fromStdString(TSingleInstanceLock::SocketPath());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(socket), 60000);
    constexpr int kStarts = 4;
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.push_back(std::make_unique<QProcess>());
      starts.back()->setProcessEnvironment(env);
      starts.back()->start(SQ_PROGRAM, {QString("http://127.0.0.1:1/at-once-%1.bin").arg(i)});
    }
    auto ended = [&] {
      int n = 0;
      for (const auto& p : starts) n += p->state() == QProcess::NotRunning ? 1 : 0;
      return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(ended(), kStarts - 1, 60000);
    QProcess* running = nullptr;
    for (const auto& p : starts) {
      if (p->state() != QProcess::NotRunning) {
        running = p.get();
        continue;
      }
      QCOMPARE(p->exitStatus(), QProcess::NormalExit);
      QCOMPARE(p->exitCode(), 0);
      QCOMPARE(p->readAllStandardError(), QByteArray());
    }
    QVERIFY(running != nullptr);
    QVERIFY(QFileInfo::exists(socket));
    EndProgram(*running);
  }

  // The program holding the lock never listens: a second start says so on standard error after
  // its wait and ends with a non-zero status. When the holder ends instead, the waiting start
  // takes the lock and runs as the first.
  void secondStartWhoseHolderNeverListens() {
    const QProcessEnvironment env = ProgramEnvironment();
    const QString socket = QString::fromStdString(TSingleInstanceLock::SocketPath());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(socket), 60000);
    auto holder = std::make_unique<TSingleInstanceLock>();
    QCOMPARE(holder->Acquire(), TSingleInstanceLock::Result::Acquired);

    QProcess unanswered;
    unanswered.setProcessEnvironment(env);
    unanswered.start(SQ_PROGRAM, {"http://127.0.0.1:1/unanswered.bin"});
    QVERIFY(unanswered.waitForFinished(60000));
    QCOMPARE(unanswered.exitStatus(), QProcess::NormalExit);
    QCOMPARE(unanswered.exitCode(), 1);
    QCOMPARE(unanswered.readAllStandardError(), QByteArray(HandOverNoAnswerText) + "\n");

    sqtest::OpenWatch lockOpens(TSingleInstanceLock::RuntimeFolder(), std::string(SingleInstanceName) + ".lock");
    QVERIFY(lockOpens.Ok());
    QProcess taker;
    taker.setProcessEnvironment(env);
    taker.start(SQ_PROGRAM, {"http://127.0.0.1:1/taker.bin"});
    // It has found the lock held: then the holder ends.
    QVERIFY(lockOpens.WaitForOpens(1, 60000));
    holder.reset();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 60000);
    QCOMPARE(taker.state(), QProcess::Running);
    TSingleInstanceLock again;
    QCOMPARE(again.Acquire(), TSingleInstanceLock::Result::HeldElsewhere);
    EndProgram(taker);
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
    const QProcessEnvironment env = ProgramEnvironment();
    const QString socket = QString::fromStdString(TSingleInstanceLock::SocketPath());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(socket), 60000);

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(SQ_PROGRAM, {});
    QVERIFY(program.waitForStarted(60000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 60000);
    EndsCleanlyOn(program, sig, socket);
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
    const QString socket = QString::fromStdString(TSingleInstanceLock::SocketPath());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(socket), 60000);
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment());
    program.start(SQ_PROGRAM, {"http://127.0.0.1:9/at-start.mp3"});
    QVERIFY(program.waitForStarted(60000));
    QTRY_VERIFY_WITH_TIMEOUT(WindowShown(xwininfo, "Add URL(s) to download"), 60000);
    EndsCleanlyOn(program, SIGTERM, socket);
  }

 private:
  // The signal ends the program with status 0 and its hand-over socket gone.
  static void EndsCleanlyOn(QProcess& program, int sig, const QString& socket) {
    QCOMPARE(::kill(pid_t(program.processId()), sig), 0);
    if (!program.waitForFinished(60000)) {
      program.kill();
      program.waitForFinished(5000);
      QFAIL("the program did not end on the signal");
    }
    // What the program wrote (a sanitizer's report, for one) shows why it did not end cleanly.
    const QByteArray said = program.readAllStandardError();
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) qWarning().noquote() << said;
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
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
