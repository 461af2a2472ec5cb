/*
 * Carries out menu and toolbar commands, most of the shared ones by switching on CurViewPage,
 * which SelectViewPage sets. Work on the task list is done through the task commands, while work
 * of other pages goes out through the hooks object that MainCommandHooks returns, so the window
 * has to fill in those hooks before the commands can reach them. Clear All Data checks for running
 * work both before and after its question. The remaining commands toggle settings, start companion
 * programs, or produce a short text or trace line.
 */
#include "app/tasks/main_menu_commands.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "actions/clear_all_data.h"
#include "app/shell/display_options.h"
#include "app/shell/main_command_hooks.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/task_log_messages.h"
#include "engine/merge_thread.h"
#include "platform/file_util.h"
#include "platform/main_window_queue.h"
#include "platform/maker_libraries.h"
#include "platform/process_spawn.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tasks/app_folders.h"
#include "tasks/base64.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Skips entries below 1, which are no task numbers: {0, -1, 5} gives 5, and a list without a task
// gives 0.
int32_t FirstTask(const std::vector<int32_t>& selected) {
  for (int32_t n : selected)
    if (n >= 1) return n;
  return 0;
}

// Slots count from 1 to Quan() inclusive.
bool AnyConnectionThreadBusy() {
  for (int32_t slot = 1; slot <= VoskThreads.Quan(); ++slot)
    if (VoskThreads.Busy(slot) != 0) return true;
  return false;
}

bool AnyTaskConverting() {
  // TaskAtLocked hands out a pointer into the task table, so the lock is held for the whole scan.
  // Tasks still waiting to be converted count as well as those being converted.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (int32_t n = 1; n <= DownTaskQuan.load(); ++n) {
    const DownTaskInfo* t = TaskAtLocked(n);
    if (t != nullptr && (t->ConvertState == ConvertStateValues::Converting ||
                         t->ConvertState == ConvertStateValues::Waiting))
      return true;
  }
  return false;
}

}  // namespace

// The single hooks object is built on first use and handed out by reference, so a hook assigned by
// the window is seen by later commands.
TMainCommandHooks& MainCommandHooks() {
  static TMainCommandHooks hooks;
  return hooks;
}

void DownButStartClick(const std::vector<int32_t>& selected) {
  const TMainCommandHooks& h = MainCommandHooks();
  switch (CurViewPage.load()) {
    case 3: RunHook(h.StationStartRecording); break;
    case 2: RunHook(h.PodcastGet); break;
    // These two pages have nothing to start; a page number without a case falls to the task list.
    case 1:
    case 4: break;
    case 5: RunHook(h.CaptureDownloadSelected); break;
    case 8: RunHook(h.ConverterRestartChecked); break;
    default: PMNStartDownClick(selected); break;
  }
}

void PMenuPropertiesClick(const std::vector<int32_t>& selected) {
  const TMainCommandHooks& h = MainCommandHooks();
  try {
    switch (CurViewPage.load()) {
      case 3: RunHook(h.StationProperties); return;
      case 2: RunHook(h.PodcastProperties); return;
      default: break;
    }
    if (selected.empty()) return;
    // Only the first selected entry counts here: if it is below 1 the command ends, even when a
    // later entry is a task.
    const int32_t n = selected[0];
    if (n < 1) return;
    // Only the yes or no leaves the lambda, so the hooks below run after WithTask has returned.
    // The result is empty when the task no longer exists. A category key starting with '!' marks a
    // task whose recorded files are shown instead of the task properties.
    const std::optional<bool> stationRecording = WithTask(
        n, [](const DownTaskInfo& t) { return !t.CategoryKey.empty() && t.CategoryKey[0] == '!'; });
    if (!stationRecording) return;
    if (*stationRecording)
      RunHook(h.ShowRecordedFiles, n);
    else
      RunHook(h.ShowTaskProperties, n);
  } catch (...) {
    // Whatever a hook throws ends as a log line and does not reach the caller's event loop.
    AddCaughtErrorLine(-1, 0, "Showing the properties failed");
  }
}

std::vector<int32_t> DownButDelTaskClick(const std::vector<int32_t>& selected) {
  const TMainCommandHooks& h = MainCommandHooks();
  switch (CurViewPage.load()) {
    // The empty result tells the window to remove no task nodes, since the hook deals with its own
    // page.
    case 3: RunHook(h.StationDelete); return {};
    case 2: RunHook(h.PodcastDelete); return {};
    case 8: RunHook(h.ConverterRemoveFiles); return {};
    default: return DeleteListTasks(selected);
  }
}

void DownButStopClick(TTaskCommandView& view, const std::vector<int32_t>& selected) {
  switch (CurViewPage.load()) {
    case 2: RunHook(MainCommandHooks().PodcastStop); break;
    case 1:
    case 5: break;
    case 8: StopConverter(view); break;
    default: PMNStopDownClick(selected); break;
  }
}

