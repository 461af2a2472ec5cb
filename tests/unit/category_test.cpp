/*
 * Checks the task and category logic against global tables: clearing data, the category combo,
 * recounts, the decision to add, repaint or remove a task's list node, station states, page
 * scanning and protocol rotation. Tests fill the tables through the fixture's Task and
 * UserCategory helpers, call the function and read the tables back. List changes go to
 * FakeTaskList, whose log shows their order, and view requests to a RecordingView. Since the
 * tables are shared by the whole process, the fixture empties them before and after each test.
 * Values the fixture does not reset must be put back by the test that changes them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/clear_all_data.h"
#include "engine/stream_page_scan.h"
#include "recording_view.h"
#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "test_env.h"
#include "view/task_view.h"

namespace {

// A task list held as nodes in tree order.
class FakeTaskList : public TaskListNodes {
 public:
  // Deletion only clears alive and never erases the element, because parent values and node
  // handles are indexes into items and would point at other entries if the vector shrank.
  struct Item {
    int parent;
    int32_t task;
    bool alive = true;
  };
  std::vector<Item> items;
  std::vector<std::string> log;

  // Depth first, so a node comes directly before its own children. Starting at -1 picks the
  // top-level items.
  std::vector<Node> NodesInTreeOrder() const override {
    std::vector<Node> out;
    Walk(-1, out);
    return out;
  }
  int32_t NodeTask(Node n) const override { return items[Index(n)].task; }
  Node AddNode(Node parent, int32_t taskNo) override {
    // A null parent must be tested before Index, and is stored as -1, the value Walk starts from.
    items.push_back({parent ? Index(parent) : -1, taskNo});
    log.push_back("add " + std::to_string(taskNo));
    return ToNode(static_cast<int>(items.size()) - 1);
  }
  void DeleteNode(Node n) override {
    items[Index(n)].alive = false;
    // The task number can still be read after alive is cleared, as the item stays in the vector.
    log.push_back("remove " + std::to_string(NodeTask(n)));
  }
  void RepaintNode(Node n) override { log.push_back("repaint " + std::to_string(NodeTask(n))); }
  void RepaintAll() override { log.push_back("all"); }
  // Gives 0 for a top-level node and -1 when no live node holds the task, so a test can tell "at
  // the root" from "not in the list".
  int ParentTaskOf(int32_t task) const {
    for (const Item& i : items)
      if (i.alive && i.task == task) return i.parent < 0 ? 0 : items[i.parent].task;
    return -1;
  }

 private:
  // Handles are the index plus one, so that item 0 does not turn into a null pointer, which stands
  // for "no node". Index 0 becomes handle 1 and Index takes the one away again.
  static Node ToNode(int i) { return reinterpret_cast<Node>(static_cast<intptr_t>(i + 1)); }
  static int Index(Node n) { return static_cast<int>(reinterpret_cast<intptr_t>(n)) - 1; }
  void Walk(int parent, std::vector<Node>& out) const {
    for (size_t i = 0; i < items.size(); ++i) {
      // A dead item is skipped before the recursion, so its descendants drop out of the order too,
      // even if they are still marked alive.
      if (!items[i].alive || items[i].parent != parent) continue;
      out.push_back(ToNode(static_cast<int>(i)));
      Walk(static_cast<int>(i), out);
    }
  }
};

using sqtest::RecordingView;

// Fixture over the global task, category and live broadcast tables. Its static helpers return the
// number or position that Append gave, which is what TaskAt and CategoryAt take.
class Category : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    DownTasks.Clear();
    FileCategories.Clear();
    ResizeLiveBroadcasts(0);
    // RecordingView objects live on a test's stack, so the installed pointer has to be dropped
    // before the next test runs.
    SetTaskViewRequests(nullptr);
    SelCategoryId.store(0);
    AppClosing.store(0);
    for (TTaskNumberList* l : {&RunningTasks, &WaitingTasks, &LiveRunningTasks,
                               &LiveWaitingTasks, &LiveTodaySchedule})
      l->Clear();
  }
  // Appends a task and returns its number. Numbering starts again at 1 after a reset, which is why
  // expected logs can say "remove 1". The key is text: a category id such as "31", or "!" and a
  // number for a station.
  static int32_t Task(int32_t state, const std::string& key = "30", int32_t percent = 0) {
    int32_t n = DownTasks.Append();
    TaskAt(n)->State = state;
    TaskAt(n)->CategoryKey = key;
    TaskAt(n)->Percent = percent;
    return n;
  }
  // Returns the position in FileCategories, not the id: with the 19 built-in entries present, the
  // first user category has position 20 whatever id it gets.
  static int32_t UserCategory(int32_t id, int32_t parent, const std::string& name, int32_t deleted = 0) {
    QKFileCategory c;
    c.CategoryID = id;
    c.ParentID = parent;
    c.CategoryName = name;
    c.DeleteFlag = deleted;
    return FileCategories.Append(c);
  }
};

// ClearAllData keeps the task rows but marks them deleted, zeroes most counters, and rebuilds the
// categories and the first ten live entries. The test gives everything a non-zero value first, so
// that a field left alone can be told from one that was cleared.
TEST_F(Category, ClearAllDataMakesTheBuiltinTables) {
  int32_t t1 = Task(1);
  int32_t t2 = Task(2);
  TaskAt(t1)->Podcast().PodcastItemQuan = 2;
  TaskAt(t1)->Podcast().PodcastItems.resize(2);
  AddedTaskQuan = 5;
  RunningTaskQuan = 1;
  WaitingTaskQuan = 2;
  ScheduledTaskQuan = 3;
  ErrorTaskQuan = 4;
  RecycledTaskQuan = 6;
  MergingTaskQuan = 7;
  for (TTaskNumberList* l : {&RunningTasks, &WaitingTasks, &LiveRunningTasks,
                             &LiveWaitingTasks, &LiveTodaySchedule})
    l->Add(1);
  // This list and MergingTaskQuan are the two that survive the call. The fixture does not reset
  // them, so the test does that itself after checking them.
  ScheduledTasks.Add(2);
  UserCategory(31, 30, "mine");
  // Twelve entries with ids 50 to 61, more than the eleven that remain, show both the cut to size
  // and what happens to entries that were already there.
  for (int i = 0; i < 12; ++i) {
    TLiveBroadcaseInfo e;
    e.LBID = 50 + i;
    e.LBName = "old";
    e.LBURL = "http://old/";
    e.LBKind = 1;
    e.LBParentID = 9;
    AppendLiveBroadcast(e);
  }
  LiveBroadcast(1)->LBSaveFolder = "/kept/";

  ClearAllData();

  EXPECT_EQ(DownTaskQuan.load(), 2);
  for (int32_t t : {t1, t2}) {
    EXPECT_EQ(TaskAt(t)->State, 4);
    EXPECT_EQ(TaskAt(t)->StatusText, "Deleted");
    EXPECT_EQ(TaskAt(t)->Podcast().PodcastItemQuan, 0);
  }
  EXPECT_EQ(AddedTaskQuan.load(), 0);
  EXPECT_EQ(RunningTaskQuan.load(), 0);
  EXPECT_EQ(WaitingTaskQuan.load(), 0);
  EXPECT_EQ(ScheduledTaskQuan.load(), 0);
  EXPECT_EQ(ErrorTaskQuan.load(), 0);
  EXPECT_EQ(RecycledTaskQuan.load(), 0);
  EXPECT_EQ(MergingTaskQuan.load(), 7);
  // Put back by hand, otherwise the 7 would be seen by later tests in the same process.
  MergingTaskQuan = 0;
  for (TTaskNumberList* l : {&RunningTasks, &WaitingTasks, &LiveRunningTasks,
                             &LiveWaitingTasks, &LiveTodaySchedule})
    EXPECT_TRUE(l->Empty());
  EXPECT_EQ(ScheduledTasks.Count(), 1);
  ScheduledTasks.Clear();

  const struct {
    int32_t id;
    const char* key;
    const char* name;
    uint8_t group;
  } table[19] = {
      {1, "UNFINISH", "UnFinished", 0},      {2, "NORMAL", "Normal", 0},
      {3, "DOWNLOADING", "Downloading", 0},  {4, "MERGING", "Merging", 0},
      {5, "QUEUE", "Queue", 0},              {6, "SCHEDULED", "Scheduled", 0},
      {7, "ERROR", "Error", 0},              {30, "DOWNLOADED", "Finished", 1},
      {8, "HISTORY", "History", 3},          {9, "TODAY", "Today", 3},
      {10, "YESTERDAY", "Yesterday", 3},     {11, "LASTWEEK", "Last Week", 3},
      {12, "DELETED", "recycle", 2},         {13, "LiveStream", "Live Broadcast Manager", 4},
      {14, "NetSearch", "Search Software", 5}, {15, "Offline Project", "Offline Project", 6},
      {16, "Podcast", "Podcast", 7},         {17, "RSS Reader", "RSS Reader", 8},
      {18, "Torvimble", "Torvimble", 9},
  };
  // An assertion that stops the test, because the loop below dereferences CategoryAt for all 19
  // positions.
  ASSERT_EQ(FileCategoryQuan.load(), 19);
  for (int32_t pos = 1; pos <= 19; ++pos) {
    const QKFileCategory* c = CategoryAt(pos);
    SCOPED_TRACE(pos);
    EXPECT_EQ(c->CategoryID, table[pos - 1].id);
    EXPECT_EQ(c->CategoryKey, table[pos - 1].key);
    EXPECT_EQ(c->CategoryName, table[pos - 1].name);
    EXPECT_EQ(c->TreeGroup, table[pos - 1].group);
  }
  // Id and position differ: "Finished" has id 30 but is the eighth row. The user category 31 is
  // gone, so the lookup gives 0 and the highest id is 30 again.
  EXPECT_EQ(FindCategoryById(30), 8);
  EXPECT_EQ(FindCategoryById(31), 0);
  EXPECT_EQ(GetMaxCategoryId(), 30);

  ASSERT_EQ(LiveBroadcaseQuan(), 11);
  for (int32_t n = 1; n <= 10; ++n) {
    const TLiveBroadcaseInfo* e = LiveBroadcast(n);
    EXPECT_EQ(e->LBKind, 0);
    EXPECT_EQ(e->LBParentID, 0);
    EXPECT_EQ(e->LBID, n);
    EXPECT_EQ(e->LBName, n == 1 ? "Live Broadcast Manager" : n == 2 ? "Favorite Broadcasts" : "");
  }
  EXPECT_EQ(LiveBroadcast(1)->LBSaveFolder, "/kept/");  // other fields keep their values
  EXPECT_EQ(LiveBroadcast(11)->LBID, 60);               // entry 11 is not written
  EXPECT_EQ(LiveBroadcast(11)->LBName, "old");
  EXPECT_EQ(FindLiveBroadcastIndex(1), 1);
  // Ids used before the reset are not given again.
  EXPECT_GE(MaxLiveBroadcastId(), 61);

  // From an empty table: entries are made zero.
  ResizeLiveBroadcasts(0);
  // With no old entries to keep, the eleventh one is new and must read as zero, unlike the first
  // call, where it kept id 60.
  ClearAllData();
  ASSERT_EQ(LiveBroadcaseQuan(), 11);
  EXPECT_EQ(LiveBroadcast(11)->LBID, 0);
  EXPECT_EQ(LiveBroadcast(3)->LBSaveFolder, "");
}

// The combo lists "Finished" and the categories below it, depth first, with the indent giving the
// depth. CategoryComboMap runs parallel to the rows and turns a row index into a category
// position.
TEST_F(Category, ComboRowsAndMap) {
  MakeBuiltinCategories();
  int32_t p31 = UserCategory(31, 30, "Music");
  int32_t p32 = UserCategory(32, 31, "Live");
  // Marked deleted, so it gets neither a row nor a map entry.
  UserCategory(33, 30, "Gone", 1);
  int32_t p34 = UserCategory(34, 32, "Deep");
  int32_t p35 = UserCategory(35, 30, "Video");
  // The stale row shows that the function empties the vector before filling it.
  std::vector<TCategoryComboRow> rows = {{9, "stale"}};
  FillCategoryCombo(rows);
  ASSERT_EQ(rows.size(), 5u);
  const TCategoryComboRow expected[5] = {
      {0, "Finished"}, {1, "Music"}, {2, "Live"}, {3, "Deep"}, {1, "Video"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[i].Indent, expected[i].Indent);
    EXPECT_EQ(rows[i].Caption, expected[i].Caption);
  }
  EXPECT_EQ(CategoryComboMap, (std::vector<int32_t>{8, p31, p32, p34, p35}));
  EXPECT_EQ(CategoryComboMapQuan, 5);

  // Two categories with one id can make a circle; each id is listed below itself once.
  UserCategory(31, 34, "Loop");
  // "Loop" has id 31 again and hangs below "Deep". It gets its own row, but the children of id 31
  // were already listed under "Music", so the walk ends there: five rows plus one, with "Loop" at
  // indent 4.
  FillCategoryCombo(rows);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4].Caption, "Loop");
  EXPECT_EQ(rows[4].Indent, 4);
}

// Only tasks in state 2 count, matched by their key. Argument 0 recounts the categories from id 30
// up, another value only that one.
TEST_F(Category, RecountCategories) {
  RecordingView view;
  SetTaskViewRequests(&view);
  MakeBuiltinCategories();
  int32_t p31 = UserCategory(31, 30, "a");
  int32_t p32 = UserCategory(32, 30, "b", 1);
  Task(2, "31");
  Task(2, "31");
  // State 1, so category 31 comes to 2 and not 3.
  Task(1, "31");
  Task(2, "32");
  Task(2, "30");
  Task(2, "5");
  RecountCategories(0);
  EXPECT_EQ(CategoryAt(p31)->TaskQuan, 2);
  EXPECT_EQ(CategoryAt(p32)->TaskQuan, 1);  // deleted categories too
  EXPECT_EQ(CategoryAt(8)->TaskQuan, 1);
  EXPECT_EQ(CategoryAt(5)->TaskQuan, 0);    // below 30: not counted
  Task(2, "31");
  // Recounting 32 must leave the count of 31 at its old 2, although a third matching task now
  // exists. The next call, for 31, picks it up.
  RecountCategories(32);
  EXPECT_EQ(CategoryAt(p31)->TaskQuan, 2);
  RecountCategories(31);
  EXPECT_EQ(CategoryAt(p31)->TaskQuan, 3);
  RecountCategories(5);
  EXPECT_EQ(CategoryAt(5)->TaskQuan, 0);
  // One view request for each of the four calls, counting the one for id 5, which changes no
  // count.
  EXPECT_EQ(view.calls.size(), 4u);
}

TEST_F(Category, RefreshDecisionTable) {
  using A = TaskNodeAction;
  // Each row gives a viewed category and a task, then the action expected when the task has no
  // node yet and when it has one. In view 3, for example, state 1 at 0 percent belongs there:
  // added if absent, left alone if present. At 100 percent it no longer belongs, so an existing
  // node is removed.
  const struct {
    int32_t view;
    int32_t state;
    int32_t percent;
    const char* key;
    bool child;
    const char* sche;
    A withoutNode;
    A withNode;
  } cases[] = {
      {1, 0, 0, "30", false, "", A::Add, A::Repaint},
      {1, 4, 0, "30", false, "", A::Add, A::None},
      {1, 0, 0, "16", false, "", A::Add, A::None},
      {1, 1, 0, "16", false, "", A::Add, A::Repaint},
      {1, 2, 100, "30", false, "", A::None, A::None},
      {2, 2, 100, "30", false, "", A::None, A::Remove},
      {2, 2, 100, "30", true, "", A::None, A::None},
      {2, 0, 0, "30", false, "", A::Add, A::None},
      {2, 0, 0, "30", false, "20240101", A::Add, A::Repaint},
      {2, 1, 0, "30", false, "", A::None, A::Remove},
      {3, 1, 0, "30", false, "", A::Add, A::None},
      {3, 8, 0, "30", false, "", A::Add, A::None},
      {3, 9, 0, "30", false, "", A::Add, A::None},
      {3, 5, 0, "30", false, "", A::None, A::Remove},
      {3, 1, 100, "30", false, "", A::None, A::Remove},
      {5, 5, 0, "30", false, "", A::Add, A::None},
      {5, 6, 0, "30", false, "", A::Add, A::None},
      {5, 1, 0, "30", false, "", A::None, A::Remove},
      {5, 6, 100, "30", false, "", A::None, A::Remove},
      {6, 0, 0, "30", false, "20240101", A::Add, A::None},
      {6, 0, 0, "30", false, "", A::None, A::Remove},
      {6, 0, 100, "30", false, "20240101", A::None, A::Remove},
      {7, 3, 0, "30", false, "", A::Add, A::None},
      {7, 0, 0, "30", false, "", A::None, A::Remove},
      {7, 3, 100, "30", false, "", A::None, A::Remove},
      {31, 2, 100, "31", false, "", A::Add, A::None},
      {31, 2, 100, "30", false, "", A::None, A::Remove},
      {31, 1, 50, "31", false, "", A::None, A::Remove},
      {4, 10, 0, "30", false, "", A::None, A::Remove},
      {4, 2, 100, "4", false, "", A::Add, A::None},
      {30, 2, 100, "30", false, "", A::Add, A::None},
  };
  int32_t parent = Task(0);
  for (const auto& c : cases) {
    int32_t t = Task(c.state, c.key, c.percent);
    TaskAt(t)->ScheTime = c.sche;
    // A child task keeps its node in view 2 even when finished, where the same task without a
    // parent is removed.
    if (c.child) TaskAt(t)->ParentID = TaskAt(parent)->TaskID;
    // All rows fail on the same source line, so the trace is what tells which one it was.
    SCOPED_TRACE(std::to_string(c.view) + " state " + std::to_string(c.state) + " key " + c.key);
    EXPECT_EQ(DecideTaskNodeRefresh(t, c.view, false), c.withoutNode);
    EXPECT_EQ(DecideTaskNodeRefresh(t, c.view, true), c.withNode);
  }
  // A number past the end of the table gives no action.
  EXPECT_EQ(DecideTaskNodeRefresh(999, 1, false), A::None);
}

TEST_F(Category, ApplyRefreshOnTheList) {
  FakeTaskList list;
  int32_t running = Task(1);
  SelCategoryId = 5;
  list.AddNode(nullptr, running);
  // AddNode writes to the log as well, so the log is emptied to leave only what the refresh does.
  list.log.clear();
  ApplyTaskNodeRefresh(list, running);  // running task in the "Queue" view: removed
  EXPECT_EQ(list.log, (std::vector<std::string>{"remove 1", "all"}));

  int32_t done = Task(2, "30", 100);
  SelCategoryId = 3;
  list.AddNode(nullptr, done);
  list.log.clear();
  ApplyTaskNodeRefresh(list, done);  // just finished in "Downloading": removed
  EXPECT_EQ(list.log, (std::vector<std::string>{"remove 2", "all"}));

  int32_t mine = Task(2, "31", 100);
  SelCategoryId = 31;
  list.log.clear();
  ApplyTaskNodeRefresh(list, mine);  // finished task of the viewed category: added
  EXPECT_EQ(list.log, (std::vector<std::string>{"add 3", "all"}));

  AppClosing = 1;
  list.log.clear();
  ApplyTaskNodeRefresh(list, mine);
  EXPECT_TRUE(list.log.empty());  // not even a repaint
  AppClosing = 0;

  int32_t folder = Task(0);
  TaskAt(folder)->IsFolder = 1;
  int32_t check = Task(0);
  TaskAt(check)->TaskKind = 2;
  // View 1 adds an ordinary task in state 0, so the empty log comes from the folder flag, the task
  // kind and the number 0, not from the view.
  SelCategoryId = 1;
  list.log.clear();
  ApplyTaskNodeRefresh(list, folder);
  ApplyTaskNodeRefresh(list, check);
  ApplyTaskNodeRefresh(list, 0);
  EXPECT_TRUE(list.log.empty());
}

TEST_F(Category, AddTaskNodeBelowItsParent) {
  FakeTaskList list;
  int32_t parent = Task(0);
  int32_t child = Task(0);
  TaskAt(child)->ParentID = TaskAt(parent)->TaskID;
  int32_t station = Task(0, "!3");

  // The parent has to be in the list first. Once it is, the same call puts the child below it.
  AddTaskNode(list, child);  // parent not shown: no node
  EXPECT_TRUE(list.items.empty());
  AddTaskNode(list, parent);
  AddTaskNode(list, child);
  AddTaskNode(list, station);
  AddTaskNode(list, 0);
  // Two nodes only: the station task, with its "!" key, and task number 0 got none.
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.ParentTaskOf(parent), 0);
  EXPECT_EQ(list.ParentTaskOf(child), parent);
  EXPECT_EQ(GetTaskNode(list, child), list.NodesInTreeOrder()[1]);
  EXPECT_EQ(GetTaskNode(list, station), nullptr);
  EXPECT_EQ(GetTaskNode(list, 0), nullptr);
}

TEST_F(Category, RefreshRequestsGoToTheInstalledView) {
  RecordingView view;
  int32_t t = Task(0);
  RefreshTaskNode(t);  // nothing installed: nothing happens
  SetTaskViewRequests(&view);
  RefreshTaskNode(t);
  RefreshTaskNode(0);
  TaskAt(t)->IsFolder = 1;
  RefreshTaskNode(t);
  TaskAt(t)->IsFolder = 0;
  AppClosing = 1;
  RefreshTaskNode(t);
  AppClosing = 0;
  // One entry in all: the calls for number 0, for a folder and during closing are dropped before
  // they reach the view.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"refresh 1"}));
}

// Accepts leading spaces, a sign, and hexadecimal after "$" or "0x", within the signed 32-bit
// range. Trailing spaces, a leading tab, or a prefix without digits make it fail, so 2147483647
// passes and 2147483648 does not.
TEST_F(Category, IsIntegerText) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"12", true},          {" 12", true},        {"12 ", false},       {"", false},
      {"   ", false},        {"-12", true},        {"+7", true},         {"2147483647", true},
      {"2147483648", false}, {"-2147483648", true}, {"-2147483649", false}, {"$1F", true},
      {"0x1f", true},        {"0X10", true},       {"$", false},         {"0x", false},
      {"1.5", false},        {"12a", false},       {"- 1", false},       {"\t1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIntegerText(c.text), c.ok) << "'" << c.text << "'";
}

using StationTaskState = Category;

// The state comes from membership in the live lists, not from the task's State: 0 for neither
// list, 5 for waiting, 1 for running. The alias gives the test its own suite name with the setup
// of Category.
TEST_F(StationTaskState, FromTheLiveLists) {
  int32_t rec = Task(1, "!7");
  Task(1, "!8");
  EXPECT_EQ(GetLiveBroadcastTaskState(7), 0);
  LiveWaitingTasks.Add(rec);
  EXPECT_EQ(GetLiveBroadcastTaskState(7), 5);
  // Entries that are no number, zero or beyond the table must be passed over without ending the
  // search or changing the answer.
  LiveRunningTasks.Add("x");
  LiveRunningTasks.Add("0");
  LiveRunningTasks.Add("99");
  EXPECT_EQ(GetLiveBroadcastTaskState(7), 5);
  LiveRunningTasks.Add(rec);
  // The task is now in both lists, and running wins over waiting.
  EXPECT_EQ(GetLiveBroadcastTaskState(7), 1);
  EXPECT_EQ(GetLiveBroadcastTaskState(8), 0);
}

using UrlPageScanTask = Category;

TEST_F(UrlPageScanTask, TitleGoesToTheTask) {
  std::string dir = sqtest::MakeTempDir("scan");
  sqtest::WriteFile(dir + "/p.html", "{\"name\":\"Tune\",\"streamurl\":\"http://h/t.mp3\"}\n");
  int32_t t = Task(1);
  TaskAt(t)->LocalPath = dir + "/p.html";
  TaskAt(t)->PageTitle = "old";
  EXPECT_EQ(ExtractStreamUrlFromPage(t), "http://h/t.mp3");
  EXPECT_EQ(TaskAt(t)->PageTitle, "Tune");

  sqtest::WriteFile(dir + "/p.html", "nothing here\n");
  EXPECT_EQ(ExtractStreamUrlFromPage(t), "");
  EXPECT_EQ(TaskAt(t)->PageTitle, "Tune");  // unchanged without the tag
  // Neither 0 nor 99 is a task here, and the answer is empty text just as for a page without a
  // stream.
  EXPECT_EQ(ExtractStreamUrlFromPage(0), "");
  EXPECT_EQ(ExtractStreamUrlFromPage(99), "");
}

using UrlStreamProtocol = Category;

// The list gives the order of protocols and the mask enables positions in that order, not protocol
// numbers. With "231" and "101" the second position, protocol 3, is off, so the steps are 2, 1, 2.
TEST_F(UrlStreamProtocol, RotationByOrderAndMask) {
  // The fixture does not reset these four settings. The checks below are EXPECTs, which carry on
  // after a failure, so the restoring lines at the end are still reached.
  std::string wmList = WMProtocolList, wmUsed = WMProtocolUsed;
  std::string rmList = RMProtocolList, rmUsed = RMProtocolUsed;
  int32_t wm = Task(1);
  TaskAt(wm)->StreamKind = 1;

  // Each step starts from the CurrentProtocol the step before stored, so a new sequence goes on
  // from there unless the field is set again.
  auto sequence = [&](int32_t t, int steps) {
    std::vector<int> out;
    for (int i = 0; i < steps; ++i) out.push_back(SelectNextStreamProtocol(t));
    return out;
  };
  WMProtocolList = "231";
  WMProtocolUsed = "111";
  EXPECT_EQ(sequence(wm, 4), (std::vector<int>{2, 3, 1, 2}));
  WMProtocolUsed = "101";
  // Without this the sequence would go on from protocol 2 and start with 1.
  TaskAt(wm)->CurrentProtocol = 0;
  EXPECT_EQ(sequence(wm, 3), (std::vector<int>{2, 1, 2}));
  WMProtocolUsed = "000";
  // With no position enabled the search has to end and give 0, not go round for ever.
  TaskAt(wm)->CurrentProtocol = 0;
  EXPECT_EQ(sequence(wm, 2), (std::vector<int>{0, 0}));
  WMProtocolUsed = "010";
  TaskAt(wm)->CurrentProtocol = 3;
  EXPECT_EQ(sequence(wm, 2), (std::vector<int>{3, 3}));  // only its own position enabled
  WMProtocolUsed = "111";
  TaskAt(wm)->CurrentProtocol = 5;  // not in the order: from the first position
  EXPECT_EQ(sequence(wm, 1), (std::vector<int>{2}));
  WMProtocolList = "2x1";
  TaskAt(wm)->CurrentProtocol = 2;
  EXPECT_EQ(sequence(wm, 2), (std::vector<int>{1, 2}));  // a non-digit is passed over
  WMProtocolList = "23";
  TaskAt(wm)->CurrentProtocol = 3;
  EXPECT_EQ(sequence(wm, 1), (std::vector<int>{2}));  // a short order has no third position

  int32_t rm = Task(1);
  TaskAt(rm)->StreamKind = 2;
  RMProtocolList = "314";
  RMProtocolUsed = "111";
  EXPECT_EQ(sequence(rm, 4), (std::vector<int>{3, 1, 4, 3}));
  // A confirmed protocol stops the rotation: the last step gave 3, so the next would otherwise be
  // 1.
  TaskAt(rm)->ConfirmedProtocol = 3;
  EXPECT_EQ(sequence(rm, 2), (std::vector<int>{3, 3}));

  const struct {
    uint8_t kind;
    // Other stream kinds do not rotate: 3 and 6 give a fixed protocol, the rest 0, and the result
    // is stored in the task too.
    int expected;
  } kinds[] = {{0, 0}, {3, 3}, {4, 0}, {5, 0}, {6, 6}, {7, 0}};
  for (const auto& k : kinds) {
    int32_t t = Task(1);
    TaskAt(t)->StreamKind = k.kind;
    EXPECT_EQ(SelectNextStreamProtocol(t), k.expected) << int(k.kind);
    EXPECT_EQ(TaskAt(t)->CurrentProtocol, k.expected);
  }
  EXPECT_EQ(SelectNextStreamProtocol(0), 0);
  WMProtocolList = wmList;
  WMProtocolUsed = wmUsed;
  RMProtocolList = rmList;
  RMProtocolUsed = rmUsed;
}

}  // namespace
