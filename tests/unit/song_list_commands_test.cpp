// The song list's handlers, the MP3 information windows and the detail tab switch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/shell/main_window_globals.h"
#include "app/stations/song_list_commands.h"
#include "stations/id3v1.h"
#include "task_flow_fixture.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/task_family.h"

namespace {

class SongListTest : public sqtest::TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    ASSERT_TRUE(AddDownTask({.Url = "http://127.0.0.1:1/live", .Category = "30"}));
    task = DownTaskQuan.load();
    TaskAt(task)->Icy().IcyName = "Test Radio";
    // Song 1 finished with a file, 2 recording, 3 finished without a file, 4 removed.
    AddSong("A - One", "one.mp3", 2, 1000);
    AddSong("B - Two", "two.mp3", 1, 0);
    AddSong("C - Three", "missing.mp3", 2, 2048);
    AddSong("D - Four", "four.mp3", 4, 10);
    for (const char* name : {"one.mp3", "two.mp3", "four.mp3"})
      std::ofstream(DownloadFolder + name) << std::string(1000, 'a');
    actions.ShellOpen = [this](const std::string& p) { opened.push_back(p); };
    actions.ShellExplore = [this](const std::string& p) { explored.push_back(p); };
  }
  void AddSong(const std::string& title, const std::string& file, int32_t state, int64_t size) {
    AddSongTo(task, DownloadFolder, title, file, state, size);
  }
  static void AddSongTo(int32_t taskNo, const std::string& folder, const std::string& title, const std::string& file,
                        int32_t state, int64_t size) {
    TMP3StreamingLocalInfo s;
    s.SongTitle = title;
    s.SongFileName = file;
    s.SongFolder = folder;
    s.SongState = state;
    s.SongSize = size;
    TaskAt(taskNo)->Icy().Mp3Songs.push_back(s);
    TaskAt(taskNo)->Icy().Mp3SongQuan += 1;
  }
  static bool Exists(const std::string& p) { return std::ifstream(p).good(); }
  // The rows of this task's songs.
  std::vector<TSongRef> Songs(const std::vector<int32_t>& songNos) const {
    std::vector<TSongRef> refs;
    for (int32_t s : songNos) refs.push_back({task, s});
    return refs;
  }

  int32_t task = 0;
  SongListActions actions;
  std::vector<std::string> opened, explored;
};

TEST_F(SongListTest, DoubleClickOpensOnlyAFinishedSongWithItsFile) {
  struct Case { std::vector<int32_t> sel; bool opens; };
  for (const Case& c : {Case{{1}, true}, Case{{2}, false}, Case{{3}, false}, Case{{1, 3}, false},
                        Case{{}, false}, Case{{9}, false}}) {
    opened.clear();
    MP3StreamsListDblClick(Songs(c.sel), actions);
    EXPECT_EQ(!opened.empty(), c.opens) << c.sel.size();
  }
  MP3StreamsListDblClick({{task, 1}}, actions);
  EXPECT_EQ(opened.back(), DownloadFolder + "one.mp3");

  struct Img { int32_t state, image; };
  for (const Img& c : {Img{0, 9}, Img{1, 75}, Img{2, 41}, Img{3, 17}, Img{4, 9}})
    EXPECT_EQ(SongRowImage(c.state), c.image);
}

