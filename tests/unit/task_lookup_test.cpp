#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "recording_view.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "test_env.h"
#include "view/task_view.h"

namespace {

using sqtest::RecordingView;

class TaskLookup : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    DownTasks.Clear();
    SiteInfos.Clear();
    FileCategories.Clear();
    SetTaskViewRequests(nullptr);
  }

  // Appends a task and returns its number; its TaskID is given by the table.
  static int32_t Task(int32_t state = 0, int32_t parentNo = 0, int32_t isFolder = 0,
                      const std::string& key = "30") {
    int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    t->State = state;
    t->IsFolder = isFolder;
    t->CategoryKey = key;
    if (parentNo) t->ParentID = TaskAt(parentNo)->TaskID;
    return n;
  }
  static DownTaskInfo& T(int32_t n) { return *TaskAt(n); }
  static int32_t AddCategory(int32_t id, int32_t parent) {
    QKFileCategory c;
    c.CategoryID = id;
    c.ParentID = parent;
    return FileCategories.Append(c);
  }
  static TMirrorInfo Mirror(const std::string& url) {
    TMirrorInfo m;
    m.MirrorURL = url;
    return m;
  }
};

using TaskLookupIds = TaskLookup;

TEST_F(TaskLookupIds, MaximaAndIdLookupsIncludeDeletedTasks) {
  EXPECT_EQ(GetMaxTaskId(), 0);
  EXPECT_EQ(FindTaskById(1), 0);
  int32_t a = Task();
  int32_t b = Task(4);
  T(a).SeqNo = 7;
  T(b).SeqNo = 9;
  T(a).Stream().CaptureID = 12;
  T(b).Stream().CaptureID = 3;
  EXPECT_EQ(GetMaxTaskId(), T(b).TaskID);
  EXPECT_EQ(FindTaskById(T(b).TaskID), b);
  EXPECT_EQ(GetMaxTaskSeqNo(), 9);
  EXPECT_EQ(GetMaxCaptureId(), 12);
  EXPECT_EQ(FindTaskByCaptureId(3), b);
  EXPECT_EQ(FindTaskByCaptureId(4), 0);
}

// Ids rise with the task number; every id of 10,000 tasks is found, a missing one is not, and a
// record whose id was written by hand out of that order is still found (by the scan).
TEST_F(TaskLookupIds, IdLookupAtTenThousandTasks) {
  for (int i = 0; i < 10000; ++i) Task();
  for (int32_t n = 1; n <= 10000; ++n) ASSERT_EQ(FindTaskById(T(n).TaskID), n) << n;
  EXPECT_EQ(FindTaskById(GetMaxTaskId() + 1), 0);
  EXPECT_EQ(FindTaskById(0), 0);
  const int32_t id7000 = T(7000).TaskID;
  T(5000).TaskID = 0;
  T(6000).TaskID = 20000;
  EXPECT_EQ(FindTaskById(id7000), 7000);
  EXPECT_EQ(FindTaskById(0), 5000);
  EXPECT_EQ(FindTaskById(20000), 6000);
  EXPECT_EQ(FindTaskById(T(1).TaskID), 1);
  EXPECT_EQ(FindTaskById(T(10000).TaskID), 10000);
}

TEST_F(TaskLookupIds, ParentAndRoot) {
  int32_t root = Task();
  int32_t mid = Task(0, root);
  int32_t leaf = Task(0, mid);
  EXPECT_EQ(FindParentTask(leaf), mid);
  EXPECT_EQ(FindParentTask(root), 0);
  EXPECT_EQ(FindParentTask(0), 0);
  EXPECT_EQ(GetRootTask(leaf), root);
  EXPECT_EQ(GetRootTask(mid), root);
  EXPECT_EQ(GetRootTask(root), 0);
  EXPECT_FALSE(IsRootTaskFinished(leaf));
  T(root).Percent = 100;
  EXPECT_TRUE(IsRootTaskFinished(leaf));
  EXPECT_TRUE(IsRootTaskFinished(mid));
  EXPECT_FALSE(IsRootTaskFinished(root));  // a top-level task has no root above it

  T(mid).ParentID = 999;  // parent missing
  EXPECT_EQ(GetRootTask(leaf), 0);
  EXPECT_FALSE(IsRootTaskFinished(leaf));
}

