#include "actions/start_stop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <string>

#include "actions/add_task.h"
#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "platform/utf8_text.h"
#include "stations/podcast_lookup.h"
#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/system_helpers.h"
#include "tasks/task_clock.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/thread_slots.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/task_view.h"

namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Deletes a file when it is there; false only when it is there and stays.
bool DeleteIfExists(const std::string& path) {
  if (!FileExists(path)) return true;
  return ::unlink(path.c_str()) == 0 || !FileExists(path);
}

// Deletes a file of the task's when it is there; a file another task's record names is that
// task's and stays. False only when the task's own file is there and stays.
bool DeleteOwnFile(int32_t taskNo, const std::string& path) {
  return FindOtherTaskWithFile(taskNo, path) != 0 || DeleteIfExists(path);
}

bool IsStationKey(const std::string& key) { return !key.empty() && key[0] == '!'; }

// Station entry of a station recording's key; 0 when the key names none.
int32_t StationOfKey(const std::string& key) {
  int32_t id = 0;
  if (!IsStationKey(key) || !TextToInt32(key.substr(1), id)) return 0;
  return FindLiveBroadcastIndex(id);
}

bool IsPodcastEpisode(const DownTaskInfo& t) { return t.CategoryKey == "16" && t.ReadPodcast().PodcastTaskID > 0; }

// The subscription's entry for an episode task: the first one not deleted that names the task.
TPodcastItemInfo* EpisodeItemOf(int32_t taskNo, const DownTaskInfo& t) {
  DownTaskInfo* sub = TaskAtLocked(FindTaskById(t.ReadPodcast().PodcastTaskID));
  if (!sub) return nullptr;
  for (TPodcastItemInfo& e : sub->Podcast().PodcastItems)
    if (e.ItemState != 4 && e.ItemTaskIndex == taskNo) return &e;
  return nullptr;
}

void RefreshCategoryTree() {
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}

// A start that cannot go ahead: the task ends in state 3.
void RefuseStart(int32_t taskNo, DownTaskInfo& t, const std::string& logText) {
  if (t.StreamKind == StreamKindValues::Rtmp) BusyRunSlotQuan.fetch_sub(1);
  TraceText(logText);
  t.State = StateValues::Error;
  GetTaskStatusText(taskNo, t.StatusText);
  // The list says why the task did not start.
  t.StatusText += " " + logText;
  if (IsPodcastEpisode(t))
    if (TPodcastItemInfo* e = EpisodeItemOf(taskNo, t)) e->ItemState = 0;
  ErrorTaskQuan.fetch_add(1);
  RefreshCategoryTree();
  RefreshTaskNode(taskNo);
  if (WaitingTaskQuan.load() + RunningTaskQuan.load() <= 0) {
    ViewRequest([](TrayRequests& v) { v.StopTrayAnimation(); });
    if (AutoShutDown) MainWindowQueue::Instance().PostMessage(WM_SHOWSHUTDOWNWIN, 0, 0);
  }
}

// True when the partial files a resume needs, by the protocol that answered before, are there.
bool PartialFilesPresent(const DownTaskInfo& t) {
  switch (t.ConfirmedProtocol) {
    case ProtocolValues::Mms:
    case ProtocolValues::Ftp:
      return FileExists(TempPathOf(t.LocalPath));
    case ProtocolValues::Rtsp:
    case ProtocolValues::Pnm:
      if (t.ReadStream().IsLive) return FileExists(t.LocalPath);
      {
        const size_t parts = ListedPartCount(t);
        for (size_t i = 0; i < parts; ++i)
          if (t.PartFiles().PartRecs[i].PartDone == 0 &&
              !FileExists(PartPathOf(t.LocalPath, t.PartFiles().PartRecs[i].PartID)))
            return false;
      }
      return true;
    case ProtocolValues::Http:
      if (t.ReadStream().MmshTransport == 0) return FileExists(TempPathOf(t.LocalPath));
      return true;
    default:
      return true;
  }
}

// Task number of a queue entry; 0 when the entry is not a number.
int32_t TaskNumberOf(const std::string& entry) {
  int32_t taskNo = 0;
  bool ok = TextToInt32(entry, taskNo);
  return ok ? taskNo : 0;
}

