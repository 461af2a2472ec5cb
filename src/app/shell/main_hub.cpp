/*
 * Serves the main thread's side of the downloads: it turns window messages into connection
 * threads, stops and joins them, and runs two periodic passes, one ending silent or overdue
 * connections, the other computing speeds and progress. HandleMessage passes a message to its
 * handler, which checks the numbers, changes the task record inside WithTask and signals the
 * thread found through the connection's ThreadSlot. A start stores that slot; the thread's end
 * message joins the thread and empties it. Stops are cooperative: ConnState is set first, then the
 * thread is woken, aborted or told to quit. At exit, closing_ blocks new connection threads while
 * the queue is still drained.
 */
#include "app/shell/main_hub.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "actions/start_stop.h"
#include "app/shell/task_log_messages.h"
#include "engine/merge_thread.h"
#include "engine/recorded_data_thread.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/main_window_queue.h"
#include "platform/maker_libraries.h"
#include "platform/tick.h"
#include "stations/capture_thread.h"
#include "stations/podcast_schedule.h"
#include "stream/quicktime/qt_build_queue.h"
#include "stations/station_table.h"
#include "tasks/active_conn_keys.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "stream/rtmp/rtmp_recording.h"
#include "tasks/options.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/task_view.h"

namespace {

MainHub* g_active_hub = nullptr;

// Function pointer of a library entry point kept as void* in the task record.
template <typename Fn>
Fn EntryPoint(void* p) {
  Fn fn = nullptr;
  // The bits are copied because C++ does not guarantee a cast between object and function
  // pointers; the build stops where the two sizes differ. Callers test the stored pointer for null
  // before they use the result.
  static_assert(sizeof(fn) == sizeof(p));
  std::memcpy(&fn, &p, sizeof(fn));
  return fn;
}

// The smaller of the declared count and the records present, so a loop over 1..ConnCount can index
// PimDownLogs with i - 1 even while the two differ.
int32_t ConnCount(const DownTaskInfo& t) {
  return std::min<int32_t>(t.PimsQuan, static_cast<int32_t>(t.PimDownLogs.size()));
}

// A decimal task number of a queue entry; false for anything else.
bool ParseTaskNumber(const std::string& s, int32_t& n) {
  // Nine digits at most: 999999999 still fits an int32_t, so the loop below cannot overflow. n
  // keeps its old value on failure.
  if (s.empty() || s.size() > 9) return false;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  n = v;
  return true;
}

// Seconds since midnight of "hh:mm[:ss]"; throws when it does not read.
int32_t SecondsOfDay(const std::string& text) {
  int h = 0, m = 0, s = 0;
  // With "08:30" two fields are read and s stays 0, giving 8 * 3600 + 30 * 60 = 30600. "24:00" is
  // refused by the hour check.
  int n = std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s);
  if (n < 2 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
    throw std::invalid_argument("time of day");
  return h * 3600 + m * 60 + s;
}

int32_t SecondsOfDay(const std::tm& t) { return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec; }

// "yyyymmdd" as the number yyyymmdd; throws when it does not read.
int32_t DateNumber(const std::string& text) {
  // Checks digits, not the calendar. The number is used for comparing, and its order is date
  // order: 20240131 < 20240201.
  if (text.size() != 8) throw std::invalid_argument("date");
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw std::invalid_argument("date");
    v = v * 10 + (c - '0');
  }
  return v;
}

// tm_year counts from 1900 and tm_mon from 0, so year 124, month 0, day 5 becomes 20240105,
// comparable with the text form above.
int32_t DateNumber(const std::tm& t) { return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday; }

// The station of a station recording ("!" + id) that exists; nullptr otherwise. Throws when
// the id does not read.
TLiveBroadcaseInfo* StationOf(const DownTaskInfo& t) {
  // For "!12" the rest after the mark, "12", is the id to look up. Entries count from 1, so an
  // index of 0 means there is no such station.
  if (t.CategoryKey.empty() || t.CategoryKey[0] != '!') return nullptr;
  int32_t entry = FindLiveBroadcastIndex(std::stoi(t.CategoryKey.substr(1)));
  return entry > 0 ? LiveBroadcast(entry) : nullptr;
}

void RefreshCategoryTree() {
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}

}  // namespace

uint64_t TSystemHubClock::Tick() { return GetTickCount64(); }
std::tm TSystemHubClock::LocalNow() { return TaskLocalNow(); }

// Makes this hub the active one and fills the three thread hooks with the real functions. A hook
// may be replaced or emptied later; the handlers test it before the call.
MainHub::MainHub(MainView& view, std::shared_ptr<THubClock> clock)
    : view_(&view), clock_(clock ? std::move(clock) : std::make_shared<TSystemHubClock>()) {
  g_active_hub = this;
  StartMergeThread = StartMergeDataThread;
  TerminateMergeThread = TerminateMergeDataThread;
  StartQtBuild = StartQtBuildThread;
}

MainHub::~MainHub() {
  // A hub built after this one has taken the pointer over and must keep it.
  if (g_active_hub == this) g_active_hub = nullptr;
  // A merge or build thread this hub started ends before the hub does.
  StopAndJoinMergeDataThread();
  StopAndJoinQtBuildThread();
}

