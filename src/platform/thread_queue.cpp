/*
 * Builds events and message queues that a thread can wait on with poll(): each object owns an
 * eventfd that is readable while its state, a set flag or a non-empty deque, holds. State and
 * descriptor change together under the object's mutex. The waits therefore use poll merely as a
 * wake-up and then check the state itself.
 */
#include "platform/thread_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {

int MakeEventFd() {
  // Non-blocking, so that a read of a counter already at zero returns at once instead of hanging
  // with the mutex held.
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::runtime_error("eventfd failed");
  return fd;
}

void Raise(int fd) {
  uint64_t one = 1;
  while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void Drain(int fd) {
  uint64_t v;
  while (read(fd, &v, sizeof(v)) < 0 && errno == EINTR) {
  }
}

}  // namespace

int PollReadable(const int* fds, int count, uint32_t timeout_ms) {
  pollfd p[8];
  if (count > 8) count = 8;
  for (int i = 0; i < count; ++i) p[i] = {fds[i], POLLIN, 0};
  using Clock = std::chrono::steady_clock;
  // A fixed deadline keeps interrupted polls from lengthening the wait: a signal 30 ms into a 100
  // ms time-out leaves 70 ms for the next round.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int n = poll(p, static_cast<nfds_t>(count), wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    for (int i = 0; i < count; ++i)
      if (p[i].revents != 0) return i;
    return -1;
  }
}

Event::Event(bool initially_set) : fd_(MakeEventFd()) {
  if (initially_set) Set();
}

Event::~Event() { close(fd_); }

void Event::Set() {
  std::lock_guard<std::mutex> g(m_);
  // One write per change from clear to set keeps the counter at 1, so the single read in Reset
  // brings it back to 0.
  if (!set_) {
    set_ = true;
    Raise(fd_);
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(m_);
  if (set_) {
    set_ = false;
    Drain(fd_);
  }
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

bool Event::Wait(uint32_t timeout_ms) {
  if (IsSet()) return true;
  int fd = fd_;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint32_t left = INFINITE;
    if (timeout_ms != INFINITE) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = ms > 0 ? static_cast<uint32_t>(ms) : 0;
    }
    // A wake-up is only a hint: another thread may Reset the event before IsSet looks, and then
    // the loop waits for the time that is left.
    PollReadable(&fd, 1, left);
    if (IsSet()) return true;
    if (left == 0) return false;
  }
}

ThreadQueue::ThreadQueue() : fd_(MakeEventFd()) {}

ThreadQueue::~ThreadQueue() { close(fd_); }

// The caller holds m_. The descriptor is touched only when the deque turns from empty to non-empty
// or back, so three Posts in a row cost one write.
void ThreadQueue::SyncFdLocked() {
  bool want = !q_.empty();
  if (want && !signalled_) Raise(fd_);
  if (!want && signalled_) Drain(fd_);
  signalled_ = want;
}

void ThreadQueue::Post(uint32_t msg, int64_t wparam, int64_t lparam, std::string payload) {
  TMessage m;
  m.Msg = msg;
  m.WParam = wparam;
  m.LParam = lparam;
  m.Payload = std::move(payload);
  Post(std::move(m));
}

void ThreadQueue::Post(TMessage m) {
  std::lock_guard<std::mutex> g(m_);
  q_.push_back(std::move(m));
  SyncFdLocked();
}

bool ThreadQueue::Take(TMessage& out) {
  std::lock_guard<std::mutex> g(m_);
  if (q_.empty()) return false;
  out = std::move(q_.front());
  q_.pop_front();
  SyncFdLocked();
  return true;
}

bool ThreadQueue::Peek(TMessage& out) const {
  std::lock_guard<std::mutex> g(m_);
  if (q_.empty()) return false;
  out = q_.front();
  return true;
}

bool ThreadQueue::Empty() const {
  std::lock_guard<std::mutex> g(m_);
  return q_.empty();
}

size_t ThreadQueue::Size() const {
  std::lock_guard<std::mutex> g(m_);
  return q_.size();
}

// When both are ready the event wins, so messages wait for as long as the event stays set.
uint32_t ThreadQueue::MsgWait(Event* event, uint32_t timeout_ms) {
  if (event != nullptr && event->IsSet()) return WAIT_OBJECT_0;
  if (!Empty()) return WAIT_OBJECT_0 + 1;
  int fds[2];
  int count = 0;
  if (event != nullptr) fds[count++] = event->Fd();
  fds[count++] = fd_;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint32_t left = INFINITE;
    if (timeout_ms != INFINITE) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = ms > 0 ? static_cast<uint32_t>(ms) : 0;
    }
    PollReadable(fds, count, left);
    if (event != nullptr && event->IsSet()) return WAIT_OBJECT_0;
    if (!Empty()) return WAIT_OBJECT_0 + 1;
    if (left == 0) return WAIT_TIMEOUT;
  }
}

namespace {
thread_local ThreadQueue* t_bound_queue = nullptr;
}  // namespace

ThreadQueue& ThreadQueue::Current() {
  if (t_bound_queue != nullptr) return *t_bound_queue;
  thread_local ThreadQueue queue;
  return queue;
}

// Keeps the bare pointer: q must stay alive until the thread binds another queue or nullptr.
void ThreadQueue::BindCurrent(ThreadQueue* q) { t_bound_queue = q; }
