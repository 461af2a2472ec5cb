/*
 * Writes the option globals to an ini file, one key per call. A TSettingsWriter decides once, when
 * constructed, whether it writes at all; Flag, Number and Time turn their value into text and hand
 * it to Text, which does the writing and remembers a failure. WriteOptionsSettings can therefore
 * run through its whole list without checking, and the caller asks Failed() and FailedKey()
 * afterwards. SettingsTimeText and ParseSettingsTime convert times of day to and from six digits.
 */
#include "tasks/settings_file.h"

#include <cmath>
#include <cstdio>

#include <sys/stat.h>

#include "platform/ini_profile_file.h"
#include "tasks/options.h"

TSettingsWriter::TSettingsWriter(SettingsOpen mode, const std::string& name)
    : path_(IniProfileFile::ResolveName(name)) {
  struct stat st {};
  // The path is resolved before this test, so the file tested is the one written later. With
  // WhenExists a missing file leaves the writer closed, which is not a failure: Failed() stays
  // false.
  open_ = mode == SettingsOpen::Always || ::stat(path_.c_str(), &st) == 0;
}

// A closed writer and one that has failed both return silently. Keys written before a failure stay
// in the file, since nothing is rolled back.
void TSettingsWriter::Text(const std::string& section, const std::string& key,
                           const std::string& value) {
  if (!open_ || failed_) return;
  if (!IniProfileFile(path_).WriteString(section, key, value)) {
    failed_ = true;
    // Only the first refused key is recorded, because the test above stops later calls.
    failed_key_ = key;
  }
}

void TSettingsWriter::Flag(const std::string& section, const std::string& key, bool value) {
  Text(section, key, value ? "1" : "0");
}

void TSettingsWriter::Number(const std::string& section, const std::string& key, int32_t value) {
  Text(section, key, std::to_string(value));
}

void TSettingsWriter::Time(const std::string& section, const std::string& key, double dayFraction) {
  Text(section, key, SettingsTimeText(dayFraction));
}

// Takes the fraction, rounds it to whole seconds and splits them: 0.75 gives 64800 seconds and
// "180000". A value just below 1, such as 0.999999, rounds up to 86400, which the remainder turns
// into "000000" and not "240000".
std::string SettingsTimeText(double dayFraction) {
  // floor rounds downwards, so a negative value also yields a fraction from 0 up: -0.25 becomes
  // 0.75.
  double frac = dayFraction - std::floor(dayFraction);
  // An infinite or NaN input ends up as NaN here and is written as midnight; llround has no
  // defined result for it.
  if (!std::isfinite(frac)) frac = 0;
  // Whole seconds, rounded the way a time picker shows them.
  auto secs = static_cast<int64_t>(std::llround(frac * 86400.0)) % 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return buf;
}

bool ParseSettingsTime(const std::string& text, double& dayFraction) {
  if (text.size() != 6) return false;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    const char a = text[static_cast<size_t>(i * 2)], b = text[static_cast<size_t>(i * 2 + 1)];
    // Checking each character rejects signs and blanks, which a general number parser might
    // accept.
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    v[i] = (a - '0') * 10 + (b - '0');
  }
  // 23:59:59 is the latest time accepted, so the result stays below 1.
  if (v[0] > 23 || v[1] > 59 || v[2] > 59) return false;
  dayFraction = (v[0] * 3600 + v[1] * 60 + v[2]) / 86400.0;
  return true;
}

