#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/stations/song_list_commands.h"
#include "platform/utf8_text.h"
#include "task_flow_fixture.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/task_family.h"
#include "tasks/task_status.h"
#include "view/main_messages.h"

namespace {

using sqtest::Exists;
using sqtest::TaskFlowTest;

TEST(TaskStartMessage, ConnectionAndModeSurviveTheRoundTrip) {
  struct Case {
    int32_t conn, mode;
    int64_t lparam;
  } cases[] = {{1, 1, 11}, {1, 2, 12}, {9, 3, 93}, {10, 3, 103}, {12, 1, 121}, {250, 3, 2503}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeConnStart(c.conn, c.mode), c.lparam);
    int32_t conn = -1, mode = -1;
    ASSERT_TRUE(DecodeConnStart(c.lparam, conn, mode)) << c.lparam;
    EXPECT_EQ(conn, c.conn);
    EXPECT_EQ(mode, c.mode);
  }
  for (int64_t bad : {0, 5, 10, 14, 20, -11}) {
    int32_t conn = -1, mode = -1;
    EXPECT_FALSE(DecodeConnStart(bad, conn, mode)) << bad;
    EXPECT_EQ(conn, 0);
    EXPECT_EQ(mode, 0);
  }
}

class TaskStartTest : public TaskFlowTest {
 protected:
  // A task waiting in state 6, as the queue pump hands it over (taken out of the queue).
  int32_t AddWaiting(const std::string& url, int32_t state = 6) {
    EXPECT_TRUE(AddDownTask({.Url = url}));
    int32_t n = DownTaskQuan.load();
    TaskAt(n)->State = state;
    return n;
  }
  std::vector<TMessage> Starts() { return Posted(WM_STARTDOWNTHREAD); }
};

TEST_F(TaskStartTest, FreshStartPostsConnectionOneModeOne) {
  int32_t n = AddWaiting("http://h/a.mp3");
  StartDownTask(n);
  auto s = Starts();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].WParam, n);
  EXPECT_EQ(s[0].LParam, 11);
  const DownTaskInfo* t = TaskAt(n);
  EXPECT_EQ(t->State, 1);
  EXPECT_EQ(t->StatusText, "Ripping ... ");
  EXPECT_EQ(t->NameTaken, 1);
  EXPECT_EQ(t->Icy().NewSongPending, 1);
  EXPECT_EQ(RunningTaskQuan.load(), 1);
  EXPECT_EQ(RunningTasks.Snapshot(), (std::vector<std::string>{std::to_string(n)}));
  EXPECT_TRUE(taskView.Refreshed(n));
  EXPECT_GE(taskView.categoryRefreshes, 1);
  std::lock_guard<std::mutex> g(HistoryLock);
  ASSERT_FALSE(HistoryInfos.empty());
  EXPECT_EQ(HistoryInfos.back().HistoryMessage, "Start to download");
  EXPECT_EQ(HistoryInfos.back().HistoryURL, "http://h/a.mp3");
}

TEST_F(TaskStartTest, ResumeWithItsPartialFilePostsModeTwo) {
  int32_t n = AddWaiting("http://h/a.mp3", 5);
  DownTaskInfo* t = TaskAt(n);
  t->Segments.resize(2);
  t->Segments[0].SegState = 2;
  t->Segments[1].SegState = 0;
  t->SegmentQuan = 2;
  t->BytesReceived = 4096;
  t->ConfirmedProtocol = 1;
  sqtest::WriteFile(t->LocalPath + ".kaplo", "partial");
  StartDownTask(n);
  auto s = Starts();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].LParam, 12);
  EXPECT_EQ(t->BytesReceived, 4096);  // nothing was reset
  EXPECT_TRUE(Exists(t->LocalPath + ".kaplo"));
}

TEST_F(TaskStartTest, RestartModeRules) {
  struct Case {
    const char* what;
    int32_t state;
    uint8_t kind, live;
    int32_t resumable;
    std::vector<int32_t> segStates;
    int32_t want;
    int64_t total = 0;
    int32_t percent = 0;
  } cases[] = {
      {"queued on creation", 6, 0, 0, 1, {0}, 1},
      {"started by command, unfinished segment", 5, 0, 0, 1, {2, 1}, 2},
      {"started by command, all segments finished", 5, 0, 0, 1, {2, 2}, 1},
      {"started by command, no segments", 5, 0, 0, 1, {}, 1},
      {"live stream", 5, 1, 1, 1, {0}, 1},
      {"QuickTime", 5, 3, 0, 1, {0}, 1},
      {"not resumable", 5, 0, 0, 0, {0}, 1},
      {"RTMP with nothing recorded: fresh", 5, 6, 0, 1, {0}, 1},
      {"RTMP with a recording: resume", 5, 6, 1, 1, {}, 2, 4096},
      {"stopped RTMP with a recording: resume", 0, 6, 0, 1, {}, 2, 4096},
      {"finished RTMP: fresh", 5, 6, 0, 1, {}, 1, 4096, 100},
      {"RTMP queued on creation: fresh", 6, 6, 1, 1, {}, 1, 4096},
      {"other state: fresh", 3, 0, 0, 1, {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t n = AddWaiting("http://h/x", c.state);
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = c.kind;
    t->Stream().IsLive = c.live;
    t->Resumable = c.resumable;
    t->TotalSize = c.total;
    t->Percent = c.percent;
    for (int32_t st : c.segStates) {
      TDownSegmentInfo seg;
      seg.SegState = st;
      t->Segments.push_back(seg);
    }
    t->SegmentQuan = static_cast<int32_t>(t->Segments.size());
    EXPECT_EQ(DecideRestartMode(n), c.want);
    EXPECT_EQ(t->Resumable, 1);
  }
}

// A fresh start forgets that a stream was live, except for RTMP, whose stream never says so.
TEST_F(TaskStartTest, FreshStartKeepsOnlyTheRtmpLiveMark) {
  for (const uint8_t kind : {StreamKindValues::WindowsMedia, StreamKindValues::RealMedia, StreamKindValues::Rtmp}) {
    SCOPED_TRACE(int(kind));
    const int32_t n = AddWaiting("http://h/x", 6);
    TaskAt(n)->StreamKind = kind;
    TaskAt(n)->Stream().IsLive = 1;
    ASSERT_TRUE(PrepareTaskFiles(n));
    EXPECT_EQ(TaskAt(n)->ReadStream().IsLive, kind == StreamKindValues::Rtmp ? 1 : 0);
  }
}

TEST_F(TaskStartTest, NotResumableStartsFreshAndDropsItsPartialFile) {
  int32_t n = AddWaiting("http://h/a.mp3", 5);
  DownTaskInfo* t = TaskAt(n);
  t->Segments.resize(1);
  t->SegmentQuan = 1;
  t->BytesReceived = 10;
  t->Resumable = 0;
  sqtest::WriteFile(t->LocalPath + ".kaplo", "old");
  StartDownTask(n);
  auto s = Starts();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].LParam, 11);
  EXPECT_EQ(t->Resumable, 1);
  EXPECT_EQ(t->BytesReceived, 0);
  EXPECT_FALSE(Exists(t->LocalPath + ".kaplo"));
}