// The list holds the rows of two recordings, numbered from 1 each: a handler acts on the song of
// the row's own recording, whichever task is shown.
TEST_F(SongListTest, HandlersTakeTheRowsOwnRecording) {
  ASSERT_TRUE(AddDownTask({.Url = "http://127.0.0.1:1/live", .Category = "30"}));
  const int32_t second = DownTaskQuan.load();
  ASSERT_NE(second, task);
  const std::string folder = DownloadFolder + "second/";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  AddSongTo(second, folder, "E - One", "e.mp3", 2, 1000);
  AddSongTo(second, folder, "F - Two", "f.mp3", 1, 0);
  for (const char* name : {"e.mp3", "f.mp3"}) std::ofstream(folder + name) << "audio";
  SelTaskNo = second;

  const struct {
    TSongRef row;
    std::string opened;  // empty: nothing opens (a song still recording)
    std::string explored;
  } cases[] = {
      {{task, 1}, DownloadFolder + "one.mp3", DownloadFolder},
      {{second, 1}, folder + "e.mp3", folder},
      {{second, 2}, "", folder},
      {{task, 2}, "", DownloadFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row.TaskNo) + "/" + std::to_string(c.row.SongNo));
    opened.clear();
    explored.clear();
    MP3StreamsListDblClick({c.row}, actions);
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
    SongOpenContainingFolder({c.row}, actions);
    EXPECT_EQ(explored, std::vector<std::string>{c.explored});
  }
  // Delete leaves the other recording's song of the same number alone.
  EXPECT_EQ(DeleteSongRows({{second, 1}}, false), (std::vector<TSongRef>{{second, 1}}));
  EXPECT_EQ(TaskAt(second)->Icy().Mp3Songs[0].SongState, 4);
  EXPECT_EQ(TaskAt(task)->Icy().Mp3Songs[0].SongState, 2);
}

TEST_F(SongListTest, PopupOffersOnlyTheFolderAndTheFolderFallsBack) {
  const TSongPopupState none = MP3StreamsPopup(0);
  EXPECT_FALSE(none.OpenFolderEnabled);
  const TSongPopupState some = MP3StreamsPopup(2);
  EXPECT_TRUE(some.OpenFolderEnabled);
  EXPECT_FALSE(some.DeleteVisible || some.CopyVisible || some.UpdateVisible);

  SongOpenContainingFolder({{task, 1}}, actions);
  SongOpenContainingFolder({{task, 3}}, actions);
  SongOpenContainingFolder({}, actions);
  EXPECT_EQ(explored, (std::vector<std::string>{DownloadFolder, DownloadFolder, DownloadFolder}));
}

TEST_F(SongListTest, HiddenCommandsDeleteCopyAndUpdate) {
  // The recording song stays; the others are removed, last first, with their files.
  EXPECT_EQ(DeleteSongRows(Songs({1, 2, 4}), true), Songs({4, 1}));
  EXPECT_EQ(TaskAt(task)->Icy().Mp3Songs[0].SongState, 4);
  EXPECT_EQ(TaskAt(task)->Icy().Mp3Songs[1].SongState, 1);
  EXPECT_FALSE(Exists(DownloadFolder + "one.mp3"));
  EXPECT_TRUE(Exists(DownloadFolder + "two.mp3"));

  EXPECT_EQ(CopySongRowsText({{"A", "1 K", "/f/", "a.mp3", 1}, {"B", "", "/f/", "b.mp3", 2}}),
            "A|1 K|/f/|a.mp3|1\r\nB||/f/|b.mp3|2");
  EXPECT_EQ(SongTagUpdateRefusal(task, 2), "");
  EXPECT_EQ(SongTagUpdateRefusal(task, 3), TxtMainCanNotFindTheFile + ": " + DownloadFolder + "missing.mp3");
}

// Delete with files of the song whose file a finished recording names: the task then names its
// last song still there, or nothing, so that a later Download again never reaches the freed name.
TEST_F(SongListTest, DeletingTheFileATaskNamesMovesItsNameToItsLastSongLeft) {
  ASSERT_TRUE(AddDownTask({.Url = "http://127.0.0.1:1/live", .Category = "30"}));
  const int32_t done = DownTaskQuan.load();
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    AddSongTo(done, DownloadFolder, name, name, 2, 5);
    std::ofstream(DownloadFolder + name) << "audio";
  }
  TaskAt(done)->State = StateValues::Finished;
  TaskAt(done)->FileName = "c.mp3";
  TaskAt(done)->LocalPath = DownloadFolder + "c.mp3";
  const struct {
    std::vector<int32_t> songs;
    bool files;
    std::string named;  // the task's file name afterwards
  } steps[] = {
      {{3}, false, "c.mp3"},  // the file stays: still the task's own
      {{3}, true, "b.mp3"},
      {{1}, true, "b.mp3"},   // not the file the task names
      {{2}, true, ""},
  };
  for (const auto& step : steps) {
    std::vector<TSongRef> refs;
    for (int32_t songNo : step.songs) refs.push_back({done, songNo});
    DeleteSongRows(refs, step.files);
    EXPECT_EQ(TaskAt(done)->FileName, step.named);
    EXPECT_EQ(TaskAt(done)->LocalPath, step.named.empty() ? "" : DownloadFolder + step.named);
  }
}

