#pragma once
// "Read File information": the box that shows which queued file is being read and how far the
// reading has got.
#include <QDialog>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TReadFileInfoWin : public QDialog {
  Q_OBJECT
 public:
  explicit TReadFileInfoWin(QWidget* parent = nullptr);
  void SetProgress(int percent, const std::string& fileName);
  QProgressBar* Gauge1() const { return gauge_; }
  QLabel* ReadFileName() const { return name_; }
  // Sets ReadInfoCancelled and closes the box.
  void ButtCancelClick();

 private:
  QProgressBar* gauge_;
  QLabel* name_;
  QPushButton* cancel_;
};
