/*
 * Turns numbers and times into text using the separators and patterns of a TFormatSettings record.
 * The number functions build their digits without the locale and then put in the record's
 * separators. The date functions all end in FormatDateTime, which walks a pattern run by run and
 * remembers whether an hour came last.
 */
#include "tasks/format_settings.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "platform/ascii_text.h"

TFormatSettings AppFormatSettings;

// Writes the same values as the member defaults, so it matters for a record that has been changed
// since.
void FixFormatSettings(TFormatSettings& fs) {
  fs.ThousandSeparator = ',';
  fs.DecimalSeparator = '.';
  fs.DateSeparator = '-';
  fs.ShortDateFormat = "yyyy-mm-dd";
  fs.TimeSeparator = ':';
  fs.ShortTimeFormat = "hh:mm:ss";
}

std::string FormatFloat(double value, int decimals, const TFormatSettings& fs) {
  if (decimals < 0) decimals = 0;
  if (decimals > 30) decimals = 30;
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
  // Large enough for any finite double: at most 309 digits before the point, 30 after it, the
  // point and a sign.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return {};
  std::string out(buf, res.ptr);
  // to_chars writes "." whatever the locale, so this is the one place where the separator is put
  // in.
  for (char& c : out)
    if (c == '.') c = fs.DecimalSeparator;
  return out;
}

std::string FormatThousands(int64_t value, const TFormatSettings& fs) {
  // Work on the magnitude as unsigned so that the lowest value has no overflow.
  uint64_t mag = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  std::string digits = std::to_string(mag);
  std::string out;
  // The length of the first, possibly shorter group. 1234567 has lead 1 and gets separators before
  // digits 1 and 4 (counted from 0), giving 1,234,567; with 123456 lead is 0 and the test for i !=
  // 0 prevents a leading separator.
  int lead = int(digits.size()) % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && int(i) % 3 == lead) out += fs.ThousandSeparator;
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

namespace {

using sqtext::Lower;

// Pads the magnitude and then adds the sign, so -5 at width 2 gives "-05"; longer numbers are not
// cut.
std::string Pad(long v, size_t width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  while (s.size() < width) s.insert(s.begin(), '0');
  return v < 0 ? "-" + s : s;
}

}  // namespace

std::string FormatDateTime(const std::string& pattern, const std::tm& t, int milliseconds,
                           const TFormatSettings& fs) {
  std::string out;
  // Decides what "m" means. Separators and quoted text leave it set, so in "yyyy-mm-dd hh:mm:ss"
  // the first "mm" is the month and the second the minutes.
  bool lastWasHour = false;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    char lc = Lower(c);
    if (c == '"' || c == '\'') {
      size_t end = pattern.find(c, i + 1);
      // An unclosed quote copies the rest of the pattern.
      if (end == std::string::npos) end = pattern.size();
      out.append(pattern, i + 1, end - i - 1);
      i = end < pattern.size() ? end + 1 : end;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && Lower(pattern[i + run]) == lc) ++run;
    switch (lc) {
      case 'y':
        out += run <= 2 ? Pad((t.tm_year + 1900) % 100, 2) : Pad(t.tm_year + 1900, 4);
        lastWasHour = false;
        break;
      case 'm':
        if (lastWasHour)
          out += Pad(t.tm_min, run >= 2 ? 2 : 1);
        else
          out += Pad(t.tm_mon + 1, run >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'd':
        out += Pad(t.tm_mday, run >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'h':
        out += Pad(t.tm_hour, run >= 2 ? 2 : 1);
        lastWasHour = true;
        break;
      case 'n':
        out += Pad(t.tm_min, run >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 's':
        out += Pad(t.tm_sec, run >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'z':
        out += Pad(milliseconds, run >= 3 ? 3 : 1);
        lastWasHour = false;
        break;
      case '/':
        out.append(run, fs.DateSeparator);
        break;
      case ':':
        out.append(run, fs.TimeSeparator);
        break;
      default:
        // "-" lands here too and is copied as it is; only "/" is replaced by DateSeparator.
        out.append(pattern, i, run);
        break;
    }
    i += run;
  }
  return out;
}

std::string FormatDateTimeNow(const std::string& pattern, const TFormatSettings& fs) {
  auto now = std::chrono::system_clock::now();
  std::time_t tt = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, so both describe one moment.
  int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm t{};
  localtime_r(&tt, &t);
  return FormatDateTime(pattern, t, ms, fs);
}

std::string DateTimeToStr(const std::tm& t, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, t, 0, fs) + " " +
         FormatDateTime(fs.ShortTimeFormat, t, 0, fs);
}
