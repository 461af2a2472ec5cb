#include "engine/ftp_listing.h"

#include <fstream>

#include "platform/ascii_text.h"
#include "platform/byte_digest.h"
#include "tasks/url_escape.h"

using sqtext::IsBlank;
using sqtext::Trim;
using sqtext::TrimLeft;

namespace {

// Text up to the first blank, and the rest after it, trimmed.
std::string FirstField(const std::string& s, std::string& rest) {
  size_t p = 0;
  while (p < s.size() && !IsBlank(s[p])) ++p;
  rest = Trim(s.substr(p));
  return s.substr(0, p);
}

bool AllDigits(const std::string& s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

bool ValidDate(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// A two-digit year as a full one (the usual window: 00-49 this century, 50-99 the last).
int FullYear(int y, size_t digits) {
  if (digits > 2) return y;
  return y < 50 ? 2000 + y : 1900 + y;
}

bool IsDotName(const std::string& s) { return s == "." || s == ".."; }

bool AllBlanks(const std::string& s) {
  for (char c : s)
    if (!IsBlank(c)) return false;
  return true;
}

// A listed name as the line holds it: blanks at either end are part of it. A name of blanks
// only is read as none.
bool IsListedName(const std::string& s) { return !AllBlanks(s) && !IsDotName(s); }

char FirstCharLower(const std::string& s) { return s.empty() ? '\0' : sqtext::Lower(s[0]); }

}  // namespace

bool IsListingDate(const std::string& field) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= field.size(); ++i) {
    if (i == field.size() || field[i] == '-' || field[i] == '/') {
      parts.push_back(field.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 3) return false;
  for (const auto& p : parts)
    if (!AllDigits(p, 4)) return false;
  const int a = std::stoi(parts[0]), b = std::stoi(parts[1]), c = std::stoi(parts[2]);
  // Year first (the program's own date form), else month first (the usual DOS form).
  if (ValidDate(FullYear(a, parts[0].size()), b, c)) return true;
  return ValidDate(FullYear(c, parts[2].size()), a, b);
}

bool ListingSizeValue(const std::string& text, int64_t& value) {
  if (!AllDigits(text, 19)) return false;
  int64_t v = 0;
  for (char ch : text) {
    int d = ch - '0';
    if (v > (INT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

bool IsSafeListingName(const std::string& name) {
  if (!IsListedName(name)) return false;
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

bool ParseUnixListLine(int32_t, const std::string& line, std::string& name, std::string& group,
                       std::string& permissions, std::string& dateText, std::string& size) {
  const std::string s = TrimLeft(line);
  if (s.empty() || (FirstCharLower(s) != 'd' && s[0] != '-')) return false;
  std::vector<std::string> fields;
  size_t p = 0;
  while (fields.size() < 8) {
    while (p < s.size() && IsBlank(s[p])) ++p;
    if (p >= s.size()) return false;  // fewer fields than a name needs
    size_t start = p;
    while (p < s.size() && !IsBlank(s[p])) ++p;
    fields.push_back(s.substr(start, p - start));
  }
  // The one blank after the time or year ends the field; any further blank is the name's.
  if (p >= s.size()) return false;
  std::string n = s.substr(p + 1);
  if (!IsListedName(n)) return false;
  int64_t v = 0;
  if (!ListingSizeValue(fields[4], v)) return false;
  name = n;
  permissions = fields[0];
  group = fields[3];
  size = fields[4];
  dateText = fields[5] + " " + fields[6] + " " + fields[7];
  return true;
}

bool ParseDosListLine(int32_t, const std::string& line, std::string& name, std::string& date,
                      std::string& sizeOrDir) {
  const std::string s = TrimLeft(line);
  std::vector<std::string> parts;
  size_t p = 0;
  while (parts.size() < 3) {
    while (p < s.size() && IsBlank(s[p])) ++p;
    if (p >= s.size()) return false;
    size_t start = p;
    while (p < s.size() && !IsBlank(s[p])) ++p;
    parts.push_back(s.substr(start, p - start));
  }
  if (p >= s.size() || !IsListingDate(parts[0])) return false;
  // A size is followed by one blank; "<DIR>" by the blanks that pad it to the size column,
  // which cannot be told from blanks that begin the name.
  if (sqtext::EqualNoCase(parts[2], "<DIR>")) {
    while (p < s.size() && IsBlank(s[p])) ++p;
  } else {
    ++p;
  }
  std::string n = s.substr(p);
  if (!IsListedName(n)) return false;
  name = n;
  sizeOrDir = parts[2];
  date = parts[0];
  return true;
}

int64_t GetFtpListingSize(const std::string& line) {
  std::string rest = Trim(line);
  std::string tail;
  const bool dos = IsListingDate(FirstField(rest, tail));
  const int wanted = dos ? 3 : 5;
  std::string field;
  for (int i = 0; i < wanted; ++i) {
    std::string next;
    field = FirstField(rest, next);
    rest = next;
  }
  int64_t v = 0;
  return ListingSizeValue(field, v) ? v : 0;
}

std::string FtpListingNameStep(const std::string& name) {
  // Blanks at either end go out as "%20": an address is trimmed wherever it is read.
  size_t lead = 0, trail = 0;
  while (lead < name.size() && name[lead] == ' ') ++lead;
  while (trail < name.size() - lead && name[name.size() - 1 - trail] == ' ') ++trail;
  std::string step;
  for (size_t i = 0; i < lead; ++i) step += "%20";
  step += EscapeUrlChars(name.substr(lead, name.size() - lead - trail), "%?&;");
  for (size_t i = 0; i < trail; ++i) step += "%20";
  return step;
}

std::vector<std::string> ReadListingLines(const std::string& path, size_t maxLines) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  std::string line;
  while (lines.size() < maxLines && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = Trim(line);
    if (t.empty()) continue;
    // ls starts a long listing with "total" and the blocks used: no entry.
    if (t.size() > 6 && t.compare(0, 6, "total ") == 0) {
      int64_t v = 0;
      if (ListingSizeValue(Trim(t.substr(6)), v)) continue;
    }
    lines.push_back(line);
  }
  return lines;
}

uint64_t FtpListingPrint(const std::vector<std::string>& lines) {
  if (lines.empty()) return 0;
  uint64_t h = sqtext::kDigestStart;
  for (const std::string& line : lines) h = sqtext::DigestAdd(sqtext::DigestAdd(h, line), uint8_t('\n'));
  return h == 0 ? 1 : h;
}

TFtpListingResult ClassifyFtpListing(const std::vector<std::string>& lines, const std::string& url,
                                     bool isFolder) {
  TFtpListingResult r;
  r.IsFolder = isFolder;
  if (lines.empty() && !url.empty() && url.back() == '/') r.IsFolder = true;
  if (!r.IsFolder) {
    if (lines.size() >= 2) {
      r.IsFolder = true;
    } else if (lines.size() == 1) {
      const std::string first = TrimLeft(lines[0]);
      if (FirstCharLower(first) == 'd') {
        r.IsFolder = true;
      } else {
        std::string name, group, perms, date, size;
        bool read = first[0] == '-' ? ParseUnixListLine(0, first, name, group, perms, date, size)
                                    : ParseDosListLine(0, first, name, date, size);
        if (!read) name.clear();
        // The listing of a file names that file; of a folder, what is in it.
        r.IsFolder = !sqtext::EndsWithNoCase(url, name);
      }
    }
  }
  if (r.IsFolder) {
    for (const std::string& line : lines) {
      const std::string l = TrimLeft(line);
      const char c = FirstCharLower(l);
      TFtpListingEntry e;
      std::string name, group, perms, date, size;
      if (c != 'd' && c != '-') {
        if (!ParseDosListLine(0, l, name, date, size)) continue;
        e.IsFolder = sqtext::EqualNoCase(size, "<DIR>");
        e.SizeText = e.IsFolder ? "0" : size;
      } else {
        if (!ParseUnixListLine(0, l, name, group, perms, date, size)) continue;
        e.IsFolder = FirstCharLower(perms) == 'd';
        e.SizeText = size;
      }
      if (!IsSafeListingName(name)) continue;
      e.Name = name;
      r.Entries.push_back(std::move(e));
    }
    return r;
  }
  if (lines.size() == 1) {
    // A file's own line gives its size, in either form.
    std::string name, group, perms, date, size;
    if (ParseUnixListLine(0, lines[0], name, group, perms, date, size)) {
      if (FirstCharLower(perms) != 'd') r.FileSize = GetFtpListingSize(lines[0]);
    } else if (ParseDosListLine(0, lines[0], name, date, size) && !sqtext::EqualNoCase(size, "<DIR>")) {
      r.FileSize = GetFtpListingSize(lines[0]);
    }
  }
  return r;
}