// The waiting tasks go back to stopped and the queue is emptied.
void StopWaitingTasks() {
  for (const std::string& entry : WaitingTasks.Snapshot()) {
    WaitingTaskQuan.fetch_sub(1);
    const int32_t taskNo = TaskNumberOf(entry);
    DownTaskInfo* t = TaskAtLocked(taskNo);
    if (!t) continue;
    t->State = StateValues::Stopped;
    GetTaskStatusText(taskNo, t->StatusText);
    if (IsPodcastEpisode(*t))
      if (TPodcastItemInfo* e = EpisodeItemOf(taskNo, *t)) e->ItemState = 0;
    if (int32_t st = StationOfKey(t->CategoryKey)) {
      if (TLiveBroadcaseInfo* s = LiveBroadcast(st)) s->LBState = GetLiveBroadcastTaskState(s->LBID);
      t->SetPodcast(&TTaskPodcastPart::PodcastItemNo, 0);
    }
    RefreshTaskNode(taskNo);
  }
  WaitingTasks.Clear();
}

// The running tasks are asked to stop; their workers take them out of RunningTasks.
void StopRunningTasks() {
  for (const std::string& entry : RunningTasks.Snapshot()) {
    const int32_t taskNo = TaskNumberOf(entry);
    DownTaskInfo* t = TaskAtLocked(taskNo);
    if (!t) continue;
    t->UserStopped = 1;
    PostStopConnection(taskNo, 0, 0);
  }
}

}  // namespace

int32_t DecideRestartMode(int32_t taskNo) {
  return WithTask(taskNo, [&](DownTaskInfo* t) -> int32_t {
    int32_t mode = 0;
    if (t->State == StateValues::WaitingQueued) {
      mode = StartModeValues::Fresh;
    } else if (t->StreamKind == StreamKindValues::Rtmp) {
      // The RTMP library continues the file it wrote when it is asked to resume.
      mode = t->TotalSize > 0 && t->Percent < 100 ? StartModeValues::Resume : StartModeValues::Fresh;
    } else if (t->State == StateValues::Waiting && t->StreamKind != StreamKindValues::Rtmp) {
      if (t->ReadStream().IsLive == 1 || t->StreamKind == StreamKindValues::QuickTime) {
        mode = StartModeValues::Fresh;
      } else {
        mode = StartModeValues::Fresh;
        const size_t n = std::min<size_t>(t->Segments.size(),
                                          static_cast<size_t>(std::max(t->SegmentQuan, 0)));
        for (size_t i = 0; i < n; ++i)
          if (t->Segments[i].SegState != 2) {
            mode = StartModeValues::Resume;
            break;
          }
      }
    }
    if (t->Resumable == 0) {
      t->Resumable = 1;
      mode = StartModeValues::Fresh;
    }
    return mode == 0 ? StartModeValues::Fresh : mode;
  }).value_or(StartModeValues::Fresh);
}

