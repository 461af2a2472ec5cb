/*
 * Creates the checker under the main window and the address window under the checker, connects
 * them through callbacks, and later finds them by object name, so callers need no pointers of
 * their own.
 */
#include "app/gui/checker_wiring.h"

#include "app/gui/brackwen_main.h"
#include "app/shell/gui/modal_opener.h"
#include "app/shell/main_command_hooks.h"
#include "app/stations/gui/media_checker_win.h"

void WireMediaChecker(TBrackwenmain& win) {
  auto* checker = new TMediaCheckerWin(&win);
  checker->Actions = DefaultMediaCheckerActions();
  auto* urls = new TDispURLinMetaFilesWin(*checker, checker);
  checker->ShowMetaUrls = [urls] { ShowModalDialog(urls); };
  MainCommandHooks().ShowMediaChecker = [checker](const std::string& url) {
    // Set before the dialog opens, and overwritten on each call, so no address from an earlier
    // opening stays behind.
    checker->State.StartUrl = url;
    ShowModalDialog(checker);
  };
}

TMediaCheckerWin* MediaCheckerOf(const TBrackwenmain& win) {
  return win.findChild<TMediaCheckerWin*>("MediaCheckerWin", Qt::FindDirectChildrenOnly);
}

TDispURLinMetaFilesWin* MetaUrlsWinOf(const TBrackwenmain& win) {
  TMediaCheckerWin* checker = MediaCheckerOf(win);
  return checker != nullptr ? checker->findChild<TDispURLinMetaFilesWin*>("DispURLinMetaFilesWin") : nullptr;
}

void ShowMetaUrlsWin(const TBrackwenmain& win) {
  if (TDispURLinMetaFilesWin* w = MetaUrlsWinOf(win)) ShowModalDialog(w);
}