TEST_F(TaskStartTest, RefusedStarts) {
  struct Case {
    const char* what;
    std::string url;
    const char* folder;  // "@" = the download folder
    uint8_t confirmed;   // resume by this protocol with its partial file missing; 0 fresh
    uint8_t kind;
    bool addressError = false;  // refused as an address no request can carry
  } cases[] = {
      {"empty folder", "http://h/a.mp3", "", 0, 4},
      {"relative folder", "http://h/a.mp3", "downloads/", 0, 4},
      {"https address", "https://h/a.mp3", "@", 0, 4},
      {"unknown scheme", "gopher://h/a", "@", 0, 4},
      {"MMS resume without its .kaplo", "mms://h/a.wmv", "@", 2, 4},
      {"FTP resume without its .kaplo", "ftp://h/a.zip", "@", 5, 4},
      {"HTTP resume without its .kaplo", "http://h/a.mp3", "@", 1, 4},
      {"RTMP with a bad folder gives its run slot back", "rtmp://h/a", "", 0, 6},
      // No FTP command or RTMP connect can carry a control byte: such an address is no address.
      {"FTP path with a line break", "ftp://h/a\r\nDELE b", "@", 0, 0, true},
      {"FTP login with a tab", "ftp://me:p\tw@h/a.zip", "@", 0, 0, true},
      {"FTP host with a NUL", std::string("ftp://h\0x/a.zip", 15), "@", 0, 0, true},
      {"RTMP play path with DEL, its run slot given back", "rtmp://h/app/a\x7F", "@", 0, 6, true},
  };
  int32_t errors = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    posted.clear();
    taskView.categoryRefreshes = 0;
    int32_t n = AddWaiting(c.url, c.confirmed ? 5 : 6);
    taskView.refreshed.clear();
    DownTaskInfo* t = TaskAt(n);
    std::string folder = c.folder;
    if (folder == "@") folder = DownloadFolder;
    t->SaveFolder = folder;
    t->LocalPath = folder + "a.bin";
    t->StreamKind = c.kind;
    if (c.confirmed) {
      t->ConfirmedProtocol = c.confirmed;
      t->Segments.resize(1);
      t->SegmentQuan = 1;
      t->BytesReceived = 100;
    }
    StartDownTask(n);
    EXPECT_EQ(t->State, 3);
    // The status text says why.
    EXPECT_EQ(t->StatusText.rfind("Error. ", 0), 0u) << t->StatusText;
    EXPECT_GT(t->StatusText.size(), std::string("Error. ").size()) << t->StatusText;
    if (c.addressError) {
      EXPECT_EQ(t->StatusText, "Error. " + TxtAddURLErrorNowSupportHTTPFTP);
    }
    EXPECT_EQ(ErrorTaskQuan.load(), ++errors);
    EXPECT_TRUE(Starts().empty());
    EXPECT_EQ(RunningTasks.IndexOf(n), -1);
    EXPECT_EQ(RunningTaskQuan.load(), 0);
    EXPECT_EQ(BusyRunSlotQuan.load(), 0);
    EXPECT_EQ(t->ReadStream().RunSlot, 0);
    EXPECT_TRUE(taskView.Refreshed(n));
    EXPECT_EQ(taskView.categoryRefreshes, 1);
    EXPECT_EQ(t->NameTaken, 0) << "a refused start takes no name";
  }
  EXPECT_TRUE(view.Saw("StopTrayAnimation"));  // nothing runs or waits
}

// The families whose requests write a control byte as "%XX" start such an address, and an FTP or
// RTMP address whose control bytes are escapes already is an address like any other.
TEST_F(TaskStartTest, ControlBytesThatRequestsEscapeDoNotStopAStart) {
  for (const char* url : {"http://h/a?x=1\nhttp://h/b", "mms://h/a\tb.wmv", "rtsp://h/a\x7F.rm",
                          "pnm://h/a\x01.rm", "mmsh://h/a\r\nb", "ftp://h/a%0D%0Ab.zip",
                          "rtmp://h/app/a%0Ab", "ftp://h/caf\xE9.zip"}) {
    SCOPED_TRACE(url);
    posted.clear();
    const int32_t n = AddWaiting(url);
    StartDownTask(n);
    EXPECT_EQ(TaskAt(n)->State, 1) << TaskAt(n)->StatusText;
    EXPECT_EQ(Starts().size(), 1u);
  }
}

TEST_F(TaskStartTest, RealMediaResumeChecksEveryOpenPart) {
  int32_t n = AddWaiting("rtsp://h/a.rm", 5);
  DownTaskInfo* t = TaskAt(n);
  t->ConfirmedProtocol = 3;
  t->Segments.resize(1);
  t->SegmentQuan = 1;
  t->Stream().LastTimestamp = 5000;
  t->PartFiles().PartRecs.resize(2);
  t->PartFiles().PartRecs[0].PartID = 1;
  t->PartFiles().PartRecs[0].PartDone = 1;  // joined: not needed
  t->PartFiles().PartRecs[1].PartID = 2;
  t->PartFiles().PartRecQuan = 2;
  sqtest::WriteFile(t->LocalPath + ".kaplo2", "x");
  StartDownTask(n);
  ASSERT_EQ(Starts().size(), 1u);
  EXPECT_EQ(t->State, 1);

  int32_t m = AddWaiting("rtsp://h/b.rm", 5);
  DownTaskInfo* u = TaskAt(m);
  u->ConfirmedProtocol = 3;
  u->Segments.resize(1);
  u->SegmentQuan = 1;
  u->Stream().LastTimestamp = 5000;
  u->PartFiles().PartRecs.resize(1);
  u->PartFiles().PartRecs[0].PartID = 7;
  u->PartFiles().PartRecQuan = 1;
  StartDownTask(m);
  EXPECT_EQ(u->State, 3);
}