MainHub* MainHub::Active() { return g_active_hub; }

// True means the message was the hub's, even when its handler dropped it for bad parameters. The
// result is 0 in either case.
bool MainHub::HandleMessage(const TMessage& m, int64_t& result) {
  result = 0;
  switch (m.Msg) {
    case WM_STARTDOWNTHREAD: OnStartDownThread(m.WParam, m.LParam); return true;
    case WM_STOPDOWNTHREAD: OnStopDownThread(m.WParam, m.LParam); return true;
    case WM_STARTQUEUEDTASKS: OnStartQueuedTasks(); return true;
    case WM_REFETCHPARENT: OnRefetchParent(m.WParam); return true;
    case WM_QUITTHREADSOCKET: OnQuitThreadSocket(m.WParam, m.LParam); return true;
    case WM_STARTMERGE: OnStartMerge(m.WParam); return true;
    case WM_BUILDQUICKTIMEFILE: OnBuildQuickTimeFile(); return true;
    case WM_PROCESSRECORDEDDATA: OnProcessRecordedData(m.WParam); return true;
    case WM_SHOWMETAFILEURLS: view_->ShowMetafileUrls(); return true;
    case WM_ALLTASKSDONE: OnAllTasksDone(); return true;
    case WM_SHOWSHUTDOWNWIN: view_->ShowShutdownWindow(); return true;
    case WM_ADDTASKLOG:
    case WM_ADDTASKLOG2: OnAddTaskLog(m.WParam, m.LParam); return true;
    case WM_VOSKTHREADENDED: OnVoskThreadEnded(m.WParam, m.LParam); return true;
    case WM_STARTSCHEDULEDPODCASTS: StartScheduledPodcasts(TaskLocalNow()); return true;
    case WM_TASKLISTCHANGED:
    case WM_USER + 0x04:
    case WM_USER + 0x0D: return true;  // accepted and ignored
    default: return false;
  }
}

// ---- Worker-thread messages ----

void MainHub::OnStartDownThread(int64_t wparam, int64_t lparam) {
  if (closing_) return;
  // The range is checked before the cast, since a 64-bit value cut to 32 bits could name another
  // task.
  if (wparam < 1 || wparam > INT32_MAX) return;
  const int32_t taskNo = static_cast<int32_t>(wparam);
  int32_t connNo = 0, mode = 0;
  if (!DecodeConnStart(lparam, connNo, mode)) return;
  // The task or connection may have gone since the message was posted. Testing here, before the
  // thread is created, keeps a slot from being taken for nothing.
  if (!WithTask(taskNo, [&](DownTaskInfo* t) { return ConnOf(t, connNo) != nullptr; }).value_or(false)) return;
  std::shared_ptr<TVoskThread> th = TVoskThread::Create();
  const int32_t slot = VoskThreads.Append(th, 1);
  // The slot goes into the connection before the thread is resumed, so a stop that follows can
  // find the thread. Resume stays last because the thread needs its task, connection and mode by
  // then.
  WithTask(taskNo, [&](DownTaskInfo* t) {
    if (SavePimDownLog* c = ConnOf(t, connNo)) c->ThreadSlot = slot;
  });
  th->RefetchThread = 0;
  th->TaskNo = taskNo;
  th->ConnNo = connNo;
  th->StartMode = mode;
  th->ThreadSlot = slot;
  th->Resume();
}

// connNo 0 stops every connection of the task, another number just that one. An RTMP task ignores
// the number: it is stopped through connection 1 and its library's stop entry.
void MainHub::StopTaskConnections(int32_t taskNo, int32_t connNo) {
  WithTask(taskNo, [&](DownTaskInfo* t) {
    if (t->StreamKind == StreamKindValues::Rtmp) {
      SavePimDownLog* c = ConnOf(t, 1);
      if (c == nullptr) return;
      c->ConnState = ConnStateValues::Stopped;
      if (std::shared_ptr<TVoskThread> th = VoskThreads.Thread(c->ThreadSlot)) th->WakeWait();
      if (t->Libs().RtmpStopProc != nullptr) {
        // The log calls take zero-based task and connection numbers, hence taskNo - 1 here and i -
        // 1 below.
        AddTaskLogLine(taskNo - 1, 0, "Stopping to download rtmp stream ...", TaskLogKind::Info);
        EntryPoint<decltype(BrenthazeLibrary::StopGetRtmpStream)>(t->Libs().RtmpStopProc)(0, taskNo, 1);
      }
      return;
    }
    for (int32_t i = 1; i <= ConnCount(*t); ++i) {
      if (connNo != 0 && connNo != i) continue;
      // Each connection has its own try, so a failure on one is logged and the rest are still
      // stopped.
      try {
        SavePimDownLog& c = t->PimDownLogs[static_cast<size_t>(i - 1)];
        if (c.ThreadSlot <= 0) continue;
        std::shared_ptr<TVoskThread> th = VoskThreads.Thread(c.ThreadSlot);
        // A thread that has ended stays in its slot until it is joined; skipping it leaves the
        // connection's final state as it is.
        if (!th || th->Ended()) continue;
        // The state first: the woken thread always sees the stop.
        c.ConnState = ConnStateValues::Stopped;
        // WakeWait comes first; when it returns false, the stop has to reach the running work
        // instead: a transfer has its client aborted, a stream session gets a quit message.
        switch (th->CurActivity.load()) {
          case ActivityValues::HttpTransfer:
          case ActivityValues::FtpTransfer:
            if (!th->WakeWait()) th->AbortClient();
            break;
          case ActivityValues::StreamSession:
            if (!th->WakeWait()) th->PostQuit();
            break;
          default:
            th->WakeWait();
            break;
        }
      } catch (...) {
        AddCaughtErrorLine(taskNo - 1, i - 1, "Stopping the connection failed");
      }
    }
  });
}

