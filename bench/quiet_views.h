#pragma once
// Views that drop every request: the benchmark tools run without a window.
#include <cstdint>

#include "view/main_view.h"
#include "view/task_view.h"

namespace sqbench {

struct NoView : MainView {};

struct NoTaskView : TaskViewRequests {
  void RefreshTaskNode(int32_t) override {}
  void RepaintTaskNode(int32_t) override {}
  void SelectTaskInList(int32_t) override {}
  void RefreshCategoryTree() override {}
};

}  // namespace sqbench
