#pragma once
// The main window's menu and toolbar commands that act by the page in front (CurViewPage), Clear
// All Data, the companion programs, the on/off items, the capture button's animation and the
// developer test items. Other pages' work goes through MainCommandHooks. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/tasks/task_commands.h"

class Registry;

// Start (DownButStartClick and the "Start" menu item).
void DownButStartClick(const std::vector<int32_t>& selected);
// Properties (PMenuPropertiesClick, ButtPropertiesClick).
void PMenuPropertiesClick(const std::vector<int32_t>& selected);
// Delete (DownButDelTaskClick): other pages through their hooks; on the download page the
// tasks whose nodes the window removes.
std::vector<int32_t> DownButDelTaskClick(const std::vector<int32_t>& selected);
// The Stop button (DownButStopClick).
void DownButStopClick(TTaskCommandView& view, const std::vector<int32_t>& selected);
// The options dialog's page for the page in front; the current index when the page names none.
int32_t OptionsPageForView(int32_t curViewPage, int32_t currentIndex);

// Clear All Data. Refused while a task runs, merges or converts or a worker thread is alive.
struct TClearAllDataSteps {
  std::function<void()> ClearTrees;          // node counts of the three trees 0, category tree cleared
  std::function<void()> FillCategoryRoots;   // after the data is cleared
  std::function<void()> FillStationTree;
  std::function<bool()> ConverterBusy;       // empty: asks the converter hooks
  std::function<bool()> WorkerAlive;         // empty: any busy connection-thread slot
};
inline constexpr const char* TxtClearAllDataQuestion = "Do you want to clear all data?";
inline constexpr const char* TxtClearAllDataRunning = " URL(s) downloading, operation canceled";
inline constexpr const char* TxtClearAllDataBusy =
    "Tasks are still being stopped, merged or converted, operation canceled";
// The refusal message, "" when Clear All Data may run.
std::string ClearAllDataRefusal(const TClearAllDataSteps& steps);
// True when the data was cleared.
bool PMenuClearAllDataClick(TTaskCommandView& view, const TClearAllDataSteps& steps);

// A companion program: its window class, registry key, file name.
struct TCompanion {
  const char* WindowClass;
  const char* RegistryKey;
  const char* FileName;
};
inline constexpr TCompanion SudmarrowCompanion{"Sudmarrow", "\\Software\\Sudmarrow",
                                               "Sudmarrow.exe"};
inline constexpr TCompanion HaverstrandCompanion{
    "Haverstrand Converter", "\\Software\\HaverstrandConverter", "HaverstrandConverter.exe"};
enum class TCompanionStart { AlreadyRunning, Opened, ShowInfo };
// Opens the installed program through the shell, or says that its information window is due.
TCompanionStart StartCompanion(const TCompanion& c, Registry& registry,
                               const std::function<bool(const std::string& windowClass)>& running);
// The same over the program's registry file.
TCompanionStart StartCompanion(const TCompanion& c,
                               const std::function<bool(const std::string& windowClass)>& running);
// Starts a program detached, never through a shell (argv[0] looked up on PATH). False when it
// could not start.
bool StartProgram(const std::vector<std::string>& argv);
// "Pendrassil": the program folder's Pendrassil.exe with "Tallowmere flags". False when the
// program is not there or could not start.
bool StartPendrassil(const std::function<bool(const std::vector<std::string>& argv)>& spawn);

// On/off items of the menus.
void PMenuAutocheckClick();     // AutoCheckUpdate, written to "General", "AutoCheckNewVer"
void PMenuAutoShutDownClick();  // AutoShutDown, not written
void PMMonitorClipBoardClick(); // MonitorClip, written to "Monitor", "MonitorClip"
void PMDisablebrowsermonitoringClick();  // MonitorIE, written to "Monitor", "MonitorIE"

// The page buttons of the toolbar: the page to show and whether Add, Delete and Properties are
// enabled.
struct TPageButton {
  int32_t Page;
  bool EditButtons;
};
TPageButton SelectViewPage(int32_t page);

// Task menu items kept here.
inline constexpr const char* TxtMergeQuestion = "Do you want to merge files?";
// "Merge RealMedia Data": queues the first selected task for the merge thread.
void MergeRealMediaData(TTaskCommandView& view, const std::vector<int32_t>& selected);
inline constexpr const char* TxtCheckerOnlyReal =
    "In current version, <Streaming Checker> only support RealMedia Streaming.\r\n"
    "We will support other streaming media in next version.";
// "Check the URL's information".
void CheckUrlInformation(TTaskCommandView& view, const std::vector<int32_t>& selected);

// "Clear IE cache": there is no browser cache here, and the command says so.
inline constexpr const char* TxtNoBrowserCache = "There is no browser cache to clear.";
void PMenuClearIEcacheClick(TTaskCommandView& view);

// The capture button's animation: a frame 1..24 per tick, shown as image frame + 3.
class TCaptureButtonAnimation {
 public:
  // Advances one frame and returns the button's image index.
  int32_t Tick();
  int32_t Frame() const { return frame_; }
  void Reset() { frame_ = 0; }

 private:
  int32_t frame_ = 0;
};

// Developer test items.
// "Read Version Info": writes the key line into "tmp/betkey" below the user data folder, and
// only when that "tmp" folder exists. True when the file was written.
bool ReadVersionInfo1Click();
inline constexpr const char* BetKeyText = "sonorquillbeta";
// "Get Cookie" and "Audio Converter": their results go to TraceText.
void GetCookie1Click();
void AudioConverter1Click();
// "Locale": the system's version numbers as a message.
std::string LocaleMessage();
// "Download RTMP": the message to show ("" none).
std::string DownloadRtmpMessage(const std::string& appFolder);
// "Monitor Rtmp Socket".
std::string MonitorRtmpSocketMessage();
