/*
 * Fills a station form from the broadcast table or from presets and option defaults, checks it,
 * and writes it back as a table entry with a ready-made schedule text. StationFormShow must run
 * first, since it sets the previous stream kind and turns on the rule preview that later field
 * changes rely on. StationFormOk runs the checks, cleans the fields through the helpers here, then
 * updates today's schedule and, for an add, the tree. Table entries are copied or changed under
 * DownTaskLock, while the form itself is a plain value without a lock.
 */
#include "app/stations/station_dialog.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>

#include "platform/ascii_text.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/settings_file.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/url_parse.h"

namespace {

using Node = LiveBroadcastTree::Node;

std::string Pad2(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Accepts plain digits only: a sign, a space or empty text gives the fallback. Callers reading
// times and dates pass -1, which their range checks then reject.
int ToInt(const std::string& s, int fallback) {
  if (s.empty()) return fallback;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be negative
// there and be taken for control bytes.
bool NameCharAllowed(char c) {
  return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && !IsForbiddenNameChar(c);
}

// One folder step: no control byte and none of * ? < > | and the double quote.
std::string CleanFolderStep(const std::string& step) {
  std::string out;
  for (char c : step) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"' || c == '\\') continue;
    out += c;
  }
  return out;
}

// The steps of a folder text without empty, "." and ".." steps, joined by "/".
std::string SafeSteps(const std::string& text) {
  std::string out, step;
  auto flush = [&] {
    // The dot checks come after cleaning and trimming, because removing characters can leave a dot
    // step behind: "<..>" becomes ".." and is dropped.
    std::string s = sqtext::Trim(CleanFolderStep(step));
    step.clear();
    if (s.empty() || s == "." || s == "..") return;
    if (!out.empty()) out += '/';
    out += s;
  };
  for (char c : text) {
    if (c == '/' || c == '\\')
      flush();
    else
      step += c;
  }
  // The last step has no separator after it, so it is flushed here.
  flush();
  return out;
}

// The tables hold addresses, not copies, so a schedule text uses the wording the language texts
// have when it is built.
const std::string* const kMonths[12] = {&TxtStaJan, &TxtStaFeb, &TxtStaMar, &TxtStaApr,
                                        &TxtStaMay, &TxtStaJun, &TxtStaJul, &TxtStaAug,
                                        &TxtStaSep, &TxtStaOct, &TxtStaNov, &TxtStaDec};
const std::string* const kWeekDays[7] = {&TxtStaMon, &TxtStaTue, &TxtStaWed, &TxtStaThu,
                                         &TxtStaFri, &TxtStaSat, &TxtStaSun};
// Indexed by the end-day offset 0 to 6; offset 0 is the same day and adds no words.
const char* const kEndDays[7] = {"", "Next Day", "Third Day", "Fourth Day",
                                 "Fifth Day", "Sixth Day", "Seventh Day"};

int32_t CurrentMinutes(const TLocalNow& now) { return now.Hour * 60 + now.Minute; }

// Lets timegm carry a day number outside the month: 30 January plus 3 is day 33, which comes back
// as 2 February. Negative offsets carry backwards the same way. timegm works in UTC, so no
// daylight-saving change can move the date.
void ShiftDays(const TLocalNow& now, int32_t days, int& y, unsigned& m, unsigned& d) {
  std::tm t{};
  t.tm_year = now.Year - 1900;
  t.tm_mon = now.Month - 1;
  t.tm_mday = now.Day + days;
  t.tm_hour = 12;
  timegm(&t);
  y = t.tm_year + 1900;
  m = static_cast<unsigned>(t.tm_mon + 1);
  d = static_cast<unsigned>(t.tm_mday);
}

}  // namespace

TLocalNow LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  // tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 3; the weekday is
  // kept with Sunday as 0.
  return TLocalNow{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_wday};
}

// Hours wrap at a day: 1500 minutes is hour 25 and gives "01:00:00".
std::string StationTimeText(int32_t minutes) {
  return Pad2(minutes / 60 % 24) + ":" + Pad2(minutes % 60) + ":00";
}

