#pragma once
// Which tasks a view of the task list (or of a station's recordings) shows, as a tree of task
// numbers, and the view's sort and header options. Built from a copy of the fields the views
// test, taken under DownTaskLock.
#include <cstdint>
#include <string>
#include <vector>

struct TTaskViewRow {
  int32_t TaskNo = 0;
  int32_t TaskID = 0;
  int32_t ParentID = 0;
  int32_t State = 0;
  int32_t Percent = 0;
  int32_t IsFolder = 0;
  uint8_t TaskKind = 0;
  uint8_t NodeExpanded = 0;
  int32_t PodcastTaskID = 0;
  std::string CategoryKey;
  std::string ScheTime;
};

// Every task of the table, in table order.
std::vector<TTaskViewRow> SnapshotTaskViewRows();

struct TTaskViewNode {
  int32_t TaskNo = 0;
  bool Expanded = false;
  std::vector<TTaskViewNode> Children;
};

struct TTaskViewOptions {
  int32_t SortColumn = -1;   // -1: no sorting
  bool AutoSort = false;     // re-sorted (descending) when updates end
  bool DragAllowed = false;
  bool HeaderClicks = false;
  int32_t HeaderClicksFrom = 0;  // with HeaderClicks false: columns from here on take no clicks
};

struct TTaskView {
  TTaskViewOptions Options;
  std::vector<TTaskViewNode> Roots;
};

// The view of a key: "1" UnFinished, "2" Normal, "3" Downloading, "4" Merging, "5" Queue (the
// order of `waiting`), "6" Scheduled, "7" Error, "!" + station id, any other text a category.
TTaskView BuildTaskTreeView(const std::string& key, const std::vector<TTaskViewRow>& rows,
                            const std::vector<std::string>& waiting);
// The same over the live table and WaitingTasks.
TTaskView ShowTaskTreeView(const std::string& key);

// A task's children below its node; true when a direct child is active (state not 0 nor 2).
// A child already on the path from the root is not added again.
bool AddChildTaskNodes(const std::vector<TTaskViewRow>& rows, int32_t parentTaskNo,
                       TTaskViewNode& parentNode);

// "Open Containing Folder" of the task list: the folder to show for a task (the folder of its
// file, or of its temporary ".kaplo" file while unfinished); empty when nothing is to open
// (no task, or neither the file nor its folder exists). The desktop's file manager cannot be
// asked to select the file, so an existing file opens its folder.
std::string ContainingFolderToOpen(int32_t taskNo);