void MainHub::OnStopDownThread(int64_t wparam, int64_t lparam) {
  if (wparam <= 0 || wparam > INT32_MAX) return;
  try {
    // An lParam out of range becomes -1, which matches no connection number in the loop; 0 selects
    // all of them.
    StopTaskConnections(static_cast<int32_t>(wparam),
                        lparam < 0 || lparam > INT32_MAX ? -1 : static_cast<int32_t>(lparam));
  } catch (...) {
    AddCaughtErrorLine(static_cast<int32_t>(wparam) - 1, 0, "Stopping the connections failed");
  }
}

void MainHub::OnStartQueuedTasks() {
  if (closing_) return;
  // Each round takes one task off the queue and starts it, until the queue is empty, the running
  // limit is reached or a whole scan finds nothing startable.
  while (!WaitingTasks.Empty() && RunningTaskQuan < MaxDownTaskQuan) {
    int32_t taken = 0;
    // The scan walks a copy because Remove changes the queue.
    for (const std::string& entry : WaitingTasks.Snapshot()) {
      int32_t n = 0;
      if (!ParseTaskNumber(entry, n)) continue;
      bool rtmp = false;
      WithTask(n, [&](DownTaskInfo& t) { rtmp = t.StreamKind == StreamKindValues::Rtmp; });
      // An RTMP task also needs a run slot. Without one it keeps its place and later entries may
      // pass it: with all slots busy and the queue 4 (RTMP), 7, task 7 starts and 4 waits.
      if (rtmp && BusyRunSlotQuan >= RunSlotQuan) continue;
      // The entry may have left the queue since the snapshot; the next one is tried then.
      if (!WaitingTasks.Remove(n)) continue;
      taken = n;
      break;
    }
    // What is left is unreadable or waits for a run slot. Without this break the loop would spin
    // on the same entries.
    if (taken == 0) break;
    WaitingTaskQuan -= 1;
    RefreshCategoryTree();
    bool mediaCheck = false;
    WithTask(taken, [&](DownTaskInfo& t) { mediaCheck = t.TaskKind == TaskKindValues::MediaCheck; });
    if (!mediaCheck) view_->StartTrayAnimation();
    StartDownTask(taken);
    // A refused or failed start ends the task without a worker.
    if (taken == radio_task_no_) CheckRadioTaskEnded();
  }
}

void MainHub::OnRefetchParent(int64_t wparam) {
  if (closing_) return;
  // One re-fetch runs at a time; a request that comes while one is busy is dropped, not queued.
  if (wparam <= 0 || wparam > INT32_MAX || RefetchThreadBusy) return;
  const int32_t child = static_cast<int32_t>(wparam);
  const int32_t parent = FindParentTask(child);
  if (parent == 0) return;
  std::string url;
  // The address is copied out, so no reference into the parent's record is held while Append adds
  // a new one.
  if (!WithTask(parent, [&](DownTaskInfo& p) { url = p.SourceURL; })) return;
  const int32_t copy = DownTasks.Append();
  std::shared_ptr<TVoskThread> th = TVoskThread::Create();
  // The re-fetch thread gets a slot like the others, so a stop (and the exit) reaches it.
  const int32_t slot = VoskThreads.Append(th, 1);
  // The copy is set up as a running task with a single connection that already knows its slot. All
  // of it has to be in place before Resume lets the thread read it.
  WithTask(copy, [&](DownTaskInfo* t) {
    t->SourceURL = url;
    t->TaskKind = TaskKindValues::RefetchCopy;
    t->Resumable = 1;
    t->CategoryKey = DefaultCategoryTree;
    t->StreamKind = StreamKindValues::GeneralFile;
    t->PimsQuan = 1;
    t->PimDownLogs.assign(1, SavePimDownLog{});
    t->PimDownLogs[0].ThreadSlot = slot;
    t->FileName = MakeSaveNameFromUrl(url);
    t->SaveFolder = DefaultDownToPath;
    t->SiteSubFolder = CreatelocalfolderrefertoURL ? 1 : 0;
    t->AutoDownloadUrls = 1;
    t->TotalSize = 0;
    t->BytesReceived = 0;
    // The path is folder, then the part derived from the address if that option is on, then file
    // name. SaveFolder and FileName must be set before this line.
    t->LocalPath = t->SaveFolder + (CreatelocalfolderrefertoURL ? StripRtmpDecoration(url) : std::string()) +
                   t->FileName;
    t->NameTaken = 1;
    t->State = StateValues::Running;
    GetTaskStatusText(copy, t->StatusText);
  });
  th->RefetchThread = 1;
  th->TaskNo = copy;
  th->ConnNo = 1;
  th->StartMode = StartModeValues::Fresh;
  // Tells the thread which task asked for the re-fetch; its own task number is the copy's.
  th->RefetchChildTaskNo = child;
  th->ThreadSlot = slot;
  // Busy from now on, so a second request before the thread runs starts nothing.
  RefetchThreadBusy = true;
  RefetchWorker = th;
  th->Resume();
}

