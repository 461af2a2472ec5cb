#pragma once
// The capture's windows for the main window: the adapter pickers ("Network Adapter List",
// "Adapter List", "IP"), the start prompt "Start Sniffer", "URL Properties", the "Disp Memo"
// switch and the view the capture control asks (picker, questions, messages, started and
// stopped).
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "app/capture/capture_control.h"
#include "app/capture/capture_dialogs.h"
#include "app/capture/adapter_dialogs.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

class TNetworkCardListWin : public QDialog, public NetworkCardListView {
  Q_OBJECT
 public:
  explicit TNetworkCardListWin(QWidget* parent = nullptr);
  void SetRows(const std::vector<TAdapterRow>& rows) override;
  void SelectRow(int32_t index) override;
  std::vector<int32_t> SelectedRows() const override;
  void EnableSelectButton(bool enabled) override;
  void Close() override { accept(); }

 private:
  QTreeWidget* list_ = nullptr;
  QPushButton* select_ = nullptr;
};

class TAdapterListWin : public QDialog, public AdapterListView {
  Q_OBJECT
 public:
  explicit TAdapterListWin(QWidget* parent = nullptr);
  QTreeWidget* List() const { return list_; }
  std::vector<int32_t> SelectedRows() const override;
  std::string RowCaption(int32_t index) const override;
  bool AskToStartChecked() const override;
  void EnableSelectButton(bool enabled) override;
  void Close() override { close(); }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QTreeWidget* list_ = nullptr;
  QPushButton* select_ = nullptr;
  QCheckBox* ask_ = nullptr;
};

class TIPListWin : public QDialog, public IpListView {
  Q_OBJECT
 public:
  explicit TIPListWin(QWidget* parent = nullptr);
  std::string IpListText;  // texts separated by "|"; cleared when the window closes
  QTreeWidget* List() const { return list_; }
  bool SelectedText(std::string& text) const override;
  void ShowMessage(const std::string& text) override;
  void Close() override { close(); }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QTreeWidget* list_ = nullptr;
};

class TAskToStartSnifferWin : public QDialog, public AskToStartSnifferView {
  Q_OBJECT
 public:
  explicit TAskToStartSnifferWin(QWidget* parent = nullptr);
  void SetCaption(const std::string& text) override;
  void SetPrompt(const std::string& text) override;
  void ShowPicture(int index) override;
  void ShowHelpButton(bool shown) override;
  void Close() override { close(); }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QLabel* prompt_ = nullptr;
  QLabel* pictures_[2] = {nullptr, nullptr};
  QPushButton* help_ = nullptr;
};

// "URL Properties": a read-only memo with both scroll bars.
class TURLPropertiesWin : public QDialog {
  Q_OBJECT
 public:
  TURLPropertiesWin(const std::string& memo, QWidget* parent = nullptr);
};

// "Disp Memo" on the main window's memo and download panel (either may be missing).
void DispMemoToggle(QWidget* memo, QWidget* downloadPanel, bool checked);

class TCaptureWindows : public CaptureControlView {
 public:
  // capturing: told when a capture starts (true) and stops (false).
  TCaptureWindows(QWidget* owner, std::function<void(bool)> capturing)
      : owner_(owner), capturing_(std::move(capturing)) {}
  void ShowNetworkCardList() override;
  bool AskYesNo(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void CaptureStarted() override { capturing_(true); }
  void CaptureStopped() override { capturing_(false); }
  // Runs a modal dialog; tests replace it.
  std::function<int(QDialog&)> ExecDialog = [](QDialog& d) { return d.exec(); };

 private:
  QWidget* owner_;
  std::function<void(bool)> capturing_;
};
