/*
 * Holds the storage of the option globals and fills them at start. InitDefaultOptions first runs
 * SetBuiltInDefaults, which stores fixed values and paths built from the program's folders, then
 * opens the registry key through OptionsKey and overwrites a smaller group, choosing a fallback at
 * each read. The order matters: the other way round, the built-in save folder would replace the
 * one read from "SaveTo". Each option is stored on its own, so a thread reading during the call
 * could see old and new settings mixed.
 */
#include "tasks/options.h"

#include <algorithm>
#include <optional>

#include "platform/ascii_text.h"
#include "platform/maker_libraries.h"
#include "platform/number_text.h"
#include "platform/registry.h"
#include "tasks/app_folders.h"

// The parts join into one string, and the blank that ends each part keeps the extensions at the
// seams apart (".MIDI " and ".RMI"). The last blank also gives the list the same ending as one
// read from the registry.
const char* const DefaultRipAutoFileExt =
    ".MP4 .FLV .M4A .M4V .M4A .WMV .ASF .WMA .AVI .WMP .WM .WMA .WAV .AIF .AIFC .AIFF .MID .MIDI "
    ".RMI .MPG .MPGE .MPE .M1V .M2V .MPV2 .MP2V .MPA .MP2 .M1A .M2A .RM .RA .RMVB .MOV .QT .3GP "
    ".3GPP .3G2 .3GP2 .MP3 .ACC .MP2 .AC3 .OGG .OGM .SND .FLI .FLC .FLIC .D2V .MKV .AU .IVF ";

std::atomic<int32_t> Charset = 0;
TOptionText FontName;
std::atomic<int32_t> FontSize = 0;
std::atomic<int32_t> MaxDownTaskLimit = 0;
TOptionText RecDataFolder;
std::atomic<int32_t> MinDataBlock = 0;
std::atomic<int32_t> StatInterval = 0;
std::atomic<int32_t> DispSizeUnit = 0;
std::atomic<int32_t> NeedDispNotify = 0;
std::atomic<int32_t> ClearLogOnStart = 0;
std::atomic<int32_t> ConnectTimeout = 0;
std::atomic<int32_t> GetDataTimeOut = 0;
std::atomic<int32_t> RetryWaitTime = 0;
std::atomic<int32_t> MaxDownTaskQuan = 0;
std::atomic<int32_t> NoLimitRetryQuan = 0;
std::atomic<int32_t> MaxReConnQuan = 0;
std::atomic<bool> AutoCheckUpdate = false;
std::atomic<int32_t> StartQKWhenWindowsStart = 0;
std::atomic<bool> DisableBalloon = false;
std::atomic<bool> MinimizeAtStart = false;
std::atomic<bool> ConfirmWhenDropURL = false;
std::atomic<bool> DayOfWeekConstants = false;
std::atomic<bool> Canceldiskspacemonitor = false;
std::atomic<bool> CreatelocalfolderrefertoURL = false;
std::atomic<int32_t> AgentList = 0;
TOptionText UserDefineAgent;
TOptionText Ftp_AsciiFileType;
TOptionText FtpLoginEmail;
std::atomic<int32_t> DownloadFTPEntireFolder = 0;
std::atomic<int32_t> PassiveMode = 0;
std::atomic<int32_t> LocalPortBase = 0;
std::atomic<int32_t> UseNewMmsPlayerId = 0;
std::atomic<int32_t> MonitorIE = 0;
std::atomic<int32_t> UseFuncKey = 0;
std::atomic<int32_t> MonitorOpera = 0;
std::atomic<int32_t> MonitorNetscape = 0;
std::atomic<bool> MonitorFirefox = false;
std::atomic<int32_t> MonitorClip = 0;
std::atomic<int32_t> MaxFluxValue = 0;
std::atomic<bool> ShowDropTarget = false;
std::atomic<bool> DispGrid = false;
std::atomic<bool> ShowToolbar = false;
std::atomic<bool> ShowHint = false;
std::atomic<bool> ShowCaptions = false;
TOptionText ClientCommColor;
TOptionText ServerCommColor;
TOptionText StatusColor;
TOptionText ErrorColor;
std::atomic<bool> ShowDetail = false;
std::atomic<bool> DispLogArea = false;
TOptionText DefaultCategoryTree;
TOptionText DefaultDownToPath;
std::atomic<int32_t> DefaultPimsQuan = 0;
std::atomic<int32_t> Defaultauthentication = 0;
TOptionText DefaultAuthName;
TOptionText DefaultAuthPassword;
std::atomic<int32_t> RButDefaultDown = 0;
std::atomic<bool> AutoDownloadRAMURLs = false;
std::atomic<bool> SplitTagSongs = false;
std::atomic<bool> UseProxyInHTTP = false;
std::atomic<bool> UseProxyInHTTPS = false;
std::atomic<bool> UseProxyInFTP = false;
std::atomic<bool> UseProxyInMMS = false;
std::atomic<bool> UseProxyInRTSP = false;
TOptionText HTTPProxyServer, HTTPProxyPort, HTTPProxyUser, HTTPProxyPass;
TOptionText HTTPSProxyServer, HTTPSProxyPort, HTTPSProxyUser, HTTPSProxyPass;
TOptionText FTPProxyServer, FTPProxyPort, FTPProxyUser, FTPProxyPass;
TOptionText MMSProxyServer, MMSProxyPort, MMSProxyUser, MMSProxyPass;
TOptionText RTSPProxyServer, RTSPProxyPort, RTSPProxyUser, RTSPProxyPass;
std::atomic<bool> EnableScheStart = false;
std::atomic<bool> ScheludeWeek1 = false, ScheludeWeek2 = false, ScheludeWeek3 = false, ScheludeWeek4 = false,
     ScheludeWeek5 = false, ScheludeWeek6 = false, ScheludeWeek7 = false;