TEST_F(TaskLookupIds, WalksUpStopOnACircle) {
  int32_t a = Task();
  int32_t b = Task(0, a);
  T(a).ParentID = T(b).TaskID;  // a and b are each other's parent
  int32_t c = Task(0, b);
  int32_t self = Task();
  T(self).ParentID = T(self).TaskID;
  EXPECT_EQ(GetRootTask(c), 0);
  EXPECT_EQ(GetRootTask(self), 0);
  EXPECT_FALSE(IsRootTaskFinished(c));
  EXPECT_FALSE(IsRootTaskFinished(self));
  EXPECT_GT(UpdateParentTaskState(c), 0);
  EXPECT_EQ(UpdateParentTaskState(self), self);

  // Walks down a circle end too.
  T(a).IsFolder = T(b).IsFolder = 1;
  T(a).State = T(b).State = 2;
  T(a).CategoryKey = T(b).CategoryKey = "30";
  T(a).ParentID = 0;
  AddCategory(30, 0);
  EXPECT_EQ(CountCategoryTasks(30), 2);  // a, and b below it
  T(a).ParentID = T(b).TaskID;
  SetTaskCategory(a, 31);
  EXPECT_EQ(T(b).CategoryKey, "31");
  MoveTaskCategoryKey(a, "31", "32");
  EXPECT_EQ(T(a).CategoryKey, "32");
  EXPECT_EQ(T(b).CategoryKey, "32");
  T(a).State = T(b).State = 0;
  MarkChildrenDeleted(a, 1);
  EXPECT_EQ(T(b).State, 4);
  EXPECT_EQ(T(a).State, 4);
  EXPECT_EQ(T(c).State, 4);
}

using TaskLookupStatus = TaskLookup;

// "YYYY-MM-DD hh:mm:ss"
bool LooksLikeDateTime(const std::string& s) {
  const std::string form = "0000-00-00 00:00:00";
  if (s.size() != form.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (form[i] == '0' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != form[i]) return false;
  return true;
}

TEST_F(TaskLookupStatus, TextsByStateWithTheirTrailingBlanks) {
  const struct {
    int32_t state;
    int32_t recordFlag;
    const char* text;
  } cases[] = {
      {0, 0, ""},           {1, 0, "Ripping ... "}, {1, 1, "Recording ... "},
      {2, 0, "Rip Finished. "}, {3, 0, "Error."},   {4, 0, "Deleted"},
      {5, 0, "Waiting ... "}, {6, 0, "Waiting ... "}, {10, 0, "Merging ... "},
      {8, 0, ""},           {7, 1, ""},
  };
  int32_t n = Task();
  for (const auto& c : cases) {
    T(n).State = c.state;
    T(n).Stream().RecordFlag = c.recordFlag;
    std::string text = "old";
    GetTaskStatusText(n, text);
    EXPECT_EQ(text, c.text) << c.state;
  }
  std::string text = "old";
  GetTaskStatusText(0, text);
  EXPECT_EQ(text, "");
  SetDashText(text);
  EXPECT_EQ(text, "-");
}

TEST_F(TaskLookupStatus, CompletionState) {
  const struct {
    int32_t percent;
    int32_t state;
    std::vector<int32_t> conns;
    int32_t result;
  } cases[] = {
      {0, 1, {2, 2, 3}, 0}, {0, 1, {2, 4, 3}, 1}, {0, 1, {}, 0},     {0, 1, {2, 2}, 2},
      {0, 1, {3, 3}, 3},    {0, 1, {0, 0}, 0},    {0, 1, {1}, 1},    {100, 3, {3}, 2},
      {50, 3, {1}, 3},      {0, 0, {0, 2}, 0},
  };
  int32_t n = Task();
  for (const auto& c : cases) {
    T(n).Percent = c.percent;
    T(n).State = c.state;
    T(n).PimsQuan = static_cast<int32_t>(c.conns.size());
    T(n).PimDownLogs.assign(c.conns.size(), {});
    for (size_t i = 0; i < c.conns.size(); ++i) T(n).PimDownLogs[i].ConnState = c.conns[i];
    EXPECT_EQ(GetTaskCompletionState(n), c.result);
  }
  EXPECT_EQ(GetTaskCompletionState(0), -1);
}

TEST_F(TaskLookupStatus, MinutesBetweenStamps) {
  const struct {
    const char* x;
    const char* y;
    bool ok;
    int64_t minutes;
  } cases[] = {
      {"201007151323", "200907151343", true, 525580},
      {"200907151343", "201007151323", true, -525580},
      {"201003010000", "201002280000", true, 43200 - 27 * 1440},  // 30-day months
      {"201007151323", "201007151323", true, 0},
      {"2010071513235", "201007151323", true, 0},  // characters after the 12th are not read
      {"20100715132", "201007151323", false, 0},
      {"201007151323", "2010", false, 0},
      {"20100715a323", "201007151323", false, 0},
      {"", "201007151323", false, 0},
  };
  for (const auto& c : cases) {
    int64_t m = 77;
    EXPECT_EQ(MinutesBetweenStamps(c.x, c.y, m), c.ok) << c.x << " " << c.y;
    EXPECT_EQ(m, c.ok ? c.minutes : 77) << c.x << " " << c.y;
    int64_t m2 = 77;
    EXPECT_EQ(ParseTimeStamp14(c.x, c.y, m2), c.ok);
  }
}

TEST_F(TaskLookupStatus, HistoryEntriesByKind) {
  int32_t station = Task(1, 0, 0, "!5");
  int32_t podcast = Task(1, 0, 0, "16");
  int32_t other = Task(1, 0, 0, "30");
  size_t before;
  {
    std::lock_guard<std::mutex> g(HistoryLock);
    before = HistoryInfos.size();
  }
  AddHistory(station, "http://a/", "Start to download");
  AddHistory(podcast, "http://b/", "Download Finished");
  AddHistory(other, "http://c/", "Download ??? code 7", 99);
  AddHistory(0, "http://d/", "Download Stop");
  std::lock_guard<std::mutex> g(HistoryLock);
  ASSERT_EQ(HistoryInfos.size(), before + 4);
  EXPECT_EQ(HistoryQuan, static_cast<int32_t>(HistoryInfos.size()));
  const uint8_t kinds[4] = {2, 1, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    const THistoryInfo& h = HistoryInfos[before + i];
    EXPECT_EQ(h.HistoryKind, kinds[i]);
    EXPECT_EQ(h.HistoryValue, 0);
    EXPECT_TRUE(LooksLikeDateTime(h.HistoryTime)) << h.HistoryTime;
  }
  EXPECT_EQ(HistoryInfos[before].HistoryURL, "http://a/");
  EXPECT_EQ(HistoryInfos[before + 2].HistoryMessage, "Download ??? code 7");
}

TEST_F(TaskLookupStatus, SelectTaskInListOnlyForNumericKeys) {
  RecordingView view;
  SetTaskViewRequests(&view);
  int32_t station = Task(0, 0, 0, "!5");
  int32_t normal = Task(0, 0, 0, "31");
  SelectTaskInList(0);
  SelectTaskInList(station);
  SelectTaskInList(normal, 0, nullptr);
  ShowCategoryTasks(normal);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"select 2", "select 2"}));
}

