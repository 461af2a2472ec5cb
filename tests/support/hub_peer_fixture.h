#pragma once
// The main window's side of a peer test that runs tasks through workers: the test thread as the
// main thread, a MainHub over quiet views, the task model reset, and a pump.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "option_globals.h"
#include "app/shell/main_hub.h"
#include "app/shell/main_life_cycle.h"
#include "app/shell/main_window_state.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/main_window_queue.h"
#include "stations/checker_globals.h"
#include "stations/station_table.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "view/main_view.h"
#include "view/quiet_main_view.h"
#include "view/task_view.h"

namespace sqtest {

using QuietView = QuietMainView;

struct QuietTaskView : TaskViewRequests {
  void RefreshTaskNode(int32_t) override {}
  void RepaintTaskNode(int32_t) override {}
  void SelectTaskInList(int32_t) override {}
  void RefreshCategoryTree() override {}
};

class HubPeerTest : public ::testing::Test {
 protected:
  // Put back after the test, whatever it or the code under test set.
  sqtest::KeepOptionsWithoutDefault keep_options_;

  // The queue's messages go to a new hub; onMessage sees each one first.
  void StartHub(std::function<void(const TMessage&)> onMessage = {}) {
    MainWindowQueue& q = MainWindowQueue::Instance();
    q.Reset();
    q.SetMainThread(std::this_thread::get_id());
    hub_ = std::make_unique<MainHub>(view_);
    q.SetHandler([this, onMessage](const TMessage& m) {
      int64_t r = 0;
      if (onMessage) onMessage(m);
      hub_->HandleMessage(m, r);
      return r;
    });
    SetMainView(&view_);
    SetTaskViewRequests(&task_view_);
  }

  // Joins the workers and undoes StartHub, the log sink, the drivers, the model and the options.
  void StopHub() {
    if (hub_) hub_->StopAndJoinWorkers(3000);
    hub_.reset();
    SetTaskLogSink(nullptr);
    SetMainView(nullptr);
    SetTaskViewRequests(nullptr);
    MainWindowQueue::Instance().Reset();
    SetVoskHooks(DefaultVoskHooks());
    ClearStreamDrivers();
    ResetModel();
    InitDefaultOptions();
  }

  static void ResetModel() {
    DownTasks.Clear();
    SiteInfos.Clear();
    VoskThreads.Clear();
    ResizeLiveBroadcasts(0);
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks, &ScheduledTasks, &ConvertAddQueue, &QtBuildQueue})
      l->Clear();
    QtBuildRunning.store(false);
    for (auto* c : {&AddedTaskQuan, &RunningTaskQuan, &WaitingTaskQuan, &ErrorTaskQuan, &ScheduledTaskQuan,
                    &SelTaskNo, &SelConnNo, &CheckerTaskNo})
      c->store(0);
    StoppingAllTasks.store(false);
    AppClosing.store(0);
  }

  static bool WorkersAlive() {
    for (int32_t s = 1; s <= VoskThreads.Quan(); ++s) {
      auto th = VoskThreads.Thread(s);
      if (th && !th->Ended()) return true;
    }
    return false;
  }

  // The program's exit with nothing asked, as a termination signal or a lost display runs it:
  // the tasks stopped while the main window's queue is served, the workers ended. The hub
  // starts nothing more.
  void ExitAsTheProgramDoes() {
    LifeCycleActions actions;
    actions.StopAllTasks = [] { StopAllDownTasks(); };
    actions.EndWorkers = [this] { hub_->StopAndJoinWorkers(0); };
    ExitWithoutWindows(actions);
  }

  // Pumps the main window's queue until pred holds or the time is up.
  static bool PumpUntil(const std::function<bool()>& pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      MainWindowQueue::Instance().WaitAndDrain(20);
      if (pred()) return true;
    }
    return pred();
  }

  QuietView view_;
  QuietTaskView task_view_;
  std::unique_ptr<MainHub> hub_;
};

}  // namespace sqtest
