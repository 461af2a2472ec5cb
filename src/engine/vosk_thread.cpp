/*
 * Runs one connection of a task on its own thread. Resume starts Body, which calls Execute; each
 * round of its loop makes one RunDownloadAttempt, where the task's kind and address class pick a
 * driver, its session runs, and CloseAttempt settles the counts. PageRefresh or RestartAsStream
 * may then ask for another round, and EndOfTaskBlock comes last. Connections are counted in
 * RunningPimsQuan and runs in RunningTasks; registered_ and the removal from RunningTasks keep
 * either from being given back twice. Aborts and quits reach the thread through its message queue,
 * and a retry wait is woken through WaitEvent.
 */
#include "engine/vosk_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "actions/add_task.h"
#include "engine/merge_thread.h"
#include "engine/run_address.h"
#include "engine/vosk_completion.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "platform/utf8_text.h"
#include "stations/checker_globals.h"
#include "stations/station_table.h"
#include "tasks/active_conn_keys.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_clock.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/task_view.h"

std::string AudioShareHost;
std::atomic<bool> RefetchThreadBusy{false};

namespace {

// Guards only the pointer. The hook set it points to is constant and replaced whole, so a thread
// keeps using the set it took even if another is installed.
std::mutex g_hooks_lock;
std::shared_ptr<const TVoskHooks> g_hooks;

std::string Trim(const std::string& s) { return sqtext::TrimOf(s, " \t\r\n"); }

using sqtext::StartsWithNoCase;

// Seconds since midnight of "hh:mm[:ss]"; -1 when it does not read.
int32_t SecondsOfDay(const std::string& text) {
  int h = 0, m = 0, s = 0;
  int n = std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s);
  // Seconds may be missing and stay 0: "23:30" gives 84600 and "23:30:15" gives 84615. One number
  // alone, or a part out of range, gives -1.
  if (n < 2 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
  return h * 3600 + m * 60 + s;
}

bool IsGeneralKind(uint8_t kind) {
  return kind == StreamKindValues::GeneralFile || kind == StreamKindValues::Mp3Stream ||
         kind == StreamKindValues::FlashVideo;
}

// What a missing driver is called in its failure text.
const char* DriverNameOf(uint8_t kind, int32_t schemeClass) {
  if (IsGeneralKind(kind)) return schemeClass == SchemeClassValues::Ftp ? "FTP" : "HTTP";
  switch (kind) {
    case StreamKindValues::WindowsMedia: return "Windows Media";
    case StreamKindValues::RealMedia: return "RealMedia";
    case StreamKindValues::QuickTime: return "QuickTime";
    case StreamKindValues::Rtmp: return "RTMP";
    default: return "this stream kind";
  }
}

void RefreshCategoryTreeLater() {
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}

}  // namespace

// ---- Hooks ----

TVoskHooks DefaultVoskHooks() {
  TVoskHooks d;
  d.ReadVideoPage = DefaultReadVideoPage;
  d.ReadAudioSharePage = DefaultReadAudioSharePage;
  return d;
}

std::shared_ptr<const TVoskHooks> GetVoskHooks() {
  std::lock_guard<std::mutex> g(g_hooks_lock);
  if (!g_hooks) g_hooks = std::make_shared<const TVoskHooks>(DefaultVoskHooks());
  return g_hooks;
}

void SetVoskHooks(const TVoskHooks& hooks) {
  TVoskHooks d = hooks;
  // Missing page readers get the built-in ones. The part joiners have no built-in version, so an
  // empty one stays empty and FinishTask reports a failure for it.
  if (!d.ReadVideoPage) d.ReadVideoPage = DefaultReadVideoPage;
  if (!d.ReadAudioSharePage) d.ReadAudioSharePage = DefaultReadAudioSharePage;
  auto next = std::make_shared<const TVoskHooks>(std::move(d));
  std::lock_guard<std::mutex> g(g_hooks_lock);
  g_hooks = std::move(next);
}

// ---- Life cycle ----

std::shared_ptr<TVoskThread> TVoskThread::Create() {
  // The object must be owned by a shared_ptr, because Resume and AbortClient call shared_from_this
  // and weak_from_this.
  return std::shared_ptr<TVoskThread>(new TVoskThread());
}

TVoskThread::~TVoskThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // the last share went away on the thread itself, after its body
    else
      thread_.join();
  }
}

void TVoskThread::Resume() {
  if (started_.exchange(true)) return;
  // The exchange above lets only the first call start a thread. The lambda's own share keeps the
  // object alive until Body returns, even when the caller drops its share at once.
  thread_ = std::thread([self = shared_from_this()] { self->Body(); });
}

