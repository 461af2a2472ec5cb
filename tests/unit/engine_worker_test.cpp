// Tasks driven through the queue pump, StartDownTask, the hub and TVoskThread with test drivers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "actions/start_stop.h"
#include "app/stations/radio_panel.h"
#include "engine/download_completion.h"
#include "engine/run_address.h"
#include "engine/segment_planning.h"
#include "engine_flow_fixture.h"
#include "tasks/system_helpers.h"

namespace {

using sqtest::EngineFlowTest;

using sqtest::Exists;

std::string LocalPathOf(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  return TaskAt(n)->LocalPath;
}

// ---- Test drivers (they run on the worker thread) ----

std::atomic<int> g_waiting{0};  // drivers now waiting for a stop

// Receives the whole object (10 bytes) and finishes the connection.
void FinishDriver(TVoskThread& th) {
  std::string path;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    path = TaskAt(th.TaskNo)->LocalPath + ".kaplo";
  }
  ForceFolderPath(path.substr(0, path.rfind('/') + 1));
  sqtest::WriteFile(path, "0123456789");
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  DownTaskInfo* t = TaskAt(th.TaskNo);
  t->TotalSize = 10;
  t->BytesReceived = 10;
  TotalRecvBytes += 10;
  th.SetConnState(ConnStateValues::Finished);
}

// Gives up with an error, as a driver does after its last retry.
void ErrorDriver(TVoskThread& th) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  TaskAt(th.TaskNo)->State = StateValues::Error;
  th.SetConnState(ConnStateValues::Error);
}

// An HTTP transfer that runs until its client is aborted (a stop or the watchdog).
void WaitingDriver(TVoskThread& th) {
  th.CurActivity = ActivityValues::HttpTransfer;
  th.SetConnState(ConnStateValues::Running);
  th.StampLastTick();
  bool aborted = false;
  th.SetClientAbort([&aborted] { aborted = true; });
  ThreadQueue& q = th.Queue();
  ++g_waiting;
  for (;;) {
    TMessage m;
    while (!q.Take(m)) q.MsgWait(nullptr, INFINITE);
    if (m.Msg == WM_QUIT) break;
    if (m.Call) m.Call();
    if (aborted) break;
  }
  --g_waiting;
  th.SetClientAbort(nullptr);
  if (th.GetConnState() == ConnStateValues::Error) {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAt(th.TaskNo)->State = StateValues::Error;
  }
}

// An RTMP recording: sleeps in retry waits until its connection is stopped.
void RtmpWaitingDriver(TVoskThread& th) {
  th.CurActivity = ActivityValues::StreamSession;
  th.SetConnState(ConnStateValues::Running);
  ++g_waiting;
  while (!th.RetryWait(60000)) {
  }
  --g_waiting;
}

// Behaviour by task number, set before the pump starts the tasks.
std::map<int32_t, std::function<void(TVoskThread&)>> g_by_task;
void ByTask(TVoskThread& th) { g_by_task.at(th.TaskNo)(th); }

class EngineWorkerFlow : public EngineFlowTest {
 protected:
  void SetUp() override {
    EngineFlowTest::SetUp();
    g_waiting = 0;
    g_by_task.clear();
  }
  void TearDown() override {
    EngineFlowTest::TearDown();
    g_by_task.clear();
  }
  void UseHttp(std::function<void(TVoskThread&)> d) {
    RegisterGeneralDriver(SchemeClassValues::Http, MakeFunctionDriver(TAttemptClose::Download, std::move(d)));
  }
};

TEST_F(EngineWorkerFlow, FinishedDownloadGivesEverythingBack) {
  UseHttp(FinishDriver);
  int32_t n = AddTask("http://h/a.bin");
  const std::string path = LocalPathOf(n);
  ASSERT_TRUE(PumpUntil([&] { return State(n) == StateValues::Finished; }));
  ASSERT_TRUE(PumpUntilIdle());
  MainWindowQueue::Instance().Drain();

  EXPECT_EQ(sqtest::ReadFile(path), "0123456789");
  EXPECT_FALSE(Exists(path + ".kaplo"));
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->Percent, 100);
    EXPECT_EQ(TaskAt(n)->StatusText, "Rip Finished. ");
  }
  ExpectNothingRunning();
  EXPECT_EQ(History("http://h/a.bin"), (std::vector<std::string>{"Start to download", "Download Finished"}));
  EXPECT_GE(Seen(WM_STARTQUEUEDTASKS), 2);  // the add, and the worker's end
  EXPECT_EQ(Seen(WM_ALLTASKSDONE), 1);
  EXPECT_EQ(Seen(WM_VOSKTHREADENDED), 1);
  EXPECT_GE(view.Count("StartTrayAnimation"), 1);
  EXPECT_GE(view.Count("StopTrayAnimation"), 1);
  ASSERT_EQ(view.balloons.size(), 1u);
  EXPECT_EQ(view.balloons[0], "Download Finished|FileName: a.bin\rURL: http://h/a.bin|10");
  EXPECT_TRUE(Logged("Download complete."));
  EXPECT_EQ(VoskThreads.Busy(1), 0);
}

