#include <QApplication>
#include <QMessageBox>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tasks/add_task_openers.h"
#include "app/gui/brackwen_main.h"
#include "app/shell/gui/display_loss_watch.h"
#include "app/shell/gui/exit_signal_notifier.h"
#include "app/shell/gui/hand_over_server.h"
#include "app/shell/gui/qt_folder_browser.h"
#include "app/shell/program_main.h"
#include "app/shell/second_start.h"
#include "app/shell/single_instance.h"
#include "app/shell/window_services.h"

namespace {

// The end without windows while the windows run, for an exit() the toolkit calls that the
// display-loss watch has not heard of (its messages switched off by the user's logging rules).
std::function<void()> g_endWithoutWindows;
std::thread::id g_windowsThread;

void EndOnExitWhileWindowsRun() {
  if (!g_endWithoutWindows) return;
  // The exit runs only on the windows' thread; from another, the process ends before the static
  // objects go under the workers.
  if (std::this_thread::get_id() != g_windowsThread) {
    std::fflush(nullptr);
    std::_Exit(DisplayLostExitCode);
  }
  g_endWithoutWindows();
}

// Armed while the windows run. The exit handler is registered once the window (and the shared
// objects it makes) exists, so it runs before they are destroyed.
struct TStrayExitGuard {
  explicit TStrayExitGuard(const std::function<void()>& end) {
    g_windowsThread = std::this_thread::get_id();
    g_endWithoutWindows = end;
    static const bool registered = std::atexit(EndOnExitWhileWindowsRun) == 0;
    (void)registered;
  }
  ~TStrayExitGuard() { g_endWithoutWindows = nullptr; }
  TStrayExitGuard(const TStrayExitGuard&) = delete;
  TStrayExitGuard& operator=(const TStrayExitGuard&) = delete;
};

// The windows' run: the toolkit, the main window and its loop; the exit code.
// listener: the hand-over socket that already listens (-1: none yet).
int RunWindows(int argc, char** argv, ProgramStartResult start, int listener) {
  QApplication app(argc, argv);
  // The toolkit has set the user's locale; number and time texts stay in the fixed form.
  FixProcessNumberLocale();
  if (start == ProgramStartResult::AppFolderMissing) {
    QMessageBox::information(nullptr, QString(), QString::fromStdString(AppFolderMissingText()));
    return 0;
  }
  ProgramWindowsStartUp(std::make_shared<QtFolderBrowser>());
  InstallIntakeAddDialogOpener();
  app.setQuitOnLastWindowClosed(false);

  TBrackwenmain win;
  QObject::connect(&win, &TBrackwenmain::Closed, &app, &QCoreApplication::quit);
  // The display is gone: the exit runs without the windows, and the process ends before the
  // toolkit's exit() would destroy what the workers use (or anything else runs on).
  const std::function<void()> endWithoutDisplay = [&win] {
    win.ExitWithoutDisplay();
    std::fprintf(stderr, "%s\n", DisplayLostText);
    std::fflush(nullptr);
    std::_Exit(DisplayLostExitCode);
  };
  TDisplayLossWatch displayLoss(endWithoutDisplay);
  TStrayExitGuard strayExit(endWithoutDisplay);
  // A session's end or Ctrl-C runs the exit without asking; the program then ends with 0. A
  // signal that came while the window was built waits in the signal pipe until the loop runs.
  TExitSignalNotifier exitSignals;
  QObject::connect(&exitSignals, &TExitSignalNotifier::ExitSignal, &win, &TBrackwenmain::ExitOnSignal);
  THandOverServer handOver;
  if (listener < 0 || !handOver.ListenOn(listener))
    handOver.Listen(QString::fromStdString(TSingleInstanceLock::SocketPath()));
  win.show();
  return win.RunMessageLoop();
}

// Threads of this process named "Thread (pooled)": the toolkit's pool threads (its painting
// uses them).
int PoolThreads() {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "Thread (pooled)") ++n;
  }
  return n;
}

// The application object waits for its pool threads and lets them go; they end on their own
// afterwards. The process ends only once they are gone (a few seconds at most), so that none is
// torn down while the process exits (the address sanitizer's leak check then found the data of
// such a thread unreferenced and failed the exit).
void WaitForPoolThreadsToEnd() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (PoolThreads() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  // Held for the life of the process.
  static TSingleInstanceLock instanceLock;
  // The lock is taken before the toolkit starts, so a second start ends without a window.
  ProgramStartResult start = ProgramStartUp(args, instanceLock);
  if (start == ProgramStartResult::AnotherInstance) {
    // The addresses go to the running instance's add-task dialog; without one its window
    // comes back to the front where no tray icon can bring it. A program that is still
    // starting is waited for.
    switch (HandOverWhenListening(args, instanceLock, TSingleInstanceLock::SocketPath())) {
      case THandOverOutcome::Delivered:
        return 0;
      case THandOverOutcome::NoAnswer:
        std::fprintf(stderr, "%s\n", HandOverNoAnswerText);
        return 1;
      case THandOverOutcome::LockTaken:
        start = ProgramStartUp(args, instanceLock);
        break;
    }
  }
  // The program holds the lock from here on. It takes termination signals into its exit, and
  // it listens for later starts at once: they hand over without waiting while the toolkit
  // starts and the window is built (seconds on a busy machine), and the window reads what
  // they handed over once its loop runs. The handlers come first: a listening socket tells
  // that the program runs.
  int listener = -1;
  if (start == ProgramStartResult::Run) {
    InstallExitSignalPipe();
    listener = ListenForHandOvers(TSingleInstanceLock::SocketPath());
  }
  const int code = RunWindows(argc, argv, start, listener);
  WaitForPoolThreadsToEnd();
  return code;
}
