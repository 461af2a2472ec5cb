/*
 * Supplies local time to the task code and turns it into fixed-width texts. TaskLocalNow returns
 * the time set by SetTaskClockForTests while there is one, else the system's; the fixed time is
 * shared state guarded by one mutex. The formatters work only on the tm they are given.
 */
#include "tasks/task_clock.h"

#include <cstdio>
#include <mutex>
#include <optional>

namespace {
std::mutex g_lock;
std::optional<std::tm> g_fixed;
}  // namespace

std::tm TaskLocalNow() {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_fixed) return *g_fixed;
  }
  // localtime_r fills the caller's own tm, so threads do not share a static buffer.
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

void SetTaskClockForTests(const std::tm* t) {
  std::lock_guard<std::mutex> g(g_lock);
  if (t)
    g_fixed = *t;
  else
    g_fixed.reset();
}

std::string FormatTaskTime(const std::tm& t) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string FormatTaskDate(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

std::string FormatTaskClock(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string FormatDayStamp(const std::tm& t, int days) {
  // Noon keeps a daylight-saving change from moving the day.
  std::tm d{};
  d.tm_year = t.tm_year;
  d.tm_mon = t.tm_mon;
  d.tm_mday = t.tm_mday + days;
  d.tm_hour = 12;
  d.tm_isdst = -1;
  // mktime brings an out-of-range day back into the calendar: January 31 plus 1 is day 32 and
  // becomes February 1. Negative days go back the same way.
  std::mktime(&d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
  return buf;
}
