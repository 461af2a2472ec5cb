#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/autostart.h"
#include "platform/ini_profile_file.h"
#include "tasks/categories.h"
#include "tasks/colour_text.h"
#include "tasks/options.h"
#include "tasks/settings_file.h"
#include "option_globals.h"
#include "test_env.h"

namespace {

// The file as Python's configparser reads it: "section/key" -> value, key spelling kept.
std::map<std::string, std::string> ReadBack(const std::string& path) {
  const std::string script =
      "import configparser,sys\n"
      "c=configparser.ConfigParser(interpolation=None,strict=False)\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1])\n"
      "for s in c.sections():\n"
      "  for k,v in c.items(s): print(s+'/'+k+'='+v)\n";
  const std::string out = sqtest::MakeTempDir("cfg") + "/out.txt";
  EXPECT_EQ(sqtest::RunProgram({"/usr/bin/python3", "-c", script, path}, "", out), 0);
  std::map<std::string, std::string> m;
  const std::string text = sqtest::ReadFile(out);
  size_t i = 0;
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(i, nl - i);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    i = nl + 1;
  }
  return m;
}

std::vector<std::string> SectionOrder(const std::string& path) {
  std::vector<std::string> out;
  const std::string text = sqtest::ReadFile(path);
  size_t i = 0;
  while ((i = text.find('[', i)) != std::string::npos) {
    const size_t close = text.find(']', i);
    out.push_back(text.substr(i + 1, close - i - 1));
    i = close;
  }
  return out;
}

class SettingsFile : public ::testing::Test {
 protected:
  // Put back after the test, whatever it or the code under test set.
  sqtest::KeepOptionsWithoutDefault keep_options_;

  void SetUp() override {
    InitDefaultOptions();
    path_ = IniProfileFile::ResolveName(SettingsFileName);
    ::unlink(path_.c_str());
  }
  void TearDown() override { ::unlink(path_.c_str()); }
  std::string path_;
};

TEST_F(SettingsFile, OpenModes) {
  {
    TSettingsWriter w(SettingsOpen::WhenExists);
    EXPECT_FALSE(w.IsOpen());
    w.Flag("General", "NeedDispNotify", true);
  }
  EXPECT_FALSE(sqtest::Exists(path_));
  {
    TSettingsWriter w(SettingsOpen::Always);
    EXPECT_TRUE(w.IsOpen());
    w.Flag("General", "NeedDispNotify", true);
  }
  EXPECT_EQ(ReadBack(path_), (std::map<std::string, std::string>{{"General/NeedDispNotify", "1"}}));
  {
    // The file exists now: a when-exists writer writes, and "default" is the section "Default".
    TSettingsWriter w(SettingsOpen::WhenExists);
    EXPECT_TRUE(w.IsOpen());
    w.Text("default", "DefaultDownToPath", "/a/");
    w.Text("Default", "DefaultDownToPath", "/b/");
  }
  auto m = ReadBack(path_);
  EXPECT_EQ(m["default/DefaultDownToPath"], "/b/");
  EXPECT_EQ(m.size(), 2u);
}

TEST_F(SettingsFile, RefusedWriteEndsTheWriter) {
  TSettingsWriter w(SettingsOpen::Always);
  w.Text("General", "A", "1");
  w.Text("General", "B", "line\nbreak");
  w.Text("General", "C", "3");
  EXPECT_TRUE(w.Failed());
  EXPECT_EQ(w.FailedKey(), "B");
  EXPECT_EQ(ReadBack(path_), (std::map<std::string, std::string>{{"General/A", "1"}}));
}

TEST(SettingsValueForms, TimesAndColours) {
  struct {
    double day;
    const char* text;
  } times[] = {{0.0, "000000"}, {0.5, "120000"}, {(13 * 3600 + 5 * 60 + 9) / 86400.0, "130509"},
               {1.75, "180000"}, {(86399.6) / 86400.0, "000000"}};
  for (const auto& c : times) {
    EXPECT_EQ(SettingsTimeText(c.day), c.text) << c.day;
    double back = -1;
    if (c.day < 1 && std::string(c.text) != "000000") {
      EXPECT_TRUE(ParseSettingsTime(c.text, back));
      EXPECT_NEAR(back, c.day, 1e-6);
    }
  }
  double d = 0;
  for (const char* bad : {"", "12", "1200000", "240000", "126000", "12a000"})
    EXPECT_FALSE(ParseSettingsTime(bad, d)) << bad;

  struct {
    uint32_t value;
    const char* text;
  } colours[] = {{0x000000, "clBlack"}, {0x0000FF, "clRed"}, {0xFF0000, "clBlue"},
                 {0xFF00000F, "clBtnFace"}, {0x123456, "$00123456"}};
  for (const auto& c : colours) {
    EXPECT_EQ(ColourToText(c.value), c.text);
    uint32_t v = 1;
    EXPECT_TRUE(TextToColour(c.text, v));
    EXPECT_EQ(v, c.value);
  }
  uint32_t v = 7;
  EXPECT_TRUE(TextToColour("CLRED", v));
  EXPECT_EQ(v, 0x0000FFu);
  for (const char* bad : {"", "clNoSuch", "$", "$-1", "$1FFFFFFFF", "12x"})
    EXPECT_FALSE(TextToColour(bad, v)) << bad;
  EXPECT_EQ(InverseColour(0x0000FF), 0x00FFFFu);  // red panel, cyan caption
}

