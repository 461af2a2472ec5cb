// The program itself: a second start while one instance runs ends at once, without a window.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include "app/single_instance.h"
#include "qtest_main.h"

class ProgramStartTest : public QObject {
  Q_OBJECT
 private slots:
  void secondStartEndsAtOnce() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The platform the test runs with (offscreen, or xcb under xvfb-run).
    env.insert("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen"));
    const QString socket = QString::fromStdString(TSingleInstanceLock::SocketPath());
    QVERIFY(!socket.isEmpty());

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(SQ_PROGRAM, {});
    QVERIFY(first.waitForStarted(5000));
    // The running instance listens once its window is up.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 10000);

    QProcess second;
    second.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    second.start(SQ_PROGRAM, {"http://127.0.0.1:1/dropped"});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(timer.elapsed() < 3000, "the second start took too long to end");
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    if (!first.waitForFinished(5000)) {
      first.kill();
      first.waitForFinished(5000);
    }
  }
};

SQ_QTEST_MAIN(ProgramStartTest)
#include "program_start_test.moc"