void TVoskThread::Join() {
  // A thread cannot join itself, so a call from the thread's own code returns without waiting.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TVoskThread::ReleaseResources() {
  SetClientAbort(nullptr);
  // Sessions (with their clients and sockets) ended with their attempts, on this thread.
  HasSocket = false;
}

void TVoskThread::Body() {
  ThreadQueue::BindCurrent(&queue_);
  try {
    Execute();
  } catch (...) {
    // Execute catches what an attempt raises; anything past that must not end the process.
    Log(TaskLogKind::Error, CaughtErrorText());
  }
  try {
    ReleaseResources();
  } catch (...) {
    Log(TaskLogKind::Error, CaughtErrorText());
  }
  if (RefetchThread) RefetchThreadBusy = false;
  if (ThreadSlot > 0) VoskThreads.SetBusy(ThreadSlot, 0);
  ThreadQueue::BindCurrent(nullptr);
  const int32_t taskNo = TaskNo;
  const int32_t slot = ThreadSlot;
  // Set before the message is posted, so its handler finds the flag already up. The slot and the
  // refetch flag were freed above, also after an exception in Execute.
  ended_ = true;
  // The main window joins the thread and resets the radio panel when it was the radio's task.
  MainWindowQueue::Instance().PostMessage(WM_VOSKTHREADENDED, taskNo, slot);
}

void TVoskThread::Execute() {
  const std::shared_ptr<const TVoskHooks> hooks = GetVoskHooks();
  // PageRefresh acts only while this count is 0 and raises it, so the page is read once per thread
  // run and the media fetched next is not taken for another page.
  WithTask(TaskNo, [&](DownTaskInfo& t) { t.SetReply(&TTaskReplyPart::PageReadQuan, 0); });
  bool restart;
  do {
    restart = false;
    CurActivity = ActivityValues::Idle;
    RunDownloadAttempt();
    CurActivity = ActivityValues::Idle;

    uint8_t taskKind = 0;
    int32_t state = 0;
    std::string source;
    const bool known = WithTask(TaskNo, [&](DownTaskInfo* t) {
      taskKind = t->TaskKind;
      source = t->SourceURL;
    });
    if (!known) break;
    if (taskKind == TaskKindValues::MediaCheck) {
      EndMediaCheckRun();
      CheckerTaskNo = 0;
      ViewRequest([](CheckerRequests& v) { v.SetCheckerButtonCaption(TxtChkCheck); });
    }
    if (RefetchThread) WithTask(RefetchChildTaskNo, [](DownTaskInfo& child) { child.RefetchAsked = 0; });
    try {
      if (PageRefresh(*hooks, restart)) restart = true;
    } catch (...) {
      Log(TaskLogKind::Error, CaughtErrorText());
    }
    WithTask(TaskNo, [&](DownTaskInfo& t) { state = t.State; });
    // Only the first connection writes history, so a task with several connections gets one entry
    // per round.
    if (ConnNo == 1) {
      std::string text;
      switch (state) {
        case StateValues::Finished: text = "Download Finished"; break;
        case StateValues::Stopped: text = "Download Stop"; break;
        case StateValues::Error: text = "Download Error"; break;
        default: text = "Download ??? code " + std::to_string(state); break;
      }
      AddHistory(TaskNo, source, text, 0);
    }
    if (RestartAsStream) {
      // The file at LocalPath goes and the address returns to SourceURL, dropping a redirect of
      // the earlier try. SetRunEndState had given the run back, so it is counted again here; the
      // next attempt clears RestartAsStream before its driver runs, which keeps the loop from
      // repeating for ever.
      WithTask(TaskNo, [&](DownTaskInfo* t) {
        t->RedirectURL = t->SourceURL;
        if (!t->LocalPath.empty() && PathExists(t->LocalPath)) unlink(t->LocalPath.c_str());
        ReacquireRunningTask(TaskNo);
        restart = true;
      });
    }
  } while (restart);
  EndOfTaskBlock();
}

// Before the window may start another check: a run that showed no outcome and that the user
// did not stop says it failed, and the folder of what it fetched goes with all it holds.
void TVoskThread::EndMediaCheckRun() {
  bool stopped = false;
  std::string folder;
  WithTask(TaskNo, [&](const DownTaskInfo& t) {
    stopped = t.UserStopped != 0;
    folder = t.SaveFolder;
  });
  if (!CheckAnswered && !stopped) AnswerCheck(TxtChkFailedToGetTheStreamingMedia);
  RemoveCheckFolder(folder);
}

