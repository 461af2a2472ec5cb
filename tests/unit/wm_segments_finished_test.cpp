// Whether an on-demand Windows Media recording's segments make it finished at the completion: the
// segment that runs to the stream's end counts only when finished, or when the server ended it
// while other connections recorded; short of every announced packet the finish rate judges, and
// without a count the time before the ended segment's start against the stream's length.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "stream/wm/wm_session.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

struct Seg {
  int64_t Start, End;
  int32_t State;
  uint8_t ServerEnded;
};

struct Case {
  const char* Name;
  std::vector<Seg> Segs;  // the stream's last unit is 999
  int64_t Held;
  int32_t Rate;
  bool Finished;
  const char* Logged;        // a piece of the one line logged; "" nothing
  int64_t Announced = 1000;  // packets; 0: no count, the segments are ms
};

TEST(WmSegmentsFinished, JudgesTheSegmentThatEndsTheStreamByTheFinishRate) {
  InitDefaultOptions();
  DownTasks.Clear();
  const int32_t task = DownTasks.Append();
  std::mutex lock;
  std::vector<std::string> lines;
  SetTaskLogSink([&](const TTaskLogLine& l) {
    std::lock_guard<std::mutex> g(lock);
    lines.push_back(l.Text);
  });
  const Case cases[] = {
      {"every segment finished, every packet held", {{0, 499, 2, 0}, {500, 999, 2, 0}}, 1000, 100, true, ""},
      // Segments complete by their packets with packets left out: the rate judges.
      {"every segment finished, packets left out", {{0, 499, 2, 0}, {500, 999, 2, 0}}, 980, 97, true,
       "The server ended the stream: 980 of 1000 packets"},
      {"every segment finished, packets left out, rate 100", {{0, 499, 2, 0}, {500, 999, 2, 0}}, 980, 100, false,
       "The server ended the stream early: 980 of 1000 packets"},
      {"a middle one started past its end", {{500, 499, 0, 0}, {500, 999, 2, 0}}, 1000, 97, true, ""},
      // Past its end the last one may still lack packets: only a verdict finishes it.
      {"the last one started past its end", {{0, 499, 2, 0}, {1000, 999, 0, 0}}, 980, 0, false, ""},
      {"the last one ended by the server, at the rate", {{0, 499, 2, 0}, {500, 999, 0, 1}}, 980, 97, true,
       "The server ended the stream: 980 of 1000 packets (98.0%), finish rate 97%"},
      {"the last one ended by the server, rate 100", {{0, 499, 2, 0}, {500, 999, 0, 1}}, 980, 100, false,
       "The server ended the stream early: 980 of 1000 packets"},
      {"the last one ended by the server, below the rate", {{0, 499, 2, 0}, {500, 999, 0, 1}}, 960, 97, false,
       "below the finish rate of 97%"},
      {"a middle one open", {{0, 499, 0, 0}, {500, 999, 0, 1}}, 990, 97, false, ""},
      {"two ended by the server", {{0, 499, 0, 1}, {500, 999, 0, 1}}, 990, 97, false, ""},
      {"no segment", {}, 1000, 97, false, ""},
      // Without a count the ended segment's start (behind its kept piece) is what the recording
      // reaches; held is no matter.
      {"no count, every segment finished", {{0, 499, 2, 0}, {500, 999, 2, 0}}, 0, 100, true, "", 0},
      {"no count, the last one ended by the server, at the rate", {{0, 499, 2, 0}, {980, 999, 0, 1}}, 0, 97, true,
       "The server ended the stream: 0.98 s of 1.00 s (98.0%), finish rate 97%", 0},
      {"no count, the last one ended by the server, rate 100", {{0, 499, 2, 0}, {980, 999, 0, 1}}, 1000, 100, false,
       "The server ended the stream early: 0.98 s of 1.00 s", 0},
      {"no count, the last one ended by the server, below the rate", {{0, 499, 2, 0}, {960, 999, 0, 1}}, 1000, 97,
       false, "below the finish rate of 97%", 0},
      {"no count, the last one open", {{0, 499, 2, 0}, {980, 999, 0, 0}}, 0, 0, false, "", 0},
      {"no count, a middle one open", {{0, 499, 0, 0}, {500, 999, 0, 1}}, 0, 97, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<TVoskThread> th = TVoskThread::Create();
    th->TaskNo = task;
    th->ConnNo = 1;
    th->RunOptions.StreamMediaFinishRate = c.Rate;
    std::vector<TDownSegmentInfo> segs;
    for (const Seg& s : c.Segs) {
      TDownSegmentInfo seg;
      seg.SegStart = s.Start;
      seg.SegEnd = s.End;
      seg.SegState = s.State;
      seg.SegServerEnded = s.ServerEnded;
      segs.push_back(seg);
    }
    {
      std::lock_guard<std::mutex> g(lock);
      lines.clear();
    }
    EXPECT_EQ(WmSegmentsFinished(*th, segs, segs.size(), 999, c.Held, c.Announced), c.Finished);
    std::lock_guard<std::mutex> g(lock);
    if (std::string(c.Logged).empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.Logged), std::string::npos) << lines[0];
    }
  }
  SetTaskLogSink(nullptr);
  DownTasks.Clear();
}

}  // namespace
