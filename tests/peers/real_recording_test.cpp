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
#include "option_globals.h"
#include "peer_server.h"
#include "mmsh_peers.h"
#include "real_rtsp_peer.h"
#include "stream/drivers/download_drivers.h"
#include "stream/real/real_session.h"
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
    sqtest::UseRecordingTestOptions(save_);
    MaxReConnQuan = 4;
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

  // A task for the address, started; adding gives it the RealMedia kind of its address unless
  // the kind is named.
  int32_t StartTask(const std::string& url, int16_t kind = -1) {
    EXPECT_TRUE(AddDownTask({.Url = url, .StartNow = true, .StreamKind = kind}));
    const int32_t n = DownTaskQuan.load();
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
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
  RealRtspScript alert;
  alert.AlertOnFirstPlay = true;
  const Case cases[] = {
      {"on demand", "rtsp", {}, 1},
      {"on demand over pnm", "pnm", {}, 1},
      {"every byte in its own write", "rtsp", bytewise, 1},
      {"bursts and requests of the server", "rtsp", busy, 1},
      {"live", "rtsp", live, 1},
      {"a cut connection goes on in the same file", "rtsp", cut, 2, true},
      {"a cut live connection goes on in the same file", "pnm", liveCut, 2},
      {"an ALERT in the first PLAY reply: the next attempt records", "rtsp", alert, 1},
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
    if (c.Script.AlertOnFirstPlay) {
      const std::vector<std::string> asked = server.Requests();
      EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string& r) { return r.rfind("PLAY ", 0) == 0; }),
                2);
    }
  }
}

// A live recording about to pass the size a RealMedia file can hold closes that file under the
// task's name and goes on in a numbered one; each file reads as RealMedia and together they
// hold every packet of the stream.
TEST_F(RealRecordingPeer, LiveRecordingPastTheFileLimitGoesOnInNumberedFiles) {
  struct LimitBack {
    ~LimitBack() { RealLiveFileLimit = RealLiveFileCap; }
  } limitBack;
  const int64_t clipBytes = static_cast<int64_t>(ReadFile(clip_->Path).size());
  RealLiveFileLimit = clipBytes / 4;
  RealRtspScript live;
  live.Live = true;
  RealRtspServer server(*clip_, live);
  const int32_t n = StartTask(server.Url());
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  std::vector<std::string> files = {save_ + "clip.rm"};
  for (int k = 1; Exists(save_ + "clip[" + std::to_string(k) + "].rm"); ++k)
    files.push_back(save_ + "clip[" + std::to_string(k) + "].rm");
  ASSERT_GE(files.size(), 3u) << Log();
  EXPECT_EQ(t.LocalPath, files.back());
  EXPECT_FALSE(Exists(t.LocalPath + ".kaplo"));
  int packets = 0;
  int64_t bytes = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    bytes += static_cast<int64_t>(ReadFile(f).size());
    EXPECT_LE(static_cast<int64_t>(ReadFile(f).size()), RealLiveFileLimit.load());
    const ProbeCounts p = ProbeFile(f);
    EXPECT_EQ(p.Error, "");
    EXPECT_GT(p.Duration, 0.0);
    for (const auto& [codec, count] : p.Counts) packets += count;
  }
  int clipPackets = 0;
  for (const auto& [codec, count] : clip_->Counts) clipPackets += count;
  EXPECT_EQ(packets, clipPackets);
  // The task counts the bytes of every file.
  EXPECT_EQ(t.TotalSize, bytes);
}

// A SMIL presentation is read whole, however its text is cut into packets, and each RealMedia
// reference becomes a child task that waits to be started; relative references are taken
// beside the presentation, absolute ones as they are.
TEST_F(RealRecordingPeer, SmilPresentationBecomesChildTasks) {
  RealRtspScript smil;
  smil.Smil =
      "<smil>\n<head><meta name=\"title\" content=\"show\"/></head>\n<body><par>\n"
      "  <video src=\"a.rm\" region=\"v\"/>\n"
      "  <audio src='sound/b.ra'/>\n"
      "  <img src=\"logo.gif\"/>\n"
      "  <video src=\"rtsp://other.test:554/c.rmvb\"/>\n"
      "  <ref src=\"http://h.test/d.rp\"/>\n"
      "</par></body>\n</smil>\n";
  smil.SmilFrameBytes = 7;  // references cut across packets
  RealRtspServer server(*clip_, smil);
  const int32_t n = StartTask(server.Url());
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(t.IsFolder, 1);
  EXPECT_EQ(t.TotalSize, 4);
  EXPECT_FALSE(Exists(t.LocalPath));
  EXPECT_FALSE(Exists(t.LocalPath + ".kaplo"));
  const std::string here = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/";
  const std::vector<std::string> want = {here + "a.rm", here + "sound/b.ra", "rtsp://other.test:554/c.rmvb",
                                         "http://h.test/d.rp"};
  ASSERT_EQ(DownTaskQuan.load(), n + 4);
  for (size_t i = 0; i < want.size(); ++i) {
    const DownTaskInfo c = Snap(n + 1 + static_cast<int32_t>(i));
    EXPECT_EQ(c.SourceURL, want[i]);
    EXPECT_EQ(c.ParentID, t.TaskID);
    EXPECT_EQ(c.State, StateValues::Stopped);
  }
  // The presentation is played from its start.
  const std::vector<std::string> asked = server.Requests();
  EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const std::string& r) {
    return r.rfind("PLAY ", 0) == 0 && r.find("Range: npt=0-") != std::string::npos;
  }));
}

// The HTTP round of the driver: a RealMedia task whose only enabled protocol is HTTP fetches
// its address from a web server in stream mode.
TEST_F(RealRecordingPeer, HttpRoundFetchesTheFile) {
  SQ_REQUIRE_PEER(nginx, "nginx");
  const std::string root = MakeTempDir("real-http");
  WriteFile(root + "/clip.rm", ReadFile(clip_->Path));
  NginxPeer web(root);
  ASSERT_EQ(web.Start(), "");
  RMProtocolUsed = "010";
  const int32_t n = StartTask(web.Url("/clip.rm"), StreamKindValues::RealMedia);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_NE(Log().find("Use HTTP protocol to download"), std::string::npos) << Log();
  EXPECT_EQ(t.ConfirmedProtocol, ProtocolValues::Http);
  EXPECT_TRUE(ReadFile(t.LocalPath) == ReadFile(clip_->Path));
  EXPECT_EQ(DiffersFromClip(t.LocalPath, *clip_), "");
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
