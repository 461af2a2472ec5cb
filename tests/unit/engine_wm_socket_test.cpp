// The Windows Media stream socket and the data-handler frame against peers on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "engine_wm_fixture.h"
#include "loop_helpers.h"
#include "platform/wsocket.h"
#include "scripted_peer.h"
#include "stream/wm/mms_session.h"
#include "stream/wm/rtsp_session.h"

namespace {

using sqtest::EngineWmTest;

class EngineWmSocketTest : public EngineWmTest {
 protected:
  // A resolver set by a test belongs to the whole process, so it is taken out here and does not
  // reach the next test's lookups.
  void TearDown() override {
    SetHostResolver({});
    EngineWmTest::TearDown();
  }

  // Runs fn with a session of a new task's connection (MMS unless said otherwise).
  void WithSession(const std::string& url, const std::function<void(TMmsSession&)>& fn,
                   uint8_t protocol = ProtocolValues::Mms) {
    // Kept in the fixture because the tests ask for ConnState(n) after the session is gone. A
    // second WithSession in the same test replaces it.
    n = AddWmTask(url);
    {
      // The braces give the task lock back before the connection runs, since a callback may take
      // the same lock, as the one in CloseEventStates does.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAt(n)->CurrentProtocol = protocol;
      TaskAt(n)->Stream().MmshTransport = protocol == ProtocolValues::Http ? 1 : 0;
    }
    RunOnConnection(n, StartModeValues::Fresh, [&fn](TVoskThread& t) {
      TMmsSession s(t);
      // Filled in before fn runs, so that the callback can open the socket at once.
      s.Address = SplitTaskUrl(t.TaskNo, t.RunOptions);
      fn(s);
    });
  }

