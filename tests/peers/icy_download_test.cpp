// An ICY radio recording end to end: a task added with AddDownTask or through the add-task
// dialog, started through the main window's hub, recorded by the HTTP driver with the ICY
// recorder as its stream half from icecast2, and stopped by the user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "actions/add_task.h"
#include "app/shell/main_hub.h"
#include "app/shell/main_life_cycle.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/main_window_state.h"
#include "app/shell/task_info_lists.h"
#include "app/stations/radio_panel.h"
#include "app/stations/song_list_commands.h"
#include "app/tasks/add_task_form.h"
#include "app/tasks/category_forms.h"
#include "app/tasks/task_commands.h"
#include "engine/http_download.h"
#include "engine/icy_recorder.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "hub_peer_fixture.h"
#include "option_globals.h"
#include "peer_server.h"
#include "platform/main_window_queue.h"
#include "platform/utf8_text.h"
#include "scripted_peer.h"
#include "radio_panel_fakes.h"
#include "stations/id3v1.h"
#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_family.h"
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

// A tag's text as ffprobe shows it: it takes ID3v1 bytes as they stand and shows each byte that
// starts no UTF-8 character as U+FFFD.
std::string ShownByFfprobe(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size();) {
    const size_t n = sqtext::Utf8CharLen(s, i);
    r += n == 0 ? std::string_view("\xEF\xBF\xBD") : s.substr(i, n);
    i += n == 0 ? 1 : n;
  }
  return r;
}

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

  // Bytes the task has received.
  static int64_t Received(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(n)->TotalSize;
  }

  // The panel's Download on its link: the task's number once it has received `bytes` bytes, 0
  // when no task was added or the bytes did not come.
  int32_t PanelRecords(sqtest::RecordingRadioView& panel, const RadioPanelActions& actions, size_t bytes) {
    ButtRadioDownloadClick(panel, actions);
    const int32_t n = RadioTaskNo.load();
    if (n <= 0) return 0;
    const bool came = PumpUntil([&] { return Received(n) >= static_cast<int64_t>(bytes); }, kWaitMs);
    EXPECT_TRUE(came) << Received(n) << Log();
    return came ? n : 0;
  }

  // The panel records a scripted station's whole body of three songs, then its Stop ends the
  // recording and every worker: the task's number, 0 when that did not happen.
  int32_t PanelRecordsThreeSongs(sqtest::RecordingRadioView& panel, const RadioPanelActions& actions,
                                 const std::string& body) {
    ButtRadioDownloadClick(panel, actions);
    const int32_t n = RadioTaskNo.load();
    EXPECT_GT(n, 0);
    if (n <= 0) return 0;
    const bool came =
        PumpUntil([&] { return Received(n) == static_cast<int64_t>(body.size()) && Songs(n) == 3; }, kWaitMs);
    EXPECT_TRUE(came) << Received(n) << Log();
    if (!came) return 0;
    ButtRadioDownloadClick(panel, actions);
    const bool ended = PumpUntil(
        [&] { return RunningTasks.Empty() && !WorkersAlive() && MainWindowQueue::Instance().Pending() == 0; },
        kWaitMs);
    EXPECT_TRUE(ended) << Log();
    return ended ? n : 0;
  }

  // The names in the save folder, sorted.
  std::vector<std::string> SavedNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(save_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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
  void PlaySongs(sqtest::IcecastPeer& peer, int32_t n, const std::vector<std::string>& titles,
                 const std::string& charset = {}) {
    constexpr int64_t kSongBytes = 2 * 16000;
    for (size_t i = 0; i < titles.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(peer.SetTitle(titles[i], charset));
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

  // Queues task n and asks the hub to start the queue, as a new task with "Download immediately".
  static void StartQueued(int32_t n) {
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->State = StateValues::WaitingQueued;
    }
    WaitingTaskQuan += 1;
    WaitingTasks.Add(n);
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  }

  // Starts task n through the queue, plays the titles and stops it as the user does.
  void RecordSongs(sqtest::IcecastPeer& peer, int32_t n, const std::vector<std::string>& titles,
                   const std::string& charset = {}) {
    StartQueued(n);
    ASSERT_NO_FATAL_FAILURE(PlaySongs(peer, n, titles, charset));
    ASSERT_NO_FATAL_FAILURE(StopByUser(n));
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
  }
  ASSERT_NO_FATAL_FAILURE(RecordSongs(peer, n, titles));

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
    // Songs closed by the next title carry their tag, and so does the last one, cut by Stop.
    const std::string artist = titles[i].substr(0, titles[i].find(" - "));
    const std::string title = titles[i].substr(titles[i].find(" - ") + 3);
    EXPECT_NE(probe.find("TAG:title=" + title), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:artist=" + artist), std::string::npos) << probe;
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

// Downloads added while a station records wait behind it, each named as one of its songs: one
// as the song being recorded, one as a song that begins later. Neither has written anything,
// so every song is tagged under its name; once the recording ends, each waiting task takes a
// free name as it starts, past the song that holds its name, and leaves the song as it was.
TEST_F(EngineIcyDownloadPeer, ASongIsTaggedThoughATaskWaitingBehindTheRecordingHasItsName) {
  SQ_REQUIRE_PEER(nginx, "nginx");
  SQ_START_STATION(peer, sqtest::IcecastStation{});
  const std::string www = MakeTempDir("www");
  const std::vector<std::string> objects = {"Artist - Seven.mp3", "Artist - Eight.mp3"};
  for (size_t i = 0; i < objects.size(); ++i) sqtest::WriteFile(www + "/" + objects[i], std::string(20000 + i, char('a' + i)));
  const std::string logPath = MakeTempDir("nginxlog") + "/access.log";
  sqtest::NginxPeer web(www, "access_log " + logPath + ";\n");
  ASSERT_EQ(web.Start(), "");
  MaxDownTaskQuan = 1;

  const std::vector<std::string> titles = {"Artist - Seven", "Artist - Eight", "Artist - Nine"};
  ASSERT_TRUE(peer.SetTitle(titles[0]));
  ASSERT_TRUE(AddDownTask({.Url = peer.MountUrl()}));
  const int32_t rec = DownTaskQuan.load();
  StartQueued(rec);
  ASSERT_TRUE(PumpUntil([&] { return Songs(rec) == 1 && LastSongBytes(rec) > 0; }, kWaitMs)) << Log() << peer.Logs();
  std::vector<int32_t> waiting;
  for (const std::string& object : objects) {
    std::string path = "/" + object;
    for (size_t at = path.find(' '); at != std::string::npos; at = path.find(' ')) path.replace(at, 1, "%20");
    // A download, as the add-task dialog makes one of such an address.
    ASSERT_TRUE(AddDownTask({.Url = web.Url(path), .StreamKind = StreamKindValues::GeneralFile}));
    waiting.push_back(DownTaskQuan.load());
    StartQueued(waiting.back());
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    ASSERT_EQ(TaskAt(waiting.back())->LocalPath, save_ + object);
  }
  ASSERT_NO_FATAL_FAILURE(PlaySongs(peer, rec, titles));
  for (const int32_t n : waiting) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    ASSERT_EQ(TaskAt(n)->State, StateValues::WaitingQueued) << "it waits behind the recording";
  }
  ASSERT_NO_FATAL_FAILURE(StopByUser(rec));
  MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  const auto ended = [](int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(n)->State == StateValues::Finished || TaskAt(n)->State == StateValues::Error;
  };
  const auto states = [&] {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    std::string text;
    for (const int32_t n : waiting)
      text += "\n" + std::to_string(TaskAt(n)->State) + " " + TaskAt(n)->StatusText + " " + TaskAt(n)->LocalPath;
    return text;
  };
  ASSERT_TRUE(PumpUntil([&] { return ended(waiting[0]) && ended(waiting[1]) && !WorkersAlive(); }, kWaitMs))
      << states() << Log();

  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* r = TaskAt(rec);
  ASSERT_EQ(r->Icy().Mp3SongQuan, 3) << Log();
  for (size_t i = 0; i < titles.size(); ++i) {
    const TMP3StreamingLocalInfo& song = r->Icy().Mp3Songs[i];
    SCOPED_TRACE(song.SongTitle);
    EXPECT_EQ(song.SongFolder + song.SongFileName, save_ + titles[i] + ".mp3");
    const std::string probe = Probe(ffprobe, save_ + titles[i] + ".mp3");
    EXPECT_NE(probe.find("TAG:title=" + titles[i].substr(9) + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:artist=Artist\n"), std::string::npos) << probe;
  }
  for (size_t i = 0; i < waiting.size(); ++i) {
    const DownTaskInfo* t = TaskAt(waiting[i]);
    SCOPED_TRACE(objects[i]);
    EXPECT_EQ(t->State, StateValues::Finished) << t->StatusText << Log();
    EXPECT_EQ(t->LocalPath, save_ + titles[i] + "[1].mp3");
    EXPECT_EQ(ReadFile(t->LocalPath), ReadFile(www + "/" + objects[i]));
  }
  const std::string asked = ReadFile(logPath);
  EXPECT_NE(asked.find("GET /Artist%20-%20Seven.mp3 HTTP/1.0\" 200"), std::string::npos) << asked;
  EXPECT_NE(asked.find("GET /Artist%20-%20Eight.mp3 HTTP/1.0\" 200"), std::string::npos) << asked;
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 2) << asked;
}

// The last 128 bytes of a file, which hold its ID3v1 tag.
std::string TagBytes(const std::string& path) {
  const std::string file = ReadFile(path);
  return file.size() >= 128 ? file.substr(file.size() - 128) : std::string();
}

// A tag field as the file holds it: the text, then zero bytes up to the field's length.
std::string TagField(const std::string& text, size_t room) { return text + std::string(room - text.size(), '\0'); }

// A title as the station sends it (UTF-8), the song's file name and the tag's fields as the file
// holds them (Latin-1).
struct TitledSong {
  std::string Title, File, Artist, SongTitle;
};
// One beginning with ".", one with "../", one with characters of Latin-1, one with characters
// outside it.
const std::vector<TitledSong> kTitledSongs = {
    {".38 Special - Caught Up", "38 Special - Caught Up.mp3", ".38 Special", "Caught Up"},
    {"../../x - y", "-.-x - y.mp3", "../../x", "y"},
    {"Bj\xC3\xB6rk - J\xC3\xB3ga", "Bj\xC3\xB6rk - J\xC3\xB3ga.mp3", "Bj\xF6rk", "J\xF3ga"},
    {"\xC3\x98 \xCE\xA9 - \xE2\x82\xAC", "\xC3\x98 \xCE\xA9 - \xE2\x82\xAC.mp3", "\xD8 ?", "?"},
};

void SplitTitledSongs(const std::vector<TitledSong>& songs, std::vector<std::string>& titles,
                      std::vector<std::string>& files) {
  for (const TitledSong& song : songs) {
    titles.push_back(song.Title);
    files.push_back(song.File);
  }
}

// A song recorded from an icecast2 station under its title: its record holds the title in
// UTF-8, its file in the save folder is named after it and holds the whole song, and its tag is
// Latin-1 as the file holds it and as ffprobe reads it.
void ExpectTitledSong(const std::string& ffprobe, const std::string& save, const TMP3StreamingLocalInfo& s,
                      const TitledSong& song) {
  EXPECT_EQ(s.SongTitle, song.Title);
  EXPECT_EQ(s.SongFileName, song.File);
  EXPECT_EQ(s.SongFolder, save);
  const std::string path = s.SongFolder + s.SongFileName;
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(s.SongSize, static_cast<int64_t>(ReadFile(path).size()));
  const std::string tag = TagBytes(path);
  ASSERT_EQ(tag.substr(0, 3), "TAG");
  EXPECT_EQ(tag.substr(3, 30), TagField(song.SongTitle, 30));
  EXPECT_EQ(tag.substr(33, 30), TagField(song.Artist, 30));
  const std::string probe = Probe(ffprobe, path);
  EXPECT_NE(probe.find("format_name=mp3\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("TAG:title=" + ShownByFfprobe(song.SongTitle) + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("TAG:artist=" + ShownByFfprobe(song.Artist) + "\n"), std::string::npos) << probe;
}

// Titles as icecast2 sends them (UTF-8): one beginning with ".", one with "../", one with
// characters of Latin-1 and one with characters outside it. Every song is a visible file in the
// save folder named after its title, and its tag is Latin-1 ("?" for what Latin-1 lacks) where
// a player reads it; the last song's tag is written by the completion after Stop.
TEST_F(EngineIcyDownloadPeer, TitlesGiveVisibleFilesAndLatin1Tags) {
  SQ_START_STATION(peer, sqtest::IcecastStation{});
  const std::vector<TitledSong>& songs = kTitledSongs;
  std::vector<std::string> titles, files;
  SplitTitledSongs(songs, titles, files);
  ASSERT_TRUE(peer.SetTitle(titles[0]));

  ASSERT_TRUE(AddDownTask({.Url = peer.MountUrl()}));
  const int32_t n = DownTaskQuan.load();
  ASSERT_NO_FATAL_FAILURE(RecordSongs(peer, n, titles));

  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  EXPECT_EQ(t->State, StateValues::Finished) << t->StatusText << Log();
  ASSERT_EQ(t->Icy().Mp3SongQuan, 4) << Log();
  for (size_t i = 0; i < songs.size(); ++i) {
    SCOPED_TRACE(songs[i].Title);
    ExpectTitledSong(ffprobe, save_, t->Icy().Mp3Songs[i], songs[i]);
  }
  // The songs and nothing else, all in the save folder and none hidden.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(SavedNames(), files);
}

// The station's own lines as the panel shows them, beside the song list.
struct StationLinesView : sqtest::SongRowsView, RadioPanelRequests {
  void SetRadioInfoLine(RadioInfoLine line, const std::string& text) override {
    std::lock_guard<std::mutex> g(lock);
    lines[static_cast<int>(line)] = text;
  }
  void ResetRadioPanel() override {}
  std::string Line(RadioInfoLine line) {
    std::lock_guard<std::mutex> g(lock);
    return lines[static_cast<int>(line)];
  }
  std::mutex lock;
  std::string lines[4];
};

// icecast2 sends an MP3 mount's titles in Latin-1 when the source sets them as UTF-8 (the admin
// update with charset=UTF-8), and hands the source's name and genre on byte for byte. Each song
// is named as the same song from a UTF-8 station: its file, its song list row and its record
// hold the title in UTF-8, its tag in Latin-1 ("?" for a character Latin-1 lacks); the panel
// shows the name sent in Latin-1 and the genre sent in UTF-8 alike.
TEST_F(EngineIcyDownloadPeer, TitlesSentInLatin1AreNamedAsUtf8Ones) {
  sqtest::IcecastStation station;
  station.Name = "Radio Z\xFCrich";
  station.Genre = "Chanson fran\xC3\xA7" "aise";
  SQ_START_STATION(peer, station);
  const std::vector<TitledSong> songs = {
      {"Bj\xC3\xB6rk - J\xC3\xB3ga", "Bj\xC3\xB6rk - J\xC3\xB3ga.mp3", "Bj\xF6rk", "J\xF3ga"},
      {"Caf\xC3\xA9 - Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e", "Caf\xC3\xA9 - Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e.mp3",
       "Caf\xE9", "Cr\xE8me Br\xFBl\xE9" "e"},
      {"Plain - ASCII", "Plain - ASCII.mp3", "Plain", "ASCII"},
  };
  std::vector<std::string> titles, files;
  SplitTitledSongs(songs, titles, files);
  ASSERT_TRUE(peer.SetTitle(titles[0], "UTF-8"));
  StationLinesView view;
  InstallViews(&view);

  ASSERT_TRUE(AddDownTask({.Url = peer.MountUrl()}));
  const int32_t n = DownTaskQuan.load();
  ASSERT_NO_FATAL_FAILURE(RecordSongs(peer, n, titles, "UTF-8"));

  EXPECT_EQ(view.Line(RadioPanelRequests::RadioInfoLine::StreamName), "Radio Z\xC3\xBCrich");
  EXPECT_EQ(view.Line(RadioPanelRequests::RadioInfoLine::Genre), "Chanson fran\xC3\xA7" "aise");
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(n);
  EXPECT_EQ(t->State, StateValues::Finished) << t->StatusText << Log();
  EXPECT_EQ(t->Icy().IcyName, "Radio Z\xC3\xBCrich");
  ASSERT_EQ(t->Icy().Mp3SongQuan, static_cast<int32_t>(songs.size())) << Log();
  for (size_t i = 0; i < songs.size(); ++i) {
    SCOPED_TRACE(songs[i].Title);
    ExpectTitledSong(ffprobe, save_, t->Icy().Mp3Songs[i], songs[i]);
    const TSongRow* row = view.Row(n, static_cast<int32_t>(i + 1));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Title, songs[i].Title);
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(SavedNames(), files);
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

// A 4-second MP3 clip (128 kbit/s, no tags) made by ffmpeg; empty when ffmpeg fails.
std::string MakeSineClip(const std::string& ffmpeg) {
  const std::string clip = MakeTempDir("clip") + "/clip.mp3";
  const int rc = sqtest::RunProgram({ffmpeg, "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=4", "-c:a", "libmp3lame", "-b:a", "128k",
                                     "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3", "file:" + clip});
  return rc == 0 ? clip : std::string();
}

// A station of our own that sends what a test can check byte for byte: an MP3 clip cut into
// blocks of icy-metaint bytes, a title where each song begins, and the last song cut part-way;
// then nothing more until the client goes, as a live station whose song the user stops.
// The panel's Download and Stop as the program wires them.
RadioPanelActions PanelActions() {
  RadioPanelActions actions;
  actions.AddRadioTask = [](const std::string& url) { return AddRadioDownTask(url); };
  actions.StopAllTasks = [] { StopAllDownTasks(); };
  return actions;
}

struct ScriptedIcyStation {
  static constexpr size_t kMetaInt = 4000;
  struct Song {
    std::string Artist, Title;
    std::string Audio;  // the audio bytes the song's file must hold
  };
  std::vector<Song> Songs;
  std::string Body;  // the reply's body

  // Songs of the given numbers of blocks (at least two for the first, which also holds the
  // block before its title); the last song goes on half-way into one block more.
  // The stream titles may be given (one a song); the songs' Artist and Title are then empty.
  // With silentTitle the last song ends with its block whole, and the body ends with the
  // metadata of silentTitle: a song whose audio never comes.
  ScriptedIcyStation(const std::string& clip, const std::vector<size_t>& blocks,
                     const std::vector<std::string>& titles = {}, const std::string& silentTitle = {}) {
    size_t at = 0;
    auto audio = [&](size_t n) {
      std::string a = clip.substr(at, n);
      at += n;
      Body += a;
      return a;
    };
    const std::string first = audio(kMetaInt);
    for (size_t i = 0; i < blocks.size(); ++i) {
      Song song{"Artist " + std::to_string(i + 1), "Song " + std::to_string(i + 1), i == 0 ? first : ""};
      std::string title = song.Artist + " - " + song.Title;
      if (i < titles.size()) {
        title = titles[i];
        song.Artist.clear();
        song.Title.clear();
      }
      Body += Meta(title);
      for (size_t b = i == 0 ? 1 : 0; b < blocks[i]; ++b) {
        if (b > (i == 0 ? 1u : 0u)) Body += '\0';  // no title between blocks of one song
        song.Audio += audio(kMetaInt);
      }
      if (i + 1 == blocks.size()) {
        Body += '\0';
        song.Audio += audio(kMetaInt / 2);
        if (!silentTitle.empty()) song.Audio += audio(kMetaInt - kMetaInt / 2);
      }
      Songs.push_back(std::move(song));
    }
    if (!silentTitle.empty()) Body += Meta(silentTitle);
  }

  // A metadata block with its length byte.
  static std::string Meta(const std::string& title) {
    std::string meta = "StreamTitle='" + title + "';StreamUrl='';";
    meta.resize((meta.size() + 15) / 16 * 16, '\0');
    return static_cast<char>(meta.size() / 16) + meta;
  }
};

// Two recordings of one run from the radio panel, each stopped by the user part-way into its
// third song. The list holds both recordings' songs, numbered from 1 each: every row ends
// finished with its file's size; every song file, the stopped one too, holds the song's audio
// as it came followed by its tag. The first stream comes in one write (reads of up to 64 KiB
// that cross the titles), the second in small pieces.
TEST_F(EngineIcyDownloadPeer, TwoRadioRecordingsListEverySongFinishedWithItsFilesSize) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string clip = MakeSineClip(ffmpeg);
  ASSERT_FALSE(clip.empty());
  const ScriptedIcyStation station(ReadFile(clip), {5, 2, 3});

  std::atomic<int> connections{0};
  sqtest::ConnectionThreads peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    const bool whole = ++connections == 1;
    const std::string head = "ICY 200 OK\r\nicy-name:Scripted Radio\r\nContent-Type: audio/mpeg\r\nicy-metaint:" +
                             std::to_string(ScriptedIcyStation::kMetaInt) + "\r\n\r\n";
    if (!sqtest::SendAll(fd, head)) return;
    const size_t piece = whole ? station.Body.size() : 1500;
    for (size_t at = 0; at < station.Body.size(); at += piece)
      if (!sqtest::SendAll(fd, station.Body.substr(at, piece))) return;
    sqtest::ReadToClose(fd, kWaitMs);
  });
  sqtest::SongRowsView list;
  InstallViews(&list);
  // New tasks are queued, as the panel's are in the program.
  RButDefaultDown = 1;

  sqtest::RecordingRadioView panel;
  panel.link = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
  const RadioPanelActions actions = PanelActions();
  std::vector<int32_t> tasks;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ButtRadioDownloadClick(panel, actions);
    ASSERT_TRUE(RadioRecording);
    const int32_t n = RadioTaskNo.load();
    ASSERT_GT(n, 0);
    tasks.push_back(n);
    ASSERT_TRUE(PumpUntil([&] { return Received(n) == static_cast<int64_t>(station.Body.size()); }, kWaitMs))
        << Received(n) << " of " << station.Body.size() << Log();
    ButtRadioDownloadClick(panel, actions);
    ASSERT_FALSE(RadioRecording);
    ASSERT_TRUE(PumpUntil(
        [&] { return RunningTasks.Empty() && !WorkersAlive() && MainWindowQueue::Instance().Pending() == 0; }, kWaitMs))
        << Log();
  }
  EXPECT_EQ(connections.load(), 2);

  const size_t songs = station.Songs.size();
  ASSERT_EQ(list.rows.Rows().size(), 2 * songs);
  for (size_t i = 0; i < list.rows.Rows().size(); ++i) {
    const int32_t n = tasks[i / songs], songNo = static_cast<int32_t>(i % songs) + 1;
    const ScriptedIcyStation::Song& expected = station.Songs[i % songs];
    SCOPED_TRACE(std::to_string(n) + "/" + std::to_string(songNo));
    EXPECT_EQ(list.rows.SongOf(static_cast<int>(i)), (TSongRef{n, songNo}));
    const TSongRow& row = list.rows.Rows()[i];
    EXPECT_EQ(row.SongState, 2);
    const TSongFileInfo song = SongFileInfo(n, songNo);
    ASSERT_TRUE(song.Valid);
    EXPECT_EQ(song.State, 2);
    // The second recording's songs take the first free number once, the one cut by Stop too.
    EXPECT_EQ(song.FileName, expected.Artist + " - " + expected.Title + (i < songs ? "" : "[1]") + ".mp3");
    const std::string file = ReadFile(song.Path);
    ASSERT_EQ(file.size(), expected.Audio.size() + 128) << song.Path;
    EXPECT_TRUE(file.compare(0, expected.Audio.size(), expected.Audio) == 0) << "the audio as it came";
    EXPECT_EQ(song.Size, static_cast<int64_t>(file.size()));
    EXPECT_EQ(row.SizeText, Mp3SizeText(static_cast<int64_t>(file.size())));
    TId3v1Tag tag;
    ASSERT_TRUE(ReadId3v1File(song.Path, tag));
    EXPECT_EQ(tag.Artist, expected.Artist);
    EXPECT_EQ(tag.Title, expected.Title);
    EXPECT_EQ(tag.Comment, Id3RecorderComment);
  }
  // The stopped song as a player reads it.
  const std::string probe = Probe(ffprobe, SongFileInfo(tasks[1], static_cast<int32_t>(songs)).Path);
  EXPECT_NE(probe.find("format_name=mp3"), std::string::npos) << probe;
  EXPECT_NE(probe.find("TAG:title=" + station.Songs.back().Title), std::string::npos) << probe;
  EXPECT_NE(probe.find("TAG:artist=" + station.Songs.back().Artist), std::string::npos) << probe;
}

// A title that comes with none of its audio before the recording ends, by the panel's Stop, by
// the station's own end, by its reset or by the program's exit: that song has no file, its
// record is marked removed (state 4) as a song deleted from the list is, and its row leaves the
// list; no row keeps the recording image. The songs before it end finished with their files'
// sizes, the list filled again from the records (the tab or the task chosen again) shows them
// alone, and the task names the last of them, not the freed name. The station holds the silent
// song's audio until the client goes, so Stop, the reset and the exit always come after its
// title and before any of its audio.
TEST_F(EngineIcyDownloadPeer, ASongWithoutAudioLeavesTheListWhenTheRecordingEnds) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const std::string clip = MakeSineClip(ffmpeg);
  ASSERT_FALSE(clip.empty());
  const ScriptedIcyStation station(ReadFile(clip), {3, 2}, {}, "Artist 3 - Song 3");
  const std::string silentFile = "Artist 3 - Song 3.mp3";
  RButDefaultDown = 1;  // the panel's task starts at once
  // However the test ends: the exit's mark goes, and no case's song list is asked any more.
  struct Restore {
    MainView* quiet;
    ~Restore() {
      ExitStarted = false;
      SetMainView(quiet);
    }
  } restore{&view_};

  enum class End { Stop, StreamEnd, Reset, Exit };
  // The exit ends the hub's work for good: it comes last.
  const struct {
    const char* what;
    End end;
  } cases[] = {{"the panel's Stop", End::Stop},
               {"the station's end", End::StreamEnd},
               {"the station's reset", End::Reset},
               {"the exit", End::Exit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(save_)) std::filesystem::remove_all(e.path());
    std::atomic<int> connections{0};
    // The station resets the connection once the silent title has been read.
    std::promise<void> resetNow;
    const std::shared_future<void> reset = resetNow.get_future().share();
    // One connection at a time; the peer closes each when its script returns.
    sqtest::ScriptedPeer peer([&](int fd) {
      sqtest::ReadUntil(fd, "\r\n\r\n");
      // One stream a case: a station asked again has nothing more to send.
      if (++connections > 1) return;
      const std::string head = "ICY 200 OK\r\nicy-name:Scripted Radio\r\nContent-Type: audio/mpeg\r\nicy-metaint:" +
                               std::to_string(ScriptedIcyStation::kMetaInt) + "\r\n\r\n";
      if (!sqtest::SendAll(fd, head + station.Body)) return;
      if (c.end == End::StreamEnd) {
        ::shutdown(fd, SHUT_WR);  // the station ends the stream cleanly
      } else if (c.end == End::Reset) {
        if (reset.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready) sqtest::CloseWithReset(fd);
      } else {
        sqtest::ReadToClose(fd, kWaitMs);
      }
    });
    sqtest::SongRowsView list;
    InstallViews(&list);
    sqtest::RecordingRadioView panel;
    panel.link = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
    const RadioPanelActions actions = PanelActions();
    ButtRadioDownloadClick(panel, actions);
    const int32_t n = RadioTaskNo.load();
    ASSERT_GT(n, 0);
    if (c.end != End::StreamEnd) {
      // The silent song has begun: its record is there, its row listed as recording.
      ASSERT_TRUE(PumpUntil([&] { return Songs(n) == 3 && list.Row(n, 3) != nullptr; }, kWaitMs)) << Log();
      EXPECT_EQ(list.Row(n, 3)->SongState, 1);
    }
    switch (c.end) {
      case End::Stop:
        ButtRadioDownloadClick(panel, actions);
        ASSERT_FALSE(RadioRecording);
        break;
      case End::StreamEnd:
        break;
      case End::Reset:
        resetNow.set_value();
        break;
      case End::Exit:
        ExitAsTheProgramDoes();
        break;
    }
    ASSERT_TRUE(PumpUntil(
        [&] { return RunningTasks.Empty() && !WorkersAlive() && MainWindowQueue::Instance().Pending() == 0; }, kWaitMs))
        << Log();

    ASSERT_EQ(Songs(n), 3) << Log();
    {
      // A recording of two songs: finished, holding every byte the station sent.
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      EXPECT_EQ(TaskAt(n)->State, StateValues::Finished) << TaskAt(n)->StatusText << Log();
      EXPECT_EQ(TaskAt(n)->TotalSize, static_cast<int64_t>(station.Body.size()));
    }
    std::vector<std::string> files;
    for (int32_t songNo = 1; songNo <= 2; ++songNo) {
      SCOPED_TRACE(songNo);
      const ScriptedIcyStation::Song& expected = station.Songs[static_cast<size_t>(songNo - 1)];
      const TSongFileInfo song = SongFileInfo(n, songNo);
      EXPECT_EQ(song.State, 2);
      EXPECT_EQ(song.FileName, expected.Artist + " - " + expected.Title + ".mp3");
      files.push_back(song.FileName);
      const std::string file = ReadFile(song.Path);
      EXPECT_EQ(file.size(), expected.Audio.size() + 128) << song.Path;
      EXPECT_EQ(song.Size, static_cast<int64_t>(file.size()));
      const TSongRow* row = list.Row(n, songNo);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->SongState, 2);
      EXPECT_EQ(row->SizeText, Mp3SizeText(static_cast<int64_t>(file.size())));
    }
    const TSongFileInfo silent = SongFileInfo(n, 3);
    EXPECT_EQ(silent.State, 4);
    EXPECT_FALSE(Exists(save_ + silentFile));
    EXPECT_EQ(list.Row(n, 3), nullptr);
    EXPECT_EQ(list.rows.Rows().size(), 2u);
    for (const TSongRow& row : list.rows.Rows()) EXPECT_NE(row.SongState, 1) << row.Title;
    // The two songs and nothing else: no empty file, no temporary one.
    EXPECT_EQ(SavedNames(), files);
    // Filled again from the records, the list shows the two songs alone.
    const std::vector<TSongRow> again = SongRows(SnapshotTaskInfo(n));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].SongNo, 1);
    EXPECT_EQ(again[1].SongNo, 2);
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      EXPECT_EQ(TaskAt(n)->LocalPath, SongFileInfo(n, 2).Path);
    }

    SetMainView(&view_);
    ResetRadioPanel(panel);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(n)->State = StateValues::Deleted;  // the next case's songs take the same names
  }
}

