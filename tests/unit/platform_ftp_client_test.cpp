// TFtpClient against scripted servers: what real servers do not send on demand.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/ftp_client.h"
#include "scripted_peer.h"
#include "test_env.h"

namespace {

using sqtest::ReadUntil;
using sqtest::ScriptedPeer;
using sqtest::SendAll;

std::string PasvReply(const std::string& ip_commas, int port) {
  return "227 Entering Passive Mode (" + ip_commas + "," + std::to_string(port >> 8) + "," +
         std::to_string(port & 0xff) + ")\r\n";
}

// Welcome and login, then PASV naming data_port on a foreign address, then RETR answered with
// 150 followed by what `after_150` does.
std::function<void(int)> ControlScript(int* data_port, std::function<void(int)> after_150) {
  return [data_port, after_150](int fd) {
    SendAll(fd, "220-Welcome\r\n220-second line\r\n 220 not the end\r\n220 ready\r\n");
    ReadUntil(fd, "\r\n");
    SendAll(fd, "331 Password please\r\n");
    ReadUntil(fd, "\r\n");
    SendAll(fd, "230 In\r\n");
    ReadUntil(fd, "PASV\r\n");
    SendAll(fd, PasvReply("10,9,8,7", *data_port));
    ReadUntil(fd, "RETR /f\r\n");
    SendAll(fd, "150 Here it comes\r\n");
    after_150(fd);
  };
}

struct Client {
  TFtpClient cli;
  std::vector<std::string> lines;
  explicit Client(int port) {
    cli.HostName = "127.0.0.1";
    cli.Port = std::to_string(port);
    cli.UserName = "u";
    cli.PassWord = "p";
    cli.Timeout = 5;
    cli.OnDisplay = [this](TFtpClient&, const std::string& l) { lines.push_back(l); };
  }
};

TEST(PlatformFtpClient, MultiLineWelcomeAndPassiveAddressOfTheControlHost) {
  ScriptedPeer data([](int fd) { SendAll(fd, "payload bytes"); });
  int data_port = data.Port();
  ScriptedPeer ctrl(ControlScript(&data_port, [](int fd) {
    SendAll(fd, "226 Done\r\n");
    ReadUntil(fd, "QUIT", 300);
  }));
  Client c(ctrl.Port());
  ASSERT_TRUE(c.cli.Open());
  EXPECT_EQ(c.cli.StatusCode, 220);
  EXPECT_EQ(c.cli.LastResponse, "220 ready");
  ASSERT_TRUE(c.cli.User());
  ASSERT_TRUE(c.cli.Pass());
  // A name with a line break never reaches the server as two commands.
  c.cli.HostFileName = "/a\r\nDELE /b";
  EXPECT_FALSE(c.cli.Size());
  EXPECT_EQ(c.cli.StatusCode, 501);
  EXPECT_TRUE(c.cli.Connected());
  std::string path = sqtest::MakeTempDir("ftpu") + "/out";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  c.cli.HostFileName = "/f";
  c.cli.LocalStream = fd;
  // The reply names 10.9.8.7; the data connection still goes to the control host.
  ASSERT_TRUE(c.cli.RestGet()) << c.cli.LastResponse;
  close(fd);
  EXPECT_EQ(sqtest::ReadFile(path), "payload bytes");
  EXPECT_EQ(data.Accepted(), 1);
  EXPECT_EQ(c.lines.front(), "< 220-Welcome");
}

TEST(PlatformFtpClient, LostControlDuringTransferIs426AndBadWritesAre451) {
  ScriptedPeer data([](int fd) {
    SendAll(fd, std::string(10000, 'x'));
    ReadUntil(fd, "never", 500);
  });
  int data_port = data.Port();
  ScriptedPeer ctrl(ControlScript(&data_port, [](int) {}));  // closes after 150
  {
    Client c(ctrl.Port());
    ASSERT_TRUE(c.cli.Open() && c.cli.User() && c.cli.Pass());
    std::string path = sqtest::MakeTempDir("ftpu") + "/out";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    c.cli.HostFileName = "/f";
    c.cli.LocalStream = fd;
    EXPECT_FALSE(c.cli.RestGet());
    EXPECT_EQ(c.cli.StatusCode, 426);
    EXPECT_FALSE(c.cli.Connected());
    close(fd);
  }
  {
    // A stream that cannot be written ends the transfer with 451, never with success.
    // Holds the control connection until the client closes it.
    ScriptedPeer patient(ControlScript(&data_port, [](int fd) { ReadUntil(fd, "never", 60000); }));
    Client c(patient.Port());
    ASSERT_TRUE(c.cli.Open() && c.cli.User() && c.cli.Pass());
    std::string path = sqtest::MakeTempDir("ftpu") + "/ro";
    sqtest::WriteFile(path, "");
    int fd = open(path.c_str(), O_RDONLY);
    c.cli.HostFileName = "/f";
    c.cli.LocalStream = fd;
    EXPECT_FALSE(c.cli.RestGet());
    EXPECT_EQ(c.cli.StatusCode, 451);
    EXPECT_EQ(c.cli.ByteCount, 0);
    close(fd);
  }
}

TEST(PlatformFtpClient, SilentServerTimesOutAndEndlessLineEndsTheSession) {
  ScriptedPeer silent([](int fd) {
    SendAll(fd, "220 hi\r\n");
    ReadUntil(fd, "never", 60000);  // silent until the client leaves
  });
  Client c(silent.Port());
  c.cli.Timeout = 1;
  ASSERT_TRUE(c.cli.Open());
  EXPECT_FALSE(c.cli.User());
  EXPECT_EQ(c.cli.StatusCode, 421);
  EXPECT_FALSE(c.cli.Connected());

  ScriptedPeer flood([](int fd) {
    SendAll(fd, std::string(100 * 1024, 'a'));
    ReadUntil(fd, "never", 60000);
  });
  Client f(flood.Port());
  EXPECT_FALSE(f.cli.Open());
  EXPECT_FALSE(f.cli.Connected());
  EXPECT_EQ(f.cli.StatusCode, 421);
}

// The final reply may come before the data: a LIST or RETR ends only once the data connection
// has closed too, with every byte in the file.
TEST(PlatformFtpClient, FinalReplyBeforeTheDataStillWaitsForAllOfIt) {
  for (const std::string cmd : {"LIST /d", "RETR /f"}) {
    SCOPED_TRACE(cmd);
    std::promise<void> replied;
    std::shared_future<void> replied_f = replied.get_future().share();
    const std::string first(3000, 'a'), second = "-rw-r--r-- 1 0 0 5 Jan 01 10:00 last.bin\r\n";
    ScriptedPeer data([&](int fd) {
      replied_f.wait();  // the client has its 226 before any data byte
      SendAll(fd, first);
      ReadUntil(fd, "never", 200);
      SendAll(fd, second);
    });
    int data_port = data.Port();
    ScriptedPeer ctrl([&](int fd) {
      SendAll(fd, "220 hi\r\n");
      ReadUntil(fd, "\r\n");
      SendAll(fd, "331 Password please\r\n");
      ReadUntil(fd, "\r\n");
      SendAll(fd, "230 In\r\n");
      ReadUntil(fd, "PASV\r\n");
      SendAll(fd, PasvReply("127,0,0,1", data_port));
      ReadUntil(fd, cmd + "\r\n");
      SendAll(fd, "150 Here it comes\r\n226 Transfer complete\r\n");
      replied.set_value();
      ReadUntil(fd, "QUIT", 60000);  // open until the client is done
    });
    Client c(ctrl.Port());
    ASSERT_TRUE(c.cli.Open() && c.cli.User() && c.cli.Pass());
    const std::string path = sqtest::MakeTempDir("ftpu") + "/out";
    bool ok = false;
    if (cmd[0] == 'L') {
      c.cli.HostFileName = "/d";
      c.cli.LocalFileName = path;
      ok = c.cli.Dir();
    } else {
      int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
      c.cli.HostFileName = "/f";
      c.cli.LocalStream = fd;
      ok = c.cli.RestGet();
      close(fd);
    }
    EXPECT_TRUE(ok) << c.cli.LastResponse;
    EXPECT_EQ(c.cli.StatusCode, 226);
    EXPECT_TRUE(sqtest::ReadFile(path) == first + second);
  }
}

}  // namespace

