/*
 * Fills, checks and carries out the add-task dialog, which adds one address, adds a checked list
 * of addresses, or edits an existing task. AddTaskFormShow picks the mode and fills the form, the
 * click and change handlers keep its fields consistent, and AddTaskOk sends the form to the
 * matching add or update. The adds and updates write the shared task table under DownTaskLock,
 * then put tasks on the waiting or scheduled lists and post a message to start the queue.
 * AddTaskFormClose clears the pending input, so it has to run before the dialog is shown for
 * something else.
 */
#include "app/tasks/add_task_form.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/shell/display_options.h"
#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "platform/number_text.h"
#include "platform/path_policy.h"
#include "platform/url_authority.h"
#include "tasks/format_settings.h"
#include "tasks/language_texts.h"
#include "tasks/local_name_globals.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "app/tasks/options_form.h"
#include "tasks/outside_sites.h"
#include "tasks/pending_addresses.h"
#include "tasks/safe_base_name.h"
#include "tasks/settings_file.h"
#include "tasks/system_helpers.h"
#include "tasks/task_clock.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"

using sqtext::Trim;

// The position in this table is the stream kind itself, as StreamKindIcon indexes it by kind.
// Reordering the rows would change what every stored kind means on screen. Kinds 5 and 6 share one
// icon.
const TStreamKindItem AddTaskStreamKinds[7] = {
    {"General File Download", 33},
    {"Windows Media Streaming", 39},
    {"RealMedia Media Streaming", 40},
    {"Apple QuickTime Streaming", 31},
    {"MP3 Streaming (Shoutcast, Icecast)", 41},
    {"Flash Video Streaming", 66},
    {"Flash Video Streaming (RTMP)", 66},
};

// Same order as kinds 0-5 of the table above. FilterApply picks the filter's Streams flag by that
// kind, so the order must stay in step.
const TStreamKindItem FilterStreamItems[6] = {
    {"General File Download", 33},      {"Windows Media Streaming", 39},
    {"RealMedia Streaming", 40},        {"Apple Quicktime Streaming", 31},
    {"MP3 Streaming(Shoutcast,IceCast)", 41}, {"Flash Streaming", 66},
};

// Entry 0 is the agent that a new single add and a list add start with, so another text placed
// first becomes the default.
const char* const AddTaskAgents[9] = {
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; .NET CLR 1.1.4322)",
    "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)",
    "NSPlayer/9.0.0.2980",
    "RMA/1.0 (compatible; RealMedia)",
    "WinampMPEG/5.0",
    "WinampOGG/5.24(MPEG stream compatible)",
    "QuickTime (qtver=6.4;os=Windows NT 5.1Service Pack 2)",
    "Unagi/2.1 (ultravox/2.0)",
    "Tallowmere",
};

// While this is empty no address counts as the converter's. When the address equals it,
// ShowNewSingle sets ConverterLink and one connection.
std::string ConverterDownloadLink;
std::string AddTaskHelpPage;
std::string FlvHelpPage;
// Set for the whole run of ListAdd. That loop processes window messages, so a second OK can arrive
// in the middle of it, and AddTaskOk refuses it by this flag.
std::atomic<bool> ListAddRunning{false};

namespace {

constexpr const char* kWinampAgent = "WinampMPEG/5.0";
// The category a task gets when the chosen row leads to no category.
constexpr int32_t kFinishedCategoryId = 30;

// Stream kind of an address for the box: 0 when the classifier knows none.
int32_t KindOfUrl(const std::string& url) {
  const int32_t k = GetUrlStreamKind(url);
  return (k >= 0 && k <= 6) ? k : 0;
}

bool HasPrefixNoCase(const std::string& s, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes)
    if (sqtext::StartsWithNoCase(s, p)) return true;
  return false;
}

// Gives the date as eight digits, so 2031, 4, 9 becomes "20310409". Empty means no schedule, and
// the queue and count bookkeeping tests for exactly that.
std::string ScheduleDate(const TAddTaskForm& f) {
  if (!f.Scheduler) return {};
  char b[32];
  std::snprintf(b, sizeof b, "%04d%02d%02d", f.PlanYear, f.PlanMonth, f.PlanDay);
  return b;
}

// Category id of a row through its map; fallback when none.
int32_t CategoryIdOfRow(const std::vector<int32_t>& map, int32_t row, int32_t fallback) {
  if (row < 0 || static_cast<size_t>(row) >= map.size()) return fallback;
  // CategoryAt hands out a pointer into the shared table, so the id is read before the lock is
  // given up.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const QKFileCategory* c = CategoryAt(map[static_cast<size_t>(row)]);
  return c != nullptr ? c->CategoryID : fallback;
}

// Row whose category id, as text, equals key; -1 when none.
int32_t RowOfCategoryKey(const std::vector<int32_t>& map, const std::string& key) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (size_t r = 0; r < map.size(); ++r) {
    const QKFileCategory* c = CategoryAt(map[r]);
    if (c != nullptr && std::to_string(c->CategoryID) == key) return static_cast<int32_t>(r);
  }
  return -1;
}

// The map is copied under the same lock as the fill, so that row r of the box and map[r] keep
// naming the same category even if another thread fills the shared map later.
void FillCategories(std::vector<TCategoryComboRow>& rows, std::vector<int32_t>& map) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  FillCategoryCombo(rows);
  map = CategoryComboMap;
}

// Row 0 stands when the saved default category is no longer in the box.
void SelectDefaultCategory(const std::vector<int32_t>& map, int32_t& row) {
  row = 0;
  const int32_t r = RowOfCategoryKey(map, DefaultCategoryTree.Get());
  if (r >= 0) row = r;
}

// With login off, name and password are blanked rather than kept, so no earlier login shows
// through in the disabled fields.
void LoginDefaults(TAddTaskForm& f) {
  f.Authentication = Defaultauthentication != 0;
  f.AuthEditable = f.Authentication;
  f.AuthName = f.Authentication ? DefaultAuthName.Get() : std::string();
  f.AuthPassword = f.Authentication ? DefaultAuthPassword.Get() : std::string();
}

// RButDefaultDown: 1 at once, 2 scheduled today and now, 0 neither.
void ScheduleDefaults(TAddTaskForm& f, const TAddTaskClock& now) {
  const int32_t mode = RButDefaultDown;
  f.AtOnce = mode == 1;
  f.Scheduler = mode == 2;
  f.PlanEnabled = f.Scheduler;
  // In the other modes the plan fields keep the present date and time that AddTaskFormShow has
  // already put there.
  if (f.Scheduler) {
    f.PlanYear = now.Year;
    f.PlanMonth = now.Month;
    f.PlanDay = now.Day;
    f.PlanTimeMs = now.NowMs;
  }
}

// Milliseconds of a clip bound as a time of day (each part truncated); false past a day.
bool ClipTimeOfDay(int64_t ms, int64_t& out) {
  if (ms < 0) return false;
  const int64_t h = ms / 3600000, m = ms / 60000 % 60, sec = ms / 1000 % 60;
  if (h > 23) return false;
  out = h * 3600000 + m * 60000 + sec * 1000;
  return true;
}

// Reads exactly n digits from pos, so position 4 and length 2 of "20310409" give 4. A short text
// or another character gives false and leaves v alone.
bool ParseDigits(const std::string& s, size_t pos, size_t n, int32_t& v) {
  if (pos + n > s.size()) return false;
  int32_t r = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    r = r * 10 + (s[i] - '0');
  }
  v = r;
  return true;
}

