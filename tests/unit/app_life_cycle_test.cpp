#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/main_life_cycle.h"
#include "app/shell/main_window_globals.h"
#include "app/stations/radio_panel.h"
#include "app/shell/system_critical.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "radio_panel_fakes.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/pending_addresses.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/thread_slots.h"

namespace {

class RecordingLifeCycleView : public LifeCycleView {
 public:
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    log.push_back("ask");
    return answer;
  }
  void StopTimers() override { log.push_back("timers"); }
  void DisableTrayIcon() override { log.push_back("tray"); }
  void ProcessMessages() override {
    ++rounds;
    if (onRound) onRound();
  }
  void CloseMainWindow() override { log.push_back("close"); }

  bool answer = true;
  std::vector<std::string> questions;
  std::vector<std::string> log;
  int rounds = 0;
  std::function<void()> onRound;
};

class AppLifeCycle : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    ExitStarted = false;
    AppClosing = 0;
    RunningTaskQuan = 0;
    CaptureRecQuan = 0;
    RunningTasks.Clear();
    FirstShowDone = false;
    MainFormShown = false;
  }
  LifeCycleActions Actions(std::vector<std::string>& log) {
    return {[&log] { log.push_back("stop"); }, [&log] { log.push_back("end-workers"); }};
  }
};

TEST_F(AppLifeCycle, ExitWithNothingRunningAsksNothing) {
  RecordingLifeCycleView view;
  DownButExitClick(view, Actions(view.log));
  EXPECT_TRUE(view.questions.empty());
  EXPECT_EQ(AppClosing.load(), 1);
  EXPECT_TRUE(ExitStarted);
  EXPECT_EQ(view.log,
            (std::vector<std::string>{"timers", "tray", "stop", "end-workers", "close"}));
  EXPECT_EQ(view.rounds, 0);  // RunningTasks was empty: no wait
}

TEST_F(AppLifeCycle, ExitWithARunningTaskAsksAndNoKeepsEverything) {
  RunningTaskQuan = 1;
  RunningTasks.Add(1);
  RecordingLifeCycleView view;
  view.answer = false;
  DownButExitClick(view, Actions(view.log));
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0], "\nLinks(s) are ripping, exit?");
  EXPECT_FALSE(ExitStarted);
  EXPECT_EQ(AppClosing.load(), 0);
  EXPECT_EQ(view.log, (std::vector<std::string>{"ask"}));

  // A later exit asks again; Yes stops the tasks and waits until RunningTasks empties.
  view.answer = true;
  view.onRound = [&] {
    if (view.rounds == 3) RunningTasks.Clear();
  };
  DownButExitClick(view, Actions(view.log));
  EXPECT_EQ(view.questions.size(), 2u);
  EXPECT_EQ(view.rounds, 3);
  EXPECT_EQ(view.log, (std::vector<std::string>{"ask", "ask", "timers", "tray", "stop",
                                                "end-workers", "close"}));
}

// A termination signal runs the same exit without asking, even while tasks record.
TEST_F(AppLifeCycle, ExitOnASignalDoesNotAsk) {
  RunningTaskQuan = 1;
  CaptureRecQuan = 1;
  RunningTasks.Add(1);
  RecordingLifeCycleView view;
  view.answer = false;
  view.onRound = [&] { RunningTasks.Clear(); };
  DownButExitClick(view, Actions(view.log), ExitWaitMs, false);
  EXPECT_TRUE(view.questions.empty());
  EXPECT_EQ(AppClosing.load(), 1);
  EXPECT_EQ(view.log, (std::vector<std::string>{"timers", "tray", "stop", "end-workers", "close"}));
}

TEST_F(AppLifeCycle, CaptureRecordingsAreNamedInTheQuestion) {
  CaptureRecQuan = 2;
  RecordingLifeCycleView view;
  view.answer = false;
  DownButExitClick(view, Actions(view.log));
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0], "2 link(s) are recording\nLinks(s) are ripping, exit?");
}

TEST_F(AppLifeCycle, TheWaitIsBoundedAndAnExitClickDuringItDoesNothing) {
  RunningTasks.Add(1);  // never empties
  RecordingLifeCycleView view;
  int nested = 0;
  view.onRound = [&] {
    if (view.rounds == 1) {
      // The exit command reached again while the first exit waits.
      RecordingLifeCycleView other;
      DownButExitClick(other, Actions(other.log));
      nested = int(other.log.size());
    }
  };
  const uint32_t start = GetTickCount();
  DownButExitClick(view, Actions(view.log), 60);
  const uint32_t took = TickDiff(GetTickCount(), start);
  EXPECT_GE(took, 60u);
  EXPECT_LT(took, 2000u);
  EXPECT_EQ(nested, 0);
  // The workers are ended after the wait, before the window closes.
  ASSERT_GE(view.log.size(), 2u);
  EXPECT_EQ(view.log[view.log.size() - 2], "end-workers");
  EXPECT_EQ(view.log.back(), "close");
}