// Welcome, USER, PASS and SIZE answered; seen gets the three command lines as the server read
// them.
std::function<void(int)> LoginAndSize(std::promise<std::string>& seen) {
  return [&seen](int fd) {
    SendAll(fd, "220 ready\r\n");
    std::string got = ReadUntil(fd, "\r\n");
    SendAll(fd, "331 Password please\r\n");
    got += ReadUntil(fd, "\r\n");
    SendAll(fd, "230 In\r\n");
    got += ReadUntil(fd, "\r\n");
    SendAll(fd, "213 5\r\n");
    seen.set_value(got);
    ReadUntil(fd, "QUIT", 300);
  };
}

// The control connection is Telnet: a byte 0xFF (IAC) of a name or login must go out doubled,
// else the server takes it and the byte behind it for a Telnet command.
TEST(PlatformFtpClient, CommandLinesDoubleTheTelnetEscapeByte) {
  const struct {
    std::string cmd;
    std::string wire;
  } cases[] = {
      {"NOOP", "NOOP\r\n"},
      {"SIZE /a\377b.bin", "SIZE /a\377\377b.bin\r\n"},
      {"RETR /\377\377", "RETR /\377\377\377\377\r\n"},
      {"RETR /c\377\364d", "RETR /c\377\377\364d\r\n"},  // IAC IP would cut the name
      {std::string("USER a\0b", 8), std::string("USER a\0b\r\n", 10)},
      {"PASS \376\375\373", "PASS \376\375\373\r\n"},  // only 0xFF is escaped
  };
  for (const auto& c : cases) EXPECT_EQ(FtpCommandLine(c.cmd), c.wire) << c.cmd;

  // What the server reads: the login and the path, each 0xFF twice; the display shows the command.
  std::promise<std::string> seen;
  ScriptedPeer ctrl(LoginAndSize(seen));
  Client c(ctrl.Port());
  c.cli.UserName = "m\377";
  ASSERT_TRUE(c.cli.Open());
  ASSERT_TRUE(c.cli.User());
  ASSERT_TRUE(c.cli.Pass());
  c.cli.HostFileName = "/\3771.bin";
  ASSERT_TRUE(c.cli.Size());
  EXPECT_EQ(seen.get_future().get(), "USER m\377\377\r\nPASS p\r\nSIZE /\377\3771.bin\r\n");
  EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), "> SIZE /\3771.bin"), c.lines.end());
}

