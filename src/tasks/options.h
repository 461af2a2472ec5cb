#pragma once
// Option globals, one per setting, named after its settings key, and InitDefaultOptions, which
// gives each its built-in default and then reads a few values from the registry Options key.
// Set on the main thread before any worker starts; later changed only by the windows that edit
// them.
#include <cstdint>
#include <string>

class Registry;

inline constexpr const char* OptionsRegistryKey = "\\Software\\Quennix\\Sonorquill\\Options";
// The built-in list of RipAutoFileExt (some extensions stand in it twice).
extern const char* const DefaultRipAutoFileExt;

// General
extern int32_t Charset;
extern std::string FontName;
extern int32_t FontSize;
extern int32_t MaxDownTaskLimit;
extern std::string RecDataFolder;
extern int32_t MinDataBlock;       // smallest segment in KB
extern int32_t StatInterval;       // statistics timer interval in seconds
extern int32_t DispSizeUnit;
extern int32_t NeedDispNotify;
extern int32_t ClearLogOnStart;
extern int32_t ConnectTimeout;     // seconds until data flows on a stream connection
extern int32_t GetDataTimeOut;     // seconds without data before a connection is restarted
extern int32_t RetryWaitTime;      // seconds between reconnects
extern int32_t MaxDownTaskQuan;    // simultaneous tasks
extern int32_t NoLimitRetryQuan;   // 1: reconnects limited by MaxReConnQuan
extern int32_t MaxReConnQuan;
extern bool AutoCheckUpdate;       // settings key AutoCheckNewVer
extern int32_t StartQKWhenWindowsStart;
extern bool DisableBalloon;
extern bool MinimizeAtStart;
extern bool ConfirmWhenDropURL;
extern bool DayOfWeekConstants;    // true: Monday is the first day of the week
extern bool Canceldiskspacemonitor;
extern bool CreatelocalfolderrefertoURL;
// Protocol
extern int32_t AgentList;
extern std::string UserDefineAgent;
extern std::string Ftp_AsciiFileType;
extern std::string FtpLoginEmail;
extern int32_t DownloadFTPEntireFolder;
extern int32_t PassiveMode;
extern int32_t LocalPortBase;
extern int32_t UseNewMmsPlayerId;
// Monitor
extern int32_t MonitorIE;
extern int32_t UseFuncKey;
extern int32_t MonitorOpera;
extern int32_t MonitorNetscape;
extern bool MonitorFirefox;
extern int32_t MonitorClip;
// Display
extern int32_t MaxFluxValue;
extern bool ShowDropTarget;
extern bool DispGrid;
extern bool ShowToolbar;
extern bool ShowHint;
extern bool ShowCaptions;
extern std::string ClientCommColor;
extern std::string ServerCommColor;
extern std::string StatusColor;
extern std::string ErrorColor;
extern bool ShowDetail;
extern bool DispLogArea;
// Default
extern std::string DefaultCategoryTree;
extern std::string DefaultDownToPath;
extern int32_t DefaultPimsQuan;
extern int32_t Defaultauthentication;
extern std::string DefaultAuthName;
extern std::string DefaultAuthPassword;
extern int32_t RButDefaultDown;    // 0 manual, 1 immediately, 2 scheduled
extern bool AutoDownloadRAMURLs;
extern bool SplitTagSongs;
// Proxy
extern bool UseProxyInHTTP;
extern bool UseProxyInHTTPS;
extern bool UseProxyInFTP;
extern bool UseProxyInMMS;
extern bool UseProxyInRTSP;
extern std::string HTTPProxyServer, HTTPProxyPort, HTTPProxyUser, HTTPProxyPass;
extern std::string HTTPSProxyServer, HTTPSProxyPort, HTTPSProxyUser, HTTPSProxyPass;
extern std::string FTPProxyServer, FTPProxyPort, FTPProxyUser, FTPProxyPass;
extern std::string MMSProxyServer, MMSProxyPort, MMSProxyUser, MMSProxyPass;
extern std::string RTSPProxyServer, RTSPProxyPort, RTSPProxyUser, RTSPProxyPass;
// Scheduler
extern bool EnableScheStart;
extern bool ScheludeWeek1, ScheludeWeek2, ScheludeWeek3, ScheludeWeek4, ScheludeWeek5,
    ScheludeWeek6, ScheludeWeek7;
extern bool EnableScheStop;
// StreamMedia
extern int32_t StreamBandWidth;        // index into the bandwidth list
extern int32_t StreamMediaFinishRate;  // percent
extern std::string WMProtocolList;
extern std::string WMProtocolUsed;
extern std::string RMProtocolList;
extern std::string RMProtocolUsed;
extern int32_t MMSServerPort;
extern int32_t RTSPServerPort;
extern bool ReadCookie;
extern bool DownloadYoutubeInHighQuality;
// Podcast
extern uint8_t CheckNewEpisodes;
extern uint8_t DownloadMode;
extern int32_t FinishedEpisodeFilter;
// Language
extern std::string LanguageFile;

// Settings without a built-in default (they start at zero or empty).
extern double SchedulerStartTimer;  // time of day as a fraction of a day
extern double SchedulerStopTimer;
extern bool DispCategoryInfo;
extern bool DispDownloadModule;
extern bool DispSnifferModule;
extern bool DispPodcastModule;
extern bool DispLiveManagerModule;
extern bool DispConverterModule;
extern bool PreventStandby;
extern bool AutoShutDown;
extern std::string MonitorFile;
extern std::string DefaultPlanDownDate;
extern std::string DefaultPlanDownTime;
extern bool DefaultDownUseMultiProxyServer;
extern bool CBoxCreateSaveToFolderMode;
extern bool CBoxCreateSubFolder_1, CBoxCreateSubFolder_2, CBoxCreateSubFolder_3,
    CBoxCreateSubFolder_4;
extern std::string CustomFolderMacro;
extern bool CBoxAddDateToLocalFileName;
extern bool CBoxAddTimeToLocalFileName;

// Values read from the registry Options key.
extern std::string RipAutoFileExt;  // upper case, blank-separated, ends with a blank
extern int32_t AllowRipswf;
extern std::string LastCheckDate;   // "YYYYMMDD" of the last version check
extern int32_t ConvID;              // selected conversion preset
extern std::string OutputSelFmt;    // group position, "_", preset number
extern uint8_t RunWindowsStats;
extern int32_t MainWinWidth;
extern int32_t MainWinHeight;
extern int32_t Column1;
extern int32_t Column2;
extern int32_t Column3;
extern bool NeedConvert;
extern std::string OutPath;
extern bool ConvSameAsFolder;

// Sets every option above to its default and reads the Options key of the user's registry
// (created when missing). Needs AppFolder, UserDataFolder and WinMajorVersion.
void InitDefaultOptions();
// The same over a given registry.
void InitDefaultOptions(Registry& reg);