// The task list's questions, each answered Yes.
struct YesCommandView : TTaskCommandView {
  bool AskYesNo(const std::string&) override { return true; }
  void Inform(const std::string&) override {}
  bool SetClipboardText(const std::string&) override { return true; }
};

// The files of the save folder by name, each with its size and a digest of its bytes.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string bytes = ReadFile(e.path().string());
    files[e.path().filename().string()] =
        std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

// Two radio recordings into one folder. The first one's last title brings no audio: that song
// leaves the list, and its name is free. The second records a song of that title, which takes
// the freed name. The first task then names its own last song, so "Download again" and the
// delete of its category with files each delete the first task's own file and nothing of the
// second recording.
TEST_F(EngineIcyDownloadPeer, ADroppedSongsFreedNameIsNeverDeletedWithItsTask) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const std::string clip = MakeSineClip(ffmpeg);
  ASSERT_FALSE(clip.empty());
  const std::string audio = ReadFile(clip);
  const ScriptedIcyStation silent(audio, {3, 2}, {}, "Artist 3 - Song 3");
  const ScriptedIcyStation sounding(audio, {2, 2, 2});
  RButDefaultDown = 1;  // the panel's task starts at once
  // The recordings' category (30) and one below it that the first task is moved to.
  struct Categories {
    Categories() {
      if (FindCategoryById(30) == 0) {
        QKFileCategory c;
        c.CategoryID = 30;
        FileCategories.Append(c);
      }
      QKFileCategory below;
      below.CategoryID = 31;
      below.ParentID = 30;
      Below = FileCategories.Append(below);
    }
    ~Categories() { FileCategories.Clear(); }
    int32_t Below = 0;
  } categories;
  const std::string head = "ICY 200 OK\r\nicy-name:Scripted Radio\r\nContent-Type: audio/mpeg\r\nicy-metaint:" +
                           std::to_string(ScriptedIcyStation::kMetaInt) + "\r\n\r\n";

  enum class Command { DownloadAgain, DeleteWithFiles };
  for (Command command : {Command::DownloadAgain, Command::DeleteWithFiles}) {
    SCOPED_TRACE(command == Command::DownloadAgain ? "Download again" : "delete with files");
    for (const auto& e : std::filesystem::directory_iterator(save_)) std::filesystem::remove_all(e.path());
    std::atomic<int> connections{0};
    sqtest::ConnectionThreads peer([&](int fd) {
      sqtest::ReadUntil(fd, "\r\n\r\n");
      const int k = ++connections;
      if (k > 2) return;  // a task started again finds the station gone
      if (sqtest::SendAll(fd, head + (k == 1 ? silent : sounding).Body)) sqtest::ReadToClose(fd, kWaitMs);
    });
    sqtest::RecordingRadioView panel;
    panel.link = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
    const RadioPanelActions actions = PanelActions();
    std::vector<int32_t> tasks;
    for (const ScriptedIcyStation* station : {&silent, &sounding}) {
      const int32_t n = PanelRecordsThreeSongs(panel, actions, station->Body);
      ASSERT_GT(n, 0);
      tasks.push_back(n);
    }
    const int32_t first = tasks[0], second = tasks[1];
    const std::string freed = "Artist 3 - Song 3.mp3", own = "Artist 2 - Song 2.mp3";
    EXPECT_EQ(SongFileInfo(first, 3).State, 4);
    EXPECT_EQ(SongFileInfo(second, 3).FileName, freed) << "the second recording took the freed name";
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      EXPECT_EQ(TaskAt(first)->State, StateValues::Finished) << TaskAt(first)->StatusText;
      EXPECT_EQ(TaskAt(first)->FileName, own);
      EXPECT_EQ(TaskAt(first)->LocalPath, save_ + own);
    }
    std::map<std::string, std::string> kept = FilesIn(save_);
    ASSERT_EQ(kept.size(), 5u);
    ASSERT_EQ(kept.count(freed), 1u);

    if (command == Command::DownloadAgain) {
      YesCommandView yes;
      PMNRestartDownClick(yes, {first});
    } else {
      MoveTaskCategoryKey(first, "30", "31");
      DeleteCategoriesOk(categories.Below, true);
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      EXPECT_EQ(TaskAt(first)->State, StateValues::Deleted);
      EXPECT_EQ(TaskAt(second)->State, StateValues::Finished);
    }
    // The first task's own file went; the second recording's songs are as they were.
    kept.erase(own);
    EXPECT_EQ(FilesIn(save_), kept);

    StopAllDownTasks();  // the task queued again does not start
    ASSERT_TRUE(PumpUntil(
        [&] { return RunningTasks.Empty() && !WorkersAlive() && MainWindowQueue::Instance().Pending() == 0; }, kWaitMs));
    EXPECT_EQ(connections.load(), 2);
    ResetRadioPanel(panel);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    for (int32_t n : tasks) TaskAt(n)->State = StateValues::Deleted;  // the next case's songs take the same names
  }
}