using TaskLookupFamily = TaskLookup;

TEST_F(TaskLookupFamily, ParentStateFromItsChildren) {
  RecordingView view;
  SetTaskViewRequests(&view);
  int32_t top = Task(0, 0, 1);
  int32_t folder = Task(3, top, 1);
  int32_t c1 = Task(2, folder);
  Task(10, folder);
  Task(1, folder);
  int32_t c4 = Task(0, folder);
  Task(4, folder);  // deleted children do not count

  EXPECT_EQ(UpdateParentTaskState(c1), top);
  EXPECT_EQ(T(folder).TotalSize, 4);
  EXPECT_EQ(T(folder).BytesReceived, 2);
  EXPECT_EQ(T(folder).Percent, 50);
  EXPECT_EQ(T(folder).State, 1);
  EXPECT_EQ(T(folder).StatusText, "Ripping ... ");
  EXPECT_EQ(T(top).TotalSize, 1);
  EXPECT_EQ(T(top).Percent, 0);
  EXPECT_EQ(T(top).State, 1);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"repaint 2", "repaint 1"}));

  // All children deleted: the folder counts as finished.
  for (int32_t t = c1; t <= c4 + 1; ++t) T(t).State = 4;
  T(folder).SeqNo = 5;
  UpdateParentTaskState(c1);
  EXPECT_EQ(T(folder).Percent, 100);
  EXPECT_EQ(T(folder).State, 2);
  EXPECT_EQ(T(folder).SeqNo, 0);
  EXPECT_EQ(T(folder).StatusText, "Rip Finished. ");
  EXPECT_EQ(T(top).State, 2);

  EXPECT_EQ(UpdateParentTaskState(top), 0);
  EXPECT_EQ(UpdateParentTaskState(0), 0);
}

TEST_F(TaskLookupFamily, MarkChildrenDeleted) {
  int32_t f = Task(0, 0, 1);
  int32_t idle = Task(3, f);
  int32_t running = Task(1, f);
  int32_t sub = Task(0, f, 1);
  int32_t grand = Task(2, sub);
  T(idle).Percent = 40;
  T(idle).TotalSize = 100;
  T(idle).RedirectURL = "http://r/";
  T(idle).ScheTime = "20240101";
  T(idle).PimsQuan = 2;
  T(idle).PimDownLogs.assign(2, {});
  T(idle).PimDownLogs[1].SegmentNo = 3;

  MarkChildrenDeleted(f, 2);
  EXPECT_EQ(T(idle).State, 3);

  MarkChildrenDeleted(f, 1);
  EXPECT_EQ(T(idle).State, 4);
  EXPECT_EQ(T(idle).StatusText, "Deleted");
  EXPECT_EQ(T(idle).Percent, 0);
  EXPECT_EQ(T(idle).TotalSize, 0);
  EXPECT_EQ(T(idle).RedirectURL, "");
  EXPECT_EQ(T(idle).ScheTime, "");
  EXPECT_EQ(T(idle).PimDownLogs[1].SegmentNo, 0);
  EXPECT_EQ(T(idle).TaskTime.size(), 19u);
  EXPECT_EQ(T(running).State, 1);
  EXPECT_EQ(T(sub).State, 4);
  EXPECT_EQ(T(grand).State, 4);
  EXPECT_EQ(T(f).State, 0);
}

