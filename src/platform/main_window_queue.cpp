/*
 * Carries messages and calls from any thread to the main thread through one locked queue. Posting
 * threads queue an item and return; SendMessage and Synchronize attach a SendState and sleep until
 * Drain has dispatched the item and marked it done. On the main thread those two run directly,
 * since waiting there would block the very thread that drains. SetMainThread must therefore come
 * first.
 */
#include "platform/main_window_queue.h"

#include <chrono>

struct SendState {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int64_t result = 0;
};

MainWindowQueue& MainWindowQueue::Instance() {
  static MainWindowQueue q;
  return q;
}

void MainWindowQueue::SetMainThread(std::thread::id id) {
  std::lock_guard<std::mutex> g(m_);
  main_ = id;
}

bool MainWindowQueue::IsMainThread() const {
  std::lock_guard<std::mutex> g(m_);
  return main_ == std::this_thread::get_id();
}

void MainWindowQueue::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> g(m_);
  handler_ = std::move(handler);
}

void MainWindowQueue::SetWakeup(std::function<void()> wakeup) {
  std::lock_guard<std::mutex> g(m_);
  wakeup_ = std::move(wakeup);
}

void MainWindowQueue::Enqueue(Item item) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> g(m_);
    q_.push_back(std::move(item));
    wake = wakeup_;
  }
  // Notified and called after m_ is released, so the wakeup may itself use the queue without
  // deadlocking.
  cv_.notify_all();
  if (wake) wake();
}

void MainWindowQueue::PostMessage(uint32_t msg, int64_t wparam, int64_t lparam, std::string payload) {
  Item it;
  it.msg.Msg = msg;
  it.msg.WParam = wparam;
  it.msg.LParam = lparam;
  it.msg.Payload = std::move(payload);
  Enqueue(std::move(it));
}

int64_t MainWindowQueue::Dispatch(const TMessage& m) {
  if (m.Call) {
    m.Call();
    return 0;
  }
  // Works on a copy so the handler runs unlocked and may post messages or replace itself.
  Handler h;
  {
    std::lock_guard<std::mutex> g(m_);
    h = handler_;
  }
  return h ? h(m) : 0;
}

int64_t MainWindowQueue::SendMessage(uint32_t msg, int64_t wparam, int64_t lparam, std::string payload) {
  TMessage m;
  m.Msg = msg;
  m.WParam = wparam;
  m.LParam = lparam;
  m.Payload = std::move(payload);
  if (IsMainThread()) return Dispatch(m);
  auto state = std::make_shared<SendState>();
  Enqueue(Item{std::move(m), state});
  std::unique_lock<std::mutex> lk(state->m);
  // The done test covers a reply that arrives before the wait starts, and spurious wakeups.
  state->cv.wait(lk, [&] { return state->done; });
  return state->result;
}

void MainWindowQueue::Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  TMessage m;
  m.Call = fn;
  auto state = std::make_shared<SendState>();
  Enqueue(Item{std::move(m), state});
  std::unique_lock<std::mutex> lk(state->m);
  state->cv.wait(lk, [&] { return state->done; });
}

void MainWindowQueue::PostCall(std::function<void()> fn) {
  Item it;
  it.msg.Call = std::move(fn);
  Enqueue(std::move(it));
}

size_t MainWindowQueue::Drain() {
  size_t n = 0;
  // Takes one item at a time, so messages queued by a handler are handled in this same drain and
  // counted.
  for (;;) {
    Item it;
    {
      std::lock_guard<std::mutex> g(m_);
      if (q_.empty()) break;
      it = std::move(q_.front());
      q_.pop_front();
    }
    int64_t r = Dispatch(it.msg);
    if (it.reply) {
      std::lock_guard<std::mutex> g(it.reply->m);
      it.reply->result = r;
      it.reply->done = true;
      it.reply->cv.notify_all();
    }
    ++n;
  }
  return n;
}

size_t MainWindowQueue::WaitAndDrain(uint32_t timeout_ms) {
  {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return !q_.empty(); });
  }
  return Drain();
}

size_t MainWindowQueue::Pending() const {
  std::lock_guard<std::mutex> g(m_);
  return q_.size();
}

void MainWindowQueue::Reset() {
  std::deque<Item> old;
  {
    std::lock_guard<std::mutex> g(m_);
    old.swap(q_);
    handler_ = nullptr;
    wakeup_ = nullptr;
  }
  // Wakes blocked senders, whose items will not be dispatched; their SendMessage returns the
  // initial result, 0.
  for (auto& it : old) {
    if (it.reply) {
      std::lock_guard<std::mutex> g(it.reply->m);
      it.reply->done = true;
      it.reply->cv.notify_all();
    }
  }
}

void Synchronize(const std::function<void()>& fn) { MainWindowQueue::Instance().Synchronize(fn); }