bool PrepareTaskFiles(int32_t taskNo) {
  if (taskNo < 1) return false;
  return WithTask(taskNo, [&](DownTaskInfo& t) -> bool {
    // Every fresh start comes here: from now on the files at the task's path are its own.
    t.NameTaken = 1;
    if (t.IsFolder) MarkChildrenDeleted(taskNo, 1);
    // A live recording cannot be fetched again: its finished file stays, the new run is numbered.
    const bool keepLiveFile = t.ReadStream().IsLive == 1 && t.StreamKind == StreamKindValues::WindowsMedia;

    t.RedirectURL.clear();
    t.MediaURL.clear();
    t.Sdp().SdpControlURL.clear();
    t.PageTitle.clear();
    t.IsFolder = 0;
    t.TotalSize = 0;
    t.Duration = 0;
    t.UserStopped = 0;
    t.BytesReceived = 0;
    t.Stream().LastTimestamp = 0;
    // An RTMP stream does not say it is live: the mark it was added with stays.
    if (t.StreamKind != StreamKindValues::Rtmp) t.Stream().IsLive = 0;
    t.Stream().MmshTransport = 0;
    t.Asf().AsfHeaderSize = 0;
    t.Asf().AsfPacketQuan = 0;
    t.Asf().AsfPacketSize = 0;
    t.Stream().MmshContinue = 0;
    t.Real().RealStreamQuan = 0;
    t.Sdp().SdpMediaQuan = 0;
    t.Stream().RealHasAudio = t.Stream().RealHasVideo = t.Stream().RealHasData = t.Stream().RealHasApplication = 0;
    for (SavePimDownLog& c : t.PimDownLogs) c.SegmentNo = 0;
    t.SetReply(&TTaskReplyPart::ServerSize, -1);
    t.StreamSet = 1;
    t.Real().RealPacketSizes.clear();
    t.Real().RealPacketSizeQuan = 0;
    t.Segments.clear();
    t.SegmentQuan = 0;
    t.Icy().Mp3Songs.clear();
    t.Icy().Mp3SongQuan = 0;

    // The files of an earlier run at the task's path are its own only while no other task has
    // that path, as its own, as the one its QuickTime capture was written under (the capture
    // keeps that name when the build numbers the file) or as a recorded song's: a task added with
    // the same name as another one must not delete the other's partial or finished file, its
    // capture or its song. Nor does it delete a file beside its path that another task's record
    // names ("x.kaplo" finished as a download of its own, say). A task that names no file (a
    // recording whose songs are all gone) has none to delete.
    const bool namesFile = !sqtext::Trim(t.LocalPath).empty() && t.LocalPath.back() != '/';
    const bool ownPath = namesFile && FindOtherTaskWithFile(taskNo, t.LocalPath) == 0;
    bool deleted = true;
    if (ownPath) {
      // Resume files of an earlier run.
      DeleteOwnFile(taskNo, t.LocalPath + ".rii");
      for (const TDownPartInfo& p : t.PartFiles().PartRecs) {
        DeleteOwnFile(taskNo, PartPathOf(t.LocalPath, p.PartID));
        DeleteOwnFile(taskNo, t.LocalPath + ".rdi" + std::to_string(p.PartID));
      }
      // A QuickTime capture keeps each round's frames in a file of its own; a new run begins none.
      if (t.StreamKind == StreamKindValues::QuickTime) RemoveRoundFiles(t.LocalPath);
      if (t.Percent == 100)
        deleted = keepLiveFile || DeleteIfExists(t.LocalPath);
      else
        deleted = DeleteOwnFile(taskNo, TempPathOf(t.LocalPath));
    }
    t.PartFiles().PartRecQuan = 0;
    t.PartFiles().PartQuan = 0;
    t.PartFiles().PartRecs.clear();
    if (!deleted) return false;
    if (t.Percent == 100) DownTasks.GiveNextSeqNo(taskNo);

    t.TotalSize = 0;
    t.FileAllocSize = 0;
    t.Percent = 0;
    t.BytesReceived = 0;
    t.Stream().PacketsReceived = 0;
    t.SegmentQuan = 0;
    for (SavePimDownLog& c : t.PimDownLogs) c.SegmentNo = 0;
    const std::tm now = TaskLocalNow();
    t.TaskTime = FormatTaskTime(now);
    if (t.StreamKind == StreamKindValues::Mp3Stream) {
      t.Mirrors.clear();
      t.MirrorQuan = 0;
    }

    ViewRequest([taskNo](TaskListRequests& v) { v.ResetTaskRow(taskNo); });
    UpdateParentTaskState(taskNo);

    // Each prepared start names the file again from RenameText, so prefixes do not pile up; a
    // task without one takes the name of its address before the prefixes go in front.
    t.FileName = t.RenameText;
    if (!IsPodcastEpisode(t)) {
      if (t.FileName.empty()) t.FileName = MakeSaveNameFromUrl(t.SourceURL);
      if (CBoxAddTimeToLocalFileName) t.FileName = FormatTaskClock(now) + "-" + t.FileName;
      if (CBoxAddDateToLocalFileName) t.FileName = FormatTaskDate(now) + "-" + t.FileName;
      // The prefixes leave the name within a file name's length (its extension kept).
      if (CBoxAddTimeToLocalFileName || CBoxAddDateToLocalFileName) t.FileName = sqtext::FitFileName(t.FileName);
    } else {
      bool titled = false;
      std::string name = PodcastTitleDateName(t, TaskAtLocked(FindTaskIndexById(t.ReadPodcast().PodcastTaskID)), titled);
      if (titled) t.FileName = name;
    }
    // An episode keeps no RenameText; without a title or date its name comes from the address.
    if (t.FileName.empty()) t.FileName = MakeSaveNameFromUrl(t.SourceURL);

    t.LocalPath = ComposeLocalPath(t.SaveFolder, t.SiteSubFolder != 0, t.SourceURL, t.FileName);

    // Numbered past every other task's path, capture and song, and past the files written beside
    // them, so this run's files (its own and those beside it) meet none of them.
    std::string unique;
    while (FindSameLocalFileTask(taskNo - 1) != 0) MakeUniqueLocalName(taskNo, unique);
    return true;
  }).value_or(false);
}

