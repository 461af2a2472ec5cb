#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/shell/brand_layout.h"
#include "app/shell/display_options.h"
#include "app/shell/main_window_globals.h"
#include "platform/ini_profile_file.h"
#include "platform/main_window_queue.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "option_globals.h"
#include "test_env.h"

namespace {

TEST(AppBrandLayout, StationRecorder) {
  Column1 = 250;
  Column2 = 400;
  Column3 = 400;
  const TBrandLayout p = PlanBrandLayout(7);
  EXPECT_FALSE(p.SetsCaption);  // "Quennix Sonorquill" from the window's creation stays
  EXPECT_TRUE(p.StationRecorder);
  EXPECT_EQ(p.WindowWidth, 250);
  EXPECT_EQ(p.WindowHeight, 500);

  const std::map<std::string, bool> expected = {
      {"QuennixSonorquillPanel", true}, {"QuennixSDMenuFile", true},
      {"PMenuRadioDirectory", true},    {"DownloadsPanel", false},
      {"DownloadPanel", false},         {"ConverterPanel", false},
      {"ConverterinfoPanel", false},    {"WebBrowser1", false},
      {"WinStatusBar", false},          {"MainToolBar", false},
      {"GlintorfRightPanel", false},    {"Memo1", false},
      {"TopDown_Edit", false},          {"PMenuDownload", false},
      {"PMenuView", false},             {"PMenuTools", false},
      {"PMenuSystem", false},           {"PMenuTest", false},
      {"YRFilesMenu", false},           {"PMenuGLTools", false},
      {"PMenuGLHelp", false},           {"PMOption", false},
      {"PMAckCheck", false},            {"PMMonitorClipBoard", false},
      {"PMDisablebrowsermonitoring", false}, {"PMStartAll", false},
      {"PMStopAll", false},             {"PMAddNewTask", false},
      {"PMFloatWin", false},            {"MM_NotifyWin", false},
      {"WinBottomPanel", false},        {"TButSep1", false}};
  for (const auto& [control, visible] : expected) {
    bool found = false;
    EXPECT_EQ(PlannedVisible(p, control, &found), visible) << control;
    EXPECT_TRUE(found) << control;
  }
  // The status bar is shown by the common step and hidden again by the recorder block.
  int statusSteps = 0;
  for (const auto& v : p.Visibility) statusSteps += v.Control == "WinStatusBar";
  EXPECT_EQ(statusSteps, 2);

  EXPECT_EQ(p.SongColumnsDeleted, (std::vector<int32_t>{4, 3, 2}));
  EXPECT_EQ(p.SongColumnWidths, (std::vector<std::pair<int32_t, int32_t>>{{0, 145}, {1, 55}}));
  EXPECT_EQ(p.SongColumn0Caption, "StreamTitle");

  // The task tree's columns are set up although its page is hidden.
  EXPECT_TRUE(p.TaskColumns[0].Visible);
  EXPECT_EQ(p.TaskColumns[0].Width, 250);
  EXPECT_EQ(p.TaskColumns[0].Caption, "Files");
  EXPECT_TRUE(p.TaskColumns[1].Visible);
  EXPECT_EQ(p.TaskColumns[1].Width, 400);
  EXPECT_EQ(p.TaskColumns[1].Caption, "Status");
  for (size_t c = 2; c < 15; ++c) EXPECT_FALSE(p.TaskColumns[c].Visible) << c;
  EXPECT_FALSE(p.Skinned);
}

TEST(AppBrandLayout, OtherBrands) {
  struct Case {
    uint8_t brand;
    bool setsCaption;
    const char* caption;
    const char* column1;
    bool column2Visible;
  };
  const Case cases[] = {{0, true, "Glintorf(Basic version)", "Rip Stream Status", false},
                        {1, true, "Glintorf (Full version)", "Rip Stream Status", true},
                        {2, true, "Glintorf (Ultimate version)", "Rip Stream Status", true},
                        {8, false, "", "Status", false},
                        {9, true, "Plovermast", "Status", false},
                        {12, false, "", "Status", false}};
  for (const Case& c : cases) {
    const TBrandLayout p = PlanBrandLayout(c.brand);
    SCOPED_TRACE(int(c.brand));
    EXPECT_EQ(p.SetsCaption, c.setsCaption);
    EXPECT_EQ(p.Caption, c.caption);
    EXPECT_EQ(p.TaskColumns[1].Caption, c.column1);
    EXPECT_EQ(p.TaskColumns[2].Visible, c.column2Visible);
    EXPECT_FALSE(p.StationRecorder);
    EXPECT_TRUE(PlannedVisible(p, "YRFilesMenu"));
    EXPECT_TRUE(PlannedVisible(p, "WinStatusBar"));
  }
  EXPECT_EQ(PlanBrandLayout(0).TaskColumns[2].Caption, "Convert Status");
  EXPECT_TRUE(PlanBrandLayout(1).TaskColumns[2].LeftJustify);

  // Brand 4 takes its first captions from the message table.
  const std::string saved = TxtBtnAddBatchURLs;
  TxtBtnAddBatchURLs = "Stapel";
  const TBrandLayout four = PlanBrandLayout(4);
  EXPECT_EQ(four.TaskColumns[0].Caption, "Stapel");
  EXPECT_EQ(four.TaskColumns[1].Caption, TxtBtnClearAllData);
  TxtBtnAddBatchURLs = saved;
}

TEST(AppBrandLayout, SkinnedWindows) {
  OnlineMode = false;
  const TBrandLayout three = PlanBrandLayout(3);
  EXPECT_TRUE(three.Skinned);
  EXPECT_TRUE(three.HideTaskHeader);
  EXPECT_EQ(three.Background, "MainWin");
  EXPECT_EQ(three.DownloadsPanelRect, (std::array<int32_t, 4>{10, 30, 540, 290}));
  ASSERT_FALSE(three.SkinButtons.empty());
  bool mode = false;
  for (const auto& s : three.SkinButtons) {
    if (s.Control == "Image_SaveModebutton") {
      mode = true;
      EXPECT_EQ(s.Bitmap, "RecordModeButton_1");
      EXPECT_EQ(s.Left, 477);
    }
    EXPECT_NE(s.Control, "Image_AddLink");  // not placed in brand 3
  }
  EXPECT_TRUE(mode);

  const TBrandLayout five = PlanBrandLayout(5);
  EXPECT_FALSE(five.HideTaskHeader);
  bool addLinkHidden = false;
  for (const auto& s : five.SkinButtons)
    if (s.Control == "Image_AddLink") addLinkHidden = s.Hide;
  EXPECT_TRUE(addLinkHidden);
  EXPECT_EQ(five.TaskColumns[1].Width, 350);
  EXPECT_FALSE(SkinBitmapExists("MainWin"));
}

// ---------------------------------------------------------------- display options

class RecordingDisplayView : public DisplayOptionsView {
 public:
  void ShowRecordersPanel(bool on) override { calls.push_back(std::string("recorders ") + B(on)); }
  void ShowDetailArea(bool on) override { calls.push_back(std::string("detail ") + B(on)); }
  void ShowCategoryTree(bool on) override { calls.push_back(std::string("category ") + B(on)); }
  void SetTreeGrid(bool on) override { calls.push_back(std::string("treegrid ") + B(on)); }
  void SetListGrid(bool on, bool mirror) override {
    calls.push_back(std::string("listgrid ") + B(on) + (mirror ? " +mirror" : ""));
  }
  void ShowToolbar(bool on) override { calls.push_back(std::string("toolbar ") + B(on)); }
  void SetTreeHints(bool on) override { calls.push_back(std::string("hints ") + B(on)); }
  void CheckMenuItem(const std::string& name, bool on) override { checks[name] = on; }
  static const char* B(bool on) { return on ? "on" : "off"; }
  std::vector<std::string> calls;
  std::map<std::string, bool> checks;
};

class AppDisplayOptions : public ::testing::Test {
 protected:
  // Put back after the test, whatever it or the code under test set.
  sqtest::KeepOptionsWithoutDefault keep_options_;

