#include "actions/add_task.h"

#include <mutex>
#include <utility>

#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "platform/maker_libraries.h"
#include "platform/path_policy.h"
#include "platform/utf8_text.h"
#include "stations/checker_globals.h"
#include "stations/podcast_lookup.h"
#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/local_name_globals.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/safe_base_name.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/main_view.h"

using sqtext::Trim;

namespace {

// The file name of an address without a given name. A decorated RTMP address is cut at
// "<pageUrl>" and then "<swfUrl>" and named after its play path; when the cut took the play path
// away, or nothing usable is left, the address's default name is taken.
std::string NameFromAddress(const std::string& sourceUrl) {
  if (!HasRtmpDecoration(sourceUrl)) return MakeSaveNameFromUrl(sourceUrl);
  std::string s = sourceUrl;
  size_t p = s.find("<pageUrl>");
  if (p != std::string::npos) s = Trim(s.substr(0, p));
  p = s.find("<swfUrl>");
  if (p != std::string::npos) s = Trim(s.substr(0, p));
  p = s.find("<playpath>");
  std::string name;
  if (p != std::string::npos) name = MakeSaveNameFromUrl(Trim(s.substr(p + 10)));
  if (name.empty()) name = MakeSaveNameFromUrl(sourceUrl);
  if (name.empty()) name = DefaultDataName;
  return name;
}

// Extension, with its dot, of a file name; empty without a dot.
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The login a new task takes over; the part is made only for a login that says something.
void SetLogin(DownTaskInfo& t, int32_t use, const std::string& user, const std::string& password) {
  if (use == 0 && user.empty() && password.empty()) return;
  TTaskLoginPart& login = t.Login();
  login.UseLogin = use;
  login.LoginUser = user;
  login.LoginPassword = password;
}

void QueueNewTask(DownTaskInfo& t, int32_t n, int32_t queuePos) {
  t.State = StateValues::WaitingQueued;
  GetTaskStatusText(n, t.StatusText);
  WaitingTaskQuan.fetch_add(1);
  if (queuePos <= 0)
    WaitingTasks.Add(n);
  else
    WaitingTasks.Insert(queuePos - 1, n);  // a place past the end appends
}

// The kind a new task starts with: the caller's, else the station's for its recording, else the
// one the address names for a stream protocol. Anything else starts as an MP3 stream and the
// engine changes the kind from the reply.
uint8_t NewTaskStreamKind(int16_t asked, const TLiveBroadcaseInfo* station, const std::string& url) {
  if (asked >= 0 && asked <= StreamKindValues::Rtmp) return static_cast<uint8_t>(asked);
  if (station != nullptr && station->LBStreamKind <= StreamKindValues::Rtmp) return station->LBStreamKind;
  switch (GetUrlProtocolKind(url)) {
    case prHttp:
    case prFtp:
      return StreamKindValues::Mp3Stream;
    default:
      break;
  }
  switch (const uint8_t kind = GetUrlStreamKind(url)) {
    case StreamKindValues::WindowsMedia:
    case StreamKindValues::RealMedia:
    case StreamKindValues::QuickTime:
    case StreamKindValues::Rtmp:
      return kind;
    default:
      return StreamKindValues::Mp3Stream;
  }
}

}  // namespace

std::string SanitizePodcastName(const std::string& text) {
  std::string r = text;
  for (char& c : r) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>':
      case '|': case ',': case ' ':
        c = '-';
        break;
      default:
        break;
    }
  }
  return r;
}

std::string CollapseDashes(const std::string& text) {
  std::string r = text;
  size_t p;
  while ((p = r.find("--")) != std::string::npos) r.erase(p, 1);
  return r;
}

std::string ComposeLocalPath(const std::string& saveFolder, bool subFolder,
                             const std::string& sourceUrl, const std::string& fileName) {
  std::string path = PathPolicy::IncludeTrailingSeparator(saveFolder);
  if (subFolder) path += PathPolicy::IncludeTrailingSeparator(MakeSiteSubFolder(sourceUrl));
  return path + fileName;
}

