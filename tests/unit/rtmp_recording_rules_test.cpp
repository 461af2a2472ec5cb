#include <gtest/gtest.h>

#include <string>

#include "platform/maker_libraries.h"
#include "stream/rtmp/rtmp_recording.h"
#include "test_env.h"

namespace {

TEST(RtmpRecordingRules, ResultCodesDecideWhetherAnotherAttemptFollows) {
  struct Case {
    int32_t Result, Percent;
    uint8_t Live;
    int64_t Duration, LastStamp;
    bool Done;
  };
  const Case cases[] = {
      {RtmpResult::Ended, 94, 0, 6000, 5900, false},
      {RtmpResult::Ended, 95, 0, 6000, 5900, true},
      {RtmpResult::TryAgain, 100, 0, 6000, 6000, false},
      {RtmpResult::EndedEarly, 0, 0, 0, 0, false},
      {RtmpResult::EndedEarly, 0, 0, 0, 1, true},
      {RtmpResult::EndedEarly, 40, 0, 6000, 2400, false},
      {RtmpResult::EndedEarly, 0, 1, 1, 5000, true},
      {RtmpResult::EndedEarly, 0, 1, 0, 0, false},
      {RtmpResult::Cancelled, 0, 0, 0, 0, true},
      {RtmpResult::Refused, 0, 0, 0, 0, true},
      {RtmpResult::OutputFailed, 0, 0, 0, 0, true},
      {-7, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Result) + " percent " + std::to_string(c.Percent));
    EXPECT_EQ(RtmpAttemptDone(c.Result, c.Percent, c.Live, c.Duration, c.LastStamp), c.Done);
  }
}

TEST(RtmpRecordingRules, EveryFailedAttemptCountsAndWaitsAtLeastASecond) {
  struct Case {
    int32_t RetryWait;
    bool Limited;
    int32_t Max;
    int32_t Attempts;  // attempts made before the limit ends the recording (-1: no limit)
    uint32_t WaitMs;
  };
  const Case cases[] = {
      {5, true, 10, 11, 5000},
      {1, true, 2, 3, 1000},   // a short wait still counts
      {0, true, 0, 1, 1000},
      {-3, true, 1, 2, 1000},
      {5, false, 2, -1, 5000},  // unlimited until stopped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("wait " + std::to_string(c.RetryWait) + " max " + std::to_string(c.Max));
    int32_t counter = 0;
    int32_t attempts = 1;
    for (; attempts < 100; ++attempts) {
      const TRtmpRetry r = NextRtmpRetry(counter, c.RetryWait, c.Limited, c.Max);
      if (r.GiveUp) break;
      EXPECT_EQ(r.WaitMs, c.WaitMs);
    }
    EXPECT_EQ(attempts == 100 ? -1 : attempts, c.Attempts);
  }
}

// A finished recording takes base + ".flv", else the first free base + "-n.flv"; no file is
// replaced.
TEST(RtmpRecordingRules, FinishedNameNeverReplacesAFile) {
  const std::string dir = sqtest::MakeTempDir("flv-names");
  const std::string base = dir + "/x.mp4";
  sqtest::WriteFile(base, "first");
  EXPECT_EQ(RenameToFlvName(base, base), base + ".flv");
  EXPECT_EQ(sqtest::ReadFile(base + ".flv"), "first");

  sqtest::WriteFile(base, "second");
  EXPECT_EQ(RenameToFlvName(base, base), dir + "/x.mp4-1.flv");
  sqtest::WriteFile(dir + "/x.mp4-3.flv", "taken");
  sqtest::WriteFile(base, "third");
  EXPECT_EQ(RenameToFlvName(base, base), dir + "/x.mp4-2.flv");
  sqtest::WriteFile(base, "fourth");
  EXPECT_EQ(RenameToFlvName(base, base), dir + "/x.mp4-4.flv");
  EXPECT_EQ(sqtest::ReadFile(base + ".flv"), "first");
  EXPECT_EQ(sqtest::ReadFile(dir + "/x.mp4-1.flv"), "second");
  EXPECT_EQ(sqtest::ReadFile(dir + "/x.mp4-2.flv"), "third");
  EXPECT_EQ(sqtest::ReadFile(dir + "/x.mp4-3.flv"), "taken");
  EXPECT_EQ(sqtest::ReadFile(dir + "/x.mp4-4.flv"), "fourth");
  EXPECT_FALSE(sqtest::Exists(base));

  // A missing source renames nothing and says so.
  EXPECT_EQ(RenameToFlvName(dir + "/gone", dir + "/gone"), "");
}

}  // namespace
