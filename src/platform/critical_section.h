#pragma once
// Re-entrant lock shared between threads (a thread may enter it again while it holds it).
#include <mutex>

class TCriticalSection {
 public:
  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }
  bool TryEnter() { return m_.try_lock(); }
  // BasicLockable, so std::lock_guard and std::unique_lock work on it.
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};