  void SetUp() override {
    ini = IniProfileFile::ResolveName("qk.ini");
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
    unlink(ini.c_str());
    CurViewPage = 0;
    DispLogArea = DispCategoryInfo = DispGrid = ShowToolbar = ShowHint = ShowDropTarget = false;
    ShowCaptions = false;
    MainWindowQueue::Instance().Reset();
  }
  void TearDown() override {
    unlink(ini.c_str());
    MainWindowQueue::Instance().Reset();
    CurViewPage = 0;
  }
  std::string ini;
};

TEST_F(AppDisplayOptions, TogglesWriteOnlyIntoAnExistingSettingsFile) {
  RecordingDisplayView view;
  SetDisplayOption(view, DispItemGrid, false);
  EXPECT_TRUE(DispGrid);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"treegrid on", "listgrid on +mirror"}));
  EXPECT_TRUE(view.checks["PMenuGrid"]);
  EXPECT_NE(access(ini.c_str(), F_OK), 0) << "no settings file may be made";

  sqtest::WriteFile(ini, "[Display]\n");
  struct Case {
    int item;
    bool current;
    const char* section;
    const char* key;
    const char* written;
  };
  const Case cases[] = {{DispItemLogArea, false, "Display", "DispLogArea", "1"},
                        {DispItemCategoryTree, false, "General", "DispCategoryInfo", "1"},
                        {DispItemGrid, true, "Display", "DispGrid", "0"},
                        {DispItemToolbar, false, "Display", "ShowToolbar", "1"},
                        {DispItemHint, true, "Display", "ShowHint", "0"}};
  for (const Case& c : cases) {
    SetDisplayOption(view, c.item, c.current);
    EXPECT_EQ(IniProfileFile("qk.ini").ReadString(c.section, c.key, "?"), c.written) << c.key;
  }
  EXPECT_TRUE(DispLogArea);
  EXPECT_TRUE(DispCategoryInfo);
  EXPECT_FALSE(DispGrid);
  EXPECT_TRUE(ShowToolbar);
  EXPECT_FALSE(ShowHint);
}