// Fills the form from a copy of the task's record, so the lock is held only for the copy and not
// while the disk is asked for its free space. A task number below 1 or one that is no longer in
// the table leaves the form as it is.
void ShowProperties(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskClock& now) {
  DownTaskInfo t;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo* p = s.EditTaskNo >= 1 ? TaskAtLocked(s.EditTaskNo) : nullptr;
    if (p == nullptr) return;
    t = *p;
  }
  // Tasks of category 16 are handled apart: the form gets stream kind -1, and kind and category
  // cannot be changed. PropertiesUpdate makes the same test and keeps both.
  const bool sub = t.CategoryKey == "16";
  f.StreamKindPodcast = sub;
  f.StreamKindEnabled = !sub;
  f.CategoryEnabled = !sub;
  // The folder is locked once an unfinished task has received bytes. This is the exact opposite of
  // nameEditable in PropertiesUpdate, so the two conditions have to be changed together.
  f.FolderEnabled = !(t.State != StateValues::Finished && t.BytesReceived > 0);
  f.DownURL = t.SourceURL;
  f.AutoDownloadUrls = t.AutoDownloadUrls != 0;
  f.SplitTagSongs = t.SplitTagSongs != 0;
  f.OptimalImageQuality = t.OptimalImageQuality != 0;
  f.ClipRange = t.ReadStream().ClipRange != 0;
  f.ClipEnabled = f.ClipRange;
  ClipTimeOfDay(t.ReadStream().ClipStart, f.ClipFromMs);
  ClipTimeOfDay(t.ReadStream().ClipEnd, f.ClipToMs);
  f.CategoryRow = RowOfCategoryKey(f.CategoryMap, t.CategoryKey);
  // A task with a parent does not get its category changed here.
  if (t.ParentID != 0) f.CategoryEnabled = false;
  f.UserAgent = Trim(t.Headers().UserAgent);
  f.Referer = Trim(t.Headers().Referer);
  f.StreamKind = sub ? -1 : (t.StreamKind <= 6 ? t.StreamKind : 0);
  // StreamKindChosen goes back to this kind when a choice is refused. It is unsigned, so the -1 of
  // category 16 is stored as 0.
  s.PrevStreamKind = static_cast<uint8_t>(f.StreamKind < 0 ? 0 : f.StreamKind);
  f.DownToPath = t.SaveFolder;
  f.FreeSpace = FreeSpaceText(f.DownToPath, f.FreeSpace);
  f.SaveAsName = t.FileName;
  f.Comment = t.Comment;
  f.PimsQuan = ClampPimsQuan(t.PimsQuan);
  f.ZipPassword = t.Login().ZipPassword;
  f.FromLorvenchet = t.FromLorvenchet != 0;
  f.Authentication = t.Login().UseLogin != 0;
  f.AuthEditable = f.Authentication;
  f.AuthName = f.Authentication ? t.Login().LoginUser : std::string();
  f.AuthPassword = f.Authentication ? t.Login().LoginPassword : std::string();
  f.Caption = s.ZipEntryText.empty()
                  ? TxtBtnProperties
                  : TxtBtnProperties + " (" + TxtColZipPreview + ": " + s.ZipEntryText + ")";
  // A task at 100 percent is shown with neither start option, whatever schedule its record still
  // holds.
  if (t.Percent == 100) {
    f.AtOnce = false;
    f.Scheduler = false;
    f.PlanEnabled = false;
  } else if (!t.ScheTime.empty()) {
    f.Scheduler = true;
    f.AtOnce = false;
    f.PlanEnabled = true;
    int32_t y = 0, mo = 0, d = 0;
    if (t.ScheTime.size() == 8 && ParseDigits(t.ScheTime, 0, 4, y) && ParseDigits(t.ScheTime, 4, 2, mo) &&
        ParseDigits(t.ScheTime, 6, 2, d) && mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
      f.PlanYear = y, f.PlanMonth = mo, f.PlanDay = d;
    } else {
      f.PlanYear = now.Year, f.PlanMonth = now.Month, f.PlanDay = now.Day;
    }
    int32_t h = 0, mi = 0, se = 0;
    if (ParseDigits(t.ScheTime, 8, 2, h) && ParseDigits(t.ScheTime, 10, 2, mi) &&
        ParseDigits(t.ScheTime, 12, 2, se) && h < 24 && mi < 60 && se < 60)
      f.PlanTimeMs = (h * 3600 + mi * 60 + se) * 1000LL;
    else
      f.PlanTimeMs = now.NowMs;
  } else {
    // A task without a schedule never keeps the box of an earlier show checked.
    f.AtOnce = false;
    f.Scheduler = false;
    f.PlanEnabled = false;
  }
  f.Mirrors.clear();
  // Bounded by both the count and the vector, so a count larger than the stored mirrors cannot
  // read past the end.
  for (int32_t i = 0; i < t.MirrorQuan && static_cast<size_t>(i) < t.Mirrors.size(); ++i)
    f.Mirrors.push_back(t.Mirrors[static_cast<size_t>(i)].MirrorURL);
  f.RealResponse = t.ReadStream().RealResponse != 0;
}

// Fills the form for one new address from the pending input and the saved defaults. The agent is
// set before DownURLChanged runs, because an address of the MP3 stream kind replaces it there.
// Setting it afterwards would undo that.
void ShowNewSingle(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskClock& now,
                   const std::function<std::string()>& clipboard) {
  f.FolderEnabled = true;
  f.OptimalImageQuality = true;
  f.Referer.clear();
  f.UserAgent = AddTaskAgents[0];
  // The clipboard is read only when no address was handed over and FromClipboard is 0, so it never
  // replaces an address that is already pending. An empty clipboard function is allowed.
  if (s.FromClipboard == 0 && s.PendingUrl.empty() && clipboard) s.PendingUrl = Trim(clipboard());
  SelectDefaultCategory(f.CategoryMap, f.CategoryRow);
  f.SaveAsName.clear();
  f.DownURL = s.PendingUrl;
  DownURLChanged(s, f);
  f.StreamKind = KindOfUrl(Trim(f.DownURL));
  // Gives StreamKindChosen a kind to return to before the user has chosen one.
  s.PrevStreamKind = static_cast<uint8_t>(f.StreamKind);
  f.DownToPath = DefaultDownToPath.Get();
  f.FreeSpace = FreeSpaceText(f.DownToPath, f.FreeSpace);
  f.FromLorvenchet = false;
  f.Comment = s.PendingComment;
  f.ZipPassword.clear();
  f.AutoDownloadUrls = AutoDownloadRAMURLs;
  f.SplitTagSongs = SplitTagSongs;
  f.ClipRange = false;
  f.ClipFromMs = f.ClipToMs = 0;
  f.ClipEnabled = false;
  LoginDefaults(f);
  ScheduleDefaults(f, now);
  f.UseMultiProxy = DefaultDownUseMultiProxyServer;
  s.ConverterLink = !ConverterDownloadLink.empty() && Trim(f.DownURL) == ConverterDownloadLink;
  f.PimsQuan = s.ConverterLink ? 1 : ClampPimsQuan(DefaultPimsQuan);
  f.Caption = TxtAddAddURLSToDownload;
  f.RealResponse = false;
  f.Mirrors.clear();
}

// Fills the list page from the command-line list file if one is named, otherwise from the pending
// addresses. A file that is missing or not text only sets the message. The page is then shown with
// no rows but with all its defaults.
void ShowList(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskClock& now, std::string& message) {
  f.Referer.clear();
  f.UserAgent = AddTaskAgents[0];
  FillCategories(f.ListCategoryRows, f.ListCategoryMap);
  f.Caption = TxtAddAddURLSToDownload;
  if (s.ZipPreviewList == 1) f.Caption += "(" + TxtColZipPreview + ")";
  f.ActivePage = AddTaskPage::AllUrls;
  f.GeneralTab = false;
  f.ListGeneralTab = true;
  f.UpdateItemEnabled = false;
  f.Rows.clear();
  SelectDefaultCategory(f.ListCategoryMap, f.ListCategoryRow);
  if (!CmdLineListFile.empty()) {
    struct stat st {};
    if (::stat(CmdLineListFile.c_str(), &st) != 0) {
      message = AddTxtCanNotFindFile + CmdLineListFile;
    } else if (!IsTextFile(CmdLineListFile)) {
      message = AddTxtErrorFile + CmdLineListFile;
    } else {
      for (const std::string& line : ReadListFileLines(CmdLineListFile)) {
        TAddUrlRow r;
        r.Url = line;
        r.Extension = GetUrlExtension(line);
        r.Information = line;
        r.Name = MakeSaveNameFromUrl(line);
        f.Rows.push_back(std::move(r));
      }
    }
  } else {
    // Pending addresses are numbered from 1. The loop stops at the first one that is not there,
    // even when the count says more.
    for (int32_t i = 1; i <= NotifyWinInfoQuan; ++i) {
      const NotifyWinInfo* p = PendingAddress(i);
      if (p == nullptr) break;
      TAddUrlRow r;
      r.Url = p->URL;
      r.Extension = GetUrlExtension(p->URL);
      r.Information = p->Referer;
      const int32_t kind = KindOfUrl(p->URL);
      // In a list row Icon holds the stream kind, not an image number. Rows carry kinds 0-5, so
      // kind 6 becomes -1, which ListAdd stores as kind 0.
      r.Icon = kind <= 5 ? kind : -1;
      f.Rows.push_back(std::move(r));
    }
  }
  f.ListDownToPath = DefaultDownToPath.Get();
  f.ZipPassword.clear();
  f.PimsQuan = ClampPimsQuan(DefaultPimsQuan);
  f.AutoDownloadUrls = AutoDownloadRAMURLs;
  f.SplitTagSongs = SplitTagSongs;
  LoginDefaults(f);
  ScheduleDefaults(f, now);
  f.UseMultiProxy = DefaultDownUseMultiProxyServer;
  // Counted last, since it reads the checked rows built above.
  f.SelectedCount = SelectedCountText(f.Rows);
}

