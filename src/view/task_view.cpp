/*
 * Keeps the installed task view and finds a task's node by a walk over the list.
 */
#include "view/task_view.h"

#include <atomic>

namespace {
// Atomic because connection threads may read it during an install; the view is not owned.
std::atomic<TaskViewRequests*> InstalledView{nullptr};
}  // namespace

void SetTaskViewRequests(TaskViewRequests* view) { InstalledView.store(view); }
TaskViewRequests* GetTaskViewRequests() { return InstalledView.load(); }

TaskListNodes::Node TaskListNodes::FindTaskNode(int32_t taskNo) const {
  for (Node n : NodesInTreeOrder())
    if (NodeTask(n) == taskNo) return n;
  return nullptr;
}

TaskListNodes::Node GetTaskNode(const TaskListNodes& list, int32_t taskNo) {
  // Numbers below 1 never reach the list's own search.
  return taskNo < 1 ? nullptr : list.FindTaskNode(taskNo);
}
