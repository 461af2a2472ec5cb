/*
 * Connects the main window to the address intake and the version check. Clipboard changes and
 * window messages arrive here and go on to intake_ or version_check_, and the intake calls back
 * through the hooks set in the constructor. The dialogs are made on first use with the main window
 * as parent and then reused, so state left from an earlier showing has to be reset before one
 * opens again. HandleMessage answers the version-check messages itself and leaves the rest to the
 * intake.
 */
#include "app/gui/main_window_intake.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include "app/gui/brackwen_main.h"
#include <QAction>

#include "app/shell/main_window_globals.h"
#include "app/shell/main_window_state.h"
#include "app/shell/window_services.h"
#include "app/shell/gui/batch_urls_win.h"
#include "app/shell/gui/check_new_version_win.h"
#include "app/tasks/gui/find_win.h"
#include "app/shell/gui/notify_win.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/waiting_windows.h"

TMainWindowIntake::TMainWindowIntake(TBrackwenmain& win) : QObject(&win), win_(win) {
  TIntakeHooks& h = intake_.Hooks();
  h.ToggleMainWindow = [this] { win_.ToggleMainWindow(); };
  h.BringToFront = [this] {
    win_.showNormal();
    win_.raise();
    win_.activateWindow();
  };
  h.ShowDebugText = [this](const std::string& text) { MessageService().Inform(&win_, Qs(text)); };
  h.ShowNotifyWin = [this] { NotifyWin()->show(); };
  // The tray item runs the menus' hook, which toggles the window.
  if (QAction* a = win_.MenuAction("MM_NotifyWin")) a->setCheckable(true);
  // The watch rests while any of the program's dialogs is open.
  TWaitingWindows::Installed();
  if (QClipboard* clip = QGuiApplication::clipboard())
    connect(clip, &QClipboard::dataChanged, this, &TMainWindowIntake::OnClipboardChanged);
}

TMainWindowIntake::~TMainWindowIntake() = default;

void TMainWindowIntake::OnClipboardChanged() {
  QClipboard* clip = QGuiApplication::clipboard();
  const QMimeData* data = clip != nullptr ? clip->mimeData() : nullptr;
  // A clipboard without text is reported too, as false with an empty string, so the intake also
  // hears of those changes.
  const bool hasText = data != nullptr && data->hasText();
  intake_.ClipboardChanged(hasText, hasText ? Ss(data->text()) : std::string());
}

TCheckNewVersionWin* TMainWindowIntake::CheckNewVersionWin() {
  if (check_win_ == nullptr) {
    check_win_ = new TCheckNewVersionWin(&win_);
    check_win_->AbortCheck = [this] { version_check_.AbortDialogCheck(); };
    check_win_->OpenPage = [](const std::string& url) {
      if (!url.empty()) GetShellService()->Open(url);
    };
  }
  return check_win_;
}

void TMainWindowIntake::ShowCheckNewVersionWin() {
  TCheckNewVersionWin* w = CheckNewVersionWin();
  // The dialog is reused, so a result left from an earlier showing is cleared before it opens
  // again.
  w->NewVersionFound = false;
  w->exec();
}

TFindWin* TMainWindowIntake::FindWin() {
  if (find_win_ == nullptr) find_win_ = new TFindWin(&win_);
  return find_win_;
}

void TMainWindowIntake::ShowFindWin() {
  if (CurViewPage == 3) return;
  // FindWin() has to run first: it fills find_win_, which the next line uses directly.
  FindWin()->FindMode = SelectedCategoryId();
  find_win_->exec();
}

TAddPatchTasksWin* TMainWindowIntake::BatchWin() {
  if (batch_win_ == nullptr) batch_win_ = new TAddPatchTasksWin(&win_);
  return batch_win_;
}

void TMainWindowIntake::ShowBatchWin() {
  if (SelectedCategoryId() == 13) return;
  BatchWin()->exec();
}

TNotifyWin* TMainWindowIntake::NotifyWin() {
  if (notify_win_ == nullptr) {
    notify_win_ = new TNotifyWin(&win_);
    // The check mark follows the window's own report, so neither ShowNotifyWin nor ToggleNotifyWin
    // has to set it.
    notify_win_->ShownChanged = [this](bool shown) {
      if (QAction* a = win_.MenuAction("MM_NotifyWin")) a->setChecked(shown);
    };
  }
  return notify_win_;
}

void TMainWindowIntake::ToggleNotifyWin() {
  TNotifyWin* w = NotifyWin();
  if (w->isVisible()) w->close();
  else w->show();
}

bool TMainWindowIntake::HandleMessage(const TMessage& m, int64_t& result) {
  result = 0;
  switch (m.Msg) {
    case WM_CHECKNEWVERSION:
      // Only the low byte of WParam is passed on: 0x0102 gives 2.
      version_check_.Start(uint8_t(m.WParam & 0xFF));
      return true;
    case WM_NEWVERSIONFOUND: {
      // Stored first, because the question below is built from it.
      LatestVersion = m.Payload;
      const std::string page = MakerDownloadPage();
      // "Yes" opens only the configured page, never an address from the reply.
      if (win_.AskYesNo(NewVersionQuestion(LatestVersion)) && !page.empty())
        GetShellService()->Open(page);
      return true;
    }
    case WM_VERSIONCHECKDONE:
      LatestVersion = m.Payload;
      // Makes the dialog if it does not exist yet, but does not show it.
      CheckNewVersionWin()->SetCheckInfo(VersionInfoText(TVersionOutcome(m.WParam)));
      return true;
    case WM_SHOWNEWVERSIONWIN:
      if (new_version_win_ == nullptr) new_version_win_ = new TNewVersionWin(&win_);
      new_version_win_->exec();
      return true;
    default:
      return intake_.HandleMessage(m, result);
  }
}
