/*
 * Runs TWSocket and its message loop against loopback connections and checks event order, error
 * numbers, states and transferred bytes. A test typically starts a ScriptedPeer as the far end,
 * then inside OnFreshThread sets the handlers, address and port, calls Connect and enters RunLoop,
 * which returns once a handler has posted WM_QUIT through Quit. Events reach the handlers from
 * that loop, so nothing is reported between Connect and RunLoop. Values written by a peer's script
 * belong to another thread and are read only after the peer's block has closed or some other wait
 * has seen them arrive. The SOCKS tests put SocksProxy in the peer's place and compare the exact
 * bytes it recorded.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loop_helpers.h"
#include "platform/socket_errors.h"
#include "platform/wsocket.h"
#include "scripted_peer.h"

namespace {

using sqtest::OnFreshThread;
using sqtest::RunLoop;
using sqtest::ScriptedPeer;

// The fixed seed makes a failing transfer repeatable. Keeping the low eight bits of each draw
// allows zero bytes and values above 127, so code that treated the data as text would be caught.
std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// The quit is queued, not carried out on the spot: the calling handler finishes first, and the
// loop ends when it takes the message out.
void Quit(TWSocket& s) { PostWindowMessage(s.Handle(), WM_QUIT); }

// Counts only the calling thread's processor time, so sleeping and other threads add nothing, and
// two readings can be compared only if one thread took both. With 1 s and 500000000 ns the result
// is 1000 + 500 = 1500.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Opens a listener on loopback and hands its descriptor to the caller, who must close it. The
// zeroed address asks for port 0, which lets the kernel choose a free one.
int ListeningPort(int& fd_out) {
  fd_out = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd_out, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(fd_out, 4);
  // Overwrites the address with the bound one; before this call its port is still 0.
  getsockname(fd_out, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(PlatformSocketErrors, OneTableGivesWinsockNumbersAndTexts) {
  struct Case {
    int sys;
    // The same errno can map to two numbers, so the table needs this flag: ETIMEDOUT is 10060
    // while connecting but 10053 on a connection that was already up.
    bool established;
    int wsa;
  } cases[] = {
      {ECONNREFUSED, false, 10061}, {ETIMEDOUT, false, 10060}, {ETIMEDOUT, true, 10053},
      {ECONNABORTED, false, 10053}, {EPIPE, true, 10053},      {ECONNRESET, true, 10054},
      {EADDRINUSE, false, 10048},   {EADDRNOTAVAIL, false, 10049}, {ENETUNREACH, false, 10051},
      {EHOSTUNREACH, false, 10065}, {EAGAIN, false, 10035},    {0, false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(WinsockErrorFromErrno(c.sys, c.established), c.wsa) << c.sys;
  EXPECT_EQ(WinsockErrorFromLookup(EAI_NONAME), 11001);
  EXPECT_EQ(WinsockErrorFromLookup(EAI_AGAIN), 11002);
  EXPECT_EQ(WinsockErrorFromLookup(EAI_FAIL), 11003);
  // EAI_SYSTEM means the real reason is in errno, so the second argument decides: ECONNREFUSED
  // gives 10061, as in the first row of the table.
  EXPECT_EQ(WinsockErrorFromLookup(EAI_SYSTEM, ECONNREFUSED), 10061);
  EXPECT_EQ(WSocketErrorDesc(10061), "Connection refused");
  EXPECT_EQ(WSocketErrorDesc(11001), "Host not found");
  EXPECT_EQ(WSocketErrorDesc(socksAuthenticationFailed), "SOCKS authentication failed");
  // A number without an entry still gets a text, not an empty string.
  EXPECT_EQ(WSocketErrorDesc(4242), "Unknown Error");
}

// Connect, send a request, read a large reply in small bites: every byte arrives, in order,
// and the close event comes only after the last one.
TEST(PlatformWSocket, ReadsEverythingBeforeTheCloseEvent) {
  // With at most 1000 bytes per Receive this takes at least 700 reads, which leaves ample time for
  // the peer's close to arrive while data is still unread.
  const std::string reply = Bytes(700000, 3);
  // Filled on the peer's thread, so it is declared outside the peer's block and compared only
  // after that block has ended.
  std::string request_seen;
  {
  ScriptedPeer peer([&](int fd) {
    request_seen = sqtest::ReadUntil(fd, "\n");
    sqtest::SendAll(fd, reply);
  });
  OnFreshThread([&] {
    TWSocket s;
    std::vector<std::string> events;
    std::string got;
    // A start value other than 0, so the check for 0 further down proves that the close handler
    // stored something.
    uint16_t close_error = 99;
    s.OnSessionConnected = [&](TWSocket& so, uint16_t err) {
      events.push_back("connected " + std::to_string(err));
      so.SendStr("hello\n");
    };
    s.OnDataSent = [&](TWSocket&, uint16_t) { events.push_back("sent"); };
    // Data events are left out of the event list because their number depends on how the stream is
    // cut up on the way.
    s.OnDataAvailable = [&](TWSocket& so, uint16_t) {
      char buf[1000];
      int n = so.Receive(buf, sizeof(buf));
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    };
    s.OnSessionClosed = [&](TWSocket& so, uint16_t err) {
      events.push_back("closed");
      close_error = err;
      EXPECT_EQ(got.size(), reply.size());  // nothing left unread at close time
      Quit(so);
    };
    s.Addr = "127.0.0.1";
    s.Port = std::to_string(peer.Port());
    s.Connect();
    // Connect only starts the attempt. The connected event needs the loop, so the state cannot
    // have moved on yet.
    EXPECT_EQ(s.State(), wsConnecting);
    ASSERT_TRUE(RunLoop());
    EXPECT_EQ(events, (std::vector<std::string>{"connected 0", "sent", "closed"}));
    EXPECT_EQ(close_error, 0);
    EXPECT_TRUE(got == reply);
    EXPECT_EQ(s.State(), wsClosed);
  });
  }  // the peer's thread has ended
  EXPECT_EQ(request_seen, "hello\n");
}

// A handler that does not read is called once, and the loop sleeps instead of spinning;
// once the handler reads, events come again and the close follows the data.
TEST(PlatformWSocket, DataEventWaitsForReceive) {
  ScriptedPeer peer([&](int fd) {
    sqtest::SendAll(fd, std::string(5000, 'x'));
    sqtest::ReadToClose(fd, 5000);
  });
  OnFreshThread([&] {
    TWSocket s;
    int events = 0;
    bool reading = false;
    size_t got = 0;
    bool closed = false;
    s.OnDataAvailable = [&](TWSocket& so, uint16_t) {
      ++events;
      // Leaves the bytes unread. This call counts as the one event allowed before the next
      // Receive.
      if (!reading) return;
      char buf[100];
      int n = so.Receive(buf, sizeof(buf));
      if (n > 0) got += static_cast<size_t>(n);
      // The peer waits in ReadToClose after sending, so the connection ends only if this side
      // closes it once all 5000 bytes are in.
      if (got == 5000) so.Close();
    };
    s.OnSessionClosed = [&](TWSocket& so, uint16_t) {
      closed = true;
      Quit(so);
    };
    // Runs on this thread after a pause: from then on the handler reads.
    THiddenWindow later([&](uint32_t, int64_t, int64_t) {
      // Setting the flag alone would change nothing, since no further event comes while data lies
      // unread. The Receive below restarts them: it takes 100 of the 5000 bytes and leaves 4900,
      // which are 49 reads in the data handler.
      reading = true;
      char buf[100];
      int n = s.Receive(buf, sizeof(buf));
      if (n > 0) got += static_cast<size_t>(n);
    });
    s.Addr = "127.0.0.1";
    s.Port = std::to_string(peer.Port());
    s.Connect();
    double cpu_before = 0;
    // Fetched on the window's own thread. The poster works with a copy and never touches the
    // object.
    HWND later_wnd = later.Handle();
    std::thread poster([&, later_wnd] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      PostWindowMessage(later_wnd, WM_USER + 1);
    });
    cpu_before = ThreadCpuMs();
    bool ok = RunLoop();
    // Joined before the assertion, because leaving the lambda with a joinable std::thread would
    // terminate the program.
    poster.join();
    double cpu_used = ThreadCpuMs() - cpu_before;
    ASSERT_TRUE(ok);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, 5000u);
    EXPECT_EQ(events, 1 + 49);  // once while not read, then once per read of 100 bytes after the first
    EXPECT_LT(cpu_used, 200.0);  // the 400 ms of not reading were spent asleep
  });
}

TEST(PlatformWSocket, RefusedConnectReportsOnlyTheConnectEvent) {
  int port = 0;
  {
    ScriptedPeer peer([](int) {});
    port = peer.Port();
  }  // closed again: nothing listens there now
  OnFreshThread([&] {
    TWSocket s;
    // -1 means no event came, which keeps a missing event apart from a successful connect with 0.
    int connected_error = -1;
    int closes = 0;
    s.OnSessionConnected = [&](TWSocket& so, uint16_t err) {
      connected_error = err;
      Quit(so);
    };
    s.OnSessionClosed = [&](TWSocket&, uint16_t) { ++closes; };
    s.Addr = "127.0.0.1";
    s.Port = std::to_string(port);
    s.Connect();
    ASSERT_TRUE(RunLoop());
    EXPECT_EQ(connected_error, WSAECONNREFUSED);
    EXPECT_EQ(s.State(), wsClosed);
    // Closing after a failed connect must stay silent too; the counter covers both the failure and
    // this call.
    s.Close();
    EXPECT_EQ(closes, 0);
  });
}

// A port is decimal digits however many zeros lead it (a five-digit port after one zero is six
// characters); a text that is no port from 1 to 65535 fails Connect before anything goes out.
TEST(PlatformWSocket, PortTextsAsConnectReadsThem) {
  ScriptedPeer peer([](int) {});
  const std::string port = std::to_string(peer.Port());
  // The padded texts name the same port as the plain one, so a limit on length would wrongly
  // refuse them. "065536" is refused for its value, while signs, blanks and a hex prefix are
  // refused as non-digits.
  const struct {
    std::string text;
    bool connects;
  } cases[] = {
      {port, true},           {"0" + port, true},   {"0000000" + port, true}, {"0", false},
      {"00000", false},       {"65536", false},     {"065536", false},        {"", false},
      {"+" + port, false},    {" " + port, false},  {port + " ", false},      {"0x" + port, false},
  };
  OnFreshThread([&] {
    for (const auto& c : cases) {
      // The quotes make an empty text or a leading or trailing blank visible in a failure message.
      SCOPED_TRACE('"' + c.text + '"');
      TWSocket s;
      int connected = -1;
      s.OnSessionConnected = [&](TWSocket& so, uint16_t err) {
        connected = err;
        so.Close();
        Quit(so);
      };
      s.Addr = "127.0.0.1";
      s.Port = c.text;
      if (!c.connects) {
        // A bad port is reported by an exception from Connect itself, with the number kept in
        // LastError, and not through the connected event.
        EXPECT_THROW(s.Connect(), ESocketException);
        EXPECT_EQ(s.LastError(), WSAEINVAL);
        EXPECT_EQ(connected, -1);
        // Skips the loop: with no connect under way, no handler would ever post the quit that ends
        // it.
        continue;
      }
      ASSERT_NO_THROW(s.Connect());
      EXPECT_TRUE(RunLoop());
      EXPECT_EQ(connected, 0);
    }
  });
}

TEST(PlatformWSocket, ResetByPeerGives10054) {
  ScriptedPeer peer([](int fd) {
    // Waiting for the client's text makes sure the reset hits an established connection and not
    // one still being set up.
    sqtest::ReadUntil(fd, "go");
    sqtest::CloseWithReset(fd);
  });
  OnFreshThread([&] {
    TWSocket s;
    int close_error = -1;
    s.OnSessionConnected = [&](TWSocket& so, uint16_t) { so.SendStr("go"); };
    s.OnDataAvailable = [&](TWSocket& so, uint16_t) {
      char buf[100];
      // The peer never sends anything, so the result is of no interest; the error is expected in
      // the close event.
      so.Receive(buf, sizeof(buf));
    };
    s.OnSessionClosed = [&](TWSocket& so, uint16_t err) {
      close_error = err;
      Quit(so);
    };
    s.Addr = "127.0.0.1";
    s.Port = std::to_string(peer.Port());
    s.Connect();
    ASSERT_TRUE(RunLoop());
    EXPECT_EQ(close_error, WSAECONNRESET);
  });
}

// With linger on and a timeout of 0, closing drops the connection with a reset in place of the
// normal shutdown. The peer then sees recv fail with ECONNRESET, where an orderly end would have
// returned 0.
TEST(PlatformWSocket, LingerOptionTurnsCloseIntoAReset) {
  std::promise<int> peer_errno;
  auto peer_result = peer_errno.get_future();
  {
    ScriptedPeer peer([&](int fd) {
      char b[16];
      ssize_t n = recv(fd, b, sizeof(b), 0);
      // The first recv may deliver the "x", and then the second one meets the reset. If the reset
      // was quicker, the first already failed and the second is skipped, so errno still belongs to
      // the failing call.
      if (n > 0) n = recv(fd, b, sizeof(b), 0);
      // errno exists once per thread, so it is read here and passed on through the promise.
      peer_errno.set_value(n < 0 ? errno : 0);
    });
    OnFreshThread([&] {
      TWSocket s;
      s.OnSessionConnected = [&](TWSocket& so, uint16_t) {
        so.SendStr("x");
        so.LingerOnOff = true;
        so.LingerTimeout = 0;
        // The two fields are handed over by this call, so it has to come before Close.
        so.SetLingerOption();
        so.Close();
        Quit(so);
      };
      s.Addr = "127.0.0.1";
      s.Port = std::to_string(peer.Port());
      s.Connect();
      ASSERT_TRUE(RunLoop());
    });
    // The peer may not have accepted yet: its stop must not come before its script ran.
    ASSERT_EQ(peer_result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(peer_result.get(), ECONNRESET);
}

TEST(PlatformWSocket, OwnCloseReportsOnceWithStateClosed) {
  // The peer holds its side open until the client closes, so the close event can only stem from
  // the client's own Close.
  ScriptedPeer peer([](int fd) { sqtest::ReadToClose(fd, 5000); });
  OnFreshThread([&] {
    TWSocket s;
    // A list and not a single value, so a second close event would show up as a second element.
    std::vector<TSocketState> states_at_close;
    s.OnSessionConnected = [&](TWSocket& so, uint16_t) { so.Close(); };
    s.OnSessionClosed = [&](TWSocket& so, uint16_t err) {
      EXPECT_EQ(err, 0);
      states_at_close.push_back(so.State());
      so.Close();  // a second close inside the event changes nothing
      Quit(so);
    };
    s.Addr = "127.0.0.1";
    s.Port = std::to_string(peer.Port());
    s.Connect();
    ASSERT_TRUE(RunLoop());
    EXPECT_EQ(states_at_close, std::vector<TSocketState>{wsClosed});
  });
}

// The counterpart of a close from this side: when the peer ends the connection, the handler still
// finds wsConnected, and wsClosed follows only after the event.
TEST(PlatformWSocket, PeerCloseIsReportedWhileStillConnected) {
  // The loop's own thread accepts and closes the peer's side before the loop runs: the close is
  // there from the start, so no other thread has to be scheduled for the event to come.
  int listener = -1;
  const int port = ListeningPort(listener);
  OnFreshThread([&] {
    TWSocket s;
    TSocketState at_close = wsInvalidState;
    int connect_error = 0;
    s.OnSessionConnected = [&](TWSocket& so, uint16_t err) {
      connect_error = err;
      // A failed connect brings no close event, so without this quit the loop would go on waiting.
      if (err != 0) Quit(so);
    };
    s.OnSessionClosed = [&](TWSocket& so, uint16_t) {
      at_close = so.State();
      Quit(so);
    };
    s.Addr = "127.0.0.1";
    s.Port = std::to_string(port);
    s.Connect();
    pollfd p{listener, POLLIN, 0};
    // The kernel completes the connection against the listen queue, so it becomes pending without
    // the loop running. The 30 second limit keeps accept from blocking for good if it never does.
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    const int fd = accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(RunLoop(30000));
    EXPECT_EQ(connect_error, 0);
    EXPECT_EQ(at_close, wsConnected);
    EXPECT_EQ(s.State(), wsClosed);
  });
  close(listener);
}

TEST(PlatformWSocket, SendsLargeBlocksWhole) {
  // 8 << 20 is 8388608 bytes, chosen large so that the block has to leave in many pieces.
  const std::string data = Bytes(8 << 20, 5);
  std::string received;
  {
  ScriptedPeer peer([&](int fd) { received = sqtest::ReadToClose(fd, 20000); });
  OnFreshThread([&] {
    TWSocket s;
    int sent_events = 0;
    s.OnSessionConnected = [&](TWSocket& so, uint16_t) {
      // Send accepts the whole block in one call and returns its full length, although the peer
      // cannot have read it all by then.
      EXPECT_EQ(so.Send(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    };
    s.OnDataSent = [&](TWSocket& so, uint16_t) {
      ++sent_events;
      // Closing right in the sent event must not cost any bytes; the final comparison with the
      // peer's copy checks that.
      so.Close();
      Quit(so);
    };
    s.Addr = "127.0.0.1";
    s.Port = std::to_string(peer.Port());
    s.Connect();
    ASSERT_TRUE(RunLoop(30000));
    EXPECT_EQ(sent_events, 1);
  });
  }  // the peer's thread has ended
  EXPECT_TRUE(received == data);
}

TEST(PlatformWSocket, PauseHoldsNotificationsUntilResume) {
  ScriptedPeer peer([](int fd) { sqtest::SendAll(fd, "abc"); });
  OnFreshThread([&] {
    TWSocket s;
    std::string got;
    bool resumed = false;
    bool data_while_paused = false;
    // Pauses within the connected event, before the loop can report the three bytes. The peer
    // sends and finishes at once, so both the data and the close have to wait for Resume.
    s.OnSessionConnected = [&](TWSocket& so, uint16_t) { so.Pause(); };
    s.OnDataAvailable = [&](TWSocket& so, uint16_t) {
      if (!resumed) data_while_paused = true;
      char buf[10];
      int n = so.Receive(buf, sizeof(buf));
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    };
    s.OnSessionClosed = [&](TWSocket& so, uint16_t) { Quit(so); };
    // Resume is called from a window handler so that it runs on the socket's own thread; the
    // helper thread only posts the message.
    THiddenWindow resume([&](uint32_t, int64_t, int64_t) {
      resumed = true;
      s.Resume();
    });
    HWND wnd = resume.Handle();
    std::thread poster([wnd] {
      // Gives the data and the peer's close time to arrive while the socket is paused, so that a
      // leaked notification would be noticed.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      PostWindowMessage(wnd, WM_USER);
    });
    s.Addr = "127.0.0.1";
    s.Port = std::to_string(peer.Port());
    s.Connect();
    bool ok = RunLoop();
    poster.join();
    ASSERT_TRUE(ok);
    EXPECT_FALSE(data_while_paused);
    EXPECT_EQ(got, "abc");
  });
}

// Connects from the given local port and returns the port the peer saw.
int ConnectFromLocalPort(const std::string& local_port, int& connect_error) {
  // Written by the peer's thread and polled by this one, hence atomic. 0 stands for not seen yet,
  // as no connected peer has port 0.
  std::atomic<int> seen{0};
  ScriptedPeer peer([&](int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    seen = ntohs(a.sin_port);
  });
  OnFreshThread([&] {
    TWSocket s;
    s.OnSessionConnected = [&](TWSocket& so, uint16_t err) {
      connect_error = err;
      so.Close();
      Quit(so);
    };
    s.Addr = "127.0.0.1";
    s.Port = std::to_string(peer.Port());
    s.LocalAddr = "127.0.0.1";
    s.LocalPort = local_port;
    s.Connect();
    EXPECT_TRUE(RunLoop());
  });
  // The peer notes the port on its own thread, after the connect has ended.
  for (int i = 0; i < 6000 && connect_error == 0 && seen == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 6000 steps of 10 ms, which is 60 seconds, and is skipped if the
  // connect failed. A result of 0 therefore means that the peer noted no port.
  return seen;
}

TEST(PlatformWSocket, BindsTheLocalPortOrFallsBackWhenTaken) {
  // A free port is used as asked.
  int holder = -1;
  int free_port = ListeningPort(holder);
  close(holder);
  // Set before each call, because ConnectFromLocalPort writes it only in the connected event and
  // its wait depends on it being 0.
  int err = -1;
  EXPECT_EQ(ConnectFromLocalPort(std::to_string(free_port), err), free_port);
  EXPECT_EQ(err, 0);
  // A port somebody listens on cannot be bound: the connect still goes out from another one.
  int taken = ListeningPort(holder);
  err = -1;
  int used = ConnectFromLocalPort(std::to_string(taken), err);
  close(holder);
  EXPECT_EQ(err, 0);
  EXPECT_NE(used, 0);
  EXPECT_NE(used, taken);
}

TEST(PlatformWSocket, LookupOfNamesAndAddresses) {
  OnFreshThread([&] {
    TWSocket s;
    std::vector<std::pair<int, std::string>> results;
    s.OnDnsLookupDone = [&](TWSocket& so, uint16_t err) {
      results.emplace_back(err, so.DnsResult());
      // Starts the second lookup from inside the first one's event, so the socket must be ready
      // for a new request by then.
      if (results.size() == 1) {
        so.DnsLookup("localhost");
      } else {
        Quit(so);
      }
    };
    s.DnsLookup("127.0.0.1");
    ASSERT_TRUE(RunLoop());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], (std::pair<int, std::string>(0, "127.0.0.1")));
    EXPECT_EQ(results[1].first, 0);
    // Searching at position 0 only makes this a prefix test: any 127.x address will do, since the
    // system decides what localhost maps to.
    EXPECT_EQ(results[1].second.rfind("127.", 0), 0u);
    EXPECT_THROW(s.DnsLookup(""), ESocketException);
  });
  // A resolver returns 0 or a Winsock number and fills its second argument on success. This one
  // fails at once, so no real name service is asked.
  SetHostResolver([](const std::string&, std::string&) { return WSAHOST_NOT_FOUND; });
  OnFreshThread([&] {
    TWSocket s;
    int err = -1;
    s.OnDnsLookupDone = [&](TWSocket& so, uint16_t e) {
      err = e;
      Quit(so);
    };
    s.DnsLookup("nothing.example");
    ASSERT_TRUE(RunLoop());
    EXPECT_EQ(err, WSAHOST_NOT_FOUND);
  });
  SetHostResolver({});
}

// Another thread ends a loop that waits for a slow lookup; the lookup's result never arrives
// for the cancelled request, and the thread's next loop is not disturbed by it.
TEST(PlatformWSocket, QuitFromAnotherThreadEndsALookupWait) {
  sqtest::BlockingResolver resolver;
  OnFreshThread([&] {
    TWSocket s;
    int lookups_done = 0;
    s.OnDnsLookupDone = [&](TWSocket&, uint16_t) { ++lookups_done; };
    s.DnsLookup("slow.example");
    HWND wnd = s.Handle();
    std::thread stopper([wnd] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      PostWindowMessage(wnd, WM_QUIT);
    });
    bool ok = RunLoop();
    stopper.join();
    EXPECT_TRUE(ok);
    // The order matters: released first, the resolver could deliver its result before the request
    // was cancelled.
    s.CancelDnsLookup();
    resolver.Release();
    // Gives a late result 300 ms to show up. False also says that the earlier quit left nothing
    // behind in the queue.
    EXPECT_FALSE(TWSocket::ProcessMessages(300));
    EXPECT_EQ(lookups_done, 0);
  });
  // Shows that the lookup had really begun, so the cancel did not just hit an idle socket.
  EXPECT_EQ(resolver.Calls(), 1);
}

TEST(PlatformWSocket, ConnectLooksUpAHostNameItself) {
  ScriptedPeer peer([](int fd) { sqtest::SendAll(fd, "hi"); });
  SetHostResolver([](const std::string& host, std::string& ip) {
    if (host != "peer.example") return WSAHOST_NOT_FOUND;
    ip = "127.0.0.1";
    return 0;
  });
  OnFreshThread([&] {
    TWSocket s;
    std::string got;
    s.OnDataAvailable = [&](TWSocket& so, uint16_t) {
      char b[10];
      int n = so.Receive(b, sizeof(b));
      if (n > 0) got.append(b, static_cast<size_t>(n));
    };
    s.OnSessionClosed = [&](TWSocket& so, uint16_t) { Quit(so); };
    s.Addr = "peer.example";
    s.Port = std::to_string(peer.Port());
    s.Connect();
    ASSERT_TRUE(RunLoop());
    EXPECT_EQ(got, "hi");

    int err = -1;
    TWSocket t;
    // A failed lookup inside Connect arrives as the connected event with the lookup's number,
    // where a bad port would have thrown. Port 80 is never contacted.
    t.OnSessionConnected = [&](TWSocket& so, uint16_t e) {
      err = e;
      Quit(so);
    };
    t.Addr = "missing.example";
    t.Port = "80";
    t.Connect();
    ASSERT_TRUE(RunLoop());
    EXPECT_EQ(err, WSAHOST_NOT_FOUND);
  });
  SetHostResolver({});
}

TEST(PlatformWSocket, MessageLoopAndPumpTreatQuitAsWindowsDoes) {
  OnFreshThread([] {
    ThreadQueue& q = ThreadQueue::Current();
    std::vector<int> order;
    // Records each message as its distance from WM_USER, so the posted ones appear as 1, 2 and 3.
    THiddenWindow w([&](uint32_t msg, int64_t, int64_t) { order.push_back(static_cast<int>(msg - WM_USER)); });
    PostWindowMessage(w.Handle(), WM_USER + 1);
    PostWindowMessage(w.Handle(), WM_QUIT);
    PostWindowMessage(w.Handle(), WM_USER + 2);
    TWSocket::MessageLoop();  // a quit queued before the loop ends it at once, later messages stay
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_EQ(q.Size(), 1u);
    // The pump runs everything and only reports the quit.
    q.Post(WM_QUIT);
    PostWindowMessage(w.Handle(), WM_USER + 3);
    // The queue now holds message 2, the quit and message 3. The pump goes past the quit and
    // handles both, and returns true because it met one.
    EXPECT_TRUE(TWSocket::ProcessMessages(0));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(q.Empty());
    EXPECT_FALSE(TWSocket::ProcessMessages(10));
  });
  // A window that is gone takes no messages.
  HWND gone = 0;
  OnFreshThread([&] {
    THiddenWindow w([](uint32_t, int64_t, int64_t) {});
    gone = w.Handle();
  });
  // The window was destroyed at the end of the lambda, so its old handle is refused even for a
  // quit.
  EXPECT_FALSE(PostWindowMessage(gone, WM_QUIT));
}

// ---- SOCKS against a scripted proxy ----

struct SocksScript {
  // Version 4 has no greeting, so its whole request ends up here and connect_request stays empty.
  std::string greeting_or_request;  // what the proxy read first
  std::string auth;                 // SOCKS 5 user/password sub-negotiation
  std::string connect_request;
};

// A SOCKS proxy that answers as told and then sends "welcome" as the target would.
std::function<void(int)> SocksProxy(SocksScript& seen, int version, uint8_t reply_code, bool want_auth) {
  // The record is captured by reference and written on the peer's thread, so it must outlive the
  // peer. The other arguments are copied because they are gone once this function returns.
  return [&seen, version, reply_code, want_auth](int fd) {
    // Collects exactly n bytes, since recv may hand over fewer at a time. It never asks for more
    // than are missing, so nothing of the next message is swallowed; at the end of the stream the
    // result is shorter.
    auto read_n = [fd](size_t n) {
      std::string s;
      while (s.size() < n) {
        char b[512];
        ssize_t r = recv(fd, b, std::min(sizeof(b), n - s.size()), 0);
        if (r <= 0) break;
        s.append(b, static_cast<size_t>(r));
      }
      return s;
    };
    if (version == 4) {
      // Header, then zero-terminated user id (and host name for 4A).
      std::string req = read_n(8);
      int zeros_needed = (req.size() == 8 && req[4] == 0 && req[5] == 0 && req[6] == 0) ? 2 : 1;
      while (zeros_needed > 0) {
        // Read byte by byte, as only the terminator tells where each text ends.
        std::string c = read_n(1);
        if (c.empty()) return;
        req += c;
        if (c[0] == '\0') --zeros_needed;
      }
      seen.greeting_or_request = req;
      sqtest::SendAll(fd, std::string{0, static_cast<char>(reply_code), 0, 0, 0, 0, 0, 0});
      if (reply_code == 0x5A) sqtest::SendAll(fd, "welcome");
      return;
    }
    std::string hello = read_n(2);
    // The second byte is the number of methods offered: 5, 2 is followed by two more bytes.
    // Without the unsigned cast, a count above 127 would turn negative and then into a huge size.
    hello += read_n(static_cast<unsigned char>(hello[1]));
    seen.greeting_or_request = hello;
    if (want_auth) {
      // Method 2 selects the user and password exchange; the other branch answers with 0, no
      // authentication.
      sqtest::SendAll(fd, std::string{5, 2});
      std::string auth = read_n(2);
      // Both texts carry a one-byte length. For "u1" and "secret" that makes 2 + 2 + 1 + 6 = 11
      // bytes.
      auth += read_n(static_cast<unsigned char>(auth[1]));
      std::string plen = read_n(1);
      auth += plen + read_n(static_cast<unsigned char>(plen[0]));
      seen.auth = auth;
      sqtest::SendAll(fd, std::string{1, 0});
    } else {
      sqtest::SendAll(fd, std::string{5, 0});
    }
    std::string req = read_n(4);
    if (req.size() < 4) return;
    // Address type 1 is followed by four address bytes and two port bytes.
    if (req[3] == 1) req += read_n(6);
    if (req[3] == 3) {
      std::string l = read_n(1);
      // A name has its length in front and the port behind it: "media.example" takes 1 + 13 + 2
      // bytes, and with the four header bytes the request is 20 long.
      req += l + read_n(static_cast<unsigned char>(l[0]) + 2u);
    }
    seen.connect_request = req;
    // Reply with a bound address of type "domain" to check variable-length parsing, plus the
    // target's first bytes in the same segment.
    std::string rep = {5, static_cast<char>(reply_code), 0, 3, 4, 'h', 'o', 's', 't', 0x1f, 0x40};
    if (reply_code == 0) rep += "welcome";
    sqtest::SendAll(fd, rep);
  };
}

// What the client's handlers saw. Data is gathered apart from the events, because the number of
// data events is not fixed.
struct SocksOutcome {
  std::vector<std::string> events;
  std::string data;
};

// Makes one connection to port 8000 at the given address through the proxy and returns when it has
// closed or failed. 8000 is 0x1F40, the bytes 1f 40 in the expected requests.
SocksOutcome ConnectThroughSocks(int proxy_port, const std::string& level, const std::string& addr,
                                 bool with_user) {
  SocksOutcome out;
  OnFreshThread([&] {
    TWSocket s;
    s.OnSocksConnected = [&](TWSocket&, uint16_t e) { out.events.push_back("socks " + std::to_string(e)); };
    s.OnSocksError = [&](TWSocket&, int e, const std::string&) {
      out.events.push_back("socks error " + std::to_string(e));
    };
    s.OnSessionConnected = [&](TWSocket& so, uint16_t e) {
      out.events.push_back("connected " + std::to_string(e));
      // After a refusal no close event follows, so the loop has to be ended here.
      if (e != 0) Quit(so);
    };
    s.OnDataAvailable = [&](TWSocket& so, uint16_t) {
      char b[64];
      int n = so.Receive(b, sizeof(b));
      if (n > 0) out.data.append(b, static_cast<size_t>(n));
    };
    s.OnSessionClosed = [&](TWSocket& so, uint16_t) {
      out.events.push_back("closed");
      Quit(so);
    };
    s.Addr = addr;
    s.Port = "8000";
    s.SocksServer = "127.0.0.1";
    s.SocksPort = std::to_string(proxy_port);
    s.SocksLevel = level;
    if (with_user) {
      s.SocksUsercode = "u1";
      s.SocksPassword = "secret";
      s.SocksAuthentication = socksAuthenticateUsercode;
    }
    s.Connect();
    EXPECT_TRUE(RunLoop());
  });
  return out;
}

TEST(PlatformWSocketSocks, Version5WithUserAndPassword) {
  SocksScript seen;
  SocksOutcome out;
  {
    ScriptedPeer proxy(SocksProxy(seen, 5, 0, true));
    out = ConnectThroughSocks(proxy.Port(), "5", "10.1.2.3", true);
  }
  EXPECT_EQ(out.events, (std::vector<std::string>{"socks 0", "connected 0", "closed"}));
  EXPECT_EQ(out.data, "welcome");  // bytes right behind the proxy's reply are the caller's
  // Version 5 with two methods on offer, none and user/password, because a user was set.
  EXPECT_EQ(seen.greeting_or_request, std::string({5, 2, 0, 2}));
  EXPECT_EQ(seen.auth, std::string("\x01\x02u1\x06secret", 11));
  // The length is given because the text contains a zero byte, where a plain literal would end.
  EXPECT_EQ(seen.connect_request, std::string("\x05\x01\x00\x01\x0a\x01\x02\x03\x1f\x40", 10));
}

TEST(PlatformWSocketSocks, Version5PassesHostNamesOn) {
  SocksScript seen;
  SocksOutcome out;
  {
    ScriptedPeer proxy(SocksProxy(seen, 5, 0, false));
    out = ConnectThroughSocks(proxy.Port(), "5", "media.example", false);
  }
  EXPECT_EQ(out.data, "welcome");
  EXPECT_EQ(seen.greeting_or_request, std::string({5, 1, 0}));
  // The name goes to the proxy as address type 3 with its length 0x0d, 13, so it is not looked up
  // on this side.
  EXPECT_EQ(seen.connect_request, std::string("\x05\x01\x00\x03\x0dmedia.example\x1f\x40", 20));
}

TEST(PlatformWSocketSocks, Version4And4A) {
  {
    SocksScript seen;
    SocksOutcome out;
    {
      ScriptedPeer proxy(SocksProxy(seen, 4, 0x5A, false));
      out = ConnectThroughSocks(proxy.Port(), "4", "10.1.2.3", true);
    }
    EXPECT_EQ(out.events, (std::vector<std::string>{"socks 0", "connected 0", "closed"}));
    EXPECT_EQ(out.data, "welcome");
    // Eight header bytes, the user id "u1" and its terminator make 11.
    EXPECT_EQ(seen.greeting_or_request, std::string("\x04\x01\x1f\x40\x0a\x01\x02\x03u1\x00", 11));
  }
  {
    SocksScript seen;
    SocksOutcome out;
    {
      ScriptedPeer proxy(SocksProxy(seen, 4, 0x5A, false));
      out = ConnectThroughSocks(proxy.Port(), "4A", "media.example", false);
    }
    EXPECT_EQ(out.data, "welcome");
    // Without a user the id is just its terminator: 8 + 1 + 13 + 1 = 23 bytes.
    EXPECT_EQ(seen.greeting_or_request, std::string("\x04\x01\x1f\x40\x00\x00\x00\x01\x00media.example\x00", 23));
  }
}

TEST(PlatformWSocketSocks, RefusalsBecomeSocksErrors) {
  struct Case {
    int version;
    uint8_t code;
    int error;
  } cases[] = {{5, 5, socksConnectionRefused}, {5, 1, socksGeneralFailure}, {4, 0x5B, socksRejectedOrFailed}};
  for (const auto& c : cases) {
    // Declared before the proxy and so destroyed after it, because the proxy's thread writes into
    // it.
    SocksScript seen;
    ScriptedPeer proxy(SocksProxy(seen, c.version, c.code, false));
    SocksOutcome out = ConnectThroughSocks(proxy.Port(), std::to_string(c.version), "10.0.0.1", false);
    std::string e = std::to_string(c.error);
    // A refusal gives two events with the same number, first the SOCKS error and then the failed
    // connect. Neither "socks 0" nor "closed" may appear.
    EXPECT_EQ(out.events, (std::vector<std::string>{"socks error " + e, "connected " + e})) << c.version;
    EXPECT_EQ(out.data, "");
  }
}

}  // namespace
