#pragma once
// The main window's address intake and version check on the Qt side: the clipboard watch,
// the hand-over and add-dialog messages, the new-version messages and the "Update" dialog.
#include <QObject>

#include <memory>

#include "app/shell/address_intake.h"
#include "app/shell/version_check.h"

class TBrackwenmain;
class TCheckNewVersionWin;
class TNewVersionWin;
class TFindWin;
class TAddPatchTasksWin;
class TNotifyWin;

class TMainWindowIntake : public QObject {
  Q_OBJECT
 public:
  explicit TMainWindowIntake(TBrackwenmain& win);
  ~TMainWindowIntake() override;

  // Handles the intake's and the version check's messages; false for any other.
  bool HandleMessage(const TMessage& m, int64_t& result);
  TAddressIntake& Intake() { return intake_; }
  TVersionCheck& VersionCheck() { return version_check_; }
  // The "Update" dialog, made on first use; the menu commands show it modally.
  TCheckNewVersionWin* CheckNewVersionWin();
  void ShowCheckNewVersionWin();
  // "Search": the find window for the selected category (the station search belongs to the
  // station page); "Add Batch URLs": the batch window, not while the station manager is selected.
  TFindWin* FindWin();
  void ShowFindWin();
  TAddPatchTasksWin* BatchWin();
  void ShowBatchWin();
  // The Message window; "Message Windows" shows or closes it.
  TNotifyWin* NotifyWin();
  void ToggleNotifyWin();

 private:
  void OnClipboardChanged();

  TBrackwenmain& win_;
  TAddressIntake intake_;
  TVersionCheck version_check_;
  TCheckNewVersionWin* check_win_ = nullptr;
  TNewVersionWin* new_version_win_ = nullptr;
  TFindWin* find_win_ = nullptr;
  TAddPatchTasksWin* batch_win_ = nullptr;
  TNotifyWin* notify_win_ = nullptr;
};
