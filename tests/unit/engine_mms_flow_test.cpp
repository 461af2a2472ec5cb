// MMS recordings through the main window's hub and the workers against the scripted server, on
// the stored ASF files: four connections record one on-demand file together, a user stop keeps
// what was written, a stop while a command waits for its reply is told once.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <string>

#include "engine_flow_fixture.h"
#include "mms_peer.h"
#include "scripted_peer.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/mms_session.h"
#include "stream/wm/wm_driver.h"
#include "stream/wm/wm_session.h"
#include "test_env.h"

namespace {

class EngineMmsFlow : public sqtest::EngineFlowTest {
 protected:
  void SetUp() override {
    EngineFlowTest::SetUp();
    SetWmProtocols(TWmProtocols{});
    InstallWmStreamDriver();
    InstallMmsProtocol();
    WMProtocolList = "231";
    WMProtocolUsed = "100";
    RetryWaitTime = 1;
    MaxReConnQuan = 3;
    MinDataBlock = 1;
    ConnectTimeout = 20;
    GetDataTimeOut = 20;
    Canceldiskspacemonitor = true;
  }
  void TearDown() override {
    SetWmProtocols(TWmProtocols{});
    EngineFlowTest::TearDown();
  }
  DownTaskInfo Snapshot(int32_t n) {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    return *TaskAt(n);
  }
};

TEST_F(EngineMmsFlow, FourConnectionsRecordOneFileTogether) {
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(std::string(SQ_FIXTURE_DIR) + "/asf/av_p512.asf"));
  ASSERT_GE(script.First.Packets.size(), 16u);
  script.StripPadding = true;
  script.PingBeforePacket = 3;
  sqtest::MmsPeer peer(script);
  const int32_t n = AddTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/av.wmv",
                            StreamKindValues::WindowsMedia, 4);
  ASSERT_TRUE(PumpUntilIdle(60000));
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << LogDump();
  EXPECT_EQ(peer.PlayRequests(), 4);
  EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(script.First.Packets.size()));
  // The file is the header block, every packet in its slot, then one index object per video
  // stream.
  const std::string file = sqtest::ReadFile(t.LocalPath);
  std::string want = script.First.HeaderBlock;
  for (const std::string& p : script.First.Packets) want += p;
  ASSERT_GE(file.size(), want.size());
  // The header's File Size says what this file holds, index objects included.
  const TAsfHeaderInfo h =
      ParseAsfHeaderBytes(reinterpret_cast<const uint8_t*>(want.data()), want.size(), TAsfHeaderRequest{});
  ASSERT_GE(h.FileSizePos, 0);
  for (int i = 0; i < 8; ++i)
    want[static_cast<size_t>(h.FileSizePos) + i] = static_cast<char>((file.size() >> (8 * i)) & 0xFF);
  EXPECT_TRUE(file.compare(0, want.size(), want) == 0);
  EXPECT_EQ(file.size(), want.size() + 62u * static_cast<size_t>(t.Asf().AsfVideoQuan));
  ExpectNothingRunning();
}

TEST_F(EngineMmsFlow, AStopKeepsWhatWasWritten) {
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(std::string(SQ_FIXTURE_DIR) + "/asf/av_p512.asf"));
  script.Broadcast = true;
  script.EndWithEos = false;
  script.Rounds = 1000;
  sqtest::MmsPeer peer(script);
  const int32_t n = AddTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/live",
                            StreamKindValues::WindowsMedia, 1);
  ASSERT_TRUE(PumpUntil([&] { return Snapshot(n).ReadStream().PacketsReceived >= 10; }, 30000));
  PostStopConnection(n, 0, 0);
  ASSERT_TRUE(PumpUntilIdle(30000));
  const DownTaskInfo t = Snapshot(n);
  // A live recording with packets is finished; its header carries the packet count.
  EXPECT_EQ(t.State, StateValues::Finished) << t.StatusText;
  EXPECT_EQ(t.ReadStream().IsLive, 1);
  const std::string file = sqtest::ReadFile(t.LocalPath);
  EXPECT_EQ(static_cast<int64_t>(file.size()),
            static_cast<int64_t>(t.ReadStream().PacketsReceived) * t.Asf().AsfPacketSize + t.Asf().AsfHeaderSize +
                62 * static_cast<int64_t>(t.Asf().AsfVideoQuan));
  ExpectNothingRunning();
}

TEST_F(EngineMmsFlow, AStopWhileACommandWaitsIsToldOnce) {
  // A server that takes the first command and never answers it.
  std::atomic<bool> asked{false};
  sqtest::ScriptedPeer peer([&asked](int fd) {
    char b[1];
    if (::recv(fd, b, 1, 0) == 1) asked = true;
    sqtest::ReadToClose(fd, 20000);
  });
  const int32_t n = AddTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/quiet.wmv",
                            StreamKindValues::WindowsMedia, 1);
  ASSERT_TRUE(PumpUntil([&] { return asked.load(); }, 20000));
  PostStopConnection(n, 0, 0);
  ASSERT_TRUE(PumpUntilIdle(20000));
  std::lock_guard<std::mutex> g(logLock);
  int canceled = 0;
  for (const auto& l : log) canceled += l.Text == "Download canceled";
  EXPECT_EQ(canceled, 1);
}

}  // namespace
