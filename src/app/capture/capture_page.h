#pragma once
// The capture page of the main window without widgets: the captured-address list's commands
// (copy, download, delete, clear, properties, go to, ignore websites), the popup menu's state,
// the "Ignore .swf" box and the failed-address report. The Qt page implements the view and
// forwards its events here. Main thread only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stations/captured_urls.h"

class CapturePageView {
 public:
  virtual ~CapturePageView() = default;
  // 0-based rows of AllUrlsList that are selected, in list order.
  virtual std::vector<int32_t> SelectedRows() const = 0;
  // The list changed: show AllUrlsList again.
  virtual void RefreshRows() = 0;
  virtual void SetClipboardText(const std::string& text) = 0;
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // "URL Properties", modally, with its memo text.
  virtual void ShowUrlProperties(const std::string& memo) = 0;
  // "How to download RTMPE", modally.
  virtual void ShowHowToDownloadRtmpe() = 0;
};

struct CapturePageActions {
  // AddDownTask with the row's address, referer, cookie or user agent and stream kind; the
  // task number, 0 when nothing was added.
  std::function<int32_t(const TCapturedUrlRow& row)> AddTask;
  // Shows and selects a task in the download list.
  std::function<void(int32_t taskNo)> ShowTask;
  // Rewrites "Ignorewebsites"; false when it could not be written.
  std::function<bool()> SaveIgnoredWebsites;
  // Opens a mail link through the desktop.
  std::function<void(const std::string& mailto)> OpenMailLink;
};

extern std::atomic<bool> IgnoreSwf;  // "Ignore .swf" (set at start); nothing reads it

inline constexpr const char* IgnoreWebsitesQuestion = "Are you sure to ignore the URL(s) from the websites?";
inline constexpr const char* CaptureErrorText = "Error Occured";
inline constexpr const char* NoFailedUrlsText = "Please select the URLs which you can not download.";
inline constexpr const char* ReportSubject = "Report Failed URLs to Tallowmere Team";

// Which popup items are enabled for a number of selected rows.
struct CapturePopupState {
  bool Copy = false, Download = false, GoTo = false, IgnoreWebsites = false, Delete = false;
  bool Properties = false;
  bool Clear = true;
};
CapturePopupState CapturePopupFor(size_t selected);

void CaptureCopyClick(CapturePageView& view);
void CaptureDownloadClick(CapturePageView& view, const CapturePageActions& actions);
void CaptureClearClick(CapturePageView& view);
void CaptureDeleteClick(CapturePageView& view);
void CapturePropertiesClick(CapturePageView& view);
void CaptureGotoClick(CapturePageView& view, const CapturePageActions& actions);
void CaptureIgnoreWebsitesClick(CapturePageView& view, const CapturePageActions& actions);
// A double click: one selected "rtmpe://" row shows how to download RTMPE.
void CaptureListDblClick(CapturePageView& view);
// "Ignore .swf": IgnoreSwf and, when "qk.ini" exists, [Sniffer] ignoreswf.
void CaptureIgnoreSwfClick(bool checked);

// The memo of "URL Properties" for one row.
std::string UrlPropertiesText(const TCapturedUrlRow& row);
// The task a row's "Download" adds: AddDownTask in the default category (an "ICY" row as an
// MP3 stream with the player's user agent). The task number, 0 when nothing was added.
int32_t AddCapturedRowTask(const TCapturedUrlRow& row);
// The actions of the page wired to the model and the desktop.
CapturePageActions CapturePageModelActions();

// "Report Failed URLs": the mail link for the selected tasks (empty selection: the message).
// Addresses go without login and password, every text percent-encoded.
std::string FailedUrlsMailLink(const std::vector<int32_t>& taskNos);
void ReportFailedUrlsClick(CapturePageView& view, const CapturePageActions& actions,
                           const std::vector<int32_t>& selectedTasks);
