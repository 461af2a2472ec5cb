// sq-fetch: runs the core headless for one address, for benchmarks and checks.
//
//   sq-fetch [--connections N] [--dir DIR] [--seconds S] [--radio] [--kind K] [--log] ADDRESS
//
// The task is added as the add-task dialog adds one address with default settings, started,
// or with --radio as the radio panel adds it (queued at the head, stream kind 4 kept), and the main window's hub is pumped until the task and every child task it made have ended
// (with --seconds, the running tasks are stopped after S seconds: a stream). --kind sets the
// task's stream kind instead of the one the address gives (1: Windows Media over http://);
// --log prints the connection log lines to stderr. The settings live
// in a private temporary folder. The last line printed is
//   state=<n> size=<bytes> path=<file> seconds=<wall>
// Exit status 0 only for a finished task, or with --seconds for a recording that holds data.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/shell/main_hub.h"
#include "bench_home.h"
#include "quiet_views.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/main_window_queue.h"
#include "stream/drivers/download_drivers.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/task_view.h"

namespace {

using sqbench::NoTaskView;
using sqbench::NoView;

int Usage() {
  std::fprintf(stderr, "usage: sq-fetch [--connections N] [--dir DIR] [--seconds S] [--radio] [--kind K] [--log] ADDRESS\n");
  return 2;
}

bool WorkersAlive() {
  for (int32_t s = 1; s <= VoskThreads.Quan(); ++s) {
    auto th = VoskThreads.Thread(s);
    if (th && !th->Ended()) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t conns = 1;
  std::string dir;
  double seconds = 0;
  std::string address;
  bool radio = false;
  int kind = -1;
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--connections" || a == "-c") && i + 1 < argc) {
      conns = std::atoi(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--kind" && i + 1 < argc) {
      kind = std::atoi(argv[++i]);
    } else if (a == "--log") {
      log = true;
    } else if (a == "--radio") {
      radio = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      address = a;
    }
  }
  if (address.empty() || conns < 1) return Usage();
  const std::string home = sqbench::PrivateHome();
  if (home.empty()) {
    std::fprintf(stderr, "sq-fetch: cannot make a settings folder\n");
    return 2;
  }
  if (dir.empty()) dir = std::filesystem::current_path().string();
  dir = std::filesystem::absolute(dir).string();
  std::filesystem::create_directories(dir);
  if (dir.back() != '/') dir += '/';

  InitDefaultOptions();
  DefaultDownToPath = dir;
  DefaultPimsQuan = conns;
  MaxDownTaskLimit = std::max(MaxDownTaskLimit.load(), conns);
  InstallDownloadDrivers();
  if (log)
    SetTaskLogSink([](const TTaskLogLine& l) {
      std::fprintf(stderr, "[%d/%d] %s\n", l.TaskIndex + 1, l.ConnIndex + 1, l.Text.c_str());
    });

  NoView view;
  NoTaskView taskView;
  SetMainView(&view);
  SetTaskViewRequests(&taskView);
  MainWindowQueue& q = MainWindowQueue::Instance();
  q.SetMainThread(std::this_thread::get_id());
  MainHub hub(view);
  q.SetHandler([&hub](const TMessage& m) {
    int64_t r = 0;
    hub.HandleMessage(m, r);
    return r;
  });

  const auto start = std::chrono::steady_clock::now();
  const bool added =
      radio ? AddDownTask({.Url = address, .Category = DefaultCategoryTree, .QueuePos = 1, .StartNow = true})
            : AddDownTask({.Url = address, .StartNow = true});
  if (!added) {
    std::fprintf(stderr, "sq-fetch: the address was not taken\n");
    return 2;
  }
  const int32_t taskNo = DownTaskQuan.load();
  if (radio) {
    hub.RadioRecordingStarted(taskNo);
  } else {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(taskNo);
    t->StreamKind = kind >= 0 ? static_cast<uint8_t>(kind) : GetUrlStreamKind(address);
    t->PimsQuan = conns;
    t->PimDownLogs.assign(static_cast<size_t>(conns), SavePimDownLog{});
  }
  q.PostMessage(WM_STARTQUEUEDTASKS, 0, 0);

  bool stopped = false;
  // The connection watchdog on the main window's interval, so that a silent server is cut and
  // its retries counted as in the program.
  constexpr auto kWatchdogInterval = std::chrono::milliseconds(5000);
  auto nextWatchdog = std::chrono::steady_clock::now() + kWatchdogInterval;
  while (true) {
    q.WaitAndDrain(50);
    if (std::chrono::steady_clock::now() >= nextWatchdog) {
      hub.CheckTimeoutThreadIDTimer();
      nextWatchdog += kWatchdogInterval;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0 && !stopped && wall >= seconds) {
      stopped = true;
      StopDownTasks(0);
    }
    if (RunningTasks.Empty() && WaitingTasks.Empty() && !WorkersAlive() && q.Pending() == 0) break;
  }
  hub.StopAndJoinWorkers(2000);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  int32_t state = -1;
  int64_t size = 0;
  std::string path;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(taskNo);
    state = t->State;
    path = t->LocalPath;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) size = static_cast<int64_t>(st.st_size);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::printf("state=%d size=%lld path=%s seconds=%.3f\n", state, static_cast<long long>(size), path.c_str(), wall);
  std::fflush(stdout);
  SetMainView(nullptr);
  SetTaskViewRequests(nullptr);
  if (state == StateValues::Finished) return 0;
  if (seconds > 0 && size > 0) return 0;
  return 1;
}
