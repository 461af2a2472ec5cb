#pragma once
// Small information windows: media properties, the language chooser, the RTMPE help and the
// companion programs' "not installed" windows.
#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

struct TCompanionInfo;
class QListWidget;
class QPlainTextEdit;

// "Media Properties": address, folder, file name, size and time length of a task.
class TMediaPropertiesWin : public QDialog {
  Q_OBJECT
 public:
  explicit TMediaPropertiesWin(QWidget* parent = nullptr);
  int32_t TaskNo = 0;
  QPlainTextEdit* MediaInfoMemo() const { return memo_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPlainTextEdit* memo_;
};

// "Select Language": the installed language files by their shown names.
class TSelectLanguageWin : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectLanguageWin(QWidget* parent = nullptr);
  std::vector<std::string> FileNames;
  void ButtOKClick();
  QListWidget* LanguageList() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  QListWidget* list_;
};

// "How to download RTMPE".
class THowDownloadRTMPEWin : public QDialog {
  Q_OBJECT
 public:
  explicit THowDownloadRTMPEWin(QWidget* parent = nullptr);
};

// "About Sudmarrow" / "About Haverstrand Converter": the companion program is not installed.
class TCompanionInfoWin : public QDialog {
  Q_OBJECT
 public:
  TCompanionInfoWin(const TCompanionInfo& info, QWidget* parent = nullptr);
  void DownloadClick();

 private:
  const TCompanionInfo& info_;
};
