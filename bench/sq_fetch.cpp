// sq-fetch: runs the core headless for one address, for benchmarks and checks.
//
//   sq-fetch [--connections N] [--dir DIR] [--seconds S] [--radio] [--kind K] [--live] [--log]
//            [--option NAME=VALUE]... ADDRESS
//
// It starts as the program does: the maker's libraries (the capture library, the RTMP recording
// library and, on demand, the RTMP file builder) from the program's folder of this build, the
// option defaults, every download driver, the run slots of the first show. The task is added as
// the add-task dialog adds one address with default settings, started, or with --radio as the
// radio panel adds it (queued at the head, stream kind 4 kept), and the main window's hub is
// pumped, with its watchdog and statistics timers, until the task and every child task it made
// have ended and no QuickTime build, part join or RTMP file build is left (with --seconds, the
// running tasks are stopped after S seconds: a stream). --kind sets the task's stream kind
// instead of the one the address gives (1: Windows Media over http://); --live adds the task with
// the live mark (DownTaskInfo.IsLive) that a live RTMP stream reported by the capture gets; --log
// prints the connection log lines to stderr; --option sets an option a run reads, by its settings name
// (RetryWaitTime=1, MaxReConnQuan=3, GetDataTimeOut=10, WMProtocolList=231, ...; --option help
// lists them). The settings live in a private temporary folder. The last line printed is
//   state=<n> size=<bytes> path=<file> seconds=<wall>
// Exit status 0 only for a finished task, or with --seconds for a recording that holds data.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/shell/main_hub.h"
#include "bench_home.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/main_window_queue.h"
#include "platform/maker_libraries.h"
#include "quiet_views.h"
#include "stream/drivers/download_drivers.h"
#include "tasks/app_folders.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/rtmp_library.h"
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
  std::fprintf(stderr,
               "usage: sq-fetch [--connections N] [--dir DIR] [--seconds S] [--radio] [--kind K] [--live] [--log]\n"
               "                [--option NAME=VALUE]... ADDRESS\n");
  return 2;
}

// The options a run reads, by their settings names.
using OptionRef = std::variant<std::atomic<int32_t>*, std::atomic<bool>*, std::atomic<uint8_t>*, TOptionText*>;
struct RunOption {
  const char* Name;
  OptionRef Ref;
};
const RunOption kRunOptions[] = {
    {"RetryWaitTime", &RetryWaitTime},
    {"NoLimitRetryQuan", &NoLimitRetryQuan},
    {"MaxReConnQuan", &MaxReConnQuan},
    {"ConnectTimeout", &ConnectTimeout},
    {"GetDataTimeOut", &GetDataTimeOut},
    {"MaxDownTaskQuan", &MaxDownTaskQuan},
    {"LocalPortBase", &LocalPortBase},
    {"StatInterval", &StatInterval},
    {"MinDataBlock", &MinDataBlock},
    {"Canceldiskspacemonitor", &Canceldiskspacemonitor},
    {"CBoxAddDateToLocalFileName", &CBoxAddDateToLocalFileName},
    {"CBoxAddTimeToLocalFileName", &CBoxAddTimeToLocalFileName},
    {"WMProtocolList", &WMProtocolList},
    {"WMProtocolUsed", &WMProtocolUsed},
    {"RMProtocolList", &RMProtocolList},
    {"RMProtocolUsed", &RMProtocolUsed},
    {"MMSServerPort", &MMSServerPort},
    {"RTSPServerPort", &RTSPServerPort},
    {"UseNewMmsPlayerId", &UseNewMmsPlayerId},
    {"StreamBandWidth", &StreamBandWidth},
    {"StreamMediaFinishRate", &StreamMediaFinishRate},
    {"RtmpLibraryGuard", &RtmpLibraryGuard},
    {"AgentList", &AgentList},
    {"UserDefineAgent", &UserDefineAgent},
    {"FtpLoginEmail", &FtpLoginEmail},
    {"PassiveMode", &PassiveMode},
    {"SplitTagSongs", &SplitTagSongs},
    {"NeedConvert", &NeedConvert},
    {"DownloadMode", &DownloadMode},
};

void ListOptions() {
  for (const RunOption& o : kRunOptions) std::fprintf(stderr, "  %s\n", o.Name);
}

