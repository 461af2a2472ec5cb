// The statistics timer: overall speed text, per-task speed, elapsed and remaining time.
#include <gtest/gtest.h>

#include "engine_flow_fixture.h"

namespace {

using sqtest::EngineFlowTest;

TEST(EngineSpeedText, OneDecimalOfKilobytes) {
  struct Case {
    int32_t speed;
    const char* text;
  } cases[] = {{12800, "12.5k/s"}, {0, "0k/s"}, {10, "0.0k/s"}, {1024, "1.0k/s"}, {1048576, "1024.0k/s"}};
  for (const Case& c : cases) EXPECT_EQ(FormatSpeedText(c.speed), c.text) << c.speed;
}

class EngineStatTimer : public EngineFlowTest {
 protected:
  // A running task in RunningTasks with the byte counts given.
  int32_t Running(int64_t received, int64_t last, int64_t total) {
    int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    t->State = StateValues::Running;
    t->StreamSetNo = 1;
    t->Resumable = 1;
    t->SetReply(&TTaskReplyPart::ServerSize, total);
    t->BytesReceived = received;
    t->SetProgress(&TTaskProgressPart::LastBytes, last);
    t->TotalSize = total;
    RunningTasks.Add(n);
    RunningTaskQuan += 1;
    return n;
  }
};

TEST_F(EngineStatTimer, OverallSpeedTextAndItsClearing) {
  StatInterval = 1;
  Running(0, 0, 0);
  TotalRecvBytes = 12800;
  // The speed is the growth of TotalRecvBytes since the last tick, divided by the interval: (12800
  // - 0) / 1. The total is then remembered, so the next tick with no new bytes shows zero.
  hub->StatTimerTimer();
  ASSERT_EQ(view.speedTexts.size(), 1u);
  EXPECT_EQ(view.speedTexts[0], "12.5k/s");
  EXPECT_EQ(hub->TotalSpeed, 12800);
  EXPECT_EQ(hub->PrevTotalRecvBytes, 12800);
  hub->StatTimerTimer();  // nothing new
  EXPECT_EQ(view.speedTexts[1], "0k/s");
  // The task is still in RunningTasks; the zero counter alone empties the text.
  RunningTaskQuan = 0;
  hub->StatTimerTimer();
  EXPECT_EQ(view.speedTexts[2], "");
}

TEST_F(EngineStatTimer, PerTaskSpeedElapsedAndRemaining) {
  StatInterval = 2;
  int32_t a = Running(3000, 1000, 11000);  // 2000 bytes in 2 s; 8000 left
  int32_t restarted = Running(100, 5000, 11000);
  int32_t live = Running(5000, 1000, 0);
  TaskAt(live)->Stream().IsLive = 1;
  int32_t unknown = Running(5000, 1000, 0);
  TaskAt(unknown)->Resumable = 0;
  TaskAt(unknown)->SetReply(&TTaskReplyPart::ServerSize, -1);
  int32_t still = Running(1000, 1000, 5000);
  int32_t stopped = Running(9000, 1000, 11000);
  TaskAt(stopped)->State = StateValues::Stopped;
  // One tick covers every case. Task a gets (3000 - 1000) / 2 = 1000 bytes per second and (11000 -
  // 3000) / 1000 = 8 seconds left. A remaining time of -1 means unknown: live streams, tasks
  // without a known size, and a speed of zero, which could not be a divisor. The stopped task is
  // skipped although it is still listed, so its LastBytes stays 1000.
  hub->StatTimerTimer();

  EXPECT_EQ(TaskAt(a)->ReadProgress().Speed, 1000);
  EXPECT_EQ(TaskAt(a)->ReadProgress().LastBytes, 3000);
  EXPECT_EQ(TaskAt(a)->ReadProgress().ElapsedSecs, 2);
  EXPECT_EQ(TaskAt(a)->ReadProgress().RemainSecs, 8);
  EXPECT_EQ(TaskAt(restarted)->ReadProgress().Speed, 0);  // the count went down: no negative speed
  EXPECT_EQ(TaskAt(live)->ReadProgress().RemainSecs, -1);
  EXPECT_EQ(TaskAt(unknown)->ReadProgress().RemainSecs, -1);
  EXPECT_EQ(TaskAt(still)->ReadProgress().Speed, 0);
  EXPECT_EQ(TaskAt(still)->ReadProgress().RemainSecs, -1);
  EXPECT_EQ(TaskAt(stopped)->ReadProgress().ElapsedSecs, 0);
  EXPECT_EQ(TaskAt(stopped)->ReadProgress().LastBytes, 1000);
}

TEST_F(EngineStatTimer, TheSecondOutputCountsItsOwnBytes) {
  StatInterval = 1;
  int32_t n = Running(0, 1000, 0);
  TaskAt(n)->StreamSetNo = 2;
  TaskAt(n)->Set2().BytesReceived2 = 4000;
  TaskAt(n)->Progress().RemainSecs = 77;
  // With set 2 the speed comes from BytesReceived2: (4000 - 1000) / 1 = 3000. The remaining time
  // is not calculated for this set, so the 77 put there survives.
  hub->StatTimerTimer();
  EXPECT_EQ(TaskAt(n)->ReadProgress().Speed, 3000);
  EXPECT_EQ(TaskAt(n)->ReadProgress().LastBytes, 4000);
  EXPECT_EQ(TaskAt(n)->ReadProgress().ElapsedSecs, 1);
  EXPECT_EQ(TaskAt(n)->ReadProgress().RemainSecs, 77);
}

TEST_F(EngineStatTimer, CaptionAndRepaintOfThePageInFront) {
  StatInterval = 1;
  int32_t n = Running(0, 0, 0);
  hub->WindowState.Capturing = true;
  // The caption runs through seven steps, so eight ticks show the cycle closing: the eighth
  // caption equals the first.
  for (int i = 0; i < 8; ++i) hub->StatTimerTimer();
  EXPECT_EQ(view.captureCaptions,
            (std::vector<std::string>{"Sniffi", "Sniffin", "Sniffing", "Sniffing.", "Sniffing..",
                                      "Sniffing...", "Sniff", "Sniffi"}));
  view.calls.clear();
  SelTaskNo = n;
  hub->StatTimerTimer();
  EXPECT_EQ(view.calls, (std::vector<std::string>{"RepaintTaskList", "ShowTaskInfo " + std::to_string(n)}));
  view.calls.clear();
  SelConnNo = 1;  // a connection is selected: its log shows, not the information list
  hub->StatTimerTimer();
  EXPECT_EQ(view.calls, (std::vector<std::string>{"RepaintTaskList"}));
  view.calls.clear();
  hub->WindowState.CurViewPage = 3;
  hub->StatTimerTimer();
  hub->WindowState.CurViewPage = 2;
  hub->StatTimerTimer();
  hub->WindowState.CurViewPage = 4;
  hub->StatTimerTimer();
  // Three ticks on pages 3, 2 and 4 record just two calls, so the task list is not repainted while
  // another page is in front.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"RepaintStationRecords", "RepaintPodcastList"}));
}

TEST_F(EngineStatTimer, NothingWhileExitingOrWithoutAnInterval) {
  Running(0, 0, 0);
  TotalRecvBytes = 5000;
  StatInterval = 0;
  hub->StatTimerTimer();
  StatInterval = 1;
  hub->WindowState.ExitStarted = true;
  hub->StatTimerTimer();
  EXPECT_TRUE(view.speedTexts.empty());
  // The received total must not be taken over by a skipped tick, or those 5000 bytes would be
  // missing from the next speed. StatInterval is in seconds, the timer's own interval in
  // milliseconds.
  EXPECT_EQ(hub->PrevTotalRecvBytes, 0);
  EXPECT_EQ(hub->StatTimerInterval(), 1000u);
}

}  // namespace
