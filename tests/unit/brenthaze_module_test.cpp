// The RTMP recording library as the program reaches it: loaded from a folder, called through
// its entry points. Only refusals, stops and unreachable servers here; the peer tests record.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>

#include "peer_server.h"
#include "platform/maker_libraries.h"
#include "test_env.h"

namespace {

// gtest makes a new fixture for each test, so each one loads the library from its own folder and
// frees it again. No two tests share a task number, so a stop flag or size kept under one cannot
// reach another test's checks. The members are public because the case table calls Get through a
// BrenthazeModule reference, which a derived test class could not do with protected ones.
class BrenthazeModule : public ::testing::Test {
 public:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test calls through entry points that
    // were not loaded; TearDown still runs.
    ASSERT_EQ(LoadBrenthaze(sqtest::MakeTempDirWith(SQ_BRENTHAZE, BrenthazeFileName), lib_), LibraryLoad::Loaded);
    out_ = sqtest::MakeTempDir("rec") + "/out.flv";
  }
  void TearDown() override { FreeBrenthaze(lib_); }

  // getrtmp for task with the given address parts; the rest as a plain on-demand recording.
  int32_t Get(int32_t task, const char* host, int32_t port, const char* url = "rtmp://h/vod/",
              int32_t guard = DefaultRtmpLibraryGuard, int32_t resume = 0, const std::string& out = "") {
    // A default argument cannot name the member out_, so an empty string stands for it. The local
    // copy keeps the characters alive for the whole call.
    const std::string path = out.empty() ? out_ : out;
    return lib_.getrtmp(guard, 0, task, resume, 0, host, port, url, "clip.flv", "", "", "", "",
                        path.c_str(), 0, 0);
  }

  BrenthazeLibrary lib_;
  std::string out_;
};

// A TCP port on 127.0.0.1 that accepts connections into its queue but never answers.
struct SilentServer {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentServer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // The port in a is still zero here, so the system picks a free one and getsockname reads it
    // back.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // The kernel completes connections into this queue by itself, so a client's connect succeeds
    // and the client then waits for bytes that never come.
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd); }
};

TEST_F(BrenthazeModule, LoadsWithEveryEntryPoint) {
  EXPECT_NE(lib_.getrtmp, nullptr);
  EXPECT_NE(lib_.StopGetRtmpStream, nullptr);
  EXPECT_NE(lib_.GetReceivedSize, nullptr);
  EXPECT_NE(lib_.GetReceivedTimestamp, nullptr);
  EXPECT_NE(lib_.GetPercent, nullptr);
  EXPECT_NE(lib_.GetRTMPRecvDataStatus, nullptr);
  EXPECT_NE(lib_.GetTotalDuration, nullptr);
  // A task that never recorded reports nothing.
  EXPECT_EQ(lib_.GetRTMPRecvDataStatus(0, 901), 0);
  EXPECT_EQ(lib_.GetReceivedSize(0, 901), 0);
  EXPECT_EQ(lib_.GetReceivedTimestamp(0, 901), 0);
  EXPECT_EQ(lib_.GetPercent(0, 901), 0);
  EXPECT_EQ(lib_.GetTotalDuration(0, 901), 0);
}

