/*
 * Works on the shared FileCategories table by position, while its branches test category ids: 30
 * is the category whose folder is DefaultDownToPath, and ids above it can be deleted. The dialog
 * path is LoadCategoryForm, then CategoryNameChanged while the user types, then CategoryFormOk,
 * which validates and writes. Deleting empties the category and the ones below it of tasks before
 * the category itself is marked. Records found by CategoryAt are used only under DownTaskLock, and
 * the menu functions reach the windows through callbacks.
 */
#include "app/tasks/category_forms.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/ascii_text.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "app/tasks/options_form.h"
#include "tasks/settings_file.h"
#include "tasks/system_helpers.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"

using sqtext::Trim;

namespace {

// Id of the category at a position; 0 when none.
int32_t IdAt(int32_t position) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const QKFileCategory* c = CategoryAt(position);
  return c == nullptr ? 0 : c->CategoryID;
}

// Looks through the whole table for children of id, appending each child and then its own subtree
// before going on. With 31 holding 32 and 33, and 32 holding 34, the result is the positions of
// 32, 34, 33. The lock is taken per record and is free during the recursion.
void CollectBelow(int32_t id, std::vector<int32_t>& out) {
  for (int32_t pos = 1; pos <= FileCategories.Count(); ++pos) {
    int32_t childId = 0;
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const QKFileCategory* c = CategoryAt(pos);
      // A category that names itself as its parent does not count as its own child.
      if (c == nullptr || c->DeleteFlag != 0 || c->ParentID != id || c->CategoryID == id) continue;
      childId = c->CategoryID;
    }
    // A table that runs in a circle ends the walk.
    bool seen = false;
    for (int32_t p : out) seen = seen || p == pos;
    if (seen) continue;
    out.push_back(pos);
    CollectBelow(childId, out);
  }
}

}  // namespace

// In edit mode an index below 1, or one without a record, returns early, and the other form fields
// keep what they held.
void LoadCategoryForm(TCategoryForm& f, bool editMode, int32_t categoryIndex, int32_t selectedPos) {
  f.FolderEdited = false;
  if (editMode) {
    if (categoryIndex < 1) return;
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const QKFileCategory* c = CategoryAt(categoryIndex);
    if (c == nullptr) return;
    f.CategoryName = c->CategoryName;
    f.NameReadOnly = c->CategoryID == 30;
    f.CategoryFolder = c->CategoryID == 30 ? DefaultDownToPath.Get() : c->CategoryFolder;
    f.BaseFolder.clear();
    return;
  }
  f.CategoryName.clear();
  f.NameReadOnly = false;
  f.CategoryFolder.clear();
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const QKFileCategory* c = CategoryAt(selectedPos);
    if (c != nullptr && c->CategoryID >= 30)
      f.CategoryFolder = c->CategoryFolder.empty() ? DefaultDownToPath.Get() : c->CategoryFolder;
  }
  f.BaseFolder = f.CategoryFolder;
}

void CategoryNameChanged(TCategoryForm& f, bool editMode, const std::string& name) {
  f.CategoryName = name;
  if (editMode || f.FolderEdited || f.BaseFolder.empty()) return;
  // Built from BaseFolder on each change, not from the last result, so names do not pile up:
  // "/data" and "Mu" give "/data/Mu", then "Mus" gives "/data/Mus".
  f.CategoryFolder =
      f.BaseFolder.back() == '/' ? f.BaseFolder + name : f.BaseFolder + "/" + name;
}

std::string CategoryFolderLeft(const std::string& text) {
  std::string folder;
  return NormalizeFolderText(text, folder) ? folder : Trim(text);
}