// The balloon's name and address: the address at most 50 characters, neither ever holding the
// login (the desktop may keep the text).
TEST_F(EngineWorkerFlow, TheBalloonShowsTheAddressWithoutItsLoginCutAtFifty) {
  UseHttp(FinishDriver);
  const std::string longPath = std::string(38, 'x') + ".bin";
  struct Case {
    std::string url;
    std::string name;  // the "FileName:" line's
    std::string shown;
  };
  const Case cases[] = {
      {"http://h/" + longPath, longPath, ("http://h/" + longPath).substr(0, 50)},
      {"http://user:secret@h/a.bin", "a.bin", "http://h/a.bin"},
      {"http://user:secret@h/y" + longPath, "y" + longPath, ("http://h/y" + longPath).substr(0, 50)},
      {"http://me:p@ss@h/b@c.bin", "b@c.bin", "http://h/b@c.bin"},
      {"http://h/d.bin?u=user:secret@x", "d.bin", "http://h/d.bin?u=user:secret@x"},
      // No path: named by the host, as the address without its login is.
      {"http://me:secret@host:8080", "host8080", "http://host:8080"},
      {"http://me:secret@host", "host", "http://host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    view.balloons.clear();
    AddTask(c.url);
    ASSERT_TRUE(PumpUntil([&] { return !view.balloons.empty(); }));
    const std::string& b = view.balloons[0];
    EXPECT_NE(b.find("|FileName: " + c.name + "\rURL: " + c.shown + "|"), std::string::npos) << b;
    EXPECT_EQ(b.find("secret@h"), std::string::npos) << b;
    ASSERT_TRUE(PumpUntilIdle());
  }
}

TEST_F(EngineWorkerFlow, ErrorEndsTheTaskInErrorAndGivesEverythingBack) {
  UseHttp(ErrorDriver);
  int32_t n = AddTask("http://h/b.bin");
  ASSERT_TRUE(PumpUntilIdle());
  ASSERT_TRUE(PumpUntil([&] { return Seen(WM_ALLTASKSDONE) == 1; }));
  EXPECT_EQ(State(n), StateValues::Error);
  ExpectNothingRunning();
  EXPECT_EQ(History("http://h/b.bin").back(), "Download Error");
  EXPECT_TRUE(view.balloons.empty());
}

TEST_F(EngineWorkerFlow, UserStopEndsTheTaskStopped) {
  UseHttp(WaitingDriver);
  int32_t n = AddTask("http://h/c.bin");
  ASSERT_TRUE(PumpUntil([] { return g_waiting == 1; }));
  EXPECT_EQ(RunningTaskQuan.load(), 1);
  EXPECT_EQ(ActiveConnKeys.Count(), 1);
  PostStopConnection(n, 0, 0);
  ASSERT_TRUE(PumpUntilIdle());
  ASSERT_TRUE(PumpUntil([&] { return Seen(WM_ALLTASKSDONE) == 1; }));
  EXPECT_EQ(State(n), StateValues::Stopped);
  ExpectNothingRunning();
  EXPECT_EQ(History("http://h/c.bin").back(), "Download Stop");
}

TEST_F(EngineWorkerFlow, WatchdogEndsASilentConnection) {
  SetTickCount64Source([c = clock] { return c->Tick(); });
  GetDataTimeOut = 60;
  UseHttp(WaitingDriver);
  int32_t n = AddTask("http://h/d.bin");
  ASSERT_TRUE(PumpUntil([] { return g_waiting == 1; }));
  clock->tick += 59999;
  hub->CheckTimeoutThreadIDTimer();
  MainWindowQueue::Instance().WaitAndDrain(50);
  EXPECT_EQ(g_waiting.load(), 1);  // not yet silent
  clock->tick += 1;
  hub->CheckTimeoutThreadIDTimer();
  ASSERT_TRUE(PumpUntilIdle());
  ASSERT_TRUE(PumpUntil([&] { return Seen(WM_ALLTASKSDONE) == 1; }));
  EXPECT_EQ(State(n), StateValues::Error);
  ExpectNothingRunning();
  EXPECT_EQ(History("http://h/d.bin").back(), "Download Error");
}

TEST_F(EngineWorkerFlow, AnExceptionInTheAttemptGivesTheCountersBack) {
  UseHttp([](TVoskThread&) { throw std::runtime_error("driver failed"); });
  int32_t n = AddTask("http://h/e.bin");
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TQKSiteInfo site;
    site.SiteURL = "http://h/";
    SiteInfos.Append(site);
  }
  ASSERT_TRUE(PumpUntilIdle());
  ASSERT_TRUE(PumpUntil([&] { return Seen(WM_ALLTASKSDONE) == 1; }));
  EXPECT_EQ(State(n), StateValues::Stopped);
  ExpectNothingRunning();
  EXPECT_EQ(SiteAt(1)->SiteRunningQuan, 0);
  EXPECT_TRUE(Logged("Error occured"));
  EXPECT_EQ(History("http://h/e.bin").back(), "Download Stop");
}

