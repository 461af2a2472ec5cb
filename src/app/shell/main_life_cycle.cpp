/*
 * Sets the main window's model state at creation and at each show, and carries out the exit. Both
 * exits meet in one helper that sets AppClosing, stops timers and tasks, and handles messages
 * until RunningTasks is empty or the time is up, then ends the workers. Only the interactive exit
 * can ask first, and it closes the window last. ExitStarted keeps it from running twice.
 */
#include "app/shell/main_life_cycle.h"

#include "app/shell/main_window_globals.h"
#include "app/shell/task_log_messages.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "stations/capture_adapters.h"
#include "stations/capture_tables.h"
#include "stations/checker_globals.h"
#include "tasks/categories.h"
#include "tasks/format_settings.h"
#include "tasks/language_texts.h"
#include "tasks/local_name_globals.h"
#include "tasks/options.h"
#include "tasks/pending_addresses.h"
#include "tasks/system_helpers.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/thread_slots.h"

std::string ExitQuestionText(int32_t captureRecQuan) {
  // With 2 recordings the question gets a first line "2 link(s) are recording"; with 0 that line
  // stays empty.
  std::string text;
  if (captureRecQuan > 0) text = std::to_string(captureRecQuan) + " link(s) are recording";
  return text + "\n" + TxtMainLinksSAreRippingExit;
}

// Still false while the exit question is open: ExitStarted is set by then, AppClosing only after
// the answer.
bool ExitRuns() { return AppClosing.load() == 1; }

namespace {

// The view of an exit that has no window left: nothing is asked or shown; the main window's
// queue is served (the workers' messages, and the calls they wait for) without the toolkit.
class TNoWindowView : public LifeCycleView {
 public:
  bool AskYesNo(const std::string&) override { return false; }
  void StopTimers() override {}
  void DisableTrayIcon() override {}
  void ProcessMessages() override { MainWindowQueue::Instance().WaitAndDrain(10); }
  void CloseMainWindow() override {}
};

// The exit once it is decided: AppClosing set, the timers and the tray off, the tasks stopped,
// at most waitMs for them to end while the view handles messages, then every worker ended.
void StopTasksAndEndWorkers(LifeCycleView& view, const LifeCycleActions& actions, uint32_t waitMs) {
  try {
    AppClosing = 1;
    view.StopTimers();
    view.DisableTrayIcon();
    if (actions.StopAllTasks) actions.StopAllTasks();
    const uint32_t start = GetTickCount();
    while (!RunningTasks.Empty() && !TickElapsed(GetTickCount(), start, waitMs + 1))
      view.ProcessMessages();
  } catch (...) {
    // The exit goes on whatever failed.
    AddCaughtErrorLine(-1, 0, "Exit: stopping the tasks failed");
  }
  // Has its own try so that a throw above, which cuts the wait short, still leads to the workers
  // being ended before the window closes.
  try {
    if (actions.EndWorkers) actions.EndWorkers();
  } catch (...) {
    AddCaughtErrorLine(-1, 0, "Exit: ending the workers failed");
  }
}

}  // namespace

void DownButExitClick(LifeCycleView& view, const LifeCycleActions& actions, uint32_t waitMs,
                      bool ask) {
  if (ExitStarted) return;
  ExitStarted = true;
  // Read once, so the test and the question use the same number.
  const int32_t capturing = CaptureRecQuan.load();
  if (ask && RunningTaskQuan.load() + capturing > 0) {
    if (!view.AskYesNo(ExitQuestionText(capturing))) {
      // Without this reset, a No would make every later exit click return at the top.
      ExitStarted = false;
      return;
    }
  }
  StopTasksAndEndWorkers(view, actions, waitMs);
  view.CloseMainWindow();
}

void ExitWithoutWindows(const LifeCycleActions& actions, uint32_t waitMs) {
  // Set without a test, since this exit must run even when another has begun; later exit clicks
  // then do nothing.
  ExitStarted = true;
  TNoWindowView view;
  StopTasksAndEndWorkers(view, actions, waitMs);
}

void MainFormCreateState() {
  if (DefaultDataName.empty()) DefaultDataName = "data";
  InfoTabMode = 0;
  TaskTreeDirty = false;
  TotalRecvBytes = 0;
  LocalIp = GetLocalIp();
  NextLocalPort = LocalPortBase.load();
  AppClosing = 0;
  SelTaskNo = 0;
}

void MainFormShowEveryTime() {
  if (DefaultCategoryTree != "30") {
    int32_t id = 0;
    // The text must be a plain number naming an existing category: "007" differs from "7" and
    // falls back to "30".
    const bool named = TextToInt32(DefaultCategoryTree, id) &&
                       std::to_string(id) == DefaultCategoryTree && FindCategoryById(id) != 0;
    if (!named) DefaultCategoryTree = "30";
  }
  InfoTabMode = 0;
  SelConnNo = 0;
  DispCategoryInfo = false;
  DispLogArea = false;
  ShowDropTarget = false;
}

bool MainFormShowFirstTime() {
  if (FirstShowDone) return false;
  // Set before the resets, so a later show never clears the run slots and capture state in use.
  FirstShowDone = true;
  ResetRunSlots();
  CaptureRecQuan = 0;
  FillCaptureTables();
  AdapterInfos.Clear();
  AdapterNo = 0;
  Capturing = false;
  CheckMediaInfos.Clear();
  DetailPaneMode = 0;
  ClipWatchReady = true;
  MainFormShown = true;
  SelCategoryId = 1;
  TaskListLock = false;
  return true;
}

bool NeedAddDialogAtStart() { return !CmdLineListFile.empty() || NotifyWinInfoQuan > 0; }

bool NeedVersionCheckAtStart(const std::string& today) {
  // Compares for inequality only, so a stored date later than today also makes the check due.
  return AutoCheckUpdate && LastCheckDate != today;
}

bool NeedVersionCheckToday() { return NeedVersionCheckAtStart(FormatDateTimeNow("YYYYMMDD")); }
