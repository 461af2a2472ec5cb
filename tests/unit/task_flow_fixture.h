/*
 * Lets a test run code that works on global state and then read back what that code asked of the
 * user interface. Two recorders stand in for the views, turning calls into text entries, task
 * numbers or counts, and the fixture registers them before each test and withdraws them
 * afterwards. Messages posted to the main window take a separate path: they wait in the queue
 * until it is drained, when a handler copies them into a list. As the task table, queues, counters
 * and options are process-wide, they are reset both before and after each test.
 */
#pragma once
// Shared set-up for the add, start and stop tests: an empty task table, empty queues, zeroed
// counters, the test thread as the main thread, a recording main view and a message recorder.
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "task_clock_fix.h"
#include "platform/main_window_queue.h"
#include "stations/checker_globals.h"
#include "stations/station_table.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "option_globals.h"
#include "test_env.h"
#include "view/main_view.h"
#include "view/task_view.h"

namespace sqtest {

// The subjects the add, start and stop code asks of; every call is recorded by name.
struct RecordingMainView : StationTreeRequests,
                           CheckerRequests,
                           ConnLogRequests,
                           TaskListRequests,
                           TrayRequests,
                           WindowRequests {
  // Entries keep call order and hold the name followed by the recorded arguments, so a call for
  // task 3 reads "ResetTaskRow 3".
  std::vector<std::string> calls;
  // It is compared with the whole entry, arguments included: "ShowTaskInfo 3" fails for task 3
  // only, while a bare "ShowTaskInfo" matches no call.
  std::string throwOn;  // a call name that raises instead of recording

  // The throw comes before the push, so a failing call leaves no entry, and it fails again each
  // time until throwOn is changed.
  void Note(const std::string& c) {
    if (c == throwOn) throw std::runtime_error("view failed");
    calls.push_back(c);
  }
  static std::string N(int32_t n) { return " " + std::to_string(n); }
  void RefreshStationTree() override { Note("RefreshStationTree"); }
  void AddStationRecordRow(int32_t n) override { Note("AddStationRecordRow" + N(n)); }
  void ShowStationChild(int32_t n) override { Note("ShowStationChild" + N(n)); }
  void RepaintStationRecords() override { Note("RepaintStationRecords"); }
  void EnableCheckerButton() override { Note("EnableCheckerButton"); }
  void SetCheckerButtonCaption(const std::string& c) override { Note("SetCheckerButtonCaption " + c); }
  void SetCheckerStatus(const std::string& t) override { Note("SetCheckerStatus " + t); }
  void ShowCheckResult(int32_t no, int64_t, int64_t, bool) override { Note("ShowCheckResult " + std::to_string(no)); }
  void ShowMetafileUrlsButton() override { Note("ShowMetafileUrlsButton"); }
  void ClearConnLogList() override { Note("ClearConnLogList"); }
  // The second and last arguments are dropped, so a test cannot tell two rows apart by them.
  void AppendTaskLogRow(int32_t target, const std::string&, const std::string& text, int32_t) override {
    Note("AppendTaskLogRow" + N(target) + " " + text);
  }
  void ResetTaskRow(int32_t n) override { Note("ResetTaskRow" + N(n)); }
  void RepaintTaskList() override { Note("RepaintTaskList"); }
  void ShowTaskInfo(int32_t n) override { Note("ShowTaskInfo" + N(n)); }
  void ExpandTaskNode(int32_t n) override { Note("ExpandTaskNode" + N(n)); }
  void StartTrayAnimation() override { Note("StartTrayAnimation"); }
  void StopTrayAnimation() override { Note("StopTrayAnimation"); }
  void ShowTrayBalloon(const std::string& title, const std::string&, int32_t) override {
    Note("ShowTrayBalloon " + title);
  }
  void ClosePleaseWait() override { Note("ClosePleaseWait"); }
  void ShowMetafileUrls() override { Note("ShowMetafileUrls"); }
  void ShowShutdownWindow() override { Note("ShowShutdownWindow"); }

  // Matches complete entries, not prefixes: after "ResetTaskRow 3", asking for "ResetTaskRow"
  // gives false.
  bool Saw(const std::string& c) const {
    for (const auto& x : calls)
      if (x == c) return true;
    return false;
  }
};

// The task list and category tree requests.
struct RecordingTaskView : TaskViewRequests {
  std::vector<int32_t> refreshed;  // RefreshTaskNode, in order
  int categoryRefreshes = 0;
  void RefreshTaskNode(int32_t n) override { refreshed.push_back(n); }
  // Repaints and selections leave no trace here, so a test cannot assert on them through this
  // recorder.
  void RepaintTaskNode(int32_t) override {}
  void SelectTaskInList(int32_t) override {}
  void RefreshCategoryTree() override { ++categoryRefreshes; }
  bool Refreshed(int32_t n) const {
    for (int32_t x : refreshed)
      if (x == n) return true;
    return false;
  }
};

class TaskFlowTest : public ::testing::Test {
 protected:
  // Put back after the test, whatever it or the code under test set.
  sqtest::KeepOptionsWithoutDefault keep_options_;

