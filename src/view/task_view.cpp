#include "view/task_view.h"

#include <atomic>

namespace {
std::atomic<TaskViewRequests*> InstalledView{nullptr};
}  // namespace

void SetTaskViewRequests(TaskViewRequests* view) { InstalledView.store(view); }
TaskViewRequests* GetTaskViewRequests() { return InstalledView.load(); }

TaskListNodes::Node GetTaskNode(const TaskListNodes& list, int32_t taskNo) {
  if (taskNo < 1) return nullptr;
  for (TaskListNodes::Node n : list.NodesInTreeOrder())
    if (list.NodeTask(n) == taskNo) return n;
  return nullptr;
}
