#pragma once
// A fixed local time for the task clock (dates and times in names and records).
#include <ctime>

#include "tasks/task_clock.h"

namespace sqtest {

inline std::tm LocalTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

inline void FixTaskClock(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  const std::tm t = LocalTime(y, mo, d, h, mi, s);
  SetTaskClockForTests(&t);
}

// Back to the real clock.
inline void RestoreTaskClock() { SetTaskClockForTests(nullptr); }

}  // namespace sqtest