// FTP has no escape for a control byte: a command holding one (a line break, a tab, DEL, a NUL)
// fails with 501 and nothing of it reaches the server; an escape is three characters of a name.
TEST(PlatformFtpClient, CommandsWithAControlByteAreNeverSent) {
  std::promise<std::string> seen;
  ScriptedPeer ctrl(LoginAndSize(seen));
  Client c(ctrl.Port());
  ASSERT_TRUE(c.cli.Open());
  for (const std::string& user : {std::string("a\r\nDELE x"), std::string("a\tb"), std::string("a\x7F"),
                                 std::string("a\0b", 3), std::string("a\nb")}) {
    c.cli.UserName = user;
    EXPECT_FALSE(c.cli.User());
    EXPECT_EQ(c.cli.StatusCode, 501);
  }
  c.cli.UserName = "u";
  ASSERT_TRUE(c.cli.User());
  c.cli.PassWord = "p\x01";
  EXPECT_FALSE(c.cli.Pass());
  EXPECT_EQ(c.cli.StatusCode, 501);
  c.cli.PassWord = "p";
  ASSERT_TRUE(c.cli.Pass());
  c.cli.HostFileName = "/a\nb";
  EXPECT_FALSE(c.cli.Size());
  EXPECT_EQ(c.cli.StatusCode, 501);
  c.cli.HostFileName = "/a%0Ab";
  ASSERT_TRUE(c.cli.Size());
  EXPECT_EQ(seen.get_future().get(), "USER u\r\nPASS p\r\nSIZE /a%0Ab\r\n");
}