// "08:30:00" gives 510. Text after the minutes is ignored, and minutes is left untouched on
// failure, so a caller must supply its own fallback.
bool ParseStationTime(const std::string& text, int32_t& minutes) {
  if (text.size() < 5 || text[2] != ':') return false;
  const int h = ToInt(text.substr(0, 2), -1), m = ToInt(text.substr(3, 2), -1);
  if (h < 0 || h > 23 || m < 0 || m > 59) return false;
  minutes = h * 60 + m;
  return true;
}

// Copies the entry under the lock and fills the form from the copy. An edit whose entry no longer
// exists is filled like an add, from the presets and option defaults.
void StationFormShow(TStationForm& f, TStationDialogState& state, const TLocalNow& now) {
  state.PreviewReady = 0;
  TLiveBroadcaseInfo e;
  bool edit = false;
  if (state.EditMode == 1) {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    if (const TLiveBroadcaseInfo* p = LiveBroadcast(state.EditIndex)) {
      e = *p;
      edit = true;
    }
  }
  if (edit) {
    f.Name = e.LBName;
    f.Url = e.LBURL;
    f.Comment = e.LBComment;
    f.PimsQuan = e.LBPimsQuan;
    f.Login = e.LBLogin != 0;
    f.User = e.LBUser;
    f.Password = e.LBPassword;
    f.SplitTagSongs = e.LBSplitTagSongs != 0;
    f.ContinueLive = e.LBContinueLive != 0;
    f.StreamKind = e.LBStreamKind < 7 ? e.LBStreamKind : 0;
    if (!ParseStationTime(e.LBStartTime, f.StartMinutes)) f.StartMinutes = CurrentMinutes(now);
    f.EndDay = (e.LBEndDayOffset >= 0 && e.LBEndDayOffset <= 6) ? e.LBEndDayOffset : 0;
    if (!ParseStationTime(e.LBEndTime, f.EndMinutes)) f.EndMinutes = CurrentMinutes(now);
    f.ScheMode = e.LBScheMode <= 2 ? e.LBScheMode : 0;
    const std::string& d = e.LBOnceDate;
    // The date is stored as yyyymmdd, so "20240315" splits into 2024, 3 and 15. A short or
    // non-numeric part becomes -1, and one bad part replaces the whole date with today.
    f.OnceYear = ToInt(d.substr(0, std::min<size_t>(4, d.size())), -1);
    f.OnceMonth = d.size() >= 6 ? ToInt(d.substr(4, 2), -1) : -1;
    f.OnceDay = d.size() >= 8 ? ToInt(d.substr(6, 2), -1) : -1;
    if (f.OnceYear < 1900 || f.OnceMonth < 1 || f.OnceMonth > 12 || f.OnceDay < 1 || f.OnceDay > 31) {
      f.OnceYear = now.Year;
      f.OnceMonth = now.Month;
      f.OnceDay = now.Day;
    }
    for (size_t i = 0; i < 7; ++i) f.Week[i] = e.LBScheWeek[i] != 0;
    f.FileName = e.LBFileName;
    f.SaveFolder = e.LBSaveFolder;
    f.RuleOn = e.LBRuleOn != 0;
    f.RulePrefix = e.LBRulePrefix;
    f.RuleSuffix = e.LBRuleSuffix;
    f.RuleParts = {e.LBRulePart1, e.LBRulePart2, e.LBRulePart3};
    f.RuleDayOffset = e.LBRuleDayOffset;
  } else {
    f.Name = state.PresetName;
    f.Url = state.PresetURL;
    f.StreamKind = GetUrlStreamKind(sqtext::Trim(state.PresetURL));
    if (f.StreamKind > 6) f.StreamKind = 0;
    f.Comment.clear();
    f.EndDay = 0;
    f.ScheMode = 0;
    f.Week.fill(true);
    f.OnceYear = now.Year;
    f.OnceMonth = now.Month;
    f.OnceDay = now.Day;
    f.FileName.clear();
    f.SaveFolder = DefaultDownToPath.Get() + "LiveBroadcast/";
    f.RuleOn = false;
    f.RulePrefix.clear();
    f.RuleSuffix.clear();
    f.RuleParts = {TLBRulePart{0, 4, ""}, TLBRulePart{1, 2, ""}, TLBRulePart{2, 2, ""}};
    f.Login = Defaultauthentication.load() == 1;
    f.User = DefaultAuthName.Get();
    f.Password = DefaultAuthPassword.Get();
    f.SplitTagSongs = SplitTagSongs.load();
    f.PimsQuan = DefaultPimsQuan.load();
  }
  // Gives DownloadStreamFlagChange a kind to return to if the first choice is refused.
  state.PrevStreamKind = static_cast<uint8_t>(f.StreamKind);
  f.DayHint = DayOfWeekConstants.load() ? "Hint: Monday is considered the first day of the week"
                                        : "Hint: Sunday is considered the first day of the week";
  state.PreviewReady = 1;
  RefreshRulePreview(f, state, now);
}

