/*
 * Turns a brand number into a TBrandLayout, a plain list of what to show, name, size and place,
 * without touching a window itself. PlanBrandLayout runs numbered steps, and each step appends to
 * or overwrites what earlier ones put in the plan. The common steps show menus and the status bar
 * for every brand, and the later blocks for brand 7 and brands 3 to 6 hide some of them again, so
 * the order of the steps is part of the result. PlannedVisible reads a finished plan back by the
 * same rule, the last entry for a control winning.
 */
#include "app/shell/brand_layout.h"

#include "tasks/language_texts.h"
#include "tasks/options.h"

bool OnlineMode = false;
int32_t SaveDataMode = 0;

namespace {

// Appends and never replaces, so one control can have several entries in a plan and the order of
// the calls decides its final state.
void Show(TBrandLayout& p, const char* control, bool on) { p.Visibility.push_back({control, on}); }

// Needs a brand from 3 to 6, because brand - 3 indexes every table here unchecked. It has to run
// after the common steps: its false entries for YRFilesMenu, PMenuGLTools, PMenuGLHelp and
// WinStatusBar cancel the true ones added there.
void SkinBlock(TBrandLayout& p, uint8_t brand, bool onlineMode) {
  struct Row {
    const char* control;
    const char* bitmap;
    int32_t pos[4][2];  // brands 3..6; {-1,-1} not placed, {-2,-2} hidden
  };
  const std::string modeBitmap = onlineMode ? "DownloadModeButton_1" : "RecordModeButton_1";
  // An empty bitmap name marks the one row whose picture depends on the mode. That row has a
  // position for brand 3 only, so onlineMode changes nothing in the plans of brands 4 to 6.
  static const Row rows[] = {
      {"Image_MainMenu", "MainMenu_1", {{26, 2}, {2, 2}, {650, 6}, {1, 1}}},
      {"Image_SaveModebutton", "", {{477, 2}, {-1, -1}, {-1, -1}, {-1, -1}}},
      {"Image_MinButton", "MinButton_1", {{499, 2}, {671, 4}, {685, 6}, {627, 1}}},
      {"Image_CloseButton", "CloseButton_1", {{521, 2}, {686, 4}, {720, 6}, {656, 1}}},
      {"Image_StartButton", "StartButton_1", {{72, 326}, {40, 435}, {8, 79}, {12, 135}}},
      {"Image_StopButton", "StopButton_4", {{115, 326}, {84, 435}, {8, 160}, {12, 204}}},
      {"Image_AddLink", "AddlinkButton_1", {{-1, -1}, {155, 435}, {-2, -2}, {12, 273}}},
      {"Image_SetButton", "SetButton_1", {{189, 326}, {227, 435}, {8, 243}, {12, 343}}},
      {"Image_AboutButton", "AboutButton_1", {{231, 326}, {273, 435}, {8, 327}, {12, 412}}},
  };
  static const int32_t columns[4][2] = {{250, 250}, {250, 400}, {250, 350}, {250, 350}};
  static const int32_t panels[4][4] = {
      {10, 30, 540, 290}, {6, 32, 697, 387}, {130, 63, 616, 512}, {145, 120, 563, 362}};
  // Column of the tables: brand 3 gives 0, brand 6 gives 3.
  const int b = brand - 3;

  p.Skinned = true;
  Show(p, "GlintorfRightPanel", false);
  Show(p, "BackgroundImage", true);
  p.Background = "MainWin";
  Show(p, "GlintorfLeftPanel", false);
  // Overwrites only the widths of the first two columns; their captions and visibility stay as
  // step 4 of the plan set them. Brand 4, for example, ends with widths 250 and 400.
  for (int c = 0; c < 2; ++c) {
    p.TaskColumns[size_t(c)].SetWidth = true;
    p.TaskColumns[size_t(c)].Width = columns[b][c];
  }
  Show(p, "YRFilesMenu", false);
  Show(p, "PMenuGLTools", false);
  Show(p, "PMenuGLHelp", false);
  Show(p, "ConverterinfoPanel", false);
  Show(p, "WinStatusBar", false);
  p.HideTaskHeader = brand == 3;
  for (int i = 0; i < 4; ++i) p.DownloadsPanelRect[size_t(i)] = panels[b][i];
  for (const Row& r : rows) {
    const int32_t left = r.pos[b][0], top = r.pos[b][1];
    // A control that is not placed gets no entry at all, while -2 gives an entry with Hide set.
    // Image_AddLink shows all cases: brand 3 has no entry, brand 4 places it at 155, 435, and
    // brand 5 hides it.
    if (left == -1) continue;
    TSkinPlacement s;
    s.Control = r.control;
    if (left == -2) {
      s.Hide = true;
    } else {
      s.Left = left;
      s.Top = top;
      s.Bitmap = r.bitmap[0] != '\0' ? r.bitmap : modeBitmap;
    }
    p.SkinButtons.push_back(s);
  }
}

}  // namespace

bool SkinBitmapExists(const std::string&) { return false; }

// Walks the whole list without stopping at the first match, since a later entry overrides an
// earlier one. For brand 5, WinStatusBar is first true and then false, so the answer is false. A
// control the plan does not name also gives false, and only `found` tells that apart from a hidden
// one. Names are compared exactly, including case.
bool PlannedVisible(const TBrandLayout& plan, const std::string& control, bool* found) {
  bool seen = false, visible = false;
  for (const auto& v : plan.Visibility) {
    if (v.Control == control) {
      seen = true;
      visible = v.Visible;
    }
  }
  if (found != nullptr) *found = seen;
  return visible;
}

