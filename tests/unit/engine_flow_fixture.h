/*
 * Engine tests run the real hub, task model and workers here, with the view, clock and log sink
 * swapped for recorders and fakes. A test queues a task with AddTask, then pumps the main window's
 * queue on its own thread; the queue's handler notes each message and passes it to the hub. What
 * results is read back from the recorded strings, the message list, the log and the global task
 * model. Because that model is global, it is reset both before and after a test, and workers are
 * joined before the objects they may call are detached.
 */
#pragma once
// Shared set-up of the engine tests: the task model reset, the test thread as the main thread,
// a MainHub over a recording view, a fake clock, the task log sink recorded, and a pump.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/add_task.h"
#include "app/shell/main_hub.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "stations/checker_globals.h"
#include "stations/station_table.h"
#include "tasks/active_conn_keys.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "test_env.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/quiet_main_view.h"
#include "view/task_view.h"

namespace sqtest {

// Records the view requests of the hub and the workers; runs on the main (test) thread only.
struct EngineView : QuietMainView {
  // Holds a request's name, followed by a blank and its argument where one is kept, in order of
  // arrival.
  std::vector<std::string> calls;
  std::vector<std::string> balloons;
  std::vector<std::string> speedTexts;
  std::vector<std::string> captureCaptions;
  std::vector<std::string> logRows;

  void StopTrayAnimation() override { calls.push_back("StopTrayAnimation"); }
  void StartTrayAnimation() override { calls.push_back("StartTrayAnimation"); }
  void ShowTrayBalloon(const std::string& title, const std::string& text, int32_t seconds) override {
    balloons.push_back(title + "|" + text + "|" + std::to_string(seconds));
  }
  void ResetRadioPanel() override { calls.push_back("ResetRadioPanel"); }
  void SetCheckerButtonCaption(const std::string& c) override { calls.push_back("CheckerButton " + c); }
  void SetCheckerStatus(const std::string& t) override { calls.push_back("CheckerStatus " + t); }
  // Keeps only the number; the two sizes and the flag are dropped, so a test can't check them
  // here.
  void ShowCheckResult(int32_t no, int64_t, int64_t, bool) override {
    calls.push_back("CheckResult " + std::to_string(no));
  }
  void ShowMetafileUrlsButton() override { calls.push_back("MetafileUrlsButton"); }
  void SetSpeedText(const std::string& t) override { speedTexts.push_back(t); }
  void SetCaptureCaption(const std::string& t) override { captureCaptions.push_back(t); }
  void RepaintTaskList() override { calls.push_back("RepaintTaskList"); }
  void RepaintStationRecords() override { calls.push_back("RepaintStationRecords"); }
  void RepaintPodcastList() override { calls.push_back("RepaintPodcastList"); }
  void ShowTaskInfo(int32_t n) override { calls.push_back("ShowTaskInfo " + std::to_string(n)); }
  void ExpandTaskNode(int32_t n) override { calls.push_back("ExpandTaskNode " + std::to_string(n)); }
  void AppendTaskLogRow(int32_t target, const std::string& time, const std::string& text, int32_t image) override {
    logRows.push_back(std::to_string(target) + "|" + time + "|" + text + "|" + std::to_string(image));
  }
  void ShowMetafileUrls() override { calls.push_back("ShowMetafileUrls"); }
  void ShowShutdownWindow() override { calls.push_back("ShowShutdownWindow"); }

