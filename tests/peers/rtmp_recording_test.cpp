// RTMP recordings through the main window's hub and the workers, with the program's RTMP library
// against nginx's RTMP module (on demand and live; rtmpdump proves both in rtmp_library_test);
// ffprobe checks every file written.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/tasks/task_commands.h"
#include "engine/task_log.h"
#include "hub_peer_fixture.h"
#include "mmsh_peers.h"
#include "option_globals.h"
#include "peer_server.h"
#include "platform/file_util.h"
#include "platform/main_window_queue.h"
#include "rtmp_peers.h"
#include "stream/rtmp/rtmp_recording.h"
#include "tasks/options.h"
#include "tasks/rtmp_library.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace {

constexpr int kVodSeconds = 6;

class RtmpRecordingPeer : public sqtest::HubPeerTest {
 protected:
  void SetUp() override {
    ResetModel();
    InitDefaultOptions();
    save_ = sqtest::MakeTempDir("rtmp-rec") + "/";
    sqtest::UseRecordingTestOptions(save_);
    NeedConvert = false;
    MaxReConnQuan = 2;
    ResetRunSlots();  // the window's first show does this
    StartHub();
    InstallRtmpRecording();
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }
  void TearDown() override {
    StopHub();
    UnloadRtmpLibrary();
  }

  static void LoadLibrary() {
    ASSERT_EQ(LoadRtmpLibrary(sqtest::MakeTempDirWith(SQ_BRENTHAZE, BrenthazeFileName)), LibraryLoad::Loaded);
  }

  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }
  int LogCount(const std::string& text) {
    const std::string all = Log() + "\n";
    int n = 0;
    for (size_t at = all.find("\n  " + text + "\n"); at != std::string::npos; at = all.find("\n  " + text + "\n", at + 1))
      n += 1;
    return n;
  }

  int32_t StartTask(const std::string& url, bool live) {
    EXPECT_TRUE(AddDownTask({.Url = url}));
    const int32_t n = DownTaskQuan.load();
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      DownTaskInfo* t = TaskAt(n);
      t->StreamKind = StreamKindValues::Rtmp;
      t->Stream().IsLive = live ? 1 : 0;
      t->State = StateValues::WaitingQueued;
    }
    WaitingTaskQuan += 1;
    WaitingTasks.Add(n);
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
    return n;
  }

  DownTaskInfo Snapshot(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return *TaskAt(n);
  }
  bool Ended(int32_t n) {
    const DownTaskInfo t = Snapshot(n);
    return t.State != StateValues::Running && t.State != StateValues::WaitingQueued &&
           t.State != StateValues::Waiting && !WorkersAlive();
  }
  // Pumps the queue with the statistics timer ticking until pred holds.
  bool TickUntil(const std::function<bool()>& pred, int ms = 60000) {
    return PumpUntil(
        [&] {
          hub_->StatTimerTimer();
          return pred();
        },
        ms);
  }
  void WaitForEnd(int32_t n, int ms = 60000) { ASSERT_TRUE(PumpUntil([&] { return Ended(n); }, ms)) << Log(); }

  std::string save_;
  std::mutex log_lock_;
  std::string log_;
};

#define SQ_REQUIRE_RTMP_RECORDING()                                                   \
  SQ_REQUIRE_PEER(nginxBin, "nginx");                                                 \
  SQ_REQUIRE_PEER(ffmpegBin, "ffmpeg");                                               \
  SQ_REQUIRE_PEER(ffprobeBin, "ffprobe");                                             \
  SQ_REQUIRE_SYSTEM_PART(!sqtest::NginxRtmpModule().empty(), "nginx's RTMP module")

TEST_F(RtmpRecordingPeer, OnDemandRecordingEndsAsFlvOfTheSourcesDuration) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  const std::string clips = sqtest::MakeTempDir("rtmp-clips");
  ASSERT_EQ(sqtest::MakeRtmpClip(clips + "/clip.mp4", kVodSeconds), "");
  const double source = sqtest::ProbeFile(clips + "/clip.mp4").Duration;
  sqtest::NginxRtmpPeer peer(clips);
  ASSERT_EQ(peer.Start(), "");
  const int32_t n = StartTask(peer.AppUrl("vod") + "/<playpath>mp4:clip.mp4", false);
  const DownTaskInfo added = Snapshot(n);
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << peer.Log();
  EXPECT_EQ(t.Percent, 100);
  // The recorded file takes the ".flv" extension.
  EXPECT_EQ(t.LocalPath, added.LocalPath + ".flv");
  EXPECT_EQ(t.FileName, added.FileName + ".flv");
  EXPECT_FALSE(PathExists(added.LocalPath));
  EXPECT_EQ(LogCount("Download complete"), 1) << Log();
  const sqtest::ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
  EXPECT_NEAR(p.Duration, source, 0.5);
  EXPECT_GT(p.Counts.at("h264"), 0);
  EXPECT_GT(p.Counts.at("aac"), 0);
  EXPECT_EQ(Snapshot(n).Libs().RtmpDllHandle, nullptr);
}