TEST_F(TaskLookupFamily, CategoryKeysOfFolders) {
  int32_t f = Task(0, 0, 1, "30");
  int32_t child = Task(0, f, 0, "30");
  int32_t other = Task(0, f, 1, "31");
  int32_t otherChild = Task(0, other, 0, "31");
  int32_t gone = Task(4, f, 0, "30");

  MoveTaskCategoryKey(f, "30", "40");
  EXPECT_EQ(T(f).CategoryKey, "40");
  EXPECT_EQ(T(child).CategoryKey, "40");
  EXPECT_EQ(T(other).CategoryKey, "31");
  EXPECT_EQ(T(otherChild).CategoryKey, "31");
  EXPECT_EQ(T(gone).CategoryKey, "30");
  MoveTaskCategoryKey(f, "30", "50");  // key differs: nothing
  EXPECT_EQ(T(f).CategoryKey, "40");

  SetTaskCategory(f, 33);
  EXPECT_EQ(T(f).CategoryKey, "40");  // the folder's own key is the caller's business
  EXPECT_EQ(T(child).CategoryKey, "33");
  EXPECT_EQ(T(other).CategoryKey, "33");
  EXPECT_EQ(T(otherChild).CategoryKey, "33");
  EXPECT_EQ(T(gone).CategoryKey, "30");
  SetTaskCategory(child, 34);  // not a folder
  EXPECT_EQ(T(child).CategoryKey, "33");
}

TEST_F(TaskLookupFamily, CountCategoryTasks) {
  AddCategory(31, 30);
  int32_t folder = Task(2, 0, 1, "31");
  Task(2, folder);
  int32_t runningSub = Task(1, folder, 1);
  Task(2, runningSub);
  int32_t doneSub = Task(2, folder, 1);
  Task(2, doneSub);
  Task(0, doneSub);
  Task(2, 0, 0, "31");
  Task(1, 0, 0, "31");
  Task(2, 0, 0, "32");
  EXPECT_EQ(CountCategoryTasks(31), 1 + 1 + 1 + 1 + 1);
  EXPECT_EQ(CountCategoryTasks(32), 0);  // no such category
}

TEST_F(TaskLookupFamily, DeleteCategoryTasksMarksAndDeletesFiles) {
  std::string dir = sqtest::MakeTempDir("delcat");
  int32_t pos = AddCategory(31, 30);
  int32_t a = Task(2, 0, 0, "31");
  int32_t b = Task(4, 0, 0, "31");
  int32_t c = Task(2, 0, 0, "32");
  T(a).LocalPath = dir + "/a.mp3";
  T(b).LocalPath = dir + "/sub/";
  T(c).LocalPath = dir + "/c.mp3";
  sqtest::WriteFile(dir + "/a.mp3", "x");
  sqtest::WriteFile(dir + "/a.mp3.kaplo", "x");
  sqtest::WriteFile(dir + "/c.mp3", "x");
  ::mkdir((dir + "/sub").c_str(), 0700);

  DeleteCategoryTasks(pos, false);
  EXPECT_EQ(T(a).State, 4);
  EXPECT_EQ(T(a).StatusText, "Deleted");
  struct stat st {};
  EXPECT_EQ(::stat((dir + "/a.mp3").c_str(), &st), 0);

  T(a).State = 2;  // finished again: its final file is its own
  DeleteCategoryTasks(pos, true);
  EXPECT_NE(::stat((dir + "/a.mp3").c_str(), &st), 0);
  EXPECT_NE(::stat((dir + "/a.mp3.kaplo").c_str(), &st), 0);
  EXPECT_EQ(::stat((dir + "/sub").c_str(), &st), 0);  // a folder stays
  EXPECT_EQ(::stat((dir + "/c.mp3").c_str(), &st), 0);
  EXPECT_EQ(T(c).State, 2);
  DeleteCategoryTasks(0, true);
  DeleteCategoryTasks(99, true);

  // A file that a task left out of the deletion names (its path, a song of its recording) is that
  // task's, whatever the deleted task's record says.
  const int32_t r = Task(2, 0, 0, "31");
  T(r).LocalPath = dir + "/c.mp3";
  T(c).LocalPath = dir + "/other.mp3";
  T(c).Icy().Mp3Songs = {{"c.mp3", dir + "/", "c", 1, 2}};
  T(c).Icy().Mp3SongQuan = 1;
  DeleteCategoryTasks(pos, true);
  EXPECT_EQ(T(r).State, 4);
  EXPECT_EQ(::stat((dir + "/c.mp3").c_str(), &st), 0);
}