TEST_F(EngineWorkerFlow, AMissingDriverEndsInErrorWithItsReason) {
  int32_t n = AddTask("http://h/f.bin");
  int32_t w = AddTask("mms://h/g.wmv", StreamKindValues::WindowsMedia);
  ASSERT_TRUE(PumpUntil([&] { return State(n) == StateValues::Error && State(w) == StateValues::Error; }));
  ASSERT_TRUE(PumpUntilIdle());
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->StatusText, "Error. No downloader for HTTP in this build.");
  EXPECT_EQ(TaskAt(w)->StatusText, "Error. No downloader for Windows Media in this build.");
  EXPECT_EQ(RunningTaskQuan.load(), 0);
  EXPECT_TRUE(RunningTasks.Empty());
  EXPECT_EQ(ActiveConnKeys.Count(), 0);
}

TEST_F(EngineWorkerFlow, AGeneralDownloadOfAStreamAddressIsRefused) {
  UseHttp(FinishDriver);
  int32_t n = AddTask("mms://h/a.wmv");
  ASSERT_TRUE(PumpUntilIdle());
  ASSERT_TRUE(PumpUntil([&] { return Seen(WM_ALLTASKSDONE) == 1; }));
  EXPECT_EQ(State(n), StateValues::Stopped);
  EXPECT_TRUE(Logged("This URL is streaming media URL, please update it to streaming media downloads."));
  ExpectNothingRunning();
}

TEST_F(EngineWorkerFlow, ThePumpHonoursMaxDownTaskQuan) {
  MaxDownTaskQuan = 1;
  UseHttp(WaitingDriver);
  int32_t a = AddTask("http://h/1.bin");
  int32_t b = AddTask("http://h/2.bin");
  int32_t c = AddTask("http://h/3.bin");
  std::vector<int32_t> order;
  for (int round = 0; round < 3; ++round) {
    // The next task runs once the one stopped before has left the running list.
    ASSERT_TRUE(PumpUntil([&] {
      return g_waiting == 1 && RunningTasks.Count() == 1 &&
             (order.empty() || RunningTasks.Get(0) != std::to_string(order.back()));
    }));
    MainWindowQueue::Instance().WaitAndDrain(30);
    EXPECT_EQ(RunningTaskQuan.load(), 1);
    EXPECT_EQ(WaitingTasks.Count(), 2 - round);
    ASSERT_EQ(RunningTasks.Count(), 1);
    int32_t running = std::stoi(RunningTasks.Get(0));
    order.push_back(running);
    PostStopConnection(running, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return State(running) == StateValues::Stopped; }));
  }
  ASSERT_TRUE(PumpUntilIdle());
  ASSERT_TRUE(PumpUntil([&] { return Seen(WM_ALLTASKSDONE) == 1; }));
  EXPECT_EQ(order, (std::vector<int32_t>{a, b, c}));
  ExpectNothingRunning();
}

