// The segment ledger as HTTP and FTP use it: the same tables of segments and connections, one
// or more received blocks, and the state each protocol leaves behind.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/ftp_progress.h"
#include "engine/http_segments.h"
#include "platform/file_stream.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "test_env.h"

namespace {

namespace CS = ConnStateValues;
using sqtest::MakeTempDir;

struct Seg {
  // Here cur is an offset from start, not a position in the file: {5000, 9999, 1000} goes on at
  // byte 6000. The end is inclusive.
  int64_t start, end, cur;
  // A conn of 0 marks a range that no connection owns, which a connection at the end of its own
  // segment may pick up.
  int32_t conn, state;
};

struct Block {
  int32_t conn;
  int64_t bytes;
};

enum class Proto { Http, Ftp };

struct Case {
  const char* name;
  int64_t total;
  // Decides whether the follower of a completed segment is shared or taken whole: with 1, a
  // follower of 9000 bytes is split with its owner; with 200, one of 1000 bytes goes over
  // undivided.
  int32_t minBlockKb;
  std::vector<Seg> segs;
  std::vector<int32_t> conns;  // state of connection i+1; it works on segment i+1 if there is one
  std::vector<Block> blocks;
  // Outcome of each block, then per segment "next-end@owner/state", per connection
  // "state:segment", bytes received, percent, and the log lines.
  const char* http;
  const char* ftp;
};

class EngineSegmentLedger : public ::testing::TestWithParam<Case> {
 protected:
  // The tables and counters are globals that outlive a single test, so each row has to start from
  // cleared ones.
  void SetUp() override {
    DownTasks.Clear();
    VoskThreads.Clear();
    InitDefaultOptions();
    TotalRecvBytes = 0;
    AppClosing = 0;
    folder_ = MakeTempDir("ledger") + "/";
  }
  void TearDown() override {
    DownTasks.Clear();
    InitDefaultOptions();
  }

  void Make(const Case& c) {
    minBlockKb_ = c.minBlockKb;
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTasks.Clear();
    // The table was just emptied, so this task gets number 1, the number that Step and Run use.
    DownTaskInfo& t = *TaskAt(DownTasks.Append());
    t.LocalPath = folder_ + "f.bin";
    t.TotalSize = c.total;
    for (const Seg& s : c.segs) {
      TDownSegmentInfo d;
      d.SegStart = s.start;
      d.SegEnd = s.end;
      d.SegCurPos = s.cur;
      d.SegConnNo = s.conn;
      d.SegState = s.state;
      t.Segments.push_back(d);
    }
    t.SegmentQuan = static_cast<int32_t>(c.segs.size());
    t.PimsQuan = static_cast<int32_t>(c.conns.size());
    t.PimDownLogs.assign(c.conns.size(), SavePimDownLog{});
    for (size_t i = 0; i < c.conns.size(); ++i) {
      t.PimDownLogs[i].ConnState = c.conns[i];
      // A connection beyond the last segment gets 0, no segment. This link is set apart from the
      // owner in the segment, and the two may differ: in TinyFollowersInARow connection 2 points
      // at segment 2 while segment 4 names it as owner.
      t.PimDownLogs[i].SegmentNo = i < c.segs.size() ? static_cast<int32_t>(i + 1) : 0;
    }
    // Create mode gives each protocol's run a new file at full size, so HTTP blocks can be written
    // at any offset within the object.
    t.LiveStream = TFileStream::Open(t.LocalPath + ".kaplo", TFileStream::Mode::Create);
    t.LiveStream->SetSize(c.total);
  }

  static std::string Logs(const std::vector<std::pair<int32_t, std::string>>& lines) {
    std::string s;
    for (const auto& l : lines) s += " " + std::to_string(l.first) + ":" + l.second;
    return s;
  }

  // One block through the protocol's entry point, as "-" (not counted), "ok", "ok+follower",
  // "end", "end+restart" or "end+atend", with its log lines.
  std::string Step(Proto p, const Block& b) {
    TSegmentOutcome o;
    if (p == Proto::Http) {
      // HTTP gets real bytes because its entry point writes as well as counts; the FTP one below
      // is told only the length.
      const std::string data(static_cast<size_t>(b.bytes), 'x');
      o = WriteHttpChunk(1, b.conn, data.data(), static_cast<int32_t>(b.bytes), minBlockKb_);
    } else {
      o = CountFtpBlock(1, b.conn, b.bytes, minBlockKb_);
    }
    std::string r;
    if (o.WriteFailed) {
      r = "fail";
    } else if (!o.Counted) {
      // Covers a block of 0 bytes and one from a connection that is not running, such as the late
      // {1, 10} in DoneBeforeTheObjectEnd.
      r = "-";
    } else if (!o.Completed) {
      r = "ok";
    } else if (o.TookFollower) {
      // In SmallFollowerTakenWhole 900 bytes are in and 200 arrive: 100 fill the first segment,
      // 100 run on into the second. HTTP moves the connection to segment 2, while FTP moves the
      // range into segment 1, so both go on at byte 1100 but in different slots.
      r = "ok+follower";
    } else if (o.NewRange) {
      // Without a follower to run into, the connection's slot gets another range. In
      // LargestOwnedHalved the segment at 6000-9999 has the most left, 4000 bytes, so its owner
      // keeps 6000-7999 and connection 1 gets 8000-9999.
      r = "end+restart";
    } else {
      // HTTP ends its request in any case; FTP lets the server end one at the object's end.
      r = p == Proto::Ftp && o.AtObjectEnd ? "end+atend" : "end";
    }
    return r + Logs(o.Log);
  }