TEST_F(TaskLookupFamily, UniqueNamesSkipFilesAndTheirKaploCompanions) {
  std::string dir = sqtest::MakeTempDir("unique");
  sqtest::WriteFile(dir + "/song[1].mp3.kaplo", "");
  sqtest::WriteFile(dir + "/README[1]", "");
  sqtest::WriteFile(dir + "/README[2].kaplo", "");
  ::mkdir((dir + "/d.x").c_str(), 0700);
  const struct {
    std::string path;
    std::string unique;
  } cases[] = {
      {dir + "/song.mp3", dir + "/song[2].mp3"},
      {dir + "/README", dir + "/README[3]"},
      {dir + "/d.x/clip", dir + "/d.x/clip[1]"},
      {dir + "/a.b.flv", dir + "/a.b[1].flv"},
      // A numbered name goes on from its number; brackets that hold no number are the name's.
      {dir + "/song[1].mp3", dir + "/song[2].mp3"},
      {dir + "/clip[9].mov", dir + "/clip[10].mov"},
      {dir + "/README[2]", dir + "/README[3]"},
      {dir + "/mix[a].mp3", dir + "/mix[a][1].mp3"},
      {dir + "/d[1].x/clip", dir + "/d[1].x/clip[1]"},
  };
  int32_t n = Task();
  for (const auto& c : cases) {
    T(n).LocalPath = c.path;
    std::string out;
    MakeUniqueLocalName(n, out);
    EXPECT_EQ(out, c.unique);
    EXPECT_EQ(T(n).LocalPath, c.unique);
    EXPECT_EQ(T(n).FileName, c.unique.substr(c.unique.rfind('/') + 1));
  }
  T(n).Set2().LocalPath2 = dir + "/song.mp3";
  std::string out;
  MakeUniqueFinalName(n, out);
  EXPECT_EQ(out, dir + "/song[2].mp3");
  EXPECT_EQ(T(n).Set2().LocalPath2, out);
  EXPECT_EQ(T(n).Set2().FileName2, "song[2].mp3");

  // The file being moved counts as free: numbered already, it keeps its number.
  sqtest::WriteFile(dir + "/song.mp3", "");
  sqtest::WriteFile(dir + "/song[2].mp3", "");
  sqtest::WriteFile(dir + "/song[3].mp3", "");
  EXPECT_EQ(UniqueNumberedPath(dir + "/song.mp3", dir + "/song[2].mp3"), dir + "/song[2].mp3");
  EXPECT_EQ(UniqueNumberedPath(dir + "/song.mp3", dir + "/song[3].mp3"), dir + "/song[3].mp3");
  EXPECT_EQ(UniqueNumberedPath(dir + "/song.mp3", dir + "/other.mp3"), dir + "/song[4].mp3");
  EXPECT_EQ(UniqueNumberedPath(dir + "/song.mp3"), dir + "/song[4].mp3");

  out = "untouched";
  MakeUniqueLocalName(0, out);
  EXPECT_EQ(out, "untouched");
}

TEST_F(TaskLookupFamily, SameLocalFile) {
  int32_t a = Task();
  int32_t b = Task();
  int32_t c = Task(4);
  int32_t d = Task();
  T(a).LocalPath = "/m/song.mp3";
  T(b).LocalPath = "/m/Song.mp3";
  T(c).LocalPath = "/m/song.mp3";
  EXPECT_EQ(FindSameLocalFileTask(a - 1), 0);  // other case, deleted task: no match
  T(d).LocalPath = "/m/song.mp3";
  EXPECT_EQ(FindSameLocalFileTask(a - 1), d);
  EXPECT_EQ(FindSameLocalFileTask(d - 1), a);
  T(a).LocalPath = T(d).LocalPath = "/m/folder/";
  EXPECT_EQ(FindSameLocalFileTask(a - 1), 0);
  T(a).LocalPath = "  ";
  EXPECT_EQ(FindSameLocalFileTask(a - 1), 0);
  EXPECT_EQ(FindSameLocalFileTask(-1), 0);

  // A recording's listed songs are its files too; a song removed from the list (4) is not, nor
  // a song beyond the count.
  T(a).LocalPath = "/m/A - One.mp3";
  T(d).LocalPath = "/m/B - Three.mp3";
  T(d).Icy().Mp3Songs = {{"A - One.mp3", "/m/", "A - One", 9, 2}, {"A - Two.mp3", "/m/", "A - Two", 9, 4},
                         {"B - Three.mp3", "/m/", "B - Three", 9, 1}, {"A - Four.mp3", "/m/", "A - Four", 9, 2}};
  T(d).Icy().Mp3SongQuan = 3;
  EXPECT_EQ(FindSameLocalFileTask(a - 1), d);
  for (const char* other : {"/m/A - Two.mp3", "/m/A - Four.mp3", "/m/A - One.mp3.kap", "/m/A"}) {
    T(a).LocalPath = other;
    EXPECT_EQ(FindSameLocalFileTask(a - 1), 0) << other;
  }
  // A name whose temporary file would be the song's file meets it.
  T(a).LocalPath = "/m/A - One";
  EXPECT_EQ(FindSameLocalFileTask(a - 1), 0);
  T(a).LocalPath = "/m/A - One.mp3.kaplo";
  EXPECT_EQ(FindSameLocalFileTask(a - 1), d);
  T(a).LocalPath = "/m/A";
  EXPECT_EQ(FindOtherTaskWithFile(a, "/m/A - One.mp3"), d);
  EXPECT_EQ(FindOtherTaskWithFile(d, "/m/A - One.mp3"), 0) << "a task's own song";
  T(d).State = 4;
  EXPECT_EQ(FindOtherTaskWithFile(a, "/m/A - One.mp3"), 0) << "a deleted task's";
}