// A blank prefix gives no preview. Otherwise the date is today moved by RuleDayOffset and set
// between prefix and suffix, which are used untrimmed.
std::string RulePreviewText(const TStationForm& f, const TLocalNow& now) {
  if (sqtext::Trim(f.RulePrefix).empty()) return "";
  std::string pattern;
  BuildRuleDatePattern(f.RuleParts[0].PartKind, f.RuleParts[0].PartLen, f.RuleParts[0].PartSep,
                       f.RuleParts[1].PartKind, f.RuleParts[1].PartLen, f.RuleParts[1].PartSep,
                       f.RuleParts[2].PartKind, f.RuleParts[2].PartLen, f.RuleParts[2].PartSep,
                       pattern);
  int y = 0;
  unsigned m = 0, d = 0;
  ShiftDays(now, f.RuleDayOffset, y, m, d);
  return f.RulePrefix + FormatRuleDate(pattern, y, m, d) + f.RuleSuffix;
}

// Raises part lengths below 1 in the form itself, so StationFormOk later stores the raised values.
// The pattern is rebuilt on each call, the preview text only once PreviewReady is 1.
void RefreshRulePreview(TStationForm& f, const TStationDialogState& state, const TLocalNow& now) {
  for (TLBRulePart& p : f.RuleParts)
    if (p.PartLen < 1) p.PartLen = 1;
  BuildRuleDatePattern(f.RuleParts[0].PartKind, f.RuleParts[0].PartLen, f.RuleParts[0].PartSep,
                       f.RuleParts[1].PartKind, f.RuleParts[1].PartLen, f.RuleParts[1].PartSep,
                       f.RuleParts[2].PartKind, f.RuleParts[2].PartLen, f.RuleParts[2].PartSep,
                       f.RulePattern);
  if (state.PreviewReady == 1) f.RulePreview = RulePreviewText(f, now);
}

// Mode 1 names one date, mode 2 lists the marked weekdays, and other modes give an empty text.
// Times are cut to "hh:mm"; an end at 01:00 with offset 1 reads "Next Day 01:00".
std::string BuildScheduleText(const TLiveBroadcaseInfo& e) {
  const std::string start = e.LBStartTime.substr(0, 5);
  const std::string end = e.LBEndTime.substr(0, 5);
  const int32_t off = (e.LBEndDayOffset >= 0 && e.LBEndDayOffset <= 6) ? e.LBEndDayOffset : 0;
  const std::string endPart = (off != 0 ? std::string(kEndDays[off]) + " " : "") + end;
  const std::string range = " " + TxtAddFrom + " " + start + " " + TxtAddTo + " " + endPart;
  if (e.LBScheMode == 1) {
    const std::string& d = e.LBOnceDate;
    const int month = d.size() >= 6 ? ToInt(d.substr(4, 2), 0) : 0;
    const std::string monthName = (month >= 1 && month <= 12) ? *kMonths[month - 1] : "";
    const std::string day = d.size() >= 8 ? d.substr(6, 2) : (d.size() > 6 ? d.substr(6) : "");
    return TxtStaRecordOnceOn + " " + monthName + ", " + day + " " + d.substr(0, std::min<size_t>(4, d.size())) + range;
  }
  if (e.LBScheMode == 2) {
    std::string text = TxtStaRepeating;
    for (size_t i = 0; i < 7; ++i)
      if (e.LBScheWeek[i] != 0) text += " " + *kWeekDays[i];
    return text + range;
  }
  return "";
}

