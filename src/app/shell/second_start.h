#pragma once
// A second start hands its command line to the running instance over the local socket: a list
// file goes over as its absolute path, for that instance's add-task dialog to read as a first
// start's; an address goes over as itself (WM_OPENADDDIALOG). It waits for a program that holds
// the lock but does not listen yet.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/single_instance.h"

// The list file of the command line: the first argument, trimmed, when it names an existing
// regular file, made absolute against the working folder. Empty for anything else (and when the
// working folder cannot be named).
std::string SecondStartListFile(const std::vector<std::string>& args);

// Shows or hides the main window; with WParam WindowToFrontOnly it only brings the window back
// to the front, and only where no tray icon can.
constexpr uint32_t WM_TOGGLEMAINWIN = 0x418;
constexpr int64_t WindowToFrontOnly = 1;

// What a second start asks of the running instance: the add-task dialog on its list file
// (WM_OPENADDDIALOG, WParam OpenAddDialogListFile, the path as payload) or on its address
// (WParam 0, the address list as payload); without an argument, the window back to the front.
struct TSecondStartRequest {
  uint32_t Msg = 0;
  int64_t WParam = 0;
  std::string Payload;
};
TSecondStartRequest SecondStartRequest(const std::vector<std::string>& args);

// Sends the request to the socket at socketPath, once. False when the payload does not fit one
// frame or the instance cannot be reached within a few seconds.
bool HandOverToRunningInstance(const std::vector<std::string>& args, const std::string& socketPath);

// How long a second start waits for the program holding the lock to listen: that program
// listens right after it has taken the lock (ListenForHandOvers), before its toolkit starts.
inline constexpr std::chrono::milliseconds HandOverWaitBound{10000};

// The running program's end of the hand-over socket: a listening local socket at socketPath
// (mode 0600, a file an earlier run left replaced), opened as soon as the program holds the
// lock. Later starts hand over into its queue of connections at once; the program reads them
// once its window runs. The descriptor, or -1 when the socket could not be made. Only call
// while holding the single-instance lock.
int ListenForHandOvers(const std::string& socketPath);

struct THandOverWait {
  std::chrono::milliseconds Bound = HandOverWaitBound;
  std::chrono::milliseconds Retry{20};  // between two attempts
  std::function<void()> Unanswered;     // after each attempt nobody took (tests)
};

enum class THandOverOutcome {
  Delivered,  // the running program has the request
  LockTaken,  // the program holding the lock ended without listening: this start holds it now
  NoAnswer,   // nobody listened within the bound, or the request does not fit one frame
};

// A second start's hand-over: tries the socket until the program holding the lock takes the
// request, and while nobody listens checks whether the lock has come free.
THandOverOutcome HandOverWhenListening(const std::vector<std::string>& args, TSingleInstanceLock& lock,
                                       const std::string& socketPath, const THandOverWait& wait = {});

// What a second start says on standard error when nobody answered.
inline constexpr const char* HandOverNoAnswerText =
    "sonorquill: the running program did not answer; nothing was handed over";
