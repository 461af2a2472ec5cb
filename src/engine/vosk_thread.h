#pragma once
// TVoskThread: the worker of one connection of a running task, on its own std::thread with its
// own ThreadQueue. The main window creates it (suspended) on WM_STARTDOWNTHREAD, sets the
// creation fields and resumes it; the thread runs download attempts, does the end-of-task
// bookkeeping, posts WM_VOSKTHREADENDED and ends. The main window then joins it.
//
// The transfer itself is done by a stream driver (engine/stream_driver.h), looked up by the
// task's stream kind and the address's scheme class; the driver prepares the attempt, its
// session owns the protocol state of the run and its completion ends the attempt. This object
// keeps the worker's identity, queue and slot and the conventions every driver shares; joins
// and page readers are hooks (TVoskHooks).
//
// Threads: the creation fields are set before Resume. CurActivity, Waiting, ReConnFlag and
// Phase are read by the main thread's stop handler and watchdog (atomics or locked text).
// Another thread never touches a driver's client or socket: it calls AbortClient or PostQuit,
// which post to the worker's queue. Task data is addressed by TaskNo/ConnNo under DownTaskLock.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_queue.h"
#include "tasks/run_options.h"

class TStreamDriver;

// TVoskThread.StartMode values are StartModeValues (view/main_messages.h): 1 fresh, 2 resume,
// 3 extra connection.

// TVoskThread.CurActivity.
namespace ActivityValues {
inline constexpr uint8_t Idle = 0;
inline constexpr uint8_t HttpTransfer = 1;
inline constexpr uint8_t FtpTransfer = 2;
inline constexpr uint8_t StreamSession = 3;
}  // namespace ActivityValues

// TVoskThread.Waiting.
namespace WaitingValues {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t RetryWait = 1;
inline constexpr uint8_t CreatingFile = 2;  // the watchdog leaves the connection alone
}  // namespace WaitingValues

// A short text that one thread writes and others read (the protocol phase).
class TSharedText {
 public:
  TSharedText& operator=(const std::string& s) {
    std::lock_guard<std::mutex> g(m_);
    text_ = s;
    return *this;
  }
  std::string Get() const {
    std::lock_guard<std::mutex> g(m_);
    return text_;
  }
  bool operator==(const std::string& s) const {
    std::lock_guard<std::mutex> g(m_);
    return text_ == s;
  }

 private:
  mutable std::mutex m_;
  std::string text_;
};

class TVoskThread;

// The worker's hooks around the transfer. Every entry runs on the worker thread.
struct TVoskHooks {
  using Driver = std::function<void(TVoskThread&)>;
  using PageReader = std::function<std::string(TVoskThread&)>;

  // Joins of recorded parts (FinishTask kinds 2 and 3), by task number (the merge thread calls
  // them too): true when the whole file is under its final name, else false with the status
  // text. stop (may be null) is looked at while the join runs: a join it stops leaves every
  // file as it was and gives false with an empty text.
  using PartJoin = std::function<bool(int32_t taskNo, const std::atomic<bool>* stop, std::string& failure)>;
  PartJoin JoinAsfParts;
  PartJoin JoinRealParts;
  // Page readers of the page refresh: the media address of a finished Flash video page, and the
  // stream address of a finished page of the audio-sharing site. Empty text: no address.
  PageReader ReadVideoPage;
  PageReader ReadAudioSharePage;
};

// The hooks in use: a snapshot, safe to keep while others are installed.
std::shared_ptr<const TVoskHooks> GetVoskHooks();
// Installs hooks (joins left empty stay missing; empty page readers get the defaults).
void SetVoskHooks(const TVoskHooks& hooks);
// The built-in hooks: the default page readers, no joins.
TVoskHooks DefaultVoskHooks();

// Host of the audio-sharing site whose pages the page refresh reads; empty, nothing in the
// program sets it (the rule is off without it). Compared in lower case.
extern std::string AudioShareHost;

// A re-fetch thread runs (one at a time).
extern std::atomic<bool> RefetchThreadBusy;

class TVoskThread : public std::enable_shared_from_this<TVoskThread> {
 public:
  // Created suspended: set the creation fields, then Resume.
  static std::shared_ptr<TVoskThread> Create();
  ~TVoskThread();
  TVoskThread(const TVoskThread&) = delete;
  TVoskThread& operator=(const TVoskThread&) = delete;

  // Starts the thread body. Once only.
  void Resume();
  // True once the body has run to its end (after WM_VOSKTHREADENDED was posted).
  bool Ended() const { return ended_.load(); }
  // Resumed and not yet at its end.
  bool Running() const { return started_.load() && !ended_.load(); }
  // Waits for the thread to end; nothing when it never started or is the calling thread.
  void Join();
  // The worker's message queue (its sockets and waits run on it).
  ThreadQueue& Queue() { return queue_; }

  // ---- Creation fields (set before Resume) ----
  int32_t StartMode = 0;   // StartModeValues
  int32_t ConnNo = 0;      // 1-based connection number
  int32_t TaskNo = 0;      // 1-based task number (a driver that takes tasks over may switch it)
  std::atomic<uint8_t> ReConnFlag{0};
  TSharedText Phase;       // two-character protocol phase, read by its session only
  // The session's stream data flows (its data phase); the watchdog reads it. Sessions set it as
  // they enter and leave their data phase; each attempt starts with it clear.
  std::atomic<bool> InDataPhase{false};
  int32_t ThreadSlot = 0;  // 1-based slot in VoskThreads
  uint8_t RefetchThread = 0;
  int32_t RefetchChildTaskNo = 0;