TEST_F(EngineWorkerFlow, RtmpTasksWaitForOneOfTheEightRunSlots) {
  MaxDownTaskQuan = 20;
  RegisterStreamDriver(StreamKindValues::Rtmp, SchemeClassValues::AnyScheme,
                       MakeFunctionDriver(TAttemptClose::Stream, RtmpWaitingDriver));
  UseHttp(WaitingDriver);
  std::vector<int32_t> rtmp;
  for (int i = 1; i <= 9; ++i) rtmp.push_back(AddTask("rtmp://h/app/s" + std::to_string(i), StreamKindValues::Rtmp));
  int32_t plain = AddTask("http://h/plain.bin");
  ASSERT_TRUE(PumpUntil([] { return g_waiting == 9; }));
  MainWindowQueue::Instance().WaitAndDrain(30);
  EXPECT_EQ(State(plain), StateValues::Running);
  EXPECT_EQ(State(rtmp[8]), StateValues::WaitingQueued);
  EXPECT_EQ(WaitingTasks.Snapshot(), (std::vector<std::string>{std::to_string(rtmp[8])}));
  EXPECT_EQ(BusyRunSlotQuan.load(), 8);
  EXPECT_EQ(FindFreeRunSlot(), 0);

  PostStopConnection(rtmp[0], 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return State(rtmp[8]) == StateValues::Running && g_waiting == 9; }));
  EXPECT_EQ(State(rtmp[0]), StateValues::Stopped);
  EXPECT_EQ(BusyRunSlotQuan.load(), 8);

  StopDownTasks(StopScope::All);
  ASSERT_TRUE(PumpUntilIdle());
  ExpectNothingRunning();
  EXPECT_EQ(BusyRunSlotQuan.load(), 0);
  EXPECT_EQ(FindFreeRunSlot(), 1);
  for (int32_t s = 1; s <= RunSlotCapacity; ++s) EXPECT_EQ(RunSlots[static_cast<size_t>(s - 1)].load(), 0);
}

TEST_F(EngineWorkerFlow, AStopWakesARetryWaitAtOnce) {
  RetryWaitTime = 600;
  std::atomic<bool> stopped{false};
  std::atomic<int64_t> waitedMs{-1};
  UseHttp([&](TVoskThread& th) {
    th.CurActivity = ActivityValues::HttpTransfer;
    th.SetConnState(ConnStateValues::Running);
    auto start = std::chrono::steady_clock::now();
    stopped = th.RetryWaitDefault();
    waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  });
  int32_t n = AddTask("http://h/r.bin");
  ASSERT_TRUE(PumpUntil([&] {
    auto th = ThreadOf(n);
    return th && th->Waiting == WaitingValues::RetryWait;
  }));
  PostStopConnection(n, 0, 0);
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_TRUE(stopped);
  EXPECT_GE(waitedMs.load(), 0);
  EXPECT_LT(waitedMs.load(), 600 * 1000);  // woken before the wait's own end
  EXPECT_EQ(State(n), StateValues::Stopped);
}

