#pragma once
// A task list view that records every request it gets, in order, as readable lines.
#include <string>
#include <vector>

#include "view/task_view.h"

namespace sqtest {

struct RecordingView : TaskViewRequests {
  std::vector<std::string> calls;
  void RefreshTaskNode(int32_t t) override { calls.push_back("refresh " + std::to_string(t)); }
  void RepaintTaskNode(int32_t t) override { calls.push_back("repaint " + std::to_string(t)); }
  void SelectTaskInList(int32_t t) override { calls.push_back("select " + std::to_string(t)); }
  void RefreshCategoryTree() override { calls.push_back("categories"); }
};

}  // namespace sqtest
