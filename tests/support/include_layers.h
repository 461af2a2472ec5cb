#pragma once
// The layer order of the folders under src/ and a checker of it. Each folder sits on one layer;
// a file may include headers of its own layer or of lower ones, never of a higher one, and no
// two folders may include each other (directly or round a cycle). docs/design.md shows the map.
#include <string>
#include <utility>
#include <vector>

namespace sqlayers {

// The layers, lowest first. A folder is named relative to src/; "*/gui" stands for any gui/
// subfolder, "stream/*" for any folder under stream/.
struct Layer {
  const char* Name;
  std::vector<std::string> Folders;
};
const std::vector<Layer>& LayerOrder();

// Layer index of a folder (relative to src/, "" for src/ itself); -1 when no layer holds it.
int LayerOfFolder(const std::string& folder);

struct IncludeEdge {
  std::string File;    // including file, relative to the root
  int Line = 0;
  std::string Target;  // included header, relative to the root
};

// Every #include "..." of the .h and .cpp files under root (a target without a folder is
// taken relative to the including file).
std::vector<IncludeEdge> ReadIncludes(const std::string& root);

// Window folders that still include core headers directly (a window's core headers come
// through its feature's or the shell's headers in app/). The list only shrinks.
const std::vector<std::string>& WindowsOnTheCore();

// Task records are reached outside tasks/ through WithTask, SnapshotTask and, under a held
// DownTaskLock, TaskAtLocked. The folders and files (with their count of "TaskAt(") that still
// look a record up by hand; the list only shrinks.
struct TaskOpeningsLeft {
  std::vector<std::string> Folders;
  std::vector<std::pair<std::string, int>> Files;
};
const TaskOpeningsLeft& HandWrittenTaskOpeningsLeft();

// Each file under root outside tasks/ whose count of "TaskAt(" is not the one the list gives it
// (0 for a file not on it; folders on the list are skipped). Empty when the tree keeps the list.
std::vector<std::string> CheckTaskOpenings(const std::string& root,
                                           const TaskOpeningsLeft& left = HandWrittenTaskOpeningsLeft());

// True for a folder of the core that windows reach only through app/ headers (every layer below
// the window side but view/).
bool IsCoreFolder(const std::string& folder);

// Each include against the order ("file:line: ..."), each folder that no layer holds, each
// cycle between folders, each include from one feature into another, and each core header a
// window includes directly (windows in onTheCore excepted). Empty when the tree keeps the order.
std::vector<std::string> CheckLayers(const std::vector<IncludeEdge>& edges,
                                     const std::vector<std::string>& onTheCore = WindowsOnTheCore());

}  // namespace sqlayers
