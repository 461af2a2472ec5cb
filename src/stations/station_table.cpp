/*
 * Keeps the station table, hands out station ids and works out dated station addresses. An entry
 * number is a 1-based position in LiveBroadcaseInfos, while parents and task categories name a
 * station by LBID; the look-ups here turn an id into an entry number. Functions holding
 * DownTaskLock call others that take it again, so the lock has to be one that its owner can
 * re-enter. A dated address passes from BuildRuleURL through BuildRuleURLForDay, which builds the
 * pattern and then formats the shifted day with it.
 */
#include "stations/station_table.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "platform/ascii_text.h"
#include "tasks/language_texts.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"

std::deque<TLiveBroadcaseInfo> LiveBroadcaseInfos;
std::string SelLiveBroadcaseKey;
std::atomic<int32_t> NewLiveBroadcaseQuan{0};

namespace {

// Highest id of entries that a resize of the table dropped or that were rewritten after it.
int32_t DroppedIdHighWater = 0;

// Pointers to the text variables rather than copies, so a text changed later shows up in the next
// formatted date.
const std::string* const kShortMonthNames[12] = {&TxtStaJan, &TxtStaFeb, &TxtStaMar, &TxtStaApr,
                                                 &TxtStaMay, &TxtStaJun, &TxtStaJul, &TxtStaAug,
                                                 &TxtStaSep, &TxtStaOct, &TxtStaNov, &TxtStaDec};
const char* const kLongMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
// By weekday, Sunday first.
const std::string* const kShortDayNames[7] = {&TxtStaSun, &TxtStaMon, &TxtStaTue, &TxtStaWed,
                                              &TxtStaThu, &TxtStaFri, &TxtStaSat};
const std::string* const kLongDayNames[7] = {&TxtStaSunday,   &TxtStaMonday, &TxtStaTuesday,
                                             &TxtStaWednesday, &TxtStaThursday, &TxtStaFriday,
                                             &TxtStaSaturday};

// The program's fixed date format record.
constexpr const char* kDateSeparator = "-";
constexpr const char* kTimeSeparator = ":";
constexpr const char* kShortDateFormat = "yyyy/mm/dd";
constexpr const char* kLongDateFormat = "dddd, mmmm d, yyyy";

// Fills with zeros up to the width but never cuts: 7 at width 2 gives "07", 2024 at width 2 stays
// "2024".
std::string Padded(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// Kinds above 2 give an empty text, so such a part adds nothing but its separator to the pattern.
const char* RulePartLetter(uint8_t kind) {
  switch (kind) {
    case 0: return "Y";
    case 1: return "M";
    case 2: return "D";
    default: return "";
  }
}

}  // namespace

int32_t LiveBroadcaseQuan() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  return static_cast<int32_t>(LiveBroadcaseInfos.size());
}

// The pointer is used after this lock is released. Appending leaves it valid, but a resize that
// shortens the table destroys the entry behind it. Deleted entries are returned too, so callers
// that care must test LBState.
TLiveBroadcaseInfo* LiveBroadcast(int32_t entryNo) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  if (entryNo < 1 || static_cast<size_t>(entryNo) > LiveBroadcaseInfos.size()) return nullptr;
  return &LiveBroadcaseInfos[static_cast<size_t>(entryNo) - 1];
}

int32_t AppendLiveBroadcast(const TLiveBroadcaseInfo& info) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  LiveBroadcaseInfos.push_back(info);
  return static_cast<int32_t>(LiveBroadcaseInfos.size());
}

void ResizeLiveBroadcasts(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  // Entries that go, or that the caller rewrites next, keep their ids taken.
  for (const TLiveBroadcaseInfo& e : LiveBroadcaseInfos)
    if (e.LBID > DroppedIdHighWater) DroppedIdHighWater = e.LBID;
  // A negative count empties the table; entries within the new length keep their contents.
  LiveBroadcaseInfos.resize(n < 0 ? 0 : static_cast<size_t>(n));
}

// Starts from the ids that a resize recorded: with 40 recorded and 12 the highest in the table,
// the result is 40 and the next station gets 41.
int32_t MaxLiveBroadcastId() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  int32_t m = DroppedIdHighWater;
  for (const TLiveBroadcaseInfo& e : LiveBroadcaseInfos)
    if (e.LBID > m) m = e.LBID;
  return m;
}

