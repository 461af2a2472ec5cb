#pragma once
// The brand layouts of the main window as data: which controls each brand shows, the captions,
// the task-tree columns, the station-recorder block of brand 7 and the skin placements of
// brands 3 to 6. The window applies a plan to the controls it has (by object name).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TBrandColumn {
  bool Visible = false;
  bool SetWidth = false;
  int32_t Width = 0;
  bool SetCaption = false;
  std::string Caption;
  bool LeftJustify = false;
};

struct TBrandVisibility {
  std::string Control;
  bool Visible = false;
};

struct TSkinPlacement {
  std::string Control;
  int32_t Left = 0;
  int32_t Top = 0;
  std::string Bitmap;
  bool Hide = false;  // hidden instead of placed
};

struct TBrandLayout {
  uint8_t Brand = 0;
  // Window caption and application title, when the brand sets them.
  bool SetsCaption = false;
  std::string Caption;
  // Shown or hidden, in the order the steps run (a later entry wins).
  std::vector<TBrandVisibility> Visibility;
  // Captions of menu items, by object name.
  std::vector<std::pair<std::string, std::string>> MenuCaptions;
  std::array<TBrandColumn, 15> TaskColumns{};
  int32_t StartMonitorImageIndex = -1;  // -1: left alone

  // Brand 7: the station recorder.
  bool StationRecorder = false;
  int32_t WindowWidth = 0;
  int32_t WindowHeight = 0;
  std::vector<int32_t> SongColumnsDeleted;                    // in this order
  std::vector<std::pair<int32_t, int32_t>> SongColumnWidths;  // column, width
  std::string SongColumn0Caption;

  // Brands 3 to 6: the skinned windows.
  bool Skinned = false;
  std::string Background;
  std::array<int32_t, 4> DownloadsPanelRect{};  // left, top, width, height
  bool HideTaskHeader = false;
  std::vector<TSkinPlacement> SkinButtons;
};

// The skinned mode button shows the download-mode image when set, else the record-mode one.
// False at start; the preferences dialogs set it false; nothing sets it true.
extern bool OnlineMode;
// "Save Data Mode" of the ripper settings window: 0 offline. Its Save sets 0 whichever mode is
// chosen; nothing reads it.
extern int32_t SaveDataMode;

TBrandLayout PlanBrandLayout(uint8_t brand);

// The last visibility the plan gives a control; `found` tells whether the plan names it.
bool PlannedVisible(const TBrandLayout& plan, const std::string& control, bool* found = nullptr);

// Skin bitmaps by name. The program carries none of the names the layouts use, so every lookup
// yields nothing and the image stays empty.
bool SkinBitmapExists(const std::string& name);