std::atomic<bool> EnableScheStop = false;
std::atomic<int32_t> StreamBandWidth = 0;
std::atomic<int32_t> StreamMediaFinishRate = 0;
TOptionText WMProtocolList;
TOptionText WMProtocolUsed;
TOptionText RMProtocolList;
TOptionText RMProtocolUsed;
std::atomic<int32_t> MMSServerPort = 0;
std::atomic<int32_t> RTSPServerPort = 0;
std::atomic<bool> ReadCookie = false;
std::atomic<bool> DownloadYoutubeInHighQuality = false;
std::atomic<uint8_t> CheckNewEpisodes = 0;
std::atomic<uint8_t> DownloadMode = 0;
std::atomic<int32_t> FinishedEpisodeFilter = 0;
TOptionText LanguageFile;

// SetBuiltInDefaults and the registry read leave the options from here to
// CBoxAddTimeToLocalFileName alone, so a further call of InitDefaultOptions does not reset them.
std::atomic<double> SchedulerStartTimer = 0;
std::atomic<double> SchedulerStopTimer = 0;
std::atomic<bool> DispCategoryInfo = false;
std::atomic<bool> DispDownloadModule = false;
std::atomic<bool> DispSnifferModule = false;
std::atomic<bool> DispPodcastModule = false;
std::atomic<bool> DispLiveManagerModule = false;
std::atomic<bool> DispConverterModule = false;
std::atomic<bool> PreventStandby = false;
std::atomic<bool> AutoShutDown = false;
TOptionText MonitorFile;
TOptionText DefaultPlanDownDate;
TOptionText DefaultPlanDownTime;
std::atomic<bool> DefaultDownUseMultiProxyServer = false;
std::atomic<bool> CBoxCreateSaveToFolderMode = false;
std::atomic<bool> CBoxCreateSubFolder_1 = false, CBoxCreateSubFolder_2 = false, CBoxCreateSubFolder_3 = false,
     CBoxCreateSubFolder_4 = false;
TOptionText CustomFolderMacro;
std::atomic<bool> CBoxAddDateToLocalFileName = false;
std::atomic<bool> CBoxAddTimeToLocalFileName = false;

TOptionText RipAutoFileExt;
std::atomic<int32_t> AllowRipswf = 0;
TOptionText LastCheckDate;
std::atomic<int32_t> ConvID = 0;
TOptionText OutputSelFmt;
std::atomic<uint8_t> RunWindowsStats = 0;
// Starts at its fallback instead of 0, so code that runs before InitDefaultOptions already reads
// the value that a missing registry entry would give.
std::atomic<int32_t> RtmpLibraryGuard = DefaultRtmpLibraryGuard;
std::atomic<int32_t> MainWinWidth = 0;
std::atomic<int32_t> MainWinHeight = 0;
std::atomic<int32_t> Column1 = 0;
std::atomic<int32_t> Column2 = 0;
std::atomic<int32_t> Column3 = 0;
std::atomic<bool> NeedConvert = false;
TOptionText OutPath;
std::atomic<bool> ConvSameAsFolder = false;

