#pragma once
// Ordering of waiting tasks in the task list, the copy commands of the detail lists, and the
// checks of the rename window. The list is given flat, in tree order; the moves exchange the
// task numbers its nodes carry and the matching entries of WaitingTasks, and move the
// selection with them. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

struct TOrderNode {
  int32_t TaskNo = 0;
  bool Selected = false;
};

// Move up (DownButMoveUpClick) and down (DownButMoveDownClick): each selected waiting task
// one place, a block of selected tasks keeping its order. True when anything moved.
bool MoveSelectedUp(std::vector<TOrderNode>& nodes);
bool MoveSelectedDown(std::vector<TOrderNode>& nodes);
// Move to top / to bottom of the waiting queue: the first selected node's task. True when the
// queue changed (the window then fills the list again).
bool MoveFirstSelectedToTop(const std::vector<TOrderNode>& nodes);
bool MoveFirstSelectedToBottom(const std::vector<TOrderNode>& nodes);

// A line of a two-column list.
struct TListLine {
  std::string Caption;
  std::string Value;
  bool Selected = false;
};
// The selected lines as clipboard text, each ending in CR LF.
enum class TCopyForm {
  LogBothColumns,  // first column, four blanks, second column
  LogSecondColumn,
  InfoParameter,   // caption, ": ", value
};
std::string CopyLinesText(const std::vector<TListLine>& lines, TCopyForm form);

// The rename window's check of a new local file name.
enum class TRenameCheck { Ok, ForbiddenCharacter, Empty, DotName, ControlByte, TooLong };
inline constexpr size_t MaxLocalFileNameBytes = 255;
TRenameCheck CheckLocalFileName(const std::string& text);
// The message for a refused name ("" for Ok).
std::string RenameCheckMessage(TRenameCheck check);

// OK of the rename window: on a good name stores the trimmed text as the task's FinalName
// (a task number below 1 stores nothing) and returns Ok; otherwise changes nothing.
TRenameCheck RenameLocalFile(int32_t taskNo, const std::string& text);
// The name the rename window shows for a task ("" for none).
std::string RenameShownName(int32_t taskNo);

// "Add to site manager": the text the site page starts from, the address's host and port
// ("host" or "host:port"); empty for a task number that names no task.
std::string SiteWinUrlForTask(int32_t taskNo);
