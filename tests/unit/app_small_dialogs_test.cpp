/*
 * Tests the logic behind the small dialogs by calling the functions that their buttons and timers
 * rely on, then reading back the text or value returned. Most of these functions also leave their
 * effect in process-wide state: the task table, the options, the registry, an ini file or the
 * adapter list. The tests built on TaskFlowTest can also look at posted messages, which show
 * whether waiting downloads were told to start. As that state outlives a single test, several
 * tests remember an option first and put it back at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/brand_layout.h"
#include "app/shell/small_dialogs.h"
#include "fake_services.h"
#include "platform/ini_profile_file.h"
#include "platform/registry.h"
#include "stations/capture_adapters.h"
#include "stations/capture_tables.h"
#include "task_flow_fixture.h"
#include "tasks/options.h"
#include "view/main_messages.h"

namespace {

using SmallDialogsTest = sqtest::TaskFlowTest;

// Blank text and a wrong scheme give different messages. Scheme letters may be in either case and
// outer spaces are dropped, but https, ftp and an address with no scheme are refused.
TEST_F(SmallDialogsTest, EnterAddressTakesOnlyPlainStreamAddresses) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", TxtPleaseEnterUrl},
      {"   ", TxtPleaseEnterUrl},
      {"HTTPS://h/a.mp3", TxtInvalidUrl},
      {"https://h/a.mp3", TxtInvalidUrl},
      {"ftp://h/a.mp3", TxtInvalidUrl},
      {"h/a.mp3", TxtInvalidUrl},
      {"  rtmp://h/live/a  ", ""},
      {"HTTP://h/b.mp3", ""},
      {"mms://h/c.wmv", ""},
      {"rtsp://h/d.rm", ""},
  };
  for (const Case& c : cases) {
    std::string address;
    EXPECT_EQ(CheckAddUrl(c.text, address), c.message) << c.text;
  }
  // A refused address must leave no task behind, so the count is read before the two valid
  // addresses are added.
  EXPECT_EQ(AddUrlWinOk("https://h/a.mp3"), TxtInvalidUrl);
  EXPECT_EQ(DownTaskQuan.load(), 0);
  EXPECT_EQ(AddUrlWinOk("  http://h/first.mp3 "), "");
  EXPECT_EQ(AddUrlWinOk("http://h/second.mp3"), "");
  ASSERT_EQ(DownTaskQuan.load(), 2);
  EXPECT_EQ(TaskAt(1)->SourceURL, "http://h/first.mp3");
  EXPECT_EQ(TaskAt(1)->CategoryKey, "30");
  // Each new task goes to the head of the queue.
  const auto queue = WaitingTasks.Snapshot();
  // Queue entries are task numbers written as text. The assertion stops the test before front() is
  // called on an empty vector.
  ASSERT_FALSE(queue.empty());
  EXPECT_EQ(queue.front(), "2");
  EXPECT_FALSE(Posted(WM_STARTQUEUEDTASKS).empty());
}

TEST(ShutdownCountdown, CountsDownAndShutsDownOnlyAtZeroOrOnRequest) {
  // The fake counts power-off requests and has to be in place before a countdown can reach zero.
  auto power = sqtest::InstallFakePowerOff();
  TShutdownCountdown c;
  c.Start();
  // A tick lowers the count before it builds the text, so the first tick after Start already says
  // 29.
  EXPECT_EQ(c.Tick(), "Glintorf will shutdown windows in 29 seconds");
  // Cancel freezes the count at 29; later ticks return empty text and no longer count.
  c.Cancel();
  EXPECT_EQ(c.Tick(), "");
  EXPECT_EQ(c.Count(), 29);
  EXPECT_EQ(power->calls.load(), 0);

  // Start begins afresh instead of going on from 29: 29 ticks leave one second, and the 30th
  // reaches zero and fires. Going on from the old count would fire one tick too early.
  c.Start();
  for (int i = 0; i < 29; ++i) c.Tick();
  EXPECT_EQ(power->calls.load(), 0);
  EXPECT_EQ(c.Tick(), "Glintorf will shutdown windows in 0 seconds");
  EXPECT_FALSE(c.Running());
  EXPECT_EQ(power->calls.load(), 1);
  // A tick after zero must not send a second request.
  c.Tick();
  EXPECT_EQ(power->calls.load(), 1);

  c.Start();
  c.ShutDownNow();
  EXPECT_FALSE(c.Running());
  EXPECT_EQ(power->calls.load(), 2);
}

TEST_F(SmallDialogsTest, MediaPropertiesListFiveLines) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const int32_t n = DownTasks.Append();
  DownTaskInfo* t = TaskAt(n);
  t->SourceURL = "http://h/a.mp3";
  t->SaveFolder = "/music/";
  t->FileName = "a.mp3";
  EXPECT_EQ(MediaPropertiesText(n),
            "URL: http://h/a.mp3\r\nFolder: /music/\r\nFileName: a.mp3\r\nSize: 0\r\nTime Length: 0");
  // 5000000000 does not fit in 32 bits, so the size must stay 64-bit up to the printed text.
  // Duration is printed as stored, without conversion.
  t->TotalSize = 5000000000LL;
  t->Duration = 61000;
  EXPECT_NE(MediaPropertiesText(n).find("Size: 5000000000\r\nTime Length: 61000"),
            std::string::npos);
  EXPECT_EQ(MediaPropertiesText(0), "");
}

TEST(LanguageChooser, ListsCaptionsAndWritesTheChoice) {
  const std::string app = sqtest::MakeTempDir("app") + "/";
  // A missing Language folder gives an empty list, not a failure.
  EXPECT_TRUE(LanguageChoices(app).empty());
  std::filesystem::create_directory(app + "Language");
  // The caption is the trimmed Language value of the [info] section. A file without that value is
  // still listed, with an empty caption, and French comes first although it was written second.
  sqtest::WriteFile(app + "Language/German.ini", "[info]\nLanguage=  Deutsch  \n");
  sqtest::WriteFile(app + "Language/French.ini", "[info]\n");
  const auto choices = LanguageChoices(app);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].FileName, "French");
  EXPECT_EQ(choices[0].Caption, "");
  EXPECT_EQ(choices[1].FileName, "German");
  EXPECT_EQ(choices[1].Caption, "Deutsch");

  const std::string file = IniProfileFile::ResolveName("qk.ini");
  // Removing the file first makes sure that the value read below was written by this call.
  std::filesystem::remove(file);
  const std::string keep = LanguageFile.Get();
  EXPECT_TRUE(ChooseLanguage("German"));
  EXPECT_EQ(LanguageFile.Get(), "German");
  EXPECT_EQ(IniProfileFile("qk.ini").ReadString("Language", "Language", ""), "German");
  LanguageFile = keep;
  std::filesystem::remove(file);
}

TEST_F(SmallDialogsTest, PreferencesNeedAFolderAndKeepItWithATrailingSeparator) {
  const std::string keep = DefaultDownToPath.Get();
  // The folder is checked before anything is stored, so a blank one leaves the old setting in
  // place.
  EXPECT_EQ(PreferencesOk("   ", true), TxtEnterSaveFolder);
  EXPECT_EQ(DefaultDownToPath.Get(), keep);
  OnlineMode = true;
  // With none of two slots in use there is room for a download, so saving posts the start message.
  RunningTaskQuan = 0;
  MaxDownTaskQuan = 2;
  EXPECT_EQ(PreferencesOk(" /srv/music ", true), "");
  EXPECT_EQ(DefaultDownToPath.Get(), "/srv/music/");
  EXPECT_EQ(AllowRipswf.load(), 1);
  // The last entry of the list is the swf slot; switching the option off blanks it.
  EXPECT_EQ(AllowFileTypes().back(), ".swf");
  EXPECT_FALSE(OnlineMode);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(OptionsRegistryKey, false));
  EXPECT_EQ(reg.ReadString("SaveTo").value_or(""), "/srv/music/");
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);
  // Now both slots are taken: the settings are still saved, but the message count stays at one.
  RunningTaskQuan = 2;
  EXPECT_EQ(PreferencesOk("/srv/other/", false), "");
  EXPECT_EQ(AllowRipswf.load(), 0);
  EXPECT_EQ(AllowFileTypes().back(), "");
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);
  RunningTaskQuan = 0;
  DefaultDownToPath = keep;
}

TEST(CaptureAddressChoice, SplitsTheListInOrder) {
  EXPECT_TRUE(SplitAddressList("").empty());
  EXPECT_EQ(SplitAddressList("10.0.0.2"), std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(SplitAddressList("10.0.0.2|192.168.1.4|127.0.0.1"),
            (std::vector<std::string>{"10.0.0.2", "192.168.1.4", "127.0.0.1"}));
}

TEST(CaptureAddressChoice, OkChoosesTheAdapterOfTheEntry) {
  // Records are divided by "<|>" and fields by "|"; the third field is the adapter number and the
  // fourth its address. The choice goes by trimmed address, so a card name finds nothing.
  AdapterInfos.Assign(ParseAdapterList("eth0|Card A|1|10.0.0.2<|>eth1|Card B|2|192.168.1.4"));
  const struct {
    const char* entry;
    int32_t adapter;
  } cases[] = {{"192.168.1.4", 2}, {" 10.0.0.2 ", 1}, {"172.16.0.1", 0}, {"Card B", 0}};
  for (const auto& c : cases) {
    // 99 belongs to no adapter, which proves that an unmatched entry writes 0 and does not merely
    // keep the old value.
    AdapterNo = 99;
    SelIpWinOk(c.entry);
    EXPECT_EQ(AdapterNo.load(), c.adapter) << c.entry;
  }
  AdapterInfos.Clear();
  AdapterNo = 0;
}

TEST_F(SmallDialogsTest, RipperSettingsSaveTheSwfSlotAndLeaveTheOnlineMode) {
  const std::string keepFolder = DefaultDownToPath.Get();
  const std::string keepExt = RipAutoFileExt.Get();
  RunningTaskQuan = 0;
  MaxDownTaskQuan = 2;
  // The order matters: the swf option ends as false, and the registry check after the loop expects
  // that last value.
  for (const bool swf : {true, false}) {
    SCOPED_TRACE(swf);
    OnlineMode = true;
    SaveDataMode = 1;
    GlintorfSettingsSave(" /srv/rips ", " flv ", swf);
    EXPECT_EQ(DefaultDownToPath.Get(), "/srv/rips/");
    // The stored extension is upper case and ends in a space, so " flv " is not equal to "FLV"
    // afterwards.
    EXPECT_EQ(RipAutoFileExt.Get(), "FLV ");
    EXPECT_EQ(AllowRipswf.load(), swf ? 1 : 0);
    EXPECT_EQ(AllowFileTypes().back(), swf ? ".swf" : "");
    EXPECT_FALSE(OnlineMode);
    EXPECT_EQ(SaveDataMode, 0);
  }
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(OptionsRegistryKey, false));
  EXPECT_EQ(reg.ReadInteger("AllowRipswf").value_or(-1), 0);
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 2u);
  // The sites list can be edited only while no capture runs.
  EXPECT_TRUE(RecordedSitesEditable());
  Capturing = true;
  EXPECT_FALSE(RecordedSitesEditable());
  Capturing = false;
  DefaultDownToPath = keepFolder;
  RipAutoFileExt = keepExt;
}

TEST(CompanionBlock, TwoZeroTerminatedHalves) {
  const std::string b = CompanionDownloadBlock("http://h/setup.exe", HaverstrandInfo.Title);
  // The block holds two halves of 500 bytes, the address behind an "@1" mark and the title at
  // offset 500.
  ASSERT_EQ(b.size(), 1000u);
  EXPECT_EQ(std::string(b.c_str()), "@1http://h/setup.exe");
  EXPECT_EQ(std::string(b.c_str() + 500), HaverstrandInfo.Title);
  // Both texts are too long for their halves and must be cut so that bytes 499 and 999 stay zero;
  // otherwise the first text would run on into the second.
  const std::string longOne = CompanionDownloadBlock(std::string(700, 'x'), std::string(900, 'y'));
  ASSERT_EQ(longOne.size(), 1000u);
  EXPECT_EQ(longOne[499], '\0');
  EXPECT_EQ(longOne[999], '\0');
}

TEST(DialogSkin, KnownKindsOnly) {
  // Gaps between the known kinds, negative numbers and numbers past the end all give a plan with
  // Known false.
  for (int32_t kind : {0, 3, 8, -1, 100}) EXPECT_FALSE(PlanDialogSkin(kind).Known) << kind;
  const TDialogSkinPlan about = PlanDialogSkin(1);
  EXPECT_TRUE(about.Known);
  EXPECT_FALSE(about.ShowImages);
  EXPECT_TRUE(about.Hidden.empty());
  const TDialogSkinPlan add = PlanDialogSkin(2);
  EXPECT_EQ(add.Hidden, (std::vector<std::string>{"ButtOK", "Buttcancel"}));
  EXPECT_EQ(add.Background, "AddWin");
  ASSERT_EQ(add.Images.size(), 3u);
  EXPECT_EQ(add.Images[1].Name, "Image_OKButton");
  EXPECT_EQ(add.Images[1].Left, 303);
  EXPECT_EQ(add.Images[1].Top, 107);
  EXPECT_EQ(PlanDialogSkin(5).Images.size(), 4u);
  EXPECT_EQ(PlanDialogSkin(7).Hidden, std::vector<std::string>{"ButtStart"});
}

}  // namespace
