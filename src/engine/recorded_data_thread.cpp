/*
 * Runs the builder for recorded tasks one after another on a single background thread.
 * OnProcessRecordedData starts that thread or, while RtmpProcessBusy is set, queues the number;
 * RunQueue drains the queue and clears the flag when nothing waits. g_lock guards the queue and
 * the thread object and is not held during a build, so a request need not wait for one to end.
 */
#include "engine/recorded_data_thread.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/maker_libraries.h"
#include "platform/path_policy.h"
#include "tasks/app_folders.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

std::mutex g_lock;
std::deque<int32_t> g_queue;
std::thread g_thread;
std::atomic<LibWindowHandle> g_window{0};
std::atomic<bool> g_window_set{false};

LibWindowHandle Window() { return g_window_set ? g_window.load() : MainWindowLibHandle(); }

// The builder of a path, loaded on first use and kept.
const VelmorraLibrary* BuilderAt(const std::string& folder) {
  static std::mutex lock;
  static std::map<std::string, VelmorraLibrary> loaded;
  std::lock_guard<std::mutex> g(lock);
  auto it = loaded.find(folder);
  if (it != loaded.end()) return &it->second;
  VelmorraLibrary lib;
  // A failed load is not stored, so the next run tries again. Map nodes do not move, so a returned
  // pointer survives later insertions.
  if (LoadVelmorra(folder, lib) != LibraryLoad::Loaded) return nullptr;
  return &loaded.emplace(folder, lib).first->second;
}

void RunQueue(int32_t taskNo) {
  for (;;) {
    TProcessRecordedDataThread th;
    th.TaskNo = taskNo;
    th.Execute();
    // Finding the queue empty and clearing the flag share one lock; otherwise a request could be
    // queued between the two and wait with no thread to take it.
    std::lock_guard<std::mutex> g(g_lock);
    if (g_queue.empty()) {
      RtmpProcessBusy = 0;
      return;
    }
    taskNo = g_queue.front();
    g_queue.pop_front();
  }
}

}  // namespace

void TProcessRecordedDataThread::Execute() const {
  // An exception leaving a thread's function would end the process; caught here, it lets RunQueue
  // go on to the next number.
  try {
    const std::string folder = AppFolder;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(PathPolicy::Join(folder, VelmorraFileName), ec)) return;
    const VelmorraLibrary* builder = BuilderAt(folder);
    if (builder == nullptr || builder->CreateRtmpFile == nullptr) return;
    std::string base;
    if (CaptureLibrary.GetTempFileNameViaIdinDll != nullptr) {
      int32_t captureId = 0;
      {
        // Held only to copy the id, so the library call below runs without DownTaskLock. An
        // unknown task leaves the id 0.
        std::lock_guard<TCriticalSection> lock(DownTaskLock);
        if (const DownTaskInfo* t = TaskAtLocked(TaskNo)) captureId = t->ReadStream().CaptureID;
      }
      const char* name = CaptureLibrary.GetTempFileNameViaIdinDll(Window(), captureId);
      // The library's name stays one file name inside the temporary folder.
      base = PathPolicy::IncludeTrailingSeparator(DefaultDownToPath.Get()) + "temp/" +
             MakeSafeFileName("_", name == nullptr ? "" : name);
    }
    const std::string flv = base + ".flv";
    builder->CreateRtmpFile(RtmpLibraryGuard.load(), Window(), TaskNo, 0, 0, base.c_str(), flv.c_str(), 1);
  } catch (...) {
  }
}

bool OnProcessRecordedData(int64_t taskNo) {
  // Checked in 64 bits before the cast, which would turn 4294967297 into 1.
  if (taskNo < 1 || taskNo > DownTaskQuan.load()) return false;
  const int32_t n = static_cast<int32_t>(taskNo);
  std::lock_guard<std::mutex> g(g_lock);
  if (RtmpProcessBusy.load() != 0) {
    // Only waiting numbers are compared: the running one has left the queue, so a request for it
    // queues another run.
    if (std::find(g_queue.begin(), g_queue.end(), n) == g_queue.end()) g_queue.push_back(n);
    return true;
  }
  // The thread that ran before has cleared the flag as its last step.
  if (g_thread.joinable()) g_thread.join();
  RtmpProcessBusy = 1;
  g_thread = std::thread(RunQueue, n);
  return true;
}

std::vector<int32_t> QueuedRecordedData() {
  std::lock_guard<std::mutex> g(g_lock);
  return {g_queue.begin(), g_queue.end()};
}

void StopAndJoinRecordedDataThread() {
  std::thread th;
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_queue.clear();
    th = std::move(g_thread);
  }
  // Joined without g_lock, which RunQueue needs to see the emptied queue and return; holding it
  // here would deadlock.
  if (th.joinable()) th.join();
}

void SetRecordedDataWindow(LibWindowHandle window) {
  std::lock_guard<std::mutex> g(g_lock);
  g_window = window;
  g_window_set = true;
}
