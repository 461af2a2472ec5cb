// QuickTime recording through the worker: a task for an rtsp:// .mov address, run through the
// main window's hub against gst-rtsp-server, is captured by the QuickTime driver, queued for the
// build and ends as a file that ffprobe reads with the source's streams and length.
#include <gtest/gtest.h>

#include <string>

#include "actions/add_task.h"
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
