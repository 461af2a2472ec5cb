#pragma once
// The main window's display options (log area, category tree, grid lines, tool bar, hints) and
// the recent save folders.
#include <string>
#include <vector>

// What the options switch on the main window; the Qt window implements it, tests record it.
class DisplayOptionsView {
 public:
  virtual ~DisplayOptionsView() = default;
  // Station page: the recordings panel and its splitter; when shown, half the page's height.
  virtual void ShowRecordersPanel(bool on) = 0;
  // The detail area under the task list and its splitter.
  virtual void ShowDetailArea(bool on) = 0;
  virtual void ShowCategoryTree(bool on) = 0;
  // Horizontal and vertical grid lines of the task, station, recordings and podcast trees.
  virtual void SetTreeGrid(bool on) = 0;
  // Grid lines of the information, song and finished-episode lists, and of the mirror list
  // when withMirrorList is set.
  virtual void SetListGrid(bool on, bool withMirrorList) = 0;
  virtual void ShowToolbar(bool on) = 0;
  // Hints of the task, station and podcast trees.
  virtual void SetTreeHints(bool on) = 0;
  // Check mark of a View-menu item by its name (PMenuSwitchLogWin, PMenuShowcategotytree,
  // PMenuFloatingwindow, PMenuGrid, PMenuShowToolbar, PMenuShowHint).
  virtual void CheckMenuItem(const std::string& name, bool on) = 0;
};

enum DisplayOptionItem {
  DispItemLogArea = 0,
  DispItemCategoryTree = 1,
  DispItemDropTarget = 2,
  DispItemGrid = 3,
  DispItemToolbar = 4,
  DispItemHint = 5,
  DispItemCaptions = 6,
};

// Flips option `item` whose current value is `current`, applies it and writes it into "qk.ini"
// when that file exists. Items 2 and 6 and unknown items do nothing.
void SetDisplayOption(DisplayOptionsView& view, int item, bool current);
// Applies every option to the window (first show); posts WM_SHOWDROPTARGET or
// WM_HIDEDROPTARGET to the main window. Writes nothing.
void ApplyDisplayOptions(DisplayOptionsView& view);

// Writes one value into the settings file "qk.ini" only when that file exists. True when written.
bool WriteSettingWhenFileExists(const std::string& section, const std::string& key,
                                const std::string& value);

// Recent save folders, most recent first, no duplicates; main thread only, never stored.
extern std::vector<std::string> RecentFolders;
// Moves (or puts) a folder at the top.
void AddRecentFolder(const std::string& folder);
