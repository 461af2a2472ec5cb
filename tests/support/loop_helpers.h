#pragma once
// Running a thread's socket loop in tests, with a guard so that a broken test cannot hang.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// A host lookup that blocks until Release(), in place of the system's for every socket while
// the object lives. Its state is shared with lookups still running after it is gone.
class BlockingResolver {
 public:
  BlockingResolver() : state_(std::make_shared<State>()) {
    auto st = state_;
    SetHostResolver([st](const std::string&, std::string& ip) {
      std::unique_lock<std::mutex> l(st->m);
      ++st->calls;
      st->cv.wait(l, [&] { return st->released; });
      ip = "127.0.0.1";
      return 0;
    });
  }
  ~BlockingResolver() {
    Release();
    SetHostResolver({});
  }
  BlockingResolver(const BlockingResolver&) = delete;
  BlockingResolver& operator=(const BlockingResolver&) = delete;

  void Release() {
    {
      std::lock_guard<std::mutex> l(state_->m);
      state_->released = true;
    }
    state_->cv.notify_all();
  }
  int Calls() const {
    std::lock_guard<std::mutex> l(state_->m);
    return state_->calls;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int calls = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace sqtest