// Builds the plan from a default one, so whatever no step sets keeps the defaults of TBrandLayout.
// A brand without a block of its own, such as 8, gets just the common steps 1, 3 and 4.
TBrandLayout PlanBrandLayout(uint8_t brand) {
  TBrandLayout p;
  p.Brand = brand;
  // 1. The classic tool bar.
  Show(p, "MainToolBar", false);

  // 2. Title and side panels.
  switch (brand) {
    case 0:
    case 1:
    case 2:
      Show(p, "GlintorfLeftPanel", true);
      p.SetsCaption = true;
      p.Caption = brand == 0   ? "Glintorf(Basic version)"
                  : brand == 1 ? "Glintorf (Full version)"
                               : "Glintorf (Ultimate version)";
      // Brand 0 goes without the converter panel, which matches its hidden "Convert Status" column
      // in step 4.
      Show(p, "ConverterinfoPanel", brand != 0);
      p.StartMonitorImageIndex = 0;
      break;
    case 9:
      Show(p, "GlintorfLeftPanel", false);
      p.SetsCaption = true;
      p.Caption = "Plovermast";
      Show(p, "ConverterinfoPanel", true);
      break;
    default:
      break;
  }

  // 3. Common menus and buttons.
  for (const char* c : {"TopDown_Edit", "PMenuDownload", "PMenuView", "PMenuTools", "PMenuSystem",
                        "PMAckCheck", "PMMonitorClipBoard", "PMDisablebrowsermonitoring",
                        "PMStartAll", "PMStopAll", "PMAddNewTask", "PMFloatWin", "MM_NotifyWin"})
    Show(p, c, false);
  // Shown here for every brand; brands 3 to 7 hide these three menus again further down, though
  // their captions stay in the plan.
  Show(p, "YRFilesMenu", true);
  p.MenuCaptions.push_back({"YRFilesMenu", "Files"});
  Show(p, "PMenuGLTools", true);
  p.MenuCaptions.push_back({"PMenuGLTools", "Tools"});
  Show(p, "PMenuGLHelp", true);
  p.MenuCaptions.push_back({"PMenuGLHelp", "Help"});
  for (const char* c : {"DownButAddTask", "DownButDelTask", "ButtProperties", "ButtSelDownload",
                        "ButtSelPodcast", "ButtSelLiveManager", "ButtSelConverter",
                        "PMenuReportFailedURLstoTallowmereTeam", "WinBottomPanel"})
    Show(p, c, false);
  Show(p, "WinStatusBar", true);
  Show(p, "TButSep1", false);

  // 4. Task-tree columns.
  auto& cols = p.TaskColumns;
  // The values follow the field order of TBrandColumn: Visible, SetWidth, Width, SetCaption,
  // Caption, LeftJustify. Reordering the struct would silently change their meaning.
  cols[0] = {true, true, Column1, true, brand == 4 ? TxtBtnAddBatchURLs : std::string("Files"), false};
  cols[1].Visible = true;
  cols[1].SetWidth = true;
  cols[1].Width = Column2;
  cols[1].SetCaption = true;
  if (brand <= 2) {
    cols[1].Caption = "Rip Stream Status";
    // Width and caption are filled in even for brand 0, where the column is hidden.
    cols[2] = {brand != 0, true, Column3, true, "Convert Status", true};
  } else {
    cols[1].Caption = brand == 4 ? TxtBtnClearAllData : std::string("Status");
    cols[2].Visible = false;
  }
  for (size_t i = 3; i < cols.size(); ++i) cols[i].Visible = false;

  // 5. The station recorder.
  if (brand == 7) {
    p.StationRecorder = true;
    for (const char* c : {"DownloadsPanel", "DownloadPanel", "ConverterinfoPanel", "ConverterPanel",
                          "WebBrowser1", "WinStatusBar"})
      Show(p, c, false);
    p.WindowWidth = 250;
    p.WindowHeight = 500;
    Show(p, "QuennixSonorquillPanel", true);
    Show(p, "GlintorfRightPanel", false);
    p.SongColumnWidths = {{0, 145}, {1, 55}};
    // Highest index first, so deleting one column does not shift the positions of those still to
    // be deleted.
    p.SongColumnsDeleted = {4, 3, 2};
    p.SongColumn0Caption = "StreamTitle";
    // Several of these are hidden already by step 3. The entries for YRFilesMenu, PMenuGLTools and
    // PMenuGLHelp are the ones that undo a true given there.
    for (const char* c : {"TopDown_Edit", "PMenuDownload", "PMenuView", "PMenuTools",
                          "PMenuSystem", "PMenuTest", "Memo1", "YRFilesMenu", "PMenuGLTools",
                          "PMenuGLHelp"})
      Show(p, c, false);
    Show(p, "QuennixSDMenuFile", true);
    Show(p, "PMenuRadioDirectory", true);
    Show(p, "PMOption", false);
  }

  // 6. The skinned windows.
  if (brand >= 3 && brand <= 6) SkinBlock(p, brand, OnlineMode);
  return p;
}
