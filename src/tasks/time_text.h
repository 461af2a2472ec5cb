#pragma once
// Local date and time texts in the program's fixed format.
#include <ctime>
#include <string>

// "yyyy-mm-dd hh:mm:ss" of a moment, local time.
std::string DateTimeText(std::time_t when);
// The same for now.
std::string NowDateTimeText();
