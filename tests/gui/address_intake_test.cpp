// The hand-over socket against a client that sends malformed and hostile frames.
#include <QProcess>

#include <filesystem>

#include "actions/add_task.h"
#include "app/shell/address_intake.h"
#include "app/shell/version_check.h"
#include "app/gui/brackwen_main.h"
#include "app/shell/gui/hand_over_server.h"
#include "app/shell/gui/message_service.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "tasks/options.h"
#include "tasks/pending_addresses.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

struct RecordingMessages : TMessageService {
  QStringList shown;
  void Inform(QWidget*, const QString& text) override { shown << text; }
  bool AskYesNo(QWidget*, const QString& text) override {
    shown << text;
    return false;
  }
};

}  // namespace

class AddressIntakeTest : public QObject {
  Q_OBJECT
 private slots:
  void hostileFramesCrashNothingAndStayInTheSaveFolder() {
    MainWindowQueue::Instance().Reset();
    DownTasks.Clear();
    InitDefaultOptions();
    const std::string home = sqtest::MakeTempDir("home");
    const std::string DownloadFolder = sqtest::MakeTempDir("save") + "/";
    DefaultDownToPath = DownloadFolder;
    DefaultCategoryTree = "30";
    RButDefaultDown = 0;
    auto messages = std::make_shared<RecordingMessages>();
    SetMessageService(messages);
    std::vector<TAddDialogRequest> opened;
    OpenAddTaskDialog = [&](const TAddDialogRequest& r) { opened.push_back(r); };

    TBrackwenmain win;
    QList<uint32_t> unhandled;
    win.SetMessageHandler([&](const TMessage& m) {
      unhandled << m.Msg;
      return 0;
    });
    const QString path = QString::fromStdString(home + "/Quennix_Sonorquill");
    THandOverServer server;
    QVERIFY(server.Listen(path));

    QProcess client;
    client.start("/usr/bin/python3", {QString(SQ_TEST_SUPPORT_DIR) + "/hand_over_client.py", path,
                                      "http://marker/"});
    QVERIFY(client.waitForStarted(sqtest::kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(IpcAddUrl, std::string("http://marker/"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 30000);
    QCOMPARE(client.exitCode(), 0);  // the bad length closed its connection

    // Internal messages were dropped at the socket: no debug box, no question, nothing left over.
    QVERIFY2(messages->shown.isEmpty(), qPrintable(messages->shown.join(" | ")));
    QVERIFY(unhandled.isEmpty());
    QVERIFY(!VersionCheckBusy);
    // The plain addresses became tasks, each with its file inside the save folder.
    QVERIFY(DownTaskQuan >= 2);
    for (int32_t n = 1; n <= DownTaskQuan; ++n) {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const DownTaskInfo* t = TaskAtLocked(n);
      QVERIFY(t != nullptr);
      const std::string local = t->LocalPath;
      QVERIFY2(local.rfind(DownloadFolder, 0) == 0 && local.find("/../") == std::string::npos,
               local.c_str());
      QVERIFY(t->Percent == 0);
    }
    // The whole hand-over block (garbage, for the user to judge) and the list, of which only
    // the one clean line is taken.
    QCOMPARE(opened.size(), size_t(2));
    QCOMPARE(opened[0].SourceMode, 0);
    QCOMPARE(opened[1].SourceMode, 2);
    QCOMPARE(opened[1].Addresses.size(), size_t(1));
    QCOMPARE(opened[1].Addresses[0].URL, std::string("http://127.0.0.1/listed.bin"));
    // Nothing named by the client was written anywhere in the test home.
    for (const auto& e : std::filesystem::recursive_directory_iterator(sqtest::TestHome()))
      QVERIFY2(e.path().filename().string().find("escape") == std::string::npos, e.path().c_str());

    OpenAddTaskDialog = nullptr;
    SetMessageService(nullptr);
  }
};

SQ_QTEST_MAIN(AddressIntakeTest)
#include "address_intake_test.moc"
