#pragma once
// The options dialog's decisions: what each control shows (from the option globals), the
// enabling that follows, the field clamps, the protocol order lists, the Site Manager rows, and
// OK (checks, globals, start-at-login entry, settings file, what the main window must do).
// The window only copies values between its controls and TOptionsForm.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tasks/categories.h"

// A protocol order list: three items that move with their check marks.
struct TProtocolOrderList {
  std::vector<std::string> Items;
  std::vector<bool> Checked;
  int Selected = -1;
};

enum class ProtocolListKind { WindowsMedia, RealMedia };

TProtocolOrderList LoadProtocolList(ProtocolListKind kind, const std::string& order,
                                    const std::string& used);
// "UP" and "Down": move the selected item one place with its check mark.
void ProtocolListUp(TProtocolOrderList& list);
void ProtocolListDown(TProtocolOrderList& list);
// After a check mark changed: with none left, item 0 is checked again and the message to show
// is returned; else "".
std::string ProtocolListCheckChanged(ProtocolListKind kind, TProtocolOrderList& list);
// One digit per item in list order, and one "1"/"0" per item.
void StoreProtocolList(ProtocolListKind kind, const TProtocolOrderList& list, std::string& order,
                       std::string& used);

struct TProxyRow {
  bool Use = false;
  std::string Server, Port, User, Pass;
};
inline constexpr const char* ProxyRowNames[5] = {"HTTP", "HTTPS", "FTP", "MMS", "RTSP"};

// The controls' values, named after the controls.
struct TOptionsForm {
  // General
  bool DispSizeUnit = false, StartQKWhenWindowsStart = false, MinimizeAtStart = false;
  bool CBoxDisableBalloon = false, CBoxPreventStandby = false, RButMondayIsFirstDay = false;
  bool CBoxDispDownloadModule = true, CBoxDispPodcastModule = false, CBoxDispSnifferModule = false;
  bool CBoxDispLiveManagerModule = false, CBoxDispConverterModule = false;
  bool ConfirmWhenDropURL = false;
  // Connection
  int32_t ConnectTimeout = 0, GetDataTimeOut = 0, RetryWaitTime = 0, MaxDownTaskQuan = 0;
  bool LimitRetryQuan = false;
  int32_t MaxReConnQuan = 0;
  // Protocol
  std::string Ftp_AsciiFileType, FtpLoginEmail;
  bool DownloadFTPEntireFolder = false, PassiveMode = false;
  int32_t AgentList = 0;
  std::string UserDefineAgent;
  // Integration
  bool MonitorIE = false;
  std::vector<std::string> MonitorFiletype;  // one extension a line
  bool UseFuncKey = false, MonitorFirefox = false, MonitorOpera = false, MonitorNetscape = false;
  bool MonitorClip = false;
  // Display
  int32_t MaxFluxValue = 0;
  uint32_t ClientCommColor = 0, ServerCommColor = 0, StatusColor = 0, ErrorColor = 0;
  int32_t NewCharset = 0;
  std::string NewFontName;
  int32_t NewFontSize = 0;
  // Proxy Server: HTTP, HTTPS, FTP, MMS, RTSP/PNM
  TProxyRow Proxy[5];
  // Stream Media
  TProtocolOrderList WMProtocolsList, RMProtocolsList;
  int32_t MMSServerPort = 0, RTSPServerPort = 0, StreamBandWidth = 0, StreamMediaFinishRate = 0;
  bool CBoxReadCookie = false, CBoxDownloadYoutubeInHighQuality = false;
  // Default
  std::string DefaultDownToPath;
  std::vector<TCategoryComboRow> CategoryRows;  // DefaultCategoryNewTree
  int CategoryRow = -1;
  int32_t DefaultPimsQuan = 0;
  bool Defaultauthentication = false;
  std::string DefaultAuthName, DefaultAuthPassword;
  bool RButDefaultDown2 = false;  // "Immediately"; else "Manual"
  bool AutoDownloadRAMURLs = false, CheckCreatelocalfolderrefertoURL = false;
  bool CheckSplitTagSongs = false;
  // Podcast
  int32_t CBoxCheckNewEpisodes = 0, CBoxDownloadPodcastsMode = 0;
  // Save to
  bool CBoxAddDateToLocalFileName = false, CBoxAddTimeToLocalFileName = false;
  bool CBoxCreateSaveToFolderMode = false;
  bool CBoxCreateSubFolder[4] = {false, false, false, false};
  std::string CustomFolderMacro;
  // Scheduler values without a page
  bool EnableScheStart = false, EnableScheStop = false, Canceldiskspacemonitor = false;
  bool ScheludeWeek[7] = {false, false, false, false, false, false, false};
  double SchedulerStartTimer = 0, SchedulerStopTimer = 0;  // time of day, fraction of a day
};