// A path against the files another record names, exactly and with the names written beside
// either (the temporary, part, round, dump, index and resume files): every field that names a
// file, each suffix, and names that only look like one.
TEST_F(TaskLookupFamily, FilesBesideANameMeetItsOwn) {
  enum Field { Local, Capture, Second, Converting, Converted, Song, RemovedSong };
  const struct {
    Field field;
    const char* named;  // by the other task's record
    const char* path;   // asked for
    bool exact, beside;
  } cases[] = {
      {Local, "/m/x", "/m/x", true, true},
      {Local, "/m/x.kaplo", "/m/x", false, true},
      {Local, "/m/x", "/m/x.kaplo", false, true},
      {Local, "/m/x.kaplo1", "/m/x", false, true},
      {Local, "/m/x.kaplo12", "/m/x", false, true},
      {Local, "/m/x.hdr", "/m/x", false, true},
      {Local, "/m/x.ffi", "/m/x", false, true},
      {Local, "/m/x.strm0", "/m/x", false, true},
      {Local, "/m/x.rii", "/m/x", false, true},
      {Local, "/m/x.rdi3", "/m/x", false, true},
      {Local, "/m/x", "/m/x.strm2", false, true},
      // Not a name written beside "x".
      {Local, "/m/x.strm", "/m/x", false, false},
      {Local, "/m/x.kaplox", "/m/x", false, false},
      {Local, "/m/x.hdr1", "/m/x", false, false},
      {Local, "/m/x.kapl", "/m/x", false, false},
      {Local, "/m/x.KAPLO", "/m/x", false, false},
      {Local, "/m/x.kaplo.kaplo", "/m/x", false, false},
      {Local, "/m/xy.kaplo", "/m/x", false, false},
      {Local, "/n/x.kaplo", "/m/x", false, false},
      {Local, "/m/", "/m/.kaplo", false, false},
      // Every field that names a file.
      {Capture, "/m/c.mov", "/m/c.mov.hdr", false, true},
      {Second, "/m/s.wmv", "/m/s.wmv", true, true},
      {Second, "/m/s.wmv.kaplo", "/m/s.wmv", false, true},
      {Converting, "/m/o.wav", "/m/o.wav", true, true},
      {Converted, "/m/o.wav", "/m/o.wav", false, false},
      {Song, "/m/A - B.mp3", "/m/A - B.mp3", true, true},
      {Song, "/m/A - B.mp3.kaplo", "/m/A - B.mp3", false, true},
      {RemovedSong, "/m/A - B.mp3.kaplo", "/m/A - B.mp3", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.named) + " / " + c.path);
    DownTasks.Clear();
    const int32_t self = Task();
    const int32_t other = Task();
    DownTaskInfo& o = T(other);
    const std::string named = c.named;
    // Every field but LocalPath names a file its run wrote, whatever the record's state; its
    // LocalPath once a start has taken it (below).
    switch (c.field) {
      case Local:
        o.LocalPath = named;
        o.NameTaken = 1;
        break;
      case Capture: o.QtCapturePath = named; break;
      case Second: o.Set2().LocalPath2 = named; break;
      case Converting:
      case Converted:
        o.ConvertOutPath = named;
        o.ConvertState = c.field == Converting ? ConvertStateValues::Converting : ConvertStateValues::Error;
        break;
      case Song:
      case RemovedSong: {
        const size_t slash = named.rfind('/');
        o.Icy().Mp3Songs = {{named.substr(slash + 1), named.substr(0, slash + 1), "A - B", 9,
                             c.field == Song ? 2 : 4}};
        o.Icy().Mp3SongQuan = 1;
        break;
      }
    }
    EXPECT_EQ(FindOtherTaskWithFile(self, c.path), c.exact ? other : 0);
    EXPECT_EQ(FindOtherTaskWithFile(self, c.path, FileMatch::Beside), c.beside ? other : 0);
    EXPECT_EQ(FindOtherTaskWithFile(other, c.path, FileMatch::Beside), 0) << "its own";
    T(self).LocalPath = c.path;
    EXPECT_EQ(FindSameLocalFileTask(self - 1), c.beside ? other : 0);
  }
}

// A record's LocalPath is a file of its own once a start has taken that name (NameTaken), or
// once the record is finished: a task that waits for its first start (queued, added stopped,
// refused at its start) has written nothing there, so a file at its name is not its own to
// keep from a delete or a tag. Its name still holds against another start's numbering, with
// the files beside it, until it is deleted.
TEST_F(TaskLookupFamily, ATaskNamesItsFileOnceAStartHasTakenIt) {
  const struct {
    int32_t state;
    uint8_t taken;
    bool exact;
  } cases[] = {
      {StateValues::WaitingQueued, 0, false}, {StateValues::Waiting, 0, false},
      {StateValues::Stopped, 0, false},       {StateValues::Error, 0, false},
      {StateValues::Running, 1, true},        {StateValues::Stopped, 1, true},
      {StateValues::Waiting, 1, true},        {StateValues::WaitingQueued, 1, true},
      {StateValues::Error, 1, true},          {StateValues::Merging, 1, true},
      {StateValues::Finished, 1, true},       {StateValues::Finished, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + (c.taken ? " taken" : " not taken"));
    DownTasks.Clear();
    const int32_t other = Task(c.state);
    T(other).LocalPath = "/m/w.mp3";
    T(other).NameTaken = c.taken;
    const int32_t self = Task();
    EXPECT_EQ(FindOtherTaskWithFile(self, "/m/w.mp3"), c.exact ? other : 0);
    EXPECT_EQ(FindOtherTaskWithFile(self, "/m/w.mp3", FileMatch::Beside), other);
    EXPECT_EQ(FindOtherTaskWithFile(self, "/m/w.mp3.kaplo", FileMatch::Beside), other);
    T(self).LocalPath = "/m/w.mp3";
    EXPECT_EQ(FindSameLocalFileTask(self - 1), other);
    T(other).State = StateValues::Deleted;
    EXPECT_EQ(FindOtherTaskWithFile(self, "/m/w.mp3"), 0);
    EXPECT_EQ(FindSameLocalFileTask(self - 1), 0);
  }
}

