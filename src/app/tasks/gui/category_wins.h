#pragma once
// The category dialog (new category, properties) and the delete-categories dialog. The opener
// sets the modes and the category tree's selected category before each show.
#include <QDialog>

#include <cstdint>
#include <functional>

#include "app/tasks/category_forms.h"

class QCheckBox;
class QLineEdit;

class TCategoryWin : public QDialog {
  Q_OBJECT
 public:
  explicit TCategoryWin(QWidget* parent = nullptr);
  int32_t EditMode = 0;          // 0 new, 1 properties
  int32_t CategoryIndex = 0;     // position in FileCategories of the category edited
  int32_t SelectedCategory = 0;  // the category tree's selected node (0: none)
  // A new category was appended below the selected one.
  std::function<void(int32_t parentPosition, int32_t newPosition)> OnCategoryAdded;

  void FormShow();
  void ButtOKClick();
  void ButtBrowseClick();
  const TCategoryForm& Form() const { return form_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TCategoryForm form_;
  QLineEdit* name_;
  QLineEdit* folder_;
  bool filling_ = false;
};

class TDeleteCategoriesWin : public QDialog {
  Q_OBJECT
 public:
  explicit TDeleteCategoriesWin(QWidget* parent = nullptr);
  int32_t SelectedCategory = 0;
  // After OK: nodeGone when the selected category's node must go; the task list is emptied.
  std::function<void(int32_t position, bool nodeGone)> OnDeleted;

  void ButtOKClick();

 private:
  QCheckBox* delete_files_;
};
