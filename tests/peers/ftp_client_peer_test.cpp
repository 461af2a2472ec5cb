// TFtpClient against real FTP servers and SOCKS proxies on 127.0.0.1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "peer_server.h"
#include "platform/ftp_client.h"
#include "test_env.h"

namespace {

using sqtest::MakeTempDir;
using sqtest::ReadFile;
using sqtest::WriteFile;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// A client with a transcript of its display lines and progress blocks.
struct Session {
  TFtpClient cli;
  std::vector<std::string> lines;
  std::vector<int> blocks;
  std::vector<TFtpRequest> done;
  int64_t last_count = 0;

  explicit Session(int port, const std::string& user = "anonymous", const std::string& pass = "guest@example.org") {
    cli.HostName = "127.0.0.1";
    cli.Port = std::to_string(port);
    cli.UserName = user;
    cli.PassWord = pass;
    cli.Timeout = 20;
    cli.OnDisplay = [this](TFtpClient&, const std::string& l) { lines.push_back(l); };
    cli.OnProgress = [this](TFtpClient& c, int64_t count, bool&) {
      blocks.push_back(c.LastBlockSize);
      last_count = count;
    };
    cli.OnRequestDone = [this](TFtpClient&, TFtpRequest rq, uint16_t) { done.push_back(rq); };
  }
  bool Login() { return cli.Open() && cli.User() && cli.Pass(); }
  bool Shown(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  // RETR of path from pos into a new file; the file's contents.
  std::string Fetch(const std::string& dir, const std::string& path, int64_t pos, bool* ok) {
    std::string local = dir + "/fetched";
    int fd = open(local.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    cli.HostFileName = path;
    cli.ResumeAt = pos;
    cli.LocalStream = fd;
    cli.Options = ftpNoAutoResumeAt;
    *ok = cli.RestGet();
    close(fd);
    return ReadFile(local);
  }
};

class FtpClientVsftpd : public ::testing::Test {
 protected:
  void SetUp() override {
    SQ_REQUIRE_PEER(prog, "vsftpd");
    root_ = MakeTempDir("ftproot");
    dir_ = MakeTempDir("ftplocal");
    data_ = RandomBytes(300000, 7);
    WriteFile(root_ + "/data.bin", data_);
    mkdir((root_ + "/sub").c_str(), 0755);
    WriteFile(root_ + "/sub/a b.txt", "spaced name\n");
  }
  void StartPeer(sqtest::VsftpdOptions o = {}) {
    peer_ = std::make_unique<sqtest::VsftpdPeer>(root_, o);
    std::string err = peer_->Start();
    ASSERT_TRUE(err.empty()) << err;
  }
  std::string root_, dir_, data_;
  std::unique_ptr<sqtest::VsftpdPeer> peer_;
};

TEST_F(FtpClientVsftpd, LoginTypeSizeListAndFetchPassive) {
  StartPeer();
  Session s(peer_->Port());
  ASSERT_TRUE(s.cli.Open());
  EXPECT_EQ(s.cli.StatusCode, 220);
  ASSERT_TRUE(s.cli.User());
  EXPECT_EQ(s.cli.StatusCode, 331);
  ASSERT_TRUE(s.cli.Pass());
  EXPECT_EQ(s.cli.StatusCode, 230);
  EXPECT_TRUE(s.Shown("> USER anonymous"));
  EXPECT_TRUE(s.Shown("< 230 Login successful."));
  EXPECT_TRUE(s.Shown("< 220 (vsFTPd 3.0.3)") || s.lines.size() > 2);

  s.cli.Binary = false;
  ASSERT_TRUE(s.cli.TypeSet());
  EXPECT_TRUE(s.Shown("> TYPE A"));
  s.cli.HostFileName = "/";
  s.cli.LocalFileName = dir_ + "/listing";
  s.cli.Passive = true;
  ASSERT_TRUE(s.cli.Dir());
  EXPECT_EQ(s.cli.StatusCode, 226);
  std::string listing = ReadFile(dir_ + "/listing");
  EXPECT_NE(listing.find(" data.bin\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("drwx"), std::string::npos) << listing;

  s.cli.Binary = true;
  ASSERT_TRUE(s.cli.TypeSet());
  s.cli.HostFileName = "/data.bin";
  ASSERT_TRUE(s.cli.Size());
  EXPECT_EQ(s.cli.SizeResult, 300000);
  EXPECT_TRUE(s.Shown("< 213 300000"));

  s.blocks.clear();
  bool ok = false;
  std::string got = s.Fetch(dir_, "/data.bin", 0, &ok);
  ASSERT_TRUE(ok) << s.cli.LastResponse;
  EXPECT_EQ(s.cli.StatusCode, 226);
  EXPECT_EQ(got, data_);
  EXPECT_EQ(s.cli.ByteCount, 300000);
  EXPECT_EQ(s.last_count, 300000);
  ASSERT_FALSE(s.blocks.empty());
  int64_t sum = 0;
  for (int b : s.blocks) {
    EXPECT_GT(b, 0);
    EXPECT_LE(b, TFtpClient::BlockSize);
    sum += b;
  }
  EXPECT_EQ(sum, 300000);
  // The control connection stays logged in for the next request.
  EXPECT_TRUE(s.cli.Connected());
  s.cli.HostFileName = "/sub/a b.txt";
  ASSERT_TRUE(s.cli.Size());
  EXPECT_EQ(s.cli.SizeResult, 12);
  EXPECT_EQ(s.done.back(), ftpSizeAsync);
}

TEST_F(FtpClientVsftpd, ActiveModeRestartFromAnOffset) {
  StartPeer();
  Session s(peer_->Port());
  ASSERT_TRUE(s.Login());
  ASSERT_TRUE(s.cli.TypeSet());
  s.cli.Passive = false;
  bool ok = false;
  // The file is written from position 123456 on, the part before stays a hole.
  std::string got = s.Fetch(dir_, "/data.bin", 123456, &ok);
  ASSERT_TRUE(ok) << s.cli.LastResponse;
  EXPECT_TRUE(s.Shown("> REST 123456"));
  bool port_sent = false;
  for (const auto& l : s.lines) port_sent = port_sent || l.rfind("> PORT 127,0,0,1,", 0) == 0;
  EXPECT_TRUE(port_sent);
  ASSERT_EQ(got.size(), data_.size());
  EXPECT_EQ(got.substr(123456), data_.substr(123456));
  EXPECT_EQ(got.substr(0, 123456), std::string(123456, '\0'));
  EXPECT_EQ(s.cli.ByteCount, 300000 - 123456);
  EXPECT_EQ(s.last_count, 300000);
}

TEST_F(FtpClientVsftpd, SizesAndRestartPositionsBeyondFourGiB) {
  // A sparse file of 5 GiB + 777 bytes with a marked tail; only the tail is fetched.
  const int64_t size = (5LL << 30) + 777;
  std::string tail = RandomBytes(5000, 11);
  {
    int fd = open((root_ + "/huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - 5000), 5000);
    close(fd);
  }
  StartPeer();
  Session s(peer_->Port());
  ASSERT_TRUE(s.Login());
  ASSERT_TRUE(s.cli.TypeSet());
  s.cli.HostFileName = "/huge.bin";
  ASSERT_TRUE(s.cli.Size());
  EXPECT_EQ(s.cli.SizeResult, size);
  std::string local = dir_ + "/huge.part";
  int fd = open(local.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  s.cli.ResumeAt = size - 5000;
  s.cli.LocalStream = fd;
  ASSERT_TRUE(s.cli.RestGet()) << s.cli.LastResponse;
  EXPECT_TRUE(s.Shown("> REST " + std::to_string(size - 5000)));
  EXPECT_EQ(s.last_count, size);
  std::string back(5000, '\0');
  ASSERT_EQ(pread(fd, back.data(), 5000, size - 5000), 5000);
  struct stat st {};
  fstat(fd, &st);
  close(fd);
  EXPECT_EQ(back, tail);
  EXPECT_EQ(st.st_size, size);
}

TEST_F(FtpClientVsftpd, AbortFromAnotherThreadEndsTheTransfer) {
  WriteFile(root_ + "/slow.bin", RandomBytes(4 << 20, 3));
  sqtest::VsftpdOptions o;
  o.AnonMaxRate = 200000;
  StartPeer(o);
  Session s(peer_->Port());
  ASSERT_TRUE(s.Login());
  ASSERT_TRUE(s.cli.TypeSet());
  std::atomic<bool> started{false};
  std::atomic<bool> abortPosted{false};
  // The first block holds the transfer until the other thread's abort is on its way, so the
  // abort always comes in the middle of the file.
  s.cli.OnProgress = [&](TFtpClient&, int64_t, bool&) {
    started = true;
    while (!abortPosted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::thread stopper([&] {
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.cli.Abort();
    abortPosted = true;
  });
  bool ok = true;
  s.Fetch(dir_, "/slow.bin", 0, &ok);
  stopper.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(s.cli.Aborted());
  EXPECT_FALSE(s.cli.Connected());
  EXPECT_LT(s.cli.StatusCode, 400);  // an abort is no server error
  EXPECT_LT(s.cli.ByteCount, 4 << 20);  // ended before the whole file
  // A request after the abort fails at once; a fresh Open works again.
  EXPECT_FALSE(s.cli.TypeSet());
  ASSERT_TRUE(s.Login());
}

TEST_F(FtpClientVsftpd, BusyServerAnswers421AndMissingFilesFail) {
  sqtest::VsftpdOptions o;
  o.MaxClients = 1;
  StartPeer(o);
  Session first(peer_->Port());
  // The fixture's own probe may still count as a client for a moment.
  for (int i = 0; i < 600 && !first.Login(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(first.cli.Connected());
  Session second(peer_->Port());
  EXPECT_FALSE(second.cli.Open());
  EXPECT_EQ(second.cli.StatusCode, 421);

  first.cli.HostFileName = "/missing.bin";
  EXPECT_FALSE(first.cli.Size());
  EXPECT_EQ(first.cli.StatusCode, 550);
  bool ok = true;
  first.Fetch(dir_, "/missing.bin", 0, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(first.cli.StatusCode, 550);
  EXPECT_TRUE(first.cli.Connected());
}

TEST_F(FtpClientVsftpd, RefusedConnectionReportsCodeZero) {
  Session s(sqtest::FreePort());
  EXPECT_FALSE(s.cli.Open());
  EXPECT_EQ(s.cli.StatusCode, 0);
  EXPECT_NE(s.cli.LastResponse.find("10061"), std::string::npos) << s.cli.LastResponse;
  EXPECT_FALSE(s.cli.User());
}

TEST_F(FtpClientVsftpd, UserAnsweredWith230StillTakesPass) {
  sqtest::VsftpdOptions o;
  o.NoAnonPassword = true;
  StartPeer(o);
  Session s(peer_->Port());
  ASSERT_TRUE(s.cli.Open());
  ASSERT_TRUE(s.cli.User());
  EXPECT_EQ(s.cli.StatusCode, 230);
  s.cli.Pass();
  EXPECT_TRUE(s.Shown("> PASS guest@example.org"));
  EXPECT_TRUE(s.cli.Connected());
}

TEST(FtpClientPyFtp, UserLogin) {
  std::string root = MakeTempDir("pyroot");
  WriteFile(root + "/f.txt", "user file\n");
  sqtest::PyFtpOptions o;
  o.User = "alice";
  o.Password = "s3cret";
  o.Anonymous = false;
  sqtest::PyFtpPeer peer(root, o);
  std::string err = peer.Start();
  if (!err.empty() && err.find("not installed") != std::string::npos && !sqtest::InCi()) GTEST_SKIP() << err;
  ASSERT_TRUE(err.empty()) << err;

  Session bad(peer.Port(), "alice", "wrong");
  ASSERT_TRUE(bad.cli.Open());
  ASSERT_TRUE(bad.cli.User());
  EXPECT_FALSE(bad.cli.Pass());
  EXPECT_EQ(bad.cli.StatusCode, 530);

  Session good(peer.Port(), "alice", "s3cret");
  ASSERT_TRUE(good.Login());
  ASSERT_TRUE(good.cli.TypeSet());
  bool ok = false;
  EXPECT_EQ(good.Fetch(MakeTempDir("pylocal"), "/f.txt", 0, &ok), "user file\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(peer.CountCommands("USER alice"), 2);
}

class FtpClientSocks : public FtpClientVsftpd {};

TEST_F(FtpClientSocks, ControlAndDataThroughSocks4And5) {
  StartPeer();
  struct Case {
    TFtpConnectionType type;
    std::string user, password;
  };
  for (const Case& c : {Case{ftpSocks4, "", ""}, Case{ftpSocks5, "", ""}, Case{ftpSocks5, "bob", "pw9"}}) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.user);
    const auto kind = c.user.empty() ? sqtest::SocksPeer::Dante : sqtest::SocksPeer::Microsocks;
    SQ_REQUIRE_PEER(prog, sqtest::SocksPeer::Program(kind));
    sqtest::SocksPeer proxy(kind, c.user, c.password);
    std::string err = proxy.Start();
    ASSERT_TRUE(err.empty()) << err;
    auto through_proxy = [&](const std::string& password) {
      auto s = std::make_unique<Session>(peer_->Port());
      s->cli.ConnectionType = c.type;
      s->cli.SocksServer = "127.0.0.1";
      s->cli.SocksPort = std::to_string(proxy.Port());
      if (!c.user.empty()) {
        s->cli.SocksAuthentication = socksAuthenticateUsercode;
        s->cli.SocksUsercode = c.user;
        s->cli.SocksPassword = password;
      }
      s->cli.Passive = false;  // a SOCKS proxy makes data connections passive anyway
      return s;
    };
    auto s = through_proxy(c.password);
    ASSERT_TRUE(s->Login()) << s->cli.LastResponse;
    ASSERT_TRUE(s->cli.TypeSet());
    bool ok = false;
    EXPECT_EQ(s->Fetch(dir_, "/data.bin", 1000, &ok).substr(1000), data_.substr(1000));
    EXPECT_TRUE(ok) << s->cli.LastResponse;
    EXPECT_TRUE(s->Shown("> PASV"));
    if (!c.user.empty()) {
      // The proxy refuses a wrong password: the session really goes through it.
      auto wrong = through_proxy("nope");
      EXPECT_FALSE(wrong->cli.Open());
      EXPECT_EQ(wrong->cli.StatusCode, 0);
    }
  }
}

}  // namespace
