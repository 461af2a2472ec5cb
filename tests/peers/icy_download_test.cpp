// An ICY radio recording end to end: a task added with AddDownTask or through the add-task
// dialog, started through the main window's hub, recorded by the HTTP driver with the ICY
// recorder as its stream half from icecast2, and stopped by the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/add_task.h"
#include "app/shell/main_hub.h"
#include "app/tasks/add_task_form.h"
#include "engine/http_download.h"
#include "engine/icy_recorder.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "hub_peer_fixture.h"
#include "option_globals.h"
#include "peer_server.h"
#include "platform/main_window_queue.h"
#include "stations/id3v1.h"
#include "stations/station_table.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "test_env.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/task_view.h"

namespace {

using sqtest::MakeTempDir;
using sqtest::ReadFile;

using sqtest::Exists;

std::string Probe(const std::string& ffprobe, const std::string& path) {
  const std::string out = MakeTempDir("probe") + "/out.txt";
  const int rc = sqtest::RunProgram({ffprobe, "-v", "error", "-show_entries",
                                     "format=format_name:format_tags=title,artist", "-of", "default=nw=1",
                                     "file:" + path},
                                    "", out);
  return rc == 0 ? ReadFile(out) : "ffprobe failed: " + std::to_string(rc);
}

class EngineIcyDownloadPeer : public sqtest::HubPeerTest {
 protected:
  void SetUp() override {
    ResetModel();
    InitDefaultOptions();
    save_ = MakeTempDir("radio") + "/";
    sqtest::UseRecordingTestOptions(save_);
    MaxReConnQuan = 3;
    InstallHttpDownloadDrivers();
    InstallIcyStreamRecorder();
    StartHub();
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }

  void TearDown() override {
    StopHub();
    InstallHttpDownloadDrivers();
  }

  int32_t Songs(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(n)->Icy().Mp3SongQuan;
  }

  // Bytes received while the task's current (last) song was playing.
  int64_t LastSongBytes(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo* t = TaskAt(n);
    return t->Icy().Mp3SongQuan > 0 && !t->Icy().Mp3Songs.empty() ? t->Icy().Mp3Songs.back().SongSize : 0;
  }

  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }

  // Bounds for a busy machine: every wait ends on its event long before them.
  static constexpr int kWaitMs = 120000;

  // Plays the titles one after the other on the station; each becomes song i + 1 of task n.
  // Each song gets two metadata intervals of audio (two seconds at 128 kbit/s) before the next
  // title: enough for ffprobe to know the file, however slowly the stream arrives.
  void PlaySongs(sqtest::IcecastPeer& peer, int32_t n, const std::vector<std::string>& titles) {
    constexpr int64_t kSongBytes = 2 * 16000;
    for (size_t i = 0; i < titles.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(peer.SetTitle(titles[i]));
      }
      ASSERT_TRUE(PumpUntil([&] { return Songs(n) >= static_cast<int32_t>(i + 1); }, kWaitMs))
          << "song " << i + 1 << Log() << peer.Logs();
      ASSERT_EQ(Songs(n), static_cast<int32_t>(i + 1)) << Log();
      ASSERT_TRUE(PumpUntil([&] { return LastSongBytes(n) >= kSongBytes; }, kWaitMs))
          << "audio of song " << i + 1 << Log() << peer.Logs();
    }
  }

  // Stops the recording as the user does and waits until every worker has ended.
  void StopByUser(int32_t n) {
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->UserStopped = 1;
    }
    MainWindowQueue::Instance().PostMessage(WM_STOPDOWNTHREAD, n, 0);
    ASSERT_TRUE(PumpUntil(
        [&] { return RunningTasks.Empty() && !WorkersAlive() && MainWindowQueue::Instance().Pending() == 0; },
        kWaitMs))
        << Log();
  }

  void RecordsOneTaggedFilePerSong(sqtest::IcecastAudio audio, const std::string& contentType, const std::string& ext,
                                   const std::string& format);

  std::string save_;
  std::mutex log_lock_;
  std::string log_;
};

// icecast2 on the air as peer (ffmpeg feeds it the station's audio); ffprobe reads the songs.
#define SQ_START_STATION(peer, station)     \
  SQ_REQUIRE_PEER(icecast, "icecast2");     \
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");        \
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");      \
  sqtest::IcecastPeer peer(station);        \
  ASSERT_EQ(peer.Start(), "")

