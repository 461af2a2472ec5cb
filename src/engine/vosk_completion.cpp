/*
 * Settles a task's record when one of its runs ends. DefaultCompleteDownload works out the
 * percentage, moves a full download from its temporary name to its final one, then has
 * SetRunEndState choose the state and give the run back before the station, category, queue and
 * conversion steps read that state. DefaultCompleteStream gives the connection back first and
 * touches the state only for the last one. The two page readers run later, from the worker's page
 * refresh, and return an address or an empty string. Record changes are made inside WithTask; tree
 * refreshes follow after it.
 */
#include "engine/vosk_completion.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <optional>

#include "engine/conversion_handoff.h"
#include "engine/metafile_readers.h"
#include "engine/segment_planning.h"
#include "engine/stream_page_scan.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "platform/main_window_queue.h"
#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_clock.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/task_view.h"

namespace {

bool IsStation(const DownTaskInfo& t) { return !t.CategoryKey.empty() && t.CategoryKey[0] == '!'; }

std::string BaseName(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void RefreshTree() {
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}

}  // namespace

void SetRunEndState(const TVoskThread& th, int32_t taskNo, DownTaskInfo& t, const RunEndOptions& options) {
  TaskTreeDirty = true;
  if (options.Failure != nullptr) {
    t.State = StateValues::Error;
    t.StatusText = *options.Failure;
  } else if (th.RestartAsStream) {
    // A run to be repeated as a stream starts from zero counts. The Error state is passing: it
    // keeps refreshPending false, so the run is given back here and TVoskThread::Execute takes it
    // again before the next round.
    t.StreamKind = StreamKindValues::Mp3Stream;
    if (th.ConnNo >= 1 && th.ConnNo <= static_cast<int32_t>(t.PimDownLogs.size()))
      t.PimDownLogs[static_cast<size_t>(th.ConnNo - 1)].ConnState = ConnStateValues::Stopped;
    t.Percent = 0;
    t.State = StateValues::Error;
    t.BytesReceived = 0;
    t.TotalSize = 0;
  } else {
    // With TotalSize 0 no length was known to reach, so the stream ends as Stopped, not Finished.
    if (t.StreamKind == StreamKindValues::Mp3Stream)
      t.State = t.TotalSize == 0 ? StateValues::Stopped : StateValues::Finished;
    else if (options.ChildrenAdded)
      t.State = StateValues::Stopped;
    else
      t.State = GetTaskCompletionState(taskNo);
    GetTaskStatusText(taskNo, t.StatusText);
  }
  UpdateParentAfterRun(taskNo);
  // The run is given back now unless the page refresh of the worker may restart it.
  const bool audioShare =
      t.StreamKind == StreamKindValues::GeneralFile && t.AutoDownloadUrls && !AudioShareHost.empty() &&
      (!options.AudioShareBySource || sqtext::Contains(sqtext::LowerCase(t.SourceURL), sqtext::LowerCase(AudioShareHost)));
  // PageRefresh sets a finished page's task running again without counting the run anew, so the
  // run must stay counted here. When no restart follows, EndOfTaskBlock gives it back.
  const bool refreshPending = t.State == StateValues::Finished && t.ReadReply().PageReadQuan == 0 &&
                              (t.StreamKind == StreamKindValues::FlashVideo || audioShare);
  if (!refreshPending) ReleaseRunningTask(taskNo);
}

void RequeueStoppedQueueTask(int32_t taskNo, DownTaskInfo& t) {
  if (t.CategoryKey != "18" || t.State != StateValues::Stopped || t.UserStopped != 0) return;
  WaitingTaskQuan += 1;
  WaitingTasks.Insert(0, taskNo);
  t.State = StateValues::Waiting;
  GetTaskStatusText(taskNo, t.StatusText);
  MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
}

void DefaultCompleteDownload(TVoskThread& th) {
  const int32_t taskNo = th.TaskNo;
  bool finished = false;
  TConversionHandOff convert(th.RunOptions);
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    // ClipEnd is inclusive: an entry from 100 to 299 has 200 bytes.
    int64_t size = !t->Login().ZipEntryName.empty() ? t->ReadStream().ClipEnd - t->ReadStream().ClipStart + 1 : t->TotalSize;
    // The division rounds down, so 999 of 1000 bytes gives 99 and takes the unfinished branch; a
    // size of 0 or less gives 0.
    t->Percent = size > 0 ? static_cast<int32_t>(t->BytesReceived * 100 / size) : 0;
    if (t->Percent == 100) {
      t->TaskTime = FormatTaskTime(TaskLocalNow());
      t->LiveStream.reset();
      t->Segments.clear();
      t->SegmentQuan = 0;
      t->SeqNo = 0;
      if (t->Login().ZipEntryName.empty()) {
        // The temporary file is named after the path from before MakeUniqueLocalName runs, so that
        // path is kept for the rename.
        const std::string old = t->LocalPath;
        bool renamed;
        if (t->FinalName.empty()) {
          if (PathExists(t->LocalPath)) {
            std::string numbered;
            MakeUniqueLocalName(taskNo, numbered);
          }
          renamed = std::rename(TempPathOf(old).c_str(), t->LocalPath.c_str()) == 0;
        } else {
          // A file already at the final name gets the data beside it, numbered.
          std::string target = t->SaveFolder.str() + t->FinalName;
          if (PathExists(target)) target = UniqueNumberedPath(target);
          renamed = std::rename(TempPathOf(old).c_str(), target.c_str()) == 0;
          if (renamed) {
            t->LocalPath = target;
            t->FileName = BaseName(target);
          }
        }
        if (renamed)
          th.Log(TaskLogKind::Success, TxtConnDownloadComplete + ".");
        else
          th.Log(TaskLogKind::Error, TxtConnFailedToRenameFilename + ": " + TempPathOf(old));
      }
    } else {
      t->LiveStream.reset();
      CompactBlockTable(taskNo);
    }

    // Must precede the steps below, which read the state it sets.
    SetRunEndState(th, taskNo, *t, RunEndOptions{});
    if (IsStation(*t)) {
      if (int32_t id = 0; TextToInt32(t->CategoryKey.substr(1), id))
        if (TLiveBroadcaseInfo* st = LiveBroadcast(FindLiveBroadcastIndex(id)))
          st->LBState = GetLiveBroadcastTaskState(id);
      t->SetPodcast(&TTaskPodcastPart::PodcastItemNo, 0);
    }
    finished = t->State == StateValues::Finished;
    RecountFinishedTaskCategory(*t);
    RequeueStoppedQueueTask(taskNo, *t);
    // A Flash page's first finished download is the page itself; with PageReadQuan at 1 the second
    // one is the media, and only that is noted for conversion.
    if (finished && (t->StreamKind != StreamKindValues::FlashVideo || t->ReadReply().PageReadQuan == 1))
      convert.Note(taskNo, *t);
  });
  if (!known) return;
  convert.Send();
  RefreshTree();
}

