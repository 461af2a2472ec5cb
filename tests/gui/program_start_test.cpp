// The program itself: a second start while one instance runs ends at once, without a window.
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <signal.h>

#include "app/shell/single_instance.h"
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

    first.terminate();
    if (!first.waitForFinished(sqtest::kWaitMs)) {
      first.kill();
      first.waitForFinished(5000);
    }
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
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    if (!program.waitForFinished(60000)) {
      program.kill();
      program.waitForFinished(5000);
      QFAIL("the program did not end on the signal");
    }
    const QByteArray said = program.readAllStandardError();
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) qWarning().noquote() << said;
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
  }

 private:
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