// The task numbers on ScheduledTasks. A number the table gives out later can be on the list
// only if it was among them (nobody else knows it yet).
std::unordered_set<int32_t> ScheduledBefore() {
  std::unordered_set<int32_t> numbers;
  for (const std::string& entry : ScheduledTasks.Snapshot())
    if (const std::optional<int32_t> no = sqtext::ParseInt32(entry)) numbers.insert(*no);
  return numbers;
}

// Puts a new task on the waiting queue, or counts its schedule and lists it (unless listed).
void QueueDialogTask(DownTaskInfo& t, int32_t no, bool atOnce, const std::unordered_set<int32_t>& scheduledBefore) {
  if (atOnce) {
    t.State = StateValues::WaitingQueued;
    GetTaskStatusText(no, t.StatusText);
    WaitingTaskQuan.fetch_add(1);
    WaitingTasks.Add(no);
  } else if (!t.ScheTime.empty()) {
    ScheduledTaskQuan.fetch_add(1);
    // The list is searched only for a number that was on it before. With 7 in the set, a new task
    // 9 is added at once, while a new task 7 is looked up first, so a long list add does not
    // search the list for each row.
    if (!scheduledBefore.count(no) || ScheduledTasks.IndexOf(no) < 0) ScheduledTasks.Add(no);
  }
}

bool IsFtpFolderUrl(const std::string& url) {
  return sqtext::StartsWithNoCase(url, "ftp://") && !url.empty() && url.back() == '/';
}

// The video site's range parameter, from "range=" to the first "&" after it.
std::string WithoutRangeParameter(const std::string& url) {
  if (VideoSiteHost.empty() || !sqtext::Contains(url, VideoSiteHost + "/")) return url;
  const size_t p = url.find("range=");
  if (p == std::string::npos) return url;
  const size_t amp = url.find('&', p);
  if (amp == std::string::npos) return url;
  // Skips the "&" as well, so "v?range=0-9&id=5" becomes "v?id=5" and no doubled separator is
  // left.
  return url.substr(0, p) + url.substr(amp + 1);
}

void SetLogin(DownTaskInfo& t, const TAddTaskForm& f) {
  t.Login().UseLogin = f.Authentication ? 1 : 0;
  t.Login().LoginUser = f.Authentication ? f.AuthName : std::string();
  t.Login().LoginPassword = f.Authentication ? f.AuthPassword : std::string();
}

// A typed name, or the address's name when nothing safe is left.
std::string DialogFileName(const std::string& typed, const std::string& url) {
  std::string name = SafeBaseName(Trim(typed));
  if (name.empty()) name = MakeSaveNameFromUrl(url);
  if (name.empty()) name = DefaultDataName;
  return name;
}

// Appends one whole record and returns its position from 0, or -1 on failure. Callers add 1 to get
// the task number. The lock is held throughout, so the new record is still the last one when an
// exception has to drop it again. Queueing comes at the very end, so an exception while the fields
// are filled leaves no queue entry behind.
int32_t AppendTaskFromDialog(TAddTaskDialogState& s, const TAddTaskForm& f, const std::string& url,
                             const std::string& folder, int32_t n, const std::string& scheduleDate,
                             int32_t categoryId) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const int32_t no = DownTasks.Append();
  try {
    DownTaskInfo& t = *TaskAtLocked(no);
    t.StreamKind = static_cast<uint8_t>(f.StreamKind >= 0 && f.StreamKind <= 6 ? f.StreamKind : 0);
    t.UrlProtocol = GetUrlProtocolKind(url);
    // The file name, the local path and the folder test below all use this cleaned address, so it
    // has to be set before them.
    t.SourceURL = LowerUrlScheme(NormalizeUrlEscapes(WithoutRangeParameter(url)));
    t.RedirectURL.clear();
    t.RedirectProtocol = -1;
    t.SaveFolder = folder;
    t.FileName = DialogFileName(f.SaveAsName, t.SourceURL);
    t.RenameText = t.FileName;
    // UserFileName is filled only when the user typed the name, not when it came from the address.
    if (s.NameTyped) t.UserFileName = t.FileName;
    // FTP addresses get a site subfolder whatever the option says. ComposeLocalPath reads this
    // flag on the next line, so the order matters.
    t.SiteSubFolder = (t.UrlProtocol == prFtp || CreatelocalfolderrefertoURL) ? 1 : 0;
    t.LocalPath = ComposeLocalPath(t.SaveFolder, t.SiteSubFolder != 0, t.SourceURL, t.FileName);
    t.CategoryKey = std::to_string(categoryId);
    // An address with "?auth=" gets a single connection, whatever number was chosen.
    t.PimsQuan = sqtext::Contains(t.SourceURL, "?auth=") ? 1 : n;
    t.Comment = f.Comment;
    t.TaskTime = FormatTaskTime(TaskLocalNow());
    DownTasks.GiveNextSeqNo(no);
    SetLogin(t, f);
    t.ScheTime = scheduleDate;
    t.Headers().Referer = Trim(f.Referer);
    t.Headers().UserAgent = Trim(f.UserAgent);
    t.Resumable = 1;
    t.SetStream(&TTaskStreamPart::ClipRange, f.ClipRange ? 1 : 0);
    t.SetStream(&TTaskStreamPart::ClipStart, f.ClipFromMs);
    t.SetStream(&TTaskStreamPart::ClipEnd, f.ClipToMs);
    t.Login().ZipPassword = f.ZipPassword;
    t.IsFolder = IsFtpFolderUrl(t.SourceURL) ? 1 : 0;
    t.AutoDownloadUrls = f.AutoDownloadUrls ? 1 : 0;
    t.SplitTagSongs = f.SplitTagSongs ? 1 : 0;
    t.OptimalImageQuality = f.OptimalImageQuality ? 1 : 0;
    t.SetStream(&TTaskStreamPart::RealResponse, f.RealResponse ? 1 : 0);
    t.FromLorvenchet = f.FromLorvenchet ? 1 : 0;
    for (const std::string& m : f.Mirrors) {
      TMirrorInfo mi;
      mi.MirrorURL = m;
      t.Mirrors.push_back(mi);
    }
    t.MirrorQuan = static_cast<int32_t>(t.Mirrors.size());
    t.StreamSet = 1;
    t.StreamSetNo = 1;
    // One log record per connection, sized from PimsQuan and not from n, because the "?auth=" rule
    // may have lowered it to 1.
    t.PimDownLogs.assign(static_cast<size_t>(t.PimsQuan), SavePimDownLog{});
    s.FromClipboard = 0;
    QueueDialogTask(t, no, f.AtOnce, ScheduledBefore());
    return no - 1;
  } catch (...) {
    DownTasks.DropLast(no);
    return -1;
  }
}

// Builds a refusal from its message and the name of the control that should get the focus.
TAddTaskOkResult Refused(const std::string& message, const char* focus) {
  TAddTaskOkResult r;
  r.Message = message;
  r.FocusControl = focus;
  return r;
}

// Checks address, scheme and folder before the table is touched, so a refusal leaves no record
// behind. The start message, the tree refresh and the callbacks come after AppendTaskFromDialog
// has returned, when its lock has been released.
TAddTaskOkResult SingleAdd(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskOkActions& a) {
  TAddTaskOkResult r;
  const std::string url = Trim(f.DownURL);
  if (url.empty())
    return Refused(TxtAddPleaseInputURL, "DownURL");
  // No TLS in the engine: an https address is refused like any other unknown scheme.
  if (GetUrlProtocolKind(url) == -1)
    return Refused(TxtAddURLErrorNowSupportHTTPFTP, "DownURL");
  std::string folder;
  if (!NormalizeFolderText(f.DownToPath, folder))
    return Refused(TxtAddPleaseInputSaveFolder, "DownToPathList");
  // Flash video is loaded over one connection, whatever the box says. Other kinds get 1 to 8.
  const int32_t n = f.StreamKind == StreamKindValues::FlashVideo ? 1 : ClampPimsQuan(f.PimsQuan);
  const int32_t categoryId = CategoryIdOfRow(f.CategoryMap, f.CategoryRow, kFinishedCategoryId);
  const int32_t pos = AppendTaskFromDialog(s, f, url, folder, n, ScheduleDate(f), categoryId);
  if (pos < 0) {
    r.Message = AddTxtFailedToAdd;
    return r;
  }
  MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  RefreshTaskNode(pos + 1);
  TaskTreeDirty.store(true);
  if (a.RefreshCategoryTree) a.RefreshCategoryTree();
  if (a.SendTaskListChanged) a.SendTaskListChanged();
  AddRecentFolder(folder);
  // The box takes the normalized folder, the same text that went into the task and the recent
  // list.
  f.DownToPath = folder;
  r.Close = true;
  r.TasksAdded = 1;
  r.FirstTaskNo = pos + 1;
  return r;
}