// Sets NAME=VALUE; false with a message when the name is unknown or the value does not fit.
bool SetOption(const std::string& text) {
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const RunOption* found = nullptr;
  for (const RunOption& o : kRunOptions)
    if (name == o.Name) found = &o;
  if (eq == std::string::npos || found == nullptr) {
    std::fprintf(stderr, "sq-fetch: no option \"%s\"; the options are:\n", name.c_str());
    ListOptions();
    return false;
  }
  const std::string value = text.substr(eq + 1);
  if (auto* t = std::get_if<TOptionText*>(&found->Ref)) {
    **t = value;
    return true;
  }
  int32_t n = 0;
  if (!TextToInt32(value, n)) {
    std::fprintf(stderr, "sq-fetch: %s takes a number\n", found->Name);
    return false;
  }
  if (auto* i = std::get_if<std::atomic<int32_t>*>(&found->Ref)) {
    (*i)->store(n);
  } else if (auto* b = std::get_if<std::atomic<bool>*>(&found->Ref)) {
    if (n != 0 && n != 1) {
      std::fprintf(stderr, "sq-fetch: %s takes 0 or 1\n", found->Name);
      return false;
    }
    (*b)->store(n != 0);
  } else if (auto* u = std::get_if<std::atomic<uint8_t>*>(&found->Ref)) {
    if (n < 0 || n > 255) {
      std::fprintf(stderr, "sq-fetch: %s takes 0 to 255\n", found->Name);
      return false;
    }
    (*u)->store(static_cast<uint8_t>(n));
  }
  return true;
}

bool WorkersAlive() {
  for (int32_t s = 1; s <= VoskThreads.Quan(); ++s) {
    auto th = VoskThreads.Thread(s);
    if (th && !th->Ended()) return true;
  }
  return false;
}

// A QuickTime build, a join of parts or an RTMP file build still to come or running.
bool AfterWorkPending() {
  return QtBuildRunning.load() || !QtBuildQueue.Empty() || MergingTaskQuan.load() > 0 ||
         MergeThreadBusy.load() != 0 || RtmpProcessBusy.load() != 0;
}

// The maker's libraries as the program loads them at start, from its folder in this build.
void LoadMakerLibraries() {
  AppFolder = SQ_PROGRAM_DIR "/";
  if (LoadTessquil(AppFolder, CaptureLibrary) != LibraryLoad::Loaded)
    std::fprintf(stderr, "sq-fetch: no capture library in %s\n", AppFolder.c_str());
  if (LoadRtmpLibrary(AppFolder) != LibraryLoad::Loaded)
    std::fprintf(stderr, "sq-fetch: no RTMP recording library in %s\n", AppFolder.c_str());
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
  bool live = false;
  std::vector<std::string> options;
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
    } else if (a == "--option" && i + 1 < argc) {
      options.emplace_back(argv[++i]);
    } else if (a == "--log") {
      log = true;
    } else if (a == "--live") {
      live = true;
    } else if (a == "--radio") {
      radio = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      address = a;
    }
  }
  if (!options.empty() && options.front() == "help") {
    ListOptions();
    return 0;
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

  LoadMakerLibraries();
  InitDefaultOptions();
  DefaultDownToPath = dir;
  DefaultPimsQuan = conns;
  MaxDownTaskLimit = std::max(MaxDownTaskLimit.load(), conns);
  for (const std::string& o : options) {
    if (!SetOption(o)) {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
      return 2;
    }
  }
  InstallDownloadDrivers();
  ResetRunSlots();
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
            : AddDownTask({.IsLive = static_cast<uint8_t>(live ? 1 : 0), .Url = address, .StartNow = true});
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
  // The main window's timers: the connection watchdog, so that a silent server is cut and its
  // retries counted, and the statistics tick, which reads the RTMP library's progress.
  using Clock = std::chrono::steady_clock;
  constexpr auto kWatchdogInterval = std::chrono::milliseconds(5000);
  auto nextWatchdog = Clock::now() + kWatchdogInterval;
  const auto statInterval = std::chrono::milliseconds(std::max<uint32_t>(hub.StatTimerInterval(), 100));
  auto nextStat = Clock::now() + statInterval;
  while (true) {
    q.WaitAndDrain(50);
    const auto now = Clock::now();
    if (now >= nextWatchdog) {
      hub.CheckTimeoutThreadIDTimer();
      nextWatchdog += kWatchdogInterval;
    }
    if (now >= nextStat) {
      hub.StatTimerTimer();
      nextStat += statInterval;
    }
    const double wall = std::chrono::duration<double>(now - start).count();
    if (seconds > 0 && !stopped && wall >= seconds) {
      stopped = true;
      StopDownTasks(0);
    }
    if (RunningTasks.Empty() && WaitingTasks.Empty() && !WorkersAlive() && !AfterWorkPending() &&
        q.Pending() == 0)
      break;
  }
  hub.StopAndJoinWorkers(2000);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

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
