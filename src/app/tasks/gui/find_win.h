#pragma once
// The find window "Find...": a keyword searched in the checked fields of the task table, hits
// listed with their icon and address. OK is disabled while a search runs.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

class TFindWin : public QDialog {
  Q_OBJECT
 public:
  explicit TFindWin(QWidget* parent = nullptr);

  int32_t FindMode = 0;  // the selected category when opened; 16 the podcast search
  // Double click on a podcast hit: the podcast page shows its node.
  std::function<void(int32_t taskNo)> GotoPodcast;

  void SetKeyword(const QString& text);
  void CheckField(int index, bool on);
  // OK, or Enter in the search text.
  void Search();
  // The task numbers of the listed hits, in order.
  std::vector<int32_t> Hits() const;
  QPushButton* OkButton() const { return ok_; }
  QLabel* ProgressLabel() const { return progress_; }
  QTreeWidget* ResultTree() const { return tree_; }
  // "Copy URLs to Clipbroad" for the selected hits; returns the text put on the clipboard.
  QString CopyUrlsToClipboard();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OpenSelected();

  QComboBox* search_ = nullptr;
  QCheckBox* boxes_[3] = {};
  QPushButton* ok_ = nullptr;
  QLabel* progress_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  bool searching_ = false;
};
