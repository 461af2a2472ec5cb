/*
 * Reorders tasks in the shared queue WaitingTasks and serves the small text jobs of the list
 * windows. The block moves walk the flat node list, and each step goes through SwapNodes, which
 * changes the nodes only after SwapInQueue has changed the queue, so list and queue stay in step.
 * The moves to top and bottom change the queue alone and leave the node list as it was. Renaming
 * passes through CheckLocalFileName before the task record is written.
 */
#include "app/tasks/task_ordering.h"

#include <mutex>
#include <utility>

#include "platform/ascii_text.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"

namespace {

// Exchanges two waiting tasks in the queue; false (nothing changed) unless both wait.
bool SwapInQueue(int32_t a, int32_t b) {
  // Nodes that carry no task have a number below 1 and are never exchanged.
  if (a <= 0 || b <= 0) return false;
  const int32_t ia = WaitingTasks.IndexOf(a);
  const int32_t ib = WaitingTasks.IndexOf(b);
  if (ia < 0 || ib < 0) return false;
  // Both entries are copied before the first Delete, since each is overwritten in turn. Every
  // Delete is followed by an Insert at the same index, so the other index stays right: exchanging
  // 5 and 9 in 5,7,9 gives 9,7,9 and then 9,7,5.
  const std::string ea = WaitingTasks.Get(ia);
  const std::string eb = WaitingTasks.Get(ib);
  WaitingTasks.Delete(ia);
  WaitingTasks.Insert(ia, eb);
  WaitingTasks.Delete(ib);
  WaitingTasks.Insert(ib, ea);
  return true;
}

// Both indexes must lie inside the list. The rows stay where they are; the task numbers change
// places and the selection follows the moved task.
bool SwapNodes(std::vector<TOrderNode>& nodes, size_t from, size_t to) {
  if (!SwapInQueue(nodes[from].TaskNo, nodes[to].TaskNo)) return false;
  std::swap(nodes[from].TaskNo, nodes[to].TaskNo);
  nodes[from].Selected = false;
  nodes[to].Selected = true;
  return true;
}

int FirstSelected(const std::vector<TOrderNode>& nodes) {
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].Selected) return int(i);
  return -1;
}

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

// Going from the top down lets a block move as one. With rows 1 and 2 selected, row 1 moves to 0
// and leaves row 1 unselected, so row 2 can then move to 1.
bool MoveSelectedUp(std::vector<TOrderNode>& nodes) {
  bool moved = false;
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (!nodes[i].Selected || nodes[i].TaskNo <= 0) continue;
    // A selected node above that could not move holds the block where it is.
    if (nodes[i - 1].Selected) continue;
    moved |= SwapNodes(nodes, i, i - 1);
  }
  return moved;
}

bool MoveSelectedDown(std::vector<TOrderNode>& nodes) {
  bool moved = false;
  // The first index tried is the last but one, because the last row has nothing below it. An empty
  // list starts at 0 and never enters the loop.
  for (size_t i = nodes.size() - (nodes.empty() ? 0 : 1); i-- > 0;) {
    if (!nodes[i].Selected || nodes[i].TaskNo <= 0) continue;
    if (nodes[i + 1].Selected) continue;
    moved |= SwapNodes(nodes, i, i + 1);
  }
  return moved;
}

bool MoveFirstSelectedToTop(const std::vector<TOrderNode>& nodes) {
  const int i = FirstSelected(nodes);
  // Refuses both -1, nothing selected, and 0, already the top row.
  if (i <= 0 || nodes[size_t(i)].TaskNo <= 0) return false;
  const int32_t n = nodes[size_t(i)].TaskNo;
  // Remove fails for a task that is not waiting, and no later selected node is tried in its place.
  if (!WaitingTasks.Remove(n)) return false;
  WaitingTasks.Insert(0, n);
  return true;
}

bool MoveFirstSelectedToBottom(const std::vector<TOrderNode>& nodes) {
  const int i = FirstSelected(nodes);
  if (i < 0 || size_t(i) + 1 == nodes.size() || nodes[size_t(i)].TaskNo <= 0) return false;
  const int32_t n = nodes[size_t(i)].TaskNo;
  if (!WaitingTasks.Remove(n)) return false;
  WaitingTasks.Add(n);
  return true;
}

std::string CopyLinesText(const std::vector<TListLine>& lines, TCopyForm form) {
  std::string text;
  for (const TListLine& l : lines) {
    if (!l.Selected) continue;
    switch (form) {
      case TCopyForm::LogBothColumns: text += l.Caption + "    " + l.Value; break;
      case TCopyForm::LogSecondColumn: text += l.Value; break;
      case TCopyForm::InfoParameter: text += l.Caption + ": " + l.Value; break;
    }
    text += "\r\n";
  }
  return text;
}

TRenameCheck CheckLocalFileName(const std::string& text) {
  // The raw text is tested before trimming, so a control byte at either end is refused and not
  // quietly trimmed away.
  if (text.find_first_of("/\\:*?\"<>|") != std::string::npos)
    return TRenameCheck::ForbiddenCharacter;
  for (unsigned char c : text)
    if (IsControlByte(c)) return TRenameCheck::ControlByte;
  const std::string name = sqtext::Trim(text);
  if (name.empty()) return TRenameCheck::Empty;
  if (name == "." || name == "..") return TRenameCheck::DotName;
  // The limit counts bytes, not letters: 128 letters of two bytes each make 256 and are refused.
  if (name.size() > MaxLocalFileNameBytes) return TRenameCheck::TooLong;
  return TRenameCheck::Ok;
}

std::string RenameCheckMessage(TRenameCheck check) {
  switch (check) {
    case TRenameCheck::Ok: return {};
    case TRenameCheck::ForbiddenCharacter:
      return "A file name cannot contain any of the following characters:\r\n"
             "\\ / : * ? \" < > |";
    case TRenameCheck::Empty: return "Please enter a file name.";
    case TRenameCheck::DotName: return "\".\" and \"..\" cannot be used as a file name.";
    case TRenameCheck::ControlByte: return "A file name cannot contain control characters.";
    case TRenameCheck::TooLong: return "A file name cannot be longer than 255 bytes.";
  }
  return {};
}

TRenameCheck RenameLocalFile(int32_t taskNo, const std::string& text) {
  const TRenameCheck check = CheckLocalFileName(text);
  if (check != TRenameCheck::Ok) return check;
  WithTask(taskNo, [&text](DownTaskInfo& t) { t.FinalName = sqtext::Trim(text); });
  return check;
}

std::string RenameShownName(int32_t taskNo) {
  return WithTask(taskNo, [](const DownTaskInfo& t) -> std::string { return t.FinalName; }).value_or(std::string());
}

std::string SiteWinUrlForTask(int32_t taskNo) {
  const std::optional<std::string> url =
      WithTask(taskNo, [](const DownTaskInfo& t) { return t.SourceURL; });
  // No value means that the number names no task, which is kept apart from a task with an empty
  // address.
  if (!url) return {};
  std::string scheme, user, password, host, port, path;
  ParseUrl(*url, scheme, user, password, host, port, path);
  return port.empty() ? host : host + ":" + port;
}