// A numbered name is free only when none of its files meets another task's: the name itself,
// the files the task would write beside it (another task's file of that name, ".kaplo" say),
// or a file another task writes beside its own name. Each numbering step passes over such a
// number by itself, for the task's path and its second output, whoever calls it (a reply's
// name, a completion's move), with no file on the disk to tell.
TEST_F(TaskLookupFamily, ANumberWhoseFilesMeetAnotherTasksIsPassedOver) {
  const std::string dir = sqtest::MakeTempDir("beside") + "/";
  const struct {
    const char* field;   // of the other task's record
    const char* named;   // the file it names
  } others[] = {
      {"LocalPath", "v[1].kaplo"},        // the first number's temporary file
      {"LocalPath", "v[2]"},              // the second number itself
      {"QtCapturePath", "v[3].hdr"},      // the third number's dump
      {"LocalPath2", "v[4].kaplo7"},      // a part file of the fourth number
      {"song", "v[5].strm0"},             // an index file of the fifth
      {"LocalPath", "y[1]"},              // whose temporary file is "y[1].kaplo"
  };
  for (const auto& o : others) {
    const int32_t t = Task(StateValues::Running);
    T(t).NameTaken = 1;
    const std::string path = dir + o.named;
    if (std::string(o.field) == "LocalPath") T(t).LocalPath = path;
    if (std::string(o.field) == "QtCapturePath") T(t).QtCapturePath = path;
    if (std::string(o.field) == "LocalPath2") T(t).Set2().LocalPath2 = path;
    if (std::string(o.field) == "song") {
      T(t).Icy().Mp3Songs = {{o.named, dir, "A - B", 9, 2}};
      T(t).Icy().Mp3SongQuan = 1;
    }
  }
  const int32_t n = Task();
  T(n).LocalPath = dir + "v";
  std::string out;
  MakeUniqueLocalName(n, out);
  EXPECT_EQ(out, dir + "v[6]");
  T(n).Set2().LocalPath2 = dir + "v";
  MakeUniqueFinalName(n, out);
  EXPECT_EQ(out, dir + "v[6]");
  // A name that is itself written beside another task's name: "y.kaplo" numbered.
  T(n).LocalPath = dir + "y.kaplo";
  MakeUniqueLocalName(n, out);
  EXPECT_EQ(out, dir + "y[2].kaplo");
}

// A task of one path in each state, and a streaming checker's task (kind 2) in each: the other
// tasks hold their name until deleted, a check only while it runs (it stores nothing after).
TEST_F(TaskLookupFamily, ACheckHoldsItsNameOnlyWhileItRuns) {
  const struct {
    uint8_t kind;
    int32_t state;
    bool holds;
  } cases[] = {
      {TaskKindValues::Normal, StateValues::Stopped, true},
      {TaskKindValues::Normal, StateValues::Running, true},
      {TaskKindValues::Normal, StateValues::Finished, true},
      {TaskKindValues::Normal, StateValues::Error, true},
      {TaskKindValues::Normal, StateValues::WaitingQueued, true},
      {TaskKindValues::Normal, StateValues::Deleted, false},
      {TaskKindValues::MediaCheck, StateValues::Running, true},
      {TaskKindValues::MediaCheck, StateValues::Stopped, false},
      {TaskKindValues::MediaCheck, StateValues::Finished, false},
      {TaskKindValues::MediaCheck, StateValues::Error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.state));
    DownTasks.Clear();
    const int32_t other = Task(c.state);
    T(other).TaskKind = c.kind;
    T(other).LocalPath = "/m/g1.bin";
    const int32_t self = Task();
    T(self).LocalPath = "/m/g1.bin";
    EXPECT_EQ(FindSameLocalFileTask(self - 1), c.holds ? other : 0);
    // A check never writes over another task's files: it finds them as any task does.
    T(self).TaskKind = TaskKindValues::MediaCheck;
    T(self).State = StateValues::Running;
    EXPECT_EQ(FindSameLocalFileTask(self - 1), c.holds ? other : 0);
  }
}

using TaskLookupUrl = TaskLookup;

