// QuickTime recording through the worker: a task for an rtsp:// .mov address, run through the
// main window's hub against gst-rtsp-server, is captured by the QuickTime driver, queued for the
// build and ends as a file that ffprobe reads with the source's streams and length. Behind the
// fault proxy, a capture cut short reconnects within its attempts and is finished only when one
// round holds the whole clip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "fault_proxy.h"
#include "gst_rtsp_peer.h"
#include "mmsh_peers.h"
#include "stream/quicktime/qt_session.h"
#include "tasks/task_queues.h"
#include "test_env.h"
#include "wm_recording_fixture.h"

namespace {

constexpr int kClipSeconds = 4;

class QtRecordingPeer : public sqtest::WmRecordingPeerTest {
 protected:
  void SetUp() override {
    StartWmRecording("qtrec", "010");
    InstallQtRecording();
  }
  // A task for a .mov address: adding it gives it the QuickTime kind.
  int32_t AddQtTask(const std::string& url) {
    EXPECT_TRUE(AddDownTask({.Url = url, .StartNow = true}));
    const int32_t n = DownTaskQuan.load();
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->StreamKind, StreamKindValues::QuickTime);
    return n;
  }
  // Waits for the build to end the task (the capture leaves it merging).
  bool WaitBuilt(int32_t n) {
    return PumpUntil(
        [&] {
          const int32_t state = Snap(n).State;
          return (state == StateValues::Finished || state == StateValues::Error) && !WorkersAlive();
        },
        120000);
  }
};

TEST_F(QtRecordingPeer, CaptureEndsAsAPlayableFile) {
  SQ_REQUIRE_GST_RTSP();
  std::string clip;
  ASSERT_EQ(sqtest::MakeQtClip(sqtest::MakeTempDir("qt-rec-clip"), kClipSeconds, 1, clip), "");
  const sqtest::ProbeCounts source = sqtest::ProbeFile(clip);
  ASSERT_EQ(source.Error, "");
  sqtest::GstRtspPeer peer(clip);
  ASSERT_EQ(peer.Start(), "");

  NextLocalPort = 29999;  // the capture's connection wraps the shared counter
  const int32_t n = AddQtTask(peer.MovUrl());
  Start(n);
  ASSERT_TRUE(WaitBuilt(n)) << Log() << peer.Logs();
  EXPECT_EQ(NextLocalPort.load(), LocalPortBase.load());

  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << peer.Logs();
  EXPECT_EQ(t.StatusText, "Rip Finished. ");
  EXPECT_GT(t.TotalSize, 0);
  EXPECT_EQ(t.ReadStream().IsLive, 1);  // the server describes the clip as "now-"
  const sqtest::ProbeCounts got = sqtest::ProbeFile(t.LocalPath);
  ASSERT_EQ(got.Error, "") << Log();
  EXPECT_EQ(got.Counts.size(), source.Counts.size());
  for (const auto& [codec, count] : source.Counts) EXPECT_EQ(got.Counts.count(codec), 1u) << codec;
  EXPECT_NEAR(got.Duration, source.Duration, 1.0);
  // The capture's files stay; one round, no second frame file.
  EXPECT_TRUE(sqtest::Exists(t.LocalPath + ".hdr"));
  EXPECT_TRUE(sqtest::Exists(t.LocalPath + ".kaplo"));
  EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
  EXPECT_TRUE(QtBuildQueue.Empty());
  EXPECT_FALSE(QtBuildRunning.load());
}

// The faults of the data phase: the offset lies behind the RTSP replies (about 1.5 KB) and well
// before the end of the clip's data (about 65 KB).
constexpr long long kDataOffset = 30000;

sqtest::ProxyFault DataFault(const std::string& what, const std::string& conn) {
  if (what == "cut") return sqtest::ProxyFault::Cut(conn, kDataOffset);
  if (what == "reset") return sqtest::ProxyFault::Reset(conn, kDataOffset);
  if (what == "stall") return sqtest::ProxyFault::Stall(conn, kDataOffset);
  // Bytes that begin neither a frame nor an RTSP message.
  return sqtest::ProxyFault::InsertBytes(conn, kDataOffset, "00ff00ff00ff00ff");
}

