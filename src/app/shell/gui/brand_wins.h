#pragma once
// Windows of the other brands' layouts: preferences, the capture-address choice, the ripper
// layouts' delete, settings and more-links windows, and the scheduler list. The program makes
// them but no command of the station recorder shows them.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

// "Preferences ...": save folder and the .swf switch.
class TPreferencesWin : public QDialog {
  Q_OBJECT
 public:
  explicit TPreferencesWin(QWidget* parent = nullptr);
  void ButtSelectFolderClick();
  void ButtOKClick();
  QLineEdit* SaveToFolder() const { return folder_; }
  QCheckBox* CBoxAllowRipswf() const { return swf_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* folder_;
  QCheckBox* swf_;
};

// "Select a IP to monitor": the "|"-separated address list; OK chooses the capture's adapter.
class TSelIPWin : public QDialog {
  Q_OBJECT
 public:
  explicit TSelIPWin(QWidget* parent = nullptr);
  std::string AddressList;
  void ButtOKClick();
  QComboBox* IpListView() const { return list_; }
  QPushButton* ButtOK() const { return ok_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QComboBox* list_;
  QPushButton* ok_;
};

// "Delete" of the ripper layouts.
class TGlintorfDeleteWin : public QDialog {
  Q_OBJECT
 public:
  explicit TGlintorfDeleteWin(QWidget* parent = nullptr);
  bool Confirmed = false;
  bool DeleteFiles = false;
  void ButtOKClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  QCheckBox* delete_files_;
};

// "Scheduler": a list no command fills.
class TSchedulerWin : public QDialog {
  Q_OBJECT
 public:
  explicit TSchedulerWin(QWidget* parent = nullptr);
};

// "More Links in Meta-File": the sample links of a task's local file.
class TGlintorfMoreLinkInMetaFileWin : public QDialog {
  Q_OBJECT
 public:
  explicit TGlintorfMoreLinkInMetaFileWin(QWidget* parent = nullptr);
  int32_t TaskNo = 0;
  QTreeWidget* LinksList() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QTreeWidget* list_;
};

// "Settings" of the ripper layouts.
class TGlintorfSettingsWin : public QDialog {
  Q_OBJECT
 public:
  explicit TGlintorfSettingsWin(QWidget* parent = nullptr);
  void SelectFolderClick();
  void SaveClick();
  // "Clear IE Cache": the main window's command.
  std::function<void()> ClearIeCache;
  QLineEdit* SaveFolder() const { return folder_; }
  QListWidget* SitesList() const { return sites_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QTabWidget* pages_;
  QLineEdit* folder_;
  QCheckBox* swf_;
  QSpinBox* jobs_;
  QLineEdit* ext_;
  QListWidget* sites_;
};
