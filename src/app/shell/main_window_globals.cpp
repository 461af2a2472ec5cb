/*
 * Defines the main window's shared flags, view numbers and web addresses with their values at
 * program start.
 */
#include "app/shell/main_window_globals.h"

// Already true while the exit question is open; a No sets it back to false.
bool ExitStarted = false;
bool FirstShowDone = false;
bool MainFormShown = false;
std::atomic<bool> ClipWatchReady{false};
std::atomic<int32_t> OpenWaitingWindowQuan{0};
std::atomic<int32_t> CurViewPage{0};
std::atomic<int32_t> InfoTabMode{0};
std::atomic<int32_t> DetailPaneMode{0};
bool TaskListLock = false;
std::atomic<bool> RadioRecording{false};
std::atomic<int32_t> RadioTaskNo{0};
std::string LocalIp;
std::string MakerHomePageUrl;
std::string ProductSupportPageUrl;
std::string RadioDirectoryUrl = "https://directory.shoutcast.com/";
std::string RadioDirectoryCaption = "directory.shoutcast.com";