class QtHostilePeer : public QtRecordingPeer {
 protected:
  void SetUp() override {
    QtRecordingPeer::SetUp();
    SQ_REQUIRE_GST_RTSP();
    GetDataTimeOut = 3;  // a stall is noticed soon
    ASSERT_EQ(sqtest::MakeQtClip(sqtest::MakeTempDir("qt-hostile-clip"), kClipSeconds, 1, clip_), "");
    source_ = sqtest::ProbeFile(clip_);
    ASSERT_EQ(source_.Error, "");
    sqtest::GstRtspPeer peer(clip_, kKeepOpen);
    ASSERT_EQ(peer.Start(), "");
    served_ = sqtest::ProbeRtsp(peer.Url(), 3);
    ASSERT_EQ(served_.Error, "");
    ASSERT_EQ(served_.Counts.size(), 2u);
  }
  // ffprobe through the fault sees fewer video packets than the server sends.
  void ProveOnFfprobe(const std::string& what) {
    sqtest::GstRtspPeer peer(clip_, kKeepOpen);
    ASSERT_EQ(peer.Start(), "");
    sqtest::FaultProxy proxy(peer.Port(), {DataFault(what, "1")});
    ASSERT_EQ(proxy.Start(), "");
    const sqtest::ProbeCounts seen = sqtest::ProbeRtsp("rtsp://127.0.0.1:" + std::to_string(proxy.Port()) + "/clip", 3);
    EXPECT_EQ(proxy.FaultsStruck(), 1) << proxy.Log();
    EXPECT_LT(seen.Counts.count("h264") ? seen.Counts.at("h264") : 0, served_.Counts.at("h264")) << proxy.Log();
  }
  // The server keeps its clients open after the clip (the capture ends by its silence): it
  // would close every client, the next round's too, when a stalled round's clip ends.
  static constexpr sqtest::GstRtspOptions kKeepOpen{.AudioTracks = 1, .CloseAtEnd = false};
  // Starts a task that records the clip from a server of its own behind the fault.
  int32_t StartBehind(const sqtest::ProxyFault& fault) {
    proxy_.reset();
    peer_ = std::make_unique<sqtest::GstRtspPeer>(clip_, kKeepOpen);
    EXPECT_EQ(peer_->Start(), "");
    proxy_ = std::make_unique<sqtest::FaultProxy>(peer_->Port(), std::vector<sqtest::ProxyFault>{fault});
    EXPECT_EQ(proxy_->Start(), "");
    const int32_t n = AddQtTask("rtsp://127.0.0.1:" + std::to_string(proxy_->Port()) + "/clip.mov");
    Start(n);
    return n;
  }

  std::string clip_;
  sqtest::ProbeCounts source_, served_;
  std::unique_ptr<sqtest::GstRtspPeer> peer_;
  std::unique_ptr<sqtest::FaultProxy> proxy_;
};

// One fault per test, each well within a test's time on a busy machine.
class QtHostileFault : public QtHostilePeer, public ::testing::WithParamInterface<const char*> {};

TEST_P(QtHostileFault, AFailedDataPhaseReconnectsAndTheFileHoldsTheClipOnce) {
  const char* what = GetParam();
  ProveOnFfprobe(what);
  const int32_t n = StartBehind(DataFault(what, "1"));
  ASSERT_TRUE(WaitBuilt(n)) << Log() << proxy_->Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << proxy_->Log();
  EXPECT_EQ(proxy_->FaultsStruck(), 1) << proxy_->Log();
  EXPECT_EQ(proxy_->Connections(), 2) << proxy_->Log();
  // The first round's frames stay beside the second's; the file is built from the whole one.
  EXPECT_TRUE(sqtest::Exists(t.LocalPath + ".kaplo1"));
  const sqtest::ProbeCounts got = sqtest::ProbeFile(t.LocalPath);
  ASSERT_EQ(got.Error, "");
  EXPECT_EQ(got.Counts, served_.Counts);
  EXPECT_NEAR(got.Duration, source_.Duration, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Faults, QtHostileFault, ::testing::Values("cut", "reset", "stall", "insert"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_F(QtHostilePeer, FailuresOnEveryConnectionEndUnfinishedWithinTheAttempts) {
  MaxReConnQuan = 3;
  for (const char* what : {"cut", "insert"}) {
    SCOPED_TRACE(what);
    const int32_t n = StartBehind(DataFault(what, "*"));
    ASSERT_TRUE(PumpUntil([&] { return Ended(n) && Snap(n).State != StateValues::Merging; }, 120000)) << Log();
    const DownTaskInfo t = Snap(n);
    EXPECT_EQ(t.State, StateValues::Stopped) << t.StatusText << Log();
    EXPECT_LT(t.Percent, 100);
    EXPECT_EQ(proxy_->Connections(), 3) << proxy_->Log();
    EXPECT_NE(Log().find("The capture ended before the end of the presentation"), std::string::npos) << Log();
    // Nothing is built; every round's capture stays.
    EXPECT_FALSE(sqtest::Exists(t.LocalPath));
    for (const char* kept : {".hdr", ".kaplo", ".kaplo1", ".kaplo2"})
      EXPECT_TRUE(sqtest::Exists(t.LocalPath + kept)) << kept;
    EXPECT_TRUE(QtBuildQueue.Empty());
  }
}

TEST_F(QtRecordingPeer, NoServerEndsStoppedWithNothingQueued) {
  const int port = sqtest::FreePort();
  const int32_t n = AddQtTask("rtsp://127.0.0.1:" + std::to_string(port) + "/none.mov");
  Start(n);
  ASSERT_TRUE(WaitEnded(n, 60000)) << Log();
  const DownTaskInfo t = Snap(n);
  EXPECT_EQ(t.State, StateValues::Stopped) << t.StatusText;
  EXPECT_EQ(t.TotalSize, 0);
  EXPECT_TRUE(QtBuildQueue.Empty());
  EXPECT_FALSE(QtBuildRunning.load());
  EXPECT_NE(Log().find("Failed to connect host, Encountered maximum errors, Download stopped"), std::string::npos)
      << Log();
}

}  // namespace