void ResetTaskTransfer(int32_t taskNo) {
  WithTask(taskNo, [&](DownTaskInfo& t) {
    if (t.Set2Made()) {  // a task that never had a second output has nothing to clear
      TTaskSet2Part& b = t.Set2();
      b.TotalSize2 = 0;
      b.FileAllocSize2 = 0;
      b.Duration2 = 0;
      b.AsfMaxBitrate2 = 0;
      b.AsfPreroll2 = 0;
      b.AsfAudioQuan2 = 0;
      b.AsfVideoQuan2 = 0;
      b.AsfPacketQuan2 = 0;
      b.AsfPacketSize2 = 0;
      b.AsfHeaderSize2 = 0;
      b.SegmentQuan2 = 0;
      b.PacketsReceived2 = 0;
      b.BytesReceived2 = 0;
      b.LastTimestamp2 = 0;
      b.AsfFileID2.clear();
      b.Segments2.clear();
    }
    t.StreamSet = 1;
    t.StreamSetNo = 1;
  });
}

void StartDownTask(int32_t taskNo) {
  if (StoppingAllTasks.load() || taskNo < 1) return;
  WithTask(taskNo, [&](DownTaskInfo& t) {
    // What this start has taken so far, given back when it fails part-way.
    bool busySlotRaised = false;
    bool counted = false;
    bool listed = false;
    int32_t siteNo = 0;
    int32_t runSlot = 0;
    bool refused = false;
    try {
      AddHistory(taskNo, t.SourceURL, "Start to download");
      if (t.StreamKind == StreamKindValues::Rtmp) {
        BusyRunSlotQuan.fetch_add(1);
        busySlotRaised = true;
      }
      t.UserStopped = 0;

      // The save folder must be an absolute folder on a file system that is there.
      if (!DriveExists(t.SaveFolder)) {
        busySlotRaised = false;
        refused = true;
        RefuseStart(taskNo, t, t.SaveFolder + " " + TxtFindDiskDoesNotExist);
        return;
      }
      // An address of no known protocol, or one that no request of its family can carry.
      if (GetUrlProtocolKind(t.SourceURL) == prUnknown || IsUnsendableAddress(t.SourceURL)) {
        busySlotRaised = false;
        refused = true;
        RefuseStart(taskNo, t, TxtAddURLErrorNowSupportHTTPFTP);
        return;
      }

      for (SavePimDownLog& c : t.PimDownLogs) c.LogLineQuan = 0;
      if (SelTaskNo.load() == taskNo && SelConnNo.load() > 0)
        ViewRequest([](ConnLogRequests& v) { v.ClearConnLogList(); });

      const int32_t mode = DecideRestartMode(taskNo);
      if (mode == StartModeValues::Fresh) PrepareTaskFiles(taskNo);

      if (mode == StartModeValues::Resume && (t.BytesReceived > 0 || t.ReadStream().LastTimestamp > 0) &&
          !PartialFilesPresent(t)) {
        busySlotRaised = false;
        refused = true;
        RefuseStart(taskNo, t, TxtConnLocalFileIsLostPleaseRestart);
        return;
      }

      t.State = StateValues::Running;
      GetTaskStatusText(taskNo, t.StatusText);
      if (IsPodcastEpisode(t))
        if (TPodcastItemInfo* e = EpisodeItemOf(taskNo, t)) e->ItemState = 1;
      if (t.TaskKind != TaskKindValues::MediaCheck) {
        RunningTaskQuan.fetch_add(1);
        counted = true;
      }
      RunningTasks.Add(taskNo);
      listed = true;
      RefreshCategoryTree();
      siteNo = FindSiteForTask(taskNo);
      if (TQKSiteInfo* site = SiteAt(siteNo)) site->SiteRunningQuan += 1;
      else siteNo = 0;

      if (IsStationKey(t.CategoryKey)) {
        if (int32_t st = StationOfKey(t.CategoryKey)) {
          if (TLiveBroadcaseInfo* s = LiveBroadcast(st)) s->LBState = 1;
          ViewRequest([](StationTreeRequests& v) { v.RefreshStationTree(); });
        }
      } else if (t.ParentID != 0) {
        UpdateParentTaskState(taskNo);
      }

      RefreshTaskNode(taskNo);
      if (t.RealMade()) t.Real().RetryQuan = 0;
      t.RefetchAsked = 0;
      t.Icy().NewSongPending = 1;

      if (t.StreamKind == StreamKindValues::Rtmp) {
        runSlot = TakeFreeRunSlot();
        t.Stream().RunSlot = runSlot;
      }

      MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, taskNo, EncodeConnStart(1, mode));
    } catch (...) {
      // Give back what the start took and leave the task stopped, saying why.
      std::string why = "unknown error";
      try {
        throw;
      } catch (const std::exception& e) {
        why = e.what();
      } catch (...) {
        // not a standard exception: the text stays "unknown error"
      }
      if (runSlot > 0) {
        FreeRunSlot(runSlot);
        t.Stream().RunSlot = 0;
      }
      if (busySlotRaised) BusyRunSlotQuan.fetch_sub(1);
      if (counted) RunningTaskQuan.fetch_sub(1);
      if (listed) RunningTasks.Remove(taskNo);
      if (TQKSiteInfo* site = SiteAt(siteNo)) site->SiteRunningQuan -= 1;
      if (refused) return;  // already in state 3 with its text
      t.State = StateValues::Stopped;
      t.StatusText = "Start failed: " + why;
      try {
        RefreshTaskNode(taskNo);
      } catch (const std::exception&) {
        // The task is stopped and says why; a failed repaint only leaves its row behind.
      }
    }
  });
}

