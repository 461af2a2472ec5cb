#pragma once
// The capture's windows for the main window: the adapter picker "Network Adapter List" and the
// view the capture control asks (picker, questions, messages, started and stopped).
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "app/capture/capture_control.h"
#include "stations/adapter_dialogs.h"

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
