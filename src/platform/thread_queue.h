#pragma once
// Per-thread message queue and manual-reset events, both waitable with poll() through an eventfd.
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/messages.h"

// Manual-reset event: stays set until Reset().
class Event {
 public:
  explicit Event(bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event is set within timeout_ms (INFINITE waits for ever).
  bool Wait(uint32_t timeout_ms);
  int Fd() const { return fd_; }

 private:
  int fd_;
  mutable std::mutex m_;
  bool set_ = false;
};

class ThreadQueue {
 public:
  ThreadQueue();
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // PostThreadMessage: never blocks, keeps the order of one sender.
  void Post(uint32_t msg, int64_t wparam = 0, int64_t lparam = 0, std::string payload = {});
  void Post(TMessage m);
  // Takes the oldest message; false when the queue is empty.
  bool Take(TMessage& out);
  // Oldest message without taking it.
  bool Peek(TMessage& out) const;
  bool Empty() const;
  size_t Size() const;
  // Readable (for poll) while at least one message is queued.
  int Fd() const { return fd_; }

  // MsgWaitForMultipleObjects with one event: WAIT_OBJECT_0 when the event is set,
  // WAIT_OBJECT_0 + 1 when a message is queued (not taken), WAIT_TIMEOUT otherwise.
  uint32_t MsgWait(Event* event, uint32_t timeout_ms);

  // Runs a message loop: takes each message and hands it to handler until WM_QUIT,
  // which is taken and ends the loop. A WM_QUIT already queued ends it at once.
  template <typename Handler>
  void RunUntilQuit(Handler&& handler) {
    for (;;) {
      TMessage m;
      while (!Take(m)) MsgWait(nullptr, INFINITE);
      if (m.Msg == WM_QUIT) return;
      handler(m);
    }
  }

  // The queue of the calling thread: the one bound by BindCurrent, else the thread's own
  // (created on first use).
  static ThreadQueue& Current();
  // Makes q the calling thread's queue (nullptr goes back to the thread's own). A worker binds a
  // queue it owns, so that other threads can post to it before and after the worker runs.
  static void BindCurrent(ThreadQueue* q);

 private:
  void SyncFdLocked();
  int fd_;
  mutable std::mutex m_;
  std::deque<TMessage> q_;
  bool signalled_ = false;
};

// Waits on the descriptors with poll(); the index of the first ready one, or -1 on time-out.
int PollReadable(const int* fds, int count, uint32_t timeout_ms);
