// sq-tasks: adds N idle tasks as the add-task path adds one address each, headless, and
// times the adds.
//
//   sq-tasks N
//
// Each task gets its own address and is left stopped (not queued). The last line printed is
//   tasks=<n> seconds=<wall of the adds>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "view/main_view.h"
#include "bench_home.h"
#include "quiet_views.h"
#include "actions/add_task.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "view/task_view.h"

namespace {

using sqbench::NoTaskView;
using sqbench::NoView;

}  // namespace

int main(int argc, char** argv) {
  const long n = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (n < 1 || n > 10000000) {
    std::fprintf(stderr, "usage: sq-tasks N\n");
    return 2;
  }
  const std::string home = sqbench::PrivateHome();
  if (home.empty()) {
    std::fprintf(stderr, "sq-tasks: cannot make a settings folder\n");
    return 2;
  }
  InitDefaultOptions();
  DefaultDownToPath = home + "/docs/";
  NoView view;
  NoTaskView taskView;
  SetMainView(&view);
  SetTaskViewRequests(&taskView);

  const auto start = std::chrono::steady_clock::now();
  for (long i = 1; i <= n; ++i) {
    const std::string url = "http://127.0.0.1:9/files/" + std::to_string(i) + ".bin";
    if (!AddDownTask({.Url = url})) {
      std::fprintf(stderr, "sq-tasks: add %ld was not taken\n", i);
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int32_t count = DownTaskQuan.load();
  SetMainView(nullptr);
  SetTaskViewRequests(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::printf("tasks=%d seconds=%.3f\n", count, seconds);
  return count == n ? 0 : 1;
}
