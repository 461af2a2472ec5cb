/*
 * Turns what the user typed or chose in the small windows into messages, texts, lists and changed
 * options, leaving the widgets to the caller. Functions that can refuse input return the message
 * to show, and an empty string means the input was taken. The settings functions first change the
 * global options, then copy them to the registry, and last post a message to the main window if
 * another task may start. Task data is read through WithTask, which also covers numbers that name
 * no task.
 */
#include "app/shell/small_dialogs.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "actions/add_task.h"
#include "app/shell/batch_urls.h"
#include "app/shell/brand_layout.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/task_log_messages.h"
#include "engine/stream_page_scan.h"
#include "platform/ascii_text.h"
#include "platform/ini_profile_file.h"
#include "platform/main_window_queue.h"
#include "platform/registry.h"
#include "stations/capture_adapters.h"
#include "stations/capture_tables.h"
#include "tasks/app_folders.h"
#include "tasks/language_texts.h"
#include "tasks/language_files.h"
#include "tasks/options.h"
#include "tasks/system_helpers.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"

namespace {

constexpr uint32_t kWmCopyData = 0x004A;

// The prefix must be given in lower case, since only the start of s is lowered before the
// comparison.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const std::string p(prefix);
  return s.size() >= p.size() && sqtext::LowerCase(s.substr(0, p.size())) == p;
}

}  // namespace

std::string CheckAddUrl(const std::string& text, std::string& address) {
  address = sqtext::Trim(text);
  if (address.empty()) return TxtPleaseEnterUrl;
  for (const char* scheme : {"http://", "mms://", "rtsp://", "rtmp://"})
    if (StartsWithNoCase(address, scheme)) return {};
  return TxtInvalidUrl;
}

std::string AddUrlWinOk(const std::string& text) {
  std::string address;
  const std::string refusal = CheckAddUrl(text, address);
  if (!refusal.empty()) return refusal;
  // CheckAddUrl has filled address with the trimmed text by now, so the task gets no surrounding
  // blanks.
  if (!AddDownTask({.Url = address, .Category = DefaultCategoryTree, .QueuePos = 1, .StartNow = true}))
    return TxtInvalidUrl;
  return {};
}

void TShutdownCountdown::Start() {
  count_ = StartCount;
  running_ = true;
}

// The count drops before the text is made: after Start the first call shows 29, and the thirtieth
// shows 0 and shuts down. Calls while not running return an empty text and leave the count alone.
std::string TShutdownCountdown::Tick() {
  if (!running_) return {};
  count_ -= 1;
  const std::string text = TxtStaGlintorfWillShutdownWindowsIn + " " + std::to_string(count_) +
                           " " + TxtStaSeconds;
  if (count_ <= 0) {
    // Cleared before the shutdown call, so a timer that keeps ticking cannot ask for the shutdown
    // a second time.
    running_ = false;
    ShutdownWindows();
  }
  return text;
}

void TShutdownCountdown::ShutDownNow() {
  running_ = false;
  ShutdownWindows();
}

void DeleteWinClosed() {
  BatchAddMode = false;
  ClipWatchReady = true;
}

// The text is built inside the WithTask callback, while the task pointer may be used, and only the
// finished string leaves it. Size and duration are the stored numbers, without a unit.
std::string MediaPropertiesText(int32_t taskNo) {
  return WithTask(taskNo, [](const DownTaskInfo* t) {
           return "URL: " + t->SourceURL + "\r\nFolder: " + t->SaveFolder + "\r\nFileName: " + t->FileName +
                  "\r\nSize: " + std::to_string(t->TotalSize) +
                  "\r\nTime Length: " + std::to_string(t->Duration);
         })
      .value_or(std::string());
}

std::vector<TLanguageChoice> LanguageChoices(const std::string& appFolder) {
  std::vector<TLanguageChoice> out;
  for (const std::string& name : ListLanguageFiles(appFolder)) {
    // The parts are joined as they are, so appFolder must end with "/": "/opt/app/" and the name
    // "German" give "/opt/app/Language/German.ini".
    IniProfileFile file(appFolder + "Language/" + name + ".ini");
    // A file without the key is still listed, with an empty caption, so the choices match the
    // files found one to one.
    out.push_back({name, sqtext::Trim(file.ReadString("info", "Language", ""))});
  }
  return out;
}

// The global changes before the write, so after a false result the new name still holds for this
// run.
bool ChooseLanguage(const std::string& fileName) {
  LanguageFile = fileName;
  return IniProfileFile("qk.ini").WriteString("Language", "Language", fileName);
}

