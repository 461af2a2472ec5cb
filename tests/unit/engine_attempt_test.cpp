// One attempt run on the test thread, the connection helpers, the task log and the hub's
// smaller handlers.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/shell/task_log_messages.h"
#include "engine/ftp_download.h"
#include "engine/merge_thread.h"
#include "engine/run_address.h"
#include "engine_flow_fixture.h"
#include "tasks/run_options.h"
#include "tasks/task_queues.h"

namespace {

using sqtest::EngineFlowTest;

class EngineAttempt : public EngineFlowTest {
 protected:
  // Tasks up to n (the last one is returned) with conns connections, in state 1 and listed as
  // running, as StartDownTask leaves them.
  int32_t TaskNumber(int32_t n, const std::string& url, uint8_t kind, int32_t conns) {
    while (DownTasks.Count() < n) DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    t->SourceURL = url;
    t->StreamKind = kind;
    t->PimsQuan = conns;
    t->PimDownLogs.assign(static_cast<size_t>(conns), SavePimDownLog{});
    t->State = StateValues::Running;
    t->LocalPath = saveFolder + "f.bin";
    RunningTasks.Add(n);
    RunningTaskQuan += 1;
    return n;
  }

  // A thread object for the connection, run here on the test thread.
  static std::shared_ptr<TVoskThread> Attempt(int32_t task, int32_t conn, int32_t mode = 1) {
    auto th = TVoskThread::Create();
    th->TaskNo = task;
    th->ConnNo = conn;
    th->StartMode = mode;
    th->RunDownloadAttempt();
    return th;
  }
};

TEST_F(EngineAttempt, FtpListingFileNames) {
  std::vector<std::string> names;
  RegisterGeneralDriver(SchemeClassValues::Ftp, MakeFunctionDriver(TAttemptClose::SelfCounted, [&](TVoskThread& th) {
                          names.push_back(FtpListFileNameOf(th.TaskNo, th.ConnNo));
                        }, PrepareFtpAttempt));
  Attempt(TaskNumber(7, "ftp://h/a", 0, 12), 12);
  Attempt(TaskNumber(12345, "ftp://h/b", 0, 3), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"tmp1000720012", "tmp11234520003"}));
  EXPECT_EQ(TaskAt(7)->CurrentProtocol, ProtocolValues::Ftp);
  EXPECT_EQ(TaskAt(7)->ConfirmedProtocol, ProtocolValues::Ftp);
  EXPECT_EQ(ActiveConnKeys.Count(), 0);
}

TEST_F(EngineAttempt, AConnectionTooManyIsRefusedWithoutTouchingCounters) {
  int calls = 0;
  RegisterGeneralDriver(SchemeClassValues::Http,
                        MakeFunctionDriver(TAttemptClose::Download, [&](TVoskThread&) { ++calls; }));
  int32_t n = TaskNumber(1, "http://h/a", 0, 1);
  TaskAt(n)->RunningPimsQuan = 1;
  Attempt(n, 1);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(Logged("Internal error"));
  EXPECT_EQ(TaskAt(n)->RunningPimsQuan, 1);
  EXPECT_EQ(RunningTaskQuan.load(), 1);
  EXPECT_EQ(TaskAt(n)->State, StateValues::Running);
}

TEST_F(EngineAttempt, TheAddressFetchedAndItsDefaultPort) {
  std::vector<std::string> seen;
  RegisterGeneralDriver(SchemeClassValues::Http, MakeFunctionDriver(TAttemptClose::Download, [&](TVoskThread& th) {
                          const TRunAddress a = SplitTaskUrl(th.TaskNo, th.RunOptions);
                          seen.push_back(a.Host + ":" + a.Port + " " + std::to_string(th.SchemeClass));
                          th.SetConnState(ConnStateValues::Running);  // still running: no completion
                        }));
  int32_t flash = TaskNumber(1, "http://src/a", StreamKindValues::FlashVideo, 2);
  TaskAt(flash)->RedirectURL = "http://redir/a";
  TaskAt(flash)->MediaURL = "http://media:8080/v.flv";
  int32_t general = TaskNumber(2, "http://src/b", StreamKindValues::GeneralFile, 2);
  TaskAt(general)->RedirectURL = "http://redir/b";
  Attempt(flash, 1);
  Attempt(general, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"media:8080 0", "redir:80 0"}));
}

