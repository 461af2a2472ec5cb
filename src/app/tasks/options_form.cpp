/*
 * Moves the options between the global settings and a TOptionsForm and makes the decisions the
 * dialog needs in between. LoadOptionsForm fills the form, the list, folder and clamp helpers work
 * on it while the dialog is open, and OptionsOk checks it, stores it in the globals, writes the
 * settings file and then calls the window's actions. CategoryRow is an index into the shared
 * CategoryComboMap, so that map must not be rebuilt between loading and OK. Site entries take a
 * separate path: they are read and marked directly in SiteInfos under DownTaskLock, without
 * waiting for OK.
 */
#include "app/tasks/options_form.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/ascii_text.h"
#include "platform/autostart.h"
#include "platform/critical_section.h"
#include "platform/number_text.h"
#include "tasks/colour_text.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/settings_file.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"

using sqtext::Trim;

namespace {

// Digits other than '1' and '3', including the '\0' passed for a missing one, become the list's
// own protocol: MMS for Windows Media, PNM for RealMedia.
std::string ItemCaption(ProtocolListKind kind, char digit) {
  if (digit == '1') return "HTTP";
  if (digit == '3') return "RTSP";
  return kind == ProtocolListKind::WindowsMedia ? "MMS/MMST/MMSU" : "PNM";
}

// Reverses ItemCaption by comparing captions, so a caption changed in one function must be changed
// in the other. The fallback is '2' or '4' by kind, so an unknown digit read earlier is saved as
// one of these.
char ItemDigit(ProtocolListKind kind, const std::string& caption) {
  if (caption == "HTTP") return '1';
  if (caption == "RTSP") return '3';
  return kind == ProtocolListKind::WindowsMedia ? '2' : '4';
}

// Moves the tick together with its caption, since the two vectors are matched by index.
void SwapItems(TProtocolOrderList& list, int a, int b) {
  std::swap(list.Items[static_cast<size_t>(a)], list.Items[static_cast<size_t>(b)]);
  const bool ca = list.Checked[static_cast<size_t>(a)];
  list.Checked[static_cast<size_t>(a)] = list.Checked[static_cast<size_t>(b)];
  list.Checked[static_cast<size_t>(b)] = ca;
}

// Text that does not convert shows as ColourBlue, and OptionsOk then stores that colour as text.
uint32_t LoadColour(const std::string& text) {
  uint32_t c = 0;
  return TextToColour(text, c) ? c : ColourBlue;
}

// Site positions start at 1, so zero and negative numbers are refused like text that is no number.
// Use value only when the result is true.
bool ParsePositive(const std::string& text, int32_t& value) {
  return TextToInt32(text, value) && value > 0;
}

// Proxy port fields: empty, or a port number.
bool PortTextOk(const std::string& text) {
  const std::string t = Trim(text);
  // Blanks alone count as empty, which means that no port is set.
  return t.empty() || sqtext::PortNumber(t) >= 1;
}

}  // namespace

// Gives three rows however short the stored texts are. For RealMedia, order "31" with used "10"
// gives RTSP ticked, HTTP unticked and, for the missing third digit, PNM unticked.
TProtocolOrderList LoadProtocolList(ProtocolListKind kind, const std::string& order,
                                    const std::string& used) {
  TProtocolOrderList list;
  for (size_t i = 0; i < 3; ++i) {
    list.Items.push_back(ItemCaption(kind, i < order.size() ? order[i] : '\0'));
    list.Checked.push_back(i < used.size() && used[i] == '1');
  }
  return list;
}

void ProtocolListUp(TProtocolOrderList& list) {
  // Row 0 cannot go higher, and -1 for no selection is ignored too. The selection follows the
  // moved item: with row 2 selected, rows 1 and 2 change places and Selected becomes 1.
  if (list.Selected == 1 || list.Selected == 2) {
    SwapItems(list, list.Selected - 1, list.Selected);
    list.Selected -= 1;
  }
}

void ProtocolListDown(TProtocolOrderList& list) {
  // The last row, 2, stays where it is, which also keeps Selected + 1 inside the three rows.
  if (list.Selected == 0 || list.Selected == 1) {
    SwapItems(list, list.Selected, list.Selected + 1);
    list.Selected += 1;
  }
}