int32_t OptionsPageForView(int32_t curViewPage, int32_t currentIndex) {
  switch (curViewPage) {
    case 2: return 4;
    case 1: return 5;
    case 4: return 6;
    case 5: return 7;
    default: return currentIndex;
  }
}

// Gives the first reason against clearing, with the running count in front: 3 running tasks give
// "3 URL(s) downloading, operation canceled". ConverterBusy and WorkerAlive in steps replace the
// built-in checks when they are set. The state is only sampled, so an empty answer holds for the
// moment of the call.
std::string ClearAllDataRefusal(const TClearAllDataSteps& steps) {
  const int32_t running = RunningTaskQuan.load();
  if (running > 0) return std::to_string(running) + TxtClearAllDataRunning;
  const TMainCommandHooks& h = MainCommandHooks();
  // The hook is tested before it is called because calling an empty std::function throws; with
  // neither source set, the converter counts as idle.
  const bool converting = steps.ConverterBusy
                              ? steps.ConverterBusy()
                              : (h.CountBusyConvertSlots && h.CountBusyConvertSlots() > 0);
  const bool workers = steps.WorkerAlive ? steps.WorkerAlive() : AnyConnectionThreadBusy();
  // RunningTasks is asked in addition to RunningTaskQuan, so a task still listed there blocks
  // clearing even when the counter has reached 0.
  if (!RunningTasks.Empty()) return std::to_string(RunningTasks.Count()) + TxtClearAllDataRunning;
  if (workers || MergingTaskQuan.load() > 0 || MergeThreadBusy.load() != 0 ||
      RtmpProcessBusy.load() != 0 || converting || AnyTaskConverting())
    return TxtClearAllDataBusy;
  return {};
}

bool PMenuClearAllDataClick(TTaskCommandView& view, const TClearAllDataSteps& steps) {
  const std::string refusal = ClearAllDataRefusal(steps);
  if (!refusal.empty()) {
    view.Inform(refusal);
    return false;
  }
  if (!view.AskYesNo(TxtClearAllDataQuestion)) return false;
  // Nothing may have started while the question was open.
  const std::string late = ClearAllDataRefusal(steps);
  if (!late.empty()) {
    view.Inform(late);
    return false;
  }
  // The trees are emptied while the data still exists and refilled only after ClearAllData, so the
  // roots and stations are built from the cleared state.
  if (steps.ClearTrees) steps.ClearTrees();
  ClearAllData();
  if (steps.FillCategoryRoots) steps.FillCategoryRoots();
  // A caller that supplies its own station step replaces the hook; the two do not both run.
  if (steps.FillStationTree)
    steps.FillStationTree();
  else
    RunHook(MainCommandHooks().RefillStationTree);
  return true;
}

TCompanionStart StartCompanion(const TCompanion& c, Registry& registry,
                               const std::function<bool(const std::string&)>& running) {
  // The running test comes first, so a program already open is not opened a second time and the
  // registry is not read.
  if (running && running(c.WindowClass)) return TCompanionStart::AlreadyRunning;
  std::string folder;
  // A missing key, a missing value and an empty value all leave folder empty, which leads to
  // ShowInfo.
  if (registry.KeyExists(c.RegistryKey) && registry.OpenKey(c.RegistryKey, false))
    folder = registry.ReadString("Install Dir").value_or("");
  if (!folder.empty()) {
    // The stored folder may lack its last slash: "/opt/x" and "/opt/x/" both give
    // "/opt/x/Sudmarrow.exe".
    if (folder.back() != '/') folder += '/';
    const std::string path = folder + c.FileName;
    // Checking for a regular file catches an installation that was removed while its registry
    // entry stayed behind.
    if (IsFile(path)) {
      GetShellService()->Open(path);
      return TCompanionStart::Opened;
    }
  }
  return TCompanionStart::ShowInfo;
}

TCompanionStart StartCompanion(const TCompanion& c, const std::function<bool(const std::string&)>& running) {
  Registry registry;
  return StartCompanion(c, registry, running);
}

bool StartProgram(const std::vector<std::string>& argv) { return SpawnDetached(argv); }

bool StartPendrassil(const std::function<bool(const std::vector<std::string>&)>& spawn) {
  // The name is appended directly, so AppFolder must end with a slash.
  const std::string path = AppFolder + "Pendrassil.exe";
  if (!IsFile(path) || !spawn) return false;
  return spawn({path, "Tallowmere", "flags"});
}

void PMenuAutocheckClick() {
  // The new value is taken once, so the variable and the written text cannot differ.
  const bool on = !AutoCheckUpdate.load();
  AutoCheckUpdate = on;
  WriteSettingWhenFileExists("General", "AutoCheckNewVer", on ? "1" : "0");
}

void PMenuAutoShutDownClick() { AutoShutDown = !AutoShutDown.load(); }