int32_t FindLiveBroadcastIndex(int32_t id) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (size_t i = 0; i < LiveBroadcaseInfos.size(); ++i) {
    const TLiveBroadcaseInfo& e = LiveBroadcaseInfos[i];
    if (e.LBState != 3 && e.LBID == id) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

// The address is compared byte by byte, case included. The same address may stand under several
// parents, since only entries of this parent count.
int32_t FindLiveBroadcastByURL(const std::string& url, int32_t parentId) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (size_t i = 0; i < LiveBroadcaseInfos.size(); ++i) {
    const TLiveBroadcaseInfo& e = LiveBroadcaseInfos[i];
    if (e.LBState != 3 && e.LBParentID == parentId && e.LBURL == url)
      return static_cast<int32_t>(i + 1);
  }
  return 0;
}

// Both lists hold task numbers as text; each number leads to its task, whose CategoryKey is
// compared with "!" + id. The running list is asked first, so a station with one recording running
// and another waiting gives 1.
int32_t GetLiveBroadcastTaskState(int32_t id) {
  const std::string key = "!" + std::to_string(id);
  auto names = [&key](const TTaskNumberList& list) {
    for (const std::string& entry : list.Snapshot()) {
      char* end = nullptr;
      long n = std::strtol(entry.c_str(), &end, 10);
      // The whole entry must be a number from 1 to the int32_t maximum; the range test has to come
      // before the narrowing cast below.
      if (entry.empty() || *end != 0 || n <= 0 || n > std::numeric_limits<int32_t>::max()) continue;
      if (WithTask(static_cast<int32_t>(n), [&](const DownTaskInfo& t) { return t.CategoryKey == key; }).value_or(false))
        return true;
    }
    return false;
  };
  if (names(LiveRunningTasks)) return 1;
  if (names(LiveWaitingTasks)) return 5;
  return 0;
}

void MakeBuiltinLiveBroadcasts() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  // The resize must come before the loop: it records the ids in use, which the loop then
  // overwrites. If entry 3 held id 25, MaxLiveBroadcastId still counts 25 after the entry has
  // become group 3.
  ResizeLiveBroadcasts(11);
  for (int32_t n = 1; n <= 10; ++n) {
    TLiveBroadcaseInfo& e = LiveBroadcaseInfos[static_cast<size_t>(n) - 1];
    e.LBKind = 0;
    e.LBParentID = 0;
    e.LBID = n;
    e.LBName = n == 1 ? TxtMainLiveBroadcastManager : n == 2 ? TxtMainFavoriteBroadcasts : "";
  }
}

// Year 4 "-", month 2 "-", day 2 with no separator gives "YYYY-MM-DD". Separators become part of
// the pattern, so FormatRuleDate interprets them as well: a "/" comes out as "-".
void BuildRuleDatePattern(uint8_t kind1, uint8_t len1, const std::string& sep1, uint8_t kind2,
                          uint8_t len2, const std::string& sep2, uint8_t kind3, uint8_t len3,
                          const std::string& sep3, std::string& pattern) {
  struct Part {
    uint8_t kind;
    uint8_t len;
    const std::string& sep;
  };
  const Part parts[3] = {{kind1, len1, sep1}, {kind2, len2, sep2}, {kind3, len3, sep3}};
  // Cleared before the separators are read through their references, so the output string must not
  // be one of the separator arguments.
  pattern.clear();
  for (const Part& p : parts) {
    const char* letter = RulePartLetter(p.kind);
    if (*letter)
      for (int i = 0; i < p.len; ++i) pattern += letter;
    pattern += p.sep;
  }
}

// Takes each run of one letter, in either case, as a single field and copies other characters,
// apart from "/" and ":". For 9 March 2024, "YYYY-MM-DD" gives "2024-03-09" and "D.M.YY" gives
// "9.3.24".
std::string FormatRuleDate(const std::string& pattern, int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // c_encoding counts from Sunday as 0, which is the order of the day name tables.
  const unsigned wd = weekday{sys_days{ymd}}.c_encoding();
  // Keeps the name index inside the tables: a month outside 1 to 12 takes the first name.
  const unsigned mi = (month >= 1 && month <= 12) ? month - 1 : 0;

  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = sqtext::Upper(pattern[i]);
    if (c == 'Y' || c == 'M' || c == 'D') {
      size_t n = 0;
      while (i + n < pattern.size() && sqtext::Upper(pattern[i + n]) == c) ++n;
      i += n;
      if (c == 'Y') {
        // One or two letters give two digits, three or more give at least four. Adding 100 before
        // the second remainder keeps a negative year from giving a negative result: -1 becomes 99.
        out += n <= 2 ? Padded(((year % 100) + 100) % 100, 2) : Padded(year, 4);
      } else if (c == 'M') {
        if (n == 1) out += std::to_string(month);
        else if (n == 2) out += Padded(static_cast<int>(month), 2);
        else if (n == 3) out += *kShortMonthNames[mi];
        else out += kLongMonthNames[mi];
      } else {
        // Runs of five or more D stand for a whole date and call this function again. The fixed
        // formats hold at most four d in a row, so the recursion ends after one level.
        if (n == 1) out += std::to_string(day);
        else if (n == 2) out += Padded(static_cast<int>(day), 2);
        else if (n == 3) out += *kShortDayNames[wd];
        else if (n == 4) out += *kLongDayNames[wd];
        else if (n == 5) out += FormatRuleDate(kShortDateFormat, year, month, day);
        else out += FormatRuleDate(kLongDateFormat, year, month, day);
      }
      continue;
    }
    if (c == '/') out += kDateSeparator;
    else if (c == ':') out += kTimeSeparator;
    else out += pattern[i];
    ++i;
  }
  return out;
}