TEST_F(TaskStartTest, NothingWhileStoppingOrForNoTask) {
  int32_t n = AddWaiting("http://h/a.mp3");
  StoppingAllTasks.store(true);
  StartDownTask(n);
  StoppingAllTasks.store(false);
  StartDownTask(0);
  StartDownTask(99);
  EXPECT_EQ(TaskAt(n)->State, 6);
  EXPECT_TRUE(Starts().empty());
  EXPECT_EQ(RunningTaskQuan.load(), 0);
}

TEST_F(TaskStartTest, CountersSitesStationsAndEpisodes) {
  TQKSiteInfo site;
  site.SiteURL = "http://H";
  SiteInfos.Append(site);
  TLiveBroadcaseInfo st;
  st.LBKind = 1;
  st.LBID = 4;
  st.LBPimsQuan = 1;
  st.LBSaveFolder = DownloadFolder;
  AppendLiveBroadcast(st);

  int32_t a = AddWaiting("http://h/a.mp3");
  ASSERT_TRUE(AddDownTask({.TaskKind = 2, .Url = "http://x/check", .Category = "30"}));
  int32_t check = DownTaskQuan.load();
  TaskAt(check)->State = 6;
  ASSERT_TRUE(AddDownTask({.Url = "http://x/live", .Category = "!4"}));
  int32_t rec = DownTaskQuan.load();
  TaskAt(rec)->State = 6;

  StartDownTask(a);
  StartDownTask(check);
  StartDownTask(rec);
  EXPECT_EQ(SiteAt(1)->SiteRunningQuan, 1);
  EXPECT_EQ(RunningTaskQuan.load(), 2);  // a media check is not counted
  EXPECT_EQ(RunningTasks.Count(), 3);
  EXPECT_EQ(LiveBroadcast(1)->LBState, 1);
  EXPECT_TRUE(view.Saw("RefreshStationTree"));
  EXPECT_EQ(Starts().size(), 3u);
}

TEST_F(TaskStartTest, ShownTaskClearsTheConnectionLog) {
  int32_t n = AddWaiting("http://h/a.mp3");
  TaskAt(n)->PimDownLogs[0].LogLineQuan = 3;
  SelTaskNo.store(n);
  SelConnNo.store(1);
  StartDownTask(n);
  EXPECT_TRUE(view.Saw("ClearConnLogList"));
  EXPECT_EQ(TaskAt(n)->PimDownLogs[0].LogLineQuan, 0);
}