TEST_F(EngineAttempt, SplitTaskUrlPortsAndLogins) {
  TQKSiteInfo site;
  site.SiteURL = "FTP://Sited/";
  site.SiteUsername = "su";
  site.SitePassword = "sp";
  site.SiteLogin = 1;
  SiteInfos.Append(site);
  TQKSiteInfo off = site;  // a disabled entry lends nothing
  off.SiteURL = "ftp://offsite";
  off.SiteLogin = 0;
  SiteInfos.Append(off);
  TQKSiteInfo blank;  // an entry without address lends its login to nobody
  blank.SiteUsername = "nobody";
  SiteInfos.Append(blank);
  FtpLoginEmail = "guest@example.org";
  const TRunOptions options = TakeRunOptions();
  struct Case {
    const char* url;
    uint8_t protocol;
    int32_t useLogin;
    const char* want;  // host port user password
  } cases[] = {
      {"rtsp://h/a.rm", ProtocolValues::Rtsp, 0, "h 554  "},
      {"pnm://h/a.rm", ProtocolValues::Pnm, 0, "h 554  "},
      {"mms://h/a", ProtocolValues::Mms, 0, "h 1755  "},
      {"http://h/a", ProtocolValues::None, 0, "h 80  "},
      {"rtmp://h/app", ProtocolValues::Rtmp, 0, "h 1935  "},
      {"ftp://h/a", ProtocolValues::Ftp, 0, "h 21 anonymous guest@example.org"},
      {"ftp://h/a", ProtocolValues::Ftp, 1, "h 21 lu l%40p"},
      {"http://h/a", ProtocolValues::Http, 1, "h 80 lu l%40p"},
      {"ftp://sited/a", ProtocolValues::Ftp, 1, "sited 21 su sp"},
      {"ftp://sited.evil/a", ProtocolValues::Ftp, 0, "sited.evil 21 anonymous guest@example.org"},
      {"ftp://offsite/a", ProtocolValues::Ftp, 0, "offsite 21 anonymous guest@example.org"},
      {"ftp://me:pw@sited:2121/a", ProtocolValues::Ftp, 0, "sited 2121 me pw"},
      // The address's own login is decoded once, whatever the family; a lent one never is.
      {"http://me%40x:p%2Fw%3A%40@h:8080?q", ProtocolValues::Http, 1, "h 8080 me@x p/w:@"},
      {"rtsp://me:p%2540@h/a.rm", ProtocolValues::Rtsp, 0, "h 554 me p%40"},
      {"mms://me:p%0Aw@h/a", ProtocolValues::Mms, 0, "h 1755 me p%0Aw"},
      {"ftp://me:p%3Aw@sited/a", ProtocolValues::Ftp, 1, "sited 21 me p:w"},
      {"http://h:8000#a", ProtocolValues::Http, 0, "h 8000  "},
  };
  int32_t n = DownTasks.Append();
  for (const Case& c : cases) {
    DownTaskInfo* t = TaskAt(n);
    t->SourceURL = c.url;
    t->CurrentProtocol = c.protocol;
    t->Login().UseLogin = c.useLogin;
    t->Login().LoginUser = "lu";
    t->Login().LoginPassword = "l%40p";
    const TRunAddress a = SplitTaskUrl(n, options);
    EXPECT_EQ(a.Host + " " + a.Port + " " + a.User + " " + a.Password, c.want) << c.url;
  }
}