// A list add passes over rows with another scheme, such as https or rtmp, without a message, where
// a single add can show one.
bool ListRowSchemeOk(const std::string& url) {
  return HasPrefixNoCase(Trim(url), {"http://", "ftp://", "mms://", "mmst://", "mmsu://", "rtsp://", "pnm://"});
}

// Adds the checked rows one at a time and takes the lock anew for each, so other threads can use
// the table between rows. Folder, schedule, category and connection count are read once before the
// loop and hold for all rows. A row that fails is dropped and the rest go on.
TAddTaskOkResult ListAdd(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskOkActions& a) {
  TAddTaskOkResult r;
  std::string folder;
  if (!NormalizeFolderText(f.ListDownToPath, folder))
    return Refused(TxtAddPleaseInputSaveFolder, "MultiDownToPathList");
  const std::string scheduleDate = ScheduleDate(f);
  // The rows as they are now: later edits of the list do not reach this add.
  const std::vector<TAddUrlRow> rows = f.Rows;
  const int32_t n = ClampPimsQuan(f.PimsQuan);
  const int32_t categoryId = CategoryIdOfRow(f.ListCategoryMap, f.ListCategoryRow, kFinishedCategoryId);
  if (a.HideDialog) a.HideDialog();
  ListAddRunning.store(true);
  if (a.HoldTaskRows) a.HoldTaskRows(true);
  // The destructor releases the task rows and the running flag on every way out, exceptions
  // included. Otherwise one failure would block all later adds.
  struct Reset {
    const TAddTaskOkActions& a;
    ~Reset() {
      if (a.HoldTaskRows) a.HoldTaskRows(false);
      ListAddRunning.store(false);
    }
  } reset{a};
  // The wait window appears from 51 rows on.
  const bool wait = rows.size() > 50;
  // Taken once for the whole run. Numbers this loop adds itself need not be in it, as each append
  // gives a new one.
  const std::unordered_set<int32_t> scheduledBefore = ScheduledBefore();
  if (wait && a.ShowPleaseWait) a.ShowPleaseWait(true);
  if (wait && a.SetPleaseWaitPercent) a.SetPleaseWaitPercent(0);

  for (size_t i = 0; i < rows.size(); ++i) {
    const TAddUrlRow& row = rows[i];
    if (row.Checked && ListRowSchemeOk(row.Url)) {
      const std::string url = Trim(row.Url);
      int32_t no = 0;
      {
        // Each record is made whole under the lock, so nobody meets it half filled.
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        no = DownTasks.Append();
        try {
          DownTaskInfo& t = *TaskAtLocked(no);
          t.StreamKind = static_cast<uint8_t>(row.Icon >= 0 && row.Icon <= 5 ? row.Icon : 0);
          t.SourceURL = LowerUrlScheme(url);
          t.UrlProtocol = GetUrlProtocolKind(url);
          t.RedirectProtocol = -1;
          t.SaveFolder = folder;
          t.FileName = DialogFileName(row.Name, url);
          // A start names the file again from RenameText, as for a single add.
          t.RenameText = t.FileName;
          // List tasks go straight into the chosen folder, without the site subfolder of a single
          // add.
          t.LocalPath = ComposeLocalPath(folder, false, url, t.FileName);
          t.CategoryKey = std::to_string(categoryId);
          t.PimsQuan = n;
          t.TaskTime = FormatTaskTime(TaskLocalNow());
          DownTasks.GiveNextSeqNo(no);
          SetLogin(t, f);
          t.ScheTime = scheduleDate;
          t.Headers().UserAgent = Trim(f.UserAgent);
          t.Resumable = 1;
          const std::string zip = Trim(row.ZipEntry);
          // A row that names a zip entry stores the range of the zip preview in the clip fields.
          // Other rows leave those fields alone.
          if (!zip.empty()) {
            t.Stream().ClipStart = s.ZipRangeStart;
            t.Stream().ClipEnd = s.ZipRangeEnd;
          }
          t.Login().ZipEntryName = zip;
          t.IsFolder = IsFtpFolderUrl(url) ? 1 : 0;
          t.AutoDownloadUrls = f.AutoDownloadUrls ? 1 : 0;
          t.StreamSet = 1;
          t.StreamSetNo = 1;
          t.PimDownLogs.assign(static_cast<size_t>(n), SavePimDownLog{});
          QueueDialogTask(t, no, f.AtOnce, scheduledBefore);
        } catch (...) {
          DownTasks.DropLast(no);
          // Zero marks the row as failed, so it is neither counted nor refreshed below.
          no = 0;
        }
      }
      if (no > 0) {
        // Keeps the number of the first task that was really added, which need not belong to the
        // first row.
        if (r.TasksAdded == 0) r.FirstTaskNo = no;
        ++r.TasksAdded;
        RefreshTaskNode(no);
      }
    }
    // Skipped rows count as progress too. After row 25 of 60 the value is 25 * 100 / 60 = 41.
    if (wait && a.SetPleaseWaitPercent)
      a.SetPleaseWaitPercent(static_cast<int32_t>((i + 1) * 100 / rows.size()));
    // Lets the windows react during a long list. This may run other dialog code, which is why the
    // loop works on its own copy of the rows.
    if (a.ProcessMessages) a.ProcessMessages();
  }
  // One start message serves the whole list, and none is posted when nothing was added.
  if (r.TasksAdded > 0) MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  s.FromClipboard = 0;
  if (wait && a.ShowPleaseWait) a.ShowPleaseWait(false);
  if (a.SendTaskListChanged) a.SendTaskListChanged();
  TaskTreeDirty.store(false);
  AddRecentFolder(folder);
  f.ListDownToPath = folder;
  r.Close = true;
  return r;
}

// The fields the properties update writes, in one place for writing and comparing.
template <typename Fn>
void ForDialogFields(DownTaskInfo& a, const DownTaskInfo& b, Fn&& fn) {
  fn(a.StreamKind, b.StreamKind);
  fn(a.SourceURL, b.SourceURL);
  fn(a.UrlProtocol, b.UrlProtocol);
  fn(a.SaveFolder, b.SaveFolder);
  fn(a.FileName, b.FileName);
  fn(a.RenameText, b.RenameText);
  fn(a.LocalPath, b.LocalPath);
  fn(a.CategoryKey, b.CategoryKey);
  fn(a.PimsQuan, b.PimsQuan);
  fn(a.Comment, b.Comment);
  fn(a.Login().UseLogin, b.Login().UseLogin);
  fn(a.Login().LoginUser, b.Login().LoginUser);
  fn(a.Login().LoginPassword, b.Login().LoginPassword);
  fn(a.ScheTime, b.ScheTime);
  fn(a.Headers().Referer, b.Headers().Referer);
  fn(a.Headers().UserAgent, b.Headers().UserAgent);
  fn(a.Login().ZipPassword, b.Login().ZipPassword);
  fn(a.AutoDownloadUrls, b.AutoDownloadUrls);
  fn(a.SplitTagSongs, b.SplitTagSongs);
  fn(a.OptimalImageQuality, b.OptimalImageQuality);
  if (a.StreamMade() || b.StreamMade()) {  // both zero otherwise
    fn(a.Stream().ClipRange, b.ReadStream().ClipRange);
    fn(a.Stream().ClipStart, b.ReadStream().ClipStart);
    fn(a.Stream().ClipEnd, b.ReadStream().ClipEnd);
    fn(a.Stream().RealResponse, b.ReadStream().RealResponse);
  }
  fn(a.FromLorvenchet, b.FromLorvenchet);
  fn(a.MirrorQuan, b.MirrorQuan);
}

// Compares the addresses in order, so the same mirrors in another order count as a change.
bool SameMirrors(const DownTaskInfo& a, const DownTaskInfo& b) {
  if (a.Mirrors.size() != b.Mirrors.size()) return false;
  for (size_t i = 0; i < a.Mirrors.size(); ++i)
    if (a.Mirrors[i].MirrorURL != b.Mirrors[i].MirrorURL) return false;
  return true;
}

