#pragma once
// Decisions of the small windows, without widgets: the enter-address window, the shut-down
// countdown, media properties, the language chooser, the preferences, the capture-address
// choice, the about boxes' texts, the companion information windows and the dialog skins.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---- Enter-address window (TAddURLWin) ----
inline constexpr const char* TxtPleaseEnterUrl = "Please enter URL";
inline constexpr const char* TxtInvalidUrl = "Invalid URL";
// The message that refuses the text ("" when it is good); address gets the trimmed text.
// Only http, mms, rtsp and rtmp addresses are taken: an https address is refused, never
// rewritten to http.
std::string CheckAddUrl(const std::string& text, std::string& address);
// OK: adds the task at the head of the queue and starts it. Returns the refusal message, ""
// when the task was added (a refused AddDownTask gives TxtInvalidUrl).
std::string AddUrlWinOk(const std::string& text);

// ---- Shut-down countdown (TShutdownWin) ----
class TShutdownCountdown {
 public:
  static constexpr int32_t StartCount = 30;
  void Start();
  // One second passed: the label's text. At 0 the countdown stops and the machine is shut down.
  std::string Tick();
  // "Shut down at once".
  void ShutDownNow();
  // "Cancel".
  void Cancel() { running_ = false; }
  bool Running() const { return running_; }
  int32_t Count() const { return count_; }

 private:
  int32_t count_ = StartCount;
  bool running_ = false;
};

// ---- Delete windows (TDeleteWin, TGlintorfDeleteWin) ----
// On close: no batch add is open any more and the clipboard watch may open the add dialog.
void DeleteWinClosed();

// ---- Media properties (TMediaPropertiesWin) ----
// The memo's five lines joined by CR LF; "" for a task number that names no task.
std::string MediaPropertiesText(int32_t taskNo);

// ---- Language chooser (TSelectLanguageWin) ----
struct TLanguageChoice {
  std::string FileName;  // base name of the file in the program's "Language" folder
  std::string Caption;   // its "Language" key of section "info", trimmed
};
std::vector<TLanguageChoice> LanguageChoices(const std::string& appFolder);
// OK with a line chosen: LanguageFile := the name, written to "qk.ini" ("Language", "Language").
// False when the settings file could not be written.
bool ChooseLanguage(const std::string& fileName);

// ---- Preferences (TPreferencesWin) ----
inline constexpr const char* TxtEnterSaveFolder = "Please select a folder to save files to";
inline constexpr const char* TxtPreferencesFolderCaption = "Save Files to";
// OK: the refusal message, "" when the preferences were taken (DefaultDownToPath, AllowRipswf
// with the capture's ".swf" slot, OnlineMode, the registry values and WM_STARTQUEUEDTASKS when
// a start is free).
std::string PreferencesOk(const std::string& folderText, bool allowSwf);

// ---- Capture-address choice (TSelIPWin) ----
// The "|"-separated entries in order; an empty text gives none.
std::vector<std::string> SplitAddressList(const std::string& list);
inline constexpr const char* TxtSelectIp = "Please select the IP which you want to monitor";
// OK with an entry chosen: AdapterNo := the adapter of the trimmed entry (0 when none has it).
void SelIpWinOk(const std::string& entry);

// ---- About boxes ----
inline constexpr const char* QuennixSDProductName = "Quennix Sonorquill";
inline constexpr const char* QuennixSDVersionText = "Version: 1.1";
inline constexpr const char* QuennixSDMakerLine = "Copyright (C) 2026 Quennix Software";
inline constexpr const char* QKAboutProductName = "Tallowmere";
inline constexpr const char* MorrowtapVersionText = "Morrowtap - Version 2.4";
inline constexpr const char* AmbriskVersionText = "Ambrisk - Version: 1.1";
inline constexpr const char* OstrivoVersionText = "Ostrivo - Version: 1.8";
inline constexpr const char* KeldarroweVersionText = "Version 3.2";

// ---- RTMPE help (THowDownloadRTMPEWin) ----
extern const char* const RtmpeHelpLines[4];

// ---- Companion information windows ----
struct TCompanionInfo {
  const char* Caption;
  const char* NotInstalled;
  const char* Description;
  const char* WebsiteButton;
  const char* DownloadButton;
  const char* Title;  // the second text of the download block
};
extern const TCompanionInfo SudmarrowInfo;
extern const TCompanionInfo HaverstrandInfo;
// The 1000-byte block of "Download": "@1" + installer address, then the title, each in its
// 500-byte half, zero-terminated (cut to fit).
std::string CompanionDownloadBlock(const std::string& installerUrl, const std::string& title);
// Sends the block to the main window as WM_COPYDATA, WParam 0.
void SendCompanionDownloadBlock(const std::string& installerUrl, const std::string& title);

// ---- Dialog skins (ApplyDialogSkin) ----
struct TSkinImage {
  std::string Name;
  int32_t Left = 0;
  int32_t Top = 0;
  std::string Bitmap;
};
struct TDialogSkinPlan {
  bool Known = false;                                  // false: the kind changes nothing
  std::vector<std::string> Hidden;                     // ordinary controls hidden first
  std::vector<std::pair<std::string, int32_t>> Moved;  // control, new top
  std::string Background;                              // bitmap of BackgroundImage
  std::vector<TSkinImage> Images;
  bool ShowImages = true;                              // kind 1 leaves their visibility
};
// Kinds: 1 Ambrisk about box, 2 enter-address window, 4 delete window, 5 preferences,
// 6 new-version window, 7 capture-address list.
TDialogSkinPlan PlanDialogSkin(int32_t kind);

// ---- Ripper layouts' settings window (TGlintorfSettingsWin) ----
// Lines of "Data/recordedsites" in the user data folder, trimmed, without empty ones.
std::vector<std::string> RecordedSites();
// The recorded-sites list can be edited only while no capture runs.
bool RecordedSitesEditable();
// "Save": the save folder (trimmed, kept when empty), the automatic extensions (trimmed, a blank
// appended, upper case), the .swf switch with the capture's ".swf" slot, SaveDataMode 0 and
// OnlineMode off whichever mode is chosen; the registry values beside the options, and
// WM_STARTQUEUEDTASKS when a start is free.
void GlintorfSettingsSave(const std::string& folderText, const std::string& extText, bool allowSwf);

// ---- More links of a metafile (TGlintorfMoreLinkInMetaFileWin) ----
// The sample links of a task's local file (none for a task number that names no task).
std::vector<std::string> MoreLinksOfTask(int32_t taskNo);