// Keeps at least one protocol ticked. When the last tick was removed it ticks the first row and
// returns the message to show, so the caller has to refresh its control from the list; an empty
// result means nothing was changed.
std::string ProtocolListCheckChanged(ProtocolListKind kind, TProtocolOrderList& list) {
  if (std::find(list.Checked.begin(), list.Checked.end(), true) != list.Checked.end()) return "";
  if (!list.Checked.empty()) list.Checked[0] = true;
  return kind == ProtocolListKind::WindowsMedia ? TxtOptYouMustSelectAProtocolToRecordWindows
                                                : TxtOptYouMustSelectAProtocolToRecordReal;
}

void StoreProtocolList(ProtocolListKind kind, const TProtocolOrderList& list, std::string& order,
                       std::string& used) {
  // Cleared first because OptionsOk passes the same two strings for both lists. The results have
  // one character per row each: RTSP ticked, HTTP and PNM unticked gives order "314" and used
  // "100".
  order.clear();
  used.clear();
  for (size_t i = 0; i < list.Items.size(); ++i) {
    order += ItemDigit(kind, list.Items[i]);
    used += i < list.Checked.size() && list.Checked[i] ? '1' : '0';
  }
}

// The position in this list is the page index, so OptionStartPage depends on the order: 8 is the
// Site Manager and 9 the Podcast page. Inserting a caption before them shifts both.
std::vector<std::string> OptionPageCaptions() {
  return {TxtAddGeneral, TxtOptConnection, TxtOptProtocol,    TxtOptIntegration,
          TxtOptDisplay, TxtOptProxyServer, TxtOptStreamMedia, TxtOptDefault,
          TxtOptSiteManager, TxtOptPodcast, TxtOptSaveTo};
}

int OptionStartPage(int32_t openMode) {
  if (openMode == 1 || openMode == 3) return 8;
  if (openMode == 4) return 9;
  return 0;
}

std::string OptionTitleText(const std::string& caption) { return "    " + Trim(caption); }

std::string CharsetName(int32_t charset) {
  switch (charset) {
    case 1: return "DEFAULT_CHARSET";
    case 2: return "SYMBOL_CHARSET";
    case 77: return "MAC_CHARSET";
    case 128: return "SHIFTJIS_CHARSET";
    case 129: return "HANGEUL_CHARSET";
    case 130: return "JOHAB_CHARSET";
    case 134: return "GB2312_CHARSET";
    case 136: return "CHINESEBIG5_CHARSET";
    case 161: return "GREEK_CHARSET";
    case 162: return "TURKISH_CHARSET";
    case 163: return "VIETNAMESE_CHARSET";
    case 177: return "HEBREW_CHARSET";
    case 178: return "ARABIC_CHARSET";
    case 186: return "BALTIC_CHARSET";
    case 204: return "RUSSIAN_CHARSET";
    case 222: return "THAI_CHARSET";
    case 238: return "EASTEUROPE_CHARSET";
    case 255: return "OEM_CHARSET";
    // Also covers 0, the Windows number of ANSI_CHARSET, along with numbers not listed above.
    default: return "ANSI_CHARSET";
  }
}

std::string FontLabelText(int32_t charset, const std::string& name, int32_t size) {
  return TxtOptCharset + ": " + CharsetName(charset) + ", " + TxtOptFont + ": " + name + ", " +
         TxtColSize + ": " + std::to_string(size);
}

