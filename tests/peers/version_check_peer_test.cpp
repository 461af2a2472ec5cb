/*
 * Runs the version check against a local nginx, a refused port and a silent socket, and judges it
 * by the one message it posts to the main window's queue. The fixture makes the test thread the
 * queue's main thread, and its handler stores what arrives in posted_. RunCheck starts a check,
 * drains the queue until a message lands there, then joins. The host, time-out and busy flag are
 * globals, so a changed value has to be put back before the next test.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "app/shell/version_check.h"
#include "peer_server.h"
#include "platform/main_window_queue.h"
#include "tasks/app_folders.h"
#include "test_env.h"

namespace {

struct Posted {
  uint32_t msg = 0;
  int64_t w = 0;
  std::string payload;
};

class VersionCheckPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& q = MainWindowQueue::Instance();
    q.Reset();
    q.SetMainThread(std::this_thread::get_id());
    // The handler holds this, so it must not be called once the fixture is gone.
    q.SetHandler([this](const TMessage& m) {
      posted_.push_back({m.Msg, m.WParam, m.Payload});
      return 0;
    });
  }
  void TearDown() override {
    MakerWebHost.clear();
    MainWindowQueue::Instance().Reset();
  }
  // Runs one check and waits for its one message.
  Posted RunCheck() {
    // One test runs several checks; a message left from the last would end the wait at once.
    posted_.clear();
    TVersionCheck check;
    EXPECT_TRUE(check.Start(2));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (posted_.empty() && std::chrono::steady_clock::now() < until)
      MainWindowQueue::Instance().WaitAndDrain(200);
    // Joined before the flags are read, so that the check is no longer running when they are
    // compared.
    check.Join();
    EXPECT_FALSE(VersionCheckBusy);
    EXPECT_EQ(VersionCheckMode.load(), 0);
    EXPECT_EQ(posted_.size(), 1u);
    // A failed EXPECT does not return, so an empty list still gets here; the default's msg of 0
    // then fails the caller's comparison.
    return posted_.empty() ? Posted{} : posted_.front();
  }
  std::vector<Posted> posted_;
};

TEST_F(VersionCheckPeer, OnlyAWholeReplyWithTheNumberCounts) {
  SQ_REQUIRE_PEER(nginx, "nginx");
  const std::string root = sqtest::MakeTempDir("maker");
  sqtest::NginxPeer peer(root);
  ASSERT_EQ(peer.Start(), "");
  MakerWebHost = "127.0.0.1:" + std::to_string(peer.Port());

  // The section and number stand whole at the front, so a reply merely cut at the cap would pass
  // as version 9; the filler alone fills the cap.
  const std::string big = "[Quennix_Sonorquill]\r\nver=9\r\n;" + std::string(VersionReplyCap, 'x') + "\r\n";
  // Versions compare as decimals: 1.2 is newer while 1.10 is not, which counting the parts (2
  // against 10) would turn round.
  struct Case {
    const char* what;
    const char* file;  // nullptr: no file (404)
    std::string body;
    uint32_t msg;
    TVersionOutcome outcome;
    const char* version;
  } cases[] = {
      {"newer", "ver.ini", "[Quennix_Sonorquill]\r\nver=1.2\r\n", WM_NEWVERSIONFOUND, TVersionOutcome::Newer, "1.2"},
      {"newer, blanks and case", "ver.ini", "[quennix_sonorquill]\nVER =  2 \n", WM_NEWVERSIONFOUND,
       TVersionOutcome::Newer, "2"},
      {"same as ours", "ver.ini", "[Other]\nver=5\n[Quennix_Sonorquill]\nver=1.10\n", WM_VERSIONCHECKDONE,
       TVersionOutcome::Latest, "1.10"},
      {"no section", "ver.ini", "[Other]\nver=5\n", WM_VERSIONCHECKDONE, TVersionOutcome::Failed, ""},
      {"decimal comma", "ver.ini", "[Quennix_Sonorquill]\nver=1,2\n", WM_VERSIONCHECKDONE,
       TVersionOutcome::Failed, "1,2"},
      {"404", nullptr, "", WM_VERSIONCHECKDONE, TVersionOutcome::Failed, ""},
      {"empty", "ver.ini", "", WM_VERSIONCHECKDONE, TVersionOutcome::Failed, ""},
      {"oversized", "ver.ini", big, WM_VERSIONCHECKDONE, TVersionOutcome::Failed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away the previous case's file, without which the 404 case would be served it.
    std::remove((root + "/ver.ini").c_str());
    if (c.file != nullptr) sqtest::WriteFile(root + "/" + c.file, c.body);
    Posted p = RunCheck();
    EXPECT_EQ(p.msg, c.msg);
    if (p.msg == WM_VERSIONCHECKDONE) {
      EXPECT_EQ(p.w, int64_t(c.outcome));
    }
    EXPECT_EQ(p.payload, c.version);
  }
  // Nothing is written into the user's folders.
  EXPECT_FALSE(sqtest::Exists(UserDataFolder + "ver.ini"));
}

TEST_F(VersionCheckPeer, ARefusedPortIsAFailedCheck) {
  MakerWebHost = "127.0.0.1:" + std::to_string(sqtest::FreePort());
  Posted p = RunCheck();
  EXPECT_EQ(p.msg, WM_VERSIONCHECKDONE);
  EXPECT_EQ(p.w, int64_t(TVersionOutcome::Failed));
}

TEST_F(VersionCheckPeer, AServerThatNeverAnswersIsAFailedCheck) {
  // Listens and takes the connection into its backlog, but never reads or answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // Port 0 let the system choose, so the real port is read back here.
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  MakerWebHost = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // Put back right after the run, ahead of the checks.
  VersionCheckTimeoutMs = 300;
  Posted p = RunCheck();
  VersionCheckTimeoutMs = 30000;
  ::close(fd);
  EXPECT_EQ(p.msg, WM_VERSIONCHECKDONE);
  EXPECT_EQ(p.w, int64_t(TVersionOutcome::Failed));
}

TEST_F(VersionCheckPeer, WithoutAHostOrWhileBusyNoCheckRuns) {
  // With a host set, only the busy flag can refuse the start.
  MakerWebHost = "127.0.0.1:1";
  VersionCheckBusy = true;
  {
    TVersionCheck busy;
    EXPECT_FALSE(busy.Start(2)) << "a second check while one runs";
  }
  VersionCheckBusy = false;
  MakerWebHost.clear();
  TVersionCheck check;
  EXPECT_FALSE(check.Start(1));
  // A start refused for want of a host must not leave the flag set, or later checks would be
  // refused too.
  EXPECT_FALSE(VersionCheckBusy);
  EXPECT_EQ(MainWindowQueue::Instance().WaitAndDrain(0), 0u);
  EXPECT_EQ(MakerDownloadPage(), "");
  MakerWebHost = "127.0.0.1:8080";
  EXPECT_EQ(MakerDownloadPage(), "http://127.0.0.1:8080/download");
}

}  // namespace