TEST_F(TaskLookupUrl, FindTaskByUrl) {
  int32_t gone = Task(4);
  T(gone).SourceURL = "http://h/a.mp3";
  int32_t root = Task();
  T(root).SourceURL = " http://r/ ";
  int32_t file = Task();
  T(file).SourceURL = "http://h/a.mp3";
  T(file).ContentType = "audio/mpeg";
  int32_t redirected = Task();
  T(redirected).SourceURL = "http://s/x";
  T(redirected).RedirectURL = "http://t/dir/b.mp3";
  int32_t rtmp = Task();
  T(rtmp).SourceURL = "rtmp://h/app<objectEncoding>0";
  int32_t mirrored = Task();
  T(mirrored).SourceURL = "http://m/x";
  T(mirrored).Mirrors = {Mirror(" http://mirror/c.mp3 "), Mirror("http://port:81")};
  T(mirrored).MirrorQuan = 2;
  int32_t media = Task();
  T(media).SourceURL = "http://page/watch";
  T(media).MediaURL = "http://cdn/v.flv";

  const struct {
    const char* url;
    const char* type;
    int32_t task;
  } cases[] = {
      {"http://h/a.mp3", "", file},              // the deleted task comes first and is skipped
      {"http://other/a.mp3", "", file},          // same path, no type
      {"http://other/a.mp3", "ICY", file},
      {"http://other/a.mp3", "AUDIO/MPEG", file},
      {"http://other/a.mp3", "video/x", 0},
      {"http://r/", "", root},
      {"http://r/", "ICY", root},
      {"http://q/", "", 0},
      {"http://z/dir/b.mp3", "", redirected},    // path of the redirect address
      {"rtmp://h/app<objectEncoding>3", "", rtmp},
      {"rtmp://h/app", "", 0},
      {"http://x/c.mp3", "", mirrored},          // mirror path
      {"http://port:81/", "", mirrored},         // mirror host and port for a root path
      {"http://port:82/", "", 0},
      {"http://cdn/v.flv", "", media},
      // Schemes are read in lower case, as tasks store them; the rest keeps its case.
      {"HTTP://r/", "", root},
      {"Http://r", "", 0},                       // another address: no "/"
      {"HTTP://r/", "ICY", root},
      {"HTTP://h/a.mp3", "", file},
      {"RTMP://h/app<objectEncoding>3", "", rtmp},
      {"Http://port:81/", "", mirrored},
      {"http://R/", "", 0},                      // the host as written
  };
  for (const auto& c : cases) EXPECT_EQ(FindTaskByUrl(c.url, c.type), c.task) << c.url;
}

TEST_F(TaskLookupUrl, SitesForTasksAndAddresses) {
  TQKSiteInfo site;
  site.SiteURL = "http://Files.Example";
  site.SiteState = 4;  // looked at by neither state nor login
  SiteInfos.Append(site);
  TQKSiteInfo host;
  host.SiteURL = "Files.Example";
  host.SiteLogin = 1;
  host.SiteUnlimitedThrds = 1;
  host.SiteNumberOfThrdsEachFile = 6;
  SiteInfos.Append(host);

  int32_t t = Task();
  T(t).SourceURL = "http://files.example/a.zip";
  EXPECT_EQ(FindSiteForTask(t), 1);
  // Host and port name the site, not a text prefix: a host-only entry covers every scheme on
  // its default port; a longer host or an address without a scheme is no match.
  T(t).RedirectURL = "ftp://files.example/a.zip";
  EXPECT_EQ(FindSiteForTask(t), 2);
  T(t).RedirectURL = "http://files.example.evil/a.zip";
  EXPECT_EQ(FindSiteForTask(t), 0);
  T(t).RedirectURL = "http://files.example:8080/a.zip";
  EXPECT_EQ(FindSiteForTask(t), 0);
  T(t).RedirectURL = "FILES.EXAMPLE/a.zip";
  EXPECT_EQ(FindSiteForTask(t), 0);
  EXPECT_EQ(FindSiteForTask(0), 0);

  EXPECT_EQ(FindSiteForUrl("http://files.example:8080/x"), 6);
  EXPECT_EQ(FindSiteForUrl("http://sub.files.example/x"), 0);
  SiteAt(2)->SiteUnlimitedThrds = 0;
  EXPECT_EQ(FindSiteForUrl("http://files.example/x"), 0);
}

TEST_F(TaskLookupUrl, AsciiFileTypes) {
  std::string saved = Ftp_AsciiFileType;
  Ftp_AsciiFileType = "txt;htm;html;";
  const struct {
    const char* name;
    bool ascii;
  } cases[] = {
      {"index.HTML", true}, {"a.tm", true},  {"a.txt2", false}, {"name.", false},
      {"readme.txt", true}, {"txt", true},   {"a.b.htm", true}, {"a.zip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAsciiFileType(c.name), c.ascii) << c.name;
  Ftp_AsciiFileType = "";
  EXPECT_FALSE(IsAsciiFileType("a.txt"));
  Ftp_AsciiFileType = saved;
}

}  // namespace