// Copies the settings into the form so that the controls can change freely and Cancel has nothing
// to undo. Integer switches become bool here and are turned back into 0 or 1 by OptionsOk. A new
// option needs a line in both functions, or its control will not show or not keep the setting.
void LoadOptionsForm(TOptionsForm& f, double nowDayFraction) {
  f.NewCharset = Charset;
  f.NewFontName = FontName;
  f.NewFontSize = FontSize;

  f.DispSizeUnit = DispSizeUnit != 0;
  f.StartQKWhenWindowsStart = StartQKWhenWindowsStart != 0;
  f.MinimizeAtStart = MinimizeAtStart;
  f.CBoxDisableBalloon = DisableBalloon;
  f.CBoxPreventStandby = PreventStandby;
  f.RButMondayIsFirstDay = DayOfWeekConstants;
  f.CBoxDispDownloadModule = true;  // always shown
  f.CBoxDispPodcastModule = DispPodcastModule;
  f.CBoxDispSnifferModule = DispSnifferModule;
  f.CBoxDispLiveManagerModule = DispLiveManagerModule;
  f.CBoxDispConverterModule = DispConverterModule;
  f.ConfirmWhenDropURL = ConfirmWhenDropURL;

  f.ConnectTimeout = ConnectTimeout;
  f.GetDataTimeOut = GetDataTimeOut;
  f.RetryWaitTime = RetryWaitTime;
  f.MaxDownTaskQuan = MaxDownTaskQuan;
  // The stored 1 means that the retry limit is on, the reverse of what the variable's name
  // suggests; OptionsOk writes it the same way.
  f.LimitRetryQuan = NoLimitRetryQuan == 1;
  f.MaxReConnQuan = MaxReConnQuan;

  f.Ftp_AsciiFileType = Ftp_AsciiFileType;
  f.FtpLoginEmail = FtpLoginEmail;
  f.DownloadFTPEntireFolder = DownloadFTPEntireFolder != 0;
  f.PassiveMode = PassiveMode != 0;
  f.AgentList = AgentList;
  f.UserDefineAgent = UserDefineAgent;

  f.MonitorIE = MonitorIE != 0;
  f.MonitorFiletype.clear();
  // Working on a copy keeps the positions valid for one unchanging text.
  const std::string monitorFile = MonitorFile;
  size_t i = 0;
  // Splits at single blanks and drops empty pieces, so doubled blanks do no harm: "rm  ram" gives
  // "RM", an empty piece that is skipped, then "RAM". Setting i to end + 1 steps over the blank
  // and also ends the loop after the last piece.
  while (i < monitorFile.size()) {
    const size_t blank = monitorFile.find(' ', i);
    const size_t end = blank == std::string::npos ? monitorFile.size() : blank;
    const std::string ext = Trim(sqtext::UpperCase(monitorFile.substr(i, end - i)));
    if (!ext.empty()) f.MonitorFiletype.push_back(ext);
    i = end + 1;
  }
  f.UseFuncKey = UseFuncKey != 0;
  f.MonitorFirefox = MonitorFirefox;
  f.MonitorOpera = MonitorOpera != 0;
  f.MonitorNetscape = MonitorNetscape != 0;
  f.MonitorClip = MonitorClip != 0;

  f.MaxFluxValue = MaxFluxValue;
  f.ClientCommColor = LoadColour(ClientCommColor);
  f.ServerCommColor = LoadColour(ServerCommColor);
  f.StatusColor = LoadColour(StatusColor);
  f.ErrorColor = LoadColour(ErrorColor);

  // The proxy tables share one order, HTTP, HTTPS, FTP, MMS, RTSP, and row r of the form takes
  // element r of each. OptionsOk uses the same order, so a change here has to be made there too.
  const TOptionText* servers[5] = {&HTTPProxyServer, &HTTPSProxyServer, &FTPProxyServer,
                                   &MMSProxyServer, &RTSPProxyServer};
  const TOptionText* ports[5] = {&HTTPProxyPort, &HTTPSProxyPort, &FTPProxyPort, &MMSProxyPort,
                                 &RTSPProxyPort};
  const TOptionText* users[5] = {&HTTPProxyUser, &HTTPSProxyUser, &FTPProxyUser, &MMSProxyUser,
                                 &RTSPProxyUser};
  const TOptionText* passes[5] = {&HTTPProxyPass, &HTTPSProxyPass, &FTPProxyPass, &MMSProxyPass,
                                  &RTSPProxyPass};
  const bool uses[5] = {UseProxyInHTTP, UseProxyInHTTPS, UseProxyInFTP, UseProxyInMMS,
                        UseProxyInRTSP};
  for (int r = 0; r < 5; ++r)
    f.Proxy[r] = {uses[r], *servers[r], *ports[r], *users[r], *passes[r]};

  f.WMProtocolsList = LoadProtocolList(ProtocolListKind::WindowsMedia, WMProtocolList, WMProtocolUsed);
  f.RMProtocolsList = LoadProtocolList(ProtocolListKind::RealMedia, RMProtocolList, RMProtocolUsed);
  f.MMSServerPort = MMSServerPort;
  f.RTSPServerPort = RTSPServerPort;
  f.StreamBandWidth = StreamBandWidth;
  f.StreamMediaFinishRate = StreamMediaFinishRate;
  f.CBoxReadCookie = ReadCookie;
  f.CBoxDownloadYoutubeInHighQuality = DownloadYoutubeInHighQuality;

  f.DefaultDownToPath = DefaultDownToPath;
  f.CategoryRows.clear();
  FillCategoryCombo(f.CategoryRows);
  // The first row is the fallback when the stored category is not found; -1 stands for an empty
  // list.
  f.CategoryRow = f.CategoryRows.empty() ? -1 : 0;
  {
    // The pointers from CategoryAt are used only while the lock is held.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    for (size_t r = 0; r < f.CategoryRows.size() && r < CategoryComboMap.size(); ++r) {
      const QKFileCategory* c = CategoryAt(CategoryComboMap[r]);
      // The default category is stored as the text of its ID, not as a row, so it is still found
      // when the rows change their order.
      if (c != nullptr && std::to_string(c->CategoryID) == DefaultCategoryTree) {
        f.CategoryRow = static_cast<int>(r);
        break;
      }
    }
  }
  f.DefaultPimsQuan = DefaultPimsQuan;
  f.Defaultauthentication = Defaultauthentication != 0;
  f.DefaultAuthName = DefaultAuthName;
  f.DefaultAuthPassword = DefaultAuthPassword;
  f.RButDefaultDown2 = RButDefaultDown != 0;
  f.AutoDownloadRAMURLs = AutoDownloadRAMURLs;
  f.CheckCreatelocalfolderrefertoURL = CreatelocalfolderrefertoURL;
  f.CheckSplitTagSongs = SplitTagSongs;

  f.CBoxCheckNewEpisodes = CheckNewEpisodes;
  f.CBoxDownloadPodcastsMode = DownloadMode;

  f.CBoxAddDateToLocalFileName = CBoxAddDateToLocalFileName;
  f.CBoxAddTimeToLocalFileName = CBoxAddTimeToLocalFileName;
  f.CBoxCreateSaveToFolderMode = CBoxCreateSaveToFolderMode;
  f.CBoxCreateSubFolder[0] = CBoxCreateSubFolder_1;
  f.CBoxCreateSubFolder[1] = CBoxCreateSubFolder_2;
  f.CBoxCreateSubFolder[2] = CBoxCreateSubFolder_3;
  f.CBoxCreateSubFolder[3] = CBoxCreateSubFolder_4;
  f.CustomFolderMacro = CustomFolderMacro;

  f.EnableScheStart = EnableScheStart;
  f.EnableScheStop = EnableScheStop;
  f.Canceldiskspacemonitor = Canceldiskspacemonitor;
  // Element 0 belongs to ScheludeWeek1 and element 6 to ScheludeWeek7; OptionsOk writes them back
  // by the same index.
  const bool week[7] = {ScheludeWeek1, ScheludeWeek2, ScheludeWeek3, ScheludeWeek4,
                        ScheludeWeek5, ScheludeWeek6, ScheludeWeek7};
  std::copy(week, week + 7, f.ScheludeWeek);
  // A stored time that does not convert (none was ever set) shows the time of day of the show.
  f.SchedulerStartTimer = SchedulerStartTimer > 0 ? SchedulerStartTimer.load() : nowDayFraction;
  f.SchedulerStopTimer = SchedulerStopTimer > 0 ? SchedulerStopTimer.load() : nowDayFraction;
}