// Turns a finished page download into the download of the media it names. The task is checked
// under the lock, the page is read by a hook without it, and the record is then reset under the
// lock; true means the loop must run again.
bool TVoskThread::PageRefresh(const TVoskHooks& hooks, bool& restart) {
  page_read_empty_ = false;
  bool flashPage = false;
  bool audioPage = false;
  WithTask(TaskNo, [&](DownTaskInfo* t) {
    if (t->State != StateValues::Finished || t->ReadReply().PageReadQuan != 0) return;
    if (t->StreamKind == StreamKindValues::FlashVideo) {
      flashPage = true;
    } else if (t->StreamKind == StreamKindValues::GeneralFile && !AudioShareHost.empty()) {
      std::string src = sqtext::LowerCase(t->SourceURL);
      std::string host = sqtext::LowerCase(AudioShareHost);
      std::string bare = host.rfind("www.", 0) == 0 ? host.substr(4) : host;
      audioPage = src.find(bare) != std::string::npos;
    }
  });
  if (!flashPage && !audioPage) return false;
  std::string address;
  if (flashPage && hooks.ReadVideoPage) address = Trim(hooks.ReadVideoPage(*this));
  if (audioPage && hooks.ReadAudioSharePage) address = hooks.ReadAudioSharePage(*this);
  page_read_empty_ = address.empty();
  return WithTask(TaskNo, [&](DownTaskInfo* t) {
    // Counted even when no usable address was found, so the page is not read again.
    t->Reply().PageReadQuan += 1;
    if (sqtext::LowerCase(address.substr(0, 7)) != "http://") return false;
    t->MediaURL = LowerUrlScheme(address);
    StartMode = StartModeValues::Fresh;
    ReConnFlag = 0;
    t->State = StateValues::Running;
    GetTaskStatusText(TaskNo, t->StatusText);
    t->RedirectURL.clear();
    t->Resumable = 1;
    // The old counts must go: RunDownloadAttempt refuses to start while RunningPimsQuan has
    // reached PimsQuan. The run itself is still counted, because SetRunEndState held it back.
    t->RunningPimsQuan = 0;
    t->SegmentQuan = 0;
    t->Segments.clear();
    t->TotalSize = 0;
    t->BytesReceived = 0;
    // A name the user gave stays. Otherwise the title "Song" becomes "Song.MP4" from a video page
    // or "Song.mp3" from the audio page, and without a title the name comes from the media
    // address.
    if (t->UserFileName.empty()) {
      // The title read as UTF-8, without control characters, cut as a song's title is.
      const std::string title = WithoutLeadingDots(sqtext::CutNameBase(t->PageTitle));
      if (!title.empty())
        t->FileName = title + (flashPage ? ".MP4" : ".mp3");
      else
        t->FileName = MakeSaveNameFromUrl(t->MediaURL);
      t->LocalPath = t->SaveFolder + (t->SiteSubFolder ? MakeSiteSubFolder(t->SourceURL) : std::string()) +
                     t->FileName;
    }
    RefreshCategoryTreeLater();
    RefreshTaskRow();
    restart = true;
    return true;
  }).value_or(false);
}

