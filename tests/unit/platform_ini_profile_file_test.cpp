#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/ini_profile_file.h"
#include "platform/system_paths.h"
#include "test_env.h"

namespace {

const char kHandWritten[] =
    "; written by hand\n"
    "[General]\n"
    "  MaxTasks = 5\n"
    "Unknown=keep me\n"
    "; a comment=inside\n"
    "\n"
    "[Proxy]\n"
    "Host=a\n"
    "\n"
    "\n"
    "[Empty]\n";

std::string FreshFile(const std::string& content) {
  std::string path = sqtest::MakeTempDir("ini") + "/qk.ini";
  sqtest::WriteFile(path, content);
  return path;
}

TEST(PlatformIniProfileFile, MatchesCaseBlindAndReplacesInPlaceKeepingOtherLines) {
  std::string path = FreshFile(kHandWritten);
  IniProfileFile ini(path);
  EXPECT_EQ(ini.ReadString("GENERAL", "maxtasks", "?"), "5");
  EXPECT_EQ(ini.ReadString("general", "UNKNOWN", "?"), "keep me");
  EXPECT_EQ(ini.ReadString("General", "; a comment", "?"), "?");
  EXPECT_EQ(ini.ReadString("Nowhere", "Host", "dflt"), "dflt");

  ASSERT_TRUE(ini.WriteInteger("general", "MAXTASKS", 7));  // in place, original spelling kept
  ASSERT_TRUE(ini.WriteString("PROXY", "Port", "8080"));    // after the section's last key
  ASSERT_TRUE(ini.WriteBool("empty", "On", true));
  ASSERT_TRUE(ini.WriteString("New", "K", "v w"));  // new section at the end
  EXPECT_EQ(sqtest::ReadFile(path),
            "; written by hand\n"
            "[General]\n"
            "MaxTasks=7\n"
            "Unknown=keep me\n"
            "; a comment=inside\n"
            "\n"
            "[Proxy]\n"
            "Host=a\n"
            "Port=8080\n"
            "\n"
            "\n"
            "[Empty]\n"
            "On=1\n"
            "\n"
            "[New]\n"
            "K=v w\n");
  EXPECT_EQ(ini.ReadInteger("GENERAL", "MaxTasks", 0), 7);
  EXPECT_TRUE(ini.ReadBool("Empty", "on", false));

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PlatformIniProfileFile, KeepsCrLfAndAMissingLastLineBreak) {
  std::string path = FreshFile("[A]\r\nx=1\r\n[B]\r\ny=2");
  IniProfileFile ini(path);
  ASSERT_TRUE(ini.WriteString("b", "z", "3"));
  ASSERT_TRUE(ini.WriteString("a", "X", "9"));
  EXPECT_EQ(sqtest::ReadFile(path), "[A]\r\nx=9\r\n[B]\r\ny=2\r\nz=3\r\n");
}

TEST(PlatformIniProfileFile, SectionAndValueTestsEraseAndDelete) {
  std::string path = FreshFile(kHandWritten);
  IniProfileFile ini(path);
  EXPECT_TRUE(ini.SectionExists("general"));
  EXPECT_FALSE(ini.SectionExists("Empty"));  // a section without keys does not count
  EXPECT_FALSE(ini.SectionExists("Missing"));
  EXPECT_TRUE(ini.ValueExists("proxy", "HOST"));
  EXPECT_FALSE(ini.ValueExists("proxy", "Port"));
  EXPECT_FALSE(ini.ValueExists("Missing", "Host"));

  ASSERT_TRUE(ini.DeleteKey("GENERAL", "unknown"));
  ASSERT_TRUE(ini.DeleteKey("General", "NotThere"));
  ASSERT_TRUE(ini.EraseSection("proxy"));
  ASSERT_TRUE(ini.EraseSection("NotThere"));
  EXPECT_EQ(sqtest::ReadFile(path),
            "; written by hand\n"
            "[General]\n"
            "  MaxTasks = 5\n"
            "; a comment=inside\n"
            "\n"
            "\n"
            "\n"
            "[Empty]\n");
  EXPECT_FALSE(ini.ValueExists("Proxy", "Host"));
}

TEST(PlatformIniProfileFile, ReadsNumbersAndQuotedValues) {
  std::string path = FreshFile("");
  IniProfileFile ini(path);
  const struct {
    const char* text;
    int32_t want;
  } cases[] = {
      {"12", 12},          {"-3", -3},          {"+4", 4},
      {"0x1F", 31},        {"$ff", 255},        {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},               {"-2147483648", INT32_MIN},
      {"2147483648", 99},  {"99999999999", 99}, {"0x100000000", 99},
      {"12abc", 99},       {"abc", 99},         {"", 99},
      {"-", 99},           {"0x", 99},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ini.WriteString("N", "v", c.text));
    EXPECT_EQ(ini.ReadInteger("N", "v", 99), c.want) << c.text;
  }
  ASSERT_TRUE(ini.WriteString("N", "b", "2"));
  EXPECT_TRUE(ini.ReadBool("N", "b", false));
  ASSERT_TRUE(ini.WriteString("N", "b", "0"));
  EXPECT_FALSE(ini.ReadBool("N", "b", true));
  ASSERT_TRUE(ini.WriteString("N", "b", "yes"));
  EXPECT_TRUE(ini.ReadBool("N", "b", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("N", "missing", false));

  ASSERT_TRUE(ini.WriteString("Q", "s", "\"C:\\quoted path\""));
  EXPECT_EQ(ini.ReadString("Q", "s", ""), "C:\\quoted path");
  ASSERT_TRUE(ini.WriteString("Q", "s", "  padded  "));
  EXPECT_EQ(ini.ReadString("Q", "s", ""), "padded");
}

TEST(PlatformIniProfileFile, RefusesWhatCouldNotBeReadBackAndLeavesFileAlone) {
  std::string path = FreshFile(kHandWritten);
  IniProfileFile ini(path);
  EXPECT_FALSE(ini.WriteString("General", "Key", "two\nlines"));
  EXPECT_FALSE(ini.WriteString("General", "Key", "cr\r"));
  EXPECT_FALSE(ini.WriteString("General", "a=b", "v"));
  EXPECT_FALSE(ini.WriteString("General", "", "v"));
  EXPECT_FALSE(ini.WriteString("General", "[X]", "v"));
  EXPECT_FALSE(ini.WriteString("Gen]eral", "Key", "v"));
  EXPECT_FALSE(ini.WriteString("Gen\neral", "Key", "v"));
  EXPECT_EQ(sqtest::ReadFile(path), kHandWritten);

  // A folder that cannot exist: the write fails instead of pretending.
  std::string file = sqtest::MakeTempDir("ini") + "/plain";
  sqtest::WriteFile(file, "x");
  IniProfileFile bad(file + "/qk.ini");
  EXPECT_FALSE(bad.WriteString("A", "b", "c"));
}

TEST(PlatformIniProfileFile, BareNameLivesInTheIniFolder) {
  const std::string want = std::string(getenv("XDG_CONFIG_HOME")) + "/Quennix/Sonorquill/qk.ini";
  EXPECT_EQ(SystemPaths::IniFolder() + "qk.ini", want);
  EXPECT_EQ(IniProfileFile::ResolveName("qk.ini"), want);
  EXPECT_EQ(IniProfileFile::ResolveName("/some/where/qk.ini"), "/some/where/qk.ini");

  std::error_code ec;
  std::filesystem::remove_all(SystemPaths::IniFolder(), ec);
  IniProfileFile ini("qk.ini");
  EXPECT_EQ(ini.FileName(), want);
  EXPECT_FALSE(std::filesystem::exists(want));
  ASSERT_TRUE(ini.WriteString("General", "Lang", "English"));  // folder and file made on write
  EXPECT_EQ(sqtest::ReadFile(want), "[General]\nLang=English\n");
  EXPECT_FALSE(std::filesystem::exists("qk.ini"));  // nothing beside the working folder
  EXPECT_EQ(IniProfileFile("QK.INI").FileName(), SystemPaths::IniFolder() + "QK.INI");
}

TEST(PlatformIniProfileFile, WritersOnSeveralThreadsLoseNothing) {
  std::string path = FreshFile("");
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([path, t] {
      IniProfileFile ini(path);
      for (int i = 0; i < 10; ++i) ini.WriteInteger("S" + std::to_string(t), "k" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  IniProfileFile ini(path);
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(ini.ReadInteger("S" + std::to_string(t), "k" + std::to_string(i), -1), i);
}

}  // namespace
