// How a window test file's run reaches ctest: this program's exit code with SQ_QTEST_SKIP_EXIT
// set, for test objects that pass, skip, or skip and fail; and the X-server tests' registration,
// which reads that code as the only sign of a skip.
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "qtest_main.h"

namespace {

// Any code from 128 to 255 will do; the registration picks its own.
constexpr int kProbeSkipCode = 200;

class SkipAndFailProbe : public QObject {
  Q_OBJECT
 private slots:
  void skips() { QSKIP("probe skip"); }
  void fails() { QFAIL("probe failure"); }
};

class SkipProbe : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QSKIP("probe skip"); }
  void never() { QFAIL("not reached"); }
};

class PassProbe : public QObject {
  Q_OBJECT
 private slots:
  void passes() { QVERIFY(true); }
};

template <typename Probe>
int ExecProbe(int argc, char** argv) {
  Probe probe;
  return QTest::qExec(&probe, argc, argv);
}

const bool kProbesRegistered = sqtest::RegisterQTest("probe_skip_and_fail", ExecProbe<SkipAndFailProbe>) &&
                               sqtest::RegisterQTest("probe_skip", ExecProbe<SkipProbe>) &&
                               sqtest::RegisterQTest("probe_pass", ExecProbe<PassProbe>);

struct SkipProbeRun {
  int code = -1;
  QString output;
};

// Runs one probe in a process of its own; skipCode "" leaves SQ_QTEST_SKIP_EXIT unset.
SkipProbeRun RunSkipProbe(const QString& probe, const QString& skipCode) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("SQ_QTEST_SKIP_EXIT");
  if (!skipCode.isEmpty()) env.insert("SQ_QTEST_SKIP_EXIT", skipCode);
  p.setProcessEnvironment(env);
  p.start(QCoreApplication::applicationFilePath(), {probe});
  SkipProbeRun run;
  if (!p.waitForFinished(sqtest::kWaitMs) || p.exitStatus() != QProcess::NormalExit) return run;
  run.code = p.exitCode();
  run.output = QString::fromUtf8(p.readAllStandardOutput());
  return run;
}

}  // namespace

class SkipExitCodeTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QVERIFY(kProbesRegistered); }

  void exitCodeTellsSkipsFromFailures_data() {
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("skipCode");
    QTest::addColumn<int>("code");
    const QString skip = QString::number(kProbeSkipCode);
    QTest::newRow("skip and failure") << "probe_skip_and_fail" << skip << 1;
    QTest::newRow("skip only") << "probe_skip" << skip << kProbeSkipCode;
    QTest::newRow("pass") << "probe_pass" << skip << 0;
    // Run by hand (unset, or a code Qt Test could mean as a count): Qt Test's own codes.
    QTest::newRow("skip, unset") << "probe_skip" << QString() << 0;
    QTest::newRow("skip, code 1") << "probe_skip" << "1" << 0;
    QTest::newRow("skip and failure, unset") << "probe_skip_and_fail" << QString() << 1;
  }

  void exitCodeTellsSkipsFromFailures() {
    QFETCH(QString, probe);
    QFETCH(QString, skipCode);
    QFETCH(int, code);
    const SkipProbeRun run = RunSkipProbe(probe, skipCode);
    QVERIFY2(run.code == code, qPrintable(QString("exit %1\n%2").arg(run.code).arg(run.output)));
    // The log still reaches the output, skips and failures alike.
    QVERIFY2(run.output.contains("Totals: "), qPrintable(run.output));
    if (probe != "probe_pass") QVERIFY2(run.output.contains("SKIP   : "), qPrintable(run.output));
  }

  // Every X-server test takes a skip from the exit code its program is told to use, never
  // from its output.
  void xvfbTestsSkipByExitCodeOnly() {
    const QString testDir = QFileInfo(SQ_ARTIFACT_DIR).path();
    QProcess ctest;
    ctest.start("ctest", {"--test-dir", testDir, "-N", "--show-only=json-v1", "-L", "xvfb"});
    QVERIFY(ctest.waitForFinished(sqtest::kWaitMs));
    QCOMPARE(ctest.exitCode(), 0);
    const QJsonArray tests = QJsonDocument::fromJson(ctest.readAllStandardOutput()).object()["tests"].toArray();
    QVERIFY(!tests.isEmpty());
    for (const QJsonValue& test : tests) {
      const QString name = test["name"].toString();
      QString envCode;
      int skipReturnCode = -1;
      for (const QJsonValue& prop : test["properties"].toArray()) {
        const QString key = prop["name"].toString();
        QVERIFY2(key != "SKIP_REGULAR_EXPRESSION", qPrintable(name));
        if (key == "SKIP_RETURN_CODE") skipReturnCode = prop["value"].toInt();
        if (key == "ENVIRONMENT")
          for (const QJsonValue& e : prop["value"].toArray())
            if (e.toString().startsWith("SQ_QTEST_SKIP_EXIT=")) envCode = e.toString().section('=', 1);
      }
      QVERIFY2(skipReturnCode > 127 && skipReturnCode < 256, qPrintable(name));
      QVERIFY2(envCode == QString::number(skipReturnCode), qPrintable(name));
    }
  }
};

SQ_QTEST_MAIN(SkipExitCodeTest)
#include "skip_exit_code_test.moc"