void TVoskThread::EndOfTaskBlock() {
  bool allDone = false;
  bool balloon = false;
  std::string balloonText;
  const bool known = WithTask(TaskNo, [&](DownTaskInfo* t) {
    // A run that no connection serves any more and that is not running again is given back
    // here when its completion did not (one give-back per run; see ReleaseRunningTask).
    if (t->RunningPimsQuan <= 0 && t->State != StateValues::Running &&
        t->State != StateValues::Waiting && t->State != StateValues::WaitingQueued)
      ReleaseRunningTask(TaskNo);
    RefreshTaskNode(TaskNo);

    // Station continuation.
    if (!t->CategoryKey.empty() && t->CategoryKey[0] == '!' && (t->Icy().IcyReply || t->ReadStream().IsLive == 1) &&
        t->UserStopped == 0) {
      int32_t entry = StationEntryOf(*t);
      TLiveBroadcaseInfo* st = entry > 0 ? LiveBroadcast(entry) : nullptr;
      if (st != nullptr && st->LBContinueLive) {
        std::tm now = TaskLocalNow();
        int32_t nowSecs = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec;
        int32_t endSecs = SecondsOfDay(st->LBEndTime);
        // With LBScheMode 0 the end time does not matter. Otherwise an end of "22:00" (79200)
        // still lets the recording continue at 21:30 (77400) but not at 22:30 (81000), and an
        // unreadable end time, -1, ends it.
        if (st->LBScheMode == 0 || (endSecs >= 0 && endSecs >= nowSecs)) {
          st->LBRecTimeDone = 0;
          st->LBRecSizeDone = 0;
          std::string id = Trim(t->CategoryKey.substr(1));
          std::string url = Trim(st->LBURL);
          // The continuation is a new task in the station's category, not a restart of this one,
          // so the station's done time and size begin at 0 and its recording counts rise.
          AddDownTask({.Url = url, .Category = "!" + id, .QueuePos = 1, .StartNow = true, .StopAtEnd = 1});
          st->LBRecQuan += 1;
          st->LBNewRecQuan += 1;
          st->LBRecTotal += 1;
        }
      }
    }

    if (RunningTaskQuan < MaxDownTaskQuan)
      MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);

    if (t->TaskKind == TaskKindValues::Normal && WaitingTaskQuan + RunningTaskQuan <= 0) allDone = true;

    if ((t->State == StateValues::Finished || t->State == StateValues::Merging) && t->IsFolder == 0 &&
        (t->CategoryKey != "16" || t->ReadPodcast().PodcastTaskID != 0) && t->TaskKind != TaskKindValues::MediaCheck &&
        !DisableBalloon) {
      balloon = true;
      // The desktop's notification service may keep the text: no login in it.
      const std::string url = UrlWithoutLogin(t->SourceURL).substr(0, 50);
      balloonText = "FileName: " + t->FileName + "\r" + "URL: " + url;
    }
  });
  if (!known) return;
  // Posted after the lock: the main thread may take DownTaskLock in its handler.
  if (allDone) MainWindowQueue::Instance().PostMessage(WM_ALLTASKSDONE, 0, 0);
  if (balloon) {
    ViewRequest([text = std::move(balloonText)](TrayRequests& v) {
      v.ShowTrayBalloon("Download Finished", text, 10);
    });
  }
}

// ---- One attempt ----

void TVoskThread::UnregisterConnection() {
  // Several ending paths may reach this for one connection. The flag, tested under the lock, lets
  // only the first one lower the count.
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  if (!registered_) return;
  registered_ = false;
  WithTask(TaskNo, [](DownTaskInfo& t) { t.RunningPimsQuan -= 1; });
  RemoveActiveConnKey(TaskNo, ConnNo, ThreadSlot);
}

