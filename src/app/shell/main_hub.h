#pragma once
// MainHub: the main window's handlers whose work is on the task model and the connection
// threads, without widgets. The Qt window forwards its messages (HandleMessage) and its two
// timers (CheckTimeoutThreadIDTimer every 2000 ms, StatTimerTimer every StatInterval seconds)
// and draws what the hub reports through MainView. Main thread only.
//
// The hub may take DownTaskLock: no worker waits on the main thread while it holds the lock
// (workers post their messages to the main window).
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/messages.h"

class MainView;
class TVoskThread;

// Time source of the watchdog and the station-end tests; tests install a fake.
class THubClock {
 public:
  virtual ~THubClock() = default;
  // Milliseconds, the scale of SavePimDownLog.LastTick (GetTickCount64).
  virtual uint64_t Tick() = 0;
  // Local date and time.
  virtual std::tm LocalNow() = 0;
};

// GetTickCount64 and TaskLocalNow.
class TSystemHubClock : public THubClock {
 public:
  uint64_t Tick() override;
  std::tm LocalNow() override;
};

// Window state the hub's handlers read; the window keeps it up to date.
struct TMainWindowState {
  bool ExitStarted = false;  // exit confirmed and running: the timers do nothing
  bool Capturing = false;    // the capture page captures: the status bar shows "Sniffing..."
  int32_t CurViewPage = 0;   // page in front: 0 downloads, 2 podcasts, 3 station manager, ...
  int32_t InfoTabMode = 0;   // detail tab shown; 0 the information tab
};

// The status bar's speed text: "0k/s" for 0, else bytes / 1024 with one decimal and "k/s".
std::string FormatSpeedText(int32_t bytesPerSecond);

class MainHub {
 public:
  static constexpr uint32_t CheckTimeoutInterval = 2000;  // ms

  // The clock defaults to the system's.
  explicit MainHub(MainView& view, std::shared_ptr<THubClock> clock = nullptr);
  ~MainHub();
  MainHub(const MainHub&) = delete;
  MainHub& operator=(const MainHub&) = delete;

  // Handles a message that is the hub's; false for any other (the window handles those).
  bool HandleMessage(const TMessage& m, int64_t& result);
  // The hub reports to this view from now on (one that shows nothing once the window is gone).
  void UseView(MainView& view) { view_ = &view; }

  // ---- Worker-thread messages ----
  void OnStartDownThread(int64_t wparam, int64_t lparam);
  void OnStopDownThread(int64_t wparam, int64_t lparam);
  void OnStartQueuedTasks();
  void OnRefetchParent(int64_t wparam);
  void OnQuitThreadSocket(int64_t wparam, int64_t lparam);
  void OnStartMerge(int64_t wparam);
  // Starts the QuickTime build of the tasks in QtBuildQueue off the main thread.
  void OnBuildQuickTimeFile();
  void OnAllTasksDone();
  void OnAddTaskLog(int64_t wparam, int64_t lparam);
  // A worker has ended: join it, drop its slot's share, reset the radio panel when the radio
  // recording's own task has ended.
  void OnVoskThreadEnded(int64_t wparam, int64_t lparam);

  // ---- Timers ----
  void CheckTimeoutThreadIDTimer();
  void StatTimerTimer();
  // StatInterval seconds in ms (0 when the timer is off).
  uint32_t StatTimerInterval() const;

  // ---- Exit ----
  // Waits (draining the main window's queue) at most waitMs for RunningTasks to empty, then
  // stops every connection thread that still runs and joins them all. Returns the number of
  // threads that were still running when the wait ended.
  int32_t StopAndJoinWorkers(uint32_t waitMs = 2000);

  // ---- Radio panel ----
  // The radio panel started a recording as this task (the window calls it after AddDownTask).
  void RadioRecordingStarted(int32_t taskNo);
  // The user stopped the radio recording from the panel.
  void RadioRecordingStopped();
  bool RadioRecording() const { return radio_recording_; }
  // Resets the panel when the radio's task has ended in any way (a worker's end, a refused or
  // failed start); the watchdog timer checks it too.
  void CheckRadioTaskEnded();
  int32_t RadioTaskNo() const { return radio_task_no_; }

  // ---- Merge thread (built elsewhere) ----
  // Starts a merge thread for the mode; false when none could be started.
  std::function<bool(uint8_t mode)> StartMergeThread;
  // Asks the last merge thread to terminate.
  std::function<void()> TerminateMergeThread;
  // Starts the QuickTime build thread (StartQtBuildThread).
  std::function<void()> StartQtBuild;

  // ---- State ----
  TMainWindowState WindowState;
  int64_t PrevTotalRecvBytes = 0;
  int32_t TotalSpeed = 0;
  uint8_t SnifferAnimStep = 0;
  // The last re-fetch thread started.
  std::shared_ptr<TVoskThread> RefetchWorker;

  // The hub the window made (nullptr when none); main thread.
  static MainHub* Active();

 private:
  void CheckConnection(int32_t taskNo, int32_t connNo, uint64_t now, const std::tm& local);
  void StopTaskConnections(int32_t taskNo, int32_t connNo);
  void StopAllWorkers();
  void JoinEndedWorkers();
  bool AnyWorkerAlive() const;

  MainView* view_;
  std::shared_ptr<THubClock> clock_;
  bool closing_ = false;  // the exit joins the workers: nothing new starts
  bool radio_recording_ = false;
  int32_t radio_task_no_ = 0;
};