void PMMonitorClipBoardClick() {
  // Any value other than 1 counts as off and becomes 1, so the setting is 0 or 1 after a click.
  MonitorClip = MonitorClip.load() == 1 ? 0 : 1;
  WriteSettingWhenFileExists("Monitor", "MonitorClip", std::to_string(MonitorClip.load()));
}

void PMDisablebrowsermonitoringClick() {
  // Despite the name this is a toggle: it turns MonitorIE on again when it was off.
  MonitorIE = MonitorIE.load() == 1 ? 0 : 1;
  WriteSettingWhenFileExists("Monitor", "MonitorIE", std::to_string(MonitorIE.load()));
}

// Changes the page that the other commands switch on; page 5 is the only one that turns the edit
// buttons off.
TPageButton SelectViewPage(int32_t page) {
  CurViewPage = page;
  return TPageButton{page, page != 5};
}

void MergeRealMediaData(TTaskCommandView& view, const std::vector<int32_t>& selected) {
  if (selected.empty()) return;
  (void)view.AskYesNo(TxtMergeQuestion);  // any answer goes on, as the command always did
  const int32_t n = FirstTask(selected);
  if (n < 1 || !TaskExists(n)) return;
  // The entry is queued before the message goes out, so the receiver finds it when it handles
  // WM_STARTMERGE.
  AddMergeEntry(n);
  MainWindowQueue::Instance().PostMessage(WM_STARTMERGE, 2, n);
}

void CheckUrlInformation(TTaskCommandView& view, const std::vector<int32_t>& selected) {
  if (selected.empty() || selected[0] < 1) return;
  // The lambda returns a copy of the URL, so the checker or the message box opens after WithTask
  // has let go of the task.
  const std::optional<std::string> found =
      WithTask(selected[0], [](const DownTaskInfo& t) { return t.SourceURL; });
  if (!found) return;
  const std::string& url = *found;
  const uint8_t kind = GetUrlStreamKind(url);
  if (kind == 0 || kind == 2)
    RunHook(MainCommandHooks().ShowMediaChecker, url);
  else
    view.Inform(TxtCheckerOnlyReal);
}

void PMenuClearIEcacheClick(TTaskCommandView& view) { view.Inform(TxtNoBrowserCache); }

int32_t TCaptureButtonAnimation::Tick() {
  // The first tick after Reset gives frame 1 and image 4; frame 24 gives image 27, and the next
  // tick wraps to frame 1 and image 4.
  frame_ = frame_ >= 24 ? 1 : frame_ + 1;
  return frame_ + 3;
}

bool ReadVersionInfo1Click() {
  const std::string folder = UserDataFolder + "tmp/";
  if (!IsFolder(folder)) return false;
  // Mode 0600 lets only the file's owner read and write it.
  return AtomicWriteFile(folder + "betkey", std::string(BetKeyText) + "\r\n", 0600);
}

void GetCookie1Click() {
  std::string folder = UserDataFolder;
  std::string name = folder + "DAXXXXXX";
  // mkstemp replaces the six X characters in name itself, so it needs a writable buffer, and the
  // unlink below removes the file that was really created. Without the folder nothing is tried and
  // fd stays -1.
  const int fd = IsFolder(folder) ? ::mkstemp(name.data()) : -1;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(name.c_str());
    TraceText("可以写入文件");
  } else {
    TraceText("目录不可写");
  }
}

void AudioConverter1Click() {
  static const char* const kText = "U29ub3JxdWlsbEF1ZGlvQ29udmVydGVy";
  TraceText(std::string(kText) + "  = " + Base64Decode(kText));
}

std::string LocaleMessage() {
  utsname u{};
  int major = 0, minor = 0, build = 0;
  std::string more;
  if (::uname(&u) == 0) {
    // Parsing stops at the first part that does not fit, and the rest stays 0: "5.15.0-91" gives
    // 5, 15, 0 and "6.8" gives 6, 8, 0.
    std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
    more = u.version;
  }
  char buf[512];
  // snprintf cuts a longer text to the buffer and still ends it with a null.
  std::snprintf(buf, sizeof buf,
                "主编号: %d\r\n次编号: %d\r\n建立编号: %d\r\n作业平台: %d\r\n更多说明: %s",
                major, minor, build, 0, more.c_str());
  return buf;
}

std::string DownloadRtmpMessage(const std::string& appFolder) {
  VelmorraLibrary lib;
  const LibraryLoad r = LoadVelmorra(appFolder, lib);
  // The library is released whatever the load result was; only a missing entry point produces a
  // message, other failures return an empty text.
  FreeVelmorra(lib);
  if (r == LibraryLoad::NoEntryPoint)
    return "调用函数“CreateRtmpFile”时出错！";
  return {};
}

std::string MonitorRtmpSocketMessage() {
  return "分隔符是：";
}