// Two recordings of one station into one folder. The first one's last song file goes (as a
// conversion that deletes its source leaves it), its row still naming it; the second recording
// saves that song under the same name. The song list's Delete with files of the first
// recording's row then leaves the second recording's file alone, and still deletes a file of
// the first recording's own.
TEST_F(EngineIcyDownloadPeer, ASongRowsDeleteWithFilesNeverReachesAnotherRecordingsFile) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const std::string clip = MakeSineClip(ffmpeg);
  ASSERT_FALSE(clip.empty());
  const ScriptedIcyStation station(ReadFile(clip), {2, 2, 2});
  RButDefaultDown = 1;  // the panel's task starts at once
  const std::string head = "ICY 200 OK\r\nicy-name:Scripted Radio\r\nContent-Type: audio/mpeg\r\nicy-metaint:" +
                           std::to_string(ScriptedIcyStation::kMetaInt) + "\r\n\r\n";
  std::atomic<int> connections{0};
  sqtest::ConnectionThreads peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    ++connections;
    if (sqtest::SendAll(fd, head + station.Body)) sqtest::ReadToClose(fd, kWaitMs);
  });
  sqtest::RecordingRadioView panel;
  panel.link = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
  const RadioPanelActions actions = PanelActions();
  const std::string last = "Artist 3 - Song 3.mp3";
  std::vector<int32_t> tasks;
  for (int round = 0; round < 2; ++round) {
    const int32_t n = PanelRecordsThreeSongs(panel, actions, station.Body);
    ASSERT_GT(n, 0);
    tasks.push_back(n);
    if (round == 0) {
      ASSERT_EQ(SongFileInfo(n, 3).FileName, last);
      ASSERT_EQ(::unlink(SongFileInfo(n, 3).Path.c_str()), 0);
    }
  }
  const int32_t first = tasks[0], second = tasks[1];
  // The second recording took the name the first one's row still names.
  ASSERT_EQ(SongFileInfo(second, 3).Path, SongFileInfo(first, 3).Path);
  std::map<std::string, std::string> kept = FilesIn(save_);
  ASSERT_EQ(kept.count(last), 1u);
  ASSERT_EQ(kept.size(), 5u);

  EXPECT_EQ(DeleteSongRows({{first, 3}, {first, 1}}, true), (std::vector<TSongRef>{{first, 1}, {first, 3}}));
  EXPECT_EQ(SongFileInfo(first, 3).State, 4);
  EXPECT_EQ(SongFileInfo(second, 3).State, 2);
  kept.erase(SongFileInfo(first, 1).FileName);
  EXPECT_EQ(FilesIn(save_), kept);
  EXPECT_EQ(connections.load(), 2);
  ResetRadioPanel(panel);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  for (int32_t n : tasks) TaskAt(n)->State = StateValues::Deleted;
}

