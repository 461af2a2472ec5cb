/*
 * Moves a podcast subscription between the dialog's form and the task table. Showing resets
 * Accepted and loads the form from the edited task or from the presets; OK checks the address,
 * then changes that task or appends a new one, and queues it when asked. EditMode and EditTaskNo
 * choose the branch in both steps, so they must not change in between. Task records are touched
 * inside WithTask or under DownTaskLock, and queueing comes after both.
 */
#include "app/stations/podcast_property.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "platform/ascii_text.h"
#include "platform/path_policy.h"
#include "stations/podcast_lists.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"

using sqtext::Trim;
using sqtext::UpperCase;

namespace {

using Lock = std::lock_guard<TCriticalSection>;

std::string ClockText(const std::tm& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// The length test comes first because the indexes need eight characters, and the digit tests come
// before std::stoi, which throws on text it cannot convert. "23:59:59" passes; "24:00:00" fails on
// the hour and "9:00:00" on its length.
bool IsClock(const std::string& s) {
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && std::isdigit(static_cast<unsigned char>(s[0])) &&
         std::isdigit(static_cast<unsigned char>(s[1])) && std::isdigit(static_cast<unsigned char>(s[3])) &&
         std::isdigit(static_cast<unsigned char>(s[4])) && std::isdigit(static_cast<unsigned char>(s[6])) &&
         std::isdigit(static_cast<unsigned char>(s[7])) && std::stoi(s.substr(0, 2)) < 24 &&
         std::stoi(s.substr(3, 2)) < 60 && std::stoi(s.substr(6, 2)) < 60;
}

// The digit loop runs before std::stoi for the same reason as in IsClock. A month of 13 or a day
// of 0 fails; the caller then shows today instead.
bool IsDate(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  const int m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

// The separator is ensured before the name is added, so the base folder may be set with or without
// one. The result ends with a slash.
std::string PodcastFolder(const std::string& name) {
  return PathPolicy::IncludeTrailingSeparator(DefaultDownToPath.Get()) + name + "/";
}

bool Busy(int32_t state) {
  return state == StateValues::Running || state == StateValues::Waiting || state == StateValues::WaitingQueued;
}

// The mapped fields written into a subscription (all but the thread count).
void StoreForm(DownTaskInfo& t, const PodcastPropertyForm& f, const std::string& url) {
  // The caller must already hold the record, through WithTask or DownTaskLock. SaveFolder is left
  // to the caller, because adding replaces a blank folder with a default and editing does not.
  t.SourceURL = url;
  t.Podcast().EpisodeTitle = Trim(f.Name);
  t.Comment = Trim(f.Comment);
  t.Login().UseLogin = f.Login ? 1 : 0;
  t.Login().LoginUser = Trim(f.UserName);
  t.Login().LoginPassword = Trim(f.Password);
  t.Podcast().PodcastSchedule = f.Schedule ? 1 : 0;
  t.Podcast().RenameByTitle = f.RenameByTitle ? 1 : 0;
  t.Podcast().AddReleaseDate = f.AddReleaseDate ? 1 : 0;
  t.Podcast().ScheStartTime = f.StartTime;
  t.Podcast().ScheEndDateMode = static_cast<uint8_t>(f.EndDateMode);
  t.Podcast().ScheEndDate = f.EndDate;
  t.Podcast().ScheEndTime = f.EndTime;
  t.Podcast().ScheOnceDate = f.OnceDate;
  t.Podcast().ScheMode = f.ScheMode;
  // Keeps at least one hour between checks: 0 or -3 is stored as 1, while 6 stays 6.
  t.Podcast().CheckHours = f.CheckHour > 1 ? f.CheckHour : 1;
  for (size_t i = 0; i < 7; ++i) t.Podcast().ScheWeek[i] = f.Week[i] ? 1 : 0;
}

}  // namespace

// Editing needs both EditMode 1 and a task number of at least 1; otherwise the add defaults are
// loaded. Stored clock texts that do not read become now, and mode numbers above 2 become 0, so
// the controls get values they can show.
void ShowPodcastProperty(PodcastPropertyFields& fields, PodcastPropertyForm& form, const std::tm& now) {
  fields.Accepted = 0;
  form.UpdateNow = false;
  const std::string nowClock = ClockText(now);
  const std::string nowDate = FormatTaskDate(now);
  if (fields.EditMode == 1 && fields.EditTaskNo >= 1) {
    WithTask(fields.EditTaskNo, [&](const DownTaskInfo* t) {
      form.URL = t->SourceURL;
      form.Name = t->Podcast().EpisodeTitle;
      form.Comment = t->Comment;
      form.SaveTo = t->SaveFolder;
      form.Login = t->Login().UseLogin == 1;
      form.UserName = t->Login().LoginUser;
      form.Password = t->Login().LoginPassword;
      form.Schedule = t->Podcast().PodcastSchedule == 1;
      form.RenameByTitle = t->Podcast().RenameByTitle == 1;
      form.AddReleaseDate = t->Podcast().AddReleaseDate == 1;
      form.ScheMode = t->Podcast().ScheMode <= 2 ? t->Podcast().ScheMode : 0;
      form.CheckHour = t->Podcast().CheckHours;
      form.StartTime = IsClock(t->Podcast().ScheStartTime) ? t->Podcast().ScheStartTime : nowClock;
      form.EndDateMode = t->Podcast().ScheEndDateMode <= 2 ? t->Podcast().ScheEndDateMode : 0;
      // The end picker reads the stored end date as a time, so it normally shows now.
      form.EndDate = nowDate;
      form.EndTime = IsClock(t->Podcast().ScheEndTime) ? t->Podcast().ScheEndTime : nowClock;
      form.OnceDate = IsDate(t->Podcast().ScheOnceDate) ? t->Podcast().ScheOnceDate : nowDate;
      for (size_t i = 0; i < 7; ++i) form.Week[i] = t->Podcast().ScheWeek[i] != 0;
    });
    return;
  }
  form.URL = fields.PresetURL;
  form.Name = fields.PresetName;
  form.Comment = fields.PresetDescription;
  form.Schedule = form.RenameByTitle = form.AddReleaseDate = false;
  form.SaveTo = PodcastFolder("Podcast");
  form.UserName.clear();
  form.Password.clear();
  form.Login = false;
  form.CheckHour = 12;
  form.ScheMode = 0;
  form.EndDateMode = 0;
  form.Week.fill(true);
  form.StartTime = form.EndTime = nowClock;
  form.EndDate = form.OnceDate = nowDate;
}

PodcastPropertyResult PodcastPropertyOk(PodcastPropertyFields& fields, const PodcastPropertyForm& form,
                                        const std::tm& now) {
  PodcastPropertyResult r;
  const std::string url = LowerUrlScheme(Trim(form.URL));
  const std::string upper = UpperCase(url);
  if (url.empty() || (upper.compare(0, 7, "HTTP://") != 0 && upper.compare(0, 6, "FTP://") != 0)) {
    r.Message = PodcastWrongUrlText;
    r.FocusUrl = true;
    return r;
  }
  int32_t target = 0;
  bool queue = false;
  if (fields.EditMode == 1) {
    const bool stored = WithTask(fields.EditTaskNo, [&](DownTaskInfo* t) {
      const int32_t s = t->State;
      // A running task, or one in another state not listed here, is refused before its record is
      // changed.
      if (s != StateValues::Stopped && s != StateValues::Finished && s != StateValues::Error && s != StateValues::Waiting &&
          s != StateValues::WaitingQueued) {
        r.Message = PodcastBusyText;
        return false;
      }
      StoreForm(*t, form, url);
      t->SaveFolder = Trim(form.SaveTo);
      target = fields.EditTaskNo;
      // Running was refused above, so Busy now filters out the two waiting states: such a task is
      // already due to start and is not queued twice.
      queue = form.UpdateNow && !Busy(t->State);
      return true;
    }).value_or(false);
    if (!stored) return r;
  } else {
    // Held over both the append and the filling, so another thread that takes the lock cannot meet
    // a half-filled record. It is released at the end of this block, before QueueTaskForStart.
    Lock lock(DownTaskLock);
    const int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAtLocked(n);
    t->CategoryKey = "16";
    t->ParentID = 0;
    t->SpareFlag = t->TaskKind = t->StreamKind = 0;
    t->UrlProtocol = GetUrlProtocolKind(url);
    t->RedirectURL.clear();
    t->RedirectProtocol = -1;
    t->Resumable = 1;
    t->StreamSetNo = 1;
    t->StreamSet = 1;
    // A count outside 1 to 100 becomes 2, so 0 and 101 both give 2. The log list below is sized
    // from the stored count, one entry per connection.
    t->PimsQuan = form.Threads >= 1 && form.Threads <= 100 ? form.Threads : 2;
    t->PimDownLogs.assign(static_cast<size_t>(t->PimsQuan), SavePimDownLog{});
    t->Segments.clear();
    if (t->Set2Made()) t->Set2().Segments2.clear();
    StoreForm(*t, form, url);
    const std::string saveTo = Trim(form.SaveTo);
    t->SaveFolder = saveTo.empty() ? PodcastFolder("podcast") : saveTo;
    t->FileName = MakeSaveNameFromUrl(url);
    // Built from SaveFolder and FileName, so it must stay below both assignments.
    t->LocalPath = PathPolicy::Join(t->SaveFolder, t->FileName);
    t->TaskTime = FormatTaskTime(now);
    target = n;
    queue = form.UpdateNow;
    r.Added = true;
  }
  if (queue) QueueTaskForStart(target, StateValues::Waiting, true);
  r.TargetTaskNo = target;
  r.Close = true;
  fields.Accepted = 1;
  return r;
}

void ShowPodcastProperty(PodcastPropertyFields& fields, PodcastPropertyForm& form) {
  ShowPodcastProperty(fields, form, TaskLocalNow());
}

PodcastPropertyResult PodcastPropertyOk(PodcastPropertyFields& fields, const PodcastPropertyForm& form) {
  return PodcastPropertyOk(fields, form, TaskLocalNow());
}

// Leaves Accepted alone: showing set it to 0 and a successful OK sets it to 1, so it still tells
// after closing whether the subscription was stored.
void PodcastPropertyClose(PodcastPropertyFields& fields) {
  fields.PresetURL.clear();
  fields.PresetName.clear();
  fields.PresetDescription.clear();
}
