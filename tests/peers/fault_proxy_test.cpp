// The fault proxy proven on a plain client: nginx behind it, read byte by byte by a raw socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "fault_proxy.h"
#include "peer_server.h"
#include "scripted_peer.h"
#include "test_env.h"

namespace {

struct Read {
  std::string Bytes;
  bool Reset = false;  // ended by ECONNRESET, not by an orderly close
};

void SendGet(int fd, const std::string& path) {
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
}

// Reads until the peer ends the connection.
Read ReadToEnd(int fd) {
  Read r;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) {
      r.Bytes.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    r.Reset = n < 0 && errno == ECONNRESET;
    return r;
  }
}

// The reply with its Date value blanked: a fetch a second later differs there only (the value
// keeps its length, so offsets hold).
std::string WithoutDate(std::string reply) {
  const size_t at = reply.find("\r\nDate: ");
  if (at == std::string::npos) return reply;
  const size_t end = reply.find("\r\n", at + 2);
  for (size_t i = at + 8; i < end; ++i) reply[i] = '-';
  return reply;
}

class FaultProxyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    SQ_REQUIRE_PEER(nginx, "nginx");
    root_ = sqtest::MakeTempDir("www");
    std::mt19937 gen(3);
    data_.resize(400000);
    for (char& c : data_) c = static_cast<char>(gen() & 0xff);
    sqtest::WriteFile(root_ + "/blob.bin", data_);
    nginx_ = std::make_unique<sqtest::NginxPeer>(root_);
    ASSERT_EQ(nginx_->Start(), "");
    // The whole reply as nginx sends it, through no proxy.
    whole_ = sqtest::RawHttpGet(nginx_->Port(), "/blob.bin");
    ASSERT_EQ(sqtest::ReplyBody(whole_), data_);
  }

  std::string root_, data_, whole_;
  std::unique_ptr<sqtest::NginxPeer> nginx_;
};

TEST_F(FaultProxyPeer, CutResetAndInsertStrikeTheChosenConnectionAtTheChosenByte) {
  const long long at = 123457;
  sqtest::FaultProxy proxy(nginx_->Port(), {sqtest::ProxyFault::Cut("2", at), sqtest::ProxyFault::Reset("3", at),
                                            sqtest::ProxyFault::InsertBytes("4", at, "deadbeef")});
  ASSERT_EQ(proxy.Start(), "");

  struct Case {
    const char* Name;
    std::string Want;
    bool Reset;
  };
  const Case cases[] = {
      {"connection 1 has no fault", whole_, false},
      {"cut", whole_.substr(0, at), false},
      {"reset", whole_.substr(0, at), true},
      {"insert", whole_.substr(0, at) + "\xde\xad\xbe\xef" + whole_.substr(at), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int fd = sqtest::ConnectTo(proxy.Port());
    ASSERT_GE(fd, 0);
    SendGet(fd, "/blob.bin");
    const Read r = ReadToEnd(fd);
    close(fd);
    EXPECT_EQ(r.Bytes.size(), c.Want.size());
    EXPECT_TRUE(WithoutDate(r.Bytes) == WithoutDate(c.Want));
    EXPECT_EQ(r.Reset, c.Reset);
  }
  EXPECT_EQ(proxy.Connections(), 4) << proxy.Log();
  EXPECT_EQ(proxy.FaultsStruck(), 3) << proxy.Log();
}

TEST_F(FaultProxyPeer, AStallKeepsTheConnectionOpenAndSilent) {
  const long long at = 200000;
  sqtest::FaultProxy proxy(nginx_->Port(), {sqtest::ProxyFault::Stall("*", at)});
  ASSERT_EQ(proxy.Start(), "");
  int fd = sqtest::ConnectTo(proxy.Port());
  ASSERT_GE(fd, 0);
  SendGet(fd, "/blob.bin");
  std::string got;
  char buf[65536];
  // The proxy logs the stall after it has passed the bytes before it.
  while (proxy.FaultsStruck() == 0 || got.size() < static_cast<size_t>(at)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    ASSERT_GT(n, 0) << "the connection ended: " << proxy.Log();
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(WithoutDate(got) == WithoutDate(whole_.substr(0, at)));
  // Open, with nothing more to read.
  ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, EAGAIN);
  close(fd);
}

}  // namespace
