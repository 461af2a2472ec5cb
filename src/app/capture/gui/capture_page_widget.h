#pragma once
// The capture page (SnifferPanel): the captured-address list AllUrlsList with its buttons, the
// "Ignore .swf" box and the popup menu. Events go to the free functions of capture_page.h; the
// list is shown again when the core's view request says it changed.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/capture/capture_page.h"
#include "view/capture_view.h"

class QCheckBox;
class QMenu;
class QTreeWidget;

class TCapturePage : public QWidget, public CapturePageView, public CapturePageRequests {
  Q_OBJECT
 public:
  explicit TCapturePage(QWidget* parent = nullptr);
  ~TCapturePage() override;

  CapturePageActions& Actions() { return actions_; }
  QTreeWidget* List() const { return list_; }
  QMenu* Popup() const { return popup_; }

  // CapturePageView
  std::vector<int32_t> SelectedRows() const override;
  void RefreshRows() override;
  void SetClipboardText(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void ShowUrlProperties(const std::string& memo) override;
  void ShowHowToDownloadRtmpe() override;
  // CapturePageRequests
  void CapturedUrlsChanged() override { RefreshRows(); }

  // The popup's items enabled for the selection (as when it opens).
  void UpdatePopup();

 private:
  QTreeWidget* list_ = nullptr;
  QCheckBox* ignore_swf_ = nullptr;
  QMenu* popup_ = nullptr;
  CapturePageActions actions_;
};
