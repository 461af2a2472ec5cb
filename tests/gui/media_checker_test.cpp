// The streaming checker window, offscreen in the main window: opened from the main menu and
// on an address, changed by the check's view requests from the worker, split into range tasks.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/gui/brackwen_main.h"
#include "app/gui/checker_wiring.h"
#include "app/shell/main_hub.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/modal_opener.h"
#include "app/shell/main_command_hooks.h"
#include "app/stations/gui/media_checker_win.h"
#include "app/tasks/add_task_openers.h"
#include "app/tasks/gui/add_down_task_win.h"
#include "convert/converter.h"
#include "engine/vosk_thread.h"
#include "gui_test_fakes.h"
#include "peer_server.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "real_rtsp_peer.h"
#include "scripted_peer.h"
#include "stations/checker_globals.h"
#include "stream/drivers/download_drivers.h"
#include "tasks/app_folders.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "tasks/url_parse.h"
#include "view/main_view.h"

namespace {

using sqgui::Find;
using sqgui::RecordingMessages;

bool WorkersRunning() {
  for (int32_t s = 1; s <= VoskThreads.Quan(); ++s) {
    auto th = VoskThreads.Thread(s);
    if (th && !th->Ended()) return true;
  }
  return false;
}

// Every file under a folder (relative name -> bytes) and every folder, so that a check that
// writes, renames, numbers or deletes anything there shows.
std::map<std::string, std::string> FolderState(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(e.path(), dir).string();
    files[name] = e.is_directory() ? std::string("<folder>") : sqtest::ReadFile(e.path().string());
  }
  return files;
}

// No file under the temporary folder and no check's folder (the FTP driver keeps a listing
// folder of its own there).
bool NoCheckLeft(const std::string& temp) {
  for (const auto& e : FolderState(temp))
    if (e.second != "<folder>" || e.first.rfind("sonorquill-check-", 0) == 0) return false;
  return true;
}

// The task's record, read under the lock the workers write it under.
DownTaskInfo Copy(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo* t = TaskAtLocked(n);
  return t != nullptr ? *t : DownTaskInfo{};
}

}  // namespace

class MediaCheckerTest : public QObject {
  Q_OBJECT
  std::shared_ptr<RecordingMessages> messages_;
  std::vector<QDialog*> opened_;