TEST_F(AppDisplayOptions, DropTargetCaptionsAndUnknownItemsDoNothing) {
  sqtest::WriteFile(ini, "[Display]\n");
  RecordingDisplayView view;
  for (int item : {int(DispItemDropTarget), int(DispItemCaptions), 7, -1}) SetDisplayOption(view, item, false);
  EXPECT_TRUE(view.calls.empty());
  EXPECT_TRUE(view.checks.empty());
  EXPECT_FALSE(ShowDropTarget);
  EXPECT_FALSE(ShowCaptions);
  EXPECT_EQ(sqtest::ReadFile(ini), "[Display]\n");
}

TEST_F(AppDisplayOptions, LogAreaOnTheStationPageIsTheRecordingsPanel) {
  CurViewPage = 3;
  RecordingDisplayView view;
  SetDisplayOption(view, DispItemLogArea, false);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"recorders on"}));
  CurViewPage = 0;
  SetDisplayOption(view, DispItemLogArea, true);
  EXPECT_EQ(view.calls.back(), "detail off");
}

TEST_F(AppDisplayOptions, ApplyAtFirstShow) {
  DispGrid = true;
  ShowDropTarget = true;
  RecordingDisplayView view;
  std::vector<uint32_t> posted;
  MainWindowQueue::Instance().SetHandler([&](const TMessage& m) {
    posted.push_back(m.Msg);
    return 0;
  });
  ApplyDisplayOptions(view);
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(posted, (std::vector<uint32_t>{0x410}));
  // The mirror list keeps its own grid lines here.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"detail off", "treegrid on", "listgrid on",
                                                  "hints off", "toolbar off"}));
  EXPECT_TRUE(view.checks["PMenuFloatingwindow"]);
  EXPECT_TRUE(view.checks["PMenuGrid"]);
  EXPECT_FALSE(view.checks["PMenuSwitchLogWin"]);

  ShowDropTarget = false;
  posted.clear();
  ApplyDisplayOptions(view);
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(posted, (std::vector<uint32_t>{0x416}));
}

TEST(AppRecentFolders, MostRecentFirstWithoutDuplicates) {
  RecentFolders.clear();
  for (const char* f : {"/a/", "/b/", "/c/"}) AddRecentFolder(f);
  EXPECT_EQ(RecentFolders, (std::vector<std::string>{"/c/", "/b/", "/a/"}));
  AddRecentFolder("/a/");
  EXPECT_EQ(RecentFolders, (std::vector<std::string>{"/a/", "/c/", "/b/"}));
  AddRecentFolder("/A/");  // case counts
  EXPECT_EQ(RecentFolders.size(), 4u);
  RecentFolders.clear();
}

}  // namespace