// A radio task of a station that sends contentType, whose audio ffprobe reads as format: the
// title changes twice, and every song is a file of its own named after its title with the
// extension ext, the songs closed by the next title tagged.
void EngineIcyDownloadPeer::RecordsOneTaggedFilePerSong(sqtest::IcecastAudio audio, const std::string& contentType,
                                                        const std::string& ext, const std::string& format) {
  sqtest::IcecastStation station;
  station.Audio = audio;
  SQ_START_STATION(peer, station);
  const std::vector<std::string> titles = {"First Artist - First Song", "Second Artist - Second Song",
                                           "Third Artist - Third Song"};
  ASSERT_TRUE(peer.SetTitle(titles[0]));

  ASSERT_TRUE(AddDownTask({.Url = peer.MountUrl()}));
  const int32_t n = DownTaskQuan.load();
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    ASSERT_EQ(t->StreamKind, StreamKindValues::Mp3Stream);
    ASSERT_EQ(t->SplitTagSongs, 1);
    t->State = StateValues::WaitingQueued;
  }
  WaitingTaskQuan += 1;
  WaitingTasks.Add(n);
  MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);

  ASSERT_NO_FATAL_FAILURE(PlaySongs(peer, n, titles));
  ASSERT_NO_FATAL_FAILURE(StopByUser(n));

  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  EXPECT_EQ(t->State, StateValues::Finished) << t->StatusText << Log();
  EXPECT_EQ(t->Icy().IcyReply, 1);
  EXPECT_EQ(t->Icy().IcyMetaInt, 16000);
  EXPECT_EQ(t->ContentType, contentType);
  ASSERT_EQ(t->Icy().Mp3SongQuan, 3) << Log();
  for (size_t i = 0; i < 3; ++i) {
    const TMP3StreamingLocalInfo& s = t->Icy().Mp3Songs[i];
    SCOPED_TRACE(s.SongTitle);
    EXPECT_EQ(s.SongTitle, titles[i]);
    EXPECT_EQ(s.SongFileName, titles[i] + ext);
    EXPECT_EQ(s.SongFolder, save_);
    EXPECT_EQ(s.SongState, 2);
    const std::string path = s.SongFolder + s.SongFileName;
    ASSERT_TRUE(Exists(path));
    const std::string probe = Probe(ffprobe, path);
    EXPECT_NE(probe.find("format_name=" + format + "\n"), std::string::npos) << probe;
    if (i < 2) {
      // Songs closed by the next title carry their tag; the last one is named by the completion.
      const std::string artist = titles[i].substr(0, titles[i].find(" - "));
      const std::string title = titles[i].substr(titles[i].find(" - ") + 3);
      EXPECT_NE(probe.find("TAG:title=" + title), std::string::npos) << probe;
      EXPECT_NE(probe.find("TAG:artist=" + artist), std::string::npos) << probe;
    }
  }
  EXPECT_FALSE(Exists(save_ + "live.kaplo"));
  EXPECT_FALSE(Exists(save_ + "live"));
}

TEST_F(EngineIcyDownloadPeer, ARadioTaskRecordsOneTaggedFilePerSong) {
  RecordsOneTaggedFilePerSong(sqtest::IcecastAudio::Mp3, "audio/mpeg", ".mp3", "mp3");
}

// icecast2 sends AAC as "audio/aac": the songs are ".aac" files.
TEST_F(EngineIcyDownloadPeer, AnAacStationRecordsOneTaggedAacFilePerSong) {
  RecordsOneTaggedFilePerSong(sqtest::IcecastAudio::Aac, "audio/aac", ".aac", "aac");
}

// icecast2 states a length of 221183499 bytes for every live mount to a general request: the
// station typed into the add-task dialog (whose address names no stream kind) is still recorded
// as a radio station, one tagged file per song, and nothing of that size is made.
TEST_F(EngineIcyDownloadPeer, AStationAddedThroughTheAddDialogIsSplitIntoTaggedSongs) {
  SQ_START_STATION(peer, sqtest::IcecastStation{});
  const std::vector<std::string> titles = {"First Artist - First Song", "Second Artist - Second Song"};
  ASSERT_TRUE(peer.SetTitle(titles[0]));

  // The dialog as a user fills it: the address typed, "Split and tag songs" ticked, OK.
  TAddTaskDialogState state;
  TAddTaskForm form;
  std::string shown;
  AddTaskFormShow(state, form, AddTaskClockNow(), [] { return std::string(); }, shown);
  form.DownURL = peer.MountUrl();
  DownURLChanged(state, form);
  form.SplitTagSongs = true;
  form.AtOnce = true;
  const TAddTaskOkResult added = AddTaskOk(state, form, TAddTaskOkActions{}, AddTaskClockNow());
  ASSERT_TRUE(added.Close) << added.Message;
  ASSERT_EQ(added.TasksAdded, 1);
  const int32_t n = added.FirstTaskNo;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    ASSERT_EQ(TaskAt(n)->StreamKind, StreamKindValues::GeneralFile);
  }

  ASSERT_NO_FATAL_FAILURE(PlaySongs(peer, n, titles));
  ASSERT_NO_FATAL_FAILURE(StopByUser(n));

  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo* t = TaskAt(n);
    EXPECT_EQ(t->State, StateValues::Finished) << t->StatusText << Log();
    EXPECT_EQ(t->StreamKind, StreamKindValues::Mp3Stream);
    EXPECT_EQ(t->Icy().IcyMetaInt, 16000);
    ASSERT_EQ(t->Icy().Mp3SongQuan, 2) << Log();
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(t->Icy().Mp3Songs[i].SongFileName, titles[i] + ".mp3");
      EXPECT_EQ(t->Icy().Mp3Songs[i].SongState, 2);
    }
  }
  // The first reply showed the stream, which was asked for once more with its titles.
  const std::string log = Log();
  size_t asked = 0;
  for (size_t at = log.find("Detect mp3 stream"); at != std::string::npos; at = log.find("Detect mp3 stream", at + 1))
    ++asked;
  EXPECT_EQ(asked, 1u) << log;

  const std::string first = Probe(ffprobe, save_ + titles[0] + ".mp3");
  EXPECT_NE(first.find("format_name=mp3"), std::string::npos) << first;
  EXPECT_NE(first.find("TAG:title=First Song"), std::string::npos) << first;
  EXPECT_NE(first.find("TAG:artist=First Artist"), std::string::npos) << first;
  const std::string second = Probe(ffprobe, save_ + titles[1] + ".mp3");
  EXPECT_NE(second.find("format_name=mp3"), std::string::npos) << second;

  // The two songs and nothing else: no temporary file, nothing of the stated length.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(save_)) {
    files.push_back(e.path().filename().string());
    EXPECT_LT(e.file_size(), 4 * 1024 * 1024u) << e.path();
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{titles[0] + ".mp3", titles[1] + ".mp3"}));
}

}  // namespace
