#pragma once
// Local time as the task code stamps and names with it. Tests can fix the clock.
#include <ctime>
#include <string>

// The local time now (or the fixed time while one is set).
std::tm TaskLocalNow();
// Fixes the clock to t; nullptr lets it run again.
void SetTaskClockForTests(const std::tm* t);

// "yyyy-mm-dd hh:mm:ss"
std::string FormatTaskTime(const std::tm& t);
// "yyyy-mm-dd"
std::string FormatTaskDate(const std::tm& t);
// "hh-mm-ss"
std::string FormatTaskClock(const std::tm& t);
// "yyyymmdd" of t's day plus days (calendar days, local time).
std::string FormatDayStamp(const std::tm& t, int days);