TEST_F(TaskStartTest, RtmpTaskHoldsARunSlot) {
  int32_t n = AddWaiting("rtmp://h/app<playpath>clip");
  TaskAt(n)->StreamKind = 6;
  StartDownTask(n);
  EXPECT_EQ(TaskAt(n)->ReadStream().RunSlot, 1);
  EXPECT_EQ(RunSlots[0].load(), 1);
  EXPECT_EQ(BusyRunSlotQuan.load(), 1);
  EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(TaskStartTest, FailurePartWayGivesBackWhatItTook) {
  TQKSiteInfo site;
  site.SiteURL = "rtmp://h";
  SiteInfos.Append(site);
  TLiveBroadcaseInfo st;
  st.LBKind = 1;
  st.LBID = 9;
  st.LBPimsQuan = 1;
  st.LBSaveFolder = DownloadFolder;
  AppendLiveBroadcast(st);
  ASSERT_TRUE(AddDownTask({.Url = "rtmp://h/app<playpath>clip", .Category = "!9"}));
  int32_t n = DownTaskQuan.load();
  DownTaskInfo* t = TaskAt(n);
  t->State = 6;
  t->StreamKind = 6;
  view.throwOn = "RefreshStationTree";  // after the counters and lists were taken
  StartDownTask(n);
  EXPECT_EQ(t->State, 0);
  EXPECT_FALSE(t->StatusText.empty());
  EXPECT_EQ(RunningTaskQuan.load(), 0);
  EXPECT_EQ(RunningTasks.IndexOf(n), -1);
  EXPECT_EQ(BusyRunSlotQuan.load(), 0);
  EXPECT_EQ(t->ReadStream().RunSlot, 0);
  for (const auto& s : RunSlots) EXPECT_EQ(s.load(), 0);
  EXPECT_EQ(SiteAt(1)->SiteRunningQuan, 0);
  EXPECT_TRUE(Starts().empty());
}

class TaskStartPrepare : public TaskFlowTest {
 protected:
  int32_t AddTask(const std::string& url) {
    EXPECT_TRUE(AddDownTask({.Url = url}));
    return DownTaskQuan.load();
  }
  // The commands that start a task or delete its files.
  enum class Command { Start, AgainUnfinished, AgainFinished, CategoryDelete, SongDelete };
  static constexpr std::pair<Command, const char*> kCommands[] = {
      {Command::Start, "first start"},
      {Command::AgainUnfinished, "Download again, unfinished"},
      {Command::AgainFinished, "Download again, finished"},
      {Command::CategoryDelete, "category delete with files"},
      {Command::SongDelete, "song list Delete with files"},
  };
  // The only category: 31, below the tasks' 30, for the category delete. Its position.
  static int32_t CategoryBelowTheTasks() {
    FileCategories.Clear();
    QKFileCategory cat;
    cat.CategoryID = 31;
    cat.ParentID = 30;
    return FileCategories.Append(cat);
  }
};

TEST_F(TaskStartPrepare, UnfinishedTaskLosesItsResumeAndPartFiles) {
  int32_t n = AddTask("http://h/song.mp3");
  DownTaskInfo* t = TaskAt(n);
  const std::string p = t->LocalPath;
  for (const char* suffix : {"", ".kaplo", ".rii", ".kaplo3", ".rdi3", ".kaplo4", ".rdi4", ".kaplo9"})
    sqtest::WriteFile(p + suffix, "x");
  t->PartFiles().PartRecs.resize(2);
  t->PartFiles().PartRecs[0].PartID = 3;
  t->PartFiles().PartRecs[1].PartID = 4;
  t->PartFiles().PartRecQuan = 2;
  t->PartFiles().PartQuan = 2;
  t->Segments.resize(3);
  t->SegmentQuan = 3;
  t->BytesReceived = 5;
  t->Percent = 40;
  t->Mirrors.resize(2);
  t->MirrorQuan = 2;
  t->RedirectURL = "http://elsewhere/";
  t->PimDownLogs[0].SegmentNo = 2;
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_TRUE(Exists(p));  // an unfinished task's target is not touched
  for (const char* gone : {".kaplo", ".rii", ".kaplo3", ".rdi3", ".kaplo4", ".rdi4"})
    EXPECT_FALSE(Exists(p + gone)) << gone;
  EXPECT_TRUE(Exists(p + ".kaplo9"));  // no part record names it
  EXPECT_TRUE(t->PartFiles().PartRecs.empty());
  EXPECT_EQ(t->PartFiles().PartRecQuan, 0);
  EXPECT_EQ(t->PartFiles().PartQuan, 0);
  EXPECT_TRUE(t->Segments.empty());
  EXPECT_EQ(t->SegmentQuan, 0);
  EXPECT_EQ(t->BytesReceived, 0);
  EXPECT_EQ(t->Percent, 0);
  EXPECT_EQ(t->ReadReply().ServerSize, -1);
  EXPECT_EQ(t->MirrorQuan, 0);  // stream kind 4 loses its mirrors
  EXPECT_TRUE(t->RedirectURL.empty());
  EXPECT_EQ(t->PimDownLogs[0].SegmentNo, 0);
  EXPECT_TRUE(view.Saw("ResetTaskRow " + std::to_string(n)));
  EXPECT_EQ(t->LocalPath, p);
}

TEST_F(TaskStartPrepare, FinishedTaskLosesItsFileAndGetsANewOrderNumber) {
  int32_t a = AddTask("http://h/a.mp3");
  int32_t n = AddTask("http://h/b.mp3");
  DownTaskInfo* t = TaskAt(n);
  DownTasks.SetSeqNo(a, 40);
  t->Percent = 100;
  sqtest::WriteFile(t->LocalPath, "done");
  sqtest::WriteFile(t->LocalPath + ".kaplo", "stale");
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_FALSE(Exists(t->LocalPath));
  EXPECT_TRUE(Exists(t->LocalPath + ".kaplo"));
  EXPECT_EQ(t->SeqNo, 41);
  EXPECT_EQ(t->Percent, 0);
}

// A finished recording started again deletes the file it names only when no other task's record
// names it too (a song of another recording included); a recording that names no file (its songs
// all gone) deletes nothing, not a ".rii" or ".kaplo" of the working folder either.
TEST_F(TaskStartPrepare, ARecordingDeletesOnlyAFileItAloneNames) {
  const std::string work = sqtest::MakeTempDir("work");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(work);
  struct Back {
    std::filesystem::path dir;
    ~Back() { std::filesystem::current_path(dir); }
  } back{before};
  for (const char* name : {".rii", ".kaplo"}) sqtest::WriteFile(work + "/" + name, "x");

  const struct {
    const char* what;
    const char* named;  // the task's file ("" none)
    bool otherSong;     // another recording lists a song with that file
    bool deleted;
  } cases[] = {
      {"its own last song", "Own - Song.mp3", false, true},
      {"another recording's song", "Taken - Song.mp3", true, false},
      {"no file", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t other = AddTask("http://h/other.mp3");
    const int32_t n = AddTask("http://h/live");
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = StreamKindValues::Mp3Stream;
    t->State = StateValues::Finished;
    t->Percent = 100;
    t->FileName = c.named;
    t->LocalPath = *c.named ? DownloadFolder + c.named : "";
    const std::string path = DownloadFolder + (*c.named ? c.named : "x");
    sqtest::WriteFile(path, "song");
    if (c.otherSong) {
      TaskAt(other)->Icy().Mp3Songs = {{c.named, DownloadFolder, c.named, 4, 2}};
      TaskAt(other)->Icy().Mp3SongQuan = 1;
    }
    ASSERT_TRUE(PrepareTaskFiles(n));
    EXPECT_EQ(Exists(path), !c.deleted);
    for (const char* name : {".rii", ".kaplo"}) EXPECT_TRUE(Exists(work + "/" + name)) << name;
    TaskAt(other)->State = TaskAt(n)->State = StateValues::Deleted;
  }
}

// A live Windows Media recording cannot be fetched again: a new run keeps its finished file.
TEST_F(TaskStartPrepare, FinishedLiveWindowsMediaRecordingKeepsItsFile) {
  struct Case {
    const char* Name;
    uint8_t Kind;
    uint8_t Live;
    bool Kept;
  };
  const Case cases[] = {{"live Windows Media", StreamKindValues::WindowsMedia, 1, true},
                        {"on-demand Windows Media", StreamKindValues::WindowsMedia, 0, false},
                        {"MP3 stream", StreamKindValues::Mp3Stream, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case a path of its own: another task's file at the same path is never deleted.
    int32_t n = AddTask("http://h/live" + std::to_string(DownTaskQuan.load()) + ".wmv");
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = c.Kind;
    t->Stream().IsLive = c.Live;
    t->Percent = 100;
    const std::string path = t->LocalPath;
    sqtest::WriteFile(path, "recorded");
    ASSERT_TRUE(PrepareTaskFiles(n));
    EXPECT_EQ(Exists(path), c.Kept);
    EXPECT_EQ(t->ReadStream().IsLive, 0);
    EXPECT_EQ(t->Percent, 0);
  }
}

TEST_F(TaskStartPrepare, QuickTimeCaptureLosesEveryRoundOfFrames) {
  // Finished (the built file is replaced) or not, no frame file of an earlier run stays: the
  // next capture's first round must be ".kaplo" again.
  for (int32_t percent : {100, 40}) {
    SCOPED_TRACE(percent);
    int32_t n = AddTask("rtsp://h/clip" + std::to_string(percent) + ".mov");
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = StreamKindValues::QuickTime;
    t->Percent = percent;
    const std::string p = t->LocalPath;
    for (const char* suffix : {"", ".kaplo", ".kaplo1", ".kaplo2"}) sqtest::WriteFile(p + suffix, "x");
    ASSERT_TRUE(PrepareTaskFiles(n));
    for (const char* gone : {".kaplo", ".kaplo1", ".kaplo2"}) EXPECT_FALSE(Exists(p + gone)) << gone;
    EXPECT_EQ(Exists(p), percent != 100);
  }
}

// A task of the same name as another one leaves the other's files alone (here a QuickTime
// capture kept beside its finished file) and is numbered; a deleted task's files are nobody's.
TEST_F(TaskStartPrepare, AnotherTasksFilesAtTheSamePathStay) {
  const struct {
    const char* what;
    bool firstDeleted;
    const char* secondName;
  } cases[] = {
      {"first task in the list", false, "cap0[1].mov"},
      {"first task deleted", true, "cap1.mov"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = "rtsp://h/cap" + std::to_string(i++) + ".mov";
    const int32_t first = AddTask(url);
    TaskAt(first)->StreamKind = StreamKindValues::QuickTime;
    ASSERT_TRUE(PrepareTaskFiles(first));
    const std::string p = TaskAt(first)->LocalPath;
    TaskAt(first)->Percent = 100;
    TaskAt(first)->State = c.firstDeleted ? StateValues::Deleted : StateValues::Finished;
    for (const char* suffix : {"", ".kaplo", ".kaplo1", ".hdr"}) sqtest::WriteFile(p + suffix, suffix);
    const int32_t second = AddTask(url);
    TaskAt(second)->StreamKind = StreamKindValues::QuickTime;
    ASSERT_TRUE(PrepareTaskFiles(second));
    EXPECT_EQ(TaskAt(second)->FileName, c.secondName);
    EXPECT_EQ(TaskAt(first)->LocalPath, p);
    EXPECT_TRUE(Exists(p));
    EXPECT_TRUE(Exists(p + ".hdr"));
    for (const char* frames : {".kaplo", ".kaplo1"}) EXPECT_EQ(Exists(p + frames), !c.firstDeleted) << frames;
  }
}

// A QuickTime capture stays its task's under the name it was written with, though the build
// numbered the task's file (a file stood at the name): a recording or a download of that name
// leaves the capture alone and is numbered; a deleted task's capture is nobody's; the task
// itself, started again, takes the name back.
TEST_F(TaskStartPrepare, ACaptureKeptUnderAnEarlierNameStaysItsTasks) {
  const struct {
    const char* what;
    const char* scheme;  // of the task started
    bool firstDeleted, sameTask;
    const char* named;  // behind the name's stem after the start
    bool framesKept;
  } cases[] = {
      {"a recording of the name", "rtsp", false, false, "[2].mov", true},
      {"a download of the name", "http", false, false, "[2].mov", true},
      {"the first task deleted", "rtsp", true, false, ".mov", false},
      {"the first task started again", "rtsp", false, true, ".mov", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stem = "kept" + std::to_string(i++);
    const int32_t first = AddTask("rtsp://h/" + stem + ".mov");
    DownTaskInfo* f = TaskAt(first);
    f->StreamKind = StreamKindValues::QuickTime;
    ASSERT_TRUE(PrepareTaskFiles(first));
    // Captured under the name, built as the next free one.
    const std::string p = f->LocalPath;
    f->QtCapturePath = p;
    for (const char* suffix : {".kaplo", ".kaplo1", ".hdr"}) sqtest::WriteFile(p + suffix, suffix);
    f->FileName = stem + "[1].mov";
    f->LocalPath = DownloadFolder + f->FileName;
    sqtest::WriteFile(f->LocalPath, "built");
    f->Percent = 100;
    f->State = c.firstDeleted ? StateValues::Deleted : StateValues::Finished;

    const int32_t started = c.sameTask ? first : AddTask(std::string(c.scheme) + "://h/" + stem + ".mov");
    if (std::string(c.scheme) == "rtsp") TaskAt(started)->StreamKind = StreamKindValues::QuickTime;
    ASSERT_TRUE(PrepareTaskFiles(started));
    EXPECT_EQ(TaskAt(started)->FileName, stem + c.named);
    for (const char* frames : {".kaplo", ".kaplo1"}) EXPECT_EQ(Exists(p + frames), c.framesKept) << frames;
    EXPECT_EQ(sqtest::ReadFile(p + ".hdr"), ".hdr");
    // Only the task's own finished file goes when it starts again.
    EXPECT_EQ(Exists(DownloadFolder + stem + "[1].mov"), !c.sameTask);
  }
}

// Another task's file whose name is a task's name with a suffix the program writes beside a
// final name ("x.kaplo" finished as a download of its own, say), for each command that starts
// the task or deletes its files: the other file stays byte for byte, the task's own files go,
// and a run takes the next free name. (The task list's Delete removes no file; the category
// delete is the delete with files.)
TEST_F(TaskStartPrepare, AnotherTasksFileBesideTheNameStays) {
  const std::vector<std::string> suffixes = {"", ".kaplo", ".kaplo1", ".kaplo2", ".hdr", ".ffi", ".strm0", ".rii", ".rdi1"};
  const int32_t catPos = CategoryBelowTheTasks();
  int i = 0;
  for (const auto& [command, what] : kCommands) {
    for (const std::string& suffix : suffixes) {
      SCOPED_TRACE(std::string(what) + ", other task's file x" + suffix);
      const std::string stem = "x" + std::to_string(i++);
      const std::string base = DownloadFolder + stem;
      const std::string others = "other's " + suffix;
      const int32_t other = AddTask("http://elsewhere/" + stem + suffix);
      ASSERT_EQ(TaskAt(other)->LocalPath, base + suffix);
      TaskAt(other)->State = StateValues::Finished;
      TaskAt(other)->Percent = 100;
      sqtest::WriteFile(base + suffix, others);

      const int32_t n = AddTask("http://h/" + stem);
      DownTaskInfo* t = TaskAt(n);
      ASSERT_EQ(t->LocalPath, base);
      // The task's own files of an earlier run, where the other's file is not.
      std::vector<std::string> own;
      if (command == Command::AgainUnfinished) {
        t->Percent = 40;
        t->PartFiles().PartRecs.resize(2);
        t->PartFiles().PartRecs[0].PartID = 1;
        t->PartFiles().PartRecs[1].PartID = 2;
        t->PartFiles().PartRecQuan = 2;
        own = {".kaplo", ".kaplo1", ".kaplo2", ".rii", ".rdi1", ".rdi2"};
      } else if (command == Command::AgainFinished || command == Command::CategoryDelete) {
        t->Percent = 100;
        t->State = StateValues::Finished;
        own = {""};
        if (command == Command::CategoryDelete) {
          own.insert(own.end(), {".kaplo", ".kaplo1", ".kaplo2"});
          t->CategoryKey = "31";
        }
      } else if (command == Command::SongDelete) {
        // A recording whose song was saved under the name when it was free.
        t->StreamKind = StreamKindValues::Mp3Stream;
        t->State = StateValues::Finished;
        t->Icy().Mp3Songs = {{stem + suffix, DownloadFolder, "A - Song", 9, 2}};
        t->Icy().Mp3SongQuan = 1;
      }
      std::erase(own, suffix);
      for (const std::string& o : own) sqtest::WriteFile(base + o, "own");

      switch (command) {
        case Command::Start:
        case Command::AgainUnfinished:
        case Command::AgainFinished:
          ASSERT_TRUE(PrepareTaskFiles(n));
          EXPECT_EQ(t->FileName, stem + "[1]");
          EXPECT_EQ(t->LocalPath, base + "[1]");
          break;
        case Command::CategoryDelete: DeleteCategoryTasks(catPos, true); break;
        case Command::SongDelete:
          EXPECT_EQ(DeleteSongRows({{n, 1}}, true), (std::vector<TSongRef>{{n, 1}}));
          EXPECT_EQ(t->Icy().Mp3Songs[0].SongState, 4);
          break;
      }
      EXPECT_EQ(sqtest::ReadFile(base + suffix), others);
      EXPECT_EQ(TaskAt(other)->LocalPath, base + suffix);
      // Another task of the very path keeps every file there; else the task's own files went.
      for (const std::string& o : own) EXPECT_EQ(Exists(base + o), suffix.empty()) << o;
      TaskAt(other)->State = TaskAt(n)->State = StateValues::Deleted;
    }
  }
  FileCategories.Clear();
}

// A task waiting for its first start has written nothing at the name it was added with: the
// commands that start a task again or delete its files take that task's own files at the same
// path as they take any of its own, and a run is numbered past the waiting task's name, which
// that task takes as it starts.
TEST_F(TaskStartPrepare, AWaitingTasksNameKeepsNoFileOfAnotherTask) {
  const int32_t catPos = CategoryBelowTheTasks();
  int i = 0;
  for (const auto& [command, what] : kCommands) {
    if (command == Command::Start) continue;  // a first start deletes nothing of its own
    SCOPED_TRACE(what);
    const std::string stem = "w" + std::to_string(i++);
    const std::string base = DownloadFolder + stem;
    const int32_t n = AddTask("http://h/" + stem);
    DownTaskInfo* t = TaskAt(n);
    ASSERT_TRUE(PrepareTaskFiles(n));
    ASSERT_EQ(t->LocalPath, base);
    std::vector<std::string> own;
    if (command == Command::AgainUnfinished) {
      t->State = StateValues::Stopped;
      t->Percent = 40;
      own = {".kaplo"};
    } else if (command == Command::SongDelete) {
      t->StreamKind = StreamKindValues::Mp3Stream;
      t->State = StateValues::Finished;
      t->Icy().Mp3Songs = {{stem, DownloadFolder, "A - Song", 9, 2}};
      t->Icy().Mp3SongQuan = 1;
      own = {""};
    } else {
      t->State = StateValues::Finished;
      t->Percent = 100;
      own = {""};
      if (command == Command::CategoryDelete) {
        own.push_back(".kaplo");
        t->CategoryKey = "31";
      }
    }
    for (const std::string& o : own) sqtest::WriteFile(base + o, "own");
    const int32_t waiting = AddTask("http://elsewhere/" + stem);
    TaskAt(waiting)->State = StateValues::WaitingQueued;
    ASSERT_EQ(TaskAt(waiting)->LocalPath, base);
    ASSERT_EQ(TaskAt(waiting)->NameTaken, 0);

    switch (command) {
      case Command::Start: break;
      case Command::AgainUnfinished:
      case Command::AgainFinished:
        ASSERT_TRUE(PrepareTaskFiles(n));
        EXPECT_EQ(t->LocalPath, base + "[1]");
        break;
      case Command::CategoryDelete: DeleteCategoryTasks(catPos, true); break;
      case Command::SongDelete:
        EXPECT_EQ(DeleteSongRows({{n, 1}}, true), (std::vector<TSongRef>{{n, 1}}));
        break;
    }
    for (const std::string& o : own) EXPECT_FALSE(Exists(base + o)) << o;
    ASSERT_TRUE(PrepareTaskFiles(waiting));
    EXPECT_EQ(TaskAt(waiting)->LocalPath, base);
    EXPECT_EQ(TaskAt(waiting)->NameTaken, 1);
    TaskAt(waiting)->State = TaskAt(n)->State = StateValues::Deleted;
  }
  FileCategories.Clear();
}

// The other way round: a task whose name is another task's kept name with a suffix behind it
// (that task's temporary, part or side file) is numbered at its start, and a number whose names
// meet another task's file is passed over.
TEST_F(TaskStartPrepare, ANameBesideAnotherTasksNameIsNumbered) {
  for (const std::string suffix : {".kaplo", ".kaplo3", ".hdr", ".ffi", ".strm1", ".rii", ".rdi2"}) {
    SCOPED_TRACE(suffix);
    const int32_t other = AddTask("http://h/y");
    const int32_t n = AddTask("http://h/y" + suffix);
    ASSERT_TRUE(PrepareTaskFiles(n));
    EXPECT_EQ(TaskAt(n)->FileName, "y[1]" + suffix);
    TaskAt(other)->State = TaskAt(n)->State = StateValues::Deleted;
  }
  // "z.kaplo" and "z[1].hdr" are other tasks' files: "z" starts as "z[2]".
  AddTask("http://h/z.kaplo");
  TaskAt(AddTask("http://h/z1.hdr"))->LocalPath = DownloadFolder + "z[1].hdr";
  const int32_t n = AddTask("http://h/z");
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_EQ(TaskAt(n)->FileName, "z[2]");
}

TEST_F(TaskStartPrepare, RealMediaAddressStartsWithoutStreams) {
  int32_t n = AddTask("RTSP://h/a.rm");
  TaskAt(n)->Real().RealStreamQuan = 3;
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_EQ(TaskAt(n)->Real().RealStreamQuan, 0);
  EXPECT_FALSE(PrepareTaskFiles(0));
}

TEST_F(TaskStartPrepare, DateAndTimeInFrontOfTheNameDoNotPileUp) {
  FixClock(2010, 5, 6, 12, 30, 0);
  CBoxAddDateToLocalFileName = true;
  CBoxAddTimeToLocalFileName = true;
  int32_t n = AddTask("http://h/song.mp3");
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_EQ(TaskAt(n)->FileName, "2010-05-06-12-30-00-song.mp3");
  FixClock(2010, 5, 7, 8, 0, 1);
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_EQ(TaskAt(n)->FileName, "2010-05-07-08-00-01-song.mp3");
  EXPECT_EQ(TaskAt(n)->LocalPath, DownloadFolder + "2010-05-07-08-00-01-song.mp3");
  EXPECT_EQ(TaskAt(n)->TaskTime, "2010-05-07 08:00:01");
}

// A name of the longest length keeps within it once the prefixes are in front, its extension
// kept; without prefixes a name is left as it is.
TEST_F(TaskStartPrepare, DateAndTimeInFrontOfALongNameKeepItsLength) {
  FixClock(2010, 5, 6, 12, 30, 0);
  const std::string longest = std::string(sqtext::kMaxNameBytes - 4, 'n') + ".mp3";
  int32_t n = AddTask("http://h/song.mp3");
  TaskAt(n)->RenameText = longest;
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_EQ(TaskAt(n)->FileName, longest);
  CBoxAddDateToLocalFileName = true;
  CBoxAddTimeToLocalFileName = true;
  ASSERT_TRUE(PrepareTaskFiles(n));
  const std::string& name = TaskAt(n)->FileName;
  EXPECT_EQ(name.size(), sqtext::kMaxNameBytes);
  EXPECT_EQ(name, "2010-05-06-12-30-00-" + longest.substr(0, sqtext::kMaxNameBytes - 24) + ".mp3");
  EXPECT_EQ(TaskAt(n)->LocalPath, DownloadFolder + name);
}

TEST_F(TaskStartPrepare, SamePathAsAnotherTaskIsNumbered) {
  AddTask("http://h/song.mp3");
  int32_t n = AddTask("http://other/song.mp3");
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_EQ(TaskAt(n)->LocalPath, DownloadFolder + "song[1].mp3");
  EXPECT_EQ(TaskAt(n)->FileName, "song[1].mp3");
}

TEST_F(TaskStartPrepare, ANameIsNumberedOnceWhateverTheTasksBeforeIt) {
  // Recordings of one address started again and again: each new one takes the next number.
  std::vector<int32_t> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(AddTask("rtsp://h/clip.mov"));
    TaskAt(tasks.back())->StreamKind = StreamKindValues::QuickTime;
    ASSERT_TRUE(PrepareTaskFiles(tasks.back()));
  }
  const std::vector<std::string> want = {"clip.mov", "clip[1].mov", "clip[2].mov", "clip[3].mov"};
  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(TaskAt(tasks[i])->FileName, want[i]);
    EXPECT_EQ(TaskAt(tasks[i])->LocalPath, DownloadFolder + want[i]);
  }
  // A task started again keeps the first free number.
  ASSERT_TRUE(PrepareTaskFiles(tasks[2]));
  EXPECT_EQ(TaskAt(tasks[2])->FileName, "clip[2].mov");
}

TEST_F(TaskStartPrepare, EpisodeIsNamedAgainFromItsSubscription) {
  ASSERT_TRUE(AddDownTask({.Url = "http://feeds/x.xml", .Category = "16"}));
  int32_t sub = DownTaskQuan.load();
  DownTaskInfo* s = TaskAt(sub);
  s->SaveFolder = DownloadFolder;
  s->Podcast().EpisodeTitle = "Show";
  TPodcastItemInfo e;
  e.ItemTitle = "A/B";
  e.PubDateText = "Mon, 01 Jan 2007";
  s->Podcast().PodcastItems.push_back(e);
  s->Podcast().PodcastItemQuan = 1;
  ASSERT_TRUE(AddDownTask({.Url = "http://m/ep.mp3", .Category = "16", .ParentNo = sub, .PodcastItem = 1}));
  int32_t n = DownTaskQuan.load();
  EXPECT_EQ(TaskAt(n)->FileName, "ep.mp3");  // both options off
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_EQ(TaskAt(n)->FileName, "ep.mp3");  // still named, not the folder alone
  EXPECT_EQ(TaskAt(n)->LocalPath, DownloadFolder + "Show/ep.mp3");
  s->Podcast().RenameByTitle = 1;
  s->Podcast().AddReleaseDate = 1;
  ASSERT_TRUE(PrepareTaskFiles(n));
  EXPECT_EQ(TaskAt(n)->FileName, "A-B-01-Jan-2007");
}

TEST_F(TaskStartPrepare, ResetTaskTransferClearsTheSecondOutputOnly) {
  int32_t n = AddTask("mms://h/a.wmv");
  DownTaskInfo* t = TaskAt(n);
  t->Set2().TotalSize2 = 9;
  t->Set2().Segments2.resize(2);
  t->Set2().SegmentQuan2 = 2;
  t->Set2().AsfFileID2 = "ABC";
  t->Set2().BytesReceived2 = 7;
  t->StreamSet = 2;
  t->StreamSetNo = 2;
  t->Set2().FileName2 = "a(2).wmv";
  t->Set2().State2 = 2;
  ResetTaskTransfer(n);
  EXPECT_EQ(t->Set2().TotalSize2, 0);
  EXPECT_TRUE(t->Set2().Segments2.empty());
  EXPECT_EQ(t->Set2().SegmentQuan2, 0);
  EXPECT_TRUE(t->Set2().AsfFileID2.empty());
  EXPECT_EQ(t->Set2().BytesReceived2, 0);
  EXPECT_EQ(t->StreamSet, 1);
  EXPECT_EQ(t->StreamSetNo, 1);
  EXPECT_EQ(t->Set2().FileName2, "a(2).wmv");
  EXPECT_EQ(t->Set2().State2, 2);
}

class TaskStopTest : public TaskFlowTest {
 protected:
  // Two queued tasks (1, 2) and two running ones (3, 4).
  void SetUpQueues() {
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(AddDownTask({.Url = "http://h/" + std::to_string(i), .StartNow = i < 2}));
    for (int32_t n : {3, 4}) {
      TaskAt(n)->State = 1;
      RunningTasks.Add(n);
    }
    RunningTaskQuan.store(2);
    posted.clear();
    MainWindowQueue::Instance().Drain();
    posted.clear();
  }
  std::vector<int64_t> StoppedTasks() {
    std::vector<int64_t> r;
    for (const auto& m : Posted(WM_STOPDOWNTHREAD)) {
      EXPECT_EQ(m.LParam, 0);
      r.push_back(m.WParam);
    }
    return r;
  }
};

TEST_F(TaskStopTest, ScopesZeroOneAndTwo) {
  struct Case {
    uint8_t scope;
    bool waitingStopped;
    bool runningAsked;
  } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.scope));
    ResetModel();
    view.calls.clear();
    SetUpQueues();
    StopDownTasks(c.scope);
    EXPECT_FALSE(StoppingAllTasks.load());
    for (int32_t n : {1, 2}) {
      EXPECT_EQ(TaskAt(n)->State, c.waitingStopped ? 0 : 6);
      EXPECT_EQ(TaskAt(n)->StatusText, c.waitingStopped ? "" : "Waiting ... ");
    }
    EXPECT_EQ(WaitingTasks.Count(), c.waitingStopped ? 0 : 2);
    EXPECT_EQ(WaitingTaskQuan.load(), c.waitingStopped ? 0 : 2);
    // Running tasks stay running and listed; their workers end them.
    EXPECT_EQ(RunningTasks.Count(), 2);
    for (int32_t n : {3, 4}) {
      EXPECT_EQ(TaskAt(n)->State, 1);
      EXPECT_EQ(TaskAt(n)->UserStopped, c.runningAsked ? 1 : 0);
    }
    EXPECT_EQ(StoppedTasks(), c.runningAsked ? (std::vector<int64_t>{3, 4}) : std::vector<int64_t>{});
    EXPECT_EQ(view.Saw("ClosePleaseWait"), c.scope == 0);
  }
}

