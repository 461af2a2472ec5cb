#pragma once
// Option globals, one per setting, named after its settings key, and InitDefaultOptions, which
// gives each its built-in default and then reads a few values from the registry Options key.
// Set on the main thread before any worker starts; later changed by the windows that edit them
// while workers read them, so every value is an atomic or a locked text (TOptionText).
#include <atomic>
#include <cstdint>
#include <string>

#include "tasks/option_text.h"

class Registry;

inline constexpr const char* OptionsRegistryKey = "\\Software\\Quennix\\Sonorquill\\Options";
// The built-in list of RipAutoFileExt (some extensions stand in it twice).
extern const char* const DefaultRipAutoFileExt;

// General
extern std::atomic<int32_t> Charset;
extern TOptionText FontName;
extern std::atomic<int32_t> FontSize;
extern std::atomic<int32_t> MaxDownTaskLimit;
extern TOptionText RecDataFolder;
extern std::atomic<int32_t> MinDataBlock;       // smallest segment in KB
extern std::atomic<int32_t> StatInterval;       // statistics timer interval in seconds
extern std::atomic<int32_t> DispSizeUnit;
extern std::atomic<int32_t> NeedDispNotify;
extern std::atomic<int32_t> ClearLogOnStart;
extern std::atomic<int32_t> ConnectTimeout;     // seconds until data flows on a stream connection
extern std::atomic<int32_t> GetDataTimeOut;     // seconds without data before a connection is restarted
extern std::atomic<int32_t> RetryWaitTime;      // seconds between reconnects
extern std::atomic<int32_t> MaxDownTaskQuan;    // simultaneous tasks
extern std::atomic<int32_t> NoLimitRetryQuan;   // 1: reconnects limited by MaxReConnQuan
extern std::atomic<int32_t> MaxReConnQuan;
extern std::atomic<bool> AutoCheckUpdate;       // settings key AutoCheckNewVer
extern std::atomic<int32_t> StartQKWhenWindowsStart;
extern std::atomic<bool> DisableBalloon;
extern std::atomic<bool> MinimizeAtStart;
extern std::atomic<bool> ConfirmWhenDropURL;
extern std::atomic<bool> DayOfWeekConstants;    // true: Monday is the first day of the week
extern std::atomic<bool> Canceldiskspacemonitor;
extern std::atomic<bool> CreatelocalfolderrefertoURL;
// Protocol
extern std::atomic<int32_t> AgentList;
extern TOptionText UserDefineAgent;
extern TOptionText Ftp_AsciiFileType;
extern TOptionText FtpLoginEmail;
extern std::atomic<int32_t> DownloadFTPEntireFolder;
extern std::atomic<int32_t> PassiveMode;
extern std::atomic<int32_t> LocalPortBase;
extern std::atomic<int32_t> UseNewMmsPlayerId;
// Monitor
extern std::atomic<int32_t> MonitorIE;
extern std::atomic<int32_t> UseFuncKey;
extern std::atomic<int32_t> MonitorOpera;
extern std::atomic<int32_t> MonitorNetscape;
extern std::atomic<bool> MonitorFirefox;
extern std::atomic<int32_t> MonitorClip;
// Display
extern std::atomic<int32_t> MaxFluxValue;
extern std::atomic<bool> ShowDropTarget;
extern std::atomic<bool> DispGrid;
extern std::atomic<bool> ShowToolbar;
extern std::atomic<bool> ShowHint;
extern std::atomic<bool> ShowCaptions;
extern TOptionText ClientCommColor;
extern TOptionText ServerCommColor;
extern TOptionText StatusColor;
extern TOptionText ErrorColor;
extern std::atomic<bool> ShowDetail;
extern std::atomic<bool> DispLogArea;
// Default
extern TOptionText DefaultCategoryTree;
extern TOptionText DefaultDownToPath;
extern std::atomic<int32_t> DefaultPimsQuan;
extern std::atomic<int32_t> Defaultauthentication;
extern TOptionText DefaultAuthName;
extern TOptionText DefaultAuthPassword;
extern std::atomic<int32_t> RButDefaultDown;    // 0 manual, 1 immediately, 2 scheduled
extern std::atomic<bool> AutoDownloadRAMURLs;
extern std::atomic<bool> SplitTagSongs;
// Proxy
extern std::atomic<bool> UseProxyInHTTP;
extern std::atomic<bool> UseProxyInHTTPS;
extern std::atomic<bool> UseProxyInFTP;
extern std::atomic<bool> UseProxyInMMS;
extern std::atomic<bool> UseProxyInRTSP;
extern TOptionText HTTPProxyServer, HTTPProxyPort, HTTPProxyUser, HTTPProxyPass;
extern TOptionText HTTPSProxyServer, HTTPSProxyPort, HTTPSProxyUser, HTTPSProxyPass;
extern TOptionText FTPProxyServer, FTPProxyPort, FTPProxyUser, FTPProxyPass;
extern TOptionText MMSProxyServer, MMSProxyPort, MMSProxyUser, MMSProxyPass;
extern TOptionText RTSPProxyServer, RTSPProxyPort, RTSPProxyUser, RTSPProxyPass;
// Scheduler
extern std::atomic<bool> EnableScheStart;
extern std::atomic<bool> ScheludeWeek1, ScheludeWeek2, ScheludeWeek3, ScheludeWeek4, ScheludeWeek5,
    ScheludeWeek6, ScheludeWeek7;