  static std::string Url(int port) { return "mms://127.0.0.1:" + std::to_string(port) + "/a"; }
  int32_t n = 0;
};

// The peer takes a port and gives it up when it is destroyed at the return. The number handed back
// is then one on which nobody listens, unless another program takes it in between.
int ClosedPort() {
  sqtest::ScriptedPeer p([](int) {});
  return p.Port();
}

TEST_F(EngineWmSocketTest, RefusedConnect) {
  // Both results start at values the test does not expect, so a callback that never ran would fail
  // the checks as well.
  bool ok = true;
  int32_t cmd = -1;
  WithSession(Url(ClosedPort()), [&](TMmsSession& s) {
    ok = s.OpenStreamSocket();
    cmd = s.ReplyGood() ? 1 : 0;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(cmd, 0);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
  // 10061 is Winsock's number for a refused connection.
  EXPECT_EQ(LogCount("Socket Error #10061, Connection refused by server"), 1);
}

TEST_F(EngineWmSocketTest, UnresolvableHost) {
  // Answers in place of a real lookup, so the result does not depend on the machine's DNS. The
  // code it returns is the 11001 in the log line.
  SetHostResolver([](const std::string&, std::string&) { return WSAHOST_NOT_FOUND; });
  bool ok = true;
  WithSession("mms://no.such.host.invalid/a", [&](TMmsSession& s) { ok = s.OpenStreamSocket(); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
  EXPECT_EQ(LogCount("DNS failure. Error #11001"), 1);
}

TEST_F(EngineWmSocketTest, ConnectsFromTheNextLocalPort) {
  sqtest::ScriptedPeer peer([](int fd) { sqtest::ReadToClose(fd, 5000); });
  NextLocalPort = 29999;  // the next socket wraps to LocalPortBase
  bool ok = false;
  int32_t cmd = 0;
  TWmLink link = TWmLink::Idle;
  std::string localPort;
  WithSession(Url(peer.Port()), [&](TMmsSession& s) {
    ok = s.OpenStreamSocket();
    cmd = s.ReplyGood() ? 1 : 0;
    link = s.Link();
    localPort = s.Socket->LocalPort;
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(cmd, 1);
  // A successful open leaves the link at Connecting. The tests that go on to receive move it to
  // Exchange or Data themselves.
  EXPECT_EQ(link, TWmLink::Connecting);
  EXPECT_EQ(localPort, std::to_string(LocalPortBase));
  // The counter holds the port taken last, not the next one: after the wrap from 29999 it equals
  // the socket's own local port.
  EXPECT_EQ(NextLocalPort.load(), LocalPortBase);
  EXPECT_EQ(ConnState(n), ConnStateValues::Running);
  EXPECT_EQ(LogCount("Start connecting host(127.0.0.1:" + std::to_string(peer.Port()) + ")"), 1);
}

// A proxy is only another address to connect to, chosen by the attempt's protocol.
TEST_F(EngineWmSocketTest, ProxyOfTheProtocolIsConnectedInstead) {
  sqtest::ScriptedPeer proxy([](int fd) { sqtest::ReadToClose(fd, 5000); });
  const std::string port = std::to_string(proxy.Port());
  UseProxyInMMS = true;
  MMSProxyServer = "127.0.0.1";
  MMSProxyPort = port;
  MMSProxyUser = "bob";
  UseProxyInRTSP = true;
  RTSPProxyServer = "127.0.0.1";
  // Neither this port nor the one in the first URL has a listener, so the first attempt can
  // succeed only through the MMS proxy.
  RTSPProxyPort = std::to_string(ClosedPort());
  bool ok = false;
  WithSession(Url(ClosedPort()), [&](TMmsSession& s) { ok = s.OpenStreamSocket(); });
  EXPECT_TRUE(ok);
  // The peer counts the connection once its thread has taken it.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       proxy.Accepted() == 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(proxy.Accepted(), 1);
  // The bracketed part comes with the user name. The RTSP line below, for which no user is set
  // here, ends without it.
  EXPECT_EQ(LogCount("Connecting proxy server(127.0.0.1:" + port + ") - (bob: ******)"), 1);
  // The RTSP proxy setting is the one an RTSP attempt takes.
  log.clear();
  // The URL now names the port that does answer, so the failure shows that the RTSP proxy was
  // dialled and not the URL's own address.
  WithSession(Url(proxy.Port()), [&](TMmsSession& s) { ok = s.OpenStreamSocket(); }, ProtocolValues::Rtsp);
  EXPECT_FALSE(ok);
  EXPECT_EQ(LogCount("Connecting proxy server(127.0.0.1:" + RTSPProxyPort + ")"), 1);
}

TEST_F(EngineWmSocketTest, NextLocalPortIsTakenAtomically) {
  const int32_t base = LocalPortBase.load();
  NextLocalPort = base;
  // One vector per thread, sized before the threads start, so that the port counter is the only
  // thing they share.
  std::vector<std::vector<int32_t>> got(4);
  std::vector<std::thread> ts;
  for (auto& g : got)
    ts.emplace_back([&g, base] {
      for (int i = 0; i < 2000; ++i) g.push_back(TakeNextLocalPort(base));
    });
  for (auto& t : ts) t.join();
  std::set<int32_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // Four threads with 2000 takes each give 8000 numbers, and one handed out twice would make the
  // set smaller. With base + 1 as the lowest and base + 8000 as the highest, none was skipped
  // either.
  EXPECT_EQ(all.size(), 8000u);
  EXPECT_EQ(*all.begin(), LocalPortBase + 1);
  EXPECT_EQ(*all.rbegin(), LocalPortBase + 8000);
}

TEST_F(EngineWmSocketTest, StopDuringTheLookup) {
  sqtest::BlockingResolver resolver;
  bool ok = false;
  // Runs beside WithSession, which is held up by the lookup. Waiting for the resolver's first call
  // puts the stop inside the lookup and not before it.
  std::thread stopper([&] {
    while (resolver.Calls() == 0 || !th) std::this_thread::yield();
    // The state is set before the quit is posted, so that the wait ended by the message finds
    // Stopped already there.
    th->SetConnState(ConnStateValues::Stopped);
    th->PostQuit();
  });
  WithSession("mms://slow.example.invalid/a", [&](TMmsSession& s) { ok = s.OpenStreamSocket(); });
  stopper.join();
  // A stop is not reported as a failed open: the result is true, and only the state tells it from
  // a real connection.
  EXPECT_TRUE(ok);
  EXPECT_EQ(ConnState(n), ConnStateValues::Stopped);
  EXPECT_EQ(LogCount("Download canceled"), 1);
}

// A connect that never completes ends by its own time-out, also with the watchdog off.
TEST_F(EngineWmSocketTest, ConnectWaitHasItsOwnTimeout) {
  sqtest::BlockingResolver resolver;
  ConnectTimeout = 1;
  GetDataTimeOut = 0;
  bool ok = true;
  WithSession("mms://never.example.invalid/a", [&](TMmsSession& s) { ok = s.OpenStreamSocket(); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
  // 10060 is Winsock's number for a connect that timed out. The resolver never gave an address, so
  // time spent in the lookup counts against the connect time-out too.
  EXPECT_EQ(LogCount("Socket Error #10060, connect timeout"), 1);
}

TEST_F(EngineWmSocketTest, PeerCloseEndsTheWaitAsAnError) {
  // The peer is done once it has read "go", which is sent only after the link is in Exchange, so
  // the close belongs to that phase. The long limits keep a time-out from ending the wait first.
  sqtest::ScriptedPeer peer([](int fd) { sqtest::ReadUntil(fd, "go", 60000); });
  bool quit = false;
  WithSession(Url(peer.Port()), [&](TMmsSession& s) {
    ASSERT_TRUE(s.OpenStreamSocket());
    s.SetLink(TWmLink::Exchange);
    s.Send("go");
    quit = s.WaitForQuit(60000);
  });
  EXPECT_TRUE(quit);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
}

TEST_F(EngineWmSocketTest, LocalCloseFailsTheConnectionWithoutEndingAWait) {
  sqtest::ScriptedPeer peer([](int fd) { sqtest::ReadToClose(fd, 5000); });
  bool queued = true;
  WithSession(Url(peer.Port()), [&](TMmsSession& s) {
    ASSERT_TRUE(s.OpenStreamSocket());
    s.Socket->Close();
    // Closing from this side sets the state to Error but posts no quit, unlike a close by the
    // peer. Code that closes the socket and then waits is not woken by that close.
    queued = !s.Thread.Queue().Empty();
  });
  EXPECT_FALSE(queued);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
}

TEST_F(EngineWmSocketTest, IdleDataWaitTimesOut) {
  sqtest::ScriptedPeer peer([](int fd) { sqtest::ReadToClose(fd, 5000); });
  bool quit = true;
  WithSession(Url(peer.Port()), [&](TMmsSession& s) {
    ASSERT_TRUE(s.OpenStreamSocket());
    s.SetLink(TWmLink::Data);
    // The peer holds the connection far longer than 300, so only the idle limit can end this wait.
    // False means no quit message came; the state is Error all the same.
    quit = s.WaitForQuit(300);
  });
  EXPECT_FALSE(quit);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
  EXPECT_EQ(LogCount("Receiving data timeout"), 1);
}

// The close rules, with the task's fields as the events find them.
TEST_F(EngineWmSocketTest, CloseEventStates) {
  struct Case {
    const char* Name;
    // The Winsock error given to the close event: 10053 is an aborted connection, 10054 a reset, 0
    // a close without error.
    uint16_t Error;
    uint8_t Mmsh;
    uint8_t Live;
    int32_t Resumable;
    uint8_t Icy;
    int64_t Total;
    int64_t Received;
    int32_t Audio;
    int32_t Video;
    int32_t StateBefore;
    int32_t StateAfter;
    bool Quit;
  };
  // In the two live rows Received is 0 both times, and Total, 500 against 0, decides between
  // states 2 and 3. An aborted on-demand task gets 2 only if it is not resumable or had an Icy
  // reply. For mmsh closed without error, Received must reach Total and there must be an audio or
  // video stream: 500 or 600 of 500 gives 2, 499 gives 3. States 2 and 0 from before the close are
  // kept, and 0 posts no quit.
  const Case cases[] = {
      {"live aborted with data", 10053, 0, 1, 1, 0, 500, 0, 1, 0, 1, 2, true},
      {"live aborted before data", 10053, 0, 1, 1, 0, 0, 0, 1, 0, 1, 3, true},
      {"on demand aborted", 10053, 0, 0, 1, 0, 500, 0, 1, 0, 1, 3, true},
      {"not resumable aborted", 10053, 0, 0, 0, 0, 500, 0, 1, 0, 1, 2, true},
      {"icy aborted", 10053, 0, 0, 1, 1, 500, 0, 1, 0, 1, 2, true},
      {"reset changes nothing", 10054, 0, 1, 1, 0, 500, 0, 1, 0, 1, 1, false},
      {"mmsh complete", 0, 1, 0, 1, 0, 500, 500, 1, 0, 1, 2, true},
      {"mmsh video only complete", 0, 1, 0, 1, 0, 500, 600, 0, 1, 1, 2, true},
      {"mmsh without streams", 0, 1, 0, 1, 0, 500, 500, 0, 0, 1, 3, true},
      {"mmsh early", 0, 1, 0, 1, 0, 500, 499, 1, 1, 1, 3, true},
      {"mmsh finished", 0, 1, 0, 1, 0, 500, 500, 1, 0, 2, 2, true},
      {"mmsh stopped", 0, 1, 0, 1, 0, 500, 0, 1, 0, 0, 0, false},
      {"mms peer close", 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sqtest::ScriptedPeer peer([](int fd) { sqtest::ReadToClose(fd, 5000); });
    bool quit = false;
    WithSession(
        Url(peer.Port()),
        [&](TMmsSession& s) {
          ASSERT_TRUE(s.OpenStreamSocket());
          {
            std::lock_guard<TCriticalSection> g(DownTaskLock);
            DownTaskInfo* t = TaskAt(s.Thread.TaskNo);
            t->Stream().IsLive = c.Live;
            t->Resumable = c.Resumable;
            t->Icy().IcyReply = c.Icy;
            t->TotalSize = c.Total;
            t->BytesReceived = c.Received;
            t->Asf().AsfAudioQuan = c.Audio;
            t->Asf().AsfVideoQuan = c.Video;
            t->Stream().MmshTransport = c.Mmsh;
          }
          // Set after the open, which leaves the connection Running and would hide the state the
          // case asks for.
          s.SetConnState(c.StateBefore);
          // Called directly, since this lets the case choose the error code while the peer keeps
          // the real connection open.
          s.OnStreamSessionClosed(c.Error);
          quit = !s.Thread.Queue().Empty();
        },
        c.Mmsh ? ProtocolValues::Http : ProtocolValues::Mms);
    EXPECT_EQ(ConnState(n), c.StateAfter);
    EXPECT_EQ(quit, c.Quit);
  }
}

// ---- The data-handler frame ----

struct PhaseCalls {
  std::mutex m;
  std::vector<std::string> seen;  // the bytes each call got
  void Add(const uint8_t* d, size_t n) {
    std::lock_guard<std::mutex> g(m);
    // Copies the bytes, so that they can be compared after the session and its buffer are gone.
    seen.emplace_back(reinterpret_cast<const char*>(d), n);
  }
};

TEST_F(EngineWmSocketTest, HeldBytesComeFirstInTheNextCall) {
  PhaseCalls calls;
  TWmProtocols p;
  // Keeps the last three bytes of every call; ends the wait once it has seen "X".
  p.MmsData = [&calls](TMmsSession& s, const uint8_t* d, size_t n) -> size_t {
    calls.Add(d, n);
    if (n > 0 && d[n - 1] == 'X') {
      s.PostQuitToThread();
      return n;
    }
    // The result is the number of bytes used up. Of the eight in "abcdefgh" it is 5, so "fgh" is
    // held and the next call gets "fghX".
    return n >= 3 ? n - 3 : 0;
  };
  SetWmProtocols(p);
  sqtest::ScriptedPeer peer([](int fd) {
    sqtest::SendAll(fd, "abcdefgh");
    // Holds the "X" back until the session asks for it, so that it cannot arrive in the same read
    // as the first bytes.
    sqtest::ReadUntil(fd, "more", 5000);
    sqtest::SendAll(fd, "X");
    sqtest::ReadToClose(fd, 5000);
  });
  WithSession(Url(peer.Port()), [&](TMmsSession& s) {
    s.SetDataCallback(s.Protocols->MmsData);
    ASSERT_TRUE(s.OpenStreamSocket());
    s.SetLink(TWmLink::Exchange);
    // Wait for the first bytes, then ask for more.
    while (calls.seen.empty()) ASSERT_FALSE(TWSocket::ProcessMessages(50));
    s.Send("more");
    EXPECT_TRUE(s.WaitForQuit(5000));
    // Three of the last call's four bytes were carried over; only the "X" was new.
    EXPECT_EQ(s.LastCarried, 3u);
  });
  ASSERT_EQ(calls.seen.size(), 2u);
  EXPECT_EQ(calls.seen[0], "abcdefgh");
  EXPECT_EQ(calls.seen[1], "fghX");
}

TEST_F(EngineWmSocketTest, NothingIsReadWhileClosingOrNotRunning) {
  for (bool closing : {true, false}) {
    SCOPED_TRACE(closing);
    PhaseCalls calls;
    TWmProtocols p;
    p.MmsData = [&calls](TMmsSession&, const uint8_t* d, size_t n) -> size_t {
      calls.Add(d, n);
      return n;
    };
    SetWmProtocols(p);
    sqtest::ScriptedPeer peer([](int fd) {
      sqtest::SendAll(fd, "data");
      sqtest::ReadToClose(fd, 5000);
    });
    WithSession(Url(peer.Port()), [&](TMmsSession& s) {
      s.SetDataCallback(s.Protocols->MmsData);
      ASSERT_TRUE(s.OpenStreamSocket());
      s.SetLink(TWmLink::Exchange);
      // Each condition has to stop the read alone: the first round closes the program with the
      // state still Running, the second ends the state with AppClosing at 0.
      if (closing) AppClosing = 1;
      else s.SetConnState(ConnStateValues::Finished);
      s.OnSocketData();
      EXPECT_EQ(s.Recv.Size(), 0u);
      // AppClosing lies outside the session; left at 1 it would block the reads below and carry
      // over to later tests.
      AppClosing = 0;
      s.SetConnState(ConnStateValues::Running);
      // The bytes are still there for a call that may read.
      while (calls.seen.empty()) {
        s.OnSocketData();
        TWSocket::ProcessMessages(20);
      }
    });
    ASSERT_FALSE(calls.seen.empty());
    EXPECT_EQ(calls.seen[0], "data");
  }
}

TEST_F(EngineWmSocketTest, ExceptionExitsByPhase) {
  struct Case {
    const char* Name;
    std::function<void(TMmsSession&)> Enter;
    // True for phases that receive the stream itself. There the exception ends the wait at once
    // with Stopped; in a reply phase the wait runs to its limit and ends in Error.
    bool Data;
  };
  const Case cases[] = {
      {"rtsp describe", [](TMmsSession& s) { s.EnterPhase(TWmRtspPhase::Describe, false); }, false},
      {"rtsp data", [](TMmsSession& s) { s.EnterPhase(TWmRtspPhase::Data, true); }, true},
      {"mms data", [](TMmsSession& s) { EnterMmsPhase(s, TMmsPhase::Data); }, true},
      {"mms header", [](TMmsSession& s) { EnterMmsPhase(s, TMmsPhase::Reply15); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWmProtocols p;
    p.MmsData = [](TMmsSession&, const uint8_t*, size_t) -> size_t { throw std::runtime_error("bad"); };
    SetWmProtocols(p);
    // Written by the peer's thread and read by the session's, hence atomic. It is declared before
    // the peer so that it outlives it.
    std::atomic<bool> sent{false};
    sqtest::ScriptedPeer peer([&sent](int fd) {
      sqtest::SendAll(fd, "reply");
      sent = true;
      sqtest::ReadToClose(fd, 5000);
    });
    bool quit = false;
    WithSession(Url(peer.Port()), [&](TMmsSession& s) {
      s.SetDataCallback(s.Protocols->MmsData);
      ASSERT_TRUE(s.OpenStreamSocket());
      c.Enter(s);
      // The reply is waiting on the socket before the wait's idle time starts to count.
      while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      quit = s.WaitForQuit(400);
      // The bytes the handler threw on are dropped, not held for another call.
      EXPECT_EQ(s.Recv.Size(), 0u);
    });
    const bool data = c.Data;
    EXPECT_EQ(quit, data);
    // A reply phase keeps its state until its own time-out gives up on it.
    EXPECT_EQ(ConnState(n), data ? ConnStateValues::Stopped : ConnStateValues::Error);
    EXPECT_EQ(LogCount("Receiving data timeout"), data ? 0 : 1);
    // The failure is told in the connection's log with its text.
    EXPECT_EQ(LogCount("Error occured: bad"), 1);
    // The counts above are per case, so the lines of this round must not be there in the next.
    log.clear();
  }
}

TEST_F(EngineWmSocketTest, HeldBytesThatFillTheCapFailTheConnection) {
  TWmProtocols p;
  p.MmsData = [](TMmsSession&, const uint8_t*, size_t) -> size_t { return 0; };  // waits for more
  SetWmProtocols(p);
  sqtest::ScriptedPeer peer([](int fd) {
    sqtest::SendAll(fd, std::string(100, 'z'));
    sqtest::ReadToClose(fd, 5000);
  });
  bool quit = false;
  WithSession(Url(peer.Port()), [&](TMmsSession& s) {
    s.SetDataCallback(s.Protocols->MmsData);
    ASSERT_TRUE(s.OpenStreamSocket());
    // A cap of 40 against 100 bytes sent: the buffer fills, the handler uses none of it, and
    // without free room nothing more could be read.
    s.Recv = TWmRecvBuffer(40);
    s.SetLink(TWmLink::Data);
    quit = s.WaitForQuit(5000);
  });
  // An idle time-out would give Error too, but with false; true shows that the full buffer ended
  // the wait.
  EXPECT_TRUE(quit);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
}

TEST(EngineWmRecvBuffer, ReadsTakeTheFreeRoomOnly) {
  TWmRecvBuffer b(10);
  size_t room = b.PrepareRead();
  ASSERT_EQ(room, 10u);
  std::memcpy(b.ReadPtr(), "0123456789", 10);
  b.CommitRead(10);
  EXPECT_EQ(b.PrepareRead(), 0u);
  // Drops the first seven bytes and moves on with "789", so 10 - 3 = 7 bytes are free again. An
  // offset behind the end, such as 99 below, empties the buffer.
  b.KeepFrom(7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Data()), b.Size()), "789");
  EXPECT_EQ(b.PrepareRead(), 7u);
  b.KeepFrom(99);
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_TRUE(b.CanHold(10));
  EXPECT_FALSE(b.CanHold(11));
  TWmRecvBuffer big;
  EXPECT_EQ(big.PrepareRead(), WmReadChunk);
}

}  // namespace