void MainHub::OnQuitThreadSocket(int64_t wparam, int64_t lparam) {
  if (wparam < 1 || lparam < 1 || wparam > INT32_MAX || lparam > INT32_MAX) return;
  int32_t slot = 0;
  WithTask(static_cast<int32_t>(wparam), [&](DownTaskInfo* t) {
    if (SavePimDownLog* c = ConnOf(t, static_cast<int32_t>(lparam))) slot = c->ThreadSlot;
  });
  if (slot <= 0) return;
  // The shared pointer keeps the thread object alive here even if its slot is emptied meanwhile.
  std::shared_ptr<TVoskThread> th = VoskThreads.Thread(slot);
  if (th && th->HasSocket) th->PostQuit();
}

void MainHub::OnStartMerge(int64_t wparam) {
  // A failed merge is cleared away first: its thread is asked to terminate and the flag is reset,
  // so the next request does not terminate again.
  if (MergeFailed) {
    if (TerminateMergeThread) TerminateMergeThread();
    MergeFailed = 0;
  }
  if (MergeThreadBusy) return;
  if (!StartMergeThread) return;
  // Set before the start, so the flag already holds when the thread begins to run. It is taken
  // back here when no thread started. The mode is the low byte of wParam: 0x102 gives 2.
  MergeThreadBusy = 1;
  if (!StartMergeThread(static_cast<uint8_t>(wparam & 0xFF))) MergeThreadBusy = 0;
}

void MainHub::OnBuildQuickTimeFile() {
  // The poster set QtBuildRunning; the build thread clears it when the queue is empty.
  if (closing_ || !StartQtBuild) {
    // No build thread will run to clear the flag, so it is cleared here; left set, it would claim
    // a build that does not exist.
    QtBuildRunning = false;
    return;
  }
  StartQtBuild();
}

void MainHub::OnAllTasksDone() {
  view_->StopTrayAnimation();
  // exchange reads and clears the flag in one step, so a change marked by another thread in
  // between is not lost.
  if (TaskTreeDirty.exchange(false)) MainWindowQueue::Instance().PostMessage(WM_TASKLISTCHANGED, 0, 0);
  if (AutoShutDown) MainWindowQueue::Instance().PostMessage(WM_SHOWSHUTDOWNWIN, 0, 0);
}

void MainHub::OnAddTaskLog(int64_t wparam, int64_t lparam) {
  if (wparam < 1 || wparam > INT32_MAX || lparam < 0) return;
  const int32_t taskNo = static_cast<int32_t>(wparam);
  // The connection number is in the digits before the last one: 23 means connection 2. The last
  // digit is not used here.
  const int64_t conn = lparam / 10;
  if (conn > INT32_MAX) return;
  std::string line;
  int32_t target = 0;
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    if (t->TaskKind == TaskKindValues::Normal || t->TaskKind == TaskKindValues::RefetchCopy) {
      // Lines of ordinary tasks and re-fetch copies are shown when exactly their task and
      // connection are selected. Media checks go to list 1 whatever the selection.
      if (taskNo != SelTaskNo || conn != SelConnNo) return;
      target = 0;
    } else if (t->TaskKind == TaskKindValues::MediaCheck) {
      target = 1;
    } else {
      return;
    }
    SavePimDownLog* c = ConnOf(t, static_cast<int32_t>(conn));
    if (c == nullptr || c->LogLineQuan <= 0) return;
    // Copied out, so the view is called after WithTask has returned.
    line = c->LogLines[0];
  });
  if (!known) return;
  if (line.empty()) return;
  // A line is one kind character, the time, a bar and the text: "212:30:05|Connected" gives image
  // 2, time "12:30:05" and text "Connected". A first character outside 0 to 4 gives image 5.
  size_t bar = line.find('|');
  std::string time = bar == std::string::npos ? line.substr(1) : line.substr(1, bar - 1);
  std::string text = bar == std::string::npos ? std::string() : line.substr(bar + 1);
  int32_t image = line[0] >= '0' && line[0] <= '4' ? line[0] - '0' : 5;
  view_->AppendTaskLogRow(target, time, text, image);
}

void MainHub::OnVoskThreadEnded(int64_t wparam, int64_t lparam) {
  if (lparam > 0 && lparam <= INT32_MAX) {
    const int32_t slot = static_cast<int32_t>(lparam);
    std::shared_ptr<TVoskThread> th = VoskThreads.Thread(slot);
    // Joining a thread that still runs would block the main thread, so the slot is left alone
    // unless its thread has ended.
    if (th && th->Ended()) {
      th->Join();
      VoskThreads.SetThread(slot, nullptr);
      if (RefetchWorker == th) RefetchWorker.reset();
    }
  }
  if (wparam == radio_task_no_) CheckRadioTaskEnded();
}

