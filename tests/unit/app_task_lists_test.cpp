/*
 * Checks how task records become the texts and trees shown on screen. In the first half a record
 * is copied by SnapshotTaskInfo, and the info list, song list and connection log are built from
 * that snapshot. In the second half BuildTaskTreeView picks rows for a view key, using plain row
 * values and a list of waiting numbers, so most view tests need no task table. ShowTaskTreeView
 * does the same from the live table and queue. Those are global, so tests that fill them clear
 * them again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/task_info_lists.h"
#include "app/shell/task_tree_views.h"
#include "stations/station_table.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace {

// Adds a record and lets the caller fill it under the task lock. StreamSet starts at 1 because the
// info list stays empty without a stream set; fill runs afterwards and may override it.
int32_t AddTask(const std::function<void(DownTaskInfo&)>& fill) {
  const int32_t n = DownTasks.Append();
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  DownTaskInfo* t = TaskAt(n);
  t->StreamSet = 1;
  fill(*t);
  return n;
}

// Clears the shared table on both sides of a test, so numbers and records do not carry over.
class AppInfoLists : public ::testing::Test {
 protected:
  void SetUp() override { DownTasks.Clear(); }
  void TearDown() override { DownTasks.Clear(); }
};

TEST_F(AppInfoLists, CaptionsAndAGeneralDownload) {
  // Captions and values share the same twelve positions. The row numbers used below count from
  // zero in this list: 3 is the size, 4 the time length, 5 the rate.
  EXPECT_EQ(InfoListCaptions(),
            (TInfoListTexts{"URL", "Comment", "Local File", "Size", "Time Length", "Rate", "Date",
                            "Resumable", "Streams", "Broadcaster", "Genre", "StreamTitle"}));
  const int32_t n = AddTask([](DownTaskInfo& t) {
    t.SourceURL = "http://h/f.zip";
    t.Comment = "c";
    t.LocalPath = "/d/f.zip";
    t.TotalSize = 2000;
    t.BytesReceived = 1000;
    t.Percent = 50;
    t.TaskTime = "2024-01-02 03:04:05";
    t.Resumable = 1;
  });
  // The duration was left unset, so the time length is blank instead of zero seconds. The last
  // three values are blank for this kind of download.
  EXPECT_EQ(InfoListValues(SnapshotTaskInfo(n)),
            (TInfoListTexts{"http://h/f.zip", "c", "/d/f.zip", "2000 bytes", "", "1000 (50%)",
                            "2024-01-02 03:04:05", "Yes", "General File Download", "", "", ""}));
}

TEST_F(AppInfoLists, RowsByKindOfTask) {
  struct Case {
    const char* what;
    std::function<void(DownTaskInfo&)> fill;
    int row;
    const char* text;
  };
  // Each case sets just what its row depends on. Durations are in milliseconds, so 61500 reads
  // "61.500 sec". A live stream shows "Live" in spite of its 99 bytes, and a stream of unknown
  // total size shows no rate although bytes have arrived. A folder gives its size without the word
  // bytes.
  const Case cases[] = {
      {"folder: bare size", [](DownTaskInfo& t) { t.IsFolder = 1; t.TotalSize = 77; t.Duration = 5000; }, 3, "77"},
      {"folder: no time", [](DownTaskInfo& t) { t.IsFolder = 1; t.Duration = 5000; }, 4, ""},
      {"time length", [](DownTaskInfo& t) { t.Duration = 61500; }, 4, "61.500 sec"},
      {"live", [](DownTaskInfo& t) { t.Stream().IsLive = 1; t.BytesReceived = 99; t.StreamKind = 4; }, 5, "Live"},
      {"finished empty download", [](DownTaskInfo& t) { t.Percent = 100; }, 5, "0 (100%)"},
      {"merging stream", [](DownTaskInfo& t) { t.StreamKind = 2; t.State = 10; t.PartFiles().PartsJoined = 2; t.PartFiles().PartQuan = 5; t.Stream().JoinPercent = 40; }, 5, "2/5 Processing: 40%"},
      {"stream without size", [](DownTaskInfo& t) { t.StreamKind = 1; t.BytesReceived = 10; }, 5, ""},
      {"stream with size", [](DownTaskInfo& t) { t.StreamKind = 1; t.TotalSize = 100; t.BytesReceived = 10; t.Percent = 10; }, 5, "10 (10%)"},
      {"not resumable", [](DownTaskInfo&) {}, 7, "No"},
      {"ICY", [](DownTaskInfo& t) { t.StreamKind = 4; t.Icy().IcyName = "Radio"; }, 9, "Radio"},
      {"unknown kind", [](DownTaskInfo& t) { t.StreamKind = 9; }, 8, ""},
      {"no stream set", [](DownTaskInfo& t) { t.StreamSet = 0; t.SourceURL = "x"; }, 0, ""},
      {"date past the record's room, as written by hand",
       [](DownTaskInfo& t) { t.TaskTime = "2024-01-02 03:04:05 (from the old machine)"; }, 6,
       "2024-01-02 03:04:05 (from the old machine)"},
  };
  // The tasks pile up in the table, which does no harm because each case reads only the number it
  // was given.
  for (const Case& c : cases) {
    const int32_t n = AddTask(c.fill);
    EXPECT_EQ(InfoListValues(SnapshotTaskInfo(n))[size_t(c.row)], c.text) << c.what;
  }
  const char* kinds[] = {"General File Download", "Windows Media", "Real Media",
                         "Apple Stream Media", "SHOUTcast Audio Streaming",
                         "Flash Video Streaming", "Flash Video Streaming(Rtmp)"};
  // The kind is the position in this table; a kind outside it gives empty text, as -1 shows here
  // and kind 9 above.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(StreamKindText(k), kinds[k]);
  EXPECT_EQ(StreamKindText(-1), "");
}

TEST_F(AppInfoLists, SecondOutputFile) {
  const int32_t n = AddTask([](DownTaskInfo& t) {
    // Selects the second output file, whose values are in Set2. The first file's values are set
    // differently, so reading the wrong ones would show: TotalSize 1 would yield a rate, while
    // TotalSize2 0 yields none.
    t.StreamSet = 2;
    t.StreamKind = 1;
    t.LocalPath = "/d/a.wmv";
    t.Set2().LocalPath2 = "/d/2_a.wmv";
    t.TotalSize = 1;
    t.Set2().TotalSize2 = 0;
    t.Set2().BytesReceived2 = 40;
    t.Set2().Duration2 = 2000;
    t.Icy().IcyName = "n";
    t.Icy().IcyGenre = "g";
    t.Icy().StreamTitle = "s";
  });
  const TInfoListTexts v = InfoListValues(SnapshotTaskInfo(n));
  EXPECT_EQ(v[2], "/d/2_a.wmv");
  EXPECT_EQ(v[3], "0 bytes");
  EXPECT_EQ(v[4], "2.000 sec");
  EXPECT_EQ(v[5], "");  // the size test uses the second file's size
  EXPECT_EQ(v[9], "");
  EXPECT_EQ(v[10], "");
  EXPECT_EQ(v[11], "");
  // Neither number has a record. Such a snapshot is not valid, and the info list then returns
  // blank texts without failing.
  EXPECT_FALSE(SnapshotTaskInfo(0).Valid);
  EXPECT_EQ(InfoListValues(SnapshotTaskInfo(99)), TInfoListTexts{});
}

TEST_F(AppInfoLists, SongsKeepTheirPositions) {
  // Each unit starts at a power of 1024: 1023 is still in bytes and 1536 / 1024 gives "1.50K".
  // Zero and negative sizes are blank, and the last value needs more than 32 bits.
  const std::pair<int64_t, const char*> sizes[] = {{0, ""},           {-5, ""},
                                                   {1023, "1023 Byte"}, {1024, "1.00K"},
                                                   {1536, "1.50K"},     {1048576, "1.00M"},
                                                   {1073741824, "1.00G"}, {5368709120LL, "5.00G"}};
  for (const auto& [size, text] : sizes) EXPECT_EQ(SongSizeText(size), text) << size;

  const int32_t n = AddTask([](DownTaskInfo& t) {
    t.Icy().IcyName = "Station";
    // The last number is the song's state; the song in state 4 counts as removed and gets no row.
    t.Icy().Mp3Songs = {{"a.mp3", "/m/", "A - One", 2048, 2},
                  {"b.mp3", "/m/", "B - Two", 10, 4},
                  {"c.mp3", "/m/", "C - Three", 0, 1}};
    t.Icy().Mp3SongQuan = 3;
  });
  const TTaskInfoSnapshot s = SnapshotTaskInfo(n);
  const std::vector<TSongRow> rows = SongRows(s);
  ASSERT_EQ(rows.size(), 2u);
  // SongNo counts from one in the full song list, not in the visible rows, so a row can be traced
  // back to its entry.
  EXPECT_EQ(rows[0].SongNo, 1);
  EXPECT_EQ(rows[0].Title, "A - One");
  EXPECT_EQ(rows[0].SizeText, "2.00K");
  EXPECT_EQ(rows[1].SongNo, 3);  // the removed second song leaves a gap
  EXPECT_EQ(rows[1].SizeText, "");
  EXPECT_EQ(BroadcasterPanelText(s), "  Broadcaster: Station");
}

TEST_F(AppInfoLists, ConnectionLogLine) {
  const int32_t n = AddTask([](DownTaskInfo& t) {
    t.PimDownLogs.resize(1);
    // A stored line begins with one digit for the picture, followed by the time, a bar and the
    // message: "312:00:01|Connected" gives picture 3 and time 12:00:01.
    t.PimDownLogs[0].LogLines[0] = "312:00:01|Connected";
    t.PimDownLogs[0].LogLineQuan = 1;
  });
  // The second argument is the connection, counted from one. This task has a single log, so asking
  // for connection 2 gives no rows.
  const std::vector<TLogRow> rows = ConnLogRows(SnapshotTaskInfo(n, 1));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Caption, "12:00:01");
  EXPECT_EQ(rows[0].Text, "Connected");
  EXPECT_EQ(rows[0].ImageIndex, 3);
  EXPECT_TRUE(ConnLogRows(SnapshotTaskInfo(n, 2)).empty());
}

// ---------------------------------------------------------------- views

TTaskViewRow Row(int32_t no, int32_t state, int32_t percent = 0, std::string key = "30") {
  TTaskViewRow r;
  r.TaskNo = no;
  // Number and ID are made equal so that the tests can use row numbers as ParentID values.
  r.TaskID = no;
  r.State = state;
  r.Percent = percent;
  r.CategoryKey = std::move(key);
  return r;
}

// Collects the top-level numbers in view order; children are left out, so nested tasks must be
// checked separately.
std::vector<int32_t> Roots(const TTaskView& v) {
  std::vector<int32_t> out;
  for (const auto& n : v.Roots) out.push_back(n.TaskNo);
  return out;
}

TEST(AppTaskViews, BuiltInViewFilters) {
  std::vector<TTaskViewRow> rows = {
      Row(1, 0),                   // stopped
      Row(2, 1),                   // running
      Row(3, 2, 100),              // finished in category 30
      Row(4, 3),                   // error
      Row(5, 4),                   // deleted
      Row(6, 6),                   // waiting
      Row(7, 10),                  // merging
      Row(8, 0),                   // scheduled
      Row(9, 0, 0, "16"),          // podcast subscription
      Row(10, 1),                  // running media check
      Row(11, 3, 100),             // error but complete
      Row(12, 2, 100, "31"),       // finished in a user category
      Row(13, 8),                  // running (state 8)
  };
  // The spaces around the date must not keep the task from counting as scheduled.
  rows[7].ScheTime = " 20240101 ";
  // A media check appears only in the waiting view, so row 10 is missing from the running view
  // although its state is 1.
  rows[9].TaskKind = 2;
  // Besides a real waiting task, the queue holds text that is no number, a number without a row
  // and a task that is already running.
  const std::vector<std::string> waiting = {"6", "x", "99", "2"};
  struct Case {
    const char* key;
    std::vector<int32_t> roots;
    int32_t sortColumn;
  };
  // Key "1" gathers unfinished work, so the failed but complete row 11 is missing there and in the
  // error view "7", and turns up under its category "30". Key "2" leaves out row 8 because it is
  // scheduled. A sort column of -1 means that no sorting is applied.
  const Case cases[] = {
      {"1", {1, 2, 4, 6, 7, 8, 11, 13}, 14},
      {"2", {1}, 14},
      {"3", {2, 13}, 14},
      {"4", {7}, 14},
      {"5", {6, 2}, -1},  // queue order, every kind, nonsense entries passed over
      {"6", {8}, 14},
      {"7", {4}, 14},
      {"30", {3, 11}, 11},  // complete, whatever its state but deleted or waiting
      {"31", {12}, 11},
      {"16", {}, 11},
      {"", {}, -1},
  };
  for (const Case& c : cases) {
    const TTaskView v = BuildTaskTreeView(c.key, rows, waiting);
    EXPECT_EQ(Roots(v), c.roots) << "view " << c.key;
    EXPECT_EQ(v.Options.SortColumn, c.sortColumn) << "view " << c.key;
  }
  EXPECT_TRUE(BuildTaskTreeView("30", rows, waiting).Options.DragAllowed);
  EXPECT_TRUE(BuildTaskTreeView("30", rows, waiting).Options.HeaderClicks);
  EXPECT_FALSE(BuildTaskTreeView("1", rows, waiting).Options.HeaderClicks);
  // Sorting the waiting view would hide the order in which the tasks will be taken.
  EXPECT_FALSE(BuildTaskTreeView("5", rows, waiting).Options.AutoSort);
}

TEST(AppTaskViews, FolderTasksBringTheirChildren) {
  std::vector<TTaskViewRow> rows = {Row(1, 0), Row(2, 1), Row(3, 0), Row(4, 4), Row(5, 0),
                                    Row(6, 2)};
  rows[0].IsFolder = 1;                      // folder with children 2, 3, 4 (4 deleted)
  rows[1].ParentID = 1;
  rows[2].ParentID = 1;
  rows[2].IsFolder = 1;                      // sub-folder with child 6
  rows[2].NodeExpanded = 1;
  rows[3].ParentID = 1;
  rows[5].ParentID = 3;
  rows[4].CategoryKey = "!7";               // station recording: not a child of a plain task
  rows[4].ParentID = 1;
  const TTaskView v = BuildTaskTreeView("1", rows, {});
  // Tasks 2 and 3 appear beneath their folder and not a second time at the top. The station
  // recording is absent from this view altogether.
  ASSERT_EQ(Roots(v), (std::vector<int32_t>{1}));
  const TTaskViewNode& folder = v.Roots[0];
  // The folder has no NodeExpanded mark of its own, unlike the sub-folder, which opens because of
  // that mark.
  EXPECT_TRUE(folder.Expanded);  // a running child
  ASSERT_EQ(folder.Children.size(), 2u);
  EXPECT_EQ(folder.Children[0].TaskNo, 2);
  EXPECT_EQ(folder.Children[1].TaskNo, 3);
  EXPECT_TRUE(folder.Children[1].Expanded);
  // Task 6 is finished and would not be listed at the top of this view, yet as a child it is kept;
  // among children the deleted one is dropped.
  ASSERT_EQ(folder.Children[1].Children.size(), 1u);
  EXPECT_EQ(folder.Children[1].Children[0].TaskNo, 6);

  // The Downloading view lists a running child as its own top-level node.
  EXPECT_EQ(Roots(BuildTaskTreeView("3", rows, {})), (std::vector<int32_t>{2}));
}

// Task 2 names itself as parent. Without a stop the walk would add it beneath itself without end,
// so the function must return false and add nothing.
TEST(AppTaskViews, AParentCycleEndsTheChildWalk) {
  std::vector<TTaskViewRow> rows = {Row(1, 0), Row(2, 0)};
  rows[0].IsFolder = 1;
  rows[1].IsFolder = 1;
  rows[1].ParentID = 2;  // its own parent
  rows[1].TaskID = 2;
  TTaskViewNode node;
  node.TaskNo = 2;
  EXPECT_FALSE(AddChildTaskNodes(rows, 2, node));
  EXPECT_TRUE(node.Children.empty());
  // ID 0 stands for no parent. Tasks without a folder must not be collected as if they were its
  // children.
  EXPECT_FALSE(AddChildTaskNodes(rows, 0, node));
}

TEST(AppTaskViews, StationView) {
  ResizeLiveBroadcasts(0);
  TLiveBroadcaseInfo group;
  group.LBKind = 0;
  // Taking the highest ID plus one each time, after the previous entry has been appended, keeps
  // the group and the station apart.
  group.LBID = MaxLiveBroadcastId() + 1;
  AppendLiveBroadcast(group);
  TLiveBroadcaseInfo station;
  station.LBKind = 1;
  station.LBID = MaxLiveBroadcastId() + 1;
  AppendLiveBroadcast(station);
  const std::string key = "!" + std::to_string(station.LBID);
  // Row 2 is deleted and row 4 belongs to another category, so rows 1 and 3 remain.
  std::vector<TTaskViewRow> rows = {Row(1, 2, 100, key), Row(2, 4, 0, key), Row(3, 0, 0, key),
                                    Row(4, 0)};
  rows[2].TaskKind = 2;  // the station view keeps every kind
  const TTaskView v = BuildTaskTreeView(key, rows, {});
  EXPECT_EQ(Roots(v), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(v.Options.SortColumn, 8);
  EXPECT_EQ(v.Options.HeaderClicksFrom, 1);
  // A group holds no recordings itself, so its key gives an empty view, as do a key that is no
  // number and an ID without a station.
  EXPECT_TRUE(BuildTaskTreeView("!" + std::to_string(group.LBID), rows, {}).Roots.empty());
  EXPECT_TRUE(BuildTaskTreeView("!x", rows, {}).Roots.empty());
  EXPECT_TRUE(BuildTaskTreeView("!99999", rows, {}).Roots.empty());
  ResizeLiveBroadcasts(0);
}

TEST(AppTaskViews, LiveTableAndQueue) {
  DownTasks.Clear();
  WaitingTasks.Clear();
  const int32_t a = AddTask([](DownTaskInfo& t) { t.State = 6; });
  const int32_t b = AddTask([](DownTaskInfo& t) { t.State = 5; });
  // Queued in the opposite order to the table, so the two views below must differ: key "5" follows
  // the queue, key "1" the table.
  WaitingTasks.Add(b);
  WaitingTasks.Add(a);
  EXPECT_EQ(Roots(ShowTaskTreeView("5")), (std::vector<int32_t>{b, a}));
  EXPECT_EQ(Roots(ShowTaskTreeView("1")), (std::vector<int32_t>{a, b}));
  WaitingTasks.Clear();
  DownTasks.Clear();
}

TEST(AppTaskViews, OpenContainingFolderTargets) {
  DownTasks.Clear();
  const std::string dir = sqtest::MakeTempDir("open");
  sqtest::WriteFile(dir + "/done.mp3", "x");
  // An unfinished download lies on disk under its final name plus an extra ending, while LocalPath
  // already holds the final name.
  sqtest::WriteFile(dir + "/part.mp3.kaplo", "x");
  const int32_t finished = AddTask([&](DownTaskInfo& t) {
    t.State = 2;
    t.LocalPath = dir + "/done.mp3";
  });
  // The file is gone but its folder exists, which is enough for the folder to be opened.
  const int32_t deletedFile = AddTask([&](DownTaskInfo& t) {
    t.State = 2;
    t.LocalPath = dir + "/gone.mp3";
  });
  const int32_t unfinished = AddTask([&](DownTaskInfo& t) {
    t.State = 1;
    t.LocalPath = dir + "/part.mp3";
  });
  // Here the folder is missing as well, so the result is empty, the same as for task number 0.
  const int32_t nowhere = AddTask([&](DownTaskInfo& t) {
    t.State = 0;
    t.LocalPath = dir + "/missing/x.mp3";
  });
  EXPECT_EQ(ContainingFolderToOpen(finished), dir + "/");
  EXPECT_EQ(ContainingFolderToOpen(deletedFile), dir + "/");
  EXPECT_EQ(ContainingFolderToOpen(unfinished), dir + "/");
  EXPECT_EQ(ContainingFolderToOpen(nowhere), "");
  EXPECT_EQ(ContainingFolderToOpen(0), "");
  DownTasks.Clear();
}

}  // namespace
