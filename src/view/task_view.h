#pragma once
// What the task model asks of the main window's task list and category tree. The main window
// installs its implementation; with none installed every request does nothing. Requests come
// from the main thread and from connection threads alike: the implementation carries them to
// the main thread (never blocking a thread that holds DownTaskLock).
#include <cstdint>
#include <vector>

class TaskViewRequests {
 public:
  virtual ~TaskViewRequests() = default;
  // Add, remove or repaint the task's row for the selected view (ApplyTaskNodeRefresh).
  virtual void RefreshTaskNode(int32_t taskNo) = 0;
  // Repaint the task's row when it is shown.
  virtual void RepaintTaskNode(int32_t taskNo) = 0;
  // Bring the download page forward and select the task in the "UnFinished" view.
  virtual void SelectTaskInList(int32_t taskNo) = 0;
  // Repaint the category tree (its task numbers changed).
  virtual void RefreshCategoryTree() = 0;
};

void SetTaskViewRequests(TaskViewRequests* view);
TaskViewRequests* GetTaskViewRequests();

// The task list (HarluneTaskVST) as the model sees it: nodes whose data is a task number.
// Only used on the main thread.
class TaskListNodes {
 public:
  using Node = const void*;
  virtual ~TaskListNodes() = default;
  // Every node, children right after their parent.
  virtual std::vector<Node> NodesInTreeOrder() const = 0;
  virtual int32_t NodeTask(Node node) const = 0;
  // The first node of the task in tree order; nullptr when none. This walks every node; a list
  // that keeps its nodes by task answers at once.
  virtual Node FindTaskNode(int32_t taskNo) const;
  // parent nullptr adds a root node.
  virtual Node AddNode(Node parent, int32_t taskNo) = 0;
  virtual void DeleteNode(Node node) = 0;
  virtual void RepaintNode(Node node) = 0;
  virtual void RepaintAll() = 0;
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}
};

// The task's node in the list; nullptr when the task is not shown or taskNo is below 1.
TaskListNodes::Node GetTaskNode(const TaskListNodes& list, int32_t taskNo);