void MainHub::CheckRadioTaskEnded() {
  if (!radio_recording_) return;
  // Starts as true, so a task that no longer exists counts as ended and the panel is released.
  bool ended = true;
  WithTask(radio_task_no_, [&](DownTaskInfo* t) {
    // The states are tested as well as the connection count: a queued task has no running
    // connection yet but has not ended.
    ended = t->RunningPimsQuan <= 0 && t->State != StateValues::Running &&
            t->State != StateValues::Waiting && t->State != StateValues::WaitingQueued;
  });
  if (!ended) return;
  radio_recording_ = false;
  radio_task_no_ = 0;
  view_->ResetRadioPanel();
}

// A task that ended before this call is noticed on the next watchdog tick, which runs
// CheckRadioTaskEnded.
void MainHub::RadioRecordingStarted(int32_t taskNo) {
  radio_recording_ = true;
  radio_task_no_ = taskNo;
}

void MainHub::RadioRecordingStopped() {
  radio_recording_ = false;
  radio_task_no_ = 0;
}

// ---- Connection watchdog ----

void MainHub::CheckTimeoutThreadIDTimer() {
  if (WindowState.ExitStarted) return;
  // However the radio's task ended, the panel goes back to idle.
  CheckRadioTaskEnded();
  try {
    // Time is read once, so all connections of this pass are judged against the same moment.
    const uint64_t now = clock_->Tick();
    const std::tm local = clock_->LocalNow();
    for (const TActiveConnKey& key : ActiveConnKeys.Snapshot()) {
      try {
        CheckConnection(key.TaskNo, key.ConnNo, now, local);
      } catch (...) {
        // The other connections are still checked; this one again on the next tick.
        AddCaughtErrorLine(key.TaskNo - 1, key.ConnNo > 0 ? key.ConnNo - 1 : 0, "Connection watchdog failed");
      }
    }
  } catch (...) {
    // The watchdog runs again on the next tick.
    AddCaughtErrorLine(-1, 0, "Connection watchdog failed");
  }
}