TEST_F(AppLifeCycle, AnErrorWhileStoppingStillEndsWorkersAndCloses) {
  RecordingLifeCycleView view;
  LifeCycleActions actions{[] { throw std::runtime_error("stop failed"); },
                           [&] { view.log.push_back("end-workers"); }};
  DownButExitClick(view, actions);
  EXPECT_EQ(view.log, (std::vector<std::string>{"timers", "tray", "end-workers", "close"}));
}

// The display is gone: the exit runs with no window, also while another exit waits (its
// question open, say). It stops the tasks and serves the main window's queue while they end (a
// worker that waits for its message to be handled ends only then), then ends the workers.
TEST_F(AppLifeCycle, ExitWithoutWindowsServesTheQueueAndEndsTheWorkers) {
  MainWindowQueue& q = MainWindowQueue::Instance();
  q.Reset();
  q.SetMainThread(std::this_thread::get_id());
  std::vector<std::string> log;
  q.SetHandler([&](const TMessage&) {
    log.push_back("handled");
    return int64_t(1);
  });
  ExitStarted = true;
  RunningTasks.Add(1);
  std::thread worker;
  LifeCycleActions actions{[&] {
                             log.push_back("stop");
                             worker = std::thread([] {
                               MainWindowQueue::Instance().SendMessage(WM_USER + 1);
                               RunningTasks.Clear();
                             });
                           },
                           [&] { log.push_back("end-workers"); }};
  // The bound only stops a hang: the worker ends as soon as its message is handled.
  ExitWithoutWindows(actions, 60000);
  // A message left unhandled would keep the worker waiting.
  q.Reset();
  worker.join();
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "handled", "end-workers"}));
  EXPECT_EQ(AppClosing.load(), 1);
  EXPECT_TRUE(ExitStarted);
}

TEST_F(AppLifeCycle, FirstShowPartsRunOnce) {
  RunSlots[2] = 1;
  BusyRunSlotQuan = 3;
  EXPECT_TRUE(MainFormShowFirstTime());
  EXPECT_TRUE(FirstShowDone);
  EXPECT_TRUE(MainFormShown);
  EXPECT_EQ(RunSlots[2].load(), 0);
  EXPECT_EQ(BusyRunSlotQuan.load(), 0);
  EXPECT_EQ(RunSlotQuan.load(), 8);
  EXPECT_EQ(SelCategoryId.load(), 1);

  // A running RTMP task takes a slot; showing the window again must not give it away.
  RunSlots[0] = 1;
  BusyRunSlotQuan = 1;
  MainFormShowEveryTime();
  EXPECT_FALSE(MainFormShowFirstTime());
  EXPECT_EQ(RunSlots[0].load(), 1);
  EXPECT_EQ(BusyRunSlotQuan.load(), 1);
  ResetRunSlots();
}

TEST_F(AppLifeCycle, StartUpRequests) {
  CmdLineListFile.clear();
  NotifyWinInfoQuan = 0;
  EXPECT_FALSE(NeedAddDialogAtStart());
  SetSinglePendingAddress("http://a/", "");
  EXPECT_TRUE(NeedAddDialogAtStart());
  NotifyWinInfoQuan = 0;
  CmdLineListFile = "/tmp/list";
  EXPECT_TRUE(NeedAddDialogAtStart());
  CmdLineListFile.clear();

  const bool savedAuto = AutoCheckUpdate;
  const std::string savedDate = LastCheckDate;
  AutoCheckUpdate = true;
  LastCheckDate = "20240101";
  EXPECT_TRUE(NeedVersionCheckAtStart("20240102"));
  EXPECT_FALSE(NeedVersionCheckAtStart("20240101"));
  AutoCheckUpdate = false;
  EXPECT_FALSE(NeedVersionCheckAtStart("20240102"));
  AutoCheckUpdate = savedAuto;
  LastCheckDate = savedDate;
}

// ---------------------------------------------------------------- radio panel

using sqtest::RecordingRadioView;

class AppRadioPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    RadioRecording = false;
    RadioTaskNo = 0;
    actions.AddRadioTask = [this](const std::string& url) {
      added.push_back(url);
      return addResult;
    };
    actions.StopAllTasks = [this] { ++stops; };
  }
  void TearDown() override {
    RadioRecording = false;
    RadioTaskNo = 0;
  }
  RadioPanelActions actions;
  std::vector<std::string> added;
  int32_t addResult = 5;
  int stops = 0;
};

TEST_F(AppRadioPanel, BlankAddressDoesNothing) {
  RecordingRadioView view;
  view.link = "   \t ";
  ButtRadioDownloadClick(view, actions);
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(view.caption, "Download");
  EXPECT_TRUE(view.editable);
  EXPECT_FALSE(RadioRecording);
}

TEST_F(AppRadioPanel, DownloadAddsTheTrimmedAddressThenStopAsks) {
  RecordingRadioView view;
  view.link = "  http://127.0.0.1:8000/live  ";
  ButtRadioDownloadClick(view, actions);
  ASSERT_EQ(added, (std::vector<std::string>{"http://127.0.0.1:8000/live"}));
  EXPECT_EQ(view.caption, "Stop");
  EXPECT_FALSE(view.editable);
  EXPECT_EQ(view.cleared, (std::vector<bool>{true}));
  EXPECT_TRUE(RadioRecording);
  EXPECT_EQ(RadioTaskNo.load(), 5);

  // A second press asks; No keeps the recording and never adds a second task.
  view.answer = false;
  ButtRadioDownloadClick(view, actions);
  EXPECT_EQ(view.questions, (std::vector<std::string>{"Downloading radio, continue to stop?"}));
  EXPECT_EQ(added.size(), 1u);
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(view.caption, "Stop");
  EXPECT_TRUE(RadioRecording);

  view.answer = true;
  ButtRadioDownloadClick(view, actions);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(added.size(), 1u);
  EXPECT_EQ(view.caption, "Download");
  EXPECT_TRUE(view.editable);
  EXPECT_EQ(view.cleared.back(), false);  // only the speed line
  EXPECT_FALSE(RadioRecording);
  EXPECT_EQ(RadioTaskNo.load(), 0);
}

TEST_F(AppRadioPanel, ATaskThatCouldNotBeAddedLeavesThePanelIdle) {
  addResult = 0;
  RecordingRadioView view;
  view.link = "http://127.0.0.1:1/";
  ButtRadioDownloadClick(view, actions);
  EXPECT_EQ(added.size(), 1u);
  EXPECT_EQ(view.caption, "Download");
  EXPECT_TRUE(view.editable);
  EXPECT_FALSE(RadioRecording);
}

TEST_F(AppRadioPanel, WorkerEndResetsThePanel) {
  RecordingRadioView view;
  view.link = "http://h/";
  ButtRadioDownloadClick(view, actions);
  ResetRadioPanel(view);
  EXPECT_EQ(view.caption, "Download");
  EXPECT_TRUE(view.editable);
  EXPECT_FALSE(RadioRecording);
  EXPECT_TRUE(view.questions.empty());
}

// ---------------------------------------------------------------- system-awake guard

class CountingAwakeHook : public AwakeHook {
 public:
  uint32_t SetThreadExecutionState(uint32_t flags) override {
    calls.push_back(flags);
    return ES_CONTINUOUS;
  }
  std::vector<uint32_t> calls;
};

TEST(AppSystemCritical, OnlyChangesReachTheSystem) {
  auto hook = std::make_shared<CountingAwakeHook>();
  {
    TSystemCritical guard(hook);
    EXPECT_FALSE(guard.Critical());
    EXPECT_TRUE(hook->calls.empty());  // construction asks nothing
    guard.SetCritical(true);
    guard.SetCritical(true);
    ASSERT_EQ(hook->calls.size(), 1u);
    EXPECT_EQ(hook->calls[0], ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    guard.SetCritical(false);
    ASSERT_EQ(hook->calls.size(), 2u);
    EXPECT_EQ(hook->calls[1], ES_CONTINUOUS);
  }
  EXPECT_EQ(hook->calls.size(), 2u);

  // The program's instance starts switched off and a run that never sets it asks nothing.
  auto quiet = std::make_shared<CountingAwakeHook>();
  SystemCritical().SetHook(quiet);
  EXPECT_FALSE(SystemCritical().Critical());
  SystemCritical().SetCritical(false);
  EXPECT_TRUE(quiet->calls.empty());
  SystemCritical().SetHook(nullptr);
}

}  // namespace