TEST_F(EngineWorkerFlow, OnlyConnectionOneWritesTheHistory) {
  MinDataBlock = 0;
  UseHttp([](TVoskThread& th) {
    if (th.ConnNo == 1) {
      std::string path;
      {
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        DownTaskInfo* t = TaskAt(th.TaskNo);
        t->TotalSize = 1000;
        t->FileAllocSize = 1000;
        t->ConfirmedProtocol = ProtocolValues::Http;
        t->Segments.assign(1, TDownSegmentInfo{});
        t->Segments[0].SegEnd = 999;
        t->SegmentQuan = 1;
        path = t->LocalPath + ".kaplo";
      }
      ASSERT_TRUE(PrepareLocalFile(th.TaskNo, th.ConnNo, path, 1000, th.RunOptions));
      PlanHttpSegments(th.TaskNo, th.ConnNo, 2, th.RunOptions);
      StartPlannedConnections(th.TaskNo);
      // Wait until the second connection has done its part.
      for (int i = 0; i < 60000; ++i) {
        {
          std::lock_guard<TCriticalSection> g(DownTaskLock);
          if (TaskAt(th.TaskNo)->PimDownLogs[1].ConnState == ConnStateValues::Finished) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(th.TaskNo);
    const TDownSegmentInfo& s = t->Segments[static_cast<size_t>(th.ConnNo - 1)];
    t->BytesReceived += s.SegEnd - s.SegStart + 1;
    th.SetConnState(ConnStateValues::Finished);
  });
  int32_t n = AddTask("http://h/two.bin", StreamKindValues::GeneralFile, 2);
  ASSERT_TRUE(PumpUntil([&] { return State(n) == StateValues::Finished; }));
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(VoskThreads.Quan(), 2);
  EXPECT_FALSE(Logged("Internal error"));
  EXPECT_EQ(History("http://h/two.bin"), (std::vector<std::string>{"Start to download", "Download Finished"}));
  ExpectNothingRunning();
  EXPECT_TRUE(Exists(LocalPathOf(n)));
}

TEST_F(EngineWorkerFlow, ARestartGivesTheConnectionBackBeforeItIsPosted) {
  std::atomic<int> calls{0};
  std::atomic<bool> firstDone{false};
  RegisterStreamDriver(StreamKindValues::WindowsMedia, SchemeClassValues::AnyScheme,
                       MakeFunctionDriver(TAttemptClose::Stream, [&](TVoskThread& th) {
    if (++calls == 1) {
      th.PostRestart(1, StartModeValues::Fresh);
      while (calls < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      firstDone = true;
      return;
    }
    while (!firstDone) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    th.SetConnState(ConnStateValues::Finished);
  }));
  int32_t n = AddTask("mms://h/live", StreamKindValues::WindowsMedia);
  ASSERT_TRUE(PumpUntil([&] { return State(n) == StateValues::Finished; }));
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(Logged("Internal error"));
  ExpectNothingRunning();
}

TEST_F(EngineWorkerFlow, ExitStopsAndJoinsTheWorkers) {
  UseHttp(WaitingDriver);
  AddTask("http://h/x1.bin");
  AddTask("http://h/x2.bin");
  ASSERT_TRUE(PumpUntil([] { return g_waiting == 2; }));
  EXPECT_EQ(hub->StopAndJoinWorkers(50), 2);
  for (int32_t s = 1; s <= VoskThreads.Quan(); ++s) EXPECT_EQ(VoskThreads.Thread(s), nullptr);
  EXPECT_EQ(g_waiting.load(), 0);
  ExpectNothingRunning();
  // Nothing starts any more.
  MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, 1, 11);
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(VoskThreads.Quan(), 2);
}

TEST_F(EngineWorkerFlow, TheRadioPanelResetsOnlyWhenItsOwnTaskEnds) {
  int32_t radio = AddTask("http://h/radio.mp3");
  int32_t other = AddTask("http://h/other.bin");
  g_by_task[radio] = WaitingDriver;
  g_by_task[other] = FinishDriver;
  UseHttp(ByTask);
  hub->RadioRecordingStarted(radio);
  ASSERT_TRUE(PumpUntil([&] { return State(other) == StateValues::Finished && g_waiting == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return Seen(WM_VOSKTHREADENDED) == 1; }));
  EXPECT_EQ(view.Count("ResetRadioPanel"), 0);
  EXPECT_TRUE(hub->RadioRecording());
  PostStopConnection(radio, 0, 0);
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(view.Count("ResetRadioPanel"), 1);
  EXPECT_FALSE(hub->RadioRecording());
}

// A radio task that ends without ever running a worker, or whose worker finds no driver,
// still puts the panel back to "Download", and its status text says why.
TEST_F(EngineWorkerFlow, TheRadioPanelResetsWhenItsTaskNeverRuns) {
  struct Case {
    const char* what;
    const char* url;
    uint8_t kind;
    bool missingFolder;
    const char* why;  // in the status text
  } cases[] = {
      {"no scheme the program knows", "htp:/x", StreamKindValues::Mp3Stream, false, "URL error"},
      {"no save folder", "http://h/radio.mp3", StreamKindValues::Mp3Stream, true, "disk does not exist"},
      {"no driver for the kind", "mms://h/radio.wmv", StreamKindValues::WindowsMedia, false, "No downloader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view.calls.clear();
    const int32_t n = AddTask(c.url, c.kind);
    if (c.missingFolder) {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAt(n)->SaveFolder = "";
    }
    hub->RadioRecordingStarted(n);
    EXPECT_TRUE(PumpUntil([this] { return view.Count("ResetRadioPanel") == 1; }));
    EXPECT_FALSE(hub->RadioRecording());
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->State, StateValues::Error);
    EXPECT_NE(TaskAt(n)->StatusText.find(c.why), std::string::npos) << TaskAt(n)->StatusText;
  }
}

// Stream addresses typed into the radio panel that it records as no stream kind of their own:
// the worker stops the task before anything connects, and the panel is back on Download.
TEST_F(EngineWorkerFlow, ThePanelsOtherStreamSchemesAreRefusedBeforeAnyConnection) {
  std::atomic<int> httpRuns{0};
  UseHttp([&httpRuns](TVoskThread& th) {
    ++httpRuns;
    ErrorDriver(th);
  });
  const char* const urls[] = {"rtsp://127.0.0.1:1/a.sdp", "pnm://127.0.0.1:1/a.rm", "rtmp://127.0.0.1:1/live/a",
                              "RTMPT://127.0.0.1:1/live/a", "rtmpe://127.0.0.1:1/vod/mp4:a.mp4"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    view.calls.clear();
    const int32_t n = AddRadioDownTask(url);
    ASSERT_GT(n, 0);
    hub->RadioRecordingStarted(n);
    ASSERT_TRUE(PumpUntil([this] { return view.Count("ResetRadioPanel") == 1; })) << LogDump();
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_FALSE(hub->RadioRecording());
    EXPECT_EQ(State(n), StateValues::Stopped);
    std::lock_guard<std::mutex> g(logLock);
    const bool refused = std::any_of(log.begin(), log.end(), [n](const TTaskLogLine& l) {
      return l.TaskIndex == n - 1 &&
             l.Text == "This URL is streaming media URL, please update it to streaming media downloads.";
    });
    EXPECT_TRUE(refused);
  }
  EXPECT_EQ(httpRuns.load(), 0);
  ExpectNothingRunning();
}

// Whatever ended the task, the watchdog's tick notices it.
TEST_F(EngineWorkerFlow, TheWatchdogTickResetsTheRadioPanelOfAnEndedTask) {
  const int32_t n = AddTask("http://h/radio.mp3", StreamKindValues::Mp3Stream);
  // Nothing pumps the queue: the task waits, then ends as a failed start leaves it.
  hub->RadioRecordingStarted(n);
  hub->CheckTimeoutThreadIDTimer();
  EXPECT_EQ(view.Count("ResetRadioPanel"), 0);  // still waiting to start
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAt(n)->State = StateValues::Stopped;
    TaskAt(n)->StatusText = "Start failed: test";
  }
  hub->CheckTimeoutThreadIDTimer();
  EXPECT_EQ(view.Count("ResetRadioPanel"), 1);
  EXPECT_FALSE(hub->RadioRecording());
}

TEST_F(EngineWorkerFlow, TheRefetchThreadRunsOnceAtATimeAndCanBeStopped) {
  int32_t parent = DownTasks.Append();
  int32_t child = DownTasks.Append();
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAt(parent)->SourceURL = "http://h/page.html";
    TaskAt(child)->ParentID = TaskAt(parent)->TaskID;
    TaskAt(child)->RefetchAsked = 1;
  }
  UseHttp(WaitingDriver);
  MainWindowQueue::Instance().PostMessage(WM_REFETCHPARENT, child, 0);
  MainWindowQueue::Instance().PostMessage(WM_REFETCHPARENT, child, 0);
  ASSERT_TRUE(PumpUntil([] { return g_waiting == 1; }));
  EXPECT_EQ(DownTasks.Count(), 3);  // one copy only
  const int32_t copy = 3;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    EXPECT_EQ(TaskAt(copy)->TaskKind, TaskKindValues::RefetchCopy);
    EXPECT_EQ(TaskAt(copy)->SourceURL, "http://h/page.html");
    EXPECT_EQ(TaskAt(copy)->LocalPath, saveFolder + "page.html");
  }
  EXPECT_TRUE(RefetchThreadBusy);
  PostStopConnection(copy, 0, 0);
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_FALSE(RefetchThreadBusy);
  EXPECT_EQ(hub->RefetchWorker, nullptr);
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  EXPECT_EQ(TaskAt(child)->RefetchAsked, 0);
  EXPECT_EQ(Seen(WM_ALLTASKSDONE), 0);  // a re-fetch copy is no normal task
}