// Handles silence first, then the scheduled end of a station recording. It changes states and
// signals the thread but does not wait for it; the thread ends by itself and reports back.
void MainHub::CheckConnection(int32_t taskNo, int32_t connNo, uint64_t now, const std::tm& local) {
  if (taskNo <= 0 || connNo <= 0) return;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    SavePimDownLog* c = ConnOf(t, connNo);
    if (c == nullptr || c->ThreadSlot == 0) return;
    std::shared_ptr<TVoskThread> th = VoskThreads.Thread(c->ThreadSlot);
    // A thread busy creating its file receives nothing meanwhile, so its silence is not a
    // time-out.
    if (!th || th->Ended() || th->Waiting == WaitingValues::CreatingFile) return;
    // Also keeps a connection from being ended twice: once marked Error, Finished or Stopped
    // below, it is passed over on later ticks.
    if (c->ConnState != ConnStateValues::Running && c->ConnState != ConnStateValues::Starting) return;

    const auto silentFor = [&](int32_t seconds) {
      // Adds to LastTick instead of subtracting from now: a worker may have stored a tick later
      // than now, and the unsigned difference would wrap to a huge value. With LastTick 10000 and
      // 30 seconds, silence starts at 40000.
      return now >= c->LastTick + static_cast<uint64_t>(std::max<int64_t>(seconds, 0)) * 1000;
    };
    const bool silent = GetDataTimeOut > 0 && silentFor(GetDataTimeOut);
    if (silent) {
      switch (th->CurActivity.load()) {
        case ActivityValues::HttpTransfer:
          c->ConnState = ConnStateValues::Error;
          th->AbortClient();
          return;
        case ActivityValues::FtpTransfer:
          c->ConnState = ConnStateValues::Error;
          if (th->HasClient()) {
            // Set before the abort, so the flag is already there when the aborted client returns
            // control to the thread.
            th->ReConnFlag = 1;
            th->AbortClient();
          }
          return;
        case ActivityValues::StreamSession:
          break;
        default:
          return;
      }
      if (t->StreamKind == StreamKindValues::RealMedia && t->CurrentProtocol == ProtocolValues::Rtsp) {
        if (t->ReadStream().IsLive == 1 && t->ReadStream().StopAtScheEnd) {
          TLiveBroadcaseInfo* st = StationOf(*t);
          // Silence at or after the station's end time is the normal end of the broadcast, so the
          // connection becomes Finished, not Error.
          if (st != nullptr && st->LBScheMode != 0 && SecondsOfDay(st->LBEndTime) <= SecondsOfDay(local)) {
            AddTaskLogLine(taskNo - 1, connNo - 1, TxtMainStopRecordingOnSchedulerEndTime, TaskLogKind::Info);
            c->ConnState = ConnStateValues::Finished;
            if (t->ReadStream().ScheRecState == 1) t->Stream().ScheRecState = 2;
            th->PostQuit();
            return;
          }
        }
        if (th->InDataPhase) {
          // A quiet live recording ends with what it holds (its segment is open-ended). On demand
          // the silence is a failed pass: the session reconnects for the rest of the segment
          // within its attempts and judges completeness by the packets it holds.
          const bool hasSegment = c->SegmentNo > 0 && c->SegmentNo <= static_cast<int32_t>(t->Segments.size());
          // Segment numbers count from 1 and index Segments with SegmentNo - 1; the test keeps 0
          // and numbers past the end out.
          if (hasSegment && t->ReadStream().IsLive == 1) {
            t->Segments[static_cast<size_t>(c->SegmentNo - 1)].SegState = 2;
            c->ConnState = ConnStateValues::Finished;
          } else {
            AddTaskLogLine(taskNo - 1, connNo - 1, TxtMainReceivingDataTimeout, TaskLogKind::Error);
            c->ConnState = ConnStateValues::Error;
          }
          if (th->HasSocket) th->PostQuit();
        } else if (silentFor(ConnectTimeout)) {
          // Before the data phase both limits must have passed. With a data time-out of 30 and a
          // ConnectTimeout of 60 seconds, a quiet connect fails at 60.
          AddTaskLogLine(taskNo - 1, connNo - 1, TxtMainReceivingDataTimeout, TaskLogKind::Error);
          c->ConnState = ConnStateValues::Error;
          th->PostQuit();
        }
        return;
      }
      if (t->StreamKind == StreamKindValues::QuickTime) {
        if (th->InDataPhase) {
          // A silent capture fails its round; the session judges whether it holds the whole
          // presentation all the same.
          AddTaskLogLine(taskNo - 1, connNo - 1, TxtMainReceivingDataTimeout, TaskLogKind::Error);
          c->ConnState = ConnStateValues::Error;
          th->PostQuit();
          return;
        }
        // Silent before any data phase, the task itself is set to Stopped, not just its
        // connection, and its status text is refreshed to match.
        t->State = StateValues::Stopped;
        GetTaskStatusText(taskNo, t->StatusText);
        c->ConnState = ConnStateValues::Stopped;
        th->PostQuit();
        return;
      }
      // For the remaining stream kinds a resumable task gets an error and one that cannot resume
      // is stopped.
      c->ConnState = t->Resumable == 1 ? ConnStateValues::Error : ConnStateValues::Stopped;
      th->PostQuit();
      return;
    }

    // Not silent (or no time-out set): a station recording past its scheduled end.
    if (!t->ReadStream().StopAtScheEnd) return;
    if (!(t->ReadStream().IsLive == 1 || t->Icy().IcyReply || t->StreamKind == StreamKindValues::Mp3Stream)) return;
    TLiveBroadcaseInfo* st = StationOf(*t);
    if (st == nullptr || st->LBScheMode == 0) return;
    const int32_t endDate = DateNumber(t->Podcast().ScheEndDate);
    const int32_t endSecs = SecondsOfDay(t->Podcast().ScheEndTime);
    const int32_t today = DateNumber(local);
    // Goes on only once the end is reached. For an end of 20240301 at 00:30 (1800 s), 23:59 on
    // 20240229 returns by date, and 00:30:00 on the day itself passes, since 1800 > 1800 is false.
    if (endDate > today || (endDate == today && endSecs > SecondsOfDay(local))) return;
    if (t->StreamKind == StreamKindValues::Rtmp) {
      // As in StopTaskConnections, RTMP is stopped through connection 1 and the library, whichever
      // connection is being checked.
      SavePimDownLog* first = ConnOf(t, 1);
      if (first == nullptr) return;
      first->ConnState = ConnStateValues::Stopped;
      if (std::shared_ptr<TVoskThread> rt = VoskThreads.Thread(first->ThreadSlot)) rt->WakeWait();
      if (t->Libs().RtmpStopProc != nullptr)
        EntryPoint<decltype(BrenthazeLibrary::StopGetRtmpStream)>(t->Libs().RtmpStopProc)(0, taskNo, 1);
      return;
    }
    // Other activities are left alone here; the connection keeps its state and is looked at again
    // on the next tick.
    switch (th->CurActivity.load()) {
      case ActivityValues::HttpTransfer:
        c->ConnState = ConnStateValues::Finished;
        th->AbortClient();
        break;
      case ActivityValues::StreamSession:
        c->ConnState = ConnStateValues::Finished;
        th->PostQuit();
        break;
      default:
        break;
    }
  });
}

// ---- Statistics timer ----

uint32_t MainHub::StatTimerInterval() const {
  return StatInterval > 0 ? static_cast<uint32_t>(StatInterval) * 1000 : 0;
}

