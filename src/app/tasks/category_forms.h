#pragma once
// The category dialog (new category and properties), the delete-categories dialog and the
// category tree's context menu: their decisions, without the windows.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TCategoryForm {
  std::string CategoryName, CategoryFolder;
  bool NameReadOnly = false;
  std::string BaseFolder;     // the folder shown when a new category's dialog opened
  bool FolderEdited = false;  // the user has touched the folder
};

// selectedPos: position in FileCategories of the category tree's selected node (0: none).
void LoadCategoryForm(TCategoryForm& form, bool editMode, int32_t categoryIndex,
                      int32_t selectedPos);
// The name was typed: in new mode, while the folder is untouched, it follows the name.
void CategoryNameChanged(TCategoryForm& form, bool editMode, const std::string& name);
// Leaving the folder field: the folder by Linux rules, or the text trimmed when it is none.
std::string CategoryFolderLeft(const std::string& text);

struct TCategoryOkResult {
  bool Accepted = false;     // false: the dialog stays open
  std::string Message;
  std::string FocusControl;  // CategoryName or CategoryFolder
  int32_t NewPosition = 0;   // new mode: the category appended below the selected node
};
// OK: checks name and folder (made with its parents when missing); then, when the selected
// category has id 30 or more, writes the target (edit: categoryIndex; new: a fresh category
// below the selected one).
TCategoryOkResult CategoryFormOk(TCategoryForm& form, bool editMode, int32_t categoryIndex,
                                 int32_t selectedPos);

// Positions of the categories (not deleted) below a category, depth first in table order.
std::vector<int32_t> CategoriesBelow(int32_t position);
// Delete-categories OK for the selected category: its tasks and those of every category below
// it are deleted (with their own files when deleteFiles); a category above 30 is marked
// deleted. True when the category itself was deleted (its node goes away).
bool DeleteCategoriesOk(int32_t selectedPos, bool deleteFiles);

// ---- Category tree menu ----
struct TCategoryMenuState {
  bool NewEnabled = true, DeleteEnabled = true;
  bool StopAllEnabled = true;
  std::string StopAllCaption = "Stop All";
};
// Popup: selCategoryId is the view in front; nodeData the selected node's category position
// (hasNode false with none selected).
void CategoryMenuPopup(TCategoryMenuState& state, int32_t selCategoryId, bool hasNode,
                       int32_t nodeData);

struct TCategoryMenuActions {
  // Category dialog: editMode 0 new, 1 properties; index the category position (0 new).
  std::function<void(int32_t editMode, int32_t categoryIndex)> ShowCategoryWin;
  std::function<void()> ShowDeleteCategoriesWin;
  std::function<void(uint8_t scope)> StopDownTasks;
  std::function<void(const std::string& text)> ShowMessage;
  std::function<void()> RepaintTree;
  std::function<void(bool on)> CheckDetail;
};
void PMDetailClick(const TCategoryMenuActions& a);
void PMenuCateNewClick(const TCategoryMenuActions& a);
void PMenuCateDeleteClick(const TCategoryMenuActions& a, bool hasNode, int32_t nodeData);
void PMenuCatePropertiesClick(const TCategoryMenuActions& a, bool hasNode, int32_t nodeData);
void PMStopAllOfCategoryClick(const TCategoryMenuActions& a, bool hasNode, int32_t nodeData);
