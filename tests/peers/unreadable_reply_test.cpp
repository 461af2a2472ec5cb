// Servers that answer with what is not their protocol's reply (data alone with a blank line
// inside, a bare page, lines of text, nothing at all), for every family: the task ends as the
// family ends a failed run once its attempts are spent (HTTP in error, the stream families and
// FTP stopped), one connection an attempt, never finished, and no file is left in the save
// folder.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/stations/media_checker.h"
#include "engine/ftp_download.h"
#include "engine/http_download.h"
#include "scripted_peer.h"
#include "stations/checker_globals.h"
#include "stream/quicktime/qt_session.h"
#include "stream/real/real_session.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "test_env.h"
#include "wm_recording_fixture.h"

namespace {

struct FamilyCase {
  const char* Name;
  const char* Scheme;
  const char* Path;
  int16_t Kind;                // StreamKindValues; -1: by the address
  const char* WmProtocols;     // WMProtocolUsed, or nullptr
  const char* RealProtocols;   // RMProtocolUsed, or nullptr
  bool ServerFirst;            // the server speaks before the client (FTP)
  int32_t EndState;            // the state of a failed run
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.Name; }

struct Junk {
  const char* Name;
  std::string Bytes;
};

std::vector<Junk> JunkReplies() {
  std::string data = "\x01\x02ID3\x03 data\r\nmore data\r\n\r\nafter the blank line ";
  for (int i = 0; i < 4000; ++i) data += static_cast<char>((i * 131 + 7) & 0xFF);
  return {{"data with a blank line inside", data},
          {"a bare page", "<!DOCTYPE html>\r\n<html><body>Not here</body></html>\r\n"},
          {"lines of text", "hello\r\n\r\nworld\r\n"},
          {"nothing", ""}};
}

class UnreadableReplyPeer : public sqtest::WmRecordingPeerTest, public ::testing::WithParamInterface<FamilyCase> {
 protected:
  void SetUp() override {
    StartWmRecording("unreadable", "010");
    InstallQtRecording();
    InstallRealRecording();
    InstallIcyStreamRecorder();
    InstallFtpDownloadDriver();
    MaxReConnQuan = 2;
  }
};

TEST_P(UnreadableReplyPeer, FailsAndLeavesNoFile) {
  const FamilyCase& c = GetParam();
  if (c.WmProtocols) WMProtocolUsed = c.WmProtocols;
  if (c.RealProtocols) RMProtocolUsed = c.RealProtocols;
  for (const Junk& junk : JunkReplies()) {
    SCOPED_TRACE(junk.Name);
    // What the client asks (its first bytes) comes first, unless the server speaks first.
    auto peer = sqtest::AnswerEveryConnection(
        junk.Bytes, c.ServerFirst ? sqtest::AnswerTurn::First : sqtest::AnswerTurn::AfterFirstBytes);
    const std::string url = std::string(c.Scheme) + "://127.0.0.1:" + std::to_string(peer->Port()) + c.Path;
    ASSERT_TRUE(AddDownTask({.Url = url, .StartNow = true, .StreamKind = c.Kind}));
    const int32_t n = DownTaskQuan.load();
    Start(n);
    ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
    const DownTaskInfo t = Snap(n);
    EXPECT_EQ(t.State, c.EndState) << t.StatusText << Log();
    // One connection an attempt.
    EXPECT_EQ(peer->Accepted(), MaxReConnQuan);
    EXPECT_EQ(sqtest::FilesUnder(save_), std::vector<std::string>{}) << Log();
  }
}

struct CheckOutcomeSpy : CheckerRequests {
  std::vector<std::string> statuses;
  int results = 0;
  void EnableCheckerButton() override {}
  void SetCheckerButtonCaption(const std::string&) override {}
  void SetCheckerStatus(const std::string& t) override { statuses.push_back(t); }
  void ShowCheckResult(int32_t, int64_t, int64_t, bool) override { ++results; }
  void ShowMetafileUrlsButton() override {}
};

class UnreadableCheckPeer : public sqtest::WmRecordingPeerTest {
 protected:
  void SetUp() override {
    StartWmRecording("unreadable-check", "001");
    InstallIcyStreamRecorder();
    CheckMediaInfos.Clear();
    InstallView<CheckerRequests>(&spy_);
  }
  void TearDown() override {
    WmRecordingPeerTest::TearDown();
    CheckMediaInfos.Clear();
  }
  CheckOutcomeSpy spy_;
};

// The checker's probe of an address whose server sends data alone: the check fails. Behind the
// data's blank line sits a metafile, which the check once read as the reply's body and answered
// with its addresses.
TEST_F(UnreadableCheckPeer, ACheckOfDataAloneFails) {
  const std::string asx = "<ASX version=\"3.0\"><Entry><Ref href=\"mms://127.0.0.1:9/x\"/></Entry></ASX>\r\n";
  for (const char* path : {"/probe", "/clip.asf"}) {
    SCOPED_TRACE(path);
    spy_ = {};
    auto peer = sqtest::AnswerEveryConnection("junk before\r\n\r\n" + asx);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer->Port()) + path;
    const int32_t n = DefaultMediaCheckerActions().AddCheckTask(url);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(PumpUntil([] { return CheckerTaskNo.load() == 0 && !WorkersAlive(); }, 60000)) << Log();
    MainWindowQueue::Instance().WaitAndDrain(0);
    EXPECT_EQ(spy_.results, 0);
    ASSERT_FALSE(spy_.statuses.empty()) << Log();
    EXPECT_EQ(spy_.statuses.back(), TxtChkFailedToGetTheStreamingMedia) << Log();
    EXPECT_NE(Snap(n).State, StateValues::Finished);
    EXPECT_EQ(sqtest::FilesUnder(save_), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, UnreadableReplyPeer,
    ::testing::Values(
        FamilyCase{"HttpFile", "http", "/file.bin", -1, nullptr, nullptr, false, StateValues::Error},
        FamilyCase{"HttpStation", "http", "/live", StreamKindValues::Mp3Stream, nullptr, nullptr, false,
                   StateValues::Error},
        FamilyCase{"MmsOverHttp", "mms", "/clip.asf", StreamKindValues::WindowsMedia, "001", nullptr, false,
                   StateValues::Stopped},
        FamilyCase{"MmsOverTcp", "mms", "/clip.asf", StreamKindValues::WindowsMedia, "100", nullptr, false,
                   StateValues::Stopped},
        FamilyCase{"WindowsMediaRtsp", "rtsp", "/clip.asf", StreamKindValues::WindowsMedia, "010", nullptr, false,
                   StateValues::Stopped},
        FamilyCase{"RealMediaRtsp", "rtsp", "/clip.rm", StreamKindValues::RealMedia, nullptr, "100", false,
                   StateValues::Stopped},
        FamilyCase{"Pnm", "pnm", "/clip.rm", StreamKindValues::RealMedia, nullptr, "001", false, StateValues::Stopped},
        FamilyCase{"QuickTime", "rtsp", "/clip.mov", StreamKindValues::QuickTime, nullptr, nullptr, false,
                   StateValues::Stopped},
        FamilyCase{"Ftp", "ftp", "/file.bin", -1, nullptr, nullptr, true, StateValues::Stopped}),
    [](const ::testing::TestParamInfo<FamilyCase>& p) { return std::string(p.param.Name); });

}  // namespace
