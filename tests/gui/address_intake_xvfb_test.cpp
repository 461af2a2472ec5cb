// On a real X server: a second start of the program hands its address to this instance's add
// dialog and brings the window forward; an address (or several lines of them) another program
// copies reaches the clipboard watch.
#include <QClipboard>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "app/shell/address_intake.h"
#include "app/gui/brackwen_main.h"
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

 private:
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