// A function driver whose attempts end in the general download's completion.
class GeneralCompletionDriver : public TStreamDriver {
 public:
  explicit GeneralCompletionDriver(std::function<void(TVoskThread&)> run)
      : inner_(MakeFunctionDriver(TAttemptClose::Download, std::move(run))) {}
  TAttemptClose Close() const override { return TAttemptClose::Download; }
  void Prepare(TVoskThread& th) const override { inner_->Prepare(th); }
  std::unique_ptr<TDriverSession> NewSession(TVoskThread& th) const override { return inner_->NewSession(th); }
  void Complete(TVoskThread& th) const override { CompleteDownload(th); }

 private:
  std::shared_ptr<const TStreamDriver> inner_;
};

// A playlist's addresses become child tasks, and the window is asked to expand the playlist's
// row after their rows; the finished plain file (the first child, started at once) is not.
TEST_F(EngineWorkerFlow, APlaylistsRowIsExpandedOnItsChildTasks) {
  AutoDownloadRAMURLs = true;
  RegisterGeneralDriver(SchemeClassValues::Http, std::make_shared<GeneralCompletionDriver>([](TVoskThread& th) {
    std::string path, url;
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      path = TaskAt(th.TaskNo)->LocalPath + ".kaplo";
      url = TaskAt(th.TaskNo)->SourceURL;
    }
    const std::string body =
        url.ends_with(".pls")
            ? "[playlist]\nNumberOfEntries=2\nFile1=http://media.test/one.bin\nFile2=http://media.test/two.bin\n"
            : "0123456789";
    ForceFolderPath(path.substr(0, path.rfind('/') + 1));
    sqtest::WriteFile(path, body);
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(th.TaskNo);
    t->TotalSize = static_cast<int64_t>(body.size());
    t->BytesReceived = t->TotalSize;
    th.SetConnState(ConnStateValues::Finished);
  }));
  const int32_t n = AddTask("http://h/list.pls");
  ASSERT_TRUE(PumpUntil([&] { return DownTaskQuan.load() == 3; }));
  ASSERT_TRUE(PumpUntilIdle());
  std::vector<std::string> asked;
  for (const std::string& c : view.calls)
    if (c.starts_with("ExpandTaskNode")) asked.push_back(c);
  EXPECT_EQ(asked, std::vector<std::string>{"ExpandTaskNode " + std::to_string(n)});
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->IsFolder, 1);
  EXPECT_EQ(TaskAt(n)->NodeExpanded, 1);
  for (int32_t child : {2, 3}) {
    EXPECT_EQ(TaskAt(child)->ParentID, TaskAt(n)->TaskID);
    EXPECT_EQ(TaskAt(child)->NodeExpanded, 0);
  }
}

