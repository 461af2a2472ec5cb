#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/maker_libraries.h"
#include "stream/rtmp/rtmp_recording.h"
#include "test_env.h"

namespace {

// The result code and what the file holds against the server's duration decide the next step.
// Only the server's own end finishes a recording, on demand when it holds the finish rate of the
// duration; the network's end is another attempt, however near the end.
TEST(RtmpRecordingRules, TheServersEndFinishesWithinTheRateTheNetworksNever) {
  using N = TRtmpNext;
  struct Case {
    const char* name;
    int32_t Result;
    bool LikeLive, MarkedLive;
    int64_t LastStamp, Duration;
    int32_t Rate;
    N Next;
    const char* logHas;
  };
  const Case cases[] = {
      {"whole", RtmpResult::Ended, false, false, 5960, 6000, 97, N::Finished, "complete"},
      {"a duration rounded up", RtmpResult::Ended, false, false, 5960, 6100, 97, N::Finished, "(97.7%)"},
      {"short of the default rate", RtmpResult::Ended, false, false, 5960, 6300, 97, N::Retry, "early"},
      {"short, at 90", RtmpResult::Ended, false, false, 5960, 6300, 90, N::Finished, "finish rate 90%"},
      {"a frame short, at 100", RtmpResult::Ended, false, false, 5960, 6000, 100, N::Retry, "early"},
      {"ends at 27%", RtmpResult::Ended, false, false, 1620, 6000, 97, N::Retry, "(27.0%)"},
      {"cut in the last frames", RtmpResult::EndedEarly, false, false, 5960, 6000, 0, N::Retry, "asked for again"},
      {"cut past the duration", RtmpResult::EndedEarly, false, false, 6100, 6000, 97, N::Retry, "asked for again"},
      {"no duration, the server's end", RtmpResult::Ended, true, false, 8700, 0, 97, N::Finished, "nothing announced"},
      {"no duration, cut", RtmpResult::EndedEarly, true, false, 8700, 0, 97, N::Retry, "nothing announced"},
      {"no duration, nothing held", RtmpResult::Ended, true, false, 0, 0, 97, N::Retry, "early"},
      {"live, the server's end", RtmpResult::Ended, true, true, 5000, 4000, 97, N::Finished, "live stream"},
      {"live, cut", RtmpResult::EndedEarly, true, true, 5000, 4000, 97, N::Retry, "live stream"},
      {"nothing came", RtmpResult::TryAgain, false, false, 6000, 6000, 97, N::Retry, ""},
      {"stopped", RtmpResult::Cancelled, false, false, 0, 0, 97, N::End, "User Cancelled"},
      {"refused", RtmpResult::Refused, false, false, 0, 0, 97, N::End, ""},
      {"output failed", RtmpResult::OutputFailed, true, true, 0, 0, 97, N::End, ""},
      {"an unknown code", -7, false, false, 0, 0, 97, N::End, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRtmpAttemptVerdict v = JudgeRtmpAttempt({c.Result, c.LikeLive, c.MarkedLive, c.LastStamp, c.Duration, c.Rate});
    EXPECT_EQ(v.Next, c.Next);
    EXPECT_NE(v.Log.find(c.logHas), std::string::npos) << v.Log;
    if (*c.logHas == 0) {
      EXPECT_EQ(v.Log, "");
    }
  }
  // A stream without a duration records as a live one does, marked or not.
  EXPECT_TRUE(RtmpRecordsLikeLive(1, 6000));
  EXPECT_TRUE(RtmpRecordsLikeLive(0, 0));
  EXPECT_FALSE(RtmpRecordsLikeLive(0, 6000));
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

// A finished recording takes base + ".flv" (or the extension given), else the first free
// base + "-n.flv"; no file is replaced.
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

  // An extension spelt otherwise is kept, the number before it.
  sqtest::WriteFile(dir + "/clip.FLV", "taken");
  sqtest::WriteFile(dir + "/clip.FLV.kaplo", "recorded");
  EXPECT_EQ(RenameToFlvName(dir + "/clip.FLV.kaplo", dir + "/clip", ".FLV"), dir + "/clip-1.FLV");
  EXPECT_EQ(sqtest::ReadFile(dir + "/clip-1.FLV"), "recorded");
  EXPECT_EQ(sqtest::ReadFile(dir + "/clip.FLV"), "taken");

  // A rename that fails renames nothing and says why: a missing source, a name too long for the
  // file system (which no number makes shorter).
  std::string error;
  EXPECT_EQ(RenameToFlvName(dir + "/gone", dir + "/gone", ".flv", &error), "");
  EXPECT_EQ(error, std::strerror(ENOENT));
  sqtest::WriteFile(dir + "/long.kaplo", "recorded");
  EXPECT_EQ(RenameToFlvName(dir + "/long.kaplo", dir + "/" + std::string(255, 'x'), ".flv", &error), "");
  EXPECT_EQ(error, std::strerror(ENAMETOOLONG));
  EXPECT_EQ(sqtest::ReadFile(dir + "/long.kaplo"), "recorded");
}

}  // namespace