  // Compares whole entries: after ShowTaskInfo(2), Count("ShowTaskInfo 2") is 1 but
  // Count("ShowTaskInfo") is 0.
  int Count(const std::string& c) const {
    int n = 0;
    for (const auto& x : calls) n += x == c;
    return n;
  }
};

// Task list requests come from workers too: counted under a lock.
struct LockedTaskView : TaskViewRequests {
  // The counters are plain ints, so a test that reads them while workers still run must hold this
  // lock as well.
  std::mutex m;
  int nodeRefreshes = 0;
  int categoryRefreshes = 0;
  void RefreshTaskNode(int32_t) override {
    std::lock_guard<std::mutex> g(m);
    ++nodeRefreshes;
  }
  void RepaintTaskNode(int32_t) override {}
  void SelectTaskInList(int32_t) override {}
  void RefreshCategoryTree() override {
    std::lock_guard<std::mutex> g(m);
    ++categoryRefreshes;
  }
};

struct FakeHubClock : THubClock {
  // Atomic, so a test can move the time on while another thread reads it. The calendar time in
  // local has no such protection and is best set while no other thread can ask for it.
  std::atomic<uint64_t> tick{1000000};
  std::tm local{};
  uint64_t Tick() override { return tick.load(); }
  std::tm LocalNow() override { return local; }
};

class EngineFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetModel();
    InitDefaultOptions();
    // The closing slash lets a file name be appended directly to saveFolder.
    saveFolder = MakeTempDir("save") + "/";
    DefaultDownToPath = saveFolder;
    DefaultCategoryTree = "30";
    DefaultPimsQuan = 1;
    MaxDownTaskLimit = 20;
    MaxDownTaskQuan = 5;
    RButDefaultDown = 1;
    CreatelocalfolderrefertoURL = false;
    CBoxAddDateToLocalFileName = false;
    CBoxAddTimeToLocalFileName = false;
    AutoShutDown = false;
    DisableBalloon = false;
    NeedConvert = false;
    RetryWaitTime = 5;
    clock = std::make_shared<FakeHubClock>();
    // tm_year counts from 1900 and tm_mon from 0, so 110, 4 and 6 mean 6 May 2010, at 12:00.
    clock->local.tm_year = 110;
    clock->local.tm_mon = 4;
    clock->local.tm_mday = 6;
    clock->local.tm_hour = 12;
    MainWindowQueue& q = MainWindowQueue::Instance();
    q.Reset();
    q.SetMainThread(std::this_thread::get_id());
    hub = std::make_unique<MainHub>(view, clock);
    // The message is noted before the hub sees it, so Seen counts it whatever the hub does with
    // it. The result stays 0 unless HandleMessage sets it.
    q.SetHandler([this](const TMessage& m) {
      messages.push_back(m.Msg);
      int64_t r = 0;
      hub->HandleMessage(m, r);
      return r;
    });
    SetMainView(&view);
    SetTaskViewRequests(&taskView);
    // logLock is shared with Logged and LogDump, so lines can arrive from a worker while the test
    // searches the log.
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(logLock);
      log.push_back(l);
    });
    // Tests start with empty hooks and no stream drivers, and set those they need; TearDown puts
    // the default hooks back.
    SetVoskHooks(TVoskHooks{});
    ClearStreamDrivers();
  }

  void TearDown() override {
    SetTickCount64Source(nullptr);
    // Workers are stopped while the view, sinks and hub still exist. The drain that follows
    // delivers what they left in the queue, and its handler dereferences hub, so hub may only be
    // destroyed after it.
    if (hub) hub->StopAndJoinWorkers(0);
    MainWindowQueue::Instance().Drain();
    hub.reset();
    SetVoskHooks(DefaultVoskHooks());
    ClearStreamDrivers();
    SetMainView(nullptr);
    SetTaskViewRequests(nullptr);
    SetTaskLogSink(nullptr);
    MainWindowQueue::Instance().Reset();
    SetTaskClockForTests(nullptr);
    ResetModel();
    InitDefaultOptions();
  }

  // Takes no task lock while clearing, so it must run when no worker is alive: before the hub is
  // made, or after the workers are joined.
  static void ResetModel() {
    DownTasks.Clear();
    SiteInfos.Clear();
    ResizeLiveBroadcasts(0);
    VoskThreads.Clear();
    ActiveConnKeys.Clear();
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks, &ScheduledTasks, &LiveWaitingTasks,
                               &LiveRunningTasks, &ConvertAddQueue, &MergeQueue})
      l->Clear();
    for (auto* c : {&AddedTaskQuan, &RunningTaskQuan, &WaitingTaskQuan, &ErrorTaskQuan,
                    &ScheduledTaskQuan, &CaptureRecQuan, &SelTaskNo, &SelConnNo, &CheckerTaskNo,
                    &MergingTaskQuan})
      c->store(0);
    TotalRecvBytes = 0;
    TaskTreeDirty = false;
    StoppingAllTasks = false;
    AppClosing = 0;
    RefetchThreadBusy = false;
    MergeThreadBusy = 0;
    MergeFailed = 0;
    ResetRunSlots();
    std::lock_guard<std::mutex> g(HistoryLock);
    HistoryInfos.clear();
    HistoryQuan = 0;
  }

  // A task queued to start now (the pump starts it), of the stream kind and connections given.
  int32_t AddTask(const std::string& url, uint8_t kind = StreamKindValues::GeneralFile, int32_t conns = 1) {
    // Task numbers start at 1 and a new task goes last, so the count after adding is its number.
    // Kind and connections can still be set here because the task starts only when the queue is
    // pumped.
    EXPECT_TRUE(AddDownTask({.Url = url, .StartNow = true}));
    int32_t n = DownTaskQuan.load();
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = kind;
    t->PimsQuan = conns;
    // One log entry per connection, keeping the list as long as PimsQuan; ThreadOf checks its conn
    // against this length.
    t->PimDownLogs.assign(static_cast<size_t>(conns), SavePimDownLog{});
    return n;
  }

  // Pumps the main window's queue until pred holds; false after ms (a bound for a busy machine:
  // the waits end on their events long before it).
  bool PumpUntil(const std::function<bool()>& pred, int ms = 60000) {
    // Real steady time, so moving the fake clock neither shortens nor extends the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before any draining: if it already holds, the call returns with
    // queued messages left undelivered.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MainWindowQueue::Instance().WaitAndDrain(5);
    }
    return true;
  }

  // Pumps until a worker has run, nothing waits or runs any more and every worker has ended
  // and been joined.
  bool PumpUntilIdle(int ms = 60000) {
    return PumpUntil(
        [] {
          // Without the check for zero slots, the wait could end before any worker had started.
          // Slots count from 1 and stay counted once their thread is gone: after one finished task
          // Quan is 1 and Thread(1) is null.
          if (VoskThreads.Quan() == 0 || !WaitingTasks.Empty() || !RunningTasks.Empty()) return false;
          for (int32_t s = 1; s <= VoskThreads.Quan(); ++s)
            if (VoskThreads.Thread(s)) return false;
          // A message still queued could start further work, so empty lists alone don't mean idle.
          return MainWindowQueue::Instance().Pending() == 0;
        },
        ms);
  }

  int32_t State(int32_t n) {
    // The task must exist, since the result of TaskAt isn't checked for null here.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    return TaskAt(n)->State;
  }

  // Connections count from 1, so conn 1 reads entry 0; a missing task or a conn past the last
  // entry gives null. The slot is copied out and DownTaskLock released before the thread table is
  // asked, so the two are not nested. The returned pointer shares ownership, keeping the object
  // valid after its slot is emptied.
  std::shared_ptr<TVoskThread> ThreadOf(int32_t n, int32_t conn = 1) {
    int32_t slot = 0;
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      DownTaskInfo* t = TaskAt(n);
      if (t == nullptr || conn > static_cast<int32_t>(t->PimDownLogs.size())) return nullptr;
      slot = t->PimDownLogs[static_cast<size_t>(conn - 1)].ThreadSlot;
    }
    return VoskThreads.Thread(slot);
  }

  // Reads messages without a lock, so call it from the thread that pumps the queue.
  int Seen(uint32_t msg) const {
    int n = 0;
    for (uint32_t m : messages) n += m == msg;
    return n;
  }

  // History messages of the task's address, in order.
  static std::vector<std::string> History(const std::string& url) {
    // The texts are copied under the lock, so the caller can compare them while history still
    // grows.
    std::lock_guard<std::mutex> g(HistoryLock);
    std::vector<std::string> r;
    for (const THistoryInfo& h : HistoryInfos)
      if (h.HistoryURL == url) r.push_back(h.HistoryMessage);
    return r;
  }

  // Matches the whole text of a line, not a part of it.
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(logLock);
    for (const auto& l : log)
      if (l.Text == text) return true;
    return false;
  }

  // The task log so far, one line per row, for failure messages.
  std::string LogDump() {
    // ConnIndex counts from 0 and is printed from 1, matching the conn given to ThreadOf. logLock
    // isn't recursive, so don't call this while holding it.
    std::lock_guard<std::mutex> g(logLock);
    std::string r;
    for (const auto& l : log)
      r += "\n  [conn " + std::to_string(l.ConnIndex + 1) + " kind " + std::to_string(l.Kind) + "] " + l.Text;
    return r;
  }

  // Nothing counted as running any more.
  void ExpectNothingRunning() {
    // These checks don't stop at the first failure, so one run shows every counter or task that
    // was left behind.
    EXPECT_EQ(RunningTaskQuan.load(), 0);
    EXPECT_TRUE(RunningTasks.Empty());
    EXPECT_EQ(ActiveConnKeys.Count(), 0);
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    for (int32_t i = 1; i <= DownTasks.Count(); ++i) EXPECT_EQ(TaskAt(i)->RunningPimsQuan, 0) << "task " << i;
  }

  std::string saveFolder;
  std::shared_ptr<FakeHubClock> clock;
  // Declared before hub, and so destroyed after it, as members go in reverse order.
  EngineView view;
  LockedTaskView taskView;
  std::unique_ptr<MainHub> hub;
  std::vector<uint32_t> messages;
  std::mutex logLock;
  std::vector<TTaskLogLine> log;
};

}  // namespace sqtest
