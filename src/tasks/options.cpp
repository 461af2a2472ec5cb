#include "tasks/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/ascii_text.h"
#include "platform/registry.h"
#include "tasks/app_folders.h"

const char* const DefaultRipAutoFileExt =
    ".MP4 .FLV .M4A .M4V .M4A .WMV .ASF .WMA .AVI .WMP .WM .WMA .WAV .AIF .AIFC .AIFF .MID .MIDI "
    ".RMI .MPG .MPGE .MPE .M1V .M2V .MPV2 .MP2V .MPA .MP2 .M1A .M2A .RM .RA .RMVB .MOV .QT .3GP "
    ".3GPP .3G2 .3GP2 .MP3 .ACC .MP2 .AC3 .OGG .OGM .SND .FLI .FLC .FLIC .D2V .MKV .AU .IVF ";

int32_t Charset = 0;
std::string FontName;
int32_t FontSize = 0;
int32_t MaxDownTaskLimit = 0;
std::string RecDataFolder;
int32_t MinDataBlock = 0;
int32_t StatInterval = 0;
int32_t DispSizeUnit = 0;
int32_t NeedDispNotify = 0;
int32_t ClearLogOnStart = 0;
int32_t ConnectTimeout = 0;
int32_t GetDataTimeOut = 0;
int32_t RetryWaitTime = 0;
int32_t MaxDownTaskQuan = 0;
int32_t NoLimitRetryQuan = 0;
int32_t MaxReConnQuan = 0;
bool AutoCheckUpdate = false;
int32_t StartQKWhenWindowsStart = 0;
bool DisableBalloon = false;
bool MinimizeAtStart = false;
bool ConfirmWhenDropURL = false;
bool DayOfWeekConstants = false;
bool Canceldiskspacemonitor = false;
bool CreatelocalfolderrefertoURL = false;
int32_t AgentList = 0;
std::string UserDefineAgent;
std::string Ftp_AsciiFileType;
std::string FtpLoginEmail;
int32_t DownloadFTPEntireFolder = 0;
int32_t PassiveMode = 0;
int32_t LocalPortBase = 0;
int32_t UseNewMmsPlayerId = 0;
int32_t MonitorIE = 0;
int32_t UseFuncKey = 0;
int32_t MonitorOpera = 0;
int32_t MonitorNetscape = 0;
bool MonitorFirefox = false;
int32_t MonitorClip = 0;
int32_t MaxFluxValue = 0;
bool ShowDropTarget = false;
bool DispGrid = false;
bool ShowToolbar = false;
bool ShowHint = false;
bool ShowCaptions = false;
std::string ClientCommColor;
std::string ServerCommColor;
std::string StatusColor;
std::string ErrorColor;
bool ShowDetail = false;
bool DispLogArea = false;
std::string DefaultCategoryTree;
std::string DefaultDownToPath;
int32_t DefaultPimsQuan = 0;
int32_t Defaultauthentication = 0;
std::string DefaultAuthName;
std::string DefaultAuthPassword;
int32_t RButDefaultDown = 0;
bool AutoDownloadRAMURLs = false;
bool SplitTagSongs = false;
bool UseProxyInHTTP = false;
bool UseProxyInHTTPS = false;
bool UseProxyInFTP = false;
bool UseProxyInMMS = false;
bool UseProxyInRTSP = false;
std::string HTTPProxyServer, HTTPProxyPort, HTTPProxyUser, HTTPProxyPass;
std::string HTTPSProxyServer, HTTPSProxyPort, HTTPSProxyUser, HTTPSProxyPass;
std::string FTPProxyServer, FTPProxyPort, FTPProxyUser, FTPProxyPass;
std::string MMSProxyServer, MMSProxyPort, MMSProxyUser, MMSProxyPass;
std::string RTSPProxyServer, RTSPProxyPort, RTSPProxyUser, RTSPProxyPass;
bool EnableScheStart = false;
bool ScheludeWeek1 = false, ScheludeWeek2 = false, ScheludeWeek3 = false, ScheludeWeek4 = false,
     ScheludeWeek5 = false, ScheludeWeek6 = false, ScheludeWeek7 = false;
bool EnableScheStop = false;
int32_t StreamBandWidth = 0;
int32_t StreamMediaFinishRate = 0;
std::string WMProtocolList;
std::string WMProtocolUsed;
std::string RMProtocolList;
std::string RMProtocolUsed;
int32_t MMSServerPort = 0;
int32_t RTSPServerPort = 0;
bool ReadCookie = false;
bool DownloadYoutubeInHighQuality = false;
uint8_t CheckNewEpisodes = 0;
uint8_t DownloadMode = 0;
int32_t FinishedEpisodeFilter = 0;
std::string LanguageFile;