bool StationDueToday(uint8_t mode, const std::string& onceDate, const std::array<uint8_t, 7>& week,
                     const TLocalNow& now) {
  // Month and day are zero-padded to match how StationFormOk stores the date: 5 March 2024
  // compares as "20240305".
  if (mode == 1)
    return onceDate == std::to_string(now.Year) + Pad2(now.Month) + Pad2(now.Day);
  if (mode != 2) return false;
  const int dow = now.WeekDay + 1;  // Sunday 1 .. Saturday 7
  int index = 0;
  if (DayOfWeekConstants.load())
    index = dow - 1;
  else
    index = dow == 1 ? 6 : dow - 2;
  return week[static_cast<size_t>(index)] != 0;
}

// The lookup skips favourite copies, so the result is a group's own node. When that node can't be
// found the result is nullptr, which StationFormOk reports as a message.
Node FindNewEntryParentNode(StationPageView& tree) {
  auto nodeOfId = [&tree](int32_t id) -> Node {
    for (Node n : tree.NodesInTreeOrder()) {
      const TLiveBroadcastNodeData d = tree.GetNodeData(n);
      if (d.EntryNo <= 0 || d.FavCopy != 0) continue;
      // Locked per node, so the lock is not held across calls into the tree.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const TLiveBroadcaseInfo* e = LiveBroadcast(d.EntryNo);
      if (e != nullptr && e->LBID == id) return n;
    }
    return nullptr;
  };
  const std::vector<Node> sel = tree.SelectedNodes();
  if (sel.empty()) return nodeOfId(1);
  const TLiveBroadcastNodeData d = tree.GetNodeData(sel[0]);
  TLiveBroadcaseInfo e;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const TLiveBroadcaseInfo* p = LiveBroadcast(d.EntryNo);
    if (p == nullptr) return nodeOfId(1);
    e = *p;
  }
  if (d.FavCopy != 0 || e.LBID == 2) return nodeOfId(1);
  if (e.LBKind == 1) return nodeOfId(e.LBParentID);
  return sel[0];
}

