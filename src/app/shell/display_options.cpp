/*
 * Keeps three things in step for each display option: the global flag, the window behind
 * DisplayOptionsView, and the value in "qk.ini". SetDisplayOption changes one option and updates
 * all three, while ApplyDisplayOptions only pushes the current flags to the window. The list of
 * recent folders is separate and lives in memory alone.
 */
#include "app/shell/display_options.h"

#include <sys/stat.h>

#include "app/shell/main_window_globals.h"
#include "platform/ini_profile_file.h"
#include "platform/main_window_queue.h"
#include "tasks/options.h"

std::vector<std::string> RecentFolders;

namespace {

constexpr uint32_t kShowDropTarget = 0x410;
constexpr uint32_t kHideDropTarget = 0x416;

const char* Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

// Probes the path that the ini object resolved, not the bare name. False covers a missing file,
// something that is not a regular file, and a failed write alike.
bool WriteSettingWhenFileExists(const std::string& section, const std::string& key,
                                const std::string& value) {
  IniProfileFile ini("qk.ini");
  struct stat st {};
  if (::stat(ini.FileName().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ini.WriteString(section, key, value);
}

void SetDisplayOption(DisplayOptionsView& view, int item, bool current) {
  // The new value comes from the caller's `current`, not from the global flag, so callers must
  // pass the state the user sees.
  const bool on = !current;
  switch (item) {
    case DispItemLogArea:
      // On page 3 the log area is the recordings panel, elsewhere the detail area; both share the
      // one DispLogArea flag.
      if (CurViewPage == 3)
        view.ShowRecordersPanel(on);
      else
        view.ShowDetailArea(on);
      view.CheckMenuItem("PMenuSwitchLogWin", on);
      DispLogArea = on;
      // The result is ignored, here and below: without a settings file the option still changes
      // for this session.
      WriteSettingWhenFileExists("Display", "DispLogArea", Flag(on));
      break;
    case DispItemCategoryTree:
      DispCategoryInfo = on;
      view.ShowCategoryTree(on);
      view.CheckMenuItem("PMenuShowcategotytree", on);
      // This option is stored under "General", unlike the others, which go under "Display".
      WriteSettingWhenFileExists("General", "DispCategoryInfo", Flag(on));
      break;
    case DispItemGrid:
      DispGrid = on;
      view.CheckMenuItem("PMenuGrid", on);
      view.SetTreeGrid(on);
      view.SetListGrid(on, true);
      WriteSettingWhenFileExists("Display", "DispGrid", Flag(on));
      break;
    case DispItemToolbar:
      ShowToolbar = on;
      view.CheckMenuItem("PMenuShowToolbar", on);
      view.ShowToolbar(on);
      WriteSettingWhenFileExists("Display", "ShowToolbar", Flag(on));
      break;
    case DispItemHint:
      ShowHint = on;
      view.CheckMenuItem("PMenuShowHint", on);
      view.SetTreeHints(on);
      WriteSettingWhenFileExists("Display", "ShowHint", Flag(on));
      break;
    default:  // 2 drop target, 6 captions and anything else: nothing
      break;
  }
}

void ApplyDisplayOptions(DisplayOptionsView& view) {
  view.CheckMenuItem("PMenuSwitchLogWin", DispLogArea);
  view.ShowDetailArea(DispLogArea);
  view.CheckMenuItem("PMenuShowcategotytree", DispCategoryInfo);
  view.CheckMenuItem("PMenuFloatingwindow", ShowDropTarget);
  // The view has no call for the drop target, so it is switched by a message; only its menu mark
  // is set directly.
  MainWindowQueue::Instance().PostMessage(ShowDropTarget ? kShowDropTarget : kHideDropTarget);
  view.CheckMenuItem("PMenuGrid", DispGrid);
  view.SetTreeGrid(DispGrid);
  // Leaves the mirror list out, whereas switching the option in SetDisplayOption includes it.
  view.SetListGrid(DispGrid, false);
  view.CheckMenuItem("PMenuShowHint", ShowHint);
  view.SetTreeHints(ShowHint);
  view.CheckMenuItem("PMenuShowToolbar", ShowToolbar);
  view.ShowToolbar(ShowToolbar);
}

// With A, B, C in the list, adding C gives C, A, B. Folders are compared as exact text, so "/a"
// and "/a/" are two entries. The list has no upper limit.
void AddRecentFolder(const std::string& folder) {
  for (auto it = RecentFolders.begin(); it != RecentFolders.end(); ++it) {
    if (*it == folder) {
      RecentFolders.erase(it);
      // One removal is enough because the list holds no duplicates, and the loop must end here
      // since erase invalidates the iterator.
      break;
    }
  }
  RecentFolders.insert(RecentFolders.begin(), folder);
}
