#pragma once
// TRunOptions: the option values a download attempt reads, copied once when the attempt starts.
// The windows keep writing the option globals (tasks/options.h); a running attempt goes on with
// its copy, so a change takes effect from the next attempt on.
#include <cstdint>
#include <string>

struct TRunOptions {
  // Reconnects and waits
  int32_t RetryWaitTime = 0;     // seconds between reconnects
  int32_t NoLimitRetryQuan = 0;  // 1: reconnects limited by MaxReConnQuan
  int32_t MaxReConnQuan = 0;
  int32_t ConnectTimeout = 0;    // seconds
  int32_t GetDataTimeOut = 0;    // seconds
  int32_t MaxDownTaskQuan = 0;   // simultaneous tasks (an FTP connection taking the next task)
  int32_t LocalPortBase = 0;     // where the local port counter wraps to
  // Files and segments
  bool CBoxAddDateToLocalFileName = false;
  bool CBoxAddTimeToLocalFileName = false;
  int32_t MinDataBlock = 0;              // smallest segment in KB
  bool Canceldiskspacemonitor = false;  // files are sized without a free-space check
  // Addresses and logins
  int32_t MMSServerPort = 0;
  int32_t RTSPServerPort = 0;
  std::string FtpLoginEmail;
  int32_t PassiveMode = 0;
  // Proxies
  bool UseProxyInHTTP = false;
  std::string HTTPProxyServer, HTTPProxyPort, HTTPProxyUser, HTTPProxyPass;
  bool UseProxyInFTP = false;
  std::string FTPProxyServer, FTPProxyPort, FTPProxyUser, FTPProxyPass;
  bool UseProxyInMMS = false;
  std::string MMSProxyServer, MMSProxyPort, MMSProxyUser;
  bool UseProxyInRTSP = false;
  std::string RTSPProxyServer, RTSPProxyPort, RTSPProxyUser;
  // Streams
  int32_t StreamBandWidth = 0;        // index into the bandwidth list
  int32_t StreamMediaFinishRate = 0;  // percent
  int32_t RtmpLibraryGuard = 0;
  // Completions
  uint8_t DownloadMode = 0;  // podcast episodes: 0 every new one, 1 the newest
  bool NeedConvert = false;
  int32_t ConvID = 0;  // conversion preset, 0 for none
};

// A copy of the option globals as they are now (each value read under its own guard).
TRunOptions TakeRunOptions();