TEST_F(TaskStopTest, WaitingEpisodeAndStationRecordingAreReleased) {
  TLiveBroadcaseInfo st;
  st.LBKind = 1;
  st.LBID = 3;
  st.LBPimsQuan = 1;
  st.LBSaveFolder = DownloadFolder;
  AppendLiveBroadcast(st);
  ASSERT_TRUE(AddDownTask({.Url = "http://h/live", .Category = "!3", .StartNow = true, .PodcastItem = 5}));
  EXPECT_EQ(LiveBroadcast(1)->LBState, 5);
  ASSERT_TRUE(AddDownTask({.Url = "http://feeds/x.xml", .Category = "16"}));
  int32_t sub = DownTaskQuan.load();
  TaskAt(sub)->Podcast().PodcastItems.resize(1);
  TaskAt(sub)->Podcast().PodcastItemQuan = 1;
  ASSERT_TRUE(
      AddDownTask({.Url = "http://m/ep.mp3", .Category = "16", .ParentNo = sub, .StartNow = true, .PodcastItem = 1}));
  int32_t ep = DownTaskQuan.load();
  EXPECT_EQ(TaskAt(sub)->Podcast().PodcastItems[0].ItemState, 1);
  StopDownTasks(StopScope::Waiting);
  EXPECT_EQ(TaskAt(1)->State, 0);
  EXPECT_EQ(TaskAt(1)->ReadPodcast().PodcastItemNo, 0);
  EXPECT_EQ(LiveBroadcast(1)->LBState, 0);
  EXPECT_EQ(TaskAt(ep)->State, 0);
  EXPECT_EQ(TaskAt(sub)->Podcast().PodcastItems[0].ItemState, 0);
}