TOptionsEnabling OptionsEnabling(const TOptionsForm& f) {
  // The values are matched to the members of TOptionsEnabling by position, so their order must
  // follow its declaration. The third one is true only while agent entry 0 is selected.
  return {f.LimitRetryQuan, f.Defaultauthentication, f.AgentList == 0, f.MonitorIE,
          f.EnableScheStart, f.EnableScheStop, f.CBoxCreateSaveToFolderMode};
}

// Brings one number into its allowed range: a connect timeout of 5 becomes 10, a finish rate of
// 120 becomes 100. Where only a lower bound is tested, large values pass unchanged.
int32_t ClampOptionField(OptionField field, int32_t v) {
  switch (field) {
    case OptionField::ConnectTimeout: return v < 10 ? 10 : v;
    case OptionField::GetDataTimeOut: return v < 20 ? 20 : v;
    case OptionField::RetryWaitTime: return v <= 0 ? 1 : v;
    // Zero is kept; only a negative count becomes 1, so -3 gives 1 and 150 gives 99.
    case OptionField::MaxReConnQuan: return v < 0 ? 1 : (v > 99 ? 99 : v);
    case OptionField::MaxFluxValue: return v <= 0 ? 1 : v;
    // A negative port falls back to the usual MMS port, and the next case does the same for RTSP;
    // 0 is left as it is.
    case OptionField::MMSServerPort: return v < 0 ? 1755 : v;
    case OptionField::RTSPServerPort: return v < 0 ? 554 : v;
    case OptionField::DefaultPimsQuan: return v <= 0 ? 1 : (v > 8 ? 8 : v);
    case OptionField::MaxDownTaskQuan:
      // At least one task runs: 0 would leave every queued task waiting for ever.
      return v < 1 ? 1 : (v > MaxDownTaskLimit ? std::max(MaxDownTaskLimit.load(), 1) : v);
    case OptionField::StreamMediaFinishRate: return v < 0 ? 0 : (v > 100 ? 100 : v);
  }
  return v;
}