  void SetUp() override {
    ResetModel();
    // Defaults come first so that the values pinned below win over them.
    InitDefaultOptions();
    DownloadFolder = MakeTempDir("save") + "/";
    DefaultDownToPath = DownloadFolder;
    DefaultCategoryTree = "30";
    DefaultPimsQuan = 2;
    MaxDownTaskLimit = 5;
    RButDefaultDown = 1;
    CreatelocalfolderrefertoURL = false;
    CBoxAddDateToLocalFileName = false;
    CBoxAddTimeToLocalFileName = false;
    AutoShutDown = false;
    Defaultauthentication = 0;
    DefaultAuthName.clear();
    DefaultAuthPassword.clear();
    MainWindowQueue& q = MainWindowQueue::Instance();
    q.Reset();
    q.SetMainThread(std::this_thread::get_id());
    // The handler captures this fixture, so it must not run once the fixture is gone. Every
    // message is answered with 0.
    q.SetHandler([this](const TMessage& m) {
      posted.push_back(m);
      return int64_t{0};
    });
    InstallViews(&view);
    SetTaskViewRequests(&taskView);
  }

  void TearDown() override {
    // The views are members that die soon after this method, so null replaces them while they
    // still exist.
    SetMainView(nullptr);
    SetTaskViewRequests(nullptr);
    MainWindowQueue::Instance().Reset();
    SetTaskClockForTests(nullptr);
    ResetModel();
    // keep_options_ is destroyed after this method returns, so the values it puts back land on top
    // of these defaults.
    InitDefaultOptions();
  }

  static void ResetModel() {
    DownTasks.Clear();
    SiteInfos.Clear();
    ResizeLiveBroadcasts(0);
    SelLiveBroadcaseKey.clear();
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks, &ScheduledTasks, &LiveWaitingTasks,
                               &LiveRunningTasks, &QtBuildQueue})
      l->Clear();
    QtBuildRunning.store(false);
    // The braced list deduces a single element type, so a counter of another type needs its own
    // store line.
    for (auto* c : {&AddedTaskQuan, &RunningTaskQuan, &WaitingTaskQuan, &ErrorTaskQuan,
                    &ScheduledTaskQuan, &CaptureRecQuan, &SelTaskNo, &SelConnNo, &CheckerTaskNo})
      c->store(0);
    StoppingAllTasks.store(false);
    AppClosing.store(0);
    ResetRunSlots();
  }

  // Messages posted to the main window so far, of one kind.
  std::vector<TMessage> Posted(uint32_t msg) {
    // Only the handler fills posted, so messages still queued would be missed without this. The
    // list is not emptied here: a second call returns the earlier matches again.
    MainWindowQueue::Instance().Drain();
    std::vector<TMessage> r;
    for (const auto& m : posted)
      if (m.Msg == msg) r.push_back(m);
    return r;
  }

  static void FixClock(int y, int mo, int d, int h, int mi, int s) { FixTaskClock(y, mo, d, h, mi, s); }

  std::string DownloadFolder;
  RecordingMainView view;
  RecordingTaskView taskView;
  std::vector<TMessage> posted;
};

}  // namespace sqtest
