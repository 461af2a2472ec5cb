// A station recorded end to end from the station page: the station's Start record queues the
// recording, the worker records icecast2's stream one tagged MP3 file per song, the songs reach
// the song list, the page's Stop ends it, and the MP3 information window reads and saves a tag.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/stations/song_list_commands.h"
#include "app/stations/station_page.h"
#include "engine/http_download.h"
#include "engine/icy_recorder.h"
#include "fake_station_page.h"
#include "hub_peer_fixture.h"
#include "peer_server.h"
#include "stations/id3v1.h"
#include "test_env.h"

namespace {

using sqtest::MakeTempDir;

// Runs ffprobe with its output sent to a file in a fresh temporary folder and returns that text. A
// failed run returns a message with the exit code instead, so the callers' searches for a tag fail
// and print the reason.
std::string Probe(const std::string& ffprobe, const std::string& path) {
  const std::string out = MakeTempDir("probe") + "/out.txt";
  // "nw=1" drops the section wrappers, which leaves plain lines such as "format_name=mp3" and
  // "TAG:title=First Song" to search for. The "file:" prefix keeps a colon in the path from being
  // taken for a protocol.
  const int rc = sqtest::RunProgram({ffprobe, "-v", "error", "-show_entries",
                                     "format=format_name:format_tags=title,artist", "-of", "default=nw=1",
                                     "file:" + path},
                                    "", out);
  return rc == 0 ? sqtest::ReadFile(out) : "ffprobe failed: " + std::to_string(rc);
}

// The song list as the workers ask for it.
struct SongListView : SongListRequests, StationTreeRequests {
  std::vector<std::string> rows;  // "task/song title"
  std::vector<int32_t> records;   // rows of the recordings list
  void AddMp3SongRow(int32_t taskNo, int32_t songNo, const std::string& title) override {
    rows.push_back(std::to_string(taskNo) + "/" + std::to_string(songNo) + " " + title);
  }
  // The overrides with empty bodies take calls whose effect no check here looks at; only rows and
  // records are compared.
  void SetMp3SongRowImage(int32_t, int32_t, int32_t) override {}
  void RemoveMp3SongRow(int32_t, int32_t) override {}
  void ShowMp3StreamSizes(int32_t, int32_t, const std::string&, const std::string&) override {}
  void AddStationRecordRow(int32_t taskNo) override { records.push_back(taskNo); }
  void RefreshStationTree() override {}
  void ShowStationChild(int32_t) override {}
  void RepaintStationRecords() override {}
};

class StationRecordingPeer : public sqtest::HubPeerTest {
 protected:
  void SetUp() override {
    // The model and the options are globals shared by the tests of this program, so they are reset
    // before this fixture sets its own values.
    ResetModel();
    InitDefaultOptions();
    save_ = MakeTempDir("stations") + "/";
    DefaultDownToPath = save_;
    RButDefaultDown = 1;
    CBoxAddDateToLocalFileName = false;
    CBoxAddTimeToLocalFileName = false;
    AutoShutDown = false;
    RetryWaitTime = 1;
    MaxReConnQuan = 3;
    MaxDownTaskQuan = 4;
    Canceldiskspacemonitor = true;
    InstallHttpDownloadDrivers();
    InstallIcyStreamRecorder();
    StartHub();
    InstallViews(&songs_);
    MakeBuiltinLiveBroadcasts();
    SetStationPage(&page_, &actions_);
  }
  void TearDown() override {
    // The page and its actions are members of the fixture, so the registered pointers are cleared
    // before these objects go away.
    SetStationPage(nullptr, nullptr);
    StopHub();
    InstallHttpDownloadDrivers();
  }
  // Number of songs the task has counted so far, 0 while there is no such task. The lock is held
  // for this one read only, so a PumpUntil that polls it leaves the workers free in between.
  int32_t Songs(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(n) ? TaskAt(n)->Icy().Mp3SongQuan : 0;
  }