namespace {

using sqtext::Trim;

// A major version of 6 or more gives UserDataFolder, 5 or less the fixed folder. Both globals are
// read at the time of the call, so they have to be set before the options are filled.
std::string DefaultSaveFolder() {
  return WinMajorVersion > 5 ? UserDataFolder : std::string("c:/quennix/Sonorquill/");
}

// Stores the values that need no registry. A new option with a built-in default belongs here; one
// whose fallback depends on a registry entry gets it in InitDefaultOptions.
void SetBuiltInDefaults() {
  Charset = 0;
  FontName = "Arial";
  FontSize = 8;
  MaxDownTaskLimit = 1;
  // Joined without a separator, so AppFolder has to end with one for this to name a folder inside
  // it.
  RecDataFolder = AppFolder + "kaplo";
  MinDataBlock = 200;
  StatInterval = 1;
  DispSizeUnit = 0;
  NeedDispNotify = 0;
  ClearLogOnStart = 1;
  ConnectTimeout = 60;
  GetDataTimeOut = 60;
  RetryWaitTime = 5;
  // Takes the limit stored above, here 1, so it must stay after that line. The load is needed
  // because one atomic cannot be assigned from another.
  MaxDownTaskQuan = MaxDownTaskLimit.load();
  NoLimitRetryQuan = 1;
  MaxReConnQuan = 10;
  AutoCheckUpdate = true;
  StartQKWhenWindowsStart = 0;
  DisableBalloon = true;
  MinimizeAtStart = false;
  ConfirmWhenDropURL = true;
  DayOfWeekConstants = false;
  Canceldiskspacemonitor = false;
  CreatelocalfolderrefertoURL = false;
  AgentList = 2;
  UserDefineAgent.clear();
  Ftp_AsciiFileType = "txt;htm;html;";
  FtpLoginEmail = "anonymous@example.com";
  DownloadFTPEntireFolder = 1;
  PassiveMode = 1;
  LocalPortBase = 5000;
  UseNewMmsPlayerId = 1;
  MonitorIE = 0;
  UseFuncKey = 0;
  MonitorOpera = 0;
  MonitorNetscape = 0;
  MonitorFirefox = false;
  MonitorClip = 0;
  MaxFluxValue = 10;
  ShowDropTarget = false;
  DispGrid = false;
  ShowToolbar = false;
  ShowHint = false;
  ShowCaptions = false;
  // Runs from right to left: ErrorColor takes the text, then each option copies its right-hand
  // neighbour through Get, under one lock at a time.
  ClientCommColor = ServerCommColor = StatusColor = ErrorColor = "clBlack";
  ShowDetail = false;
  DispLogArea = false;
  DefaultCategoryTree = "30";
  DefaultDownToPath = DefaultSaveFolder();
  DefaultPimsQuan = 1;
  Defaultauthentication = 0;
  DefaultAuthName.clear();
  DefaultAuthPassword.clear();
  RButDefaultDown = 1;
  AutoDownloadRAMURLs = false;
  SplitTagSongs = false;
  UseProxyInHTTP = UseProxyInHTTPS = UseProxyInFTP = UseProxyInMMS = UseProxyInRTSP = false;
  // The list holds pointers because a TOptionText cannot be copied, and clearing has to reach the
  // globals themselves.
  for (TOptionText* s : {&HTTPProxyServer, &HTTPProxyPort, &HTTPProxyUser, &HTTPProxyPass,
                         &HTTPSProxyServer, &HTTPSProxyPort, &HTTPSProxyUser, &HTTPSProxyPass,
                         &FTPProxyServer, &FTPProxyPort, &FTPProxyUser, &FTPProxyPass,
                         &MMSProxyServer, &MMSProxyPort, &MMSProxyUser, &MMSProxyPass,
                         &RTSPProxyServer, &RTSPProxyPort, &RTSPProxyUser, &RTSPProxyPass})
    s->clear();
  EnableScheStart = false;
  ScheludeWeek1 = ScheludeWeek2 = ScheludeWeek3 = ScheludeWeek4 = ScheludeWeek5 =
      ScheludeWeek6 = ScheludeWeek7 = false;
  EnableScheStop = false;
  StreamBandWidth = 8;  // last entry of the bandwidth list
  StreamMediaFinishRate = 97;
  WMProtocolList = "231";
  WMProtocolUsed = "111";
  RMProtocolList = "314";
  RMProtocolUsed = "111";
  MMSServerPort = 1755;
  RTSPServerPort = 554;
  ReadCookie = false;
  DownloadYoutubeInHighQuality = true;
  CheckNewEpisodes = 3;
  DownloadMode = 1;
  FinishedEpisodeFilter = 0;
}

// Reads the values of the Options key; every value counts as missing when the key is closed.
class OptionsKey {
 public:
  // The key stays open as long as this object lives, and the registry is held by reference, so the
  // Registry must outlive it. The result of opening is kept because a failed open is no error
  // here: the reads then report missing values and the callers' fallbacks apply.
  explicit OptionsKey(Registry& reg) : reg_(reg), open_(reg.OpenKey(OptionsRegistryKey, true)) {}
  ~OptionsKey() {
    // Closes only what the constructor opened.
    if (open_) reg_.CloseKey();
  }
  // Empty both for a closed key and for a value that ReadInteger does not deliver; the caller
  // picks the fallback, so a stored 0 stays distinct from a missing entry.
  std::optional<int32_t> Int(const char* name) const {
    return open_ ? reg_.ReadInteger(name) : std::nullopt;
  }
  // A missing string reads as empty.
  std::string Str(const char* name) const {
    // A closed key, a missing value and a stored empty text all give the same result, so callers
    // can test only for empty.
    if (!open_) return {};
    return reg_.ReadString(name).value_or(std::string());
  }

