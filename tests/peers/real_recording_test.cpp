// RealMedia recordings end to end: tasks for rtsp:// and pnm:// addresses of the scripted
// RealMedia RTSP server run through the main window's hub and the worker; every file written is
// judged by ffprobe and ffmpeg against the clip the server sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "engine/task_log.h"
#include "hub_peer_fixture.h"
#include "peer_server.h"
#include "real_rtsp_peer.h"
#include "stream/drivers/download_drivers.h"
#include "tasks/options.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace sqtest {
namespace {

class RealRecordingPeer : public HubPeerTest {
 protected:
  static void SetUpTestSuite() {
    if (FindProgram("ffmpeg").empty() || FindProgram("ffprobe").empty()) return;
    clip_ = new RealClip;
    clip_error_ = clip_->Make(4);
    // Long enough that a cut early on leaves more than the last 5 s to record.
    long_ = new RealClip;
    if (clip_error_.empty()) clip_error_ = long_->Make(10, true, "real_144");
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete long_;
  }

  void SetUp() override {
    SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
    SQ_REQUIRE_PEER(ffprobe, "ffprobe");
    ASSERT_TRUE(clip_error_.empty()) << clip_error_;
    ResetModel();
    InitDefaultOptions();
    save_ = MakeTempDir("realrec") + "/";
    DefaultDownToPath = save_;
    DefaultCategoryTree = "30";
    DefaultPimsQuan = 1;
    RButDefaultDown = 0;
    CreatelocalfolderrefertoURL = false;
    CBoxAddDateToLocalFileName = false;
    CBoxAddTimeToLocalFileName = false;
    AutoShutDown = false;
    RetryWaitTime = 1;
    NoLimitRetryQuan = 1;
    MaxReConnQuan = 4;
    MaxDownTaskQuan = 4;
    Canceldiskspacemonitor = true;
    RMProtocolList = "314";
    RMProtocolUsed = "101";  // RTSP and PNM
    InstallDownloadDrivers();
    StartHub();
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }
  void TearDown() override { StopHub(); }

  // A task for the address with the stream kind the add form gives it, started.
  int32_t StartTask(const std::string& url) {
    EXPECT_TRUE(AddDownTask({.Url = url, .StartNow = true}));
    const int32_t n = DownTaskQuan.load();
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->StreamKind = GetUrlStreamKind(url);
      EXPECT_EQ(TaskAt(n)->StreamKind, StreamKindValues::RealMedia);
    }
    StartDownTask(n);
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
    return n;
  }
  DownTaskInfo Snap(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return *TaskAt(n);
  }
  bool WaitEnded(int32_t n, int ms = 120000) {
    return PumpUntil(
        [&] {
          const DownTaskInfo t = Snap(n);
          return t.State != StateValues::Running && t.State != StateValues::Waiting && !WorkersAlive();
        },
        ms);
  }
  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }

  static RealClip* clip_;
  static RealClip* long_;
  static std::string clip_error_;
  std::string save_;
  std::mutex log_lock_;
  std::string log_;
};

RealClip* RealRecordingPeer::clip_ = nullptr;
RealClip* RealRecordingPeer::long_ = nullptr;
std::string RealRecordingPeer::clip_error_;

TEST_F(RealRecordingPeer, OnDemandAndLiveAddressesRecordTheClip) {
  struct Case {
    const char* Name;
    const char* Scheme;
    RealRtspScript Script;
    int Plays;
    bool Long = false;
  };
  RealRtspScript bytewise;
  bytewise.WriteSize = 1;
  RealRtspScript busy;
  busy.BurstFrames = 1000;
  busy.ServerRequestEvery = 20;
  busy.RequestDuringSetup = true;
  RealRtspScript live;
  live.Live = true;
  RealRtspScript cut;
  cut.CutAfter = 40;
  RealRtspScript liveCut = live;
  liveCut.CutAfter = 40;
  const Case cases[] = {
      {"on demand", "rtsp", {}, 1},
      {"on demand over pnm", "pnm", {}, 1},
      {"every byte in its own write", "rtsp", bytewise, 1},
      {"bursts and requests of the server", "rtsp", busy, 1},
      {"live", "rtsp", live, 1},
      {"a cut connection goes on in the same file", "rtsp", cut, 2, true},
      {"a cut live connection goes on in the same file", "pnm", liveCut, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RealClip& clip = c.Long ? *long_ : *clip_;
    RealRtspServer server(clip, c.Script);
    const int32_t n = StartTask(server.Url(c.Scheme));
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.IsLive, c.Script.Live ? 1 : 0);
    EXPECT_EQ(server.Plays(), c.Plays);
    EXPECT_FALSE(Exists(t.LocalPath + ".kaplo")) << "the temporary file was renamed";
    double duration = 0;
    if (c.Plays == 1) {
      EXPECT_EQ(DiffersFromClip(t.LocalPath, clip, &duration), "") << Log();
    } else {
      // The piece sent again after the cut may overlap: codecs and a clean decode.
      const std::string diff = DiffersFromClip(t.LocalPath, clip, &duration);
      EXPECT_TRUE(diff.empty() || diff.find("packets") != std::string::npos) << diff;
    }
    if (c.Script.Live) {
      EXPECT_GT(duration, clip.Duration - 0.5);
    } else {
      EXPECT_NEAR(duration, clip.Duration, 0.5);
    }
    if (c.Script.ServerRequestEvery > 0) {
      EXPECT_GE(server.Answers().size(), 2u);
    }
  }
}

// A live recording stopped by the user keeps what it recorded, as a file ffprobe reads.
TEST_F(RealRecordingPeer, LiveRecordingStoppedByTheUser) {
  RealRtspScript live;
  live.Live = true;
  live.SendEnd = false;
  live.EndProbe = true;  // a request behind the last packet: its answer says all were read
  RealRtspServer server(*clip_, live);
  const int32_t n = StartTask(server.Url());
  ASSERT_TRUE(PumpUntil([&] { return server.WaitForAnswers(1, 0); }, 120000)) << Log();
  MainWindowQueue::Instance().PostMessage(WM_STOPDOWNTHREAD, n, 0);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  EXPECT_NE(t.State, StateValues::Running);
  const std::string path = Exists(t.LocalPath) ? t.LocalPath : t.LocalPath + ".kaplo";
  ASSERT_TRUE(Exists(path)) << Log();
  double duration = 0;
  EXPECT_EQ(DiffersFromClip(path, *clip_, &duration), "") << Log();
  EXPECT_GT(duration, clip_->Duration - 0.5);
}

// Refused and failing servers: the task does not finish and says why; no file is left named.
TEST_F(RealRecordingPeer, FailuresEndTheTaskWithoutAFile) {
  struct Case {
    const char* Name;
    RealRtspScript Script;
    const char* Logged;
  };
  RealRtspScript unauthorized;
  unauthorized.User = "ann";
  unauthorized.Password = "secret";
  const Case cases[] = {
      {"credentials refused", unauthorized, "Failed to connect host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RealRtspServer server(*clip_, c.Script);
    const int32_t n = StartTask(server.Url());
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    EXPECT_NE(t.State, StateValues::Finished);
    EXPECT_FALSE(Exists(t.LocalPath));
    EXPECT_NE(Log().find(c.Logged), std::string::npos) << Log();
  }
}

}  // namespace
}  // namespace sqtest