// The category delete with files deletes a recording's file (its last song): that song leaves
// the list (its row asked out while the task is shown); a song whose file stays keeps its row.
TEST_F(SongListTest, ASongWhoseFileACategoryDeleteTookLeavesTheList) {
  struct Rows : SongListRequests {
    std::vector<std::pair<int32_t, int32_t>> removed;
    void AddMp3SongRow(int32_t, int32_t, const std::string&) override {}
    void SetMp3SongRowImage(int32_t, int32_t, int32_t) override {}
    void RemoveMp3SongRow(int32_t t, int32_t s) override { removed.emplace_back(t, s); }
    void ShowMp3StreamSizes(int32_t, int32_t, const std::string&, const std::string&) override {}
  } rows;
  InstallView<SongListRequests>(&rows);
  FileCategories.Clear();
  QKFileCategory cat;
  cat.CategoryID = 31;
  const int32_t pos = FileCategories.Append(cat);
  TaskAt(task)->Icy().Mp3Songs[1].SongState = 2;  // song 2 ended
  TaskAt(task)->State = StateValues::Finished;
  TaskAt(task)->CategoryKey = "31";
  TaskAt(task)->LocalPath = DownloadFolder + "two.mp3";
  SelTaskNo = task;
  DeleteCategoryTasks(pos, true);
  EXPECT_FALSE(Exists(DownloadFolder + "two.mp3"));
  EXPECT_TRUE(Exists(DownloadFolder + "one.mp3"));
  EXPECT_EQ(TaskAt(task)->Icy().Mp3Songs[1].SongState, 4);
  EXPECT_EQ(TaskAt(task)->Icy().Mp3Songs[0].SongState, 2);
  EXPECT_EQ(rows.removed, (std::vector<std::pair<int32_t, int32_t>>{{task, 2}}));
  InstallView<SongListRequests>(nullptr);
  FileCategories.Clear();
}

