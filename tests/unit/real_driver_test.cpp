// The RealMedia driver's protocol loop (TRealSession::RunDriver) on a connection thread: the
// rotation over RMProtocolList and RMProtocolUsed across failed rounds, the MaxReConnQuan
// rounds, a stop during a retry wait, a resumed start without a confirmed protocol, and a
// confirmed protocol that ends the loop. RTSP and PNM rounds meet a closed loopback port; HTTP
// rounds run a test driver in the engine's HTTP slot.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine_wm_fixture.h"
#include "scripted_peer.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "stream/real/real_session.h"

namespace {

using sqtest::EngineWmTest;

int ClosedPort() {
  sqtest::ScriptedPeer p([](int) {});
  return p.Port();
}

class RealDriverTest : public EngineWmTest {
 protected:
  // The "Use ... protocol to download" lines, as R (RTSP), H (HTTP) and P (PNM).
  std::string Trail() {
    std::string s;
    for (const std::string& l : Log()) {
      if (l == "Use RTSP protocol to download") s += 'R';
      if (l == "Use HTTP protocol to download") s += 'H';
      if (l == "Use PNM protocol to download") s += 'P';
    }
    return s;
  }
};

TEST_F(RealDriverTest, ProtocolLoopAcrossFailedRounds) {
  struct Case {
    const char* Name;
    const char* Used;  // RMProtocolUsed for the order "314"
    int32_t MaxReConn;
    int32_t StartMode;
    int32_t RetryWait;
    int StopAtWait;        // the user stops the connection as this wait is logged (0: never)
    bool HttpConfirms;     // the HTTP round reaches the server
    const char* Trail;
    int WaitLines;         // "Failed to connect host, wait N seconds, reconnect"
    int Paused;            // a retry wait was slept: 1, 0, or -1 either (a stop ends it as it begins)
    int32_t EndState;      // the connection's state at the end
    uint8_t EndProtocol;   // CurrentProtocol at the end
  };
  constexpr int32_t Fresh = StartModeValues::Fresh;
  constexpr int32_t Error = ConnStateValues::Error;
  const Case cases[] = {
      // Every RTSP or PNM round waits once in its session and, but after the last round, once
      // in the driver; an HTTP round only in the driver.
      {"defaults: RTSP, HTTP, PNM and round again", "111", 7, Fresh, 5, 0, false, "RHPRHPR", 11, 1, Error, 0},
      {"RTSP and PNM", "101", 4, Fresh, 5, 0, false, "RPRP", 7, 1, Error, 0},
      {"HTTP alone, every round", "010", 3, Fresh, 5, 0, false, "HHH", 2, 1, Error, 0},
      {"PNM alone", "001", 2, Fresh, 5, 0, false, "PP", 3, 1, Error, 0},
      {"a wait of one second does not pause", "111", 4, Fresh, 1, 0, false, "RHPR", 6, 0, Error, 0},
      // Nothing runs: the connection's state stays as the run began it.
      {"a resumed start without a confirmed protocol runs nothing", "111", 3, StartModeValues::Resume, 5, 0,
       false, "", 2, 1, ConnStateValues::Running, 0},
      {"an extra connection without one neither", "111", 2, StartModeValues::Extra, 5, 0, false, "", 1, 1,
       ConnStateValues::Running, 0},
      {"a stop in the session's wait", "111", 7, Fresh, 5, 1, false, "R", 1, -1, ConnStateValues::Stopped, 0},
      {"a stop in the driver's wait", "111", 7, Fresh, 5, 2, false, "R", 2, 1, ConnStateValues::Stopped,
       ProtocolValues::Rtsp},
      {"a confirmed protocol ends the loop", "010", 7, Fresh, 5, 0, true, "H", 0, 0, Error,
       ProtocolValues::Http},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    log.clear();
    pauses = 0;
    std::atomic<int> httpRuns{0};
    const bool confirms = c.HttpConfirms;
    RegisterStreamDriver(StreamKindValues::GeneralFile, SchemeClassValues::Http,
                         MakeFunctionDriver(TAttemptClose::Download, [&httpRuns, confirms](TVoskThread& t) {
                           httpRuns += 1;
                           if (confirms) {
                             std::lock_guard<TCriticalSection> g(DownTaskLock);
                             TaskAt(t.TaskNo)->ConfirmedProtocol = ProtocolValues::Http;
                           }
                           t.SetConnState(ConnStateValues::Error);
                         }));
    RMProtocolList = "314";
    RMProtocolUsed = c.Used;
    MaxReConnQuan = c.MaxReConn;
    RetryWaitTime = c.RetryWait;
    const int32_t n = AddWmTask("rtsp://127.0.0.1:" + std::to_string(ClosedPort()) + "/clip.rm",
                                StreamKindValues::RealMedia);
    const std::string wait = "Failed to connect host, wait " + std::to_string(c.RetryWait) + " seconds, reconnect";
    // The stop comes as its wait is logged, before the wait begins (a stopped connection does
    // not wait): each wait is told by its line, which a pause counter could not tell apart.
    int waits = 0;
    SetTaskLogSink([&](const TTaskLogLine& l) {
      {
        std::lock_guard<std::mutex> g(logLock);
        log.push_back(l.Text);
      }
      if (l.Text == wait && ++waits == c.StopAtWait) StopConnection(*th);
    });
    RunOnConnection(n, c.StartMode, [](TVoskThread& t) { TRealSession(t).RunDriver(); });
    EXPECT_EQ(Trail(), c.Trail);
    EXPECT_EQ(LogCount(wait), c.WaitLines);
    if (c.Paused >= 0) {
      EXPECT_EQ(pauses > 0, c.Paused == 1);
    }
    EXPECT_EQ(LogCount("Download canceled"), c.StopAtWait > 0 ? 1 : 0);
    EXPECT_EQ(ConnState(n), c.EndState);
    EXPECT_EQ(Snapshot(n).CurrentProtocol, c.EndProtocol);
    int socketRounds = 0, httpRounds = 0;
    for (const char* x = c.Trail; *x; ++x) (*x == 'H' ? httpRounds : socketRounds) += 1;
    EXPECT_EQ(httpRuns, httpRounds);
    EXPECT_EQ(LogCount("Socket Error #10061, Connection refused by server"), socketRounds);
    EXPECT_FALSE(th->HasSocket);
    SetTaskLogSink(nullptr);
    ClearStreamDrivers();
  }
}

}  // namespace