// Options held as integers are compared with 0 before Flag, so any nonzero value is written as
// "1". The key names are the file's format, and changing one leaves the old key behind in existing
// files.
void WriteOptionsSettings(TSettingsWriter& w, bool firefoxChanged) {
  const char* g = "General";
  w.Number(g, "Charset", Charset);
  w.Text(g, "FontName", FontName);
  w.Number(g, "FontSize", FontSize);
  w.Number(g, "MinDataBlock", MinDataBlock);
  w.Flag(g, "DispSizeUnit", DispSizeUnit != 0);
  w.Number(g, "ConnectTimeout", ConnectTimeout);
  w.Number(g, "GetDataTimeOut", GetDataTimeOut);
  w.Number(g, "RetryWaitTime", RetryWaitTime);
  w.Flag(g, "NoLimitRetryQuan", NoLimitRetryQuan != 0);
  w.Number(g, "MaxReConnQuan", MaxReConnQuan);
  w.Number(g, "MaxDownTaskQuan", MaxDownTaskQuan);
  w.Flag(g, "StartQKWhenWindowsStart", StartQKWhenWindowsStart != 0);
  w.Flag(g, "DispDownloadModule", DispDownloadModule);
  w.Flag(g, "DispSnifferModule", DispSnifferModule);
  w.Flag(g, "DispPodcastModule", DispPodcastModule);
  w.Flag(g, "DispLiveManagerModule", DispLiveManagerModule);
  w.Flag(g, "DispConverterModule", DispConverterModule);
  w.Flag(g, "DisableBalloon", DisableBalloon);
  w.Flag(g, "PreventStandby", PreventStandby);
  w.Flag(g, "MinimizeAtStart", MinimizeAtStart);
  w.Flag(g, "ConfirmWhenDropURL", ConfirmWhenDropURL);
  w.Flag(g, "Canceldiskspacemonitor", Canceldiskspacemonitor);
  w.Flag(g, "DayOfWeekConstants", DayOfWeekConstants);
  w.Flag(g, "CreatelocalfolderrefertoURL", CreatelocalfolderrefertoURL);

  struct Proxy {
    const char* name;
    bool use;
    const std::string& server;
    const std::string& port;
    const std::string& user;
  };
  // Each row's name builds the keys of one protocol: "FTP" gives UseProxyInFTP, FTPProxyServer,
  // FTPProxyPort, FTPProxyUser and FTPProxyPass.
  const Proxy proxies[] = {
      {"HTTP", UseProxyInHTTP, HTTPProxyServer, HTTPProxyPort, HTTPProxyUser},
      {"HTTPS", UseProxyInHTTPS, HTTPSProxyServer, HTTPSProxyPort, HTTPSProxyUser},
      {"FTP", UseProxyInFTP, FTPProxyServer, FTPProxyPort, FTPProxyUser},
      {"MMS", UseProxyInMMS, MMSProxyServer, MMSProxyPort, MMSProxyUser},
      {"RTSP", UseProxyInRTSP, RTSPProxyServer, RTSPProxyPort, RTSPProxyUser},
  };
  for (const Proxy& p : proxies) {
    const std::string n = p.name;
    w.Flag("Proxy", "UseProxyIn" + n, p.use);
    w.Text("Proxy", n + "ProxyServer", p.server);
    w.Text("Proxy", n + "ProxyPort", p.port);
    w.Text("Proxy", n + "ProxyUser", p.user);
    w.Text("Proxy", n + "ProxyPass", "");  // passwords stay out of the file
  }

  const char* s = "Scheduler";
  w.Time(s, "SchedulerStartTimer", SchedulerStartTimer);
  w.Time(s, "SchedulerStopTimer", SchedulerStopTimer);
  w.Flag(s, "EnableScheStart", EnableScheStart);
  const bool week[7] = {ScheludeWeek1, ScheludeWeek2, ScheludeWeek3, ScheludeWeek4,
                        ScheludeWeek5, ScheludeWeek6, ScheludeWeek7};
  // Array index 0 is written as ScheludeWeek1, index 6 as ScheludeWeek7.
  for (int i = 0; i < 7; ++i) w.Flag(s, "ScheludeWeek" + std::to_string(i + 1), week[i]);
  w.Flag(s, "EnableScheStop", EnableScheStop);

  const char* d = "Display";
  w.Number(d, "MaxFluxValue", MaxFluxValue);
  w.Text(d, "ClientCommColor", ClientCommColor);
  w.Text(d, "ServerCommColor", ServerCommColor);
  w.Text(d, "StatusColor", StatusColor);
  w.Text(d, "ErrorColor", ErrorColor);

  const char* df = "Default";
  // One copy serves both the empty test and the write, so the two see the same value.
  const std::string categoryTree = DefaultCategoryTree;
  w.Text(df, "DefaultCategoryTree", categoryTree.empty() ? "30" : categoryTree);
  w.Text(df, "DefaultDownToPath", DefaultDownToPath);
  w.Number(df, "DefaultPimsQuan", DefaultPimsQuan);
  w.Flag(df, "Defaultauthentication", Defaultauthentication != 0);
  w.Text(df, "DefaultAuthName", DefaultAuthName);
  // Writing an empty value, rather than skipping the key, replaces a password the file may already
  // hold.
  w.Text(df, "DefaultAuthPassword", "");
  w.Number(df, "RButDefaultDown", RButDefaultDown);
  w.Flag(df, "AutoDownloadRAMURLs", AutoDownloadRAMURLs);
  w.Flag(df, "SplitTagSongs", SplitTagSongs);

  const char* m = "Monitor";
  w.Text(m, "MonitorFile", MonitorFile);
  w.Flag(m, "MonitorIE", MonitorIE != 0);
  w.Flag(m, "UseFuncKey", UseFuncKey != 0);
  w.Flag(m, "MonitorOpera", MonitorOpera != 0);
  w.Flag(m, "MonitorNetscape", MonitorNetscape != 0);
  // When the option was not changed, the key in the file is left as it is.
  if (firefoxChanged) w.Flag(m, "MonitorFirefox", MonitorFirefox);
  w.Flag(m, "MonitorClip", MonitorClip != 0);

  const char* sm = "StreamMedia";
  w.Number(sm, "StreamBandWidth", StreamBandWidth);
  w.Text(sm, "WMProtocolList", WMProtocolList);
  w.Text(sm, "WMProtocolUsed", WMProtocolUsed);
  w.Text(sm, "RMProtocolList", RMProtocolList);
  w.Text(sm, "RMProtocolUsed", RMProtocolUsed);
  w.Number(sm, "MMSServerPort", MMSServerPort);
  w.Number(sm, "RTSPServerPort", RTSPServerPort);
  w.Number(sm, "StreamMediaFinishRate", StreamMediaFinishRate);
  w.Flag(sm, "ReadCookie", ReadCookie);
  w.Flag(sm, "DownloadYoutubeInHighQuality", DownloadYoutubeInHighQuality);

  const char* pr = "Protocol";
  w.Number(pr, "AgentList", AgentList);
  w.Text(pr, "UserDefineAgent", UserDefineAgent);
  w.Text(pr, "Ftp_AsciiFileType", Ftp_AsciiFileType);
  w.Text(pr, "FtpLoginEmail", FtpLoginEmail);
  w.Flag(pr, "DownloadFTPEntireFolder", DownloadFTPEntireFolder != 0);
  w.Flag(pr, "PassiveMode", PassiveMode != 0);

  w.Number("Podcast", "CheckNewEpisodes", CheckNewEpisodes);
  w.Number("Podcast", "DownloadMode", DownloadMode);

  const char* st = "SaveTo";
  w.Flag(st, "CBoxCreateSaveToFolderMode", CBoxCreateSaveToFolderMode);
  const bool sub[4] = {CBoxCreateSubFolder_1, CBoxCreateSubFolder_2, CBoxCreateSubFolder_3,
                       CBoxCreateSubFolder_4};
  // As with the weekdays, the array counts from 0 and the keys from 1.
  for (int i = 0; i < 4; ++i) w.Flag(st, "CBoxCreateSubFolder_" + std::to_string(i + 1), sub[i]);
  w.Text(st, "CustomFolderMacro", CustomFolderMacro);
  w.Flag(st, "CBoxAddDateToLocalFileName", CBoxAddDateToLocalFileName);
  w.Flag(st, "CBoxAddTimeToLocalFileName", CBoxAddTimeToLocalFileName);
}