// No tag goes into a file another task's record names, asked through a song's row or as the
// task's own file (song 0); the file stays byte for byte.
TEST_F(SongListTest, NoTagGoesIntoAnotherTasksFile) {
  ASSERT_TRUE(AddDownTask({.Url = "http://127.0.0.1:1/other.mp3", .Category = "30"}));
  const int32_t other = DownTaskQuan.load();
  TaskAt(task)->LocalPath = DownloadFolder + "one.mp3";
  const std::string before = sqtest::ReadFile(DownloadFolder + "one.mp3");
  // The other task's record names the song's file: as a song of its own recording, as its own
  // file once a start has taken that name (running, stopped or waiting again after a run,
  // finished), or only as the name a task waiting for its first start was added with, which
  // it has written nothing under (it takes a free name as it starts).
  enum class Names { Song, Started, Finished, WaitingToStart };
  const struct {
    Names names;
    const char* what;
    int32_t state;
  } cases[] = {
      {Names::Song, "a song of the other recording", StateValues::Running},
      {Names::Started, "the other task's own file, running", StateValues::Running},
      {Names::Started, "the other task's own file, stopped", StateValues::Stopped},
      {Names::Started, "the other task's own file, queued again", StateValues::Waiting},
      {Names::Finished, "the other task's finished file", StateValues::Finished},
      {Names::WaitingToStart, "the other task's name, waiting for its first start", StateValues::WaitingQueued},
      {Names::WaitingToStart, "the other task's name, added stopped", StateValues::Stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(DownloadFolder + "one.mp3", std::ios::trunc) << before;
    DownTaskInfo& o = *TaskAt(other);
    o.State = c.state;
    o.NameTaken = c.names == Names::Started ? 1 : 0;
    o.LocalPath = c.names == Names::Song ? DownloadFolder + "elsewhere.mp3" : DownloadFolder + "one.mp3";
    o.Icy().Mp3Songs.clear();
    o.Icy().Mp3SongQuan = 0;
    if (c.names == Names::Song) AddSongTo(other, DownloadFolder, "A - One", "one.mp3", 2, 1000);
    if (c.names == Names::WaitingToStart) {
      EXPECT_EQ(SongTagUpdateRefusal(task, 1), "");
      EXPECT_EQ(WriteId3v1(task, 1, "t", "a", "", "", "", 0, 0), Id3WriteResult::Written);
      EXPECT_EQ(sqtest::ReadFile(DownloadFolder + "one.mp3").size(), before.size() + 128);
      continue;
    }
    for (const int32_t songNo : {0, 1})
      EXPECT_EQ(WriteId3v1(task, songNo, "t", "a", "", "", "", 0, 0), Id3WriteResult::FileNotFound) << songNo;
    EXPECT_NE(SongTagUpdateRefusal(task, 1), "");
    EXPECT_EQ(sqtest::ReadFile(DownloadFolder + "one.mp3"), before);
  }
  TaskAt(other)->State = StateValues::Deleted;
  EXPECT_EQ(SongTagUpdateRefusal(task, 1), "");
  EXPECT_EQ(WriteId3v1(task, 1, "t", "a", "", "", "", 0, 0), Id3WriteResult::Written);
}

TEST_F(SongListTest, InformationWindowReadsAndSavesTheTag) {
  TMp3InfoForm form;
  Mp3InfoFormShow(form, task, 2);
  EXPECT_EQ(form.FileName, DownloadFolder + "two.mp3");
  EXPECT_EQ(form.Title, "");
  EXPECT_EQ(form.Genre, "0");
  EXPECT_EQ(form.Track, "");

  form.Title = " Two ";
  form.Artist = "B";
  form.Year = "20245";
  form.Genre = "x";
  form.Track = "7";
  const TMp3InfoSaveResult r = Mp3InfoFormSave(form, task, 2);
  EXPECT_TRUE(r.Closed);
  EXPECT_EQ(r.Message, Id3UpdateOkText);
  Mp3InfoFormShow(form, task, 2);
  EXPECT_EQ(form.Title, "Two");
  EXPECT_EQ(form.Artist, "B");
  EXPECT_EQ(form.Year, "2024");
  EXPECT_EQ(form.Genre, "0");
  EXPECT_EQ(form.Track, "7");

  const TMp3InfoSaveResult failed = Mp3InfoFormSave(form, task, 3);
  EXPECT_FALSE(failed.Closed);
  EXPECT_EQ(failed.Message, Id3UpdateFailedText);

  Mp3InfoFormShow(form, task, 0);
  EXPECT_EQ(form.FileName, "");
  EXPECT_EQ(form.Genre, "0");
  EXPECT_EQ(Id3GenreItems.size(), 25u);
  EXPECT_STREQ(Id3GenreItems[1], "Acid Jazz");
  EXPECT_STREQ(Id3GenreItems[24], "World");
}

TEST_F(SongListTest, StreamsInfoLeavesRemovedSongsOut) {
  EXPECT_EQ(Mp3StreamsInfoCaption(task), "Broadcaster: Test Radio");
  const std::vector<TMp3StreamsInfoRow> rows = Mp3StreamsInfoRows(task);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Size, "1000 Byte");
  EXPECT_EQ(rows[1].Size, "");
  EXPECT_EQ(rows[2].Size, "2.00K");
  EXPECT_EQ(rows[2].ArrayID, "3");
  EXPECT_EQ(ViewFileInfoFill(task).FileName, TaskAt(task)->LocalPath);
  EXPECT_EQ(ViewFileInfoFill(task).Title, "");
}

class TabRecorder : public DetailTabsView {
 public:
  std::vector<std::string> calls;
  void SetInfoListCaptions() override { calls.push_back("captions"); }
  void ShowTaskInfo(int32_t n) override { calls.push_back("info " + std::to_string(n)); }
  void ShowStreamInfo(int32_t n) override { calls.push_back("songs " + std::to_string(n)); }
  void ClearSongList() override { calls.push_back("clear songs"); }
  void ShowConnLog(int32_t n, int32_t c) override {
    calls.push_back("log " + std::to_string(n) + "/" + std::to_string(c));
  }
  void ClearLogList() override { calls.push_back("clear log"); }
  void SetLogButton(int32_t b, bool visible, bool enabled, bool down) override {
    calls.push_back("button " + std::to_string(b) + (visible ? " v" : " -") + (enabled ? "e" : "-") +
                    (down ? "d" : "-"));
  }
  void ShowMirrorList(int32_t n) override { calls.push_back("mirrors " + std::to_string(n)); }
  void BringPanelToFront(int32_t p) override { calls.push_back("front " + std::to_string(p)); }
};