TEST_F(EngineWorkerFlow, AMediaCheckResetsTheCheckerAndNeverEndsAllTasks) {
  UseHttp(ErrorDriver);
  int32_t n = AddTask("http://h/probe.asx");
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAt(n)->TaskKind = TaskKindValues::MediaCheck;
  }
  CheckerTaskNo = n;
  ASSERT_TRUE(PumpUntilIdle());
  MainWindowQueue::Instance().WaitAndDrain(20);
  EXPECT_EQ(CheckerTaskNo.load(), 0);
  EXPECT_EQ(view.Count("CheckerButton Check"), 1);
  EXPECT_EQ(Seen(WM_ALLTASKSDONE), 0);
  EXPECT_TRUE(RunningTasks.Empty());
}

TEST_F(EngineWorkerFlow, AFinishedFileIsHandedToTheConverter) {
  NeedConvert = true;
  ConvID = 2;
  UseHttp(FinishDriver);
  int32_t n = AddTask("http://h/conv.mp3");
  ASSERT_TRUE(PumpUntilIdle());
  MainWindowQueue::Instance().WaitAndDrain(20);
  EXPECT_EQ(Seen(WM_CONVERTTASKFILE), 1);
  EXPECT_EQ(ConvertAddQueue.Snapshot(), (std::vector<std::string>{std::to_string(n)}));
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->ConvertState, ConvertStateValues::Waiting);
}

// The completion goes by the options the attempt started with, not by a change made meanwhile.
TEST_F(EngineWorkerFlow, TheConversionChoiceIsTheOneTheAttemptStartedWith) {
  NeedConvert = true;
  ConvID = 2;
  UseHttp([](TVoskThread& th) {
    NeedConvert = false;
    ConvID = 0;
    FinishDriver(th);
  });
  int32_t n = AddTask("http://h/conv.mp3");
  ASSERT_TRUE(PumpUntilIdle());
  MainWindowQueue::Instance().WaitAndDrain(20);
  EXPECT_EQ(Seen(WM_CONVERTTASKFILE), 1);
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->ConvertState, ConvertStateValues::Waiting);
}

TEST_F(EngineWorkerFlow, AVideoPageRestartsOnceOnItsMediaAddress) {
  std::atomic<int> passes{0};
  std::vector<std::string> fetched;  // worker thread only, read after the join
  UseHttp([&](TVoskThread& th) {
    ++passes;
    fetched.push_back(SplitTaskUrl(th.TaskNo, th.RunOptions).Host);
    FinishDriver(th);
  });
  TVoskHooks d;
  d.ReadVideoPage = [](TVoskThread& th) {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAt(th.TaskNo)->PageTitle = "Clip";
    return std::string("  http://media/v.flv ");
  };
  SetVoskHooks(d);
  int32_t n = AddTask("http://page/watch", StreamKindValues::FlashVideo);
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(passes.load(), 2);
  EXPECT_EQ(fetched, (std::vector<std::string>{"page", "media"}));
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->MediaURL, "http://media/v.flv");
    EXPECT_EQ(TaskAt(n)->FileName, "Clip.MP4");
    EXPECT_EQ(TaskAt(n)->ReadReply().PageReadQuan, 1);  // once per run
    EXPECT_EQ(TaskAt(n)->State, StateValues::Finished);
  }
  EXPECT_TRUE(Exists(saveFolder + "Clip.MP4"));
  EXPECT_EQ(History("http://page/watch"),
            (std::vector<std::string>{"Start to download", "Download ??? code 1", "Download Finished"}));
  ExpectNothingRunning();
}

