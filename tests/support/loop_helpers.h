#pragma once
// Running a thread's socket loop in tests, with a guard so that a broken test cannot hang.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/thread_queue.h"
#include "platform/wsocket.h"

namespace sqtest {

// Runs the calling thread's socket message loop until WM_QUIT. A guard posts WM_QUIT after
// limit_ms; false when the guard had to end the loop.
inline bool RunLoop(int limit_ms = 10000) {
  ThreadQueue& q = ThreadQueue::Current();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool fired = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::milliseconds(limit_ms), [&] { return done; })) {
      fired = true;
      q.Post(WM_QUIT);
    }
  });
  TWSocket::MessageLoop();
  {
    std::lock_guard<std::mutex> l(m);
    done = true;
  }
  cv.notify_all();
  guard.join();
  return !fired;
}

// Runs fn on a fresh thread (its own message queue) and waits for it.
inline void OnFreshThread(const std::function<void()>& fn) {
  std::thread t(fn);
  t.join();
}

}  // namespace sqtest
