#pragma once
// Set-up of the Windows Media driver tests: one task of stream kind 1, a connection thread
// object whose run is driven on a test thread bound to its queue, the task log recorded, a
// protocol table of test sessions, and a waker that ends each retry pause at once. The waker
// notes that pauses happened; two pauses in quick succession may count as one, so exact counts
// come from the texts logged before each pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "view/main_messages.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/main_window_queue.h"
#include "platform/thread_queue.h"
#include "stream/wm/wm_session.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace sqtest {

class EngineWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DownTasks.Clear();
    InitDefaultOptions();
    AppClosing = 0;
    NextLocalPort = LocalPortBase.load();
    saveFolder = MakeTempDir("wm") + "/";
    MainWindowQueue::Instance().Reset();
    MainWindowQueue::Instance().SetMainThread(std::this_thread::get_id());
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(logLock);
      log.push_back(l.Text);
    });
    SetWmProtocols(TWmProtocols{});
  }

  void TearDown() override {
    SetWmProtocols(TWmProtocols{});
    ClearStreamDrivers();
    SetTaskLogSink(nullptr);
    MainWindowQueue::Instance().Reset();
    DownTasks.Clear();
    InitDefaultOptions();
  }

  int32_t AddWmTask(const std::string& url, uint8_t kind = StreamKindValues::WindowsMedia) {
    const int32_t n = DownTasks.Append();
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = kind;
    t->SourceURL = url;
    t->SaveFolder = saveFolder;
    t->PimsQuan = 1;
    t->PimDownLogs.assign(1, SavePimDownLog{});
    t->PimDownLogs[0].ConnState = ConnStateValues::Running;
    t->StreamSet = 1;
    t->Resumable = 1;
    return n;
  }

  // Runs fn for the task's connection 1 on a fresh thread bound to the connection's queue; a
  // waker ends every retry pause at once (after onPause) and counts it.
  void RunOnConnection(int32_t n, int32_t startMode, const std::function<void(TVoskThread&)>& fn,
                       const std::function<void(TVoskThread&)>& onPause = {}) {
    th = TVoskThread::Create();
    th->TaskNo = n;
    th->ConnNo = 1;
    th->StartMode = startMode;
    std::atomic<bool> done{false};
    std::thread waker([&] {
      while (!done) {
        if (th->Waiting == WaitingValues::RetryWait) {
          if (onPause) onPause(*th);
          // Wake it until it is over: a wake before the pause armed its event would be lost.
          while (th->Waiting == WaitingValues::RetryWait) {
            th->WakeWait();
            std::this_thread::yield();
          }
          pauses += 1;
        }
        std::this_thread::yield();
      }
    });
    std::thread worker([&] {
      ThreadQueue::BindCurrent(&th->Queue());
      fn(*th);
      ThreadQueue::BindCurrent(nullptr);
    });
    worker.join();
    done = true;
    waker.join();
  }

  // Stops the connection as the main window's stop handler does.
  static void StopConnection(TVoskThread& t) {
    t.SetConnState(ConnStateValues::Stopped);
    t.WakeWait();
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(logLock);
    return log;
  }
  int LogCount(const std::string& text) {
    int c = 0;
    for (const auto& l : Log()) c += l == text;
    return c;
  }
  // The "Use ... protocol to download" lines, as M, R and H.
  std::string ProtocolTrail() {
    std::string s;
    for (const auto& l : Log()) {
      if (l == "Use MMS protocol to download") s += 'M';
      if (l == "Use RTSP protocol to download") s += 'R';
      if (l == "Use HTTP protocol to download") s += 'H';
    }
    return s;
  }

  DownTaskInfo Snapshot(int32_t n) {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    return *TaskAt(n);
  }
  int32_t ConnState(int32_t n) { return Snapshot(n).PimDownLogs[0].ConnState; }

  std::string saveFolder;
  std::shared_ptr<TVoskThread> th;
  std::atomic<int> pauses{0};
  std::mutex logLock;
  std::vector<std::string> log;
};

}  // namespace sqtest