void TVoskThread::RunDownloadAttempt() {
  registered_ = false;
  InDataPhase = false;
  RunOptions = TakeRunOptions();
  try {
    if (RefetchThread) RefetchThreadBusy = true;
    const std::optional<bool> room = WithTask(TaskNo, [&](DownTaskInfo* t) {
      // With PimsQuan 4 and four connections counted, a fifth ends here. Nothing has been
      // registered yet, so there is nothing to give back.
      if (t->RunningPimsQuan < t->PimsQuan) return true;
      Log(TaskLogKind::Error, "Internal error");
      return false;
    });
    if (!room.value_or(false)) return;
    RestartAsStream = 0;
    WithTask(TaskNo, [&](DownTaskInfo* t) {
      // Only a fresh start works out the station's rule address; other start modes keep the
      // StationURL already stored.
      if (StartMode == StartModeValues::Fresh) {
        t->StationURL.clear();
        int32_t entry = StationEntryOf(*t);
        TLiveBroadcaseInfo* st = entry > 0 ? LiveBroadcast(entry) : nullptr;
        if (st != nullptr && st->LBRuleOn) {
          std::string url;
          BuildRuleURL(entry, url);
          t->StationURL = LowerUrlScheme(url);
        }
      }
    });
    uint8_t kind = 0;
    std::string url;
    WithTask(TaskNo, [&](DownTaskInfo* t) {
      AddActiveConnKey(TaskNo, ConnNo, ThreadSlot);
      t->RunningPimsQuan += 1;
      // Set in the same locked step as the count, so an exception later in the attempt makes
      // UnregisterConnection undo exactly what was added.
      registered_ = true;
      if (SavePimDownLog* c = ConnOf(t, ConnNo)) {
        c->SessionQuan = 0;
        c->ConnState = ConnStateValues::Starting;
        // Counted from now, so the watchdog does not take a connection that has not yet
        // stamped anything for a silent one.
        c->LastTick = GetTickCount64();
      }
      kind = t->StreamKind;
      url = RunAddressOf(*t);
    });
    RefreshTaskRow();
    switch (GetUrlProtocolKind(url)) {
      case prHttp: SchemeClass = SchemeClassValues::Http; break;
      case prFtp: SchemeClass = SchemeClassValues::Ftp; break;
      case prMms: SchemeClass = SchemeClassValues::Mms; break;
      case prRtsp: SchemeClass = SchemeClassValues::Rtsp; break;
      case prRtmp: SchemeClass = SchemeClassValues::Rtmp; break;
      default: break;  // unknown schemes keep the class
    }
    // A general download runs over HTTP or FTP only.
    if (IsGeneralKind(kind) && SchemeClass != SchemeClassValues::Http && SchemeClass != SchemeClassValues::Ftp) {
      RefuseGeneralTask();
      return;
    }
    // The start refused such a source address; this is the address the run asks for (a
    // relocation's to FTP too).
    if (IsUnsendableAddress(url)) {
      FailRun(TxtAddURLErrorNowSupportHTTPFTP);
      return;
    }
    const std::shared_ptr<const TStreamDriver> driver = FindStreamDriver(kind, SchemeClass);
    if (!driver) {
      FailMissingDriver(DriverNameOf(kind, SchemeClass));
      return;
    }
    driver->Prepare(*this);
    bool handedOn = false;
    {
      // The session and its protocol state end with the run, on this thread.
      std::unique_ptr<TDriverSession> session = driver->NewSession(*this);
      handedOn = session->Run() == TSessionEnd::HandedOn;
    }
    // Called once the session is destroyed, so a completion that renames the file runs after the
    // session has let go of its resources.
    CloseAttempt(*driver, handedOn);
  } catch (...) {
    Log(TaskLogKind::Error, TxtFindErrorOccured);
    WithTask(TaskNo, [&](DownTaskInfo* t) {
      t->State = StateValues::Stopped;
      GetTaskStatusText(TaskNo, t->StatusText);
      if (SavePimDownLog* c = ConnOf(t, ConnNo)) {
        if (c->ConnState != ConnStateValues::Finished) c->ConnState = ConnStateValues::Stopped;
        c->LastTick = 0;
      }
      // Must come before the test below, which has to see the count without this connection.
      UnregisterConnection();
      // The task must not stay counted as running once none of its connections runs.
      if (t->RunningPimsQuan <= 0) ReleaseRunningTask(TaskNo);
      RefreshCategoryTreeLater();
    });
  }
}

void TVoskThread::CloseAttempt(const TStreamDriver& driver, bool handedOn) {
  // The driver says who gives the connection back: for Download it is done here before the
  // completion, for SelfCounted the driver has lowered the count itself, and for Stream the
  // completion runs first and may do it.
  switch (driver.Close()) {
    case TAttemptClose::Download: FinishDownloadAttempt(driver, handedOn); break;
    case TAttemptClose::SelfCounted: FinishSelfCountedAttempt(); break;
    case TAttemptClose::Stream:
      CurActivity = ActivityValues::Idle;
      driver.Complete(*this);
      // A completion that left the connection counted gives it back here.
      UnregisterConnection();
      break;
  }
}

void TVoskThread::FinishDownloadAttempt(const TStreamDriver& driver, bool handedOn) {
  CurActivity = ActivityValues::Idle;
  int32_t othersRunning = 0;
  {
    // Giving back and reading the rest is one step. If two connections end together, one sees 1
    // and leaves, the other sees 0 and completes; with separate locks both could see 0.
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    UnregisterConnection();
    const bool known = WithTask(TaskNo, [&](DownTaskInfo* t) {
      // A run handed on has posted its restart with the connection stopped: the record is the
      // new run's now, which may have begun already.
      SavePimDownLog* c = handedOn ? nullptr : ConnOf(t, ConnNo);
      if (c != nullptr) {
        if (c->ConnState != ConnStateValues::Finished) c->ConnState = ConnStateValues::Stopped;
        c->LastTick = 0;
      }
      if (handedOn)
        t->LiveStream.reset();
      else
        othersRunning = t->RunningPimsQuan;
    });
    if (!known || handedOn) return;
  }
  if (othersRunning > 0) {
    RefreshCategoryTreeLater();
    return;
  }
  driver.Complete(*this);
}