void DefaultCompleteStream(TVoskThread& th) {
  const int32_t taskNo = th.TaskNo;
  {
    // UnregisterConnection locks DownTaskLock again while it is held here, so the lock must allow
    // nested locking by one thread.
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // Under the same lock as the count check below, so only the last connection completes.
    th.UnregisterConnection();
    const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
      if (th.ConnNo >= 1 && th.ConnNo <= static_cast<int32_t>(t->PimDownLogs.size()))
        t->PimDownLogs[static_cast<size_t>(th.ConnNo - 1)].LastTick = 0;
      // With three connections the first two leave 2 and 1 and change no state; the one that
      // leaves 0 does.
      if (t->RunningPimsQuan <= 0) {
        t->State = GetTaskCompletionState(taskNo);
        GetTaskStatusText(taskNo, t->StatusText);
        ReleaseRunningTask(taskNo);
        RecountFinishedTaskCategory(*t);
      }
    });
    if (!known) return;
  }
  RefreshTree();
}

std::string DefaultReadAudioSharePage(TVoskThread& th) {
  std::string path;
  WithTask(th.TaskNo, [&](DownTaskInfo& t) { path = t.LocalPath; });
  std::string title;
  bool found = false;
  return ScanStreamUrlPage(path, title, found);
}

std::string DefaultReadVideoPage(TVoskThread& th) {
  std::string path, source;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    path = t->LocalPath;
    source = t->SourceURL;
  });
  if (!known) return {};
  // The page is read between two WithTask calls so that the record is not held meanwhile. If the
  // task is gone by the second call, address has no value and the caller gets an empty string.
  VideoPageResult page = ReadVideoPage(path, source);
  const int32_t taskNo = th.TaskNo;
  std::optional<std::string> address = WithTask(taskNo, [&](DownTaskInfo* t) -> std::string {
    if (page.PageTitle) t->PageTitle = *page.PageTitle;
    t->Mirrors.clear();
    for (const VideoPageMirror& m : page.Mirrors) {
      TMirrorInfo mirror;
      mirror.MirrorURL = m.MirrorURL;
      mirror.MirrorType = m.MirrorType;
      mirror.MirrorQuality = m.MirrorQuality;
      t->Mirrors.push_back(std::move(mirror));
    }
    // FindMirror and FindFirstOpenMirror walk the smaller of this count and the vector's size, so
    // a count left low would hide mirrors.
    t->MirrorQuan = static_cast<int32_t>(t->Mirrors.size());
    return page.Address;
  });
  // The shown task's mirror list follows its new mirrors.
  if (address && SelTaskNo.load() == taskNo) {
    std::vector<std::string> urls;
    for (const VideoPageMirror& m : page.Mirrors) urls.push_back(m.MirrorURL);
    ViewRequest([taskNo, urls = std::move(urls)](MirrorListRequests& v) { v.ShowMirrorRows(taskNo, urls); });
  }
  return address.value_or(std::string());
}
