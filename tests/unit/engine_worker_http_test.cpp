// The worker's life cycle with the real HTTP driver against a scripted peer on loopback: the
// task ends finished, in error, stopped by the user or by the watchdog, and gives everything
// back each time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/http_download.h"
#include "engine_flow_fixture.h"
#include "scripted_peer.h"
#include "tasks/language_texts.h"

namespace {

using sqtest::EngineFlowTest;
using sqtest::ScriptedPeer;

class EngineWorkerHttp : public EngineFlowTest {
 protected:
  void SetUp() override {
    EngineFlowTest::SetUp();
    RetryWaitTime = 0;
    NoLimitRetryQuan = 1;
    MaxReConnQuan = 1;
    Canceldiskspacemonitor = true;
    InstallHttpDownloadDrivers();
  }

  std::string Url(const ScriptedPeer& peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer.Port()) + path;
  }

  // Waits (pumping) until the task's connection has received its first bytes.
  bool PumpUntilReceiving(int32_t n) {
    return PumpUntil([&] {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      return TaskAt(n)->BytesReceived > 0;
    });
  }

  void ExpectEnded(const std::string& url, const std::string& history) {
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_TRUE(PumpUntil([&] { return Seen(WM_ALLTASKSDONE) == 1; }));
    ExpectNothingRunning();
    EXPECT_EQ(History(url), (std::vector<std::string>{"Start to download", history}));
    EXPECT_GE(Seen(WM_STARTQUEUEDTASKS), 2);
  }
};

// Answers with headers for a large object, sends a little of it and then stays silent until the
// client goes away.
void SilentAfterTenBytes(int fd) {
  sqtest::ReadUntil(fd, "\r\n\r\n");
  sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n0123456789");
  sqtest::ReadToClose(fd, 20000);
}

TEST_F(EngineWorkerHttp, Finished) {
  ScriptedPeer peer([](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
  });
  const std::string url = Url(peer, "/a.bin");
  int32_t n = AddTask(url);
  ExpectEnded(url, "Download Finished");
  EXPECT_EQ(State(n), StateValues::Finished);
  EXPECT_EQ(sqtest::ReadFile(TaskAt(n)->LocalPath), "0123456789");
}