double SchedulerStartTimer = 0;
double SchedulerStopTimer = 0;
bool DispCategoryInfo = false;
bool DispDownloadModule = false;
bool DispSnifferModule = false;
bool DispPodcastModule = false;
bool DispLiveManagerModule = false;
bool DispConverterModule = false;
bool PreventStandby = false;
bool AutoShutDown = false;
std::string MonitorFile;
std::string DefaultPlanDownDate;
std::string DefaultPlanDownTime;
bool DefaultDownUseMultiProxyServer = false;
bool CBoxCreateSaveToFolderMode = false;
bool CBoxCreateSubFolder_1 = false, CBoxCreateSubFolder_2 = false, CBoxCreateSubFolder_3 = false,
     CBoxCreateSubFolder_4 = false;
std::string CustomFolderMacro;
bool CBoxAddDateToLocalFileName = false;
bool CBoxAddTimeToLocalFileName = false;

std::string RipAutoFileExt;
int32_t AllowRipswf = 0;
std::string LastCheckDate;
int32_t ConvID = 0;
std::string OutputSelFmt;
uint8_t RunWindowsStats = 0;
int32_t MainWinWidth = 0;
int32_t MainWinHeight = 0;
int32_t Column1 = 0;
int32_t Column2 = 0;
int32_t Column3 = 0;
bool NeedConvert = false;
std::string OutPath;
bool ConvSameAsFolder = false;

namespace {

using sqtext::Trim;

// A signed decimal number that fits 32 bits, else nothing.
std::optional<int32_t> ParseInt32(const std::string& s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::string DefaultSaveFolder() {
  return WinMajorVersion > 5 ? UserDataFolder : std::string("c:/quennix/Sonorquill/");
}

void SetBuiltInDefaults() {
  Charset = 0;
  FontName = "Arial";
  FontSize = 8;
  MaxDownTaskLimit = 1;
  RecDataFolder = AppFolder + "kaplo";
  MinDataBlock = 200;
  StatInterval = 1;
  DispSizeUnit = 0;
  NeedDispNotify = 0;
  ClearLogOnStart = 1;
  ConnectTimeout = 60;
  GetDataTimeOut = 60;
  RetryWaitTime = 5;
  MaxDownTaskQuan = MaxDownTaskLimit;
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
  for (std::string* s : {&HTTPProxyServer, &HTTPProxyPort, &HTTPProxyUser, &HTTPProxyPass,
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
  explicit OptionsKey(Registry& reg) : reg_(reg), open_(reg.OpenKey(OptionsRegistryKey, true)) {}
  ~OptionsKey() {
    if (open_) reg_.CloseKey();
  }
  std::optional<int32_t> Int(const char* name) const {
    return open_ ? reg_.ReadInteger(name) : std::nullopt;
  }
  // A missing string reads as empty.
  std::string Str(const char* name) const {
    if (!open_) return {};
    return reg_.ReadString(name).value_or(std::string());
  }

 private:
  Registry& reg_;
  bool open_;
};

int32_t PositiveOr(std::optional<int32_t> v, int32_t fallback) {
  return v && *v > 0 ? *v : fallback;
}

}  // namespace

void InitDefaultOptions(Registry& reg) {
  SetBuiltInDefaults();
  OptionsKey key(reg);

  std::string saveTo = Trim(key.Str("SaveTo"));
  DefaultDownToPath = saveTo.empty() ? DefaultSaveFolder() : saveTo;

  LanguageFile = "sqeng.ini";

  std::string exts = Trim(key.Str("RipAutoFileExt")) + " ";
  if (Trim(exts).empty()) exts = DefaultRipAutoFileExt;
  RipAutoFileExt = sqtext::UpperCase(exts);

  AllowRipswf = key.Int("AllowRipswf").value_or(0);
  LastCheckDate = Trim(key.Str("LastCheckDate"));

  // "ConvID" is read, then always replaced by the preset number in "OutputSelFmt".
  ConvID = key.Int("ConvID").value_or(1);
  OutputSelFmt = Trim(key.Str("OutputSelFmt"));
  size_t us = OutputSelFmt.find('_');
  std::optional<int32_t> preset;
  if (us != std::string::npos) preset = ParseInt32(OutputSelFmt.substr(us + 1));
  ConvID = preset.value_or(1);

  RunWindowsStats = static_cast<uint8_t>(key.Int("RunWindowsStats").value_or(0) & 0xFF);
  MainWinWidth = PositiveOr(key.Int("MainWinWidth"), 760);
  MainWinHeight = PositiveOr(key.Int("MainWinHeight"), 500);
  Column1 = PositiveOr(key.Int("Column1"), 250);
  Column2 = PositiveOr(key.Int("Column2"), 400);
  Column3 = PositiveOr(key.Int("Column3"), 400);

  // The converter group falls back as a whole when either switch is missing.
  std::optional<int32_t> needConvert = key.Int("NeedConvert");
  std::string outPath = key.Str("OutPath");
  std::optional<int32_t> sameFolder = key.Int("ConvSameAsFolder");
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

void InitDefaultOptions() {
  Registry reg;
  InitDefaultOptions(reg);
}