TEST_F(TaskStopTest, ScheduledScopeTouchesOnlyWaitingAndStoppedTasks) {
  SetUpQueues();
  ASSERT_TRUE(AddDownTask({.Url = "http://h/done"}));
  TaskAt(5)->State = 2;
  ASSERT_TRUE(AddDownTask({.Url = "http://h/stopped"}));
  for (int32_t n : {1, 3, 5, 6}) {
    TaskAt(n)->ScheTime = "20100506";
    ScheduledTasks.Add(n);
  }
  ScheduledTaskQuan.store(4);
  StopDownTasks(StopScope::Scheduled);
  // Waiting task 1 and stopped task 6 lose their schedule and stop; 1 leaves the queue.
  for (int32_t n : {1, 6}) {
    EXPECT_TRUE(TaskAt(n)->ScheTime.empty());
    EXPECT_EQ(TaskAt(n)->State, 0);
  }
  EXPECT_EQ(WaitingTasks.Snapshot(), (std::vector<std::string>{"2"}));
  EXPECT_EQ(WaitingTaskQuan.load(), 1);
  EXPECT_EQ(TaskAt(2)->State, 6);
  // Running 3 and finished 5 are left alone.
  EXPECT_EQ(TaskAt(3)->State, 1);
  EXPECT_EQ(TaskAt(3)->ScheTime, "20100506");
  EXPECT_EQ(TaskAt(5)->State, 2);
  EXPECT_EQ(TaskAt(5)->ScheTime, "20100506");
  EXPECT_EQ(ScheduledTaskQuan.load(), 2);
  EXPECT_EQ(ScheduledTasks.Snapshot(), (std::vector<std::string>{"3", "5"}));
  EXPECT_TRUE(StoppedTasks().empty());
}

TEST_F(TaskStopTest, OtherScopeChangesNoTask) {
  SetUpQueues();
  taskView.categoryRefreshes = 0;
  taskView.refreshed.clear();
  StopDownTasks(5);
  EXPECT_EQ(taskView.categoryRefreshes, 1);
  EXPECT_TRUE(taskView.refreshed.empty());
  EXPECT_EQ(WaitingTasks.Count(), 2);
  EXPECT_EQ(TaskAt(1)->State, 6);
  EXPECT_EQ(TaskAt(3)->UserStopped, 0);
  EXPECT_TRUE(StoppedTasks().empty());
}

}  // namespace
