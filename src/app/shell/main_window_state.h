#pragma once
// What the main window reads and sets of the task model as plain values: the selected task,
// connection and category, the category tree's layout, the task list's rows, and stopping tasks.
#include <cstdint>
#include <vector>

class TaskListNodes;

// The task shown in the detail area (0 none) and the connection whose log it shows.
int32_t SelectedTaskNo();
void SetSelectedTaskNo(int32_t taskNo);
int32_t SelectedConnNo();
void SetSelectedConnNo(int32_t connNo);
// The category whose tasks the list shows.
int32_t SelectedCategoryId();
void SetSelectedCategoryId(int32_t id);
// Selects the category at a tree position; nothing when the position holds none.
void SelectCategoryAt(int32_t position);

// Brings the download page forward with the task selected (tasks whose category key is a
// number).
void ShowTaskInDownloadList(int32_t taskNo);

// Empties the log of the selected task's selected connection; false when there is none.
bool ClearSelectedConnLog();

// Stops tasks of a scope (StopScope); StopAllDownTasks stops the waiting and running ones.
void StopDownTasksOf(uint8_t scope);
void StopAllDownTasks();

// One node of the category tree: its table position and the index of its parent node in the
// list (-1 for a root). Parents come before their children, in the order the tree adds them.
struct TCategoryTreeEntry {
  int32_t Position = 0;
  int32_t Parent = -1;
};
// "Unfinished" (1) with its views 2, 3, 4, 5 and 7, then "Finished" (8) with the user
// categories below it; only positions that exist get a node. A category whose id is already on
// its path gets no nodes below it.
std::vector<TCategoryTreeEntry> CategoryTreeEntries();

// Brings the task's row in step with the selected view, then repaints the list. Main thread.
void RefreshTaskListRow(TaskListNodes& list, int32_t taskNo);
