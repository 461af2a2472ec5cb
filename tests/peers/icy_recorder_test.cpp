#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/http_client.h"
#include "engine/icy_recorder.h"
#include "loop_helpers.h"
#include "peer_server.h"
#include "platform/ascii_text.h"
#include "stations/id3v1.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace {

using sqtest::IcecastPeer;
using sqtest::MakeTempDir;
using sqtest::OnFreshThread;
using sqtest::ReadFile;

using sqtest::Exists;

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// ffprobe's view of a file: "format_name=mp3", "TAG:title=...", ...
std::string Probe(const std::string& ffprobe, const std::string& path) {
  const std::string out = MakeTempDir("probe") + "/out.txt";
  const int rc = sqtest::RunProgram({ffprobe, "-v", "error", "-show_entries",
                                     "format=format_name:format_tags=title,artist", "-of", "default=nw=1",
                                     "file:" + path},
                                    "", out);
  return rc == 0 ? ReadFile(out) : "ffprobe failed: " + std::to_string(rc);
}

int32_t SongCount(int32_t taskNo) {
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  return TaskAt(taskNo)->Icy().Mp3SongQuan;
}

// Bytes of the task's current (last) song.
int64_t LastSongBytes(int32_t taskNo) {
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(taskNo);
  return t->Icy().Mp3SongQuan > 0 && !t->Icy().Mp3Songs.empty() ? t->Icy().Mp3Songs.back().SongSize : 0;
}

// Bound of the waits for the live station: each ends on its event long before it.
constexpr int kWaitMs = 120000;

class EngineIcyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    DownTasks.Clear();
    AppClosing = 0;
  }
  void TearDown() override { DownTasks.Clear(); }

  int32_t MakeStreamTask(const std::string& folder, const std::string& url) {
    const int32_t n = DownTasks.Append();
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->State = StateValues::Running;
    t->PimsQuan = 1;
    t->PimDownLogs.resize(1);
    t->PimDownLogs[0].ConnState = ConnStateValues::Running;
    t->StreamKind = StreamKindValues::Mp3Stream;
    t->Resumable = 0;
    t->SetReply(&TTaskReplyPart::ServerSize, -1);
    t->SplitTagSongs = 1;
    t->Icy().NewSongPending = 1;
    t->SaveFolder = folder;
    t->SourceURL = url;
    t->FileName = "live";
    t->LocalPath = folder + "live";
    return n;
  }
};