std::string PodcastTitleDateName(const DownTaskInfo& episode, const DownTaskInfo* sub, bool& titled) {
  std::string name;
  titled = false;
  const TTaskPodcastPart& e = episode.Podcast();
  if (!e.EpisodeTitle.empty() && sub && sub->Podcast().RenameByTitle) {
    name = SanitizePodcastName(e.EpisodeTitle);
    titled = true;
  }
  if (!e.EpisodeDate.empty() && sub && sub->Podcast().AddReleaseDate) {
    size_t comma = e.EpisodeDate.find(',');
    std::string d = Trim(comma == std::string::npos ? e.EpisodeDate : e.EpisodeDate.substr(comma + 1));
    name = SanitizePodcastName(name.empty() ? d : name + "-" + d);
    titled = true;
  }
  // A title never makes a hidden file, holds no control character and leaves room for the
  // extension.
  name = WithoutLeadingDots(sqtext::CutNameBase(name));
  if (name.empty()) titled = false;
  return name;
}

bool AddDownTask(const TAddTaskRequest& r) {
  std::lock_guard<TCriticalSection> taskGuard(DownTaskLock);

  // Station recording: the category names an existing station.
  const bool isStation = !r.Category.empty() && r.Category[0] == '!';
  int32_t stationNo = 0;
  if (isStation) {
    int32_t stationId = 0;
    if (!TextToInt32(r.Category.substr(1), stationId)) return false;
    stationNo = FindLiveBroadcastIndex(stationId);
    if (stationNo == 0) return false;
  }
  // The parent is looked up before the append so that a number past the table names none.
  DownTaskInfo* parent = r.ParentNo > 0 ? TaskAtLocked(r.ParentNo) : nullptr;

  const int32_t n = DownTasks.Append();
  AddedTaskQuan.fetch_add(1);
  SelTaskNo.store(n);
  DownTaskInfo& t = *TaskAtLocked(n);
  const int32_t newId = t.TaskID;

  if (r.TaskKind == TaskKindValues::MediaCheck) {
    CheckerTaskNo.store(n);
    ViewRequest([](CheckerRequests& v) { v.EnableCheckerButton(); });
  }

  t.CategoryKey = r.Category.empty() ? DefaultCategoryTree.Get() : r.Category;
  t.SetStream(&TTaskStreamPart::CallerValue, (t.CategoryKey == "17" || t.CategoryKey == "18") ? r.CallerValue : 0);

  // Podcast episode: link it with its subscription and its entry there.
  const bool isEpisode = t.CategoryKey == "16" && parent != nullptr;
  if (isEpisode) {
    t.SetPodcast(&TTaskPodcastPart::PodcastTaskID, parent->TaskID);
    const TTaskPodcastPart& sub = std::as_const(*parent).Podcast();
    const int32_t items = std::min<int32_t>(sub.PodcastItemQuan,
                                            static_cast<int32_t>(sub.PodcastItems.size()));
    if (r.PodcastItem >= 1 && r.PodcastItem <= items) {
      TPodcastItemInfo& e = parent->Podcast().PodcastItems[static_cast<size_t>(r.PodcastItem) - 1];
      t.Podcast().EpisodeTitle = e.ItemTitle;
      t.Podcast().EpisodeDate = e.PubDateText;
      e.ItemTaskID = newId;
      e.ItemTaskIndex = n;
      e.ItemState = 1;
    }
  }

  // A scheme reads in lower case wherever the address goes ("HTTP://" is "http://").
  t.SourceURL = LowerUrlScheme(NormalizeUrlEscapes(Trim(r.Url)));
  t.UrlProtocol = GetUrlProtocolKind(r.Url);

  TLiveBroadcaseInfo* station = isStation ? LiveBroadcast(stationNo) : nullptr;

  // Connections: the site entry's limit, else the parent's, the station's or the default.
  int32_t c = FindSiteForUrl(t.SourceURL);
  if (c > MaxDownTaskLimit) c = MaxDownTaskLimit;
  if (c > 0)
    t.PimsQuan = c;
  else if (parent)
    t.PimsQuan = parent->PimsQuan;
  else if (station)
    t.PimsQuan = station->LBPimsQuan;
  else
    t.PimsQuan = DefaultPimsQuan;
  if (sqtext::Contains(t.SourceURL, "?auth=")) t.PimsQuan = 1;
  if (t.PimsQuan < 1) t.PimsQuan = 1;  // the first connection always has its record
  // A check reads one reply or description: one connection, which ends its run.
  if (!parent && r.TaskKind == TaskKindValues::MediaCheck) t.PimsQuan = 1;

  if (parent) {
    t.TaskKind = parent->TaskKind;
    const TTaskLoginPart& login = std::as_const(*parent).Login();
    SetLogin(t, login.UseLogin, login.LoginUser, login.LoginPassword);
    t.AutoDownloadUrls = AutoDownloadRAMURLs ? 1 : 0;
  } else {
    t.TaskKind = r.TaskKind;
    if (station) {
      SetLogin(t, station->LBLogin, station->LBUser, station->LBPassword);
      t.AutoDownloadUrls = 1;
    } else {
      SetLogin(t, Defaultauthentication, DefaultAuthName, DefaultAuthPassword);
      t.AutoDownloadUrls = AutoDownloadRAMURLs ? 1 : 0;
    }
  }

  t.PimDownLogs.assign(static_cast<size_t>(t.PimsQuan), SavePimDownLog{});
  t.RedirectURL.clear();
  t.MediaURL.clear();
  t.RedirectProtocol = GetUrlProtocolKind(std::string());

  const std::tm now = TaskLocalNow();
  if (station) {
    TTaskPodcastPart& sche = t.Podcast();
    sche.ScheStartTime = station->LBStartTime;
    sche.ScheEndDate = FormatDayStamp(now, station->LBEndDayOffset);
    sche.ScheEndTime = station->LBEndTime;
    t.FileName = station->LBFileName.empty() ? MakeRadioNameFromUrl(station->LBURL)
                                             : station->LBFileName;
    t.RenameText = t.FileName;
    t.SaveFolder = station->LBSaveFolder;
    t.SiteSubFolder = 1;
    t.LocalPath = ComposeLocalPath(t.SaveFolder, true, t.SourceURL, t.FileName);
  } else {
    if (isEpisode) {
      const int32_t subNo = FindTaskIndexById(t.ReadPodcast().PodcastTaskID);
      bool titled = false;
      std::string name = PodcastTitleDateName(t, TaskAtLocked(subNo), titled);
      if (titled)
        name = sqtext::FitFileName(CollapseDashes(name) + ExtensionOf(MakeSaveNameFromUrl(t.SourceURL)));
      else
        name = MakeSaveNameFromUrl(t.SourceURL);
      t.FileName = name;
      std::string podcastFolder = CollapseDashes(SanitizePodcastName(std::as_const(*parent).Podcast().EpisodeTitle));
      t.SaveFolder = PathPolicy::IncludeTrailingSeparator(parent->SaveFolder);
      if (!podcastFolder.empty()) t.SaveFolder += podcastFolder + "/";
    } else {
      // A name from the caller is only ever a base name inside the save folder.
      const std::string safeName = SafeBaseName(r.FileName);
      t.UserFileName = safeName;
      t.FileName = safeName.empty() ? NameFromAddress(t.SourceURL) : safeName;
      t.RenameText = t.FileName;
      t.SaveFolder = t.CategoryKey == "18" ? std::string() : DefaultDownToPath.Get();
    }
    t.SiteSubFolder = CreatelocalfolderrefertoURL ? 1 : 0;
    // A check stores nothing in the save folder: what it fetches goes to a folder of its own,
    // removed when its run ends. Without that folder it cannot start.
    if (!parent && t.TaskKind == TaskKindValues::MediaCheck) {
      t.SaveFolder = MakeCheckFolder();
      t.SiteSubFolder = 0;
    }
    t.LocalPath = ComposeLocalPath(t.SaveFolder, t.SiteSubFolder != 0, t.SourceURL, t.FileName);
  }

  t.SplitTagSongs = 1;
  t.OptimalImageQuality = 1;
  t.SetStream(&TTaskStreamPart::ScheRecState, r.ScheduleMark);
  t.Comment = r.Comment;
  t.SetStream(&TTaskStreamPart::IsLive, r.IsLive);
  t.SetStream(&TTaskStreamPart::RecordFlag, r.RecordFlag);
  t.SetStream(&TTaskStreamPart::CaptureID, r.CaptureID);
  t.SetStream(&TTaskStreamPart::ClipRange, r.ClipRange);
  t.SetStream(&TTaskStreamPart::ClipStart, r.ClipStart);
  t.SetStream(&TTaskStreamPart::ClipEnd, r.ClipEnd);
  t.SetPodcast(&TTaskPodcastPart::PodcastItemNo, r.PodcastItem);
  t.SetStream(&TTaskStreamPart::StopAtScheEnd, r.StopAtEnd);
  t.TaskTime = FormatTaskTime(now);
  DownTasks.GiveNextSeqNo(n);
  t.StreamSet = 1;
  t.StreamSetNo = 1;
  t.State = StateValues::Stopped;
  t.ConvertState = ConvertStateValues::Unset;
  t.Resumable = 1;

  t.StreamKind = NewTaskStreamKind(r.StreamKind, station, t.SourceURL);
  t.ParentID = (parent && !isStation && t.CategoryKey != "16") ? parent->TaskID : 0;

  t.SetStream(&TTaskStreamPart::ParamInt64, r.Number);
  if (!r.Referer.empty() || !r.Cookie.empty() || !r.UserAgent.empty()) {
    TTaskHeadersPart& h = t.Headers();
    h.Referer = r.Referer;
    h.Cookie = r.Cookie;
    h.UserAgent = r.UserAgent;
  }

  if (station) {
    station->LBState = 5;
    const std::string key = t.CategoryKey;
    ViewRequest([key, n](StationTreeRequests& v) {
      // Only the selected station's recordings are listed.
      if (!SelLiveBroadcaseKey.empty() && sqtext::EqualNoCase(SelLiveBroadcaseKey, key))
        v.AddStationRecordRow(n);
    });
  }

  RefreshTaskNode(n);

  bool post = false;
  if (parent) {
    if (parent->TaskKind == TaskKindValues::Normal && r.StartNow && RButDefaultDown == 1) {
      QueueNewTask(t, n, r.QueuePos);
      post = true;
    }
  } else if (r.RecordFlag != 0) {
    t.State = StateValues::Running;
    t.NameTaken = 1;
    RunningTasks.Add(n);
    GetTaskStatusText(n, t.StatusText);
    const TessquilLibrary& cap = CaptureLibrary;
    if (cap.Loaded()) {
      TTaskLibsPart& libs = t.Libs();
      libs.CaptureCancelProc = reinterpret_cast<void*>(cap.CancelRecordURL);
      libs.CaptureSizeProc = reinterpret_cast<void*>(cap.GetRecordedSize);
      libs.CapturePercentProc = reinterpret_cast<void*>(cap.GetRecordPercent);
      libs.CaptureTotalProc = reinterpret_cast<void*>(cap.GetTotalSize);
    }
    CaptureRecQuan.fetch_add(1);
  } else if (r.StartNow && RButDefaultDown == 1) {
    QueueNewTask(t, n, r.QueuePos);
    post = true;
  }
  if (post) MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  return true;
}
