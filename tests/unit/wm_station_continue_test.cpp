/*
 * Checks when a finished live recording of a station is followed by another task for that station,
 * and what the station and both tasks hold afterwards. Prepare stores the station and its
 * recording, then ContinueStationRecording gets the task number and the number of the output that
 * counts. The station's done totals plus that output's are held against the limit, and they move
 * only when a task is added.
 */
#include <gtest/gtest.h>

#include "actions/add_task.h"
#include "stations/station_table.h"
#include "stream/wm/wm_station_continue.h"
#include "task_flow_fixture.h"

namespace {

using sqtest::TaskFlowTest;

class WmStationContinue : public TaskFlowTest {
 protected:
  // A station with a limit and one finished live recording of it (task 1).
  void Prepare(uint8_t limitOn, uint8_t byTime, int32_t seconds, uint8_t bySize, int32_t bytes) {
    TLiveBroadcaseInfo s;
    s.LBKind = 1;
    s.LBID = 7;
    // The spaces around the URL must be gone in the next task's SourceURL.
    s.LBURL = " mms://radio.test/live ";
    s.LBSaveFolder = DownloadFolder;
    s.LBRecLimitOn = limitOn;
    s.LBRecByTime = byTime;
    s.LBRecSeconds = seconds;
    s.LBRecBySize = bySize;
    s.LBRecSizeLimit = bytes;
    s.LBRecTimeDone = 1000;
    s.LBRecSizeDone = 500;
    entry = AppendLiveBroadcast(s);
    // The number after "!" matches LBID, which ties the task to the station.
    ASSERT_TRUE(AddDownTask({.Url = "mms://radio.test/live", .Category = "!7"}));
    DownTaskInfo* t = TaskAt(1);
    t->Stream().IsLive = 1;
    t->Comment = "first";
    t->Stream().LastTimestamp = 4000;
    t->BytesReceived = 3000;
    // Unlike the first output's values, so that counting the wrong output changes the sums.
    t->Set2().LastTimestamp2 = 9000;
    t->Set2().BytesReceived2 = 9000;
  }
  int32_t entry = 0;
};

TEST_F(WmStationContinue, AddsTheNextRecordingWhileTheLimitIsNotReached) {
  struct Case {
    const char* what;
    uint8_t limitOn, byTime;
    int32_t seconds;
    uint8_t bySize;
    int32_t bytes;
    int32_t setNo;
    bool added;
    int32_t timeDone, sizeDone;
    const char* reason;
  };
  // Limits are in seconds, done times in milliseconds: 1000 + 4000 = 5000 already reaches 5 s,
  // while the second output's 1000 + 9000 = 10000 reaches 10 s but not 11.
  const Case cases[] = {
      {"limit off", 0, 1, 60, 0, 0, 1, false, 1000, 500, nullptr},
      {"time left", 1, 1, 60, 0, 0, 1, true, 5000, 500, StationTimeLimitGoesOnText},
      {"time reached", 1, 1, 5, 0, 0, 1, false, 1000, 500, nullptr},
      {"time of the second output", 1, 1, 10, 0, 0, 2, false, 1000, 500, nullptr},
      {"time left for the second output", 1, 1, 11, 0, 0, 2, true, 10000, 500, StationTimeLimitGoesOnText},
      {"size left", 1, 0, 0, 1, 4000, 1, true, 1000, 3500, StationSizeLimitGoesOnText},
      {"size reached", 1, 0, 0, 1, 3500, 1, false, 1000, 500, nullptr},
      {"time decides before size", 1, 1, 5, 1, 1000000, 1, false, 1000, 500, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Prepare appends, so without this the previous case's tasks would shift the numbers and
    // counts.
    ResetModel();
    Prepare(c.limitOn, c.byTime, c.seconds, c.bySize, c.bytes);
    EXPECT_EQ(ContinueStationRecording(1, c.setNo), c.added);
    const TLiveBroadcaseInfo* st = LiveBroadcast(entry);
    EXPECT_EQ(st->LBRecTimeDone, c.timeDone);
    EXPECT_EQ(st->LBRecSizeDone, c.sizeDone);
    EXPECT_EQ(DownTaskQuan.load(), c.added ? 2 : 1);
    EXPECT_EQ(st->LBRecQuan, c.added ? 1 : 0);
    EXPECT_EQ(st->LBRecTotal, c.added ? 1 : 0);
    EXPECT_EQ(TaskAt(1)->Comment, c.added ? std::string("first\r\n") + c.reason : "first");
    if (!c.added) continue;
    const DownTaskInfo* next = TaskAt(2);
    EXPECT_EQ(next->SourceURL, "mms://radio.test/live");
    EXPECT_EQ(next->CategoryKey, "!7");
    EXPECT_EQ(next->Comment, "Continue \"" + TaskAt(1)->FileName + "\"");
    // Carries the station's byte limit, 0 in the time cases.
    EXPECT_EQ(next->ReadStream().ParamInt64, c.bytes);
    EXPECT_EQ(next->State, StateValues::WaitingQueued);
  }
}

TEST_F(WmStationContinue, OnlyLiveStationRecordingsGoOn) {
  // With 60 s there is time left, so each refusal below comes from the task or category, not the
  // limit.
  Prepare(1, 1, 60, 0, 0);
  TaskAt(1)->Stream().IsLive = 0;
  EXPECT_FALSE(ContinueStationRecording(1, 1));
  TaskAt(1)->Stream().IsLive = 1;
  TaskAt(1)->CategoryKey = "30";
  EXPECT_FALSE(ContinueStationRecording(1, 1));
  TaskAt(1)->CategoryKey = "!8";  // no such station
  EXPECT_FALSE(ContinueStationRecording(1, 1));
  EXPECT_FALSE(ContinueStationRecording(5, 1));
  EXPECT_EQ(DownTaskQuan.load(), 1);
}

}  // namespace
