/*
 * Keeps one mutex-guarded set of keys for the whole process, where noting an attempt inserts its
 * key and taking it erases that key.
 */
#include "stream/wm/wm_attempt_kind.h"

#include <mutex>
#include <set>
#include <tuple>

#include "engine/vosk_thread.h"

namespace {

// (thread, task, connection): a thread object's address alone could be given again.
using TAttemptKey = std::tuple<const TVoskThread*, int32_t, int32_t>;

std::mutex& AttemptLock() {
  static std::mutex m;
  return m;
}

std::set<TAttemptKey>& Attempts() {
  static std::set<TAttemptKey> s;
  return s;
}

}  // namespace

void NoteWmAttempt(const TVoskThread& th) {
  std::lock_guard<std::mutex> g(AttemptLock());
  Attempts().insert({&th, th.TaskNo, th.ConnNo});
}

bool TakeWmAttempt(const TVoskThread& th) {
  std::lock_guard<std::mutex> g(AttemptLock());
  // Test and removal are one step under the lock, so of two takes after one note only the first
  // gets true.
  return Attempts().erase({&th, th.TaskNo, th.ConnNo}) > 0;
}