 private slots:
  void initTestCase() {
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    SetModalOpener([this](QDialog* d) {
      opened_.push_back(d);
      d->show();
      return 0;
    });
    InstallDownloadDrivers();
  }
  void cleanupTestCase() {
    SetModalOpener(nullptr);
    SetMessageService(nullptr);
  }
  void init() {
    InitDefaultOptions();
    DefaultDownToPath = sqtest::MakeTempDir("checker") + "/";
    TempFolder = sqtest::MakeTempDir("checktemp") + "/";
    RetryWaitTime = 1;
    DownTasks.Clear();
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks}) l->Clear();
    WaitingTaskQuan = 0;
    RunningTaskQuan = 0;
    CheckerTaskNo = 0;
    CheckMediaInfos.Clear();
    MakeBuiltinCategories();
    opened_.clear();
  }

  // The main menu opens it empty; a result from another thread fills it; three files make
  // three range tasks and the window closes.
  void menuOpensItAndTheResultSplitsIntoTasks() {
    TBrackwenmain win;
    QAction* item = win.findChild<QAction*>("PMenuMediaChecker");
    QVERIFY(item != nullptr);
    item->trigger();
    TMediaCheckerWin* checker = MediaCheckerOf(win);
    QVERIFY(checker != nullptr);
    SQ_COMPARE_LAST(opened_, static_cast<QDialog*>(checker));
    QCOMPARE(checker->ButtCheck()->text(), QString("Check"));
    QCOMPARE(checker->BGoxStatus()->title(), QString("Status"));
    QVERIFY(!checker->SelDownloadFileCountPanel()->isVisible());
    QVERIFY(!checker->ButtDownloadSelectedRange()->isEnabled());

    checker->DownURL()->setText("rtmp://127.0.0.1:1/live");
    checker->ButtCheck()->click();
    SQ_COMPARE_LAST(messages_->shown, QString("URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM"));

    checker->DownURL()->setText("rtsp://127.0.0.1:1/clip.rm");
    const int32_t no = CheckMediaInfos.Store({"rtsp://127.0.0.1:1/clip.rm", 10000, 2048, 0});
    std::thread worker([no] { ViewRequest([no](CheckerRequests& v) { v.ShowCheckResult(no, 10000, 2048, false); }); });
    worker.join();
    QTRY_COMPARE_WITH_TIMEOUT(checker->LabelTimeLength()->text(), QString("Time Length: 0:0:10"), sqtest::kWaitMs);
    QCOMPARE(checker->LabelSize()->text(), QString("Size: 2.00K"));
    QCOMPARE(checker->LabelLive()->text(), QString("Live Stream: No"));
    QCOMPARE(checker->GBoxRange()->title(), QString("Download Range (Max Time: 0:0:10)"));
    QVERIFY(checker->SelDownloadFileCountPanel()->isVisible());

    checker->FilesCountEdit()->setValue(3);
    QCOMPARE(checker->LabelAverageTimeLength()->text(), QString("Average time length: 0:0:3"));
    checker->ButtMultiFiles()->click();
    QTreeWidget* ranges = checker->RangeList();
    QCOMPARE(ranges->topLevelItemCount(), 3);
    QCOMPARE(ranges->topLevelItem(2)->text(0), QString("0:0:6"));
    QCOMPARE(ranges->topLevelItem(2)->text(1), QString("0:0:10"));
    QVERIFY(checker->ButtDownloadSelectedRange()->isEnabled());
    ranges->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    checker->ButtDownloadSelectedRange()->click();
    QVERIFY(!checker->isVisible());
    QCOMPARE(DownTaskQuan.load(), 2);
    const DownTaskInfo a = *TaskAt(1), b = *TaskAt(2);
    QCOMPARE(a.SourceURL, std::string("rtsp://127.0.0.1:1/clip.rm"));
    QCOMPARE(int(a.ReadStream().ClipRange), 1);
    QCOMPARE(a.ReadStream().ClipStart, int64_t{0});
    QCOMPARE(a.ReadStream().ClipEnd, int64_t{3333});
    QCOMPARE(b.ReadStream().ClipStart, int64_t{6666});
    QCOMPARE(b.ReadStream().ClipEnd, int64_t{10000});
    QCOMPARE(int(b.StreamKind), int(StreamKindValues::RealMedia));
    QCOMPARE(a.CategoryKey, std::string("30"));
  }

  // Opened on an address: the check starts at once and a failing server ends it; the worker's
  // requests reach the window on the main thread.
  void addressStartsTheCheckAndTheWorkerEndsIt() {
    TBrackwenmain win;
    RunHook(MainCommandHooks().ShowMediaChecker, std::string("rtsp://127.0.0.1:1/clip.rm"));
    TMediaCheckerWin* checker = MediaCheckerOf(win);
    QVERIFY(checker != nullptr && checker->isVisible());
    QCOMPARE(checker->DownURL()->text(), QString("rtsp://127.0.0.1:1/clip.rm"));
    QCOMPARE(checker->BGoxStatus()->title(), QString("Status (rtsp://127.0.0.1:1/clip.rm)"));
    QVERIFY(CheckerTaskNo.load() > 0);
    QCOMPARE(int(TaskAt(CheckerTaskNo.load())->TaskKind), int(TaskKindValues::MediaCheck));
    QTRY_VERIFY_WITH_TIMEOUT(CheckerTaskNo.load() == 0 && !WorkersRunning(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(checker->ButtCheck()->text(), QString("Check"), sqtest::kWaitMs);
    QVERIFY(checker->ButtCheck()->isEnabled());
    QCOMPARE(checker->LabelStatusInfo()->text(), QString::fromStdString(TxtChkFailedToGetTheStreamingMedia));
    QCOMPARE(CheckMediaInfos.Quan(), 0);
    checker->reject();
    QVERIFY(checker->State.StartUrl.empty());
  }

  // Real: a check from the add-task dialog's Media Clip tab takes no name. The download that OK
  // then adds is saved under the name the dialog shows; after two more checks a second download
  // of the address takes the next free name on disk, not one more for every check.
  void aCheckFromTheAddDialogTakesNoName() {
    const std::string nginx = sqtest::FindProgram("nginx");
    if (nginx.empty()) {
      if (sqtest::InCi()) QFAIL("nginx missing in CI");
      QSKIP("nginx missing");
    }
    const std::string root = sqtest::MakeTempDir("www");
    std::filesystem::create_directory(root + "/files");
    std::ofstream(root + "/files/g1.bin", std::ios::binary) << std::string(64 * 1024, 'g');
    sqtest::NginxPeer peer(root);
    const std::string why = peer.Start();
    QVERIFY2(why.empty(), why.c_str());
    const std::string folder = DefaultDownToPath.Get();

    TBrackwenmain win;
    TAddDownTaskWin* dlg = AddDownTaskWin(&win);
    dlg->ClipboardText = [] { return std::string(); };
    for (const char* expected : {"g1.bin", "g1[1].bin"}) {
      QVERIFY(ApplyAddTaskOpenRequest({}, dlg->State(), false));
      dlg->show();
      auto* url = dlg->findChild<QLineEdit*>("DownURL");
      url->clear();
      QTest::keyClicks(url, QString::fromStdString(peer.Url("/files/g1.bin")));
      QCOMPARE(dlg->findChild<QLineEdit*>("SaveAsName")->text(), QString("g1.bin"));
      for (int check = 0; check < 2; ++check) {
        dlg->findChild<QPushButton*>("Button1")->click();
        TMediaCheckerWin* checker = MediaCheckerOf(win);
        QVERIFY(checker != nullptr && checker->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(CheckerTaskNo.load() == 0 && !WorkersRunning(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(checker->LabelStatusInfo()->text(), QString("The URL is not streaming media."),
                                  sqtest::kWaitMs);
        checker->reject();
      }
      QCOMPARE(dlg->findChild<QLineEdit*>("SaveAsName")->text(), QString("g1.bin"));
      dlg->findChild<QCheckBox*>("CheckAtOnceDownload")->setChecked(true);
      dlg->findChild<QPushButton*>("ButtOK")->click();
      QVERIFY(!dlg->isVisible());
      const int32_t n = DownTaskQuan.load();
      QCOMPARE(int(Copy(n).TaskKind), int(TaskKindValues::Normal));
      QTRY_VERIFY_WITH_TIMEOUT(Copy(n).State == StateValues::Finished || Copy(n).State == StateValues::Error, 60000);
      QCOMPARE(Copy(n).State, StateValues::Finished);
      QCOMPARE(QString::fromStdString(Copy(n).LocalPath), QString::fromStdString(folder + expected));
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (std::vector<std::string>{"g1.bin", "g1[1].bin"}));
    QCOMPARE(sqtest::ReadFile(folder + "g1.bin"), std::string(64 * 1024, 'g'));
    win.Hub().StopAndJoinWorkers(3000);
  }

  // Real: a check of each kind of address ends with what it found or why it failed in the
  // window, and leaves the save folder (which holds files of the names the checks would take)
  // as it was and nothing in the temporary folder. The metafile's addresses are checked on
  // from its window.
  void everyCheckEndsInAnOutcomeAndLeavesNoFile() {
    for (const char* program : {"nginx", "vsftpd", "ffmpeg", "ffprobe"}) {
      if (!sqtest::FindProgram(program).empty()) continue;
      if (sqtest::InCi()) QFAIL((std::string(program) + " missing in CI").c_str());
      QSKIP("a peer program is missing");
    }
    sqtest::RealClip clip;
    const std::string made = clip.Make(4, true);
    QVERIFY2(made.empty(), made.c_str());
    sqtest::RealRtspServer real(clip, {});
    const std::string rtsp = real.Url(), pnm = real.Url("pnm");

    const std::string root = sqtest::MakeTempDir("www");
    sqtest::WriteFile(root + "/page.html", "<html><head><title>Clips</title></head>\n<body><p>No clip here.</p></body></html>\n");
    sqtest::WriteFile(root + "/admin.html", "<html><head>\n<title>SHOUTcast Administrator</title>\n</head></html>\n");
    sqtest::WriteFile(root + "/list.ram", rtsp + "\r\n" + pnm + "\r\n");
    std::filesystem::create_directory(root + "/tree");
    sqtest::WriteFile(root + "/tree/a.bin", std::string(4096, 'a'));
    sqtest::WriteFile(root + "/tree/b.bin", std::string(4096, 'b'));
    sqtest::WriteFile(root + "/show.smil", "<smil>\n<body>\n<audio src=\"" + rtsp + "\"/>\n</body>\n</smil>\n");
    sqtest::NginxPeer web(root, "    types { text/html html; audio/x-pn-realaudio ram; application/smil smil; }\n");
    const std::string why = web.Start();
    QVERIFY2(why.empty(), why.c_str());
    sqtest::VsftpdPeer ftp(root);
    const std::string ftpWhy = ftp.Start();
    QVERIFY2(ftpWhy.empty(), ftpWhy.c_str());
    PassiveMode = 1;

    const std::string folder = DefaultDownToPath.Get();
    for (const char* name : {"page.html", "admin.html", "list.ram", "show.smil", "clip.rm", "missing.ram"})
      sqtest::WriteFile(folder + name, std::string("another task's ") + name);
    const auto before = FolderState(folder);
    MaxReConnQuan = 2;
    // Finished downloads go to the converter; a check is none.
    NeedConvert = true;
    ConvID = 1;
    ConvSameAsFolder = false;
    OutPath = sqtest::MakeTempDir("converted") + "/";
    ConvFileInfos.clear();

    const std::string failed = TxtChkFailedToGetTheStreamingMedia;
    const std::string found = TxtChkSucceedGetTheStreamingMediaInformation;
    const std::string listed = TxtChkSucceedGetTheURLsFromThe;
    struct Case {
      const char* Name;
      std::string Url;
      std::string Status;
      std::vector<std::string> Listed;  // the metafile window's rows
      bool AddsTask = true;
    };
    const Case cases[] = {
        {"a page", web.Url("/page.html"), "The URL is not streaming media.", {}},
        {"a radio server's page", web.Url("/admin.html"), "The URL is not streaming media.", {}},
        {"a RealMedia metafile", web.Url("/list.ram"), listed, {rtsp, pnm}},
        {"a SMIL metafile", web.Url("/show.smil"), listed, {rtsp}},
        {"an address the server does not have", web.Url("/missing.ram"), failed, {}},
        {"a refused connection", "http://127.0.0.1:" + std::to_string(sqtest::FreePort()) + "/list.ram", failed, {}},
        {"a metafile over FTP (not read)", ftp.Url("/list.ram"), failed, {}, false},
        {"an FTP folder of two files", ftp.Url("/tree/"), failed, {}, false},
        {"an RTSP stream", rtsp, found, {}},
        {"a PNM address", pnm, found, {}},
    };
    TBrackwenmain win;
    for (const Case& c : cases) {
      const QByteArray name(c.Name);
      const int32_t tasksBefore = DownTaskQuan.load();
      RunHook(MainCommandHooks().ShowMediaChecker, c.Url);
      TMediaCheckerWin* checker = MediaCheckerOf(win);
      QVERIFY2(checker != nullptr && checker->isVisible(), name);
      QTRY_VERIFY_WITH_TIMEOUT(CheckerTaskNo.load() == 0 && !WorkersRunning(), sqtest::kWaitMs);
      QTRY_COMPARE_WITH_TIMEOUT(checker->LabelStatusInfo()->text(), QString::fromStdString(c.Status), sqtest::kWaitMs);
      // The caption comes in the run's last request, which may still be on its way.
      QTRY_COMPARE_WITH_TIMEOUT(checker->ButtCheck()->text(), QString("Check"), sqtest::kWaitMs);
      QVERIFY2(checker->ButtCheck()->isEnabled(), name);
      QCOMPARE(checker->LabelTimeLength()->text() != "Time Length: ", c.Status == found);
      TDispURLinMetaFilesWin* urls = MetaUrlsWinOf(win);
      // The window's requests after the status may still be on their way.
      QTRY_COMPARE_WITH_TIMEOUT(checker->ButtDispURLsinMetaFile()->isVisibleTo(checker), !c.Listed.empty(),
                                sqtest::kWaitMs);
      QTRY_COMPARE_WITH_TIMEOUT(urls->isVisible(), !c.Listed.empty(), sqtest::kWaitMs);
      if (!c.Listed.empty()) {
        auto* rows = urls->findChild<QTreeWidget*>("URLsList");
        std::vector<std::string> shown;
        for (int i = 0; i < rows->topLevelItemCount(); ++i) shown.push_back(rows->topLevelItem(i)->text(0).toStdString());
        QCOMPARE(shown, c.Listed);
        // The user goes on with the first address.
        rows->topLevelItem(0)->setSelected(true);
        urls->findChild<QPushButton*>("ButtCheck")->click();
        QVERIFY(!urls->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(CheckerTaskNo.load() == 0 && !WorkersRunning(), sqtest::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(checker->LabelStatusInfo()->text(), QString::fromStdString(found), sqtest::kWaitMs);
        QCOMPARE(checker->BGoxStatus()->title(), QString::fromStdString("Status (" + c.Listed[0] + ")"));
      }
      QVERIFY2(FolderState(folder) == before, name);
      QVERIFY2(NoCheckLeft(TempFolder), name);
      if (!c.AddsTask) QVERIFY2(DownTaskQuan.load() == tasksBefore && WaitingTasks.Empty(), name);
      checker->reject();
    }
    QCOMPARE(real.Plays(), 0);
    QVERIFY(ConvFileInfos.empty());
    QVERIFY(FolderState(OutPath.Get()).empty());
    win.Hub().StopAndJoinWorkers(3000);
  }

  // Real: an HTTP address that relocates to FTP (a folder with a sub-folder, or one file) ends
  // the check there as failed. No command reaches the FTP server, no task waits or runs
  // afterwards and nothing is left under the temporary or the save folder. A download of the
  // same relocation still gets its file over FTP.
  void aRelocationToFtpEndsTheCheckThere() {
    for (const char* program : {"nginx", "vsftpd"}) {
      if (!sqtest::FindProgram(program).empty()) continue;
      if (sqtest::InCi()) QFAIL((std::string(program) + " missing in CI").c_str());
      QSKIP("a peer program is missing");
    }
    const std::string files = sqtest::MakeTempDir("ftproot");
    std::filesystem::create_directories(files + "/tree/sub");
    sqtest::WriteFile(files + "/tree/one.bin", std::string(4096, '1'));
    sqtest::WriteFile(files + "/tree/sub/two.bin", std::string(4096, '2'));
    sqtest::VsftpdPeer ftp(files);
    const std::string ftpWhy = ftp.Start();
    QVERIFY2(ftpWhy.empty(), ftpWhy.c_str());
    PassiveMode = 1;
    sqtest::NginxPeer web(sqtest::MakeTempDir("www"),
                          "    location = /tree-moved { return 302 " + ftp.Url("/tree/") + "; }\n" +
                              "    location = /file-moved { return 302 " + ftp.Url("/tree/one.bin") + "; }\n");
    const std::string why = web.Start();
    QVERIFY2(why.empty(), why.c_str());
    const std::string folder = DefaultDownToPath.Get();
    // Connections the FTP server took: the start's own probe, then none.
    const auto connections = [&ftp] {
      const std::string log = sqtest::ReadFile(ftp.LogPath());
      const std::string mark = "CONNECT: Client";
      int count = 0;
      for (size_t p = log.find(mark); p != std::string::npos; p = log.find(mark, p + 1)) ++count;
      return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(connections() >= 1, sqtest::kWaitMs);
    const int probed = connections();

    // Nothing runs, nothing is on its way to the main window (a restart would be) and the
    // check is over.
    const auto settled = [] {
      return CheckerTaskNo.load() == 0 && !WorkersRunning() && MainWindowQueue::Instance().Pending() == 0;
    };
    TBrackwenmain win;
    for (const char* path : {"/tree-moved", "/file-moved"}) {
      const QByteArray name(path);
      const int32_t tasksBefore = DownTaskQuan.load();
      RunHook(MainCommandHooks().ShowMediaChecker, web.Url(path));
      TMediaCheckerWin* checker = MediaCheckerOf(win);
      QVERIFY2(checker != nullptr && checker->isVisible(), name);
      const int32_t n = CheckerTaskNo.load();
      QVERIFY2(n > 0, name);
      QTRY_VERIFY_WITH_TIMEOUT(settled(), sqtest::kWaitMs);
      QTRY_COMPARE_WITH_TIMEOUT(checker->LabelStatusInfo()->text(),
                                QString::fromStdString(TxtChkFailedToGetTheStreamingMedia), sqtest::kWaitMs);
      QTRY_COMPARE_WITH_TIMEOUT(checker->ButtCheck()->text(), QString("Check"), sqtest::kWaitMs);
      QVERIFY2(checker->ButtCheck()->isEnabled(), name);
      QVERIFY2(settled(), name);
      QCOMPARE(connections(), probed);
      QCOMPARE(ftp.CountCommands(""), 0);
      QVERIFY2(FolderState(TempFolder).empty(), name);
      QVERIFY2(FolderState(folder).empty(), name);
      QCOMPARE(DownTaskQuan.load(), tasksBefore + 1);
      const int32_t state = Copy(n).State;
      QVERIFY2(state != StateValues::Running && state != StateValues::Waiting && state != StateValues::WaitingQueued,
               name);
      QVERIFY2(WaitingTasks.Empty() && RunningTasks.Empty(), name);
      QCOMPARE(WaitingTaskQuan.load() + RunningTaskQuan.load(), 0);
      checker->reject();
    }

    // A download of the same relocation is handed on to FTP and gets the file.
    const std::string moved = web.Url("/file-moved");
    QVERIFY(AddDownTask({.Url = moved, .StreamKind = GetUrlStreamKind(moved)}));
    const int32_t n = DownTaskQuan.load();
    StartDownTask(n);
    QTRY_VERIFY_WITH_TIMEOUT(Copy(n).State == StateValues::Finished || Copy(n).State == StateValues::Error,
                             sqtest::kWaitMs);
    QCOMPARE(Copy(n).State, StateValues::Finished);
    QCOMPARE(sqtest::ReadFile(Copy(n).LocalPath), std::string(4096, '1'));
    QCOMPARE(ftp.CountCommands("RETR"), 1);
    win.Hub().StopAndJoinWorkers(3000);
  }

  // A check stopped part-way into a metafile keeps "Checking Stopped!", asks no more and leaves
  // nothing behind, not even the part it got.
  void aStoppedCheckSaysSoAndLeavesNoFile() {
    std::atomic<int> asked{0};
    sqtest::ConnectionThreads slow([&asked](int fd) {
      sqtest::ReadUntil(fd, "\r\n\r\n");
      asked.fetch_add(1);
      sqtest::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: audio/x-pn-realaudio\r\nContent-Length: 100000\r\n\r\n" +
                              std::string(4096, 'r'));
      sqtest::ReadToClose(fd, sqtest::kWaitMs);
    });
    TBrackwenmain win;
    RunHook(MainCommandHooks().ShowMediaChecker, "http://127.0.0.1:" + std::to_string(slow.Port()) + "/list.ram");
    TMediaCheckerWin* checker = MediaCheckerOf(win);
    const int32_t n = CheckerTaskNo.load();
    QVERIFY(n > 0);
    QTRY_VERIFY_WITH_TIMEOUT(Copy(n).BytesReceived > 0, sqtest::kWaitMs);
    QCOMPARE(checker->ButtCheck()->text(), QString("Cancel"));
    checker->ButtCheck()->click();
    QTRY_VERIFY_WITH_TIMEOUT(CheckerTaskNo.load() == 0 && !WorkersRunning(), sqtest::kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(checker->ButtCheck()->text(), QString("Check"), sqtest::kWaitMs);
    QCOMPARE(checker->LabelStatusInfo()->text(), QString::fromStdString(TxtChkCheckingStopped));
    QCOMPARE(asked.load(), 1);
    QVERIFY(FolderState(DefaultDownToPath.Get()).empty());
    QVERIFY(NoCheckLeft(TempFolder));
    checker->reject();
    win.Hub().StopAndJoinWorkers(3000);
  }
};

SQ_QTEST_MAIN(MediaCheckerTest)
#include "media_checker_test.moc"