void TVoskThread::FinishSelfCountedAttempt() {
  CurActivity = ActivityValues::Idle;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // RunningPimsQuan is left alone, since this kind of driver counts for itself. Clearing the
    // flag makes a later UnregisterConnection do nothing, so the key is removed here instead.
    registered_ = false;
    WithTask(TaskNo, [&](DownTaskInfo* t) {
      if (SavePimDownLog* c = ConnOf(t, ConnNo)) c->LastTick = 0;
    });
    RemoveActiveConnKey(TaskNo, ConnNo, ThreadSlot);
    WithTask(TaskNo, [](const DownTaskInfo& t) { RecountFinishedTaskCategory(t); });
  }
  RefreshCategoryTreeLater();
}

void TVoskThread::RefuseGeneralTask() {
  Log(TaskLogKind::Info,
      "This URL is streaming media URL, please update it to streaming media downloads.");
  WithTask(TaskNo, [&](DownTaskInfo* t) {
    t->State = StateValues::Stopped;
    GetTaskStatusText(TaskNo, t->StatusText);
    if (SavePimDownLog* c = ConnOf(t, ConnNo)) c->ConnState = ConnStateValues::Stopped;
    UnregisterConnection();
    if (t->RunningPimsQuan <= 0) ReleaseRunningTask(TaskNo);
  });
  RefreshCategoryTreeLater();
}

void TVoskThread::FailMissingDriver(const char* what) {
  FailRun(std::string("No downloader for ") + what + " in this build.");
}

void TVoskThread::FailRun(const std::string& text) {
  Log(TaskLogKind::Error, text);
  WithTask(TaskNo, [&](DownTaskInfo* t) {
    t->State = StateValues::Error;
    GetTaskStatusText(TaskNo, t->StatusText);
    t->StatusText += " " + text;
    if (SavePimDownLog* c = ConnOf(t, ConnNo)) {
      c->ConnState = ConnStateValues::Error;
      c->LastTick = 0;
    }
    UnregisterConnection();
    if (t->RunningPimsQuan <= 0) ReleaseRunningTask(TaskNo);
  });
  CurActivity = ActivityValues::Idle;
  RefreshCategoryTreeLater();
}

// ---- Conventions for the drivers ----

int32_t TVoskThread::GetConnState() const {
  // A missing task or connection record reads as Stopped, so a driver that polls this state ends
  // instead of going on for a task that is gone.
  return WithTask(TaskNo, [&](DownTaskInfo* t) -> int32_t {
    const SavePimDownLog* c = ConnOf(t, ConnNo);
    return c != nullptr ? c->ConnState : ConnStateValues::Stopped;
  }).value_or(ConnStateValues::Stopped);
}

void TVoskThread::SetConnState(int32_t state) {
  WithTask(TaskNo, [&](DownTaskInfo* t) {
    if (SavePimDownLog* c = ConnOf(t, ConnNo)) c->ConnState = state;
  });
}

// Test and change happen in one locked step, so a stop that lands just before is kept and not
// overwritten by the driver's next state.
bool TVoskThread::SetConnStateUnlessStopped(int32_t state) {
  return WithTask(TaskNo, [&](DownTaskInfo* t) {
    SavePimDownLog* c = ConnOf(t, ConnNo);
    if (c == nullptr || c->ConnState == ConnStateValues::Stopped) return false;
    c->ConnState = state;
    return true;
  }).value_or(false);
}

void TVoskThread::StampLastTick(bool clear) {
  WithTask(TaskNo, [&](DownTaskInfo* t) {
    if (SavePimDownLog* c = ConnOf(t, ConnNo)) c->LastTick = clear ? 0 : GetTickCount64();
  });
}

// Returns true when the connection was stopped, which tells the caller to give up. LastTick is
// stamped before and after the wait, so the watchdog's count starts afresh for the next try.
bool TVoskThread::RetryWait(uint32_t ms) {
  Waiting = WaitingValues::RetryWait;
  StampLastTick();
  WaitEvent.Reset();
  // The stop handler writes the state before it looks at Waiting, so a stop that came before
  // the reset above is seen here and one that comes after sets the event.
  if (GetConnState() != ConnStateValues::Stopped) queue_.MsgWait(&WaitEvent, ms);
  Waiting = WaitingValues::None;
  StampLastTick();
  return GetConnState() == ConnStateValues::Stopped;
}

bool TVoskThread::RetryWaitDefault() {
  // Worked out in 64 bits: 30 seconds gives 30000, while 3000000 seconds gives 3000000000 and is
  // cut to 2147483647. A negative setting means no wait.
  int64_t ms = static_cast<int64_t>(RunOptions.RetryWaitTime) * 1000;
  if (ms < 0) ms = 0;
  if (ms > 0x7fffffff) ms = 0x7fffffff;
  return RetryWait(static_cast<uint32_t>(ms));
}

