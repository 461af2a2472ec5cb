#include "app/shell/program_main.h"

#include <sys/stat.h>

#include <clocale>

#include "app/shell/address_intake.h"
#include "app/shell/display_options.h"
#include "app/shell/single_instance.h"
#include "platform/ascii_text.h"
#include "platform/maker_libraries.h"
#include "platform/services.h"
#include "platform/system_paths.h"
#include "stations/station_table.h"
#include "stream/drivers/download_drivers.h"
#include "tasks/active_conn_keys.h"
#include "tasks/app_folders.h"
#include "tasks/categories.h"
#include "tasks/format_settings.h"
#include "tasks/options.h"
#include "tasks/pending_addresses.h"
#include "tasks/rtmp_library.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"

std::string WinFolder;

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using sqtext::Trim;

}  // namespace

std::string AppFolderMissingText() {
  return AppFolder + " folder do not exists. Software install fail, please reinstall";
}

void ProgramWindowsStartUp(std::shared_ptr<FolderBrowser> browser) {
  InstallDownloadDrivers();
  SetFolderBrowser(std::move(browser));
}

void FixProcessNumberLocale() {
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "C");
}

void TakeCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return;
  const std::string& arg = args.front();
  if (IsFile(Trim(arg))) {
    CmdLineListFile = Trim(arg);
    return;
  }
  CmdLineListFile.clear();
  if (!HoldsLineBreak(arg)) {
    SetSinglePendingAddress(arg, "");
    return;
  }
  // An argument of several lines: one address a line, as a second start hands them over.
  SetPendingAddresses(DecodeAddressList(arg));
}

ProgramStartResult ProgramStartUp(const std::vector<std::string>& args, TSingleInstanceLock& lock,
                                  const ProgramStartOptions& options) {
  AppFolder = SystemPaths::AppFolder();
  if (lock.Acquire() == TSingleInstanceLock::Result::HeldElsewhere)
    return ProgramStartResult::AnotherInstance;
  UserDataFolder = SystemPaths::UserDataFolder();
  FixFormatSettings(AppFormatSettings);
  FixProcessNumberLocale();
  WinFolder = SystemPaths::WinFolder();
  TempFolder = SystemPaths::TempFolder();
  if (!IsFolder(AppFolder)) return ProgramStartResult::AppFolderMissing;
  if (options.InstallServices) InstallSystemServices();
  // The capture library beside the program; without it every capture call is skipped.
  if (!CaptureLibrary.Loaded()) LoadTessquil(AppFolder, CaptureLibrary);

  TakeCommandLine(args);

  WaitingTasks.Clear();
  RunningTasks.Clear();
  MergeQueue.Clear();
  LiveWaitingTasks.Clear();
  LiveRunningTasks.Clear();
  ActiveConnKeys.Clear();
  RecentFolders.clear();
  LiveTodaySchedule.Clear();
  ScheduledTasks.Clear();

  InitDefaultOptions();
  // RTMP tasks record through the library of the program folder; without it they call nothing.
  LoadRtmpLibrary(AppFolder);
  // Tasks, categories and stations live for one run: the built-ins are there from the start.
  MakeBuiltinLiveBroadcasts();
  MakeBuiltinCategories();

  DownTasks.Clear();  // DownTaskQuan := 0
  WaitingTaskQuan = 0;
  return ProgramStartResult::Run;
}