extern std::atomic<bool> EnableScheStop;
// StreamMedia
extern std::atomic<int32_t> StreamBandWidth;        // index into the bandwidth list
extern std::atomic<int32_t> StreamMediaFinishRate;  // percent
extern TOptionText WMProtocolList;
extern TOptionText WMProtocolUsed;
extern TOptionText RMProtocolList;
extern TOptionText RMProtocolUsed;
extern std::atomic<int32_t> MMSServerPort;
extern std::atomic<int32_t> RTSPServerPort;
extern std::atomic<bool> ReadCookie;
extern std::atomic<bool> DownloadYoutubeInHighQuality;
// Podcast
extern std::atomic<uint8_t> CheckNewEpisodes;
extern std::atomic<uint8_t> DownloadMode;
extern std::atomic<int32_t> FinishedEpisodeFilter;
// Language
extern TOptionText LanguageFile;

// Settings without a built-in default (they start at zero or empty).
extern std::atomic<double> SchedulerStartTimer;  // time of day as a fraction of a day
extern std::atomic<double> SchedulerStopTimer;
extern std::atomic<bool> DispCategoryInfo;
extern std::atomic<bool> DispDownloadModule;
extern std::atomic<bool> DispSnifferModule;
extern std::atomic<bool> DispPodcastModule;
extern std::atomic<bool> DispLiveManagerModule;
extern std::atomic<bool> DispConverterModule;
extern std::atomic<bool> PreventStandby;
extern std::atomic<bool> AutoShutDown;
extern TOptionText MonitorFile;
extern TOptionText DefaultPlanDownDate;
extern TOptionText DefaultPlanDownTime;
extern std::atomic<bool> DefaultDownUseMultiProxyServer;
extern std::atomic<bool> CBoxCreateSaveToFolderMode;
extern std::atomic<bool> CBoxCreateSubFolder_1, CBoxCreateSubFolder_2, CBoxCreateSubFolder_3,
    CBoxCreateSubFolder_4;
extern TOptionText CustomFolderMacro;
extern std::atomic<bool> CBoxAddDateToLocalFileName;
extern std::atomic<bool> CBoxAddTimeToLocalFileName;

// Values read from the registry Options key.
extern TOptionText RipAutoFileExt;  // upper case, blank-separated, ends with a blank
extern std::atomic<int32_t> AllowRipswf;
extern TOptionText LastCheckDate;   // "YYYYMMDD" of the last version check
extern std::atomic<int32_t> ConvID;              // selected conversion preset
extern TOptionText OutputSelFmt;    // group position, "_", preset number
extern std::atomic<uint8_t> RunWindowsStats;
extern std::atomic<int32_t> MainWinWidth;
extern std::atomic<int32_t> MainWinHeight;
extern std::atomic<int32_t> Column1;
extern std::atomic<int32_t> Column2;
extern std::atomic<int32_t> Column3;
extern std::atomic<bool> NeedConvert;
extern TOptionText OutPath;
extern std::atomic<bool> ConvSameAsFolder;
// First argument of the RTMP libraries' getrtmp and CreateRtmpFile: the value the program and
// the libraries agree on (DefaultRtmpLibraryGuard unless set).
extern std::atomic<int32_t> RtmpLibraryGuard;

// Sets every option above to its default and reads the Options key of the user's registry
// (created when missing). Needs AppFolder, UserDataFolder and WinMajorVersion.
void InitDefaultOptions();
// The same over a given registry.
void InitDefaultOptions(Registry& reg);