void TVoskThread::SetClientAbort(std::function<void()> abort) {
  // Held by shared pointer so that AbortClient's copy stays valid if the function is replaced or
  // cleared during the call.
  std::shared_ptr<std::function<void()>> next;
  if (abort) next = std::make_shared<std::function<void()>>(std::move(abort));
  std::lock_guard<std::mutex> g(abort_lock_);
  client_abort_ = std::move(next);
}

bool TVoskThread::HasClient() const {
  std::lock_guard<std::mutex> g(abort_lock_);
  return client_abort_ != nullptr;
}

void TVoskThread::AbortClient() {
  TMessage m;
  // The message holds only a weak reference, so a queued abort does not keep an ended thread
  // object alive.
  std::weak_ptr<TVoskThread> weak = weak_from_this();
  m.Call = [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<std::function<void()>> abort;
    {
      std::lock_guard<std::mutex> g(self->abort_lock_);
      // Copied out so that the call runs without abort_lock_; the function may then call
      // SetClientAbort without deadlock.
      abort = self->client_abort_;
    }
    if (abort && *abort) (*abort)();
  };
  queue_.Post(std::move(m));
}

bool TVoskThread::WakeWait() {
  if (Waiting != WaitingValues::RetryWait) return false;
  WaitEvent.Set();
  return true;
}

void TVoskThread::PostQuit() { queue_.Post(WM_QUIT); }

void TVoskThread::PostRestart(int32_t connNo, int32_t startMode) {
  // The connection is given back before the restart is posted. With PimsQuan 1, a new thread that
  // found the old one still counted would be refused by RunDownloadAttempt.
  UnregisterConnection();
  MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, TaskNo, EncodeConnStart(connNo, startMode));
}

// ---- Connection helpers ----

int64_t TVoskThread::LookupStreamStartTime(int32_t key, int64_t value) {
  // Returns the time first stored for a key, or -1 when this call stores it: (2, 500) gives -1,
  // and a later (2, 900) gives 500. Entries past the smaller of count and vector size are cut
  // before the new one is added, so that both agree again.
  return WithTask(TaskNo, [&](DownTaskInfo* t) -> int64_t {
    int32_t n = std::min<int32_t>(t->ReadStream().FirstTimeQuan, static_cast<int32_t>(t->FirstTimes.size()));
    for (int32_t i = 0; i < n; ++i)
      if (t->FirstTimes[static_cast<size_t>(i)].StreamNo == key) return t->FirstTimes[static_cast<size_t>(i)].FirstTime;
    t->FirstTimes.resize(static_cast<size_t>(n));
    t->FirstTimes.push_back(TStreamFirstTime{key, value});
    t->Stream().FirstTimeQuan = n + 1;
    return -1;
  }).value_or(-1);
}

std::string TVoskThread::EscapeUrl(const std::string& text) { return EscapeRequestBlanks(text); }

std::string TVoskThread::ResolveHostToIp(const std::string& host) {
  if (host.empty()) return {};
  addrinfo hints {};
  // Asking for IPv4 only makes the cast to sockaddr_in below valid. The address bytes stand in
  // network order, so printing them in memory order gives the dotted form.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {};
  std::string out;
  const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  const auto* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  out = buf;
  freeaddrinfo(res);
  return out;
}

int32_t TVoskThread::FindFirstOpenMirror(int32_t taskNo) {
  if (taskNo <= 0) return 0;
  return WithTask(taskNo, [](const DownTaskInfo* t) {
    int32_t n = std::min<int32_t>(t->MirrorQuan, static_cast<int32_t>(t->Mirrors.size()));
    for (int32_t i = 0; i < n; ++i) {
      int32_t s = t->Mirrors[static_cast<size_t>(i)].MirrorState;
      // States 3 and 4 rule a mirror out. The result counts from 1, so 0 can mean that none is
      // left.
      if (s != 3 && s != 4) return i + 1;
    }
    return 0;
  }).value_or(0);
}

int32_t TVoskThread::FindMirror(int32_t taskNo, const std::string& url) {
  return WithTask(taskNo, [&](const DownTaskInfo* t) {
    const std::string want = sqtext::UpperCase(url);
    int32_t n = std::min<int32_t>(t->MirrorQuan, static_cast<int32_t>(t->Mirrors.size()));
    for (int32_t i = 0; i < n; ++i)
      if (sqtext::UpperCase(t->Mirrors[static_cast<size_t>(i)].MirrorURL) == want) return i + 1;
    return 0;
  }).value_or(0);
}