// The cases run in turn on one task. A refused call must therefore leave the task free, or the
// later cases could not get as far as TryAgain.
TEST_F(BrenthazeModule, ResultCodesOfCallsThatRecordNothing) {
  const int closed = sqtest::FreePort();
  // The folder "missing" is never made. The port is closed in that case too, so OutputFailed shows
  // that the output problem wins over the connection.
  const std::string noFolder = sqtest::MakeTempDir("rec") + "/missing/out.flv";
  const struct {
    const char* name;
    int32_t result;
    std::function<int32_t(BrenthazeModule&)> call;
  } cases[] = {
      {"wrong guard", RtmpResult::Refused,
       [&](BrenthazeModule& m) { return m.Get(910, "127.0.0.1", closed, "rtmp://h/vod/", 1); }},
      {"host name", RtmpResult::Refused, [&](BrenthazeModule& m) { return m.Get(910, "localhost", closed); }},
      {"empty host (did not resolve)", RtmpResult::Refused, [&](BrenthazeModule& m) { return m.Get(910, "", closed); }},
      {"port out of range", RtmpResult::Refused, [&](BrenthazeModule& m) { return m.Get(910, "127.0.0.1", 70000); }},
      {"not an RTMP address", RtmpResult::Refused,
       [&](BrenthazeModule& m) { return m.Get(910, "127.0.0.1", closed, "http://h/vod/"); }},
      {"connection refused", RtmpResult::TryAgain, [&](BrenthazeModule& m) { return m.Get(910, "127.0.0.1", closed); }},
      {"tunnelled, refused", RtmpResult::TryAgain,
       [&](BrenthazeModule& m) { return m.Get(910, "127.0.0.1", closed, "rtmpt://h/vod/"); }},
      {"encrypted, refused", RtmpResult::TryAgain,
       [&](BrenthazeModule& m) { return m.Get(910, "127.0.0.1", closed, "rtmpe://h/vod/"); }},
      {"output folder missing", RtmpResult::OutputFailed,
       [&](BrenthazeModule& m) { return m.Get(910, "127.0.0.1", closed, "rtmp://h/vod/", DefaultRtmpLibraryGuard, 0, noFolder); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*this), c.result);
    EXPECT_EQ(lib_.GetRTMPRecvDataStatus(0, 910), 0);
    EXPECT_EQ(lib_.GetReceivedSize(0, 910), 0);
  }
}

TEST_F(BrenthazeModule, ResumeNeverOverwritesAForeignFile) {
  const std::string text = "not a recording of ours, and not to be lost";
  sqtest::WriteFile(out_, text);
  EXPECT_EQ(Get(911, "127.0.0.1", sqtest::FreePort(), "rtmp://h/vod/", DefaultRtmpLibraryGuard, 1),
            RtmpResult::OutputFailed);
  // This has to be read before the next call, which empties the file.
  EXPECT_EQ(sqtest::ReadFile(out_), text);
  // A new recording (no resume) starts the file over.
  EXPECT_EQ(Get(911, "127.0.0.1", sqtest::FreePort()), RtmpResult::TryAgain);
  // The file is emptied even though the connection then fails.
  EXPECT_EQ(sqtest::ReadFile(out_), "");
}

// The flag is not used up by the call it cancels: the second call is cancelled as well, until a
// stop value of 0 clears it. TryAgain from the closed port then shows that the call went on to
// connect.
TEST_F(BrenthazeModule, StopFlagHoldsUntilRearmed) {
  const int closed = sqtest::FreePort();
  lib_.StopGetRtmpStream(0, 912, 1);
  EXPECT_EQ(Get(912, "127.0.0.1", closed), RtmpResult::Cancelled);
  EXPECT_EQ(Get(912, "127.0.0.1", closed), RtmpResult::Cancelled);
  lib_.StopGetRtmpStream(0, 912, 0);
  EXPECT_EQ(Get(912, "127.0.0.1", closed), RtmpResult::TryAgain);
  // Another task's stop is its own.
  lib_.StopGetRtmpStream(0, 913, 1);
  EXPECT_EQ(Get(912, "127.0.0.1", closed), RtmpResult::TryAgain);
}

TEST_F(BrenthazeModule, StopEndsATransferWaitingForTheServer) {
  // Declared before the future, so it is destroyed after it: the future's destructor waits for the
  // call while the server's socket is still open.
  SilentServer server;
  lib_.StopGetRtmpStream(0, 914, 0);
  // The call needs a thread of its own; a deferred one would not start before get(), and accept
  // below would wait forever.
  auto running = std::async(std::launch::async, [&] { return Get(914, "127.0.0.1", server.port); });
  // Once the library's connection is in the server's queue it waits for the handshake.
  const int conn = accept(server.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  // The same task cannot record twice at once.
  EXPECT_EQ(Get(914, "127.0.0.1", server.port), RtmpResult::Refused);
  lib_.StopGetRtmpStream(0, 914, 1);
  // The limit turns a stop that does not work into a failure here, where get() alone would block.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get(), RtmpResult::Cancelled);
  // Closed only after the result is in, so the stop, not a lost connection, is what ended the
  // transfer.
  close(conn);
}

}  // namespace
