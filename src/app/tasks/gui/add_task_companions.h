#pragma once
// The add-task dialog's companions: the address-list filter, the editor of one list row and the
// mirror address window. Each edits a copy of its data; OK runs the decision of
// app/tasks/add_task_form.h and keeps the window open when it refuses.
#include <QDialog>

#include <string>
#include <vector>

#include "app/tasks/add_task_form.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

class TFilterWin : public QDialog {
  Q_OBJECT
 public:
  explicit TFilterWin(QWidget* parent = nullptr);
  // Fills the lists from the filter (as FilterShow left it).
  void Load(const TAddFilter& filter);
  // The lists as the user left them.
  TAddFilter Filter() const;

 private:
  void SelectAllClicked(QCheckBox* box, QListWidget* list);
  void ListChecked(QCheckBox* box, QListWidget* list);
  QListWidget* hosts_;
  QListWidget* extensions_;
  QCheckBox* host_all_;
  QCheckBox* ext_all_;
  QCheckBox* specific_;
  QPlainTextEdit* strings_;
  QListWidget* streams_;
  bool loading_ = false;
};

class TMultiUrlDownloadUpdateWin : public QDialog {
  Q_OBJECT
 public:
  explicit TMultiUrlDownloadUpdateWin(QWidget* parent = nullptr);
  void Load(const TAddUrlRow& row);
  void ButtOKClick();
  TAddUrlRow Row;

 private:
  QLineEdit* url_;
  QLineEdit* local_file_;
  QPlainTextEdit* memo_;
  QComboBox* kind_;
};

class TMirrorURLWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TMirrorURLWindow(QWidget* parent = nullptr);
  // UpdateMode 1 changes entry updateIndex; 0 adds.
  void Load(const std::vector<std::string>& mirrors, int updateIndex);
  void ButtOKClick();
  uint8_t UpdateMode = 0;
  std::vector<std::string> Mirrors;

 private:
  QLineEdit* url_;
  int update_index_ = -1;
};
