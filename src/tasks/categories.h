#pragma once
// Download categories: the 19 built-in views and the user's categories below "Finished" (id 30),
// the category drop-down lists' map, the task list's view rules and Clear All Data.
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "view/task_view.h"

struct DownTaskInfo;

struct QKFileCategory {
  int32_t CategoryID = 0;   // built-ins 1-18 and 30, user categories from 31
  int32_t ParentID = 0;     // 30 at the first user level, 0 for the built-ins
  int32_t DeleteFlag = 0;   // 1 = deleted (stays in the table)
  uint8_t TreeGroup = 0;    // 0 task-state views, 1 finished, 2 recycle, 3 history, 4 stations, ...
  int32_t TaskQuan = 0;     // finished tasks of the category (ids of 30 and above)
  std::string CategoryName;
  std::string CategoryKey;
  std::string CategoryFolder;
};

// Categories by 1-based position; positions 1-19 hold the built-ins once they are made.
// Entries never move; the table's shape and TaskQuan change under DownTaskLock.
class TFileCategoryTable {
 public:
  int32_t Append(const QKFileCategory& category);  // returns the new position
  QKFileCategory* At(int32_t position);             // nullptr outside 1..Count()
  int32_t Count() const;
  void Resize(int32_t n);  // new entries are zero
  void Clear();

 private:
  std::deque<QKFileCategory> entries_;
};

extern TFileCategoryTable FileCategories;
extern std::atomic<int32_t> FileCategoryQuan;

inline QKFileCategory* CategoryAt(int32_t position) { return FileCategories.At(position); }

// Rows of the category drop-down list filled last: CategoryComboMap[r] is the position in
// FileCategories of row r's category.
extern std::vector<int32_t> CategoryComboMap;
extern int32_t CategoryComboMapQuan;

// The id of the category selected in the category tree: the task list's view (main window).
extern std::atomic<int32_t> SelCategoryId;

// Highest CategoryID, deleted categories included; 0 for an empty table.
int32_t GetMaxCategoryId();
// Position of the category with this id, deleted ones included; 0 when none.
int32_t FindCategoryById(int32_t id);

// Makes positions 1-19 the built-in categories (ids, keys, names, groups) and drops the rest.
void MakeBuiltinCategories();

// Recounts TaskQuan of the category with this id (0: of every category with id 30 and above)
// and asks for the category tree to be repainted.
void RecountCategories(int32_t id);
// Recounts the category of a finished task that is no station recording; a key that is no number
// names no category with a count.
void RecountFinishedTaskCategory(const DownTaskInfo& t);

// One row of a category drop-down list.
struct TCategoryComboRow {
  int32_t Indent = 0;
  std::string Caption;
};
// "Finished" and the user category tree below it; rebuilds CategoryComboMap.
void FillCategoryCombo(std::vector<TCategoryComboRow>& list);
// The sub-categories of a category at this indent, recursively.
void AddCategoryComboItem(std::vector<TCategoryComboRow>& list, int32_t id, int32_t indent);

// What the task list does with a task's row in the selected view.
enum class TaskNodeAction { None, Add, Remove, Repaint };
// The view rule for a task: selCategoryId is the view, hasNode whether the task has a row.
// Add comes only without a row, Remove and Repaint only with one.
TaskNodeAction DecideTaskNodeRefresh(int32_t taskNo, int32_t selCategoryId, bool hasNode);

// Adds the task's row (below its parent's row for a child task; nothing when that is not shown).
void AddTaskNode(TaskListNodes& list, int32_t taskNo);
// Brings the task's row in step with the selected view, then repaints the list. Main thread.
void ApplyTaskNodeRefresh(TaskListNodes& list, int32_t taskNo);
// Asks the main window for ApplyTaskNodeRefresh; any thread. Nothing while the program closes,
// for media checks and for folder tasks.
void RefreshTaskNode(int32_t taskNo);

// True when the text is a 32-bit decimal integer (leading blanks and a sign allowed, "$" or "0x"
// for hexadecimal; no trailing characters).
bool IsIntegerText(const std::string& s);
// The same conversion; false leaves value alone.
bool TextToInt32(const std::string& s, int32_t& value);
