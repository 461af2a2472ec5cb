#include "stations/capture_thread.h"

#include <sys/stat.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/main_window_queue.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "stations/capture_adapters.h"
#include "stations/capture_tables.h"
#include "view/main_messages.h"

TCaptureUrlThread::~TCaptureUrlThread() { Join(); }

void TCaptureUrlThread::Resume() {
  running_ = true;
  thread_ = std::thread([this] { Execute(); });
}

void TCaptureUrlThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TCaptureUrlThread::Detach() {
  if (thread_.joinable()) thread_.detach();
}

void TCaptureUrlThread::RunWatch(int32_t& result, std::string& reason) {
  struct stat st {};
  TAdapterInfo adapter;
  if (!AdapterInfos.At(AdapterNo.load(), adapter) || stat(DllPath.c_str(), &st) != 0 || !lib_.Loaded()) {
    result = TessquilStart::Failed;
    reason = "No adapter is chosen or the capture library is missing";
    return;
  }
  if (lib_.StartRecord == nullptr) {
    result = TessquilStart::Failed;
    reason = "The capture library cannot watch an adapter";
    return;
  }
  const std::string ignored = CaptureIgnoredHostsText();
  char error[512] = {};
  result = lib_.StartRecord(window_, adapter.AdapterID.c_str(), ignored.c_str(), error, sizeof error);
  reason = error;
}

void TCaptureUrlThread::Execute() {
  int32_t result = TessquilStart::Failed;
  std::string reason;
  for (int attempt = 1; attempt <= MaxAttempts; ++attempt) {
    try {
      RunWatch(result, reason);
      break;
    } catch (const std::exception& e) {
      // Only the thread's own work throws (the library answers with codes): try again.
      result = TessquilStart::Failed;
      reason = e.what();
    }
  }
  MainWindowQueue::Instance().PostMessage(WM_CAPTUREENDED, result, number_, reason);
  running_ = false;
}

namespace {

std::mutex g_thread_lock;
std::unique_ptr<TCaptureUrlThread> g_thread;  // under g_thread_lock
std::atomic<int64_t> g_number{0};

}  // namespace

int64_t CurrentCaptureNumber() { return g_number.load(); }

bool StartCaptureThread(const TessquilLibrary& lib, LibWindowHandle window, const std::string& dllPath) {
  std::lock_guard<std::mutex> g(g_thread_lock);
  if (g_thread) return false;
  g_thread = std::make_unique<TCaptureUrlThread>(lib, window, ++g_number);
  g_thread->DllPath = dllPath;
  g_thread->Resume();
  return true;
}

void JoinCaptureThread() {
  std::unique_ptr<TCaptureUrlThread> t;
  {
    std::lock_guard<std::mutex> g(g_thread_lock);
    t = std::move(g_thread);
  }
  if (t) t->Join();
}

bool CaptureThreadExists() {
  std::lock_guard<std::mutex> g(g_thread_lock);
  return g_thread != nullptr;
}

void StopAndJoinCaptureThread(const TessquilLibrary& lib, LibWindowHandle window) {
  if (!CaptureThreadExists()) return;
  if (lib.StopRecord != nullptr) {
    lib.StopRecord(window);
    JoinCaptureThread();
    return;
  }
  std::lock_guard<std::mutex> g(g_thread_lock);
  if (g_thread && g_thread->Running()) {
    g_thread->Detach();
    (void)g_thread.release();  // the detached thread still uses it
  } else {
    g_thread.reset();
  }
}

void CancelLibraryRecordings(const TessquilLibrary& lib, LibWindowHandle window) {
  if (lib.CancelRecordURL == nullptr) return;
  std::vector<int32_t> ids;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    for (int32_t n = 1; n <= DownTaskQuan; ++n) {
      const DownTaskInfo* t = TaskAtLocked(n);
      if (t == nullptr) continue;
      const TTaskStreamPart& s = t->ReadStream();
      if (s.RecordFlag != 0 && s.CaptureID > 0) ids.push_back(s.CaptureID);
    }
  }
  for (int32_t id : ids) lib.CancelRecordURL(window, id);
}