// A song cut by an error is closed as one cut by Stop. The save folder fills up part-way into
// the fourth song: the recording ends in error with the recorded size, and that song's audio so
// far is under its name, with no temporary file left (the tag does not fit any more), its row
// finished with its file's size. The songs before it are whole and tagged, and the task names
// the cut song's file.
TEST_F(EngineIcyDownloadPeer, ASongCutByAFullFolderIsClosedAsStopClosesIt) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  // Songs of 16000, 8000 and 8000 bytes with their tags take 32 KiB of the folder's 40; the
  // fourth song's 26000 bytes do not fit.
  SQ_REQUIRE_SMALL_DISK(disk, "40k");
  const std::string clip = MakeSineClip(ffmpeg);
  ASSERT_FALSE(clip.empty());
  const ScriptedIcyStation station(ReadFile(clip), {4, 2, 2, 6});
  const std::string small = disk.Dir();
  const std::string folder = small + "/";
  DefaultDownToPath = folder;
  RButDefaultDown = 1;  // the panel's task starts at once

  sqtest::ConnectionThreads peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    const std::string head = "ICY 200 OK\r\nicy-name:Scripted Radio\r\nContent-Type: audio/mpeg\r\nicy-metaint:" +
                             std::to_string(ScriptedIcyStation::kMetaInt) + "\r\n\r\n";
    if (sqtest::SendAll(fd, head + station.Body)) sqtest::ReadToClose(fd, kWaitMs);
  });
  sqtest::SongRowsView list;
  InstallViews(&list);
  sqtest::RecordingRadioView panel;
  // However the test ends: the quiet views back, the panel idle (as the hub leaves it).
  struct Restore {
    MainView* quiet;
    sqtest::RecordingRadioView* panel;
    ~Restore() {
      SetMainView(quiet);
      ResetRadioPanel(*panel);
    }
  } restore{&view_, &panel};
  panel.link = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
  ButtRadioDownloadClick(panel, PanelActions());
  const int32_t n = RadioTaskNo.load();
  ASSERT_GT(n, 0);
  const auto state = [n] {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(n)->State;
  };
  ASSERT_TRUE(PumpUntil(
      [&] {
        return state() == StateValues::Error && RunningTasks.Empty() && !WorkersAlive() &&
               MainWindowQueue::Instance().Pending() == 0;
      },
      kWaitMs))
      << state() << Log();
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->StatusText.rfind(TxtConnErrorOccuredRecordedDataSize + ": ", 0), 0u) << TaskAt(n)->StatusText;
  }

  ASSERT_EQ(Songs(n), 4) << Log();
  std::vector<std::string> names;
  for (int32_t songNo = 1; songNo <= 4; ++songNo) {
    SCOPED_TRACE(songNo);
    const ScriptedIcyStation::Song& expected = station.Songs[static_cast<size_t>(songNo - 1)];
    const TSongFileInfo song = SongFileInfo(n, songNo);
    EXPECT_EQ(song.State, 2);
    EXPECT_EQ(song.Folder, folder);
    EXPECT_EQ(song.FileName, expected.Artist + " - " + expected.Title + ".mp3");
    names.push_back(song.FileName);
    const std::string file = ReadFile(song.Path);
    EXPECT_EQ(song.Size, static_cast<int64_t>(file.size()));
    const TSongRow* row = list.Row(n, songNo);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->SongState, 2);
    EXPECT_EQ(row->SizeText, Mp3SizeText(static_cast<int64_t>(file.size())));
    if (songNo < 4) {
      ASSERT_EQ(file.size(), expected.Audio.size() + 128);
      EXPECT_TRUE(file.compare(0, expected.Audio.size(), expected.Audio) == 0) << "the audio as it came";
      TId3v1Tag tag;
      ASSERT_TRUE(ReadId3v1File(song.Path, tag));
      EXPECT_EQ(tag.Title, expected.Title);
      continue;
    }
    // The cut song: the audio that fitted, as it came.
    ASSERT_GT(file.size(), 0u);
    ASSERT_LT(file.size(), expected.Audio.size());
    EXPECT_TRUE(expected.Audio.compare(0, file.size(), file) == 0) << "the audio as it came";
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->LocalPath, song.Path);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> saved;
  for (const auto& e : std::filesystem::directory_iterator(small)) saved.push_back(e.path().filename().string());
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, names) << "no temporary file is left";
}

