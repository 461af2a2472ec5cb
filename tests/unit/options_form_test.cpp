/*
 * Exercises the options dialog as a plain form value that is loaded from global settings, edited
 * and handed to OptionsOk. The first tests cover protocol lists, number limits and folder texts on
 * their own. The fixture tests follow the whole path: OK corrects or refuses fields, updates the
 * globals, writes the settings file if one is there and reaches the main window through a set of
 * actions. Defaults and built-in categories are set up before a form is loaded, and the recorded
 * calls show in which order the actions ran.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/ini_profile_file.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "app/tasks/options_form.h"
#include "tasks/settings_file.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"
#include "option_globals.h"
#include "test_env.h"

namespace {

class OptionsForm : public ::testing::Test {
 protected:
  // Put back after the test, whatever it or the code under test set.
  sqtest::KeepOptionsWithoutDefault keep_options_;

  void SetUp() override {
    InitDefaultOptions();
    MakeBuiltinCategories();
    SiteInfos.Clear();
    RunningTaskQuan = 0;
    // The settings file is removed up front, so a test that wants OK to write must first create
    // it, even if empty.
    ini_ = IniProfileFile::ResolveName(SettingsFileName);
    ::unlink(ini_.c_str());
    Autostart::Remove(StartAtLoginName);
    // Each action only appends a line to log_, so a test can compare both which calls were made
    // and their order.
    actions_.ApplyFont = [this](int32_t c, const std::string& n, int32_t s) {
      log_.push_back("font " + std::to_string(c) + " " + n + " " + std::to_string(s));
    };
    actions_.PostStartQueuedTasks = [this] { log_.push_back("start queued"); };
    actions_.RepaintCategoryTree = [this] { log_.push_back("repaint"); };
    actions_.ShowModuleButtons = [this] { log_.push_back("modules"); };
    actions_.SwitchToDownloadView = [this] { log_.push_back("download view"); };
  }
  void TearDown() override { ::unlink(ini_.c_str()); }
  TOptionsForm Loaded() {
    TOptionsForm f;
    // The 0.25 is the time shown for a scheduler timer that is still 0; a timer already set keeps
    // its value.
    LoadOptionsForm(f, 0.25);
    return f;
  }
  std::string ini_;
  std::vector<std::string> log_;
  TOptionsOkActions actions_;
};

TEST(OptionsProtocolLists, OrderMovesAndChecks) {
  // The order text names a protocol per row: 2 is MMS, 3 is RTSP and 1 is HTTP. The second text
  // holds the check marks by row, not by protocol digit, so "101" leaves RTSP, the middle row,
  // unchecked.
  TProtocolOrderList wm = LoadProtocolList(ProtocolListKind::WindowsMedia, "231", "101");
  EXPECT_EQ(wm.Items, (std::vector<std::string>{"MMS/MMST/MMSU", "RTSP", "HTTP"}));
  EXPECT_EQ(wm.Checked, (std::vector<bool>{true, false, true}));
  wm.Selected = 2;
  ProtocolListUp(wm);  // HTTP up once, its check mark with it
  EXPECT_EQ(wm.Selected, 1);
  std::string order, used;
  StoreProtocolList(ProtocolListKind::WindowsMedia, wm, order, used);
  EXPECT_EQ(order, "213");
  EXPECT_EQ(used, "110");
  // The first call moves HTTP from row 1 to row 0, which makes the order "123"; the second finds
  // it at the top.
  ProtocolListUp(wm);
  ProtocolListUp(wm);  // at the top: nothing
  EXPECT_EQ(wm.Selected, 0);
  EXPECT_EQ(wm.Items[0], "HTTP");
  wm.Selected = 2;
  ProtocolListDown(wm);  // at the bottom: nothing
  // With no row selected a move must leave the list alone, so the order stored below is still
  // "123".
  wm.Selected = -1;
  ProtocolListDown(wm);
  StoreProtocolList(ProtocolListKind::WindowsMedia, wm, order, used);
  EXPECT_EQ(order, "123");

  // Odd and short texts: unknown digits read as the list's own protocol.
  TProtocolOrderList rm = LoadProtocolList(ProtocolListKind::RealMedia, "3x", "1");
  EXPECT_EQ(rm.Items, (std::vector<std::string>{"RTSP", "PNM", "PNM"}));
  EXPECT_EQ(rm.Checked, (std::vector<bool>{true, false, false}));
  // This was the only checked row. Clearing it yields the message and the check mark is put back,
  // so the list keeps at least one protocol.
  rm.Checked[0] = false;
  EXPECT_EQ(ProtocolListCheckChanged(ProtocolListKind::RealMedia, rm),
            "You must select a protocol to record Real Media");
  EXPECT_TRUE(rm.Checked[0]);
  rm.Checked[2] = true;
  EXPECT_EQ(ProtocolListCheckChanged(ProtocolListKind::RealMedia, rm), "");
  StoreProtocolList(ProtocolListKind::RealMedia, rm, order, used);
  // The unknown x and the missing third digit were both read as PNM, and they are stored as its
  // digit 4.
  EXPECT_EQ(order, "344");
  EXPECT_EQ(used, "101");
}

TEST(OptionsClamps, Table) {
  // Gives the MaxDownTaskQuan row with 9 a known ceiling, so that it comes out as 8.
  MaxDownTaskLimit = 8;
  // Not every field is cut to the nearest bound. MaxReConnQuan keeps 0 but turns -5 into 1 and 150
  // into 99, and a port of -1 becomes 1755 or 554 depending on the protocol.
  struct {
    OptionField field;
    int32_t in, out;
  } cases[] = {
      {OptionField::ConnectTimeout, 9, 10},       {OptionField::ConnectTimeout, 10, 10},
      {OptionField::GetDataTimeOut, 19, 20},      {OptionField::GetDataTimeOut, 300, 300},
      {OptionField::RetryWaitTime, 0, 1},         {OptionField::RetryWaitTime, -3, 1},
      {OptionField::MaxReConnQuan, 0, 0},         {OptionField::MaxReConnQuan, -5, 1},
      {OptionField::MaxReConnQuan, 150, 99},      {OptionField::MaxFluxValue, 0, 1},
      {OptionField::MMSServerPort, -1, 1755},     {OptionField::RTSPServerPort, -1, 554},
      {OptionField::DefaultPimsQuan, 0, 1},       {OptionField::DefaultPimsQuan, 9, 8},
      {OptionField::MaxDownTaskQuan, 0, 1},       {OptionField::MaxDownTaskQuan, -2, 1},
      {OptionField::MaxDownTaskQuan, 9, 8},       {OptionField::MaxDownTaskQuan, 5, 5},
      {OptionField::StreamMediaFinishRate, 101, 100}, {OptionField::StreamMediaFinishRate, -1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClampOptionField(c.field, c.in), c.out) << static_cast<int>(c.field) << " " << c.in;
}

TEST(OptionsFolders, LinuxRules) {
  // Accepted paths lose outer blanks, repeated slashes and control bytes and end in exactly one
  // slash. Empty, blank and relative texts are refused, and so is a drive letter path, as it does
  // not start with a slash.
  struct {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"/home/u/Music", true, "/home/u/Music/"}, {"  /a//b///c/ ", true, "/a/b/c/"},
      {"/a\x01\x7f/b-c:d", true, "/a/b-c:d/"},    {"/", true, "/"},
      {"", false, ""},                            {"   ", false, ""},
      {"relative/x", false, ""},                  {"C:\\Save\\", false, ""},
  };
  for (const auto& c : cases) {
    // The marker shows that a refused text leaves the output argument as it was.
    std::string out = "untouched";
    EXPECT_EQ(NormalizeFolderText(c.in, out), c.ok) << c.in;
    EXPECT_EQ(out, c.ok ? c.out : "untouched") << c.in;
  }
}

TEST_F(OptionsForm, LoadShowsTheGlobals) {
  FontName = "Arial";
  FontSize = 8;
  DayOfWeekConstants = true;
  RButDefaultDown = 2;
  // The double blank must not produce an empty entry; the three types are listed in upper case.
  MonitorFile = "mp3  zip exe";
  ClientCommColor = "nonsense";
  SchedulerStartTimer = 0;
  SchedulerStopTimer = 0.5;
  NoLimitRetryQuan = 0;
  AgentList = 0;
  TOptionsForm f = Loaded();
  EXPECT_EQ(FontLabelText(f.NewCharset, f.NewFontName, f.NewFontSize),
            "Charset: ANSI_CHARSET, Font: Arial, Size: 8");
  EXPECT_EQ(CharsetName(204), "RUSSIAN_CHARSET");
  // A charset number without a name of its own falls back to ANSI_CHARSET.
  EXPECT_EQ(CharsetName(5), "ANSI_CHARSET");
  EXPECT_TRUE(f.RButMondayIsFirstDay);
  EXPECT_TRUE(f.RButDefaultDown2);
  EXPECT_EQ(f.MonitorFiletype, (std::vector<std::string>{"MP3", "ZIP", "EXE"}));
  // Blue sits in the high byte of this value, so 0xFF0000 is not red here.
  EXPECT_EQ(f.ClientCommColor, 0xFF0000u);  // blue for a colour that does not convert
  EXPECT_DOUBLE_EQ(f.SchedulerStartTimer, 0.25);
  EXPECT_DOUBLE_EQ(f.SchedulerStopTimer, 0.5);
  EXPECT_EQ(f.CategoryRows.size(), 1u);  // "Finished" without user categories
  EXPECT_EQ(f.CategoryRow, 0);
  TOptionsEnabling e = OptionsEnabling(f);
  // Follows from NoLimitRetryQuan being 0 above, just as AgentList 0 enables the user-defined
  // agent field.
  EXPECT_FALSE(e.MaxReConnQuan);
  EXPECT_TRUE(e.UserDefineAgent);
  EXPECT_EQ(OptionStartPage(3), 8);
  EXPECT_EQ(OptionStartPage(1), 8);
  EXPECT_EQ(OptionStartPage(4), 9);
  EXPECT_EQ(OptionStartPage(5), 0);
  EXPECT_EQ(OptionTitleText(" Proxy Server "), "    Proxy Server");
  SubFolderBoxClicked(f, 2);
  f.CBoxCreateSubFolder[1] = true;
  f.CBoxCreateSubFolder[2] = true;
  // Both boxes are on at this point, and the click on box 1 turns box 2 off.
  SubFolderBoxClicked(f, 1);
  EXPECT_FALSE(f.CBoxCreateSubFolder[2]);
}

TEST_F(OptionsForm, OkWithoutFileAppliesAndWritesNothing) {
  TOptionsForm f = Loaded();
  f.RetryWaitTime = 0;            // confirmed with Enter: never left the field
  f.MaxDownTaskQuan = 0;
  f.StreamMediaFinishRate = 250;
  f.Proxy[0].Server = "  proxy.local ";
  f.Proxy[0].Pass = "secret";
  f.DefaultDownToPath = "/srv//music";
  // One more than the current size guarantees a difference, so the font action has to run.
  f.NewFontSize = FontSize + 1;
  TOptionsOkResult r = OptionsOk(f, 0, actions_);
  EXPECT_TRUE(r.Accepted);
  EXPECT_TRUE(r.FontChanged);
  EXPECT_FALSE(r.SettingsWritten);
  EXPECT_FALSE(sqtest::Exists(ini_));
  EXPECT_EQ(RetryWaitTime, 1);
  EXPECT_EQ(MaxDownTaskQuan, 1);
  EXPECT_EQ(StreamMediaFinishRate, 100);
  EXPECT_EQ(HTTPProxyServer, "proxy.local");
  EXPECT_EQ(HTTPProxyPass, "secret");  // kept for the run
  EXPECT_EQ(DefaultDownToPath, "/srv/music/");
  EXPECT_EQ(log_.front().substr(0, 5), "font ");
}

TEST_F(OptionsForm, OkRefusesBadPortsAndFolders) {
  // An empty focus name means the form is accepted. Ports are judged by value: "065536" is still
  // too large, while "003128" and an empty port pass.
  struct {
    const char* port;
    const char* folder;
    const char* focus;
  } cases[] = {
      {"0", "/x/", "HTTPProxyPort"},      {"65536", "/x/", "HTTPProxyPort"},
      {"80a", "/x/", "HTTPProxyPort"},    {"8080", "rel/x", "DefaultDownToPath"},
      {"065536", "/x/", "HTTPProxyPort"}, {"003128", "/x/", ""},
      {"", "", ""},                       {" 3128 ", "/y", ""},
  };
  for (const auto& c : cases) {
    TOptionsForm f = Loaded();
    f.Proxy[0].Port = c.port;
    f.DefaultDownToPath = c.folder;
    TOptionsOkResult r = OptionsOk(f, 0, actions_);
    EXPECT_EQ(r.FocusControl, c.focus) << c.port << " " << c.folder;
    EXPECT_EQ(r.Accepted, std::string(c.focus).empty());
  }
  // These values come from the last row: blanks around the port are gone and the folder has gained
  // its slash.
  EXPECT_EQ(HTTPProxyPort, "3128");
  EXPECT_EQ(DefaultDownToPath, "/y/");
  TOptionsForm f = Loaded();
  f.DefaultDownToPath = "  ";  // an empty folder keeps the old one
  EXPECT_TRUE(OptionsOk(f, 0, actions_).Accepted);
  EXPECT_EQ(DefaultDownToPath, "/y/");
}

TEST_F(OptionsForm, OkWritesTheFileAndTellsTheMainWindow) {
  // An empty file is enough for OK to write the settings.
  sqtest::WriteFile(ini_, "");
  MaxDownTaskLimit = 10;
  MaxDownTaskQuan = 3;
  RunningTaskQuan = 2;
  DispPodcastModule = true;
  TOptionsForm f = Loaded();
  // Raising the count from 3 to 4 with two tasks running leads to the "start queued" call.
  f.MaxDownTaskQuan = 4;
  f.CBoxDispPodcastModule = false;
  f.StartQKWhenWindowsStart = true;
  f.WMProtocolsList.Selected = 2;
  ProtocolListUp(f.WMProtocolsList);
  // Entries are trimmed, the empty one is dropped and the rest are joined with one blank, their
  // case unchanged.
  f.MonitorFiletype = {" mp3 ", "", "ZIP"};
  f.Proxy[2].Pass = "ftp-secret";
  TOptionsOkResult r = OptionsOk(f, 2, actions_);
  EXPECT_TRUE(r.Accepted);
  EXPECT_TRUE(r.SettingsWritten);
  EXPECT_FALSE(r.FontChanged);
  EXPECT_EQ(log_, (std::vector<std::string>{"start queued", "repaint", "modules", "download view"}));
  EXPECT_EQ(WMProtocolList, "213");
  EXPECT_EQ(MonitorFile, "mp3 ZIP");
  IniProfileFile ini(ini_);
  EXPECT_EQ(ini.ReadString("StreamMedia", "WMProtocolList", "?"), "213");
  EXPECT_EQ(ini.ReadString("General", "MaxDownTaskQuan", "?"), "4");
  EXPECT_EQ(ini.ReadString("General", "StartQKWhenWindowsStart", "?"), "1");
  // The fallback "?" would show up if the key were absent, so the password key is there but holds
  // no text.
  EXPECT_EQ(ini.ReadString("Proxy", "FTPProxyPass", "?"), "");
  // MonitorFirefox was not changed in the form, so it is not written; flipping it further down
  // makes the key appear.
  EXPECT_FALSE(ini.ValueExists("Monitor", "MonitorFirefox"));
  EXPECT_TRUE(sqtest::Exists(Autostart::EntryFile(StartAtLoginName)));

  // Unchanged task count: no start request; start-at-login off removes the entry.
  log_.clear();
  f = Loaded();
  f.StartQKWhenWindowsStart = false;
  f.MonitorFirefox = !MonitorFirefox;
  OptionsOk(f, 1, actions_);
  EXPECT_EQ(log_, (std::vector<std::string>{"repaint", "modules"}));
  EXPECT_FALSE(sqtest::Exists(Autostart::EntryFile(StartAtLoginName)));
  EXPECT_TRUE(IniProfileFile(ini_).ValueExists("Monitor", "MonitorFirefox"));
}

TEST_F(OptionsForm, SiteRowsAndDelete) {
  TQKSiteInfo a;
  a.SiteURL = "a.example";
  a.SiteLogin = 1;
  a.SitePassword = "p";
  a.SiteUnlimitedThrds = 1;
  a.SiteNumberOfThrdsEachFile = 3;
  SiteInfos.Append(a);
  TQKSiteInfo b;
  b.SiteURL = "b.example";
  SiteInfos.Append(b);
  auto rows = SiteListRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].Checked);
  EXPECT_EQ(rows[0].Threads, "3");
  // The mask is seven stars for a password of one character, so it does not give away the length.
  EXPECT_EQ(rows[0].Password, "*******");
  EXPECT_EQ(rows[1].Threads, "");
  EXPECT_EQ(rows[1].Password, "");
  EXPECT_EQ(rows[1].ArrayID, "2");
  // "x" and "0" name no site and are passed over; ids count from 1.
  DeleteSiteEntries({"x", "0", "1", "2"});
  EXPECT_TRUE(SiteListRows().empty());
  // Deleting marks the entry with state 4 and leaves it in the table, so SiteAt(1) still finds it
  // while the rows skip it.
  EXPECT_EQ(SiteAt(1)->SiteState, 4);
}

}  // namespace