TCategoryOkResult CategoryFormOk(TCategoryForm& f, bool editMode, int32_t categoryIndex,
                                 int32_t selectedPos) {
  TCategoryOkResult r;
  const std::string name = Trim(f.CategoryName);
  if (name.empty()) {
    r.Message = TxtFindCategoryNameError;
    r.FocusControl = "CategoryName";
    return r;
  }
  std::string folder;
  if (!NormalizeFolderText(f.CategoryFolder, folder)) {
    r.Message = TxtFindCategoryFolderError;
    r.FocusControl = "CategoryFolder";
    return r;
  }
  f.CategoryFolder = folder;
  if (!DriveExists(folder)) {
    r.Message = folder + " " + TxtFindDiskDoesNotExist;
    r.FocusControl = "CategoryFolder";
    return r;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The directory test decides, not the error code of the creation, so a folder that was already
  // there passes.
  if (!std::filesystem::is_directory(folder, ec)) {
    r.Message = TxtFindFailedToCreateFolder + ": " + folder;
    r.FocusControl = "CategoryFolder";
    return r;
  }
  r.Accepted = true;
  const int32_t selectedId = IdAt(selectedPos);
  // A selected id of 29 or less, or no category at all (0), accepts the form without touching the
  // table.
  if (selectedId <= 29) return r;
  int32_t target = categoryIndex;
  if (!editMode) {
    QKFileCategory c;
    c.CategoryID = GetMaxCategoryId() + 1;
    c.ParentID = selectedId;
    target = FileCategories.Append(c);
    r.NewPosition = target;
  }
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  // Append yields a position, so a new record goes through the same write as an edited one, looked
  // up by position under the lock.
  QKFileCategory* c = CategoryAt(target);
  if (c == nullptr) {
    r.Message = TxtFindErrorOccured;
    return r;
  }
  c->DeleteFlag = 0;
  c->CategoryName = name;
  if (c->CategoryID == 30) DefaultDownToPath = folder;
  else c->CategoryFolder = folder;
  return r;
}

std::vector<int32_t> CategoriesBelow(int32_t position) {
  std::vector<int32_t> out;
  const int32_t id = IdAt(position);
  if (id != 0) CollectBelow(id, out);
  return out;
}

bool DeleteCategoriesOk(int32_t selectedPos, bool deleteFiles) {
  const int32_t id = IdAt(selectedPos);
  if (id == 0) return false;
  DeleteCategoryTasks(selectedPos, deleteFiles);
  for (int32_t pos : CategoriesBelow(selectedPos)) {
    // The stored default is an id in text form, so it is compared as text; when it points into the
    // branch being deleted it falls back to "30".
    if (std::to_string(IdAt(pos)) == DefaultCategoryTree) DefaultCategoryTree = "30";
    DeleteCategoryTasks(pos, deleteFiles);
  }
  if (id <= 30) return false;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    if (QKFileCategory* c = CategoryAt(selectedPos)) c->DeleteFlag = 1;
  }
  if (DefaultCategoryTree == std::to_string(id)) DefaultCategoryTree = "30";
  return true;
}

void CategoryMenuPopup(TCategoryMenuState& s, int32_t selCategoryId, bool hasNode, int32_t nodeData) {
  s.DeleteEnabled = selCategoryId > 30;
  s.NewEnabled = selCategoryId >= 30;
  if (!hasNode) {
    s.StopAllEnabled = false;
    s.StopAllCaption = TxtBtnStopAll;
    return;
  }
  // A node without a category position leaves the stop-all entry as the last popup set it.
  if (nodeData <= 0) return;
  s.StopAllCaption = TxtBtnStopAll;
  switch (IdAt(nodeData)) {
    case 1: s.StopAllEnabled = true; break;
    case 3:
      s.StopAllEnabled = true;
      s.StopAllCaption = TxtBtnStopAll + " (" + TxtViewDownloading + ")";
      break;
    case 5:
      s.StopAllEnabled = true;
      s.StopAllCaption = TxtBtnStopAll + " (" + TxtViewQueue + ")";
      break;
    case 6:
      s.StopAllEnabled = true;
      s.StopAllCaption = TxtBtnStopAll + " (Scheduled)";
      break;
    case 18: s.StopAllCaption = TxtBtnStopAll + "(" + TxtViewQueue + ")"; break;
    default: s.StopAllEnabled = false; break;
  }
}

void PMDetailClick(const TCategoryMenuActions& a) {
  ShowDetail = !ShowDetail;
  if (a.CheckDetail) a.CheckDetail(ShowDetail);
  TSettingsWriter w(SettingsOpen::WhenExists);
  w.Flag("Display", "DetailCategory", ShowDetail);
  if (a.RepaintTree) a.RepaintTree();
}

void PMenuCateNewClick(const TCategoryMenuActions& a) {
  if (a.ShowCategoryWin) a.ShowCategoryWin(0, 0);
}

void PMenuCateDeleteClick(const TCategoryMenuActions& a, bool hasNode, int32_t nodeData) {
  if (RunningTaskQuan.load() >= 1) {
    if (a.ShowMessage) a.ShowMessage(TxtMainDownloadingCanNotDeleteCategories);
    return;
  }
  if (!hasNode || nodeData <= 0) return;
  if (IdAt(nodeData) > 30 && a.ShowDeleteCategoriesWin) a.ShowDeleteCategoriesWin();
}

void PMenuCatePropertiesClick(const TCategoryMenuActions& a, bool hasNode, int32_t nodeData) {
  if (!hasNode || nodeData <= 0) return;
  if (IdAt(nodeData) >= 30 && a.ShowCategoryWin) a.ShowCategoryWin(1, nodeData);
}

void PMStopAllOfCategoryClick(const TCategoryMenuActions& a, bool hasNode, int32_t nodeData) {
  if (!hasNode || nodeData < 1 || !a.StopDownTasks) return;
  // The scope follows the id of the view; an id without a case of its own, or 0 for a record that
  // is gone, stops with scope 0.
  switch (IdAt(nodeData)) {
    case 3: a.StopDownTasks(1); break;
    case 5: a.StopDownTasks(2); break;
    case 6: a.StopDownTasks(3); break;
    case 18: a.StopDownTasks(5); break;
    default: a.StopDownTasks(0); break;
  }
}