TEST_F(RtmpRecordingPeer, LiveRecordingShowsProgressStopsAndResumes) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  sqtest::NginxRtmpPeer peer(sqtest::MakeTempDir("rtmp-empty"));
  ASSERT_EQ(peer.Start(), "");
  ASSERT_EQ(peer.StartLiveSource("cam", 120), "");
  const int32_t n = StartTask(peer.AppUrl("live") + "/cam", true);
  // Size and stamps reach the task record while the transfer runs.
  ASSERT_TRUE(TickUntil([&] {
    const DownTaskInfo t = Snapshot(n);
    return t.State == StateValues::Running && t.BytesReceived > 0 && t.Duration > 1500;
  })) << Log() << peer.Log();
  EXPECT_EQ(Snapshot(n).TotalSize, Snapshot(n).BytesReceived);
  // The start kept the live mark the task was added with.
  EXPECT_EQ(Snapshot(n).ReadStream().IsLive, 1);

  PMNStopDownClick({n});
  WaitForEnd(n);
  DownTaskInfo t = Snapshot(n);
  // Stopped by the user, the live recording waits to be resumed.
  ASSERT_EQ(t.State, StateValues::Stopped) << t.StatusText << Log();
  EXPECT_EQ(t.ReadStream().IsLive, 1);
  EXPECT_EQ(LogCount("Stopping to download rtmp stream ..."), 1) << Log();
  EXPECT_EQ(LogCount("User Cancelled"), 1) << Log();
  EXPECT_EQ(t.Libs().RtmpDllHandle, nullptr);
  const std::string path = t.LocalPath;
  const std::string firstBytes = sqtest::ReadFile(path);
  const sqtest::ProbeCounts first = sqtest::ProbeFile(path);
  ASSERT_EQ(first.Error, "");
  int firstPackets = 0;
  for (const auto& [codec, count] : first.Counts) firstPackets += count;
  ASSERT_GT(firstPackets, 0);

  // Started again: the library continues the same file after what it holds.
  PMNStartDownClick({n});
  ASSERT_TRUE(TickUntil([&] {
    const DownTaskInfo s = Snapshot(n);
    return s.State == StateValues::Running && s.Libs().RtmpDllHandle != nullptr &&
           s.ReadStream().LastTimestamp > t.ReadStream().LastTimestamp + 1500;
  })) << Log() << peer.Log();
  PMNStopDownClick({n});
  WaitForEnd(n);
  t = Snapshot(n);
  EXPECT_EQ(t.State, StateValues::Stopped) << t.StatusText << Log();
  EXPECT_EQ(t.LocalPath, path);
  EXPECT_EQ(LogCount("User Cancelled"), 2) << Log();
  // The first session's bytes stay at the file's head and the second session's packets follow
  // them (the duration ffprobe gives is the source's announced one, so packets are counted).
  const std::string all = sqtest::ReadFile(path);
  ASSERT_GT(all.size(), firstBytes.size());
  EXPECT_TRUE(all.compare(0, firstBytes.size(), firstBytes) == 0);
  const sqtest::ProbeCounts p = sqtest::ProbeFile(path);
  EXPECT_EQ(p.Error, "");
  int packets = 0;
  for (const auto& [codec, count] : p.Counts) packets += count;
  EXPECT_GT(packets, firstPackets) << p.Error;
}

TEST_F(RtmpRecordingPeer, WithoutTheLibraryTheTaskGivesUpAfterItsAttempts) {
  ASSERT_EQ(LoadRtmpLibrary(sqtest::MakeTempDir("app")), LibraryLoad::Missing);
  const int32_t n = StartTask("rtmp://127.0.0.1:9/app/<playpath>clip", false);
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  EXPECT_EQ(t.State, StateValues::Stopped) << Log();
  // Three attempts: two waits of a second each, then the limit.
  EXPECT_EQ(LogCount("Download rtmp stream failed 1 seconds, reconnect"), 2) << Log();
  EXPECT_EQ(LogCount("Failed to download rtmp stream"), 0) << Log();
  EXPECT_FALSE(PathExists(save_ + "clip.flv"));
}

}  // namespace
