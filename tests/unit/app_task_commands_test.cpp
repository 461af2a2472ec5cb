/*
 * Drives the task menu commands with lists of task numbers and checks what they do to the shared
 * task table, the waiting queue and the counters. No download runs: a command that needs the
 * engine posts a message, and the tests examine the posted messages instead. Questions, notices
 * and clipboard writes go through a view object, replaced here by one that records them. Queue
 * entries, counters and task states have to agree, so the fixture's Add sets them up together.
 * State numbers are written out in the tests: 0 stopped, 1 running, 2 finished, 3 error, 4
 * deleted, 5 and 6 waiting.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/shell/main_command_hooks.h"
#include "app/shell/main_window_globals.h"
#include "app/tasks/task_commands.h"
#include "engine/task_log.h"
#include "task_flow_fixture.h"
#include "tasks/options.h"
#include "view/main_messages.h"

namespace {

// Posted in place of WM_STOPDOWNTHREAD when a running task that is stopped directly has its
// RecordFlag set.
constexpr uint32_t kCancelLibRecord = 0x43B;

struct RecordingCommandView : TTaskCommandView {
  bool answer = true;
  bool throwOnClipboard = false;
  std::vector<std::string> asked, informed;
  std::string clipboard;
  bool clipWatchDuringCopy = true;
  int32_t monitorDuringCopy = -1;
  bool AskYesNo(const std::string& text) override {
    asked.push_back(text);
    return answer;
  }
  void Inform(const std::string& text) override { informed.push_back(text); }
  bool SetClipboardText(const std::string& text) override {
    // The flags are sampled inside the call because the command has put them back by the time it
    // returns.
    clipWatchDuringCopy = ClipWatchReady.load();
    monitorDuringCopy = MonitorClip.load();
    if (throwOnClipboard) throw std::runtime_error("clipboard busy");
    clipboard = text;
    return true;
  }
};

class TaskCommandsTest : public sqtest::TaskFlowTest {
 protected:
  // These switches and hooks are global, so each test starts from known values whatever ran before
  // it.
  void SetUp() override {
    TaskFlowTest::SetUp();
    TaskListLock = false;
    ClearLogOnStart = 1;
    MainCommandHooks() = TMainCommandHooks{};
  }
  void TearDown() override {
    // Hooks are emptied here as well, so that one set by a test cannot be called after its fixture
    // is gone.
    MainCommandHooks() = TMainCommandHooks{};
    TaskFlowTest::TearDown();
  }
  // A bare record in a state, with two connections whose logs hold lines.
  int32_t Add(int32_t state, const std::string& url = "http://h/a.mp3") {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    t->State = state;
    t->SourceURL = url;
    t->PimsQuan = 2;
    t->PimDownLogs.resize(2);
    for (auto& l : t->PimDownLogs) l.LogLineQuan = 7;
    // The commands lower these counters when a task leaves its state, so a record added without
    // raising them would spoil the later counts.
    if (state == StateValues::Error) ErrorTaskQuan.fetch_add(1);
    if (state == StateValues::Waiting || state == StateValues::WaitingQueued) {
      WaitingTasks.Add(n);
      WaitingTaskQuan.fetch_add(1);
    }
    return n;
  }
  // Looks the record up by number at each use, so a test need not keep a pointer while it adds
  // more tasks.
  DownTaskInfo& T(int32_t n) { return *TaskAt(n); }
  std::vector<std::string> Queue() { return WaitingTasks.Snapshot(); }
  RecordingCommandView ui;
};

// Each row gives one reason why a task is passed over. The start message is posted even so,
// because the command sends it for the selection as a whole, not for each task queued.
TEST_F(TaskCommandsTest, StartPassesOverTasksThatMayNotStartButStillRunsThePump) {
  struct Case {
    const char* what;
    int32_t state;
    int32_t percent;
    uint8_t localFile;
  } cases[] = {{"finished", 2, 0, 0}, {"deleted", 4, 0, 0},  {"running", 1, 0, 0},
               {"waiting", 5, 0, 0},  {"queued", 6, 0, 0},   {"at 100 percent", 0, 100, 0},
               {"local file", 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh table and an emptied message list let every row expect exactly one message.
    ResetModel();
    posted.clear();
    const int32_t n = Add(c.state);
    T(n).Percent = c.percent;
    T(n).LocalFileFlag = c.localFile;
    // The waiting and queued rows already have a queue entry of their own, so the check compares
    // with the state before the call, not with an empty queue.
    const auto queueBefore = Queue();
    const int32_t waitingBefore = WaitingTaskQuan.load();
    PMNStartDownClick({n});
    EXPECT_EQ(T(n).State, c.state);
    EXPECT_EQ(Queue(), queueBefore);
    EXPECT_EQ(WaitingTaskQuan.load(), waitingBefore);
    EXPECT_EQ(T(n).PimDownLogs[0].LogLineQuan, 7);
    EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);
  }
}

TEST_F(TaskCommandsTest, StartQueuesStoppedErrorAndScheduledTasksInSelectionOrder) {
  const int32_t stopped = Add(0), error = Add(3), scheduled = Add(0);
  // A scheduled task has state 0 and a filled ScheTime. Add knows nothing of schedules, so the
  // counter is set by hand.
  T(scheduled).ScheTime = "20261214";
  ScheduledTaskQuan = 1;
  // The selection runs opposite to the order of creation, which tells selection order apart from
  // table order in the queue check.
  PMNStartDownClick({scheduled, error, stopped});
  for (int32_t n : {stopped, error, scheduled}) {
    EXPECT_EQ(T(n).State, 5);
    EXPECT_EQ(T(n).StatusText, "Waiting ... ");
    // Looks at the second connection, so clearing just the first log would not pass.
    EXPECT_EQ(T(n).PimDownLogs[1].LogLineQuan, 0);
    EXPECT_TRUE(taskView.Refreshed(n));
  }
  EXPECT_EQ(Queue(), (std::vector<std::string>{std::to_string(scheduled), std::to_string(error),
                                               std::to_string(stopped)}));
  EXPECT_EQ(WaitingTaskQuan.load(), 3);
  // Queuing takes a task out of its former group: the error and scheduled counters each drop from
  // one to zero while the waiting counter rises to three.
  EXPECT_EQ(ErrorTaskQuan.load(), 0);
  EXPECT_EQ(ScheduledTaskQuan.load(), 0);
  EXPECT_TRUE(T(scheduled).ScheTime.empty());
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);
}

TEST_F(TaskCommandsTest, StartKeepsLogsWhenTheOptionIsOffAndDoesNothingWhileLocked) {
  ClearLogOnStart = 0;
  const int32_t n = Add(0);
  PMNStartDownClick({n});
  EXPECT_EQ(T(n).PimDownLogs[0].LogLineQuan, 7);
  const int32_t m = Add(0);
  // While the list lock is set the command neither changes the task nor posts a message; the empty
  // selection below posts nothing either.
  TaskListLock = true;
  PMNStartDownClick({m});
  EXPECT_EQ(T(m).State, 0);
  TaskListLock = false;
  PMNStartDownClick({});
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);  // only the first start
}

TEST_F(TaskCommandsTest, StartOnAListedFolderQueuesItsUnfinishedChildrenDeepDown) {
  const int32_t folder = Add(2, "ftp://h/dir/");
  T(folder).IsFolder = 1;
  // Received bytes mark the folder as already listed, so starting it means starting its children
  // and leaving the folder itself finished.
  T(folder).BytesReceived = 300;
  const int32_t a = Add(0, "ftp://h/dir/a");
  const int32_t done = Add(0, "ftp://h/dir/b");
  // This child is stopped but complete, and must be passed over like a complete task selected
  // directly.
  T(done).Percent = 100;
  const int32_t sub = Add(0, "ftp://h/dir/sub/");
  T(sub).IsFolder = 1;  // no data of its own: its children still go
  const int32_t deep = Add(3, "ftp://h/dir/sub/c");
  const int32_t other = Add(0, "ftp://h/other");
  // ParentID refers to the parent's TaskID, not to its place in the table. The task named deep is
  // two levels down and is reached only by going through sub.
  T(a).ParentID = T(folder).TaskID;
  T(done).ParentID = T(folder).TaskID;
  T(sub).ParentID = T(folder).TaskID;
  T(deep).ParentID = T(sub).TaskID;

  PMNStartDownClick({folder});
  EXPECT_EQ(Queue(), (std::vector<std::string>{std::to_string(a), std::to_string(deep)}));
  EXPECT_EQ(T(folder).State, 2);
  EXPECT_EQ(T(sub).State, 0);
  EXPECT_EQ(T(done).State, 0);
  EXPECT_EQ(T(other).State, 0);
  EXPECT_EQ(ErrorTaskQuan.load(), 0);
  // Children keep their logs.
  EXPECT_EQ(T(a).PimDownLogs[0].LogLineQuan, 7);

  // A folder without data yet is queued itself.
  const int32_t fresh = Add(0, "ftp://h/new/");
  T(fresh).IsFolder = 1;
  PMNStartDownClick({fresh});
  EXPECT_EQ(T(fresh).State, 5);
}

TEST_F(TaskCommandsTest, StartMarksPodcastEpisodesAndCountsStationRecordings) {
  const int32_t sub = Add(2, "http://h/feed.xml");
  const int32_t ep = Add(0, "http://h/ep1.mp3");
  T(ep).CategoryKey = "16";
  // The episode and its subscription point at each other by TaskID. Starting the episode follows
  // PodcastTaskID to the subscription and then looks for the item whose ItemTaskID leads back.
  T(ep).Podcast().PodcastTaskID = T(sub).TaskID;
  T(sub).Podcast().PodcastItems.resize(2);
  T(sub).Podcast().PodcastItems[0].ItemTaskID = T(ep).TaskID;
  // No task here has this ID, so the item must keep state 0.
  T(sub).Podcast().PodcastItems[1].ItemTaskID = 999;

  ResizeLiveBroadcasts(2);
  // The ID is given to the second station, so the lookup for "!42" has to compare IDs and cannot
  // take the first entry.
  LiveBroadcast(2)->LBID = 42;
  const int32_t rec = Add(0, "http://radio/live");
  T(rec).CategoryKey = "!42";
  const int32_t lost = Add(0, "http://radio/gone");
  T(lost).CategoryKey = "!77";

  PMNStartDownClick({ep, rec, lost});
  EXPECT_EQ(T(sub).Podcast().PodcastItems[0].ItemState, 5);
  EXPECT_EQ(T(sub).Podcast().PodcastItems[1].ItemState, 0);
  // Queuing one recording raises both the new and the total count of its station.
  EXPECT_EQ(LiveBroadcast(2)->LBNewRecQuan, 1);
  EXPECT_EQ(LiveBroadcast(2)->LBRecTotal, 1);
  EXPECT_EQ(T(lost).State, 5);  // no station: only the task changes
}

TEST_F(TaskCommandsTest, StopTakesWaitingTasksOutAndStopsRunningOnesByMessage) {
  const int32_t waiting = Add(5);
  // Even at 100 percent, a waiting task goes back to stopped and leaves the queue.
  T(waiting).Percent = 100;
  T(waiting).SeqNo = 3;
  const int32_t running = Add(1);
  const int32_t capture = Add(1);
  T(capture).Stream().RecordFlag = 1;
  const int32_t finished = Add(2);

  PMNStopDownClick({waiting, running, capture, finished});
  EXPECT_EQ(T(waiting).State, 0);
  EXPECT_EQ(T(waiting).StatusText, "");
  EXPECT_EQ(T(waiting).UserStopped, 1);
  EXPECT_EQ(T(waiting).SeqNo, 0);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(WaitingTaskQuan.load(), 0);

  // A running task keeps its state for now: the command just marks it as stopped by the user and
  // posts its number in WParam.
  EXPECT_EQ(T(running).State, 1);
  EXPECT_EQ(T(running).UserStopped, 1);
  auto stops = Posted(WM_STOPDOWNTHREAD);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].WParam, running);
  EXPECT_EQ(stops[0].LParam, 0);
  auto cancels = Posted(kCancelLibRecord);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].WParam, capture);
  EXPECT_EQ(T(finished).State, 2);
  // The mark is not set on a finished task, although it was part of the selection.
  EXPECT_EQ(T(finished).UserStopped, 0);
}

TEST_F(TaskCommandsTest, StopResetsTheStationStateAndTheEpisode) {
  ResizeLiveBroadcasts(1);
  LiveBroadcast(1)->LBID = 5;
  // The station keeps state 5 after rec is stopped, because the other recording is still in
  // LiveWaitingTasks.
  LiveBroadcast(1)->LBState = 5;
  const int32_t rec = Add(5, "http://radio/live");
  T(rec).CategoryKey = "!5";
  const int32_t other = Add(0, "http://radio/live");
  T(other).CategoryKey = "!5";
  LiveWaitingTasks.Add(other);  // another recording of the station still waits

  const int32_t sub = Add(2, "http://h/feed.xml");
  const int32_t ep = Add(6, "http://h/ep.mp3");
  T(ep).CategoryKey = "16";
  T(ep).Podcast().PodcastTaskID = T(sub).TaskID;
  T(sub).Podcast().PodcastItems.resize(3);
  T(sub).Podcast().PodcastItems[0].ItemState = 4;  // a deleted entry is passed over
  // Stopping finds the item through ItemTaskIndex, which holds the task number, while the start
  // test above links items by ItemTaskID. Three items name the same episode to show which one is
  // picked.
  T(sub).Podcast().PodcastItems[0].ItemTaskIndex = ep;
  T(sub).Podcast().PodcastItems[1].ItemState = 5;
  T(sub).Podcast().PodcastItems[1].ItemTaskIndex = ep;
  T(sub).Podcast().PodcastItems[2].ItemState = 5;
  T(sub).Podcast().PodcastItems[2].ItemTaskIndex = ep;

  PMNStopDownClick({rec, ep});
  EXPECT_EQ(LiveBroadcast(1)->LBState, 5);
  // This list is shared, so it is emptied before a later test can find the entry.
  LiveWaitingTasks.Clear();
  EXPECT_EQ(T(sub).Podcast().PodcastItems[0].ItemState, 4);
  EXPECT_EQ(T(sub).Podcast().PodcastItems[1].ItemState, 0);
  EXPECT_EQ(T(sub).Podcast().PodcastItems[2].ItemState, 5);  // only the first match
}

TEST_F(TaskCommandsTest, StopOnAFolderStopsItsChildren) {
  const int32_t folder = Add(0, "ftp://h/d/");
  T(folder).IsFolder = 1;
  const int32_t w = Add(5, "ftp://h/d/a");
  const int32_t r = Add(1, "ftp://h/d/b");
  T(r).Stream().RecordFlag = 1;  // the folder rule stops it by message whatever the flag
  // One child waits and the other runs: the first leaves the queue at once, while the second is
  // asked to stop by message.
  T(w).ParentID = T(folder).TaskID;
  T(r).ParentID = T(folder).TaskID;
  PMNStopDownClick({folder});
  EXPECT_EQ(T(w).State, 0);
  EXPECT_TRUE(Queue().empty());
  auto stops = Posted(WM_STOPDOWNTHREAD);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].WParam, r);
  EXPECT_TRUE(Posted(kCancelLibRecord).empty());
}

TEST_F(TaskCommandsTest, DownloadAgainRestartsFinishedTasksAndOnlyClearsLogsOfBusyOnes) {
  const int32_t finished = Add(2);
  T(finished).LocalPath = DownloadFolder + "a.mp3";
  T(finished).SaveFolder = DownloadFolder;
  T(finished).FileName = "a.mp3";
  T(finished).BytesReceived = 1000;
  const int32_t running = Add(1);
  const int32_t waiting = Add(5);
  const int32_t converting = Add(2);
  // A finished task that is being converted counts as busy and must not be restarted.
  T(converting).ConvertState = ConvertStateValues::Converting;
  const int32_t deleted = Add(4);

  // Answering no leaves the task finished and posts nothing.
  ui.answer = false;
  PMNRestartDownClick(ui, {finished});
  EXPECT_EQ(T(finished).State, 2);
  EXPECT_TRUE(Posted(WM_STARTQUEUEDTASKS).empty());

  ui.answer = true;
  PMNRestartDownClick(ui, {finished, running, waiting, converting, deleted});
  // A restart gives state 6, where a normal start gives 5, and the received bytes begin again from
  // zero.
  EXPECT_EQ(T(finished).State, 6);
  EXPECT_EQ(T(finished).BytesReceived, 0);
  // Busy tasks lose just their log lines, from 7 to 0; they are not queued for a restart.
  for (int32_t n : {running, waiting, converting}) {
    EXPECT_EQ(T(n).PimDownLogs[0].LogLineQuan, 0) << n;
    EXPECT_NE(T(n).State, 6) << n;
  }
  EXPECT_EQ(T(deleted).PimDownLogs[0].LogLineQuan, 7);
  // The waiting task was queued by Add and appears once, so the command did not add it again; the
  // restarted task follows it.
  EXPECT_EQ(Queue(), (std::vector<std::string>{std::to_string(waiting), std::to_string(finished)}));
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);
}

TEST_F(TaskCommandsTest, DownloadAllAsksAndSkipsWhatMayNotStart) {
  const int32_t a = Add(0), b = Add(2), c = Add(3);
  T(a).LocalFileFlag = 1;  // Download All does not look at it
  ui.answer = false;
  PMNAllDownClick(ui, {a, b, c});
  EXPECT_EQ(T(a).State, 0);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0], "Are you sure to download all?");
  EXPECT_TRUE(Posted(WM_STARTQUEUEDTASKS).empty());

  ui.answer = true;
  // With no tasks given, a yes still posts no start message.
  PMNAllDownClick(ui, {});
  EXPECT_TRUE(Posted(WM_STARTQUEUEDTASKS).empty());
  PMNAllDownClick(ui, {a, b, c});
  // The finished task is skipped, while the failed one is queued and leaves the error count.
  EXPECT_EQ(Queue(), (std::vector<std::string>{std::to_string(a), std::to_string(c)}));
  EXPECT_EQ(T(b).State, 2);
  EXPECT_EQ(ErrorTaskQuan.load(), 0);
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);
}

TEST_F(TaskCommandsTest, StopAllAsksButTheTrayItemDoesNot) {
  const int32_t w = Add(5);
  ui.answer = false;
  PMNAllStopClick(ui);
  EXPECT_EQ(T(w).State, 5);
  ui.answer = true;
  PMNAllStopClick(ui);
  EXPECT_EQ(T(w).State, 0);
  const int32_t v = Add(5);
  PMStopAllClick();
  EXPECT_EQ(T(v).State, 0);
  // Two questions for three commands: both came from the menu item, so the tray item asked
  // nothing.
  EXPECT_EQ(ui.asked.size(), 2u);
}

TEST_F(TaskCommandsTest, DeleteRemovesOnlyDeletedTasksFromTheList) {
  const int32_t a = Add(4), b = Add(2), c = Add(4);
  // The result holds the removed numbers in selection order. Task b is left out because it is not
  // in the deleted state.
  EXPECT_EQ(DeleteListTasks({b, c, a}), (std::vector<int32_t>{c, a}));
  // The list change is announced once per call, and not at all when nothing was removed, as the
  // next call shows.
  EXPECT_EQ(Posted(WM_TASKLISTCHANGED).size(), 1u);
  EXPECT_TRUE(DeleteListTasks({}).empty());
  EXPECT_EQ(Posted(WM_TASKLISTCHANGED).size(), 1u);
  EXPECT_EQ(DownTaskQuan.load(), 3);  // records stay
}

// A login inside the address is cut out while the port stays, and the login fields of the record
// are not added, whatever UseLogin says. An @ in the query is no login, so the last address is
// unchanged.
TEST_F(TaskCommandsTest, CopiedAddressesNeverCarryALogin) {
  struct Case {
    const char* url;
    int32_t useLogin;
    const char* copied;
  } cases[] = {
      {"http://h/a.mp3", 0, "http://h/a.mp3"},
      {"http://h/a.mp3", 1, "http://h/a.mp3"},
      {"ftp://bob:secret@h:2121/d/f.zip", 1, "ftp://h:2121/d/f.zip"},
      {"ftp://bob:secret@h/d/f.zip", 0, "ftp://h/d/f.zip"},
      {"http://h/page?x=a@b", 0, "http://h/page?x=a@b"},
  };
  std::vector<int32_t> sel;
  std::string expected;
  for (const Case& c : cases) {
    const int32_t n = Add(0, c.url);
    T(n).Login().UseLogin = c.useLogin;
    T(n).Login().LoginUser = "bob";
    T(n).Login().LoginPassword = "secret";
    sel.push_back(n);
    // Every address ends with a line break, the last one too.
    expected += std::string(c.copied) + "\r\n";
  }
  // Set to 1 so that the switch to 0 during the copy and the return to 1 afterwards can both be
  // seen.
  MonitorClip = 1;
  PMenuCopyURLClick(ui, sel);
  EXPECT_EQ(ui.clipboard, expected);
  EXPECT_EQ(ui.clipboard.find("secret"), std::string::npos);
  EXPECT_FALSE(ui.clipWatchDuringCopy);
  EXPECT_EQ(ui.monitorDuringCopy, 0);
  EXPECT_TRUE(ClipWatchReady.load());
  EXPECT_EQ(MonitorClip.load(), 1);

  // A failing clipboard still gives the flags back, and says why in the task log.
  std::vector<std::string> logged;
  SetTaskLogSink([&logged](const TTaskLogLine& l) { logged.push_back(l.Text); });
  ui.throwOnClipboard = true;
  PMenuCopyURLClick(ui, sel);
  // The sink holds a reference to the local vector, so it must be removed before the test ends.
  SetTaskLogSink(nullptr);
  EXPECT_TRUE(ClipWatchReady.load());
  EXPECT_EQ(MonitorClip.load(), 1);
  EXPECT_EQ(logged, (std::vector<std::string>{"Copying to the clipboard failed: clipboard busy"}));
  MonitorClip = 0;
}

// A podcast episode or a station recording can be shown in its own manager but not added as a new
// station, and a mixed selection allows neither. With real tasks, Convert is on for category 30
// and off for category 1. A selection of task number 0 switches everything off.
TEST_F(TaskCommandsTest, TaskMenuEnablesTheItemsThatFitTheSelection) {
  const int32_t podcast = Add(2), station = Add(2), plain = Add(2);
  T(podcast).CategoryKey = "16";
  T(station).CategoryKey = "!3";
  T(plain).CategoryKey = "30";
  struct Case {
    std::vector<int32_t> sel;
    int32_t category;
    bool live, add, show, podcastItem, convertSet, convert;
  } cases[] = {
      {{podcast}, 30, true, false, false, true, true, true},
      {{station}, 1, true, false, true, false, true, false},
      {{plain}, 30, true, true, false, false, true, true},
      {{plain, station}, 1, true, false, false, false, true, false},
      {{0}, 30, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const TTaskMenuState s = PMenuHarlunePopup(c.sel, c.category);
    EXPECT_EQ(s.SetLiveItems, c.live);
    EXPECT_EQ(s.AddToLiveManager, c.add);
    EXPECT_EQ(s.ShowInLiveManager, c.show);
    EXPECT_EQ(s.ShowInPodcast, c.podcastItem);
    EXPECT_EQ(s.SetConvert, c.convertSet);
    EXPECT_EQ(s.Convert, c.convert);
  }
}

}  // namespace
