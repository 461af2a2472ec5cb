#pragma once
// The capture's small windows without widgets: the start prompt "Start Sniffer" and the
// "Disp Memo" switch of the main window. The Qt windows implement the
// views and forward their events here. Main thread only.
#include <string>

// "Start Sniffer" (buttons "Yes", "No", "Help").
class AskToStartSnifferView {
 public:
  virtual ~AskToStartSnifferView() = default;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetPrompt(const std::string& text) = 0;
  // index 0 or 1 of the window's two pictures; the other one is hidden.
  virtual void ShowPicture(int index) = 0;
  virtual void ShowHelpButton(bool shown) = 0;
  virtual void Close() = 0;
};
// On show: caption "Start Monitoring", the prompt, the second picture, no "Help".
void AskToStartSnifferShow(AskToStartSnifferView& v);
// "Yes": posts WM_STARTSNIFFER (0, 0) to the main window and closes.
void AskToStartSnifferYesClick(AskToStartSnifferView& v);
// "No": closes. ("Help" does nothing.)
void AskToStartSnifferNoClick(AskToStartSnifferView& v);

// "Disp Memo": the main window's memo and its download panel, one shown at a time.
class MemoAreaView {
 public:
  virtual ~MemoAreaView() = default;
  virtual void ShowMemo(bool shown) = 0;
  virtual void ShowDownloadPanel(bool shown) = 0;
};
// With the item's new check mark: set, the memo shown and the download panel hidden; clear,
// the reverse.
void DispMemoClick(MemoAreaView& v, bool checked);