// The first failing check returns with its message, page and control, and nothing has been written
// by then. The parent group is also resolved before the entry is appended, so a refused add leaves
// no entry without a node.
TStationOkResult StationFormOk(TStationForm& f, TStationDialogState& state, StationPageView* tree,
                               const TLocalNow& now) {
  TStationOkResult r;
  if (GetUrlProtocolKind(f.Url) == -1) {
    r.Message = UrlProtocolErrorText;
    r.Page = StationPage::General;
    r.Focus = "LiveBroadcaseLocation";
    return r;
  }
  if (f.RuleOn && GetUrlProtocolKind(f.RulePrefix) == -1) {
    r.Message = UrlProtocolErrorText;
    r.Page = StationPage::UrlRule;
    r.Focus = "LiveBroadcaseLocationRule1";
    return r;
  }
  if (sqtext::Trim(f.Name).empty()) {
    r.Message = TxtStaPleaseInputName;
    r.Focus = "LiveBroadcaseName";
    return r;
  }
  const bool add = state.EditMode != 1;
  // A new id is the highest id plus one, which would overflow at the int32_t maximum. Only an add
  // uses the tree, so an edit may pass nullptr.
  if (add && (MaxLiveBroadcastId() == std::numeric_limits<int32_t>::max() || tree == nullptr ||
              tree->RootNodes().empty())) {
    r.Message = CanNotCreateGroupText;
    return r;
  }
  // On the same day the end must be later than the start; equal times are refused too. With EndDay
  // 1 or more an end of 01:00 after a 23:00 start passes.
  if (f.EndDay == 0 && f.EndMinutes <= f.StartMinutes) {
    r.Message = EndBeforeStartText;
    r.Page = StationPage::Schedule;
    r.Focus = "SchedulerEndTimer";
    return r;
  }
  Node parentNode = nullptr;
  int32_t parentId = 0;
  if (add) {
    parentNode = FindNewEntryParentNode(*tree);
    const TLiveBroadcastNodeData d = parentNode ? tree->GetNodeData(parentNode) : TLiveBroadcastNodeData{};
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const TLiveBroadcaseInfo* p = LiveBroadcast(d.EntryNo);
    if (parentNode == nullptr || p == nullptr) {
      r.Message = CanNotCreateGroupText;
      return r;
    }
    parentId = p->LBID;
  } else if (LiveBroadcast(state.EditIndex) == nullptr) {
    // The edited entry is gone: the dialog closes and EntryNo stays 0.
    r.Closed = true;
    return r;
  }
  // A view-only edit ends here, before the write-back; an add ignores the flag.
  if (state.ViewOnly != 0 && !add) {
    r.Closed = true;
    return r;
  }

  int32_t entryNo = state.EditIndex;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TLiveBroadcaseInfo fresh;
    TLiveBroadcaseInfo* e = nullptr;
    if (add) {
      fresh.LBKind = 1;
      fresh.LBParentID = parentId;
      // The id is chosen and the entry appended under one lock, so another thread that takes the
      // lock can't claim the same id in between.
      fresh.LBID = MaxLiveBroadcastId() + 1;
      fresh.LBState = 0;
      entryNo = AppendLiveBroadcast(fresh);
    }
    // Looked up by number after the append, so add and edit share the write-back below.
    e = LiveBroadcast(entryNo);
    e->LBName = sqtext::Trim(f.Name);
    e->LBURL = sqtext::Trim(f.Url);
    e->LBComment = sqtext::Trim(f.Comment);
    e->LBPimsQuan = ClampStationConnections(f.PimsQuan);
    e->LBLogin = f.Login ? 1 : 0;
    e->LBUser = sqtext::Trim(f.User);
    e->LBPassword = sqtext::Trim(f.Password);
    e->LBSplitTagSongs = f.SplitTagSongs ? 1 : 0;
    e->LBContinueLive = f.ContinueLive ? 1 : 0;
    e->LBStartTime = StationTimeText(f.StartMinutes);
    e->LBEndTime = StationTimeText(f.EndMinutes);
    e->LBEndDayOffset = f.EndDay;
    e->LBOnceDate = std::to_string(f.OnceYear) + Pad2(f.OnceMonth) + Pad2(f.OnceDay);
    e->LBScheMode = f.ScheMode <= 1 ? f.ScheMode : 2;
    for (size_t i = 0; i < 7; ++i) e->LBScheWeek[i] = f.Week[i] ? 1 : 0;
    // Reads times, end day, mode, date and weekdays from the entry, so it must follow their
    // assignments.
    e->LBScheText = BuildScheduleText(*e);
    e->LBFileName = CleanStationFileName(sqtext::Trim(f.FileName));
    e->LBSaveFolder = StationSaveFolder(f.SaveFolder);
    e->LBStreamKind = static_cast<uint8_t>(f.StreamKind >= 0 && f.StreamKind <= 6 ? f.StreamKind : 0);
    e->LBRuleOn = f.RuleOn ? 1 : 0;
    e->LBRulePrefix = f.RulePrefix;
    e->LBRuleSuffix = f.RuleSuffix;
    e->LBRulePart1 = f.RuleParts[0];
    e->LBRulePart2 = f.RuleParts[1];
    e->LBRulePart3 = f.RuleParts[2];
    e->LBRuleDayOffset = f.RuleDayOffset;

    // An edit leaves today's schedule first and rejoins only if still due, so an old plan doesn't
    // linger.
    if (!add) LiveTodaySchedule.Remove(entryNo);
    if (e->LBScheMode != 0 && StationDueToday(e->LBScheMode, e->LBOnceDate, e->LBScheWeek, now))
      LiveTodaySchedule.Add(entryNo);
  }
  if (add) {
    // The node is added once the entry exists and the lock is released, since it refers to the
    // entry by number.
    Node node = tree->AddChildNode(parentNode, TLiveBroadcastNodeData{entryNo, 0});
    tree->ClearSelection();
    tree->SelectNode(node);
    NewLiveBroadcaseQuan.fetch_add(1);
  }
  r.Closed = true;
  r.EntryNo = entryNo;
  return r;
}