TEST_F(EngineAttempt, SmallHelpers) {
  EXPECT_EQ(TVoskThread::EscapeUrl("a b~c"), "a%20b%7Ec");
  EXPECT_EQ(TVoskThread::ResolveHostToIp("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(TVoskThread::ResolveHostToIp(""), "");

  int32_t n = DownTasks.Append();
  auto th = TVoskThread::Create();
  th->TaskNo = n;
  EXPECT_EQ(th->LookupStreamStartTime(2, 500), -1);
  EXPECT_EQ(th->LookupStreamStartTime(2, 900), 500);
  EXPECT_EQ(th->LookupStreamStartTime(3, 100), -1);
  EXPECT_EQ(TaskAt(n)->ReadStream().FirstTimeQuan, 2);

  DownTaskInfo* t = TaskAt(n);
  for (int32_t s : {3, 4, 3}) {
    TMirrorInfo m;
    m.MirrorState = s;
    m.MirrorURL = "http://m" + std::to_string(t->Mirrors.size()) + "/x";
    t->Mirrors.push_back(m);
  }
  t->MirrorQuan = 3;
  EXPECT_EQ(TVoskThread::FindFirstOpenMirror(n), 0);
  t->Mirrors[2].MirrorState = 0;
  EXPECT_EQ(TVoskThread::FindFirstOpenMirror(n), 3);
  EXPECT_EQ(TVoskThread::FindFirstOpenMirror(0), 0);
  EXPECT_EQ(TVoskThread::FindMirror(n, "HTTP://M1/X"), 2);
  EXPECT_EQ(TVoskThread::FindMirror(n, "http://m1/x/"), 0);
}

TEST_F(EngineAttempt, FinishTaskOfRealMediaPartsRunsTheRealMediaJoin) {
  int32_t n = TaskNumber(1, "rtsp://h/a.rm", StreamKindValues::RealMedia, 1);
  AddMergeEntry(n);
  int joins = 0;
  TVoskHooks d;
  d.JoinRealParts = [&](int32_t taskNo, const std::atomic<bool>*, std::string&) {
    ++joins;
    return taskNo == n;
  };
  SetVoskHooks(d);
  auto th = TVoskThread::Create();
  th->TaskNo = n;
  th->FinishTask(3);
  EXPECT_EQ(joins, 1);
  EXPECT_EQ(MergingTaskQuan.load(), 0);
  EXPECT_EQ(TaskAt(n)->State, StateValues::Finished);
}

// Without a join, or with a join that fails without a text, the task is not
// finished: it ends in error, leaves the merge queue and its counter, and a file of that name
// from elsewhere is left untouched.
TEST_F(EngineAttempt, FinishTaskOfRealMediaPartsWithoutAJoinedFileEndsInError) {
  struct Case {
    const char* Name;
    bool Hook;
    bool FilePresent;
  };
  for (const Case& c : {Case{"no join installed", false, true}, Case{"the join made no file", true, false}}) {
    SCOPED_TRACE(c.Name);
    int32_t n = TaskNumber(1, "rtsp://h/a.rm", StreamKindValues::RealMedia, 2);
    const std::string head = ".RMF" + std::string("\0\0\0\x12\x05\x01\0\0\0\x07\0\0", 12);
    std::remove(TaskAt(n)->LocalPath.c_str());
    if (c.FilePresent) sqtest::WriteFile(TaskAt(n)->LocalPath, head);
    TaskAt(n)->State = StateValues::Merging;
    MergingTaskQuan = 1;
    MergeQueue.Add(n);
    TVoskHooks d;
    if (c.Hook) d.JoinRealParts = [](int32_t, const std::atomic<bool>*, std::string&) { return false; };
    SetVoskHooks(d);
    auto th = TVoskThread::Create();
    th->TaskNo = n;
    th->FinishTask(3);
    EXPECT_EQ(TaskAt(n)->State, StateValues::Error);
    EXPECT_EQ(MergingTaskQuan.load(), 0);
    EXPECT_EQ(MergeQueue.IndexOf(n), -1);
    if (c.FilePresent) {
      EXPECT_EQ(sqtest::ReadFile(TaskAt(n)->LocalPath), head);
    }
  }
}

TEST_F(EngineAttempt, TheTaskLogKeepsNothingButReachesTheSink) {
  int32_t n = TaskNumber(1, "http://h/a", 0, 2);
  AddTaskLogLine(0, 1, "from the window", TaskLogKind::Info);
  TVoskThread::AddTaskLog(0, 0, TaskLogKind::Success, "from a worker");
  EXPECT_TRUE(Logged("from the window"));
  EXPECT_TRUE(Logged("from a worker"));
  EXPECT_EQ(TaskAt(n)->PimDownLogs[0].LogLineQuan, 0);
  EXPECT_EQ(TaskAt(n)->PimDownLogs[1].LogLineQuan, 0);

  // WM_ADDTASKLOG shows a stored line of the selected connection only.
  SelTaskNo = n;
  SelConnNo = 12;
  MainWindowQueue::Instance().PostMessage(WM_ADDTASKLOG, n, 123);
  MainWindowQueue::Instance().Drain();
  EXPECT_TRUE(view.logRows.empty());  // no such connection
  SelConnNo = 2;
  MainWindowQueue::Instance().PostMessage(WM_ADDTASKLOG, n, 23);
  MainWindowQueue::Instance().Drain();
  EXPECT_TRUE(view.logRows.empty());  // no stored line
  TaskAt(n)->PimDownLogs[1].LogLines[0] = "312:00:00|Connected";
  TaskAt(n)->PimDownLogs[1].LogLineQuan = 1;
  MainWindowQueue::Instance().PostMessage(WM_ADDTASKLOG2, n, 23);
  MainWindowQueue::Instance().PostMessage(WM_ADDTASKLOG, n, 13);  // not the selected connection
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(view.logRows, (std::vector<std::string>{"0|12:00:00|Connected|3"}));
}

TEST_F(EngineAttempt, StartMessagesAreCheckedBeforeAThreadIsMade) {
  int32_t n = TaskNumber(1, "http://h/a", 0, 2);
  for (int64_t lparam : {0, 10, 14, 31}) MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, n, lparam);
  MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, 99, 11);
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(VoskThreads.Quan(), 0);
}