TEST_F(SettingsFile, OptionsWriterKeysSectionsAndForms) {
  sqtest::WriteFile(path_, "[Language]\nLanguage=de.lng\n");
  HTTPProxyUser = "proxyuser";
  HTTPProxyPass = "secret";
  FTPProxyPass = "secret2";
  DefaultAuthName = "me";
  DefaultAuthPassword = "pw";
  SchedulerStartTimer = (7 * 3600 + 8 * 60 + 9) / 86400.0;
  ClientCommColor = "clRed";
  ErrorColor = "$00123456";
  MonitorFile = "MP3 ZIP";
  {
    TSettingsWriter w(SettingsOpen::WhenExists);
    WriteOptionsSettings(w, false);
    EXPECT_FALSE(w.Failed());
  }
  auto m = ReadBack(path_);
  const std::pair<std::string, std::string> want[] = {
      {"Language/Language", "de.lng"},
      {"General/Charset", "0"},
      {"General/FontName", FontName},
      {"General/MaxDownTaskQuan", std::to_string(MaxDownTaskQuan)},
      {"General/NoLimitRetryQuan", "1"},
      {"General/DayOfWeekConstants", DayOfWeekConstants ? "1" : "0"},
      {"Proxy/HTTPProxyUser", "proxyuser"},
      {"Proxy/HTTPProxyPass", ""},
      {"Proxy/FTPProxyPass", ""},
      {"Proxy/RTSPProxyPort", ""},
      {"Scheduler/SchedulerStartTimer", "070809"},
      {"Scheduler/ScheludeWeek7", "0"},
      {"Display/ClientCommColor", "clRed"},
      {"Display/ErrorColor", "$00123456"},
      {"Default/DefaultCategoryTree", "30"},
      {"Default/DefaultAuthName", "me"},
      {"Default/DefaultAuthPassword", ""},
      {"Monitor/MonitorFile", "MP3 ZIP"},
      {"StreamMedia/WMProtocolList", "231"},
      {"StreamMedia/RMProtocolUsed", "111"},
      {"StreamMedia/StreamMediaFinishRate", "97"},
      {"Protocol/AgentList", "2"},
      {"Podcast/DownloadMode", std::to_string(DownloadMode)},
      {"SaveTo/CBoxCreateSubFolder_4", "0"},
  };
  for (const auto& [key, value] : want) EXPECT_EQ(m[key], value) << key;
  EXPECT_EQ(m.count("Monitor/MonitorFirefox"), 0u);
  EXPECT_EQ(m.count("General/NeedDispNotify"), 0u);  // another writer's key
  EXPECT_EQ(SectionOrder(path_),
            (std::vector<std::string>{"Language", "General", "Proxy", "Scheduler", "Display",
                                      "Default", "Monitor", "StreamMedia", "Protocol", "Podcast",
                                      "SaveTo"}));
  EXPECT_EQ(sqtest::ReadFile(path_).find("secret"), std::string::npos);

  TSettingsWriter again(SettingsOpen::WhenExists);
  WriteOptionsSettings(again, true);
  EXPECT_EQ(ReadBack(path_)["Monitor/MonitorFirefox"], MonitorFirefox ? "1" : "0");
}

TEST(StartAtLogin, EntryIsQuotedAtomicAndValid) {
  struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/opt/sq/sonorquill", "\"/opt/sq/sonorquill\""},
      {"/opt/my apps/sonorquill", "\"/opt/my apps/sonorquill\""},
      {"/opt/a\"b$c`d\\e%f", "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Autostart::ExecLine(c.program), c.exec) << c.program;

  EXPECT_FALSE(Autostart::Add("Tallowmere", "relative/prog"));
  EXPECT_FALSE(Autostart::Add("Tallowmere", "/a\nb"));
  for (const auto& c : cases) {
    ASSERT_TRUE(Autostart::Add("Tallowmere", c.program));
    const std::string file = Autostart::EntryFile("Tallowmere");
    EXPECT_NE(sqtest::ReadFile(file).find(std::string("Exec=") + c.exec + "\n"), std::string::npos);
    if (::access("/usr/bin/desktop-file-validate", X_OK) == 0 || sqtest::InCi()) {
      EXPECT_EQ(sqtest::RunProgram({"desktop-file-validate", file}), 0) << c.program;
    }
  }
  EXPECT_TRUE(Autostart::Remove("Tallowmere"));
  EXPECT_FALSE(sqtest::Exists(Autostart::EntryFile("Tallowmere")));
  EXPECT_TRUE(Autostart::Remove("Tallowmere"));  // nothing left is fine
}

}  // namespace
