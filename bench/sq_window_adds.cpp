// sq-window-adds: a list add through the program's own windows, offscreen. The main window is
// shown as the program shows it; the add-task dialog opens on a list file of N addresses and
// its OK adds them, stopped.
//
//   sq-window-adds [--task-list-shown] N
//
// The program's layout hides the task list; --task-list-shown shows it (with its page) as
// other layouts do.
//
// Prints one line:
//   rows=<n> show_seconds=<dialog show until the list holds every row>
//   ok_seconds=<OK until every task is a row of the task list> task_rows=<rows of the task list>
// Exits with 1 when a row is missing.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/gui/brackwen_main.h"
#include "app/shell/gui/index_tree_model.h"
#include "app/shell/main_window_globals.h"
#include "app/tasks/add_task_openers.h"
#include "app/tasks/gui/add_down_task_win.h"
#include "bench_home.h"
#include "platform/main_window_queue.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/pending_addresses.h"
#include "tasks/task_table.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the event loop until done() holds (or a minute has gone by); false on the time-out.
template <typename F>
bool PumpUntil(F done) {
  const auto until = Clock::now() + std::chrono::minutes(10);
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

bool WriteListFile(const std::string& path, long n) {
  std::ofstream out(path, std::ios::binary);
  for (long i = 1; i <= n; ++i) out << "http://127.0.0.1:9/files/" << i << ".bin\n";
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool listShown = argc == 3 && std::string(argv[1]) == "--task-list-shown";
  const long n = argc == 2 || listShown ? std::strtol(argv[argc - 1], nullptr, 10) : 0;
  if (n < 1 || n > 10000000) {
    std::fprintf(stderr, "usage: sq-window-adds [--task-list-shown] N\n");
    return 2;
  }
  const std::string home = sqbench::PrivateHome();
  if (home.empty()) {
    std::fprintf(stderr, "sq-window-adds: cannot make a settings folder\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InitDefaultOptions();
  MakeBuiltinCategories();
  DefaultDownToPath = home + "/docs/";
  const std::string listFile = home + "/list.txt";
  if (!WriteListFile(listFile, n)) {
    std::fprintf(stderr, "sq-window-adds: cannot write %s\n", listFile.c_str());
    return 2;
  }

  int code = 0;
  {
    TBrackwenmain win;
    win.show();
    PumpUntil([] { return FirstShowDone; });
    if (listShown) {
      for (const char* panel : {"DownloadsPanel", "DownloadPanel", "HarluneTaskVST"}) win.Control(panel)->show();
      win.Control("DownloadPanel")->raise();
      win.resize(1000, 700);
      PumpUntil([&] { return win.Control("HarluneTaskVST")->isVisible(); });
    }
    TIndexTreeModel* tasks = win.TaskListModel();
    const int before = tasks->rowCount();

    // The dialog as a list file named to the program opens it.
    CmdLineListFile = listFile;
    TAddDownTaskWin* dlg = AddDownTaskWin(&win);
    ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Addresses, 0, false, {}}, dlg->State(), false);
    const auto shown = Clock::now();
    dlg->show();
    PumpUntil([&] { return dlg->UrlList()->topLevelItemCount() == n; });
    const double showSeconds = SecondsSince(shown);
    dlg->findChild<QCheckBox*>("CheckAtOnceDownload")->setChecked(false);

    const auto ok = Clock::now();
    dlg->findChild<QPushButton*>("ButtOK")->click();
    const bool all = PumpUntil([&] {
      return tasks->rowCount() - before == n && MainWindowQueue::Instance().Pending() == 0;
    });
    const double okSeconds = SecondsSince(ok);
    const int rows = tasks->rowCount() - before;
    std::printf("rows=%ld show_seconds=%.3f ok_seconds=%.3f task_rows=%d\n", n, showSeconds, okSeconds,
                rows);
    if (!all || rows != n || DownTaskQuan.load() != n) code = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return code;
}