void MainHub::StatTimerTimer() {
  // The test on StatInterval also protects the divisions by interval below.
  if (WindowState.ExitStarted || StatInterval <= 0) return;
  try {
    const int64_t interval = StatInterval;
    const int64_t total = TotalRecvBytes.load();
    // Average over the interval: 1500000 bytes now, 900000 before and 2 seconds give 300000, shown
    // as "293.0k/s".
    TotalSpeed = static_cast<int32_t>((total - PrevTotalRecvBytes) / interval);
    if (WindowState.Capturing) {
      static const char* const kSteps[] = {"Sniff", "Sniffi", "Sniffin", "Sniffing", "Sniffing.",
                                           "Sniffing..", "Sniffing..."};
      // Advanced before use, so the first caption after step 0 is "Sniffi"; past the last index,
      // 6, it returns to "Sniff".
      SnifferAnimStep = static_cast<uint8_t>(SnifferAnimStep + 1);
      if (SnifferAnimStep > 6) SnifferAnimStep = 0;
      view_->SetCaptureCaption(kSteps[SnifferAnimStep]);
    }
    if (RunningTaskQuan > 0) {
      view_->SetSpeedText(FormatSpeedText(TotalSpeed));
    } else {
      view_->SetSpeedText(std::string());
    }
    // Uses the total read at the start. Bytes that the loop below adds for RTMP tasks therefore
    // count in the next interval's speed.
    PrevTotalRecvBytes = total;

    for (const std::string& entry : RunningTasks.Snapshot()) {
      int32_t taskNo = 0;
      if (!ParseTaskNumber(entry, taskNo)) continue;
      try {
        WithTask(taskNo, [&](DownTaskInfo* t) {
          const bool running = t->State == StateValues::Running || t->State == 8 || t->State == 9;
          if (t->ReadStream().RecordFlag != 0) {
            if (t->State != StateValues::Running) return;
            // Size, total and percentage are read together, so all three entry points must be
            // present; otherwise the last figures stay.
            if (t->Libs().CaptureSizeProc && t->Libs().CapturePercentProc && t->Libs().CaptureTotalProc) {
              try {
                auto size = EntryPoint<decltype(TessquilLibrary::GetRecordedSize)>(t->Libs().CaptureSizeProc);
                auto percent = EntryPoint<decltype(TessquilLibrary::GetRecordPercent)>(t->Libs().CapturePercentProc);
                auto totalFn = EntryPoint<decltype(TessquilLibrary::GetTotalSize)>(t->Libs().CaptureTotalProc);
                t->BytesReceived = size(0, t->ReadStream().CaptureID);
                t->TotalSize = totalFn(0, t->ReadStream().CaptureID);
                // The percentage is asked for when the total is known; a total of 0 or less shows
                // 0.
                t->Percent = t->TotalSize > 0 ? static_cast<int32_t>(std::lround(percent(0, t->ReadStream().CaptureID))) : 0;
              } catch (...) {
                // The capture library is foreign code: anything it throws leaves the last figures.
                AddCaughtErrorLine(taskNo - 1, 0, "Reading the recording's progress failed");
              }
            }
            return;
          }
          if (!running) return;
          if (t->StreamSetNo == 1) {
            if (t->StreamKind == StreamKindValues::Rtmp) {
              if (RtmpProgressReadable(*t)) {
                try {
                  auto status = EntryPoint<decltype(BrenthazeLibrary::GetRTMPRecvDataStatus)>(t->Libs().RtmpStatusProc);
                  if (status(0, taskNo) != 0) {
                    ReadRtmpProgress(*t, taskNo);
                    // Marks the connection as alive for the watchdog, which would otherwise
                    // measure its silence from an older tick.
                    if (SavePimDownLog* c = ConnOf(t, 1)) c->LastTick = clock_->Tick();
                  }
                } catch (...) {
                  // The RTMP library is foreign code: anything it throws leaves the last figures.
                  AddCaughtErrorLine(taskNo - 1, 0, "Reading the RTMP progress failed");
                }
              }
              // Adds what this task received since the last pass to the overall count. It must run
              // before LastBytes is updated below, or the difference would be 0.
              TotalRecvBytes += t->BytesReceived - t->ReadProgress().LastBytes;
            }
            TTaskProgressPart& progress = t->Progress();
            int64_t speed = (t->BytesReceived - progress.LastBytes) / interval;
            // A byte count that went down, as after starting over, shows speed 0 instead of a
            // negative one; the upper bound keeps the cast in range.
            progress.Speed = speed < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(speed, INT32_MAX));
            progress.LastBytes = t->BytesReceived;
            progress.ElapsedSecs += static_cast<int32_t>(interval);
            // -1 stands for an unknown remaining time: a live stream has no end to count towards,
            // and here the server gave no size.
            if (t->ReadStream().IsLive == 1 || (t->Resumable == 0 && t->ReadReply().ServerSize == -1)) {
              progress.RemainSecs = -1;
            } else if (progress.Speed > 0 && t->TotalSize - t->BytesReceived >= 0) {
              // 10000000 bytes in total, 4000000 received and a speed of 1500000 leave 4 seconds.
              progress.RemainSecs = static_cast<int32_t>(
                  std::min<int64_t>((t->TotalSize - t->BytesReceived) / progress.Speed, INT32_MAX));
            } else {
              progress.RemainSecs = -1;
            }
          } else if (t->StreamSetNo == 2) {
            // The second stream set is measured by its own byte counter but shares Speed and
            // LastBytes with the first. RemainSecs is left as it was.
            TTaskProgressPart& progress = t->Progress();
            int64_t speed = (t->Set2().BytesReceived2 - progress.LastBytes) / interval;
            progress.Speed = speed < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(speed, INT32_MAX));
            progress.LastBytes = t->Set2().BytesReceived2;
            progress.ElapsedSecs += static_cast<int32_t>(interval);
          }
        });
      } catch (...) {
        AddCaughtErrorLine(taskNo - 1, 0, "Task statistics failed");
      }
    }

    switch (WindowState.CurViewPage) {
      case 3: view_->RepaintStationRecords(); break;
      case 2: view_->RepaintPodcastList(); break;
      case 1:
      case 4: break;
      default: {
        view_->RepaintTaskList();
        const int32_t sel = SelTaskNo;
        // The details are redrawn when the information tab shows a task as a whole, not one of its
        // connections.
        if (WindowState.InfoTabMode == 0 && sel > 0 && SelConnNo == 0) {
          // Stays -1 if the task is gone, which matches neither state below.
          int32_t state = -1;
          WithTask(sel, [&](DownTaskInfo& t) { state = t.State; });
          if (state == StateValues::Running || state == StateValues::Merging) view_->ShowTaskInfo(sel);
        }
        break;
      }
    }
  } catch (...) {
    // The timer fires again; the figures catch up then.
    AddCaughtErrorLine(-1, 0, "Statistics timer failed");
  }
}