// An empty folder is refused before any option changes. After that point the result is always
// empty, even if the registry key cannot be opened; the new values then hold in memory only.
std::string PreferencesOk(const std::string& folderText, bool allowSwf) {
  std::string folder = sqtext::Trim(folderText);
  if (folder.empty()) return TxtEnterSaveFolder;
  if (folder.back() != '/') folder += '/';
  DefaultDownToPath = folder;
  AllowRipswf = allowSwf ? 1 : 0;
  // The call takes no argument, so AllowRipswf is stored before it.
  SetAllowSwfSlot();
  OnlineMode = false;
  // Kept where the start-up reads them.
  Registry reg;
  if (reg.OpenKey(OptionsRegistryKey, true)) {
    reg.WriteString("SaveTo", folder);
    reg.WriteInteger("MaxJobs", MaxDownTaskQuan.load());
    reg.WriteInteger("AllowRipswf", AllowRipswf.load());
  }
  // With 2 tasks running and a limit of 3 the message is posted; with 3 of 3 it is not. Starting
  // the queued tasks is left to the main window.
  if (RunningTaskQuan.load() < MaxDownTaskQuan.load())
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  return {};
}

// Empty entries are kept: "a||b" gives "a", "" and "b", and "a|" gives "a" and "". Blanks stay
// too; SelIpWinOk trims the entry that is chosen.
std::vector<std::string> SplitAddressList(const std::string& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t bar = list.find('|', start);
    out.push_back(list.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    // The part after the last bar has been added by now, so the loop can end.
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

void SelIpWinOk(const std::string& entry) { AdapterNo = FindAdapterNumber(sqtext::Trim(entry)); }

const char* const RtmpeHelpLines[4] = {
    "The sniffer can find the rtmpe://, but Tallowmere ",
    "does not support downloading of copy protected ",
    "streams. You may try the tool \"rtmpdump\" to ",
    "download RTMPE requests.",
};

const TCompanionInfo SudmarrowInfo{
    "About Sudmarrow",
    "You have not installed Sudmarrow",
    "Sudmarrow records Flash .FLV streaming video broadcast through HTTP and RTMP "
    "automatically.",
    "Go to Sudmarrow website",
    "Download Sudmarrow",
    "Sudmarrow - record Flash .FLV streaming video broadcasted through HTTP and RTMP protocol "
    "automatically.",
};

const TCompanionInfo HaverstrandInfo{
    "About Haverstrand Converter",
    "You have not installed Haverstrand Converter",
    "Haverstrand Converter converts video and audio files between the common formats.",
    "Go to Haverstrand Converter website",
    "Download Haverstrand Converter",
    "Haverstrand Converter - Convert Video & Audio Files Quickly and Easily",
};

// The address starts at byte 0 and the title at byte 500. Each copy stops at 499 bytes, so bytes
// 499 and 999 keep the zero from the fill and end their text. "@1" counts towards the first limit,
// which leaves 497 bytes for the address.
std::string CompanionDownloadBlock(const std::string& installerUrl, const std::string& title) {
  std::string block(1000, '\0');
  const std::string first = "@1" + installerUrl;
  std::copy_n(first.begin(), std::min<size_t>(first.size(), 499), block.begin());
  std::copy_n(title.begin(), std::min<size_t>(title.size(), 499), block.begin() + 500);
  return block;
}

// Building the block is inside the try as well, so a failure there or in posting becomes a log
// line instead of reaching the caller.
void SendCompanionDownloadBlock(const std::string& installerUrl, const std::string& title) {
  try {
    MainWindowQueue::Instance().PostMessage(kWmCopyData, 0, 0,
                                            CompanionDownloadBlock(installerUrl, title));
  } catch (...) {
    AddCaughtErrorLine(-1, 0, "Sending the companion download failed");
  }
}

// Only describes the changes; nothing is applied to a window here. Each handled kind leaves the
// switch by break and reaches Known = true, while other numbers, 3 among them, return an empty
// plan with Known false. A new kind must end with break too, or the caller will take it as
// unknown.
TDialogSkinPlan PlanDialogSkin(int32_t kind) {
  TDialogSkinPlan p;
  switch (kind) {
    case 1:
      p.Background = "AboutWin";
      p.Images = {{"Image_CloseButton", 337, 1, "AboutWin_CloseButton_1"},
                  {"Image_CancelButton", 278, 265, "AboutWin_CancelButton_1"},
                  {"Image_WebsiteButton", 162, 265, "AboutWin_WebsiteButton_1"}};
      p.ShowImages = false;
      break;
    case 2:
      p.Hidden = {"ButtOK", "Buttcancel"};
      p.Moved = {{"UrlLabel", 50}, {"URLEdit", 50}};
      p.Background = "AddWin";
      p.Images = {{"Image_CloseButton", 460, 1, "AddWin_CloseButton_1"},
                  {"Image_OKButton", 303, 107, "AddWin_OKButton_1"},
                  {"Image_CancelButton", 386, 107, "AddWin_CancelButton_1"}};
      break;
    case 4:
      p.Hidden = {"ButtOK", "ButtCancel", "chkDeleteFile", "DeleteBevel"};
      p.Moved = {{"DeleteFileCount", 35}};
      p.Background = "DeleteWin";
      p.Images = {{"Image_CloseButton", 337, 1, "DeleteWin_CloseButton_1"},
                  {"Image_OKButton", 169, 169, "DeleteWin_OKButton_1"},
                  {"Image_CancelButton", 270, 169, "DeleteWin_CancelButton_1"}};
      break;
    case 5:
      p.Hidden = {"ButtOK", "ButtCancel", "ButtSelectFolder", "CBoxAllowRipswf"};
      p.Moved = {{"SaveToLabel", 50}, {"SaveToFolder", 70}};
      p.Background = "ConfigWin";
      p.Images = {{"Image_CloseButton", 337, 1, "ConfigWin_CloseButton_1"},
                  {"Image_OKButton", 194, 309, "ConfigWin_OKButton_1"},
                  {"Image_CancelButton", 277, 309, "ConfigWin_CancelButton_1"},
                  {"Image_SelectButton", 271, 122, "ConfigWin_SelectButton_1"}};
      break;
    case 6:
      p.Hidden = {"ButtDownloadNewVersion", "ButtWhatIsNew", "ButtClose"};
      p.Moved = {{"UpdateImage", 35}, {"CheckInfoLabel", 43}};
      p.Background = "UpdateWin";
      p.Images = {{"Image_CloseButton", 414, 1, "UpdateWin_CloseButton_1"},
                  {"Image_CancelButton", 359, 106, "UpdateWin_CancelButton_1"},
                  {"Image_WhatIsNewButton", 223, 106, "UpdateWin_WhatIsNewButton_1"},
                  {"Image_DownloadNewVersionButton", 27, 106,
                   "UpdateWin_DownloadNewVersionButton_1"}};
      break;
    case 7:
      p.Hidden = {"ButtStart"};
      p.Background = "IPListWin";
      p.Images = {{"Image_CloseButton", 248, 1, "IPListWin_CloseButton_1"},
                  {"Image_StartButton", 109, 170, "IPListWin_StartButton_1"}};
      break;
    default:
      return p;
  }
  p.Known = true;
  return p;
}

// A file that cannot be opened makes the first getline fail, so the result is simply an empty
// list.
std::vector<std::string> RecordedSites() {
  std::vector<std::string> out;
  std::ifstream in(UserDataFolder + "Data/recordedsites");
  std::string line;
  while (std::getline(in, line)) {
    std::string site = sqtext::Trim(line);
    if (!site.empty()) out.push_back(std::move(site));
  }
  return out;
}

bool RecordedSitesEditable() { return !Capturing.load(); }

// Unlike PreferencesOk, an empty folder text is no refusal: DefaultDownToPath keeps its value and
// the other settings are still taken.
void GlintorfSettingsSave(const std::string& folderText, const std::string& extText, bool allowSwf) {
  std::string folder = sqtext::Trim(folderText);
  if (!folder.empty()) {
    if (folder.back() != '/') folder += '/';
    DefaultDownToPath = folder;
  }
  // The blank is added after trimming, so it survives: " .mp3 .flv" becomes ".MP3 .FLV ". An empty
  // text becomes a single blank.
  RipAutoFileExt = sqtext::UpperCase(sqtext::Trim(extText) + " ");
  AllowRipswf = allowSwf ? 1 : 0;
  SetAllowSwfSlot();
  SaveDataMode = 0;
  OnlineMode = false;
  Registry reg;
  if (reg.OpenKey(OptionsRegistryKey, true)) {
    // Reads the option back instead of using the local folder, which is empty when the old folder
    // was kept.
    reg.WriteString("SaveTo", DefaultDownToPath.Get());
    reg.WriteInteger("MaxJobs", MaxDownTaskQuan.load());
    reg.WriteString("RipAutoFileExt", RipAutoFileExt.Get());
    reg.WriteInteger("AllowRipswf", AllowRipswf.load());
  }
  if (RunningTaskQuan.load() < MaxDownTaskQuan.load())
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
}

std::vector<std::string> MoreLinksOfTask(int32_t taskNo) {
  std::string path;
  // Only the path is copied inside the callback, so GetSampleLinks runs after the work on the task
  // entry has ended.
  if (!WithTask(taskNo, [&](const DownTaskInfo& t) { path = t.LocalPath; })) return {};
  return GetSampleLinks(path);
}