TEST_F(SongListTest, DetailTabsShowTheSelectedTask) {
  TabRecorder v;
  SelTaskNo = 0;
  InfoTabSetChange(0, v);
  InfoTabSetChange(1, v);
  InfoTabSetChange(2, v);
  EXPECT_EQ(v.calls, (std::vector<std::string>{
                         "captions", "front 0", "clear songs", "front 1", "button 2 -e-", "button 3 -e-",
                         "button 4 -e-", "button 5 -e-", "button 6 -e-", "button 7 -e-", "button 8 -e-",
                         "button 1 v--", "clear log", "front 2"}));
  EXPECT_EQ(InfoTabMode.load(), 2);
  EXPECT_EQ(SelConnNo.load(), 0);

  TaskAt(task)->PimsQuan = 3;
  SelTaskNo = task;
  v.calls.clear();
  InfoTabSetChange(2, v);
  const std::string t = std::to_string(task);
  EXPECT_EQ(v.calls, (std::vector<std::string>{"button 2 ve-", "button 3 ve-", "button 4 -e-", "button 5 -e-",
                                               "button 6 -e-", "button 7 -e-", "button 8 -e-", "button 1 ved",
                                               "log " + t + "/1", "front 2"}));
  EXPECT_EQ(SelConnNo.load(), 1);
  v.calls.clear();
  InfoTabSetChange(1, v);
  InfoTabSetChange(0, v);
  EXPECT_EQ(v.calls, (std::vector<std::string>{"songs " + t, "front 1", "info " + t, "front 0"}));
  EXPECT_EQ(InfoTabMode.load(), 0);
  EXPECT_EQ(SelConnNo.load(), 0);
  SelTaskNo = 0;
}

// The mirror tab is detail tab 4: it leaves the connection log and shows the shown task's
// mirrors, or none without a task.
TEST_F(SongListTest, MirrorTabShowsTheSelectedTasksMirrors) {
  TabRecorder v;
  for (int32_t sel : {task, 0}) {
    SCOPED_TRACE(sel);
    SelTaskNo = sel;
    SelConnNo = 2;
    InfoTabMode = 2;
    v.calls.clear();
    InfoTabSetChange(3, v);
    EXPECT_EQ(v.calls, (std::vector<std::string>{"mirrors " + std::to_string(sel), "front 3"}));
    EXPECT_EQ(InfoTabMode.load(), 4);
    EXPECT_EQ(SelConnNo.load(), 0);
  }
  // The connection count no longer resets the log tab, which is not shown.
  v.calls.clear();
  ResetConnLogTab(v);
  EXPECT_TRUE(v.calls.empty());
  InfoTabMode = 0;
}

// A changed connection count resets the log tab only while it is shown, for the shown task.
TEST_F(SongListTest, ConnLogTabFollowsAChangedConnectionCount) {
  TabRecorder v;
  TaskAt(task)->PimsQuan = 2;
  SelTaskNo = task;
  SelConnNo = 3;
  for (int32_t mode : {0, 5}) {
    InfoTabMode = mode;
    ResetConnLogTab(v);
  }
  EXPECT_TRUE(v.calls.empty());
  EXPECT_EQ(SelConnNo.load(), 3);

  InfoTabMode = 2;
  ResetConnLogTab(v);
  const std::string t = std::to_string(task);
  EXPECT_EQ(v.calls, (std::vector<std::string>{"button 2 ve-", "button 3 -e-", "button 4 -e-", "button 5 -e-",
                                               "button 6 -e-", "button 7 -e-", "button 8 -e-", "button 1 ved",
                                               "log " + t + "/1"}));
  EXPECT_EQ(SelConnNo.load(), 1);
  InfoTabMode = 0;
  SelTaskNo = 0;
}

}  // namespace