TEST_F(EngineAttempt, QuitThreadSocketReachesOnlyAThreadWithASocket) {
  int32_t n = TaskNumber(1, "mms://h/a", StreamKindValues::WindowsMedia, 1);
  auto th = TVoskThread::Create();
  TaskAt(n)->PimDownLogs[0].ThreadSlot = VoskThreads.Append(th, 1);
  MainWindowQueue::Instance().PostMessage(WM_QUITTHREADSOCKET, n, 1);
  MainWindowQueue::Instance().Drain();
  EXPECT_TRUE(th->Queue().Empty());
  th->HasSocket = true;
  MainWindowQueue::Instance().PostMessage(WM_QUITTHREADSOCKET, n, 1);
  MainWindowQueue::Instance().PostMessage(WM_QUITTHREADSOCKET, n, 0);
  MainWindowQueue::Instance().Drain();
  TMessage m;
  ASSERT_TRUE(th->Queue().Take(m));
  EXPECT_EQ(m.Msg, WM_QUIT);
  EXPECT_TRUE(th->Queue().Empty());
}

TEST_F(EngineAttempt, AllTasksDoneAndMergeGuards) {
  TaskTreeDirty = true;
  AutoShutDown = true;
  MainWindowQueue::Instance().PostMessage(WM_ALLTASKSDONE, 0, 0);
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(view.Count("StopTrayAnimation"), 1);
  EXPECT_FALSE(TaskTreeDirty);
  EXPECT_EQ(Seen(WM_TASKLISTCHANGED), 1);
  EXPECT_EQ(view.Count("ShowShutdownWindow"), 1);

  std::vector<int> started;
  int terminated = 0;
  hub->StartMergeThread = [&](uint8_t mode) {
    started.push_back(mode);
    return true;
  };
  hub->TerminateMergeThread = [&] { ++terminated; };
  MainWindowQueue::Instance().PostMessage(WM_STARTMERGE, 0x102, 0);
  MainWindowQueue::Instance().PostMessage(WM_STARTMERGE, 3, 0);  // one runs: nothing
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(started, (std::vector<int>{2}));
  MergeFailed = 1;
  MergeThreadBusy = 0;
  MainWindowQueue::Instance().PostMessage(WM_STARTMERGE, 3, 0);
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(MergeFailed.load(), 0);
  EXPECT_EQ(started, (std::vector<int>{2, 3}));
  EXPECT_EQ(MergeThreadBusy.load(), 1);
}

}  // namespace
