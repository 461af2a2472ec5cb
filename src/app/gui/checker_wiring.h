#pragma once
// The streaming checker and its metafile address window, wired into the main window: the
// "Streaming Checker" and "Check the URL's information" hooks open it, and the main window
// forwards the checker's view requests to it.
class TBrackwenmain;
class TMediaCheckerWin;
class TDispURLinMetaFilesWin;

// Creates both windows (hidden) and fills the hook.
void WireMediaChecker(TBrackwenmain& win);
TMediaCheckerWin* MediaCheckerOf(const TBrackwenmain& win);
TDispURLinMetaFilesWin* MetaUrlsWinOf(const TBrackwenmain& win);
// Shows the metafile address window modally (WM_SHOWMETAFILEURLS, "URLs").
void ShowMetaUrlsWin(const TBrackwenmain& win);
