#pragma once
// The program's one format-settings record and the conversions that take it. The six fields
// are fixed at start-up whatever the user's locale, and the conversions never consult the C
// or C++ locale, so numbers and dates read the same on every machine.
#include <cstdint>
#include <ctime>
#include <string>

struct TFormatSettings {
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  std::string ShortDateFormat = "yyyy-mm-dd";
  char TimeSeparator = ':';
  std::string ShortTimeFormat = "hh:mm:ss";
};

extern TFormatSettings AppFormatSettings;

// Sets the six fields to ",", ".", "-", "yyyy-mm-dd", ":" and "hh:mm:ss".
void FixFormatSettings(TFormatSettings& fs);

// value with exactly `decimals` digits after the record's decimal separator ("%0.3f").
std::string FormatFloat(double value, int decimals, const TFormatSettings& fs = AppFormatSettings);
// Decimal integer with the thousand separator every three digits.
std::string FormatThousands(int64_t value, const TFormatSettings& fs = AppFormatSettings);

// A date-time pattern in the usual letters, case-blind: yyyy, yy, m, mm (minutes right after an
// hour), d, dd, h, hh, n, nn, s, ss, zzz; "/" is the date separator and ":" the time separator
// of the record; text in double or single quotes is copied; anything else is copied.
std::string FormatDateTime(const std::string& pattern, const std::tm& t, int milliseconds = 0,
                           const TFormatSettings& fs = AppFormatSettings);
// The same for the current local time.
std::string FormatDateTimeNow(const std::string& pattern,
                              const TFormatSettings& fs = AppFormatSettings);
// ShortDateFormat + " " + ShortTimeFormat.
std::string DateTimeToStr(const std::tm& t, const TFormatSettings& fs = AppFormatSettings);