bool SameDialogFields(const DownTaskInfo& a, const DownTaskInfo& b) {
  bool same = true;
  // The cast is there because the template takes a changeable first record for copying. This
  // lambda only compares.
  ForDialogFields(const_cast<DownTaskInfo&>(a), b, [&](auto& x, const auto& y) { same = same && x == y; });
  return same && SameMirrors(a, b);
}

void CopyDialogFields(DownTaskInfo& to, const DownTaskInfo& from) {
  ForDialogFields(to, from, [](auto& x, const auto& y) { x = y; });
  to.Mirrors = from.Mirrors;
  // TaskTime is copied but not compared. PropertiesUpdate sets it to the present time, so
  // comparing it would make an untouched form look changed.
  to.TaskTime = from.TaskTime;
}

bool IsRunningState(int32_t state) {
  return state == StateValues::Running || state == StateValues::Merging;
}

bool AnyConnectionRuns(const DownTaskInfo& t) {
  for (const SavePimDownLog& c : t.PimDownLogs)
    if (c.ConnState == ConnStateValues::Running || c.ConnState == ConnStateValues::Starting) return true;
  return false;
}

// lstat does not follow links, so a link whose target is gone still counts as an existing name.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Works in stages: copy the record, build in u what OK would leave, refuse if the task runs, ask
// about a new stream kind, move a finished file, then write u back under the lock. The lock is not
// held while the user is asked or the file is moved, so the task is tested again before the write.
TAddTaskOkResult PropertiesUpdate(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskOkActions& a) {
  TAddTaskOkResult r;
  const int32_t no = s.EditTaskNo;
  DownTaskInfo old;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo* p = no >= 1 ? TaskAtLocked(no) : nullptr;
    // The task has gone while the dialog was open. There is nothing to update, so the dialog just
    // closes.
    if (p == nullptr) {
      r.Close = true;
      return r;
    }
    old = *p;
  }
  const bool sub = old.CategoryKey == "16";
  const int32_t categoryId = sub ? 16 : CategoryIdOfRow(f.CategoryMap, f.CategoryRow, kFinishedCategoryId);
  const int32_t n = f.StreamKind == StreamKindValues::FlashVideo ? 1 : ClampPimsQuan(f.PimsQuan);
  // Name and folder may change only while no bytes have arrived or once the task is finished. In
  // between, the old name, folder and path stay in u.
  const bool nameEditable = old.State == StateValues::Finished || old.BytesReceived <= 0;

  // The record as OK would leave it.
  DownTaskInfo u = old;
  if (!sub && f.StreamKind >= 0 && f.StreamKind <= 6) u.StreamKind = static_cast<uint8_t>(f.StreamKind);
  const std::string newUrl = Trim(f.DownURL);
  // An address the user did not touch keeps its stored spelling. Otherwise a mere change of letter
  // case in the scheme could be taken for an edit of a running task.
  if (newUrl != Trim(old.SourceURL)) u.SourceURL = LowerUrlScheme(newUrl);
  u.UrlProtocol = GetUrlProtocolKind(u.SourceURL);
  if (nameEditable) {
    std::string folder;
    if (!NormalizeFolderText(f.DownToPath, folder))
      return Refused(TxtAddPleaseInputSaveFolder, "DownToPathList");
    u.SaveFolder = folder;
    u.FileName = SafeBaseName(Trim(f.SaveAsName));
    // A name with nothing usable left keeps the old one instead of being made from the address.
    if (u.FileName.empty()) u.FileName = old.FileName;
    u.RenameText = u.FileName;
    u.LocalPath = ComposeLocalPath(u.SaveFolder, u.SiteSubFolder != 0, u.SourceURL, u.FileName);
  }
  const std::string key = std::to_string(categoryId);
  if (key != old.CategoryKey) u.CategoryKey = key;
  u.PimsQuan = n;
  u.Comment = f.Comment;
  SetLogin(u, f);
  u.ScheTime = ScheduleDate(f);
  u.Headers().Referer = Trim(f.Referer);
  u.Headers().UserAgent = Trim(f.UserAgent);
  u.SetStream(&TTaskStreamPart::ClipRange, f.ClipRange ? 1 : 0);
  u.SetStream(&TTaskStreamPart::ClipStart, f.ClipFromMs);
  u.SetStream(&TTaskStreamPart::ClipEnd, f.ClipToMs);
  u.Login().ZipPassword = f.ZipPassword;
  u.AutoDownloadUrls = f.AutoDownloadUrls ? 1 : 0;
  u.SplitTagSongs = f.SplitTagSongs ? 1 : 0;
  u.OptimalImageQuality = f.OptimalImageQuality ? 1 : 0;
  u.SetStream(&TTaskStreamPart::RealResponse, f.RealResponse ? 1 : 0);
  u.FromLorvenchet = f.FromLorvenchet ? 1 : 0;
  u.Mirrors.clear();
  for (const std::string& m : f.Mirrors) {
    TMirrorInfo mi;
    mi.MirrorURL = m;
    // A mirror whose address was there before keeps its whole old record, and only new addresses
    // start with an empty one.
    for (const TMirrorInfo& e : old.Mirrors)
      if (e.MirrorURL == m) mi = e;
    u.Mirrors.push_back(mi);
  }
  u.MirrorQuan = static_cast<int32_t>(u.Mirrors.size());
  u.TaskTime = FormatTaskTime(TaskLocalNow());

  // A running or merging task, or one whose connections still wind down, is never changed:
  // any difference is refused.
  if (IsRunningState(old.State) || AnyConnectionRuns(old)) {
    if (!SameDialogFields(u, old)) r.Message = TxtAddDownoadingTheURLCanNotUpdate;
    r.Close = true;
    return r;
  }
  bool fresh = false;
  if (!sub && old.StreamKind != u.StreamKind) {
    // Without a question callback the answer counts as no. The function then returns before the
    // file or the record has been touched.
    if (!a.AskYesNo || !a.AskYesNo(TxtAddYouHaveChangedTheStreamsThe)) return r;
    fresh = true;
  }
  // A finished task's file follows its new name; never onto a file that exists, and never a file
  // another task's record names (that task's, though this record still names it too).
  const bool moveFile = old.State == StateValues::Finished && u.LocalPath != old.LocalPath &&
                        FileExists(old.LocalPath) && FindOtherTaskWithFile(no, old.LocalPath) == 0;
  // Tested before the move, so the user is sent back to the name box while the old file is still
  // in its place.
  if (old.State == StateValues::Finished && u.LocalPath != old.LocalPath && FileExists(u.LocalPath))
    return Refused(AddTxtTargetExists + u.LocalPath, "SaveAsName");
  if (moveFile) {
    // The path up to and including its last slash: "/d/new/a.mp3" gives "/d/new/", which is
    // created if needed before the rename.
    ForceFolderPath(PathPolicy::IncludeTrailingSeparator(
        u.LocalPath.substr(0, u.LocalPath.rfind('/') + 1)));
    // No replace: a file that appeared since the test above is refused too.
    if (::renameat2(AT_FDCWD, old.LocalPath.c_str(), AT_FDCWD, u.LocalPath.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return Refused(AddTxtTargetExists + u.LocalPath, "SaveAsName");
      return Refused(TxtConnFailedToRenameFilename + ": " + std::strerror(errno), "SaveAsName");
    }
  }

  int32_t state = 0;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAtLocked(no);
    if (t == nullptr || IsRunningState(t->State) || AnyConnectionRuns(*t)) {
      // Started while the dialog asked: left alone.
      if (moveFile) ::rename(u.LocalPath.c_str(), old.LocalPath.c_str());
      r.Message = TxtAddDownoadingTheURLCanNotUpdate;
      r.Close = true;
      return r;
    }
    CopyDialogFields(*t, u);
    // Existing connection records are kept up to the new count. Going from 5 to 3 drops the last
    // two, going from 3 to 5 adds two empty ones.
    if (n != old.PimsQuan) t->PimDownLogs.resize(static_cast<size_t>(n));
    // Schedule bookkeeping.
    if (t->State != StateValues::Error) {
      // The scheduled count moves only when a schedule appears or goes away. A change from one
      // date to another leaves list and count alone.
      if (!old.ScheTime.empty() && u.ScheTime.empty()) {
        ScheduledTasks.Remove(no);
        ScheduledTaskQuan.fetch_sub(1);
      } else if (old.ScheTime.empty() && !u.ScheTime.empty()) {
        if (ScheduledTasks.IndexOf(no) < 0) ScheduledTasks.Add(no);
        ScheduledTaskQuan.fetch_add(1);
      }
    } else if (!u.ScheTime.empty()) {
      if (ScheduledTasks.IndexOf(no) < 0) ScheduledTasks.Add(no);
      ScheduledTaskQuan.fetch_add(1);
      ErrorTaskQuan.fetch_sub(1);
      t->State = StateValues::Stopped;
      GetTaskStatusText(no, t->StatusText);
    }
    // Copied out while the lock is held, as the choice below is made without it.
    state = t->State;
  }
  // The category totals are recounted only for a finished task, for the new category and for the
  // old one, provided its key reads as a number.
  if (u.CategoryKey != old.CategoryKey) {
    if (old.IsFolder != 0) SetTaskCategory(no, categoryId);
    if (old.State == StateValues::Finished) {
      RecountCategories(categoryId);
      int32_t oldId = 0;
      if (TextToInt32(old.CategoryKey, oldId)) RecountCategories(oldId);
    }
  }
  if (n != old.PimsQuan && a.ResetConnLogTab) a.ResetConnLogTab(no);
  if (a.RefreshCategoryTree) a.RefreshCategoryTree();
  s.FromClipboard = 0;

  // AtOnce queues only a stopped or failed task. In any other state just the tree row is
  // refreshed.
  if (!f.AtOnce || (state != StateValues::Stopped && state != StateValues::Error)) {
    RefreshTaskNode(no);
  } else {
    bool queue = true;
    if (state == StateValues::Error) {
      ErrorTaskQuan.fetch_sub(1);
      if (a.RefreshCategoryTree) a.RefreshCategoryTree();
    }
    // After a change of stream kind the log line counts start at zero and a schedule is given up,
    // since the task is to start now. PrepareTaskFiles then decides whether it is queued at all.
    if (fresh) {
      {
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        DownTaskInfo* t = TaskAtLocked(no);
        for (SavePimDownLog& c : t->PimDownLogs) c.LogLineQuan = 0;
        if (!t->ScheTime.empty()) {
          t->ScheTime.clear();
          ScheduledTasks.Remove(no);
          ScheduledTaskQuan.fetch_sub(1);
        }
      }
      queue = PrepareTaskFiles(no);
    }
    if (queue) {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      DownTaskInfo* t = TaskAtLocked(no);
      t->State = fresh ? StateValues::WaitingQueued : StateValues::Waiting;
      GetTaskStatusText(no, t->StatusText);
      WaitingTaskQuan.fetch_add(1);
      WaitingTasks.Add(no);
    }
    RefreshTaskNode(no);
    if (queue) MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  }
  if (nameEditable) AddRecentFolder(u.SaveFolder);
  r.Close = true;
  return r;
}

}  // namespace

