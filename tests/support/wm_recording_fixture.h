#pragma once
// Peer tests of Windows Media recordings through the hub: the options such a test starts from,
// one protocol switched on, the recording drivers installed, tasks added, started and awaited,
// and the task log collected for failure messages.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "engine/task_log.h"
#include "hub_peer_fixture.h"
#include "option_globals.h"
#include "stream/wm/wm_completion.h"
#include "tasks/options.h"
#include "tasks/task_table.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace sqtest {

// A clean end of an on-demand stream, as every Windows Media protocol is checked with it: the
// server leaves out every 50th packet its header counts (a stream the client did not select) and
// ends the stream, at the default finish rate, at 90 and at 100; or it ends at 27 % every time.
struct WmEndCase {
  const char* Name;
  int32_t Conns;       // connections of the task
  int LeaveOutEvery;   // 0: none left out
  int EndAtPercent;    // the server ends every stream at this share of the packets; 0: after the last
  bool TwoParts;       // a silence cuts the first streaming connection at a third
  int32_t Rate;        // StreamMediaFinishRate
  bool Finished;
};

// The log line of a server's end that finished a recording holding held of the announced packets.
inline std::string ServerEndText(size_t held, size_t announced) {
  return "The server ended the stream: " + std::to_string(held) + " of " + std::to_string(announced) + " packets";
}

// The cases; fourConnections adds one with four connections, twoParts one cut in two parts.
inline std::vector<WmEndCase> WmEndCases(bool fourConnections, bool twoParts) {
  std::vector<WmEndCase> c = {{"1 in 50 left out, the default rate", 1, 50, 0, false, 97, true},
                              {"1 in 50 left out, rate 90", 1, 50, 0, false, 90, true}};
  if (fourConnections) c.push_back({"1 in 50 left out, four connections", 4, 50, 0, false, 97, true});
  if (twoParts) c.push_back({"1 in 50 left out, in two parts", 1, 50, 0, true, 97, true});
  c.push_back({"1 in 50 left out, rate 100", 1, 50, 0, false, 100, false});
  c.push_back({"an end at 27 % every time", 1, 0, 27, false, 97, false});
  return c;
}

class WmRecordingPeerTest : public HubPeerTest {
 protected:
  // protocolsUsed: WMProtocolUsed, e.g. "001" for HTTP only. Files go to a new folder named
  // after tag.
  void StartWmRecording(const char* tag, const char* protocolsUsed) {
    ResetModel();
    InitDefaultOptions();
    save_ = MakeTempDir(tag) + "/";
    sqtest::UseRecordingTestOptions(save_);
    MaxReConnQuan = 4;
    WMProtocolList = "231";
    WMProtocolUsed = protocolsUsed;
    InstallWmRecording();
    StartHub();
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }
  void TearDown() override { StopHub(); }

  // A Windows Media task of conns connections, queued but not started.
  int32_t AddWmTask(const std::string& url, int32_t conns = 1) {
    DefaultPimsQuan = conns;
    EXPECT_TRUE(AddDownTask({.Url = url, .StartNow = true}));
    const int32_t n = DownTaskQuan.load();
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(n)->StreamKind = StreamKindValues::WindowsMedia;
    return n;
  }
  void Start(int32_t n) {
    StartDownTask(n);
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  }
  DownTaskInfo Snap(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return *TaskAt(n);
  }
  bool Ended(int32_t n) {
    const DownTaskInfo t = Snap(n);
    return t.State != StateValues::Running && t.State != StateValues::Waiting && !WorkersAlive();
  }
  bool WaitEnded(int32_t n, int ms = 60000) {
    return PumpUntil([&] { return Ended(n); }, ms);
  }
  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }
  // A task run to its end: whether it ended in time, the task then, and the log lines it added.
  struct WmRun {
    bool Ended = false;
    DownTaskInfo Task;
    std::string Lines;
  };
  // Runs a task of conns connections for the address until it ends or ms pass.
  WmRun RunToEnd(const std::string& url, int32_t conns = 1, int ms = 120000) {
    const std::string before = Log();
    const int32_t n = AddWmTask(url, conns);
    Start(n);
    WmRun r;
    r.Ended = WaitEnded(n, ms);
    r.Task = Snap(n);
    r.Lines = Log().substr(before.size());
    return r;
  }
  // Runs a one-connection task for the address to its end, which must be a finished one; r: the
  // run (call under ASSERT_NO_FATAL_FAILURE).
  void RunFinished(const std::string& url, WmRun& r) {
    r = RunToEnd(url);
    ASSERT_TRUE(r.Ended) << Log();
    ASSERT_EQ(r.Task.State, StateValues::Finished) << r.Task.StatusText << r.Lines;
  }
  // Runs a task for the address to its end: it must not finish nor leave a file in the save
  // folder. Gives the log lines it added.
  std::string RunRefused(const std::string& url) {
    const std::string before = Log();
    const int32_t n = AddWmTask(url);
    Start(n);
    EXPECT_TRUE(WaitEnded(n)) << Log();
    EXPECT_NE(Snap(n).State, StateValues::Finished);
    EXPECT_EQ(FilesUnder(save_), std::vector<std::string>{});
    return Log().substr(before.size());
  }

  std::string save_;
  std::mutex log_lock_;
  std::string log_;
};

}  // namespace sqtest