// The recorder fed by THttpCli's body events, as the HTTP driver feeds it: the reply's icy
// lines fill the task as its header handler would.
TEST_F(EngineIcyPeer, TwoTitleChangesGiveSeparateTaggedSongs) {
  SQ_REQUIRE_PEER(icecast, "icecast2");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  IcecastPeer peer;
  const std::string err = peer.Start();
  ASSERT_EQ(err, "");
  ASSERT_TRUE(peer.SetTitle("Artist One - Song One")) << peer.Logs();

  const std::string folder = MakeTempDir("icyrec") + "/";
  const int32_t n = MakeStreamTask(folder, peer.MountUrl());
  const std::vector<std::string> titles = {"Artist One - Song One", "Artist Two - Song Two",
                                           "Artist Three: Song/Three"};
  std::string controlError;
  std::atomic<bool> stop{false};

  OnFreshThread([&] {
    THttpCli c;
    c.SetMultiThreaded(true);
    c.URL = peer.MountUrl();
    c.Agent = "WinampMPEG/5.0";
    c.Icy_MetaData = "1";
    TIcyRecorder rec(n, 1);
    rec.Abort = [&c] { c.AbortHttpRequest(); };
    rec.BeginAttempt();
    rec.BeginRequest();
    c.OnHeaderData = [&](THttpCli& cli) {
      const std::string line = cli.LastLine();
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      DownTaskInfo* t = TaskAt(n);
      if (sqtext::StartsWithNoCase(line, "icy-")) t->Icy().IcyReply = 1;
      if (sqtext::StartsWithNoCase(line, "icy-metaint:")) t->Icy().IcyMetaInt = std::stoi(sqtext::Trim(line.substr(12)));
      if (sqtext::StartsWithNoCase(line, "content-type:")) t->ContentType = sqtext::LowerCase(sqtext::Trim(line.substr(13)));
    };
    c.OnDocData = [&](THttpCli&, const char* b, int32_t len) { rec.OnDocData(b, len); };

    std::thread control([&] {
      for (size_t i = 0; i < titles.size() && controlError.empty(); ++i) {
        if (i > 0 && !peer.SetTitle(titles[i])) controlError = "title not accepted: " + titles[i];
        if (!WaitUntil([&] { return stop.load() || SongCount(n) >= static_cast<int32_t>(i + 1); }, kWaitMs))
          controlError = "song " + std::to_string(i + 1) + " never began";
        // Two metadata intervals of audio for each song, however slowly the stream arrives.
        else if (!WaitUntil([&] { return stop.load() || LastSongBytes(n) >= 2 * 16000; }, kWaitMs))
          controlError = "song " + std::to_string(i + 1) + " got too little audio";
      }
      c.AbortHttpRequest();
    });
    try {
      c.GetSync();
    } catch (const EHttpException&) {
      // the abort that ends the recording
    }
    stop = true;
    control.join();
  });
  ASSERT_EQ(controlError, "") << peer.Logs();

  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  EXPECT_EQ(t->Icy().IcyMetaInt, 16000);
  ASSERT_EQ(t->Icy().Mp3SongQuan, 3);
  const std::vector<std::string> names = {"Artist One - Song One.mp3", "Artist Two - Song Two.mp3",
                                          "Artist Three- Song-Three.mp3"};
  const std::vector<std::string> artists = {"Artist One", "Artist Two"};
  const std::vector<std::string> songTitles = {"Song One", "Song Two"};
  for (int i = 0; i < 3; ++i) {
    const TMP3StreamingLocalInfo& s = t->Icy().Mp3Songs[static_cast<size_t>(i)];
    SCOPED_TRACE(s.SongTitle);
    EXPECT_EQ(s.SongTitle, titles[static_cast<size_t>(i)]);
    EXPECT_EQ(s.SongFileName, names[static_cast<size_t>(i)]);
    EXPECT_EQ(s.SongFolder, folder);
    EXPECT_GT(s.SongSize, 16000);
    if (i < 2) {
      // Closed songs: their own file, a valid MP3 stream with its ID3v1 tag.
      EXPECT_EQ(s.SongState, 2);
      const std::string path = folder + s.SongFileName;
      ASSERT_TRUE(Exists(path));
      const std::string probe = Probe(ffprobe, path);
      EXPECT_NE(probe.find("format_name=mp3"), std::string::npos) << probe;
      EXPECT_NE(probe.find("TAG:title=" + songTitles[static_cast<size_t>(i)]), std::string::npos) << probe;
      EXPECT_NE(probe.find("TAG:artist=" + artists[static_cast<size_t>(i)]), std::string::npos) << probe;
      TId3v1Tag tag;
      ASSERT_TRUE(ReadId3v1File(path, tag));
      EXPECT_EQ(tag.Title, songTitles[static_cast<size_t>(i)]);
      EXPECT_EQ(tag.Artist, artists[static_cast<size_t>(i)]);
      EXPECT_EQ(tag.Comment, Id3RecorderComment);
    } else {
      // The song being recorded when the connection ended stays in its temporary file.
      EXPECT_EQ(s.SongState, 1);
      const std::string temp = folder + s.SongFileName + ".kaplo";
      ASSERT_TRUE(Exists(temp));
      EXPECT_NE(Probe(ffprobe, temp).find("format_name=mp3"), std::string::npos);
    }
  }
  EXPECT_FALSE(Exists(folder + "live.kaplo"));
  EXPECT_EQ(t->Icy().StreamTitle, titles[2]);
}

}  // namespace