void StopDownTasks(uint8_t scope) {
  switch (scope) {
    case StopScope::All:
    case StopScope::Running:
    case StopScope::Waiting: {
      // Starts stay off while the queues are emptied, whatever happens on the way.
      struct StoppingFlag {
        StoppingFlag() { StoppingAllTasks.store(true); }
        ~StoppingFlag() { StoppingAllTasks.store(false); }
      } stopping;
      {
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        if (scope != StopScope::Running) StopWaitingTasks();
        if (scope != StopScope::Waiting) StopRunningTasks();
      }
      if (scope == StopScope::All) ViewRequest([](WindowRequests& v) { v.ClosePleaseWait(); });
      break;
    }
    case StopScope::Scheduled: {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const int32_t quan = DownTaskQuan.load();
      for (int32_t n = 1; n <= quan; ++n) {
        DownTaskInfo* t = TaskAtLocked(n);
        if (!t || t->ScheTime.empty()) continue;
        // Only a task that waits or is stopped loses its schedule; a running, finished or
        // failed one keeps its state.
        const bool waiting = t->State == StateValues::Waiting || t->State == StateValues::WaitingQueued;
        if (!waiting && t->State != StateValues::Stopped) continue;
        t->ScheTime.clear();
        ScheduledTaskQuan.fetch_sub(1);
        ScheduledTasks.Remove(n);
        if (waiting && WaitingTasks.Remove(n)) WaitingTaskQuan.fetch_sub(1);
        t->State = StateValues::Stopped;
        GetTaskStatusText(n, t->StatusText);
        RefreshTaskNode(n);
      }
      break;
    }
    default:
      break;
  }
  RefreshCategoryTree();
}
