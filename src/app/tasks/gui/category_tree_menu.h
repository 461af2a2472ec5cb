#pragma once
// The category tree's context menu (PMenuCategory) with its category and delete dialogs. The
// rules are in app/tasks/category_forms.h; this wires them to the tree, its model and the windows.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/tasks/category_forms.h"

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QTreeView;
class QWidget;
class TCategoryWin;
class TDeleteCategoriesWin;
class TIndexTreeModel;

class TCategoryTreeMenu : public QObject {
  Q_OBJECT
 public:
  TCategoryTreeMenu(QTreeView* tree, TIndexTreeModel* model, QWidget* owner);
  ~TCategoryTreeMenu() override;

  QMenu* Menu() const { return menu_; }
  QAction* Action(const char* name) const;
  // The menu's state for the selected node (PMenuCategoryPopup).
  void UpdateMenu();
  TCategoryWin* CategoryWin();
  TDeleteCategoriesWin* DeleteCategoriesWin();

  // Defaults: StopDownTasks, a message box, exec() of the dialog; the task list stays as it is.
  std::function<void(uint8_t scope)> StopDownTasks;
  std::function<void(QDialog* dialog)> ShowModal;
  std::function<void()> ClearTaskList;

 private:
  bool SelectedNode(int32_t& data) const;
  TCategoryMenuActions Actions();
  void Popup(const QPoint& pos);

  QTreeView* tree_;
  TIndexTreeModel* model_;
  QWidget* owner_;
  QMenu* menu_;
  TCategoryMenuState state_;
  std::unique_ptr<TCategoryWin> category_win_;
  std::unique_ptr<TDeleteCategoriesWin> delete_win_;
};
