// A Windows Media task through the worker: the main window starts its connection, the driver
// rotates over the enabled protocols and gives up, or is stopped by the user during a pause.
#include <gtest/gtest.h>

#include "engine_flow_fixture.h"
#include "scripted_peer.h"
#include "stream/wm/wm_driver.h"
#include "stream/wm/wm_session.h"

namespace {

// Runs the real driver below the main window's start and stop handling, with no test sessions in
// the protocol table. Attempts fail because nothing listens on closedPort.
class EngineWmFlow : public sqtest::EngineFlowTest {
 protected:
  void SetUp() override {
    EngineFlowTest::SetUp();
    SetWmProtocols(TWmProtocols{});
    // Comes after the base set-up and before a task is added, so the worker finds this driver when
    // the connection starts.
    InstallWmStreamDriver();
    WMProtocolList = "231";
    WMProtocolUsed = "110";  // MMS and RTSP
    closedPort = [] {
      sqtest::ScriptedPeer p([](int) {});
      return p.Port();
    }();
  }
  void TearDown() override {
    SetWmProtocols(TWmProtocols{});
    EngineFlowTest::TearDown();
  }
  // Connection threads write to the log, so it is read under its lock. Only whole lines count.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(logLock);
    int c = 0;
    for (const auto& l : log) c += l.Text == text;
    return c;
  }
  int closedPort = 0;
};

TEST_F(EngineWmFlow, NoServerEndsAfterTheAttempts) {
  // At one second the driver does not pause between attempts, which keeps the test short.
  RetryWaitTime = 1;
  MaxReConnQuan = 3;
  const int32_t n = AddTask("mms://127.0.0.1:" + std::to_string(closedPort) + "/live", StreamKindValues::WindowsMedia);
  ASSERT_TRUE(PumpUntilIdle());
  // Three attempts over two protocols run MMS, RTSP, MMS, and each is refused at its connect.
  EXPECT_EQ(Count("Use MMS protocol to download"), 2);
  EXPECT_EQ(Count("Use RTSP protocol to download"), 1);
  EXPECT_EQ(Count("Socket Error #10061, Connection refused by server"), 3);
  ExpectNothingRunning();
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  EXPECT_EQ(TaskAt(n)->CurrentProtocol, 0);
  EXPECT_NE(TaskAt(n)->State, StateValues::Running);
}

TEST_F(EngineWmFlow, StopDuringThePauseEndsAtOnce) {
  // Long enough that the stop, and not the end of the wait, must be what finishes the pause.
  RetryWaitTime = 60;
  MaxReConnQuan = 10;
  const int32_t n = AddTask("mms://127.0.0.1:" + std::to_string(closedPort) + "/live", StreamKindValues::WindowsMedia);
  // The stop is posted only once the thread is seen waiting; sooner, it could arrive during the
  // connect. The thread may not exist yet, hence the null check.
  ASSERT_TRUE(PumpUntil([&] {
    auto t = ThreadOf(n);
    return t && t->Waiting == WaitingValues::RetryWait;
  }));
  PostStopConnection(n, 0, 0);
  ASSERT_TRUE(PumpUntilIdle(20000));
  EXPECT_EQ(Count("Download canceled"), 1);
  EXPECT_EQ(Count("Use MMS protocol to download"), 1);
  ExpectNothingRunning();
  EXPECT_EQ(State(n), StateValues::Stopped);
}

}  // namespace