// The page tree: node captions, and the node that OpenMode selects.
std::vector<std::string> OptionPageCaptions();
int OptionStartPage(int32_t openMode);
// Four blanks and the trimmed caption.
std::string OptionTitleText(const std::string& caption);

// The GDI charset name of a charset number (unknown ones: "ANSI_CHARSET").
std::string CharsetName(int32_t charset);
// "Charset: ANSI_CHARSET, Font: Arial, Size: 8".
std::string FontLabelText(int32_t charset, const std::string& name, int32_t size);

// Every control from its global. nowDayFraction: the time of day shown for a scheduler time
// that does not convert.
void LoadOptionsForm(TOptionsForm& form, double nowDayFraction);

// What is editable while the form holds these values.
struct TOptionsEnabling {
  bool MaxReConnQuan, DefaultAuth, UserDefineAgent, UseFuncKey, SchedulerStart, SchedulerStop;
  bool SaveToFolderGroup;
};
TOptionsEnabling OptionsEnabling(const TOptionsForm& form);

// Fields with a clamp when they are left (and again on OK).
enum class OptionField {
  ConnectTimeout, GetDataTimeOut, RetryWaitTime, MaxReConnQuan, MaxFluxValue, MMSServerPort,
  RTSPServerPort, DefaultPimsQuan, MaxDownTaskQuan, StreamMediaFinishRate
};
int32_t ClampOptionField(OptionField field, int32_t value);

// A folder field by Linux rules: trimmed, control bytes dropped, "//" collapsed, a trailing "/"
// added. False (folder untouched) for an empty or relative text.
bool NormalizeFolderText(const std::string& text, std::string& folder);

// Checking the "Server Name and path" box clears "Only Server Name" and the other way round.
void SubFolderBoxClicked(TOptionsForm& form, int box);

// One row of the Site Manager list.
struct TSiteRow {
  bool Checked = false;
  std::string Host, Threads, UserName, Password, ArrayID;
};
TSiteRow SiteRowOf(int32_t position);
// Rows of the entries not deleted.
std::vector<TSiteRow> SiteListRows();
// "Delete": marks the entries of these ArrayIDs deleted (texts that do not parse are skipped).
void DeleteSiteEntries(const std::vector<std::string>& arrayIds);
// The ArrayID of a site row as a number; false unless it parses and is above 0.
bool SiteRowArrayId(const std::string& text, int32_t& arrayId);

// A colour setting's panel: its background as 0xRRGGBB and the inverse colour its text takes.
uint32_t ColourPanelRgb(uint32_t colour);
uint32_t ColourPanelTextRgb(uint32_t colour);

// What OK asks of the main window.
struct TOptionsOkActions {
  // The "Change font" pass with the new font (a "Please wait" window around it).
  std::function<void(int32_t charset, const std::string& name, int32_t size)> ApplyFont;
  std::function<void()> PostStartQueuedTasks;
  std::function<void()> RepaintCategoryTree;
  // Module buttons by the Disp...Module globals; then, when the page in front lost its module,
  // the Download view.
  std::function<void()> ShowModuleButtons;
  std::function<void()> SwitchToDownloadView;
};

struct TOptionsOkResult {
  bool Accepted = false;     // false: the dialog stays open
  std::string Message;       // shown in a message box
  std::string FocusControl;  // control name to focus
  bool FontChanged = false;
  bool SettingsWritten = false;  // the file existed and every key was written
};

// OK: re-runs the clamps, checks ports and the folder; then copies the form into the globals,
// adds or removes the start-at-login entry, writes the settings file when it exists, and asks
// the main window for the rest. curViewPage: the main window's page in front.
TOptionsOkResult OptionsOk(TOptionsForm& form, int32_t curViewPage, const TOptionsOkActions& actions);

// The start-at-login entry's name and the program it starts.
inline constexpr const char* StartAtLoginName = "Tallowmere";
void SetStartAtLogin(bool on);
