#pragma once
// Small windows: the "Please wait" progress window, the prompt with its help button and the
// delete confirmation.
#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

// Shown without modality by long operations, which set its caption, label and gauge.
class TPleaseWaitWin : public QDialog {
  Q_OBJECT
 public:
  explicit TPleaseWaitWin(QWidget* parent = nullptr);
  QLabel* ProcessInfo() const { return process_info_; }
  QProgressBar* PrecentGauge() const { return gauge_; }
  // Closes every one that is shown (stopping all tasks ends what they were waiting for).
  static void CloseShown();

 private:
  QLabel* process_info_;
  QProgressBar* gauge_;
};

// A read-only text and an "Online Help" button that opens the help address.
class TPromptWin : public QDialog {
  Q_OBJECT
 public:
  explicit TPromptWin(QWidget* parent = nullptr);
  void SetPrompt(const std::string& text, const std::string& helpAddress);
  void ButtHelpClick();

 private:
  QPlainTextEdit* memo_;
  std::string help_address_;
};

// "Do you want to permanently delete these items?" with "Delete local file(s)".
class TDeleteWin : public QDialog {
  Q_OBJECT
 public:
  explicit TDeleteWin(QWidget* parent = nullptr);
  bool Confirmed = false;
  bool DeleteLocalFiles = false;
  void FormShow();
  void ButtOKClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  QCheckBox* delete_files_;
};
