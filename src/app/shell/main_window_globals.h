#pragma once
// Globals of the main window that other code reads. The Booleans of the life cycle are main
// thread only; the page and view numbers are atomics because worker-side code reads them.
#include <atomic>
#include <cstdint>
#include <string>

// The exit has been confirmed and runs.
extern bool ExitStarted;
// The once-only half of the first show has run.
extern bool FirstShowDone;
// Set at the first show; the tray click toggles the window only once it is set.
extern bool MainFormShown;
// Set once the window has shown; cleared while the program writes the clipboard itself.
extern std::atomic<bool> ClipWatchReady;
// Windows of the program that wait for the user and are open (dialogs, message boxes,
// questions); the clipboard watch rests while there is any. Kept by the window side.
extern std::atomic<int32_t> OpenWaitingWindowQuan;
// Page in front: 0 downloads, 2 podcasts, 3 station manager, 5 capture, 8 converter.
extern std::atomic<int32_t> CurViewPage;
// The detail tab shown (2 connection log, 4 mirrors, 5 songs) and the detail pane's mode.
extern std::atomic<int32_t> InfoTabMode;
extern std::atomic<int32_t> DetailPaneMode;
// Set false at the first show and never set again.
extern bool TaskListLock;
// The radio panel's recording runs, and the task it added (0 none).
extern std::atomic<bool> RadioRecording;
extern std::atomic<int32_t> RadioTaskNo;
// The machine's address at start; nothing reads it.
extern std::string LocalIp;

// Web pages the menus open. The maker's pages are settings without a default (nothing opens
// while empty); the radio directory is the SHOUTcast directory.
extern std::string MakerHomePageUrl;
extern std::string ProductSupportPageUrl;
extern std::string RadioDirectoryUrl;
extern std::string RadioDirectoryCaption;