// Turns the tm offsets into calendar values: tm_year 131 becomes 2031 and tm_mon 3 becomes April,
// 4. The time is milliseconds since midnight, so 01:02:03 gives 3723000.
TAddTaskClock AddTaskClockNow() {
  const std::tm t = TaskLocalNow();
  TAddTaskClock c;
  c.Year = t.tm_year + 1900;
  c.Month = t.tm_mon + 1;
  c.Day = t.tm_mday;
  c.NowMs = (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) * 1000LL;
  return c;
}

// Translates a stream kind, which is also what a list row keeps in Icon, into the image number of
// the table. Outside 0-5 there is no image.
int32_t StreamKindIcon(int32_t kind) {
  return (kind >= 0 && kind <= 5) ? AddTaskStreamKinds[kind].Icon : -1;
}

std::string GetUrlExtension(const std::string& address) {
  // A text that starts with a slash is a local path, not an address, and gets no extension.
  if (address.empty() || address[0] == '/') return {};
  // A line without a scheme reads as the same address over HTTP.
  std::string url = UrlForName(address.find("://") == std::string::npos ? "http://" + address : address);
  // Only the path has an extension: a host's dots ("127.0.0.1:19113") are none.
  if (const size_t sep = url.find("://"); sep != std::string::npos)
    url.erase(0, sqtext::UrlAuthorityAt(url, sep + 3).End);
  const size_t dot = url.rfind('.');
  if (dot == std::string::npos) return {};
  // A slash after the last dot means the dot belongs to a folder: "/v1.2/file" has no extension,
  // while "/a/b.mp3" gives "mp3".
  if (url.find('/', dot) != std::string::npos) return {};
  return url.substr(dot + 1);
}

int32_t CountCheckedRows(const std::vector<TAddUrlRow>& rows) {
  int32_t n = 0;
  for (const TAddUrlRow& r : rows) n += r.Checked ? 1 : 0;
  return n;
}

std::string SelectedCountText(const std::vector<TAddUrlRow>& rows) {
  return TxtAddSelected + ": " + std::to_string(CountCheckedRows(rows));
}

// The old text is returned when the folder is not an absolute path or its free space cannot be
// had, so the label does not go blank while a path is typed. Units change at powers of 1024: 1000
// shows as bytes, 1536 as 1.50K and 1572864 as 1.50M.
std::string FreeSpaceText(const std::string& folder, const std::string& old) {
  const std::string f = Trim(folder);
  if (f.empty() || f[0] != '/') return old;
  const int64_t v = GetFreeDiskSpace(f);
  if (v <= 0) return old;
  char b[64];
  if (v < 1024)
    std::snprintf(b, sizeof b, "%lld%s", static_cast<long long>(v), TxtAddBytes.c_str());
  else if (v < 1048576)
    std::snprintf(b, sizeof b, "%0.2fK", static_cast<double>(v) / 1024.0);
  else if (v < 1073741824)
    std::snprintf(b, sizeof b, "%0.2fM", static_cast<double>(v) / 1048576.0);
  else
    std::snprintf(b, sizeof b, "%0.2fG", static_cast<double>(v) / 1073741824.0);
  return TxtAddDiskFreeSpace + ": " + b;
}

// Chooses the mode, resets what is common to all modes, then lets one of the three Show functions
// fill the rest. The resets have to come first, because ShowProperties switches off some of the
// boxes enabled here.
void AddTaskFormShow(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskClock& now,
                     const std::function<std::string()>& clipboard, std::string& message) {
  message.clear();
  if (!CmdLineListFile.empty()) {
    s.AddMode = 2;
  } else if (NotifyWinInfoQuan == 1 && s.ZipEntryText.empty()) {
    s.AddMode = 0;
    if (const NotifyWinInfo* p = PendingAddress(1)) {
      s.PendingUrl = p->URL;
      s.PendingComment = p->Referer;
    }
  }
  f.FolderItems = RecentFolders;
  const bool single = s.AddMode != 2;
  f.AllUrlsTab = !single;
  f.UrlPanelVisible = single;
  f.PimsQuanEnabled = true;
  f.StreamKindPodcast = false;
  f.StreamKind = 0;
  f.PlanYear = now.Year;
  f.PlanMonth = now.Month;
  f.PlanDay = now.Day;
  f.PlanTimeMs = now.NowMs;
  f.StreamKindEnabled = true;
  f.CategoryEnabled = true;
  if (single) {
    FillCategories(f.CategoryRows, f.CategoryMap);
    f.ActivePage = AddTaskPage::General;
    f.GeneralTab = true;
    f.ListGeneralTab = false;
    if (s.PropertiesMode == 1)
      ShowProperties(s, f, now);
    else
      ShowNewSingle(s, f, now, clipboard);
  } else {
    ShowList(s, f, now, message);
  }
  // Cleared last, so that filling the form does not count as an edit by the user.
  s.FieldsModified = 0;
}

void AddTaskFormClose(TAddTaskDialogState& s, TAddTaskForm& f) {
  f.DownURL.clear();
  s.PendingUrl.clear();
  s.PendingComment.clear();
  s.ZipEntryText.clear();
  s.EditTaskNo = 0;
  s.AddMode = 0;
  NotifyWinInfoQuan = 0;
  s.FieldsModified = 0;
  s.NameTyped = 0;
  // The next show chooses its mode by this name and by the pending count. If they stayed set, the
  // dialog would open with the old input again.
  CmdLineListFile.clear();
  s.ConverterLink = false;
}

// Scheduler and AtOnce exclude each other, so checking one clears the other. Both may be off, and
// the task is then added without being queued.
void SchedulerClicked(TAddTaskDialogState& s, TAddTaskForm& f) {
  if (f.Scheduler) f.AtOnce = false;
  f.PlanEnabled = f.Scheduler;
  s.FieldsModified = 1;
}