  std::string save_;
  SongListView songs_;
  sqtest::FakeStationPage page_;
  StationPageActions actions_;
};

TEST_F(StationRecordingPeer, StartRecordOnTheStationPageRecordsTaggedSongs) {
  SQ_REQUIRE_PEER(icecast, "icecast2");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  sqtest::IcecastPeer peer;
  ASSERT_EQ(peer.Start(), "");
  const std::vector<std::string> titles = {"First Artist - First Song", "Second Artist - Second Song",
                                           "Third Artist - Third Song"};
  // Set before the recording starts, so that the first song already has its title.
  ASSERT_TRUE(peer.SetTitle(titles[0]));

  TLiveBroadcaseInfo station;
  station.LBKind = 1;
  station.LBParentID = 1;
  // One above the highest ID in use, so no other station shares it; the task's CategoryKey is
  // later compared with "!" and this number.
  station.LBID = MaxLiveBroadcastId() + 1;
  station.LBName = "Test Radio";
  station.LBURL = peer.MountUrl();
  station.LBStreamKind = 4;
  station.LBPimsQuan = 1;
  station.LBSplitTagSongs = 1;
  station.LBSaveFolder = save_;
  const int32_t entry = AppendLiveBroadcast(station);
  // The order matters: the station is appended before the tree is filled, and its node is selected
  // before the change handler and the button click run.
  FillLiveBroadcastTree(page_);
  page_.Select({page_.NodeOf(entry)});
  LiveBroadcaseVSTChange(page_);
  TButtStartRecordClick(page_);

  ASSERT_EQ(DownTaskQuan.load(), 1);
  const int32_t n = 1;
  EXPECT_EQ(TaskAt(n)->CategoryKey, "!" + std::to_string(station.LBID));
  EXPECT_EQ(songs_.records, (std::vector<int32_t>{n}));
  EXPECT_EQ(LiveBroadcast(entry)->LBRecQuan, 1);

  // Each new title waits until the song before it has been counted, so two changes can't run
  // together. For i = 0 the title is already set and one song is awaited; for i = 1 the second
  // title is sent and two are awaited.
  for (size_t i = 0; i < titles.size(); ++i) {
    if (i > 0) {
      ASSERT_TRUE(peer.SetTitle(titles[i]));
    }
    ASSERT_TRUE(PumpUntil([&] { return Songs(n) >= static_cast<int32_t>(i + 1); }, 30000))
        << "song " << i + 1 << peer.Logs();
  }
  // The fourth title closes the third song, which is then tagged.
  ASSERT_TRUE(peer.SetTitle("Fourth Artist - Fourth Song"));
  ASSERT_TRUE(PumpUntil([&] { return Songs(n) >= 4; }, 30000)) << peer.Logs();
  {
    // Still running after four titles: a title change starts a new song without ending the task.
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->State, StateValues::Running);
  }

  // The page's Stop for the selected recording.
  page_.selectedRecords = {n};
  ButtLiveStopClick(page_);
  // Waits for the tasks, the worker threads and the main window's queue alike, because the rows
  // and files are read without a lock from here on.
  ASSERT_TRUE(PumpUntil(
      [&] { return RunningTasks.Empty() && !WorkersAlive() && MainWindowQueue::Instance().Pending() == 0; }, 30000));

  // Every song reached the song list, in order.
  ASSERT_GE(songs_.rows.size(), 3u);
  // Songs are numbered from 1, so i = 1 expects "1/2 Second Artist - Second Song". A row for the
  // fourth song may follow and is not compared.
  for (size_t i = 0; i < titles.size(); ++i)
    EXPECT_EQ(songs_.rows[i], std::to_string(n) + "/" + std::to_string(i + 1) + " " + titles[i]);

  // Only the three songs closed by a title change are checked; the fourth was cut off by Stop.
  for (int32_t song = 1; song <= 3; ++song) {
    const TSongFileInfo s = SongFileInfo(n, song);
    SCOPED_TRACE(s.Path);
    ASSERT_TRUE(s.Valid);
    EXPECT_EQ(s.State, 2);
    const std::string probe = Probe(ffprobe, s.Path);
    EXPECT_NE(probe.find("format_name=mp3"), std::string::npos) << probe;
    // The title splits at " - ": in "First Artist - First Song" it is found at 12, so the artist
    // is the first 12 characters and the song name starts at 15.
    const std::string& t = titles[size_t(song - 1)];
    EXPECT_NE(probe.find("TAG:title=" + t.substr(t.find(" - ") + 3)), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:artist=" + t.substr(0, t.find(" - "))), std::string::npos) << probe;
  }

  // The information window reads the second song's tag and saves a new one.
  TMp3InfoForm form;
  Mp3InfoFormShow(form, n, 2);
  EXPECT_EQ(form.Title, "Second Song");
  EXPECT_EQ(form.Artist, "Second Artist");
  form.Title = "Renamed Song";
  form.Album = "Live";
  EXPECT_TRUE(Mp3InfoFormSave(form, n, 2).Closed);
  // Probed again from the file itself, to show that the save changed the tag and left the file
  // readable as MP3.
  const std::string probe = Probe(ffprobe, SongFileInfo(n, 2).Path);
  EXPECT_NE(probe.find("TAG:title=Renamed Song"), std::string::npos) << probe;
  EXPECT_NE(probe.find("format_name=mp3"), std::string::npos) << probe;
  // Probe asks ffprobe for title and artist only, so the album is read back through ReadId3v1.
  EXPECT_EQ(ReadId3v1(n, 2).Album, "Live");
}

}  // namespace