// Turns typed text into an absolute folder with single slashes and one at the end: "//music//rock"
// becomes "/music/rock/", while "music" is refused. On refusal folder is left untouched, which
// OptionsOk relies on.
bool NormalizeFolderText(const std::string& text, std::string& folder) {
  std::string out;
  for (char c : Trim(text)) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would be dropped as
    // control characters without this conversion.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.empty() || out[0] != '/') return false;
  // The root "/" already ends with a slash and stays as it is.
  if (out.back() != '/') out += '/';
  folder = out;
  return true;
}

// Boxes 1 and 2, counted from 0, exclude each other. Call it after the click has been stored in
// the form: a box just ticked clears the other, while unticking one leaves the other alone, so
// both may be off. Boxes 0 and 3 are independent.
void SubFolderBoxClicked(TOptionsForm& f, int box) {
  if (box == 1 && f.CBoxCreateSubFolder[1]) f.CBoxCreateSubFolder[2] = false;
  if (box == 2 && f.CBoxCreateSubFolder[2]) f.CBoxCreateSubFolder[1] = false;
}

TSiteRow SiteRowOf(int32_t position) {
  TSiteRow row;
  // Held until the row is complete, since s points into the shared site list.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const TQKSiteInfo* s = SiteAt(position);
  if (s == nullptr) return row;
  row.Checked = s->SiteLogin != 0;
  row.Host = s->SiteURL;
  // The number appears only when the entry limits its threads; otherwise the column stays empty.
  row.Threads = s->SiteUnlimitedThrds != 0 ? std::to_string(s->SiteNumberOfThrdsEachFile) : "";
  row.UserName = s->SiteUsername;
  // A mask of fixed length shows that a password is set without giving away its length.
  row.Password = s->SitePassword.empty() ? "" : "*******";
  // The row carries its position in SiteInfos because the visible row number differs once entries
  // have been deleted.
  row.ArrayID = std::to_string(position);
  return row;
}

// Lists the entries that are not marked deleted, which SiteState 4 stands for. With entry 2 of 3
// deleted, the two rows carry ArrayID "1" and "3".
std::vector<TSiteRow> SiteListRows() {
  std::vector<TSiteRow> rows;
  for (int32_t n = 1; n <= SiteInfos.Count(); ++n) {
    {
      // The lock is released at the end of this block because SiteRowOf takes it again.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const TQKSiteInfo* s = SiteAt(n);
      if (s == nullptr || s->SiteState == 4) continue;
    }
    rows.push_back(SiteRowOf(n));
  }
  return rows;
}

void DeleteSiteEntries(const std::vector<std::string>& arrayIds) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (auto it = arrayIds.rbegin(); it != arrayIds.rend(); ++it) {
    int32_t n = 0;
    if (!ParsePositive(*it, n)) continue;
    // The entry is only marked and stays in its place, so the positions held by the other rows
    // remain valid.
    if (TQKSiteInfo* s = SiteAt(n)) s->SiteState = 4;
  }
}

void SetStartAtLogin(bool on) {
  if (on) Autostart::Add(StartAtLoginName, Autostart::ProgramFile());
  else Autostart::Remove(StartAtLoginName);
}