void AtOnceClicked(TAddTaskDialogState& s, TAddTaskForm& f) {
  if (f.AtOnce) {
    f.Scheduler = false;
    f.PlanEnabled = false;
  }
  s.FieldsModified = 1;
}

void AuthenticationClicked(TAddTaskDialogState& s, TAddTaskForm& f) {
  f.AuthEditable = f.Authentication;
  s.FieldsModified = 1;
}

void ClipRangeClicked(TAddTaskForm& f) { f.ClipEnabled = f.ClipRange; }

// Holds the connection count within 1-8: 0 and negative values give 1, 12 gives 8.
int32_t ClampPimsQuan(int32_t value) { return value <= 0 ? 1 : (value > 8 ? 8 : value); }

void DownURLChanged(const TAddTaskDialogState& s, TAddTaskForm& f) {
  // In the properties the stored name, kind and agent belong to the task, so editing the address
  // does not replace them.
  if (s.PropertiesMode == 1) return;
  const std::string url = Trim(f.DownURL);
  f.SaveAsName = MakeSaveNameFromUrl(url);
  f.StreamKind = KindOfUrl(url);
  // Only the MP3 stream kind changes the agent. Going on to another kind of address does not bring
  // the earlier agent back.
  if (f.StreamKind == StreamKindValues::Mp3Stream) f.UserAgent = kWinampAgent;
}

namespace {
bool IsFlvPageUrl(const std::string& lower) {
  auto has = [&](const std::string& host, const char* tail) {
    // The address must already be in lower case, and only the host is lowered here. An empty host
    // has to match nothing, since its tail "/" alone would fit nearly any address.
    return !host.empty() && sqtext::Contains(lower, sqtext::LowerCase(host) + tail);
  };
  return has(VideoSiteHost, "/watch?v=") || has(VideoSiteHost, "/?v=") || has(VideoSiteHost, "/user/") ||
         has(VideoShortLinkHost, "/");
}
}  // namespace

// Checks the chosen kind against the address and accepts it only when no rule objects. The first
// rule that applies gives the message: general file with an rtmp address gets the rtmp message, as
// that test comes before the one for general files. The prompt flag is set only for a flash
// address that is not a page of the video site.
std::string StreamKindChosen(TAddTaskDialogState& s, TAddTaskForm& f, int32_t kind, bool& prompt) {
  prompt = false;
  const std::string url = Trim(f.DownURL);
  std::string msg;
  if (kind == StreamKindValues::FlashVideo && !IsFlvPageUrl(sqtext::LowerCase(url))) {
    prompt = true;
    msg = TxtAddErrorTheFlvURLIsNot;
  } else if (kind != StreamKindValues::Rtmp && HasPrefixNoCase(url, {"rtmp://", "rtmpt://", "rtmpe://"})) {
    msg = TxtChkErrorThisURLCanOnlySelect;
  } else if (kind == StreamKindValues::GeneralFile && !HasPrefixNoCase(url, {"http://", "ftp://"})) {
    msg = TxtAddErrorThisURLCanNotSelectGeneral;
  } else if (kind == StreamKindValues::Mp3Stream && !HasPrefixNoCase(url, {"http://"})) {
    msg = TxtAddErrorThisURLCanNotSelectSHOUTcast;
  }
  if (!msg.empty()) {
    // The box has already moved to the refused kind, so it is put back to the last accepted one.
    f.StreamKind = s.PrevStreamKind;
    return msg;
  }
  if (kind == StreamKindValues::Mp3Stream) f.UserAgent = kWinampAgent;
  f.StreamKind = kind;
  // Remembered only after acceptance, so several refusals in a row still lead back to a valid
  // kind.
  s.PrevStreamKind = static_cast<uint8_t>(kind);
  return {};
}

void CategoryChosen(const TAddTaskDialogState& s, TAddTaskForm& f, bool listPage) {
  // Choosing a category in the properties does not move the task's folder. DefaultDirClicked does
  // that on request.
  if (!listPage && s.PropertiesMode == 1) return;
  const int32_t row = listPage ? f.ListCategoryRow : f.CategoryRow;
  const std::vector<int32_t>& map = listPage ? f.ListCategoryMap : f.CategoryMap;
  if (row < 0) return;
  std::string folder;
  // Row 0 stands for the default folder and not for a category's own one.
  if (row == 0) {
    folder = DefaultDownToPath.Get();
  } else {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const QKFileCategory* c =
        static_cast<size_t>(row) < map.size() ? CategoryAt(map[static_cast<size_t>(row)]) : nullptr;
    // The category has gone from the table or the row lies outside the map, so the folder in the
    // box stays.
    if (c == nullptr) return;
    folder = c->CategoryFolder;
  }
  if (listPage) {
    f.ListDownToPath = folder;
    f.ListFreeSpace = FreeSpaceText(folder, f.ListFreeSpace);
  } else {
    f.DownToPath = folder;
    f.FreeSpace = FreeSpaceText(folder, f.FreeSpace);
  }
}

void DefaultDirClicked(TAddTaskForm& f) {
  // Begins with the default folder, which remains the answer for row 0 or when the category is no
  // longer found.
  std::string folder = DefaultDownToPath.Get();
  if (f.CategoryRow > 0 && static_cast<size_t>(f.CategoryRow) < f.CategoryMap.size()) {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    if (const QKFileCategory* c = CategoryAt(f.CategoryMap[static_cast<size_t>(f.CategoryRow)]))
      folder = c->CategoryFolder;
  }
  f.DownToPath = folder;
  f.FreeSpace = FreeSpaceText(folder, f.FreeSpace);
}

std::string FolderBoxLeft(const std::string& text) {
  std::string folder;
  // Text that makes no folder is given back as typed, so the user can correct it and does not lose
  // it.
  if (Trim(text).empty() || !NormalizeFolderText(text, folder)) return text;
  return folder;
}

// Drops the forbidden characters and keeps the others in order. The result may be empty, in which
// case the add makes a name from the address.
std::string SaveAsNameLeft(const std::string& text) {
  std::string r;
  for (char c : Trim(text))
    if (!IsForbiddenNameChar(c)) r += c;
  return r;
}

std::string SaveToDefaultFailedText() { return std::string("Failed to write ") + SettingsFileName; }

// Makes the form's values the defaults for this run and writes them to the settings file. The
// values in memory change even when the writing fails, and false reports only the failed file.
bool SaveToDefault(const TAddTaskDialogState& s, const TAddTaskForm& f, const TAddTaskClock& now) {
  const bool list = s.AddMode == 2;
  std::string folder;
  // A folder that cannot be normalized leaves the old default in place, while the other settings
  // are still saved.
  if (NormalizeFolderText(list ? f.ListDownToPath : f.DownToPath, folder)) DefaultDownToPath = folder;
  const int32_t id = list ? CategoryIdOfRow(f.ListCategoryMap, f.ListCategoryRow, kFinishedCategoryId)
                          : CategoryIdOfRow(f.CategoryMap, f.CategoryRow, kFinishedCategoryId);
  DefaultCategoryTree = std::to_string(id);
  DefaultPimsQuan = ClampPimsQuan(f.PimsQuan);
  TSettingsWriter w(SettingsOpen::Always);
  const char* sec = "default";
  w.Text(sec, "DefaultCategoryTree", DefaultCategoryTree.Get());
  w.Text(sec, "DefaultDownToPath", DefaultDownToPath.Get());
  w.Number(sec, "DefaultPimsQuan", DefaultPimsQuan);
  // These two options are saved only outside list mode. Saving from the list page leaves their
  // defaults alone.
  if (!list) {
    AutoDownloadRAMURLs = f.AutoDownloadUrls;
    SplitTagSongs = f.SplitTagSongs;
    w.Flag(sec, "SplitTagSongs", f.SplitTagSongs);
    w.Flag(sec, "AutoDownloadRAMURLs", f.AutoDownloadUrls);
  }
  Defaultauthentication = f.Authentication ? 1 : 0;
  DefaultAuthName = f.Authentication ? f.AuthName : std::string();
  DefaultAuthPassword = f.Authentication ? f.AuthPassword : std::string();
  w.Flag(sec, "Defaultauthentication", f.Authentication);
  w.Text(sec, "DefaultAuthName", DefaultAuthName.Get());
  // The password lasts for the run; it is never written in the clear.
  w.Text(sec, "DefaultAuthPassword", "");
  if (f.Scheduler) {
    RButDefaultDown = 2;
    DefaultPlanDownDate = ScheduleDate(f);
    // Today's date carries the planned time of day: 3723000 ms becomes 1 hour, 2 minutes and 3
    // seconds. The planned date is kept apart in DefaultPlanDownDate.
    std::tm t{};
    t.tm_year = now.Year - 1900;
    t.tm_mon = now.Month - 1;
    t.tm_mday = now.Day;
    t.tm_hour = static_cast<int>(f.PlanTimeMs / 3600000);
    t.tm_min = static_cast<int>(f.PlanTimeMs / 60000 % 60);
    t.tm_sec = static_cast<int>(f.PlanTimeMs / 1000 % 60);
    DefaultPlanDownTime = DateTimeToStr(t);
  } else {
    RButDefaultDown = f.AtOnce ? 1 : 0;
    DefaultPlanDownDate = std::string();
    DefaultPlanDownTime = std::string();
  }
  w.Number(sec, "RButDefaultDown", RButDefaultDown);
  w.Text(sec, "DefaultPlanDownDate", DefaultPlanDownDate.Get());
  w.Text(sec, "DefaultPlanDownTime", DefaultPlanDownTime.Get());
  DefaultDownUseMultiProxyServer = f.UseMultiProxy;
  w.Flag("Default", "DefaultDownUseMultiProxyServer", f.UseMultiProxy);
  return !w.Failed();
}