void TVoskThread::RefreshTaskRow() {
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RepaintTaskNode(TaskNo);
}

void TVoskThread::FinishTask(int32_t kind) {
  const std::shared_ptr<const TVoskHooks> hooks = GetVoskHooks();
  std::string failure;
  if (kind == 2 || kind == 3) {
    const TVoskHooks::PartJoin& join = kind == 2 ? hooks->JoinAsfParts : hooks->JoinRealParts;
    // From here a non-empty failure text is the only sign of failure, so a missing joiner or one
    // that fails without a text gets a general one. Kinds other than 2 and 3 have nothing to join.
    if (!join || (!join(TaskNo, nullptr, failure) && failure.empty())) failure = "Failed to join the parts";
  }
  // The task leaves the merge queue: the merge thread has nothing more to do for it.
  FinishMergeEntry(TaskNo);
  RefreshCategoryTreeLater();
  WithTask(TaskNo, [&](DownTaskInfo* t) {
    if (!failure.empty()) {
      // The parts stay for another try.
      t->State = StateValues::Error;
      t->StatusText = failure;
      return;
    }
    t->State = StateValues::Finished;
    GetTaskStatusText(TaskNo, t->StatusText);
    RecountFinishedTaskCategory(*t);
  });
}

void TVoskThread::AddTaskLog(int32_t taskIndex, int32_t connIndex, int32_t kind, const std::string& text) {
  EmitTaskLogLine(taskIndex, connIndex, kind, text);
}

void TVoskThread::Log(int32_t kind, const std::string& text) const {
  // Task 5, connection 2 logs as 4 and 1; connection number 0 logs as 0 and not as -1.
  AddTaskLog(TaskNo - 1, ConnNo > 0 ? ConnNo - 1 : 0, kind, text);
}

void TVoskThread::AnswerCheck(const std::string& text) {
  // Keeps EndMediaCheckRun from replacing this answer with its failure text.
  CheckAnswered = true;
  ShowCheckerStatus(text);
}

void ShowCheckerStatus(const std::string& text) {
  ViewRequest([text](CheckerRequests& v) { v.SetCheckerStatus(text); });
}

// ---- Running counters of a task run ----

bool ReleaseRunningTask(int32_t taskNo) {
  return WithTask(taskNo, [&](DownTaskInfo* t) {
    // A task no longer in RunningTasks has been given back already, so a second call changes no
    // count. The task, station and site counts lowered below must match those ReacquireRunningTask
    // raises.
    if (!RunningTasks.Remove(taskNo)) return false;
    if (t->TaskKind != TaskKindValues::MediaCheck) RunningTaskQuan -= 1;
    if (int32_t entry = StationEntryOf(*t)) {
      if (TLiveBroadcaseInfo* st = LiveBroadcast(entry)) st->LBNewRecQuan -= 1;
    }
    if (int32_t site = FindSiteForTask(taskNo)) {
      TQKSiteInfo* s = SiteAt(site);
      if (s != nullptr && s->SiteRunningQuan > 0) s->SiteRunningQuan -= 1;
    }
    if (t->StreamKind == StreamKindValues::Rtmp) {
      if (t->ReadStream().RunSlot > 0) FreeRunSlot(t->ReadStream().RunSlot);
      // The slot number is set to 0 once freed, so the same slot cannot be freed again through
      // this task.
      t->Stream().RunSlot = 0;
      if (BusyRunSlotQuan > 0) BusyRunSlotQuan -= 1;
    }
    return true;
  }).value_or(false);
}

void ReacquireRunningTask(int32_t taskNo) {
  // Nothing here checks whether the run is already counted, so call this only after
  // ReleaseRunningTask has given it back; otherwise the counts rise twice for one run.
  WithTask(taskNo, [&](DownTaskInfo* t) {
    if (t->TaskKind != TaskKindValues::MediaCheck) RunningTaskQuan += 1;
    RunningTasks.Add(taskNo);
    if (int32_t entry = StationEntryOf(*t)) {
      if (TLiveBroadcaseInfo* st = LiveBroadcast(entry)) st->LBNewRecQuan += 1;
    }
    if (int32_t site = FindSiteForTask(taskNo)) {
      if (TQKSiteInfo* s = SiteAt(site)) s->SiteRunningQuan += 1;
    }
  });
}
