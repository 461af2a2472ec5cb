/*
 * Builds the category tree's context menu and turns a choice into a call of the matching rule
 * function, with the selected node where the rule needs it and a set of callbacks from Actions().
 * A right click runs Popup, which selects the node under the mouse, refreshes the entries through
 * UpdateMenu and only then shows the menu. The two dialogs are created on first use and kept;
 * their callbacks bring the tree model in line after a category is added or deleted.
 */
#include "app/tasks/gui/category_tree_menu.h"

#include <QAction>
#include <QMenu>
#include <QTreeView>

#include "app/shell/gui/index_tree_model.h"
#include "app/shell/main_window_state.h"
#include "app/tasks/gui/category_wins.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/window_options.h"

TCategoryTreeMenu::TCategoryTreeMenu(QTreeView* tree, TIndexTreeModel* model, QWidget* owner)
    : QObject(owner), tree_(tree), model_(model), owner_(owner), menu_(new QMenu(owner)) {
  menu_->setObjectName("PMenuCategory");
  auto add = [this](const char* name, const char* caption, std::function<void()> run) {
    QAction* a = menu_->addAction(caption);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, std::move(run));
    return a;
  };
  QAction* detail = add("PMDetail", "Detail", [this] { PMDetailClick(Actions()); });
  detail->setCheckable(true);
  detail->setChecked(ShowDetail);
  add("PMenuCateNew", "New Category", [this] { PMenuCateNewClick(Actions()); });
  add("PMenuCateDelete", "Delete", [this] {
    int32_t data = 0;
    const bool has = SelectedNode(data);
    PMenuCateDeleteClick(Actions(), has, data);
  });
  add("PMenuCateProperties", "Properties", [this] {
    int32_t data = 0;
    const bool has = SelectedNode(data);
    PMenuCatePropertiesClick(Actions(), has, data);
  });
  add("PMStopAllOfCategory", "Stop All", [this] {
    int32_t data = 0;
    const bool has = SelectedNode(data);
    PMStopAllOfCategoryClick(Actions(), has, data);
  });
  StopDownTasks = [](uint8_t scope) { StopDownTasksOf(scope); };
  ShowModal = [](QDialog* d) { d->exec(); };
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_, &QTreeView::customContextMenuRequested, this, &TCategoryTreeMenu::Popup);
}

// Defined here because the header only forward-declares the two dialog classes, and the unique_ptr
// members need the complete types to delete them.
TCategoryTreeMenu::~TCategoryTreeMenu() = default;

QAction* TCategoryTreeMenu::Action(const char* name) const {
  return menu_->findChild<QAction*>(name);
}

// Returns false and leaves data as it was unless the current node is also selected; Qt tracks the
// two separately, so a node can be current without being selected.
bool TCategoryTreeMenu::SelectedNode(int32_t& data) const {
  const QModelIndex index = tree_->currentIndex();
  if (!index.isValid() || !tree_->selectionModel()->isSelected(index)) return false;
  data = model_->DataOf(index);
  return true;
}

void TCategoryTreeMenu::UpdateMenu() {
  int32_t data = 0;
  const bool has = SelectedNode(data);
  CategoryMenuPopup(state_, SelectedCategoryId(), has, data);
  Action("PMenuCateNew")->setEnabled(state_.NewEnabled);
  Action("PMenuCateDelete")->setEnabled(state_.DeleteEnabled);
  Action("PMStopAllOfCategory")->setEnabled(state_.StopAllEnabled);
  Action("PMStopAllOfCategory")->setText(QString::fromStdString(state_.StopAllCaption));
  Action("PMDetail")->setChecked(ShowDetail);
}

void TCategoryTreeMenu::Popup(const QPoint& pos) {
  const QModelIndex index = tree_->indexAt(pos);
  if (index.isValid()) tree_->setCurrentIndex(index);  // a right click selects its node
  UpdateMenu();
  // The position arrives in viewport coordinates, so mapping it from the tree itself would shift
  // the menu by any header and frame.
  menu_->popup(tree_->viewport()->mapToGlobal(pos));
}

TCategoryWin* TCategoryTreeMenu::CategoryWin() {
  if (!category_win_) {
    category_win_ = std::make_unique<TCategoryWin>(owner_);
    category_win_->OnCategoryAdded = [this](int32_t parentPos, int32_t newPos) {
      const QModelIndex current = tree_->currentIndex();
      // The current node is tried first, and the model is searched by position only when that node
      // is not the parent. If neither finds it, the tree is left unchanged.
      TIndexTreeModel::Node* parent = model_->NodeOf(current);
      if (parent == nullptr || parent->Data != parentPos) parent = model_->FindNode(parentPos);
      if (parent == nullptr) return;
      TIndexTreeModel::Node* node = model_->AddChild(parent, newPos);
      model_->RepaintNode(node);
      tree_->expand(model_->IndexOf(parent));
    };
  }
  return category_win_.get();
}

TDeleteCategoriesWin* TCategoryTreeMenu::DeleteCategoriesWin() {
  if (!delete_win_) {
    delete_win_ = std::make_unique<TDeleteCategoriesWin>(owner_);
    delete_win_->OnDeleted = [this](int32_t position, bool nodeGone) {
      if (nodeGone) {
        TIndexTreeModel::Node* node = model_->NodeOf(tree_->currentIndex());
        if (node == nullptr || node->Data != position) node = model_->FindNode(position);
        if (node != nullptr) model_->DeleteNode(node);
      }
      if (ClearTaskList) ClearTaskList();
    };
  }
  return delete_win_.get();
}

// Built anew for each click, so a StopDownTasks replaced after construction is picked up by the
// next one.
TCategoryMenuActions TCategoryTreeMenu::Actions() {
  TCategoryMenuActions a;
  a.ShowCategoryWin = [this](int32_t editMode, int32_t index) {
    // The fields must be set before the dialog is shown, since TCategoryWin loads its form from
    // them in showEvent. A SelectedCategory of 0 stands for no selection.
    TCategoryWin* w = CategoryWin();
    w->EditMode = editMode;
    w->CategoryIndex = index;
    int32_t data = 0;
    w->SelectedCategory = SelectedNode(data) ? data : 0;
    ShowModal(w);
  };
  a.ShowDeleteCategoriesWin = [this] {
    TDeleteCategoriesWin* w = DeleteCategoriesWin();
    int32_t data = 0;
    w->SelectedCategory = SelectedNode(data) ? data : 0;
    ShowModal(w);
  };
  a.StopDownTasks = StopDownTasks;
  a.ShowMessage = [this](const std::string& text) {
    MessageService().Inform(owner_, QString::fromStdString(text));
  };
  a.RepaintTree = [this] { model_->RepaintAll(); };
  a.CheckDetail = [this](bool on) { Action("PMDetail")->setChecked(on); };
  return a;
}
