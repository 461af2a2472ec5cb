/*
 * Checks the state behind the main window through global tables. The fixture empties tasks,
 * categories and the selection before and after each test, because the whole process shares them.
 * One test fills the category table and compares the flattened tree with it, first well formed and
 * then with a circle. The other selects pairs of task and connection and looks at whether the log
 * was cleared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/main_window_state.h"
#include "tasks/categories.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

class MainWindowState : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    DownTasks.Clear();
    FileCategories.Clear();
    SelTaskNo = 0;
    SelConnNo = 0;
  }
  // The returned table position, not the id, goes into the expected layouts, so two categories
  // sharing an id can still be told apart.
  static int32_t UserCategory(int32_t id, int32_t parent, int32_t deleted = 0) {
    QKFileCategory c;
    c.CategoryID = id;
    c.ParentID = parent;
    c.CategoryName = "c" + std::to_string(id);
    c.DeleteFlag = deleted;
    return FileCategories.Append(c);
  }
  // "position<parent position" per node, parents by position (0 for a root).
  static std::vector<std::string> Layout() {
    const std::vector<TCategoryTreeEntry> entries = CategoryTreeEntries();
    std::vector<std::string> out;
    for (const TCategoryTreeEntry& e : entries) {
      EXPECT_LT(e.Parent, int32_t(out.size()));  // a parent comes before its children
      out.push_back(std::to_string(e.Position) + "<" +
                    std::to_string(e.Parent < 0 ? 0 : entries[size_t(e.Parent)].Position));
    }
    return out;
  }
};

TEST_F(MainWindowState, CategoryTreeFollowsTheTable) {
  EXPECT_TRUE(CategoryTreeEntries().empty());  // nothing before Clear All Data

  MakeBuiltinCategories();
  const int32_t music = UserCategory(31, 30);
  UserCategory(33, 30, 1);  // deleted: no node
  const int32_t live = UserCategory(32, 31);
  const int32_t video = UserCategory(35, 30);
  // User categories with parent id 30 are expected below position 8, the second root.
  const std::vector<std::string> builtin = {"1<0", "2<1", "3<1", "4<1", "5<1", "7<1", "8<0"};
  std::vector<std::string> expected = builtin;
  for (const std::string& s : {std::to_string(music) + "<8", std::to_string(live) + "<" + std::to_string(music),
                               std::to_string(video) + "<8"})
    expected.push_back(s);
  EXPECT_EQ(Layout(), expected);

  // Two categories with one id make a circle (31 below 32 below 31): the tree still ends, and the
  // second 31 gets no nodes of its own.
  const int32_t loop = UserCategory(31, 32);
  // Nodes come depth first: the second 31 is appended last yet listed before video, because it
  // lies below live.
  expected = builtin;
  for (const std::string& s :
       {std::to_string(music) + "<8", std::to_string(live) + "<" + std::to_string(music),
        std::to_string(loop) + "<" + std::to_string(live), std::to_string(video) + "<8"})
    expected.push_back(s);
  EXPECT_EQ(Layout(), expected);
}

TEST_F(MainWindowState, ClearSelectedConnLog) {
  const int32_t task = DownTasks.Append();
  WithTask(task, [](DownTaskInfo& t) {
    t.PimDownLogs.resize(2);
    t.PimDownLogs[1].LogLineQuan = 7;
  });
  struct Case {
    int32_t task, conn;
    bool cleared;
  };
  // Both numbers count from 1, so connection 2 means PimDownLogs[1]. Zero, a third connection and
  // a task past the end are refused. The clearing case stands last because the others expect the
  // count of 7 intact.
  const Case cases[] = {{0, 2, false}, {task, 0, false}, {task, 3, false}, {task + 1, 1, false}, {task, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.task) + "/" + std::to_string(c.conn));
    SetSelectedTaskNo(c.task);
    SetSelectedConnNo(c.conn);
    EXPECT_EQ(ClearSelectedConnLog(), c.cleared);
    EXPECT_EQ(SnapshotTask(task)->PimDownLogs[1].LogLineQuan, c.cleared ? 0 : 7);
  }
}

}  // namespace
