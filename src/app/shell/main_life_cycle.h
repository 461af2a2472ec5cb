#pragma once
// The main window's life cycle as far as it is not about widgets: the state set when the
// window is made, the parts of the first show that must run once, and the exit.
#include <cstdint>
#include <functional>
#include <string>

class LifeCycleView {
 public:
  virtual ~LifeCycleView() = default;
  virtual bool AskYesNo(const std::string& text) = 0;
  // SchedulerTimer, DrawChartTimer, CheckTimeoutThreadID and StatTimer.
  virtual void StopTimers() = 0;
  // The tray icon stops reacting to the mouse.
  virtual void DisableTrayIcon() = 0;
  // One round of pending messages (worker messages included).
  virtual void ProcessMessages() = 0;
  virtual void CloseMainWindow() = 0;
};

struct LifeCycleActions {
  // StopDownTasks(0).
  std::function<void()> StopAllTasks;
  // After the wait: ends the workers that still run and waits for them, so no thread outlives
  // the shared state.
  std::function<void()> EndWorkers;
};

inline constexpr uint32_t ExitWaitMs = 2000;

// The question asked at exit while tasks run or the capture library records.
std::string ExitQuestionText(int32_t captureRecQuan);

// Exit: asks when something runs (No: back to running), sets AppClosing, stops the timers and
// the tasks, waits at most waitMs for RunningTasks to empty while handling messages, ends the
// workers and closes the window. A second call while an exit runs does nothing. Without `ask`
// (a termination signal) nothing is asked.
void DownButExitClick(LifeCycleView& view, const LifeCycleActions& actions,
                      uint32_t waitMs = ExitWaitMs, bool ask = true);
// The exit when no window can be used any more (the display is gone): the same stop of the
// tasks, wait and end of the workers, with nothing asked or shown and only the main window's
// queue served. It runs also while another exit waits (that one never goes on).
void ExitWithoutWindows(const LifeCycleActions& actions, uint32_t waitMs = ExitWaitMs);
// The exit has begun (AppClosing is set): it ends the program.
bool ExitRuns();

// The model state the window's creation sets.
void MainFormCreateState();
// The model state every show sets (cheap and safe to repeat).
void MainFormShowEveryTime();
// The once-only half of the first show (run slots, counters, flags). False when it ran before.
bool MainFormShowFirstTime();

// At the first show: the add dialog is wanted for a command-line file or pending addresses.
bool NeedAddDialogAtStart();
// At the first show: the automatic version check is due (today as "YYYYMMDD").
bool NeedVersionCheckAtStart(const std::string& today);
// The same for the local date now.
bool NeedVersionCheckToday();