// Overwrites file name and stream kind on each address change, including values set by hand; an
// edited station keeps its stored ones.
void LiveBroadcaseLocationChange(TStationForm& f, const TStationDialogState& state) {
  if (state.EditMode == 1) return;
  const std::string url = sqtext::Trim(f.Url);
  f.FileName = MakeSaveNameFromUrl(url);
  const int32_t kind = GetUrlStreamKind(url);
  f.StreamKind = kind <= 6 ? kind : 0;
}

std::string PageChangeRefusal(const TStationForm& f) {
  return GetUrlProtocolKind(f.Url) == -1 ? UrlProtocolErrorText : "";
}

// Kind 0 needs an HTTP or FTP address and kind 4 an HTTP one, compared without case; other kinds
// pass with any address.
std::string DownloadStreamFlagChange(TStationForm& f, TStationDialogState& state) {
  const std::string url = sqtext::Trim(f.Url);
  std::string refusal;
  if (f.StreamKind == 0 && !sqtext::StartsWithNoCase(url, "HTTP://") &&
      !sqtext::StartsWithNoCase(url, "FTP://"))
    refusal = TxtAddErrorThisURLCanNotSelectGeneral;
  else if (f.StreamKind == 4 && !sqtext::StartsWithNoCase(url, "HTTP://"))
    refusal = TxtAddErrorThisURLCanNotSelectSHOUTcast;
  if (!refusal.empty()) {
    f.StreamKind = state.PrevStreamKind;
    return refusal;
  }
  state.PrevStreamKind = static_cast<uint8_t>(f.StreamKind);
  return "";
}

// 0 and below become 1, 9 and above become 8.
int32_t ClampStationConnections(int32_t value) {
  if (value <= 0) return 1;
  if (value >= 9) return 8;
  return value;
}

std::string CleanStationFileName(const std::string& text) {
  std::string out;
  for (char c : sqtext::Trim(text))
    if (NameCharAllowed(c)) out += c;
  // Checked after the filter, since dropping a control byte between two dots would leave "..".
  if (out == "." || out == "..") return "";
  return out;
}

std::string CleanStationFolderText(const std::string& text) {
  const std::string folder = StationSaveFolder(text);
  return folder.empty() ? DefaultDownToPath.Get() : folder;
}

// ".." steps are dropped, not resolved: "/music/../x" becomes "/music/x/". "Radio\News" becomes
// "Radio/News/" below the default folder, and a relative text with no usable step gives the
// default folder itself.
std::string StationSaveFolder(const std::string& text) {
  const std::string t = sqtext::Trim(text);
  if (t.empty()) return "";
  const std::string steps = SafeSteps(t);
  if (t[0] == '/') return steps.empty() ? "/" : "/" + steps + "/";
  if (steps.empty()) return DefaultDownToPath.Get();
  std::string base = DefaultDownToPath.Get();
  if (!base.empty() && base.back() != '/') base += '/';
  return base + steps + "/";
}

// The option globals are set before the file is written, so the new defaults apply to this run
// even when the result is false. Without Login the stored name and password are cleared.
bool SaveStationDefaults(const TStationForm& f) {
  const int32_t pims = ClampStationConnections(f.PimsQuan);
  DefaultPimsQuan = pims;
  SplitTagSongs = f.SplitTagSongs;
  if (f.Login) {
    Defaultauthentication = 1;
    DefaultAuthName = sqtext::Trim(f.User);
    DefaultAuthPassword = sqtext::Trim(f.Password);
  } else {
    Defaultauthentication = 0;
    DefaultAuthName.clear();
    DefaultAuthPassword.clear();
  }
  TSettingsWriter w(SettingsOpen::Always);
  w.Number("default", "DefaultPimsQuan", pims);
  w.Text("default", "SplitTagSongs", f.SplitTagSongs ? "1" : "0");
  w.Text("default", "Defaultauthentication", f.Login ? "1" : "0");
  w.Text("default", "DefaultAuthName", f.Login ? sqtext::Trim(f.User) : "");
  // The password stays in memory for the run; the file never holds it.
  w.Text("default", "DefaultAuthPassword", "");
  return w.IsOpen() && !w.Failed();
}
