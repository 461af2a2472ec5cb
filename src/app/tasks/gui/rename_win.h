#pragma once
// "Rename ...": the local file name a task will get when it finishes (its FinalName).
#include <QDialog>

#include <cstdint>

class QLineEdit;

class TRenameWin : public QDialog {
  Q_OBJECT
 public:
  explicit TRenameWin(QWidget* parent = nullptr);
  // The task edited; 0 while the window is closed.
  int32_t TaskNo = 0;
  void ButtOKClick();
  QLineEdit* LocalFileName() const { return edit_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  QLineEdit* edit_;
};