// The same titles from a station of our own, one a station sends in Latin-1 and one in UTF-8
// with a Windows-1252 dash: each song's file holds the audio as it came and then a tag in
// Latin-1. A byte that starts no UTF-8 character is its Windows-1252 character in the file name
// and the tag alike ("?" in the tag for one Latin-1 lacks).
TEST_F(EngineIcyDownloadPeer, TitledSongsKeepTheirAudioAndGetLatin1Tags) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const std::string clip = MakeSineClip(ffmpeg);
  ASSERT_FALSE(clip.empty());
  std::vector<TitledSong> songs = kTitledSongs;
  // Latin-1, and UTF-8 with a Windows-1252 dash and a Latin-1 letter: named as in UTF-8.
  songs.push_back({"Caf\xE9 - Cr\xE8me", "Caf\xC3\xA9 - Cr\xC3\xA8me.mp3", "Caf\xE9", "Cr\xE8me"});
  songs.push_back({"Bj\xC3\xB6rk \x96 J\xF3ga", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga.mp3", "", "Bj\xF6rk ? J\xF3ga"});
  std::vector<std::string> titles, files;
  SplitTitledSongs(songs, titles, files);
  const ScriptedIcyStation station(ReadFile(clip), std::vector<size_t>(songs.size(), 2), titles);
  sqtest::ConnectionThreads peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    const std::string head = "ICY 200 OK\r\nicy-name:Scripted Radio\r\nContent-Type: audio/mpeg\r\nicy-metaint:" +
                             std::to_string(ScriptedIcyStation::kMetaInt) + "\r\n\r\n";
    if (sqtest::SendAll(fd, head) && sqtest::SendAll(fd, station.Body)) sqtest::ReadToClose(fd, kWaitMs);
  });

  ASSERT_TRUE(AddDownTask({.Url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/live"}));
  const int32_t n = DownTaskQuan.load();
  StartQueued(n);
  ASSERT_TRUE(PumpUntil([&] { return Received(n) == static_cast<int64_t>(station.Body.size()); }, kWaitMs))
      << Received(n) << " of " << station.Body.size() << Log();
  ASSERT_NO_FATAL_FAILURE(StopByUser(n));

  ASSERT_EQ(Songs(n), static_cast<int32_t>(songs.size())) << Log();
  for (size_t i = 0; i < songs.size(); ++i) {
    SCOPED_TRACE(songs[i].Title);
    const TSongFileInfo song = SongFileInfo(n, static_cast<int32_t>(i + 1));
    ASSERT_TRUE(song.Valid);
    EXPECT_EQ(song.Folder, save_);
    EXPECT_EQ(song.FileName, songs[i].File);
    const std::string file = ReadFile(song.Path);
    const std::string& audio = station.Songs[i].Audio;
    ASSERT_EQ(file.size(), audio.size() + 128) << song.Path;
    EXPECT_TRUE(file.compare(0, audio.size(), audio) == 0) << "the audio as it came";
    const std::string tag = file.substr(audio.size());
    EXPECT_EQ(tag.substr(0, 3), "TAG");
    EXPECT_EQ(tag.substr(3, 30), TagField(songs[i].SongTitle, 30));
    EXPECT_EQ(tag.substr(33, 30), TagField(songs[i].Artist, 30));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(SavedNames(), files);
}

// The radio panel's playlist streams: blocks of audio bytes, each ICY block followed by its
// metadata (a title, an empty one, or none). Without metaint the blocks run on as plain audio.
constexpr size_t kPanelMetaInt = 4000;

struct PanelStreamReply {
  std::string Head;
  std::string Body;
};

std::string PanelBlock(size_t i) { return std::string(kPanelMetaInt, static_cast<char>('a' + i % 26)); }

// kNoMeta: a block without metadata (length 0).
const char* const kNoMeta = "\x01";

std::string PanelMeta(const std::string& title) {
  if (title == kNoMeta) return std::string(1, '\0');
  std::string meta = "StreamTitle='" + title + "';StreamUrl='';";
  meta.resize((meta.size() + 15) / 16 * 16, '\0');
  return static_cast<char>(meta.size() / 16) + meta;
}

PanelStreamReply PanelPlain(size_t blocks) {
  PanelStreamReply r{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", ""};
  for (size_t i = 0; i < blocks; ++i) r.Body += PanelBlock(i);
  return r;
}

// A reply of plain audio blocks (no metadata interval) under the given status and ICY lines.
PanelStreamReply PanelIcyLines(const std::string& lines, size_t blocks) {
  PanelStreamReply r = PanelPlain(blocks);
  r.Head = lines + "Content-Type: audio/mpeg\r\n\r\n";
  return r;
}

// titles[i]: the metadata after block i ("" for none).
PanelStreamReply PanelIcy(const std::vector<std::string>& titles) {
  PanelStreamReply r{"ICY 200 OK\r\nicy-name:Scripted Radio\r\nContent-Type: audio/mpeg\r\nicy-metaint:" +
                    std::to_string(kPanelMetaInt) + "\r\n\r\n",
                ""};
  for (size_t i = 0; i < titles.size(); ++i) r.Body += PanelBlock(i) + PanelMeta(titles[i]);
  return r;
}

// The radio panel given a playlist: the stream it names is recorded and named by what that
// stream's reply says (plain audio, ICY metadata without a title, ICY titles from the first block
// or later, an empty title first), and a playlist naming another playlist is kept as it is.
TEST_F(EngineIcyDownloadPeer, APlaylistsStreamIsNamedByItsReply) {
  RButDefaultDown = 1;  // the panel's task starts at once
  // first: the file that begins with the stream's first audio (or holds the whole text).
  const std::string other = "[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:1/other.pls\nLength1=-1\n";
  const struct Case {
    const char* what;
    PanelStreamReply reply;
    std::vector<std::string> names;
    std::string first;
  } cases[] = {
      {"another playlist",
       {"HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length: " + std::to_string(other.size()) + "\r\n\r\n",
        other},
       {"station.pls"},
       "station.pls"},
      {"plain audio", PanelPlain(4), {"station.pls.mp3"}, "station.pls.mp3"},
      {"ICY lines, no metadata", PanelIcyLines("HTTP/1.0 200 OK\r\nicy-name:Scripted Radio\r\nicy-br:128\r\n", 4),
       {"station.mp3"}, "station.mp3"},
      {"an ICY status line alone", PanelIcyLines("ICY 200 OK\r\n", 4), {"station.mp3"}, "station.mp3"},
      {"metadata, never a title", PanelIcy({kNoMeta, kNoMeta, kNoMeta, kNoMeta}), {"station.mp3"}, "station.mp3"},
      {"empty titles only", PanelIcy({"", "", "", ""}), {"station.mp3"}, "station.mp3"},
      {"a title with the first block", PanelIcy({"A - One", kNoMeta, "B - Two", kNoMeta}), {"A - One.mp3", "B - Two.mp3"},
       "A - One.mp3"},
      {"the first title later", PanelIcy({kNoMeta, "A - One", kNoMeta, "B - Two", kNoMeta}), {"A - One.mp3", "B - Two.mp3"},
       "A - One.mp3"},
      {"an empty title first", PanelIcy({"", "A - One", kNoMeta, "B - Two", kNoMeta}),
       {"A - One.mp3", "B - Two.mp3", "station.pls.mp3"}, "station.pls.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(save_)) std::filesystem::remove_all(e.path());
    std::atomic<int> port{0};
    sqtest::ConnectionThreads peer([&](int fd) {
      const std::string request = sqtest::ReadUntil(fd, "\r\n\r\n");
      if (request.rfind("GET /station.pls ", 0) == 0) {
        const std::string host = "127.0.0.1:" + std::to_string(port.load());
        const std::string pls = "[playlist]\nNumberOfEntries=1\nFile1=http://" + host + "/live\nLength1=-1\n";
        sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length: " +
                                std::to_string(pls.size()) + "\r\n\r\n" + pls);
        return;
      }
      if (!sqtest::SendAll(fd, c.reply.Head + c.reply.Body)) return;
      sqtest::ReadToClose(fd, kWaitMs);
    });
    port = peer.Port();
    sqtest::RecordingRadioView panel;
    panel.link = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/station.pls";
    const RadioPanelActions actions = PanelActions();
    const int32_t n = PanelRecords(panel, actions, c.reply.Body.size());
    ASSERT_GT(n, 0);
    // A text ends by itself; a stream goes on until the user stops it.
    const bool text = c.reply.Body == other;
    if (!text) ButtRadioDownloadClick(panel, actions);
    ASSERT_TRUE(PumpUntil(
        [&] { return RunningTasks.Empty() && !WorkersAlive() && MainWindowQueue::Instance().Pending() == 0; }, kWaitMs));
    if (text) ResetRadioPanel(panel);  // as the hub does when the panel's task has ended
    EXPECT_EQ(SavedNames(), c.names);
    EXPECT_TRUE(ReadFile(save_ + c.first).substr(0, kPanelMetaInt) == (text ? other : PanelBlock(0))) << c.first;
    // The next case's task may take the same names.
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(n)->State = StateValues::Deleted;
  }
}

// A typed address's fragment is never sent and names nothing: the panel's request asks for the
// path alone, and neither the recording while it runs nor the file it leaves holds the fragment
// (an ICY station without titles, a reply of no audio type). A "#" in a query is the fragment's
// start as well; an escaped "#" is a part of the path and of the name.
TEST_F(EngineIcyDownloadPeer, ATypedAddressIsNamedWithoutItsFragment) {
  RButDefaultDown = 1;  // the panel's task starts at once
  // Audio blocks no text check takes for a text, each ICY block followed by empty metadata.
  const std::string audio(kPanelMetaInt, '\0');
  PanelStreamReply icy{"ICY 200 OK\r\nicy-name:Scripted Radio\r\nContent-Type: audio/mpeg\r\nicy-metaint:" +
                           std::to_string(kPanelMetaInt) + "\r\n\r\n",
                       ""};
  PanelStreamReply octet{"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n", ""};
  for (int i = 0; i < 4; ++i) {
    icy.Body += audio + std::string(1, '\0');
    octet.Body += audio;
  }
  const struct Case {
    const char* typed;
    PanelStreamReply reply;
    const char* asked;  // the request's target
    const char* name;   // the file left
  } cases[] = {
      {"/st/notitle#frag", icy, "/st/notitle", "notitle.mp3"},
      {"/files/f1.bin#part2", octet, "/files/f1.bin", "f1.bin"},
      {"/files/f1.bin?x=1#a/b.mp3", octet, "/files/f1.bin?x=1", "f1.bin"},
      {"/files/a%23b.bin", octet, "/files/a%23b.bin", "a%23b.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    for (const auto& e : std::filesystem::directory_iterator(save_)) std::filesystem::remove_all(e.path());
    std::mutex lock;
    std::string request;
    sqtest::ConnectionThreads peer([&](int fd) {
      const std::string head = sqtest::ReadUntil(fd, "\r\n\r\n");
      {
        std::lock_guard<std::mutex> g(lock);
        request = head.substr(0, head.find("\r\n"));
      }
      if (!sqtest::SendAll(fd, c.reply.Head + c.reply.Body)) return;
      sqtest::ReadToClose(fd, kWaitMs);
    });
    sqtest::RecordingRadioView panel;
    panel.link = "http://127.0.0.1:" + std::to_string(peer.Port()) + c.typed;
    const RadioPanelActions actions = PanelActions();
    const int32_t n = PanelRecords(panel, actions, c.reply.Body.size());
    ASSERT_GT(n, 0);
    // While it records: the task's path and every file beside it are without the fragment.
    std::string path;
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      path = TaskAt(n)->LocalPath;
    }
    EXPECT_EQ(path.find('#'), std::string::npos) << path;
    for (const std::string& name : SavedNames()) EXPECT_EQ(name.find('#'), std::string::npos) << name;
    ButtRadioDownloadClick(panel, actions);
    ASSERT_TRUE(PumpUntil(
        [&] { return RunningTasks.Empty() && !WorkersAlive() && MainWindowQueue::Instance().Pending() == 0; }, kWaitMs));
    EXPECT_EQ(SavedNames(), std::vector<std::string>{c.name}) << Log();
    EXPECT_EQ(ReadFile(save_ + c.name).substr(0, kPanelMetaInt), audio);
    {
      std::lock_guard<std::mutex> g(lock);
      EXPECT_EQ(request.substr(0, request.rfind(' ')), std::string("GET ") + c.asked);
    }
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAt(n)->State = StateValues::Deleted;
  }
}

}  // namespace

