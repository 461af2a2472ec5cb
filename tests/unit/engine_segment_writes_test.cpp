// Several connections of one task writing the shared file outside DownTaskLock, against nginx on
// loopback: the file ends byte-identical to the source, every range counted once. Named Engine*
// so that the ThreadSanitizer build runs it.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "engine/http_download.h"
#include "engine_flow_fixture.h"
#include "peer_server.h"

namespace {

using sqtest::EngineFlowTest;

class EngineSegmentWrites : public EngineFlowTest {
 protected:
  void SetUp() override {
    EngineFlowTest::SetUp();
    RetryWaitTime = 1;
    NoLimitRetryQuan = 1;
    MaxReConnQuan = 6;
    Canceldiskspacemonitor = true;
    InstallHttpDownloadDrivers();
  }
};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Six connections, each served at 1 MB/s so that they overlap: connections run into followers,
// take free ranges and halve each other's, all while the others write.
TEST_F(EngineSegmentWrites, ManyConnectionsWriteTheObjectOnce) {
  SQ_REQUIRE_PEER(nginx_program, "nginx");
  const std::string root = sqtest::MakeTempDir("www");
  const std::string body = RandomBytes(6u << 20, 17);
  sqtest::WriteFile(root + "/big.bin", body);
  sqtest::NginxPeer nginx(root, "limit_rate 1m;\n");
  const std::string why = nginx.Start();
  ASSERT_TRUE(why.empty()) << why;
  MinDataBlock = 64;

  const int32_t n = AddTask(nginx.Url("/big.bin"), StreamKindValues::GeneralFile, 6);
  ASSERT_TRUE(PumpUntil([&] { return State(n) == StateValues::Finished || State(n) == StateValues::Error; }, 120000));
  ASSERT_TRUE(PumpUntilIdle());
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo& t = *TaskAt(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText;
  EXPECT_EQ(t.BytesReceived, static_cast<int64_t>(body.size()));
  EXPECT_TRUE(sqtest::ReadFile(t.LocalPath) == body);
  // Connections handed ranges over and fetched new ones while the others wrote.
  std::lock_guard<std::mutex> l(logLock);
  int finished = 0, ranges = 0;
  for (const TTaskLogLine& line : log) {
    finished += line.Text == "This thread finished" ? 1 : 0;
    ranges += line.Text.rfind("Range: bytes=", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(finished, 3);
  EXPECT_GE(ranges, 5);
}

}  // namespace