std::string FormatSpeedText(int32_t bytesPerSecond) {
  // Just an exact 0 takes the short form: 20 bytes give "0.0k/s" and 1536 give "1.5k/s".
  if (bytesPerSecond == 0) return "0k/s";
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%0.1f", bytesPerSecond / 1024.0);
  return std::string(buf) + "k/s";
}

// ---- Exit ----

bool MainHub::AnyWorkerAlive() const {
  for (int32_t slot = 1; slot <= VoskThreads.Quan(); ++slot) {
    std::shared_ptr<TVoskThread> th = VoskThreads.Thread(slot);
    if (th && th->Running()) return true;
  }
  return false;
}

// Releases threads in the same way as OnVoskThreadEnded. An end message handled later finds the
// slot empty and joins nothing.
void MainHub::JoinEndedWorkers() {
  for (int32_t slot = 1; slot <= VoskThreads.Quan(); ++slot) {
    std::shared_ptr<TVoskThread> th = VoskThreads.Thread(slot);
    if (th && th->Ended()) {
      th->Join();
      VoskThreads.SetThread(slot, nullptr);
      if (RefetchWorker == th) RefetchWorker.reset();
    }
  }
}

void MainHub::StopAllWorkers() {
  for (int32_t slot = 1; slot <= VoskThreads.Quan(); ++slot) {
    std::shared_ptr<TVoskThread> th = VoskThreads.Thread(slot);
    if (!th || !th->Running()) continue;
    // The state is set before the three signals, so a woken thread finds the stop. All three are
    // sent whatever the thread is doing.
    WithTask(th->TaskNo, [&](DownTaskInfo* t) {
      if (t != nullptr) t->UserStopped = 1;
      if (SavePimDownLog* c = ConnOf(t, th->ConnNo)) c->ConnState = ConnStateValues::Stopped;
    });
    th->WakeWait();
    th->AbortClient();
    th->PostQuit();
  }
}

int32_t MainHub::StopAndJoinWorkers(uint32_t waitMs) {
  MainWindowQueue& q = MainWindowQueue::Instance();
  // Real time is measured here, not clock_, because a replaced clock need not advance during the
  // wait.
  const uint64_t start = GetTickCount64();
  while (RunningTasks.Count() > 0 && GetTickCount64() - start < waitMs) {
    uint64_t left = waitMs - (GetTickCount64() - start);
    // Waits in steps of at most 20 ms, so an emptied RunningTasks is noticed soon and worker
    // messages are still served.
    q.WaitAndDrain(static_cast<uint32_t>(std::min<uint64_t>(left, 20)));
  }
  // Nothing new starts from here on.
  closing_ = true;
  int32_t stillRunning = 0;
  // Counted before the stop signals, so the result tells how many threads did not finish by
  // themselves.
  for (int32_t slot = 1; slot <= VoskThreads.Quan(); ++slot) {
    std::shared_ptr<TVoskThread> th = VoskThreads.Thread(slot);
    if (th && th->Running()) ++stillRunning;
  }
  StopAllWorkers();
  uint64_t lastStop = GetTickCount64();
  // This loop has no time limit: it ends when no worker runs any more.
  while (AnyWorkerAlive()) {
    // Workers may wait on the main thread (Synchronize, SendMessage): keep serving them.
    q.WaitAndDrain(10);
    JoinEndedWorkers();
    // The signals are repeated every second, since a thread may have entered another wait or
    // transfer after the last round.
    if (GetTickCount64() - lastStop >= 1000) {
      StopAllWorkers();
      lastStop = GetTickCount64();
    }
  }
  // Picks up threads that ended after the loop's last join. The helper threads follow, when no
  // connection worker is left to give them work.
  JoinEndedWorkers();
  StopAndJoinMergeDataThread();
  StopAndJoinRecordedDataThread();
  CancelLibraryRecordings(CaptureLibrary, MainWindowLibHandle());
  StopAndJoinCaptureThread(CaptureLibrary, MainWindowLibHandle());
  StopAndJoinQtBuildThread();
  return stillRunning;
}
