/*
 * Formats a moment as zero-padded local time.
 */
#include "tasks/time_text.h"

#include <cstdio>

std::string DateTimeText(std::time_t when) {
  std::tm t{};
  // Fills a struct of our own, so threads share no buffer.
  localtime_r(&when, &t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string NowDateTimeText() { return DateTimeText(std::time(nullptr)); }