// Checks first and stores afterwards: a refusal returns before any global is changed, with the
// message and the name of the control to focus, though the form already holds the clamped numbers.
// Past the checks the order is globals, settings file, then actions, so the actions see the new
// settings.
TOptionsOkResult OptionsOk(TOptionsForm& f, int32_t curViewPage, const TOptionsOkActions& actions) {
  TOptionsOkResult r;
  // The clamps run again: a value confirmed with Enter never left its field.
  f.ConnectTimeout = ClampOptionField(OptionField::ConnectTimeout, f.ConnectTimeout);
  f.GetDataTimeOut = ClampOptionField(OptionField::GetDataTimeOut, f.GetDataTimeOut);
  f.RetryWaitTime = ClampOptionField(OptionField::RetryWaitTime, f.RetryWaitTime);
  f.MaxReConnQuan = ClampOptionField(OptionField::MaxReConnQuan, f.MaxReConnQuan);
  f.MaxFluxValue = ClampOptionField(OptionField::MaxFluxValue, f.MaxFluxValue);
  f.MMSServerPort = ClampOptionField(OptionField::MMSServerPort, f.MMSServerPort);
  f.RTSPServerPort = ClampOptionField(OptionField::RTSPServerPort, f.RTSPServerPort);
  f.DefaultPimsQuan = ClampOptionField(OptionField::DefaultPimsQuan, f.DefaultPimsQuan);
  f.MaxDownTaskQuan = ClampOptionField(OptionField::MaxDownTaskQuan, f.MaxDownTaskQuan);
  f.StreamMediaFinishRate =
      ClampOptionField(OptionField::StreamMediaFinishRate, f.StreamMediaFinishRate);
  for (int p = 0; p < 5; ++p) {
    // The port is checked even when that proxy is switched off, because the text is stored either
    // way.
    if (!PortTextOk(f.Proxy[p].Port)) {
      r.Message = TxtOptProxyServer + ": " + ProxyRowNames[p] + " port must be 1-65535";
      r.FocusControl = std::string(ProxyRowNames[p]) + "ProxyPort";
      return r;
    }
  }
  // An empty folder keeps the old one; a relative one is refused.
  std::string folder = DefaultDownToPath;
  if (!Trim(f.DefaultDownToPath).empty() && !NormalizeFolderText(f.DefaultDownToPath, folder)) {
    r.Message = TxtAddPleaseInputSaveFolder;
    r.FocusControl = "DefaultDownToPath";
    return r;
  }
  f.DefaultDownToPath = folder;

  // Read before the new value is stored, for the comparison that decides on starting queued tasks.
  const int32_t oldMaxDownTaskQuan = MaxDownTaskQuan;
  // The three font settings are replaced together if one of them differs, and FontChanged later
  // triggers ApplyFont.
  if (f.NewCharset != Charset || f.NewFontName != FontName || f.NewFontSize != FontSize) {
    Charset = f.NewCharset;
    FontName = f.NewFontName;
    FontSize = f.NewFontSize;
    r.FontChanged = true;
  }

  DispSizeUnit = f.DispSizeUnit ? 1 : 0;
  ConnectTimeout = f.ConnectTimeout;
  GetDataTimeOut = f.GetDataTimeOut;
  RetryWaitTime = f.RetryWaitTime;
  NoLimitRetryQuan = f.LimitRetryQuan ? 1 : 0;
  MaxReConnQuan = f.MaxReConnQuan;
  MaxDownTaskQuan = f.MaxDownTaskQuan;
  const bool startAtLogin = f.StartQKWhenWindowsStart;
  StartQKWhenWindowsStart = startAtLogin ? 1 : 0;
  // Runs on each accepted OK, not only after a change, so a ticked box registers the current
  // program file again.
  SetStartAtLogin(startAtLogin);
  DispDownloadModule = f.CBoxDispDownloadModule;
  DispSnifferModule = f.CBoxDispSnifferModule;
  DispPodcastModule = f.CBoxDispPodcastModule;
  DispLiveManagerModule = f.CBoxDispLiveManagerModule;
  DispConverterModule = f.CBoxDispConverterModule;
  DisableBalloon = f.CBoxDisableBalloon;
  PreventStandby = f.CBoxPreventStandby;
  MinimizeAtStart = f.MinimizeAtStart;
  ConfirmWhenDropURL = f.ConfirmWhenDropURL;
  Canceldiskspacemonitor = f.Canceldiskspacemonitor;
  DayOfWeekConstants = f.RButMondayIsFirstDay;
  CreatelocalfolderrefertoURL = f.CheckCreatelocalfolderrefertoURL;

  std::atomic<bool>* uses[5] = {&UseProxyInHTTP, &UseProxyInHTTPS, &UseProxyInFTP, &UseProxyInMMS,
                   &UseProxyInRTSP};
  TOptionText* servers[5] = {&HTTPProxyServer, &HTTPSProxyServer, &FTPProxyServer,
                             &MMSProxyServer, &RTSPProxyServer};
  TOptionText* ports[5] = {&HTTPProxyPort, &HTTPSProxyPort, &FTPProxyPort, &MMSProxyPort,
                           &RTSPProxyPort};
  TOptionText* users[5] = {&HTTPProxyUser, &HTTPSProxyUser, &FTPProxyUser, &MMSProxyUser,
                           &RTSPProxyUser};
  TOptionText* passes[5] = {&HTTPProxyPass, &HTTPSProxyPass, &FTPProxyPass, &MMSProxyPass,
                            &RTSPProxyPass};
  // Blanks around the texts are removed, from the password too, so one that begins or ends with a
  // blank is not kept as typed.
  for (int p = 0; p < 5; ++p) {
    *uses[p] = f.Proxy[p].Use;
    *servers[p] = Trim(f.Proxy[p].Server);
    *ports[p] = Trim(f.Proxy[p].Port);
    *users[p] = Trim(f.Proxy[p].User);
    *passes[p] = Trim(f.Proxy[p].Pass);
  }

  SchedulerStartTimer = f.SchedulerStartTimer;
  SchedulerStopTimer = f.SchedulerStopTimer;
  EnableScheStart = f.EnableScheStart;
  std::atomic<bool>* week[7] = {&ScheludeWeek1, &ScheludeWeek2, &ScheludeWeek3, &ScheludeWeek4,
                   &ScheludeWeek5, &ScheludeWeek6, &ScheludeWeek7};
  for (int d = 0; d < 7; ++d) *week[d] = f.ScheludeWeek[d];
  EnableScheStop = f.EnableScheStop;

  MaxFluxValue = f.MaxFluxValue;
  ClientCommColor = ColourToText(f.ClientCommColor);
  ServerCommColor = ColourToText(f.ServerCommColor);
  StatusColor = ColourToText(f.StatusColor);
  ErrorColor = ColourToText(f.ErrorColor);

  // Stored when no row is selected, when the row lies outside the map, or when the category no
  // longer exists.
  std::string category = "30";
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    // The sign is tested before the cast, as -1 would otherwise turn into a huge index.
    if (f.CategoryRow >= 0 && static_cast<size_t>(f.CategoryRow) < CategoryComboMap.size())
      if (const QKFileCategory* c = CategoryAt(CategoryComboMap[static_cast<size_t>(f.CategoryRow)]))
        category = std::to_string(c->CategoryID);
  }
  DefaultCategoryTree = category;
  DefaultDownToPath = f.DefaultDownToPath;
  DefaultPimsQuan = f.DefaultPimsQuan;
  Defaultauthentication = f.Defaultauthentication ? 1 : 0;
  DefaultAuthName = f.DefaultAuthName;
  DefaultAuthPassword = f.DefaultAuthPassword;
  RButDefaultDown = f.RButDefaultDown2 ? 1 : 0;
  AutoDownloadRAMURLs = f.AutoDownloadRAMURLs;
  SplitTagSongs = f.CheckSplitTagSongs;

  std::string monitor;
  // Joins the lines with single blanks, the form LoadOptionsForm splits again: " RM", an empty
  // line and "RAM" give "RM RAM".
  for (const std::string& line : f.MonitorFiletype) {
    const std::string t = Trim(line);
    if (t.empty()) continue;
    if (!monitor.empty()) monitor += ' ';
    monitor += t;
  }
  MonitorFile = monitor;
  MonitorIE = f.MonitorIE ? 1 : 0;
  UseFuncKey = f.UseFuncKey ? 1 : 0;
  MonitorOpera = f.MonitorOpera ? 1 : 0;
  MonitorNetscape = f.MonitorNetscape ? 1 : 0;
  // Noted before the assignment, which would make both sides equal; WriteOptionsSettings needs to
  // know about the change.
  const bool firefoxChanged = f.MonitorFirefox != MonitorFirefox;
  if (firefoxChanged) MonitorFirefox = f.MonitorFirefox;
  MonitorClip = f.MonitorClip ? 1 : 0;

  StreamBandWidth = f.StreamBandWidth;
  {
    std::string order, used;
    StoreProtocolList(ProtocolListKind::WindowsMedia, f.WMProtocolsList, order, used);
    WMProtocolList = order;
    WMProtocolUsed = used;
    StoreProtocolList(ProtocolListKind::RealMedia, f.RMProtocolsList, order, used);
    RMProtocolList = order;
    RMProtocolUsed = used;
  }
  MMSServerPort = f.MMSServerPort;
  RTSPServerPort = f.RTSPServerPort;
  StreamMediaFinishRate = f.StreamMediaFinishRate;
  ReadCookie = f.CBoxReadCookie;
  DownloadYoutubeInHighQuality = f.CBoxDownloadYoutubeInHighQuality;

  AgentList = f.AgentList;
  UserDefineAgent = Trim(f.UserDefineAgent);
  Ftp_AsciiFileType = Trim(f.Ftp_AsciiFileType);
  FtpLoginEmail = Trim(f.FtpLoginEmail);
  DownloadFTPEntireFolder = f.DownloadFTPEntireFolder ? 1 : 0;
  PassiveMode = f.PassiveMode ? 1 : 0;

  // The form's value is narrowed to one byte, so the selection has to lie between 0 and 255.
  CheckNewEpisodes = static_cast<uint8_t>(f.CBoxCheckNewEpisodes);
  DownloadMode = static_cast<uint8_t>(f.CBoxDownloadPodcastsMode);

  CBoxCreateSaveToFolderMode = f.CBoxCreateSaveToFolderMode;
  CBoxCreateSubFolder_1 = f.CBoxCreateSubFolder[0];
  CBoxCreateSubFolder_2 = f.CBoxCreateSubFolder[1];
  CBoxCreateSubFolder_3 = f.CBoxCreateSubFolder[2];
  CBoxCreateSubFolder_4 = f.CBoxCreateSubFolder[3];
  CustomFolderMacro = Trim(f.CustomFolderMacro);
  CBoxAddDateToLocalFileName = f.CBoxAddDateToLocalFileName;
  CBoxAddTimeToLocalFileName = f.CBoxAddTimeToLocalFileName;

  // The writer call receives no form, so the globals have to be stored before this point for the
  // new values to reach the file.
  TSettingsWriter writer(SettingsOpen::WhenExists);
  WriteOptionsSettings(writer, firefoxChanged);
  // False both when the file could not be opened and when a write failed; only the second case
  // produces a message below.
  r.SettingsWritten = writer.IsOpen() && !writer.Failed();

  if (r.FontChanged && actions.ApplyFont) actions.ApplyFont(Charset, FontName, FontSize);
  // Queued tasks are started only if the limit changed and leaves room: going from 2 to 4 with 2
  // running posts the request, going from 4 to 2 with 3 running does not.
  if (MaxDownTaskQuan != oldMaxDownTaskQuan && RunningTaskQuan.load() < MaxDownTaskQuan &&
      actions.PostStartQueuedTasks)
    actions.PostStartQueuedTasks();
  if (actions.RepaintCategoryTree) actions.RepaintCategoryTree();
  if (actions.ShowModuleButtons) actions.ShowModuleButtons();
  // The page in front may belong to a module that was just switched off, and the window then has
  // to leave it for the download view.
  const bool lostModule = (curViewPage == 2 && !DispPodcastModule) ||
                          (curViewPage == 5 && !DispSnifferModule) ||
                          (curViewPage == 3 && !DispLiveManagerModule);
  if (lostModule && actions.SwitchToDownloadView) actions.SwitchToDownloadView();
  // A failed write does not refuse the dialog, because the options are already in force; the
  // caller should therefore look at Message even when Accepted is true.
  if (writer.Failed()) r.Message = "Failed to write " + writer.FileName() + " at " + writer.FailedKey();
  r.Accepted = true;
  return r;
}

// Reads back the position that SiteRowOf put into ArrayID; false means that the text names no
// entry.
bool SiteRowArrayId(const std::string& text, int32_t& arrayId) { return ParsePositive(text, arrayId); }

uint32_t ColourPanelRgb(uint32_t colour) { return ColourToRgb(colour); }
uint32_t ColourPanelTextRgb(uint32_t colour) { return InverseColour(colour); }