void BuildRuleURLForDay(int32_t entryNo, int year, unsigned month, unsigned day, std::string& url) {
  TLiveBroadcaseInfo* e = LiveBroadcast(entryNo);
  if (!e) {
    url.clear();
    return;
  }
  if (e->LBRuleOn == 0) return;
  using namespace std::chrono;
  // The offset is added to a day count, not to the day field, so it carries over month and year
  // ends: 1 March 2024 with offset -1 gives 29 February 2024.
  sys_days base{year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}};
  year_month_day d{base + days{e->LBRuleDayOffset}};
  std::string pattern;
  BuildRuleDatePattern(e->LBRulePart1.PartKind, e->LBRulePart1.PartLen, e->LBRulePart1.PartSep,
                       e->LBRulePart2.PartKind, e->LBRulePart2.PartLen, e->LBRulePart2.PartSep,
                       e->LBRulePart3.PartKind, e->LBRulePart3.PartLen, e->LBRulePart3.PartSep,
                       pattern);
  url = e->LBRulePrefix +
        FormatRuleDate(pattern, static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day())) +
        e->LBRuleSuffix;
}

// Uses the local calendar day, so the address changes at local midnight.
void BuildRuleURL(int32_t entryNo, std::string& url) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  BuildRuleURLForDay(entryNo, local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                     static_cast<unsigned>(local.tm_mday), url);
}

int32_t AddLiveBroadcastChild(const std::string& url, int32_t parentEntryNo, LiveBroadcastTree* tree) {
  if (url.empty() || parentEntryNo <= 0) return 0;
  int32_t entryNo = 0;
  {
    // One lock covers the duplicate check, the choice of id and the append; otherwise two threads
    // could add the same address twice or take the same id.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TLiveBroadcaseInfo* parent = LiveBroadcast(parentEntryNo);
    if (!parent) return 0;
    if (FindLiveBroadcastByURL(url, parent->LBID) != 0) return 0;
    int32_t maxId = MaxLiveBroadcastId();
    // At the largest id, adding 1 would overflow, so no station is added.
    if (maxId == std::numeric_limits<int32_t>::max()) return 0;
    TLiveBroadcaseInfo e;
    e.LBKind = 1;
    e.LBParentID = parent->LBID;
    e.LBID = maxId + 1;
    e.LBName = url;
    e.LBURL = url;
    e.LBSaveFolder = parent->LBSaveFolder;
    e.LBPimsQuan = parent->LBPimsQuan > 0 ? parent->LBPimsQuan : 1;
    entryNo = AppendLiveBroadcast(e);
  }
  // Called outside the lock scope above, with the entry already in the table, because
  // ShowLiveBroadcastChild looks it up by number.
  if (tree) ShowLiveBroadcastChild(*tree, entryNo);
  NewLiveBroadcaseQuan.fetch_add(1);
  return entryNo;
}

void ShowLiveBroadcastChild(LiveBroadcastTree& tree, int32_t entryNo) {
  TLiveBroadcaseInfo* e = LiveBroadcast(entryNo);
  if (!e) return;
  const int32_t parentId = e->LBParentID;
  for (LiveBroadcastTree::Node node : tree.NodesInTreeOrder()) {
    TLiveBroadcastNodeData d = tree.GetNodeData(node);
    if (d.FavCopy != 0 || d.EntryNo <= 0) continue;
    // Nodes carry entry numbers but a station names its parent by id, so each node's entry is
    // fetched to compare its LBID.
    TLiveBroadcaseInfo* owner = LiveBroadcast(d.EntryNo);
    if (!owner || owner->LBID != parentId) continue;
    tree.AddChildNode(node, TLiveBroadcastNodeData{entryNo, 0});
    tree.ExpandNode(node);
    return;
  }
}
