/*
 * Checks that InitDefaultOptions gives the option globals their defaults and then reads the
 * Options registry key by each value's own rules. Every expectation pairs a pointer to a global
 * with a typed value, and both sides are turned into text by Read and Show before they are
 * compared. The fixture first sets the folders and system version that the defaults depend on.
 * Tests then either call InitDefaultOptions directly or go through RunWith, which stores values in
 * a registry file and runs it over them. The globals outlive each test, so a test must not count
 * on what an earlier one left in them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/maker_libraries.h"
#include "platform/registry.h"
#include "tasks/app_folders.h"
#include "tasks/options.h"
#include "option_globals.h"
#include "test_env.h"

namespace {

using OptPtr = std::variant<std::atomic<int32_t>*, std::atomic<bool>*, std::atomic<uint8_t>*, TOptionText*,
                            std::atomic<double>*>;
using OptVal = std::variant<int32_t, bool, uint8_t, std::string, double>;

// The type held in want decides how Show prints it, so it has to fit the global behind ptr: a bool
// prints as true, while int32_t 1 prints as 1 and would not match.
struct OptCase {
  const char* name;
  OptPtr ptr;
  OptVal want;
};

// Together with the template below, this gives the generic visitors one call for every pointer
// type in OptPtr. TOptionText pointers land here, and atomics land in the template, which deduces
// the value type.
std::string Load(const TOptionText* v) { return v->Get(); }
template <class T>
T Load(const std::atomic<T>* v) {
  return v->load();
}

OptVal Read(const OptPtr& p) {
  // The return type is spelled out because std::visit needs the same result type for each
  // alternative, while Load returns a different type for each kind of global.
  return std::visit([](auto* v) -> OptVal { return Load(v); }, p);
}

// Comparing texts lets one EXPECT_EQ serve all option types and print readable values when it
// fails. Strings are quoted, so an empty one shows as a pair of quotes and stray blanks stay
// visible.
std::string Show(const OptVal& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // Strings and bools are picked out first, as neither should reach the numeric branch:
        // unary plus does not work on a string and would turn a bool into 1 or 0. For the rest the
        // plus promotes small types, so uint8_t 3 prints as 3.
        if constexpr (std::is_same_v<T, std::string>)
          return "\"" + x + "\"";
        else if constexpr (std::is_same_v<T, bool>)
          return x ? "true" : "false";
        else
          return std::to_string(+x);
      },
      v);
}

// Puts a value into the global that no default has, so a missed default shows.
void Scramble(const OptPtr& p) {
  std::visit(
      [](auto* v) {
        using T = decltype(Load(v));
        // A bool has just two values, so it is flipped from whatever it holds at that moment.
        // Numbers take 77, which fits each numeric type in OptPtr, uint8_t included.
        if constexpr (std::is_same_v<T, std::string>)
          *v = "junk";
        else if constexpr (std::is_same_v<T, bool>)
          *v = !Load(v);
        else
          *v = static_cast<T>(77);
      },
      p);
}

// Both folders end in a slash because the expected paths are built by plain appending: kApp plus
// "kaplo" gives /opt/sonorquill/kaplo.
const std::string kApp = "/opt/sonorquill/";
const std::string kUser = "/home/u/Documents/quennix/Sonorquill/";

// The name in failure messages comes from the global's own spelling. The value must be written in
// its exact type, such as int32_t{1} or S("Arial"), so that OptVal holds the alternative meant and
// not one reached by conversion.
#define OPT(g, v) OptCase{#g, &g, OptVal(v)}

// Every option global InitDefaultOptions sets, with its default, in the order it sets them.
std::vector<OptCase> DefaultTable() {
  using S = std::string;
  // The path entries hold only for the folders and the system version 6 that SetUp puts in place.
  // With version 5, DefaultDownToPath would differ. The entries after the inner comment can be
  // overridden by stored values, so this part describes a run without any.
  return {
      OPT(Charset, int32_t{0}), OPT(FontName, S("Arial")), OPT(FontSize, int32_t{8}),
      OPT(MaxDownTaskLimit, int32_t{1}), OPT(RecDataFolder, S(kApp + "kaplo")),
      OPT(MinDataBlock, int32_t{200}), OPT(StatInterval, int32_t{1}),
      OPT(DispSizeUnit, int32_t{0}), OPT(NeedDispNotify, int32_t{0}),
      OPT(ClearLogOnStart, int32_t{1}), OPT(ConnectTimeout, int32_t{60}),
      OPT(GetDataTimeOut, int32_t{60}), OPT(RetryWaitTime, int32_t{5}),
      OPT(MaxDownTaskQuan, int32_t{1}), OPT(NoLimitRetryQuan, int32_t{1}),
      OPT(MaxReConnQuan, int32_t{10}), OPT(AutoCheckUpdate, true),
      OPT(StartQKWhenWindowsStart, int32_t{0}), OPT(DisableBalloon, true),
      OPT(MinimizeAtStart, false), OPT(ConfirmWhenDropURL, true),
      OPT(DayOfWeekConstants, false), OPT(Canceldiskspacemonitor, false),
      OPT(CreatelocalfolderrefertoURL, false), OPT(AgentList, int32_t{2}),
      OPT(UserDefineAgent, S("")), OPT(Ftp_AsciiFileType, S("txt;htm;html;")),
      OPT(FtpLoginEmail, S("anonymous@example.com")), OPT(DownloadFTPEntireFolder, int32_t{1}),
      OPT(PassiveMode, int32_t{1}), OPT(LocalPortBase, int32_t{5000}),
      OPT(UseNewMmsPlayerId, int32_t{1}), OPT(MonitorIE, int32_t{0}),
      OPT(UseFuncKey, int32_t{0}), OPT(MonitorOpera, int32_t{0}),
      OPT(MonitorNetscape, int32_t{0}), OPT(MonitorFirefox, false),
      OPT(MonitorClip, int32_t{0}), OPT(MaxFluxValue, int32_t{10}),
      OPT(ShowDropTarget, false), OPT(DispGrid, false), OPT(ShowToolbar, false),
      OPT(ShowHint, false), OPT(ShowCaptions, false), OPT(ClientCommColor, S("clBlack")),
      OPT(ServerCommColor, S("clBlack")), OPT(StatusColor, S("clBlack")),
      OPT(ErrorColor, S("clBlack")), OPT(ShowDetail, false), OPT(DispLogArea, false),
      OPT(DefaultCategoryTree, S("30")), OPT(DefaultDownToPath, S(kUser)),
      OPT(DefaultPimsQuan, int32_t{1}), OPT(Defaultauthentication, int32_t{0}),
      OPT(DefaultAuthName, S("")), OPT(DefaultAuthPassword, S("")),
      OPT(RButDefaultDown, int32_t{1}), OPT(AutoDownloadRAMURLs, false),
      OPT(SplitTagSongs, false), OPT(UseProxyInHTTP, false), OPT(UseProxyInHTTPS, false),
      OPT(UseProxyInFTP, false), OPT(UseProxyInMMS, false), OPT(UseProxyInRTSP, false),
      OPT(HTTPProxyServer, S("")), OPT(HTTPProxyPort, S("")), OPT(HTTPProxyUser, S("")),
      OPT(HTTPProxyPass, S("")), OPT(HTTPSProxyServer, S("")), OPT(HTTPSProxyPort, S("")),
      OPT(HTTPSProxyUser, S("")), OPT(HTTPSProxyPass, S("")), OPT(FTPProxyServer, S("")),
      OPT(FTPProxyPort, S("")), OPT(FTPProxyUser, S("")), OPT(FTPProxyPass, S("")),
      OPT(MMSProxyServer, S("")), OPT(MMSProxyPort, S("")), OPT(MMSProxyUser, S("")),
      OPT(MMSProxyPass, S("")), OPT(RTSPProxyServer, S("")), OPT(RTSPProxyPort, S("")),
      OPT(RTSPProxyUser, S("")), OPT(RTSPProxyPass, S("")), OPT(EnableScheStart, false),
      OPT(ScheludeWeek1, false), OPT(ScheludeWeek2, false), OPT(ScheludeWeek3, false),
      OPT(ScheludeWeek4, false), OPT(ScheludeWeek5, false), OPT(ScheludeWeek6, false),
      OPT(ScheludeWeek7, false), OPT(EnableScheStop, false),
      OPT(StreamBandWidth, int32_t{8}), OPT(StreamMediaFinishRate, int32_t{97}),
      OPT(WMProtocolList, S("231")), OPT(WMProtocolUsed, S("111")),
      OPT(RMProtocolList, S("314")), OPT(RMProtocolUsed, S("111")),
      OPT(MMSServerPort, int32_t{1755}), OPT(RTSPServerPort, int32_t{554}),
      OPT(ReadCookie, false), OPT(DownloadYoutubeInHighQuality, true),
      OPT(CheckNewEpisodes, uint8_t{3}), OPT(DownloadMode, uint8_t{1}),
      OPT(FinishedEpisodeFilter, int32_t{0}), OPT(LanguageFile, S("sqeng.ini")),
      // from the registry Options key, here empty
      OPT(RipAutoFileExt, S(DefaultRipAutoFileExt)), OPT(AllowRipswf, int32_t{0}),
      OPT(LastCheckDate, S("")), OPT(ConvID, int32_t{1}), OPT(OutputSelFmt, S("")),
      OPT(RunWindowsStats, uint8_t{0}), OPT(RtmpLibraryGuard, int32_t{DefaultRtmpLibraryGuard}),
      OPT(MainWinWidth, int32_t{760}),
      OPT(MainWinHeight, int32_t{500}), OPT(Column1, int32_t{250}),
      OPT(Column2, int32_t{400}), OPT(Column3, int32_t{400}), OPT(NeedConvert, false),
      OPT(OutPath, S(kUser + "Convert/")), OPT(ConvSameAsFolder, false),
  };
}

// Sets the globals that InitDefaultOptions takes as input, which must happen before it runs
// because expected values such as DefaultDownToPath and OutPath are derived from them.
class TaskModelOptions : public ::testing::Test {
 protected:
  // Put back after the test, whatever it or the code under test set.
  sqtest::KeepOptionsWithoutDefault keep_options_;

  void SetUp() override {
    AppFolder = kApp;
    UserDataFolder = kUser;
    WinMajorVersion = 6;
    file_ = sqtest::MakeTempDir("opts") + "/registry.ini";
  }
  // One test lowers the version to 5, and the global would carry that into whatever runs next in
  // the same process.
  void TearDown() override { WinMajorVersion = 6; }

  // Writes the given values under the Options key, then runs InitDefaultOptions over it.
  void RunWith(const std::function<void(Registry&)>& write) {
    // The writer is still in scope when the second Registry reads the same file, so the test
    // relies on written values being visible without the writer being destroyed first.
    Registry w(file_);
    // A failed assertion here returns from RunWith only. The calling test goes on and checks
    // globals that InitDefaultOptions has not touched in this call.
    ASSERT_TRUE(w.OpenKey(OptionsRegistryKey, true));
    write(w);
    Registry r(file_);
    InitDefaultOptions(r);
  }

  // Read by RunWith at the time of the call, so a test can point it at another file between two
  // runs.
  std::string file_;
};

TEST_F(TaskModelOptions, EmptyRegistryGivesEveryDefault) {
  std::vector<OptCase> table = DefaultTable();
  // All globals are scrambled before the single call. The expected values are separate copies, so
  // they are not affected.
  for (const OptCase& c : table) Scramble(c.ptr);
  Registry reg(file_);
  InitDefaultOptions(reg);
  for (const OptCase& c : table)
    EXPECT_EQ(Show(Read(c.ptr)), Show(c.want)) << c.name;
  EXPECT_TRUE(Registry(file_).KeyExists(OptionsRegistryKey));  // created when missing
}

// These globals are not in DefaultTable, and InitDefaultOptions is not called here. The test looks
// at the values they have when a test begins, which is why the fixture puts them back after each
// one.
TEST_F(TaskModelOptions, SettingsWithoutDefaultStartEmpty) {
  EXPECT_EQ(SchedulerStartTimer, 0.0);
  EXPECT_EQ(SchedulerStopTimer, 0.0);
  EXPECT_FALSE(DispCategoryInfo);
  EXPECT_FALSE(DispPodcastModule);
  EXPECT_FALSE(AutoShutDown);
  EXPECT_TRUE(MonitorFile.empty());
  EXPECT_TRUE(CustomFolderMacro.empty());
}

TEST_F(TaskModelOptions, OldSystemVersionSavesUnderTheFixedFolder) {
  WinMajorVersion = 5;
  RunWith([](Registry&) {});
  EXPECT_EQ(DefaultDownToPath, "c:/quennix/Sonorquill/");
  WinMajorVersion = 5;
  // The same registry file is used again, now with a SaveTo value, which wins over the fixed
  // folder that version 5 selects.
  RunWith([](Registry& w) { w.WriteString("SaveTo", "/srv/rips/"); });
  EXPECT_EQ(DefaultDownToPath, "/srv/rips/");
}

TEST_F(TaskModelOptions, KeyThatCannotBeOpenedCountsAsMissing) {
  // A plain file stands where the registry's directory would have to be, so registry.ini can be
  // neither opened nor created beneath it.
  std::string notAFolder = sqtest::MakeTempDir("opts") + "/plain";
  sqtest::WriteFile(notAFolder, "x");
  Registry reg(notAFolder + "/registry.ini");
  // These three start away from their defaults of 1, 760 and false, so the checks below pass only
  // if the fallback really assigns them.
  ConvID = 77;
  MainWinWidth = -1;
  NeedConvert = true;
  InitDefaultOptions(reg);
  EXPECT_EQ(DefaultDownToPath, kUser);
  EXPECT_EQ(RipAutoFileExt, DefaultRipAutoFileExt);
  EXPECT_EQ(ConvID, 1);
  EXPECT_EQ(MainWinWidth, 760);
  EXPECT_FALSE(NeedConvert);
  EXPECT_EQ(OutPath, kUser + "Convert/");
}

// The want list names just the globals a case is about. Other globals are not compared, so a side
// effect on them goes unnoticed here.
struct RegCase {
  const char* name;
  std::function<void(Registry&)> write;
  std::vector<std::pair<OptPtr, OptVal>> want;
};

TEST_F(TaskModelOptions, RegistryValuesFollowTheirOwnRules) {
  using S = std::string;
  const S convDefault = kUser + "Convert/";
  // Text rules differ by value. SaveTo is trimmed and falls back when nothing is left, while "
  // .mp3 .aac " becomes ".MP3 .AAC ": upper case, no leading blank, one at the end. A value stored
  // with the wrong type gives the default. RunWindowsStats cuts 0x1FF (511) down to 0xFF (255).
  std::vector<RegCase> cases = {
      {"SaveTo trimmed", [](Registry& w) { w.WriteString("SaveTo", "  /srv/music/ "); },
       {{&DefaultDownToPath, S("/srv/music/")}}},
      {"SaveTo only blanks", [](Registry& w) { w.WriteString("SaveTo", "   "); },
       {{&DefaultDownToPath, kUser}}},
      {"SaveTo of the wrong type", [](Registry& w) { w.WriteInteger("SaveTo", 5); },
       {{&DefaultDownToPath, kUser}}},
      {"RipAutoFileExt upper-cased with a blank",
       [](Registry& w) { w.WriteString("RipAutoFileExt", " .mp3 .aac "); },
       {{&RipAutoFileExt, S(".MP3 .AAC ")}}},
      {"RipAutoFileExt empty", [](Registry& w) { w.WriteString("RipAutoFileExt", ""); },
       {{&RipAutoFileExt, S(DefaultRipAutoFileExt)}}},
      {"AllowRipswf set", [](Registry& w) { w.WriteInteger("AllowRipswf", 1); },
       {{&AllowRipswf, int32_t{1}}}},
      {"AllowRipswf of the wrong type", [](Registry& w) { w.WriteString("AllowRipswf", "1"); },
       {{&AllowRipswf, int32_t{0}}}},
      {"LastCheckDate trimmed",
       [](Registry& w) { w.WriteString("LastCheckDate", " 20240131 "); },
       {{&LastCheckDate, S("20240131")}}},
      {"OutputSelFmt gives ConvID",
       [](Registry& w) {
         // The stored 5 must lose: " audio_12 " is trimmed, and the number after its underscore
         // gives ConvID 12.
         w.WriteInteger("ConvID", 5);
         w.WriteString("OutputSelFmt", " audio_12 ");
       },
       {{&ConvID, int32_t{12}}, {&OutputSelFmt, S("audio_12")}}},
      {"OutputSelFmt missing: ConvID 1 whatever ConvID holds",
       [](Registry& w) { w.WriteInteger("ConvID", 5); }, {{&ConvID, int32_t{1}}}},
      {"OutputSelFmt without a number",
       [](Registry& w) { w.WriteString("OutputSelFmt", "2_x"); }, {{&ConvID, int32_t{1}}}},
      {"OutputSelFmt without an underscore",
       [](Registry& w) { w.WriteString("OutputSelFmt", "12"); }, {{&ConvID, int32_t{1}}}},
      {"OutputSelFmt: the number after the first underscore",
       [](Registry& w) { w.WriteString("OutputSelFmt", "1_3_4"); }, {{&ConvID, int32_t{1}}}},
      {"RunWindowsStats keeps its low byte",
       [](Registry& w) { w.WriteInteger("RunWindowsStats", 0x1FF); },
       {{&RunWindowsStats, uint8_t{0xFF}}}},
      {"RtmpLibraryGuard set",
       [](Registry& w) { w.WriteInteger("RtmpLibraryGuard", -12345); },
       {{&RtmpLibraryGuard, int32_t{-12345}}}},
      {"window size zero and negative",
       [](Registry& w) {
         // A size has to be above zero to count, and each side falls back by itself: 0 gives width
         // 760 and -3 gives height 500.
         w.WriteInteger("MainWinWidth", 0);
         w.WriteInteger("MainWinHeight", -3);
       },
       {{&MainWinWidth, int32_t{760}}, {&MainWinHeight, int32_t{500}}}},
      {"window size and columns set",
       [](Registry& w) {
         w.WriteInteger("MainWinWidth", 900);
         w.WriteInteger("MainWinHeight", 700);
         // Three different numbers, so columns read in the wrong order would show.
         w.WriteInteger("Column1", 11);
         w.WriteInteger("Column2", 22);
         w.WriteInteger("Column3", 33);
       },
       {{&MainWinWidth, int32_t{900}},
        {&MainWinHeight, int32_t{700}},
        {&Column1, int32_t{11}},
        {&Column2, int32_t{22}},
        {&Column3, int32_t{33}}}},
      {"columns not positive or of the wrong type",
       [](Registry& w) {
         // Three ways to be refused: negative, stored as text even though "300" reads as a number,
         // and zero. Each column returns to its own default.
         w.WriteInteger("Column1", -1);
         w.WriteString("Column2", "300");
         w.WriteInteger("Column3", 0);
       },
       {{&Column1, int32_t{250}}, {&Column2, int32_t{400}}, {&Column3, int32_t{400}}}},
      {"converter group complete",
       [](Registry& w) {
         w.WriteInteger("NeedConvert", 1);
         // Unlike SaveTo, OutPath keeps its leading blank. The 2 below shows that a flag counts as
         // true for a nonzero value other than 1.
         w.WriteString("OutPath", " /srv/out/");
         w.WriteInteger("ConvSameAsFolder", 2);
       },
       {{&NeedConvert, true}, {&OutPath, S(" /srv/out/")}, {&ConvSameAsFolder, true}}},
      {"converter group without ConvSameAsFolder falls back whole",
       [](Registry& w) {
         // Both values are valid in themselves, yet they are dropped because the third of the
         // group is missing.
         w.WriteInteger("NeedConvert", 1);
         w.WriteString("OutPath", "/srv/out/");
       },
       {{&NeedConvert, false}, {&OutPath, convDefault}, {&ConvSameAsFolder, false}}},
      {"converter group without NeedConvert falls back whole",
       [](Registry& w) {
         w.WriteString("OutPath", "/srv/out/");
         w.WriteInteger("ConvSameAsFolder", 1);
       },
       {{&NeedConvert, false}, {&OutPath, convDefault}, {&ConvSameAsFolder, false}}},
      {"converter group with NeedConvert of the wrong type",
       [](Registry& w) {
         // The wrong type makes NeedConvert count as missing, which takes the valid
         // ConvSameAsFolder down with it.
         w.WriteString("NeedConvert", "1");
         w.WriteInteger("ConvSameAsFolder", 1);
       },
       {{&NeedConvert, false}, {&ConvSameAsFolder, false}}},
      {"converter group with an empty OutPath",
       [](Registry& w) {
         // An empty OutPath does not break the group: it alone takes its default, while
         // ConvSameAsFolder is still read as true. The stored 0 counts as present.
         w.WriteInteger("NeedConvert", 0);
         w.WriteString("OutPath", "");
         w.WriteInteger("ConvSameAsFolder", 1);
       },
       {{&NeedConvert, false}, {&OutPath, convDefault}, {&ConvSameAsFolder, true}}},
  };
  for (const RegCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each case keeps values stored by the previous one out of this run. It must be
    // set before RunWith, which opens file_.
    file_ = sqtest::MakeTempDir("opts") + "/registry.ini";
    RunWith(c.write);
    for (const auto& [ptr, want] : c.want) EXPECT_EQ(Show(Read(ptr)), Show(want));
    // No case stores anything under this name, so it shows that the plain defaults are still set
    // when registry values are present.
    EXPECT_EQ(MaxDownTaskQuan, 1);
  }
}

}  // namespace