TEST_F(EngineWorkerHttp, NotFound) {
  ScriptedPeer peer([](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string url = Url(peer, "/missing.bin");
  int32_t n = AddTask(url);
  ExpectEnded(url, "Download Error");
  EXPECT_EQ(State(n), StateValues::Error);
}

TEST_F(EngineWorkerHttp, StoppedByTheUser) {
  ScriptedPeer peer(SilentAfterTenBytes);
  const std::string url = Url(peer, "/big.bin");
  int32_t n = AddTask(url);
  ASSERT_TRUE(PumpUntilReceiving(n));
  PostStopConnection(n, 0, 0);
  ExpectEnded(url, "Download Stop");
  EXPECT_EQ(State(n), StateValues::Stopped);
}

TEST_F(EngineWorkerHttp, EndedByTheWatchdog) {
  SetTickCount64Source([c = clock] { return c->Tick(); });
  GetDataTimeOut = 60;
  ScriptedPeer peer(SilentAfterTenBytes);
  const std::string url = Url(peer, "/quiet.bin");
  int32_t n = AddTask(url);
  ASSERT_TRUE(PumpUntilReceiving(n));
  clock->tick += 60000;
  hub->CheckTimeoutThreadIDTimer();
  ExpectEnded(url, "Download Error");
  EXPECT_EQ(State(n), StateValues::Error);
}

// Relocations through a proxy: the task's saved address (RedirectURL, which names the file and
// which the next attempt asks for) takes the host and port the relocation leads to, never the
// proxy's port: a relative one keeps the port of the address asked for, an absolute one takes
// its own port or none.
TEST_F(EngineWorkerHttp, RelocationsThroughAProxySaveTheAddressTheyLeadTo) {
  ScriptedPeer proxy([](int fd) {
    const std::string request = sqtest::ReadUntil(fd, "\r\n\r\n");
    const std::string line = request.substr(0, request.find("\r\n"));
    static const std::pair<const char*, const char*> hops[] = {
        {"GET http://a.example/rel ", "/b.bin"},
        {"GET http://a.example:8001/rel ", "/b.bin?x=1"},
        {"GET http://a.example/abs ", "http://c.example:8002/c.bin"},
        {"GET http://a.example:8001/abs ", "http://c.example/c.bin"},
        {"GET http://a.example/hop ", "http://c.example:8003/hop"},
        {"GET http://c.example:8003/hop ", "/d.bin"},
    };
    for (const auto& [asked, to] : hops) {
      if (line.rfind(asked, 0) == 0) {
        sqtest::SendAll(fd, std::string("HTTP/1.0 302 Found\r\nLocation: ") + to + "\r\n\r\n");
        return;
      }
    }
    // The body is the address asked for.
    const std::string target = line.substr(4, line.rfind(' ') - 4);
    sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(target.size()) + "\r\n\r\n" + target);
  });
  UseProxyInHTTP = true;
  HTTPProxyServer = "127.0.0.1";
  HTTPProxyPort = std::to_string(proxy.Port());
  const struct {
    const char* url;
    const char* saved;
  } cases[] = {
      {"http://a.example/rel", "http://a.example/b.bin"},
      {"http://a.example:8001/rel", "http://a.example:8001/b.bin?x=1"},
      {"http://a.example/abs", "http://c.example:8002/c.bin"},
      {"http://a.example:8001/abs", "http://c.example/c.bin"},
      {"http://a.example/hop", "http://c.example:8003/d.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const int32_t n = AddTask(c.url);
    ASSERT_TRUE(PumpUntilIdle());
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo* t = TaskAt(n);
    EXPECT_EQ(t->State, StateValues::Finished) << t->StatusText;
    EXPECT_EQ(t->RedirectURL, std::string(c.saved));
    // The proxy was asked for the address saved.
    EXPECT_EQ(sqtest::ReadFile(t->LocalPath), c.saved);
  }
}

}  // namespace

// The options window writes option values while a download runs: every read on the worker is
// race-free (checked under ThreadSanitizer). The values written are the ones in force, so the
// download runs as without the writes.
TEST_F(EngineWorkerHttp, OptionsChangeWhileADownloadRuns) {
  const std::string body(100000, 'x');
  ScriptedPeer peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
    for (size_t at = 0; at < body.size(); at += 1000) sqtest::SendAll(fd, body.substr(at, 1000));
  });
  const int32_t retryWait = RetryWaitTime, minBlock = MinDataBlock, timeout = GetDataTimeOut;
  const bool proxy = UseProxyInHTTP;
  const std::string agent = UserDefineAgent, proxyServer = HTTPProxyServer, email = FtpLoginEmail;
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    while (!stop) {
      RetryWaitTime = retryWait;
      MaxReConnQuan = 1;
      NoLimitRetryQuan = 1;
      MinDataBlock = minBlock;
      GetDataTimeOut = timeout;
      UseProxyInHTTP = proxy;
      UserDefineAgent = agent;
      HTTPProxyServer = proxyServer;
      FtpLoginEmail = email;
      ++writes;
      std::this_thread::yield();
    }
  });
  // The writer runs before the download starts, however late a busy machine schedules it.
  while (writes.load() == 0) std::this_thread::yield();
  const std::string url = Url(peer, "/options.bin");
  int32_t n = AddTask(url);
  ASSERT_TRUE(PumpUntil([&] { return State(n) == StateValues::Finished || State(n) == StateValues::Error; }));
  stop = true;
  writer.join();
  ExpectEnded(url, "Download Finished");
  EXPECT_GT(writes.load(), 0);
  EXPECT_EQ(sqtest::ReadFile(TaskAt(n)->LocalPath), body);
}

// The options window changes the retry settings while a download runs: the running attempt goes
// on with the values it started with (as many connections, the same wait), the next one takes the
// new values.
TEST_F(EngineWorkerHttp, ARunningAttemptKeepsItsOptions) {
  MaxReConnQuan = 2;
  std::atomic<bool> changeOnFirst{false};
  // Every connection is cut before an answer comes: each pass fails and is retried.
  ScriptedPeer peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    if (changeOnFirst.exchange(false)) {
      RetryWaitTime = 1;
      MaxReConnQuan = 4;
    }
  });
  auto run = [&](const std::string& path) {
    const int before = peer.Accepted();
    const std::string url = Url(peer, path);
    const int32_t n = AddTask(url);
    EXPECT_TRUE(PumpUntil([&] { return State(n) == StateValues::Error; }, 30000));
    EXPECT_TRUE(PumpUntilIdle(30000));
    return peer.Accepted() - before;
  };
  auto waitsLogged = [&](const std::string& seconds) {
    std::lock_guard<std::mutex> g(logLock);
    int k = 0;
    for (const TTaskLogLine& l : log) k += l.Text.rfind(TxtConnErrorWait + " " + seconds + " ", 0) == 0;
    return k;
  };
  const int unchanged = run("/first.bin");
  ASSERT_GT(unchanged, 1);
  const int zeroWaits = waitsLogged("0");
  ASSERT_GT(zeroWaits, 0);

  changeOnFirst = true;
  EXPECT_EQ(run("/second.bin"), unchanged);
  EXPECT_EQ(waitsLogged("0"), 2 * zeroWaits);
  EXPECT_EQ(waitsLogged("1"), 0);
  EXPECT_EQ(MaxReConnQuan.load(), 4);

  // The next download runs with the new values.
  RetryWaitTime = 0;
  EXPECT_GT(run("/third.bin"), unchanged);
}
