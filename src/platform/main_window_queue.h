#pragma once
// The main window's message queue: workers post (or send) messages, the main thread drains them.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/messages.h"

struct SendState;

class MainWindowQueue {
 public:
  using Handler = std::function<int64_t(const TMessage&)>;

  static MainWindowQueue& Instance();

  // The thread that drains the queue; SendMessage from it runs the handler directly.
  void SetMainThread(std::thread::id id);
  bool IsMainThread() const;
  void SetHandler(Handler handler);
  // Called (from any thread) after something is queued; the GUI uses it to schedule a drain.
  void SetWakeup(std::function<void()> wakeup);

  void PostMessage(uint32_t msg, int64_t wparam = 0, int64_t lparam = 0, std::string payload = {});
  // Blocks until the main thread has handled the message; returns the handler's result.
  int64_t SendMessage(uint32_t msg, int64_t wparam = 0, int64_t lparam = 0, std::string payload = {});
  // Runs fn on the main thread and waits for it. Never call while holding DownTaskLock.
  void Synchronize(const std::function<void()>& fn);
  // Queues fn to run on the main thread and returns at once (safe while holding a lock).
  void PostCall(std::function<void()> fn);

  // Main thread: handles every queued message, in order. Returns how many were handled.
  size_t Drain();
  // Main thread: waits up to timeout_ms for a message, then drains. For tests and pumps.
  size_t WaitAndDrain(uint32_t timeout_ms);
  size_t Pending() const;
  // Drops everything queued and the handler (between tests).
  void Reset();

 private:
  struct Item {
    TMessage msg;
    std::shared_ptr<SendState> reply;
  };
  int64_t Dispatch(const TMessage& m);
  void Enqueue(Item item);

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> q_;
  Handler handler_;
  std::function<void()> wakeup_;
  std::thread::id main_;
};

// Synchronize on the main window's queue.
void Synchronize(const std::function<void()>& fn);