  // ---- The attempt (worker thread) ----
  int32_t SchemeClass = 0;      // SchemeClassValues the attempt's driver was looked up by
  // Set by a completion: run the task again as a stream recording.
  uint8_t RestartAsStream = 0;
  // A media check's outcome (its result, the addresses of its metafile or why it failed) went
  // to the checker's status line.
  bool CheckAnswered = false;
  // The options of the attempt: copied at Create and again as each attempt starts; drivers and
  // sessions read these, never the option globals.
  TRunOptions RunOptions = TakeRunOptions();

  // ---- Read by the main thread (stop handler, watchdog) ----
  std::atomic<uint8_t> CurActivity{0};  // ActivityValues
  std::atomic<uint8_t> Waiting{0};      // WaitingValues
  Event WaitEvent;                      // manual-reset; set to end a retry wait early

  // ---- Body ----
  void Execute();
  void RunDownloadAttempt();

  // ---- Conventions for the drivers (worker thread) ----
  // Retry wait: Waiting 1, LastTick stamped, waits up to ms on WaitEvent or any message to the
  // thread (the message stays queued), then Waiting 0 and LastTick stamped again. A connection
  // already stopped does not wait. Returns true when the connection's state is 0 (stopped).
  bool RetryWait(uint32_t ms);
  // RetryWait for RunOptions.RetryWaitTime seconds.
  bool RetryWaitDefault();
  // The connection's SavePimDownLog.ConnState, read and written under DownTaskLock.
  int32_t GetConnState() const;
  void SetConnState(int32_t state);
  // SetConnState, except that a stop already set stays: false then.
  bool SetConnStateUnlessStopped(int32_t state);
  // Stamps the connection's SavePimDownLog.LastTick with GetTickCount64 (0: clears it).
  void StampLastTick(bool clear = false);
  // The function that aborts the driver's running client; runs on the worker thread when
  // another thread asks for an abort. Install it while the client exists, clear it after.
  void SetClientAbort(std::function<void()> abort);
  // Restarts the task from this connection: gives this connection's running count back first
  // (so the new thread is not refused as one connection too many), then posts
  // WM_STARTDOWNTHREAD for connNo with the start mode.
  void PostRestart(int32_t connNo, int32_t startMode);
  // Gives back this attempt's running connection (RunningPimsQuan and the active key) once;
  // later calls do nothing. Completions call it when they count the connection out.
  void UnregisterConnection();

  // ---- Requests from other threads ----
  // Sets WaitEvent when the thread sleeps in a retry wait; true when it did.
  bool WakeWait();
  // Asks the worker to abort its client (nothing when the driver installed no abort).
  void AbortClient();
  bool HasClient() const;
  // Posts WM_QUIT to the worker's queue: ends the message loop a stream driver waits in.
  void PostQuit();
  // A stream driver sets this while its socket exists (WM_QUITTHREADSOCKET needs one).
  std::atomic<bool> HasSocket{false};

  // ---- Connection helpers ----
  int64_t LookupStreamStartTime(int32_t key, int64_t value);
  static std::string EscapeUrl(const std::string& text);
  static std::string ResolveHostToIp(const std::string& host);
  static int32_t FindFirstOpenMirror(int32_t taskNo);
  static int32_t FindMirror(int32_t taskNo, const std::string& url);
  void RefreshTaskRow();
  void FinishTask(int32_t kind);  // 2 ASF parts, 3 RealMedia parts
  // The connection log: nothing is kept; the line goes to the task log sink.
  static void AddTaskLog(int32_t taskIndex, int32_t connIndex, int32_t kind, const std::string& text);
  // This connection's log call (task and connection of the thread).
  void Log(int32_t kind, const std::string& text) const;
  // A media check's outcome: shown in the checker's status line and noted (CheckAnswered).
  void AnswerCheck(const std::string& text);

 private:
  TVoskThread() = default;
  void Body();
  void ReleaseResources();
  // Dispatch helpers of one attempt.
  void CloseAttempt(const TStreamDriver& driver, bool handedOn);
  void FinishDownloadAttempt(const TStreamDriver& driver, bool handedOn);
  void FinishSelfCountedAttempt();
  void RefuseGeneralTask();
  void FailMissingDriver(const char* what);
  // Ends the run in error, text added to the task's status and logged.
  void FailRun(const std::string& text);
  bool PageRefresh(const TVoskHooks& hooks, bool& restart);
  void EndMediaCheckRun();
  void EndOfTaskBlock();

  ThreadQueue queue_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> ended_{false};
  mutable std::mutex abort_lock_;
  std::shared_ptr<std::function<void()>> client_abort_;
  // This attempt has counted the connection as running and not yet given it back.
  bool registered_ = false;
  // The last page read of the page refresh gave an empty address.
  bool page_read_empty_ = false;
};

// The one give-back of a task run, idempotent: when the task is still in RunningTasks it leaves
// it, RunningTaskQuan drops by one (not for media checks), a station recording's station loses
// one new recording, the site entry one running task, and an RTMP task frees its run slot.
// Returns true when it gave the run back. Takes DownTaskLock.
bool ReleaseRunningTask(int32_t taskNo);
// The opposite, for a task that a worker starts again by itself (the MP3-stream restart).
void ReacquireRunningTask(int32_t taskNo);

// The status line of the streaming checker, set on the main thread.
void ShowCheckerStatus(const std::string& text);