 private:
  Registry& reg_;
  bool open_;
};

// For sizes where 0 makes no sense: with a fallback of 760, a missing value, 0 and -5 all give
// 760, while 1 is kept. There is no upper limit.
int32_t PositiveOr(std::optional<int32_t> v, int32_t fallback) {
  return v && *v > 0 ? *v : fallback;
}

}  // namespace

// The built-in values go in first and the registry reads then replace some of them. The key object
// closes the key when the function returns.
void InitDefaultOptions(Registry& reg) {
  SetBuiltInDefaults();
  OptionsKey key(reg);

  // An entry of blanks alone counts as missing and gives the default folder.
  std::string saveTo = Trim(key.Str("SaveTo"));
  DefaultDownToPath = saveTo.empty() ? DefaultSaveFolder() : saveTo;

  // A fixed name, not read from the registry.
  LanguageFile = "sqeng.ini";

  // The blank is added after trimming, so the list ends with exactly one: "  .mp3 .wma" becomes
  // ".mp3 .wma " and is stored as ".MP3 .WMA ". A missing entry leaves just that blank, which is
  // why the test trims again before it takes the built-in list.
  std::string exts = Trim(key.Str("RipAutoFileExt")) + " ";
  if (Trim(exts).empty()) exts = DefaultRipAutoFileExt;
  RipAutoFileExt = sqtext::UpperCase(exts);

  AllowRipswf = key.Int("AllowRipswf").value_or(0);
  LastCheckDate = Trim(key.Str("LastCheckDate"));

  // "ConvID" is read, then always replaced by the preset number in "OutputSelFmt".
  ConvID = key.Int("ConvID").value_or(1);
  // The preset is the number after the first "_": for "2_15" the "_" is at index 1, the rest is
  // "15" and ConvID becomes 15. Without a "_", or when the rest does not parse as a number, ConvID
  // becomes 1, while OutputSelFmt keeps the text as read.
  const std::string selFmt = Trim(key.Str("OutputSelFmt"));
  OutputSelFmt = selFmt;
  size_t us = selFmt.find('_');
  std::optional<int32_t> preset;
  if (us != std::string::npos) preset = sqtext::ParseInt32(selFmt.substr(us + 1));
  ConvID = preset.value_or(1);

  // Only the low byte is kept, so a stored 257 gives 1 and 256 gives 0.
  RunWindowsStats = static_cast<uint8_t>(key.Int("RunWindowsStats").value_or(0) & 0xFF);
  // Unlike the window and column sizes below, a stored 0 or negative number is kept; only a
  // missing entry takes the default.
  RtmpLibraryGuard = key.Int("RtmpLibraryGuard").value_or(DefaultRtmpLibraryGuard);
  MainWinWidth = PositiveOr(key.Int("MainWinWidth"), 760);
  MainWinHeight = PositiveOr(key.Int("MainWinHeight"), 500);
  Column1 = PositiveOr(key.Int("Column1"), 250);
  Column2 = PositiveOr(key.Int("Column2"), 400);
  Column3 = PositiveOr(key.Int("Column3"), 400);

  // The converter group falls back as a whole when either switch is missing.
  std::optional<int32_t> needConvert = key.Int("NeedConvert");
  std::string outPath = key.Str("OutPath");
  std::optional<int32_t> sameFolder = key.Int("ConvSameAsFolder");
  // Both switches must be present, whatever their values. With NeedConvert stored as 1 and
  // ConvSameAsFolder missing, conversion ends up off and a stored OutPath is ignored. When both
  // are there, an empty OutPath alone falls back to the Convert folder and the switches keep their
  // stored values.
  if (needConvert && sameFolder) {
    NeedConvert = *needConvert != 0;
    OutPath = outPath.empty() ? UserDataFolder + "Convert/" : outPath;
    ConvSameAsFolder = *sameFolder != 0;
  } else {
    NeedConvert = false;
    OutPath = UserDataFolder + "Convert/";
    ConvSameAsFolder = false;
  }
}

// The local Registry outlives the call, as the key object inside it needs.
void InitDefaultOptions() {
  Registry reg;
  InitDefaultOptions(reg);
}
