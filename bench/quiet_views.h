#pragma once
// Views that drop every request: the benchmark tools run without a window.
#include <cstdint>

#include "view/quiet_main_view.h"
#include "view/task_view.h"

namespace sqbench {

using NoView = QuietMainView;

struct NoTaskView : TaskViewRequests {
  void RefreshTaskNode(int32_t) override {}
  void RepaintTaskNode(int32_t) override {}
  void SelectTaskInList(int32_t) override {}
  void RefreshCategoryTree() override {}
};

}  // namespace sqbench
