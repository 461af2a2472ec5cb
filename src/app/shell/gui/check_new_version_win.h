#pragma once
// The new-version dialog "Update": an information line, the download and what-is-new buttons
// (shown only when NewVersionFound) and Close. Showing it starts a check unless one runs; with
// no maker's host set it says so and starts nothing.
#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

class TCheckNewVersionWin : public QDialog {
  Q_OBJECT
 public:
  explicit TCheckNewVersionWin(QWidget* parent = nullptr);

  bool NewVersionFound = false;
  // Close aborts a check the dialog started; the window installs it.
  std::function<void()> AbortCheck;
  // Opens a web page; the window installs it.
  std::function<void(const std::string&)> OpenPage;

  void SetCheckInfo(const std::string& text);
  QString CheckInfo() const;
  QPushButton* DownloadButton() const { return download_; }
  QPushButton* WhatIsNewButton() const { return what_is_new_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormShow();
  void ButtCloseClick();

  QLabel* info_ = nullptr;
  QPushButton* download_ = nullptr;
  QPushButton* what_is_new_ = nullptr;
  QPushButton* close_ = nullptr;
};

// "New Version": a gauge at 0 and a download button that does nothing; WM_SHOWNEWVERSIONWIN
// shows it.
class TNewVersionWin : public QDialog {
  Q_OBJECT
 public:
  explicit TNewVersionWin(QWidget* parent = nullptr);
};
