#pragma once
// "Enter Stream URL to Rip": adds a task from one address and starts it at once.
#include <QDialog>

class QLineEdit;

class TAddURLWin : public QDialog {
  Q_OBJECT
 public:
  explicit TAddURLWin(QWidget* parent = nullptr);
  void ButtOKClick();
  QLineEdit* URLEdit() const { return edit_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* edit_;
};