  std::string Run(Proto p, const Case& c) {
    Make(c);
    std::string out;
    // The blocks go through before the lock is taken for reading the result; a later block sees
    // the state the earlier ones left.
    for (const Block& b : c.blocks) out += Step(p, b) + "; ";
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo& t = *TaskAt(1);
    // A finished range reads one past its end: "1000-999@0/2" is a segment of 0-999 with all bytes
    // in, no owner and state 2.
    for (const TDownSegmentInfo& s : t.Segments)
      out += std::to_string(s.SegStart + s.SegCurPos) + "-" + std::to_string(s.SegEnd) + "@" +
             std::to_string(s.SegConnNo) + "/" + std::to_string(s.SegState) + " ";
    out += "|";
    for (const SavePimDownLog& l : t.PimDownLogs)
      out += " " + std::to_string(l.ConnState) + ":" + std::to_string(l.SegmentNo);
    // In these rows FTP leaves the percent alone on a block that completes a segment, so 1000 of
    // 10000 bytes reads 10% with HTTP and 0% with FTP; the next block inside a segment brings it
    // up to date.
    out += " | " + std::to_string(t.BytesReceived) + " " + std::to_string(t.Percent) + "%";
    return out;
  }

  std::string folder_;
  int32_t minBlockKb_ = 0;  // the case's split threshold
};

TEST_P(EngineSegmentLedger, HandsOverAsEachProtocolDoes) {
  const Case& c = GetParam();
  // Run rebuilds the task from the row, so the FTP pass does not start from what the HTTP pass
  // left.
  EXPECT_EQ(Run(Proto::Http, c), c.http) << "http";
  EXPECT_EQ(Run(Proto::Ftp, c), c.ftp) << "ftp";
}

// The two texts of a row differ where the protocols do. In LargeFollowerSplit 100 bytes spill into
// 1000-9999: HTTP halves the 8900 bytes left and cuts at 1000 + 4450 = 5450, FTP halves all 9000
// and cuts at 5500. In RunningFollowerOwner HTTP takes the range from its running owner, FTP
// leaves it there and ends. In FreeRangeWithProgressAndState HTTP takes the first free range from
// its start, 2000, while FTP passes over the one in state 1 and goes on at 3020.
const Case kCases[] = {
    {"WithinTheSegment",
     2000,
     200,
     {{0, 999, 0, 1, 0}, {1000, 1999, 0, 2, 0}},
     {CS::Running, CS::Running},
     {{1, 600}, {2, 100}},
     "ok; ok; 600-999@1/0 1100-1999@2/0 | 1:1 1:2 | 700 35%",
     "ok; ok; 600-999@1/0 1100-1999@2/0 | 1:1 1:2 | 700 35%"},
    {"SmallFollowerTakenWhole",
     2000,
     200,
     {{0, 999, 0, 1, 0}, {1000, 1999, 0, 2, 0}},
     {CS::Running, CS::Starting},
     {{1, 900}, {1, 200}, {2, 10}, {1, 50}},
     "ok; ok+follower; -; ok; 1000-999@1/0 1150-1999@1/0 | 1:2 0:2 | 1150 57%",
     "ok; ok+follower; -; ok; 1150-1999@1/0 2000-1999@2/0 | 1:1 0:2 | 1150 57%"},
    {"RunningFollowerOwner",
     2000,
     200,
     {{0, 999, 0, 1, 0}, {1000, 1999, 0, 2, 0}},
     {CS::Running, CS::Running},
     {{1, 1000}},
     "ok+follower; 1000-999@1/0 1000-1999@1/0 | 1:2 0:2 | 1000 50%",
     "end 3:This thread finished; 1000-999@0/2 1000-1999@2/0 | 2:1 1:2 | 1000 0%"},
    {"LargeFollowerSplit",
     10000,
     1,
     {{0, 999, 0, 1, 0}, {1000, 9999, 0, 2, 0}},
     {CS::Running, CS::Stopped},
     {{1, 1100}},
     "ok+follower; 1100-5449@1/0 5450-9999@2/0 | 1:1 0:2 | 1100 11%",
     "ok+follower; 1100-5499@1/0 5500-9999@2/0 | 1:1 0:2 | 1100 0%"},
    {"TinyFollowersInARow",
     1001030,
     200,
     {{0, 999, 0, 1, 0}, {1000, 1009, 0, 0, 0}, {1010, 1029, 0, 0, 0}, {1030, 1001029, 0, 2, 0}},
     {CS::Running, CS::Running},
     {{1, 1100}},
     // A block that completes a follower taken whole runs on into the next one (it used to leave
     // the connection on an empty range, the rest of its bytes uncounted).
     "ok+follower; 1000-999@1/0 1010-1009@1/0 1100-500994@1/0 500995-1001029@2/0 | 1:3 3:2 | 1100 0%",
     "end+restart 3:This thread finished; 501030-1001029@1/0 1010-1009@0/0 1030-1029@0/0 1030-501029@2/0 | 2:1 1:2 | "
     "1030 0%"},
    {"FreeRangeBeforeOwned",
     10000,
     1,
     {{0, 999, 0, 1, 0}, {5000, 9999, 0, 2, 0}, {2000, 2999, 0, 0, 0}},
     {CS::Running, CS::Running},
     {{1, 1000}},
     "end+restart 3:This thread finished 2:Continue download, From 2000 To 2999; 2000-2999@1/0 5000-9999@2/0 "
     "3000-2999@0/0 | 2:1 1:2 | 1000 10%",
     "end+restart 3:This thread finished 2:Continue download, From 2000 To 2999; 2000-2999@1/1 5000-9999@2/0 "
     "3000-2999@0/0 | 2:1 1:2 | 1000 0%"},
    {"FreeRangeWithProgressAndState",
     10000,
     1,
     {{0, 999, 0, 1, 0}, {5000, 9999, 0, 2, 0}, {2000, 2999, 10, 0, 1}, {3000, 3999, 20, 0, 0}},
     {CS::Running, CS::Running},
     {{1, 1000}},
     "end+restart 3:This thread finished 2:Continue download, From 2000 To 2999; 2000-2999@1/0 5000-9999@2/0 "
     "3010-2999@0/1 3020-3999@0/0 | 2:1 1:2 | 1000 10%",
     "end+restart 3:This thread finished 2:Continue download, From 3020 To 3999; 3020-3999@1/1 5000-9999@2/0 "
     "2010-2999@0/1 4000-3999@0/0 | 2:1 1:2 | 1000 0%"},
    {"LargestOwnedHalved",
     10000,
     1,
     {{0, 999, 0, 1, 0}, {5000, 9999, 1000, 2, 0}, {3000, 4999, 0, 3, 0}},
     {CS::Running, CS::Running, CS::Running},
     {{1, 1000}},
     "end+restart 3:This thread finished; 8000-9999@1/0 6000-7999@2/0 3000-4999@3/0 | 2:1 1:2 1:3 | 1000 10%",
     "end+restart 3:This thread finished; 8000-9999@1/0 6000-7999@2/0 3000-4999@3/0 | 2:1 1:2 1:3 | 1000 0%"},
    {"DoneAtTheObjectEnd",
     2000,
     200,
     {{1000, 999, 0, 0, 2}, {1000, 1999, 0, 2, 0}},
     {CS::Stopped, CS::Running},
     {{2, 1000}},
     "end 3:This thread finished; 1000-999@0/2 2000-1999@2/2 | 0:1 2:2 | 1000 50%",
     "end+atend 3:This thread finished; 1000-999@0/2 2000-1999@0/2 | 0:1 2:2 | 1000 0%"},
    {"DoneBeforeTheObjectEnd",
     2000,
     200,
     {{0, 999, 0, 1, 0}, {1000, 1999, 900, 2, 0}},
     {CS::Running, CS::Running},
     {{1, 1000}, {1, 10}},
     "end 3:This thread finished; -; 1000-999@1/2 1900-1999@2/0 | 2:1 1:2 | 1000 50%",
     "end 3:This thread finished; -; 1000-999@0/2 1900-1999@2/0 | 2:1 1:2 | 1000 0%"},
    {"NotRunningOrNotOwner",
     2000,
     200,
     {{0, 999, 0, 2, 0}, {1000, 1999, 0, 2, 0}},
     {CS::Running, CS::Finished, CS::Running},
     {{1, 100}, {2, 100}, {3, 100}, {1, 0}},
     "-; -; -; -; 0-999@2/0 1000-1999@2/0 | 1:1 2:2 1:0 | 0 0%",
     "ok; -; ok; -; 100-999@2/0 1000-1999@2/0 | 1:1 2:2 1:0 | 100 5%"},
};

// The row's name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, EngineSegmentLedger, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