TEST_F(EngineWorkerFlow, AVideoPageWithoutAnHttpAddressIsNotRestarted) {
  std::atomic<int> passes{0};
  UseHttp([&](TVoskThread& th) {
    ++passes;
    FinishDriver(th);
  });
  TVoskHooks d;
  d.ReadVideoPage = [](TVoskThread&) { return std::string("rtmp://media/v"); };
  SetVoskHooks(d);
  AddTask("http://page/watch2", StreamKindValues::FlashVideo);
  ASSERT_TRUE(PumpUntilIdle());
  ASSERT_TRUE(PumpUntil([&] { return Seen(WM_ALLTASKSDONE) == 1; }));
  EXPECT_EQ(passes.load(), 1);
  ExpectNothingRunning();
}

TEST_F(EngineWorkerFlow, APageThatIsAStreamRestartsAsAnMp3Recording) {
  std::vector<uint8_t> kinds;  // worker thread only, read after the join
  UseHttp([&](TVoskThread& th) {
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      kinds.push_back(TaskAt(th.TaskNo)->StreamKind);
    }
    FinishDriver(th);
    if (kinds.size() == 1) th.RestartAsStream = 1;
  });
  int32_t n = AddTask("http://radio/status.html");
  ASSERT_TRUE(PumpUntilIdle());
  ASSERT_TRUE(PumpUntil([&] { return Seen(WM_ALLTASKSDONE) == 1; }));
  EXPECT_EQ(kinds, (std::vector<uint8_t>{StreamKindValues::GeneralFile, StreamKindValues::Mp3Stream}));
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->RedirectURL, "http://radio/status.html");
    EXPECT_EQ(TaskAt(n)->State, StateValues::Finished);
  }
  EXPECT_EQ(History("http://radio/status.html"),
            (std::vector<std::string>{"Start to download", "Download Error", "Download Finished"}));
  ExpectNothingRunning();
}

TEST_F(EngineWorkerFlow, AStationRecordingContinuesUnlessItsScheduleHasEnded) {
  std::tm noon{};
  noon.tm_year = 110;
  noon.tm_mon = 4;
  noon.tm_mday = 6;
  noon.tm_hour = 12;
  SetTaskClockForTests(&noon);
  TLiveBroadcaseInfo st;
  st.LBKind = 1;
  st.LBID = 7;
  st.LBURL = " http://radio/live ";
  st.LBSaveFolder = saveFolder;
  st.LBContinueLive = 1;
  const int32_t entry = AppendLiveBroadcast(st);
  std::atomic<int> passes{0};
  UseHttp([&](TVoskThread& th) {
    FinishDriver(th);
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAt(th.TaskNo)->Icy().IcyReply = 1;
    // The second recording ends after the station's scheduled end.
    if (++passes == 2) {
      LiveBroadcast(entry)->LBScheMode = 1;
      LiveBroadcast(entry)->LBEndTime = "11:59:00";
    }
  });
  ASSERT_TRUE(AddDownTask({.Url = "http://radio/live", .Category = "!7", .StartNow = true}));
  ASSERT_TRUE(PumpUntil([&] { return passes == 2; }))
      << passes << " recordings";
  ASSERT_TRUE(PumpUntilIdle());
  MainWindowQueue::Instance().WaitAndDrain(30);
  EXPECT_EQ(DownTasks.Count(), 2);
  EXPECT_EQ(TaskAt(2)->SourceURL, "http://radio/live");
  EXPECT_EQ(TaskAt(2)->CategoryKey, "!7");
  EXPECT_EQ(LiveBroadcast(entry)->LBRecQuan, 1);
  ExpectNothingRunning();
}

TEST_F(EngineWorkerFlow, ConnectionTwelveStartsFromItsMessage) {
  std::atomic<int32_t> conn{0}, mode{0};
  UseHttp([&](TVoskThread& th) {
    conn = th.ConnNo;
    mode = th.StartMode;
  });
  int32_t n = DownTasks.Append();
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->SourceURL = "http://h/big.iso";
    t->PimsQuan = 12;
    t->PimDownLogs.assign(12, SavePimDownLog{});
    t->State = StateValues::Running;
  }
  MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, n, EncodeConnStart(12, StartModeValues::Extra));
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(conn.load(), 12);
  EXPECT_EQ(mode.load(), StartModeValues::Extra);
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->PimDownLogs[11].ThreadSlot, 1);
  EXPECT_EQ(TaskAt(n)->RunningPimsQuan, 0);
}

}  // namespace