// The checks common to all modes come first, then list mode, then properties, and a single add is
// what remains. Each branch makes its own checks of address and folder.
TAddTaskOkResult AddTaskOk(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskOkActions& a,
                           const TAddTaskClock& now) {
  (void)now;
  TAddTaskOkResult r;
  if (ListAddRunning.load()) {
    r.Message = AddTxtListAddRunning;
    return r;
  }
  // An end equal to the start is refused as well, because the clip would have no length.
  // ShowMediaClip asks for the page with the clip fields.
  if (f.ClipRange && f.ClipToMs <= f.ClipFromMs) {
    r.ShowMediaClip = true;
    r.Message = AddTxtStartBiggerThanEnd;
    return r;
  }
  if (s.AddMode == 2) return ListAdd(s, f, a);
  if (s.PropertiesMode == 1) return PropertiesUpdate(s, f, a);
  return SingleAdd(s, f, a);
}

void SelectAllRows(TAddTaskForm& f, bool checked) {
  for (TAddUrlRow& r : f.Rows) r.Checked = checked;
}

namespace {
std::string HostOfUrl(const std::string& url) {
  std::string scheme, user, password, host, port, path;
  ParseUrl(url, scheme, user, password, host, port, path);
  return host;
}

// The pointer leads into the list, so it must not be used after an entry is added. FilterShow only
// tests it for null before it appends.
const TFilterEntry* FindEntry(const std::vector<TFilterEntry>& list, const std::string& text) {
  for (const TFilterEntry& e : list)
    if (sqtext::EqualNoCase(e.Text, text)) return &e;
  return nullptr;
}
}  // namespace

// Rebuilds both lists from the rows, each host and extension once, ignoring case. Hosts start
// checked and extensions unchecked, which the select-all states 2 (all) and 0 (none) have to
// match.
void FilterShow(TAddFilter& filter, const std::vector<TAddUrlRow>& rows) {
  filter.Hosts.clear();
  filter.Extensions.clear();
  for (const TAddUrlRow& r : rows) {
    const std::string host = HostOfUrl(r.Url);
    if (FindEntry(filter.Hosts, host) == nullptr) filter.Hosts.push_back({host, true});
    // Rows without an extension share one entry under FilterNoneText, and FilterApply looks them
    // up by the same text.
    const std::string ext = r.Extension.empty() ? FilterNoneText : r.Extension;
    if (FindEntry(filter.Extensions, ext) == nullptr) filter.Extensions.push_back({ext, false});
  }
  filter.HostSelectAll = 2;
  filter.ExtensionSelectAll = 0;
  for (bool& b : filter.Streams) b = true;
}

void FilterSelectAllClicked(std::vector<TFilterEntry>& list, int state) {
  // Only state 2 checks the entries. The mixed state 1 clears them just as 0 does.
  for (TFilterEntry& e : list) e.Checked = state == 2;
}

// The reverse direction: 0 none, 1 some, 2 all. An empty list gives 0, so its box is not shown as
// checked.
int FilterSelectAllState(const std::vector<TFilterEntry>& list) {
  size_t on = 0;
  for (const TFilterEntry& e : list) on += e.Checked ? 1 : 0;
  if (on == 0) return 0;
  return on == list.size() ? 2 : 1;
}

// Decides each row's check mark anew, whatever it was before. The tests for host, extension, text
// and stream kind must all pass, so a row from a checked host still drops out when its extension
// is unchecked.
void FilterApply(const TAddFilter& filter, TAddTaskForm& f) {
  for (TAddUrlRow& r : f.Rows) {
    const TFilterEntry* host = FindEntry(filter.Hosts, HostOfUrl(r.Url));
    bool pass = host != nullptr && host->Checked;
    if (pass) {
      const TFilterEntry* ext = FindEntry(filter.Extensions, r.Extension.empty() ? FilterNoneText : r.Extension);
      if (r.Extension.empty())
        pass = ext != nullptr && ext->Checked;
      else if (ext != nullptr)
        pass = ext->Checked;
    }
    if (pass && filter.SpecificStrings) {
      bool found = false;
      // One matching line is enough, and letter case counts. Empty lines are skipped, so a filter
      // with only empty lines passes no row.
      for (const std::string& line : filter.Strings)
        if (!line.empty() && r.Url.find(line) != std::string::npos) found = true;
      pass = found;
    }
    // A row whose Icon lies outside 0-5 is not tested by kind. The range test must stay first, as
    // Icon is the index into Streams.
    if (pass && r.Icon >= 0 && r.Icon <= 5 && !filter.Streams[r.Icon]) pass = false;
    r.Checked = pass;
  }
  f.SelectedCount = SelectedCountText(f.Rows);
}

// Returns an empty text when the row was taken over. The scheme is checked before anything is
// written, so a refused address leaves the row as it was. A kind outside 0-5 keeps the row's
// present one.
std::string RowEditorOk(TAddUrlRow& row, const std::string& url, const std::string& memo,
                        const std::string& localFile, int32_t kind) {
  const std::string u = Trim(url);
  if (!HasPrefixNoCase(u, {"mms://", "mmst://", "mmsu://", "rtsp://", "pnm://", "http://", "ftp://"}))
    return TxtAddURLErrorNowSupportHTTPFTP;
  row.Url = u;
  row.Information = Trim(memo);
  row.Name = Trim(localFile);
  if (kind >= 0 && kind <= 5) row.Icon = kind;
  return {};
}

std::string MirrorOk(std::vector<std::string>& mirrors, const std::string& text, int updateIndex) {
  const std::string u = Trim(text);
  if (u.empty()) return AddTxtPleaseInputUrl;
  if (GetUrlProtocolKind(u) == -1) return AddTxtProtocolError;
  for (const std::string& m : mirrors)
    if (sqtext::EqualNoCase(m, u)) return AddTxtUrlExists;
  // An index inside the list replaces that mirror, and any other value, such as -1, appends a new
  // one.
  if (updateIndex >= 0 && static_cast<size_t>(updateIndex) < mirrors.size())
    mirrors[static_cast<size_t>(updateIndex)] = u;
  else
    mirrors.push_back(u);
  return {};
}

bool SiteManagerAddress(const std::string& url, std::string& site) {
  const std::string u = Trim(url);
  if (!HasPrefixNoCase(u, {"http://", "ftp://", "mmst://", "mmsu://", "mms://", "rtsp://", "rtmp://",
                           "pnm://", "https://"}))
    return false;
  const size_t p = u.find("://");
  const size_t slash = u.find('/', p + 3);
  site = slash == std::string::npos ? u : u.substr(0, slash);
  return true;
}

// Accepts the listed schemes, but only if the address classifies as a general file or RealMedia.
// The output address is written only on success, which an empty return text shows.
std::string CheckerAddress(const std::string& text, std::string& url) {
  const std::string u = Trim(text);
  if (!HasPrefixNoCase(u, {"http://", "ftp://", "mmst://", "mmsu://", "mms://", "rtsp://", "pnm://", "https://"}))
    return TxtAddURLErrorNowSupportHTTPFTP;
  const int32_t k = KindOfUrl(u);
  if (k != StreamKindValues::GeneralFile && k != StreamKindValues::RealMedia) return AddTxtCheckerOnlyReal;
  url = u;
  return {};
}
