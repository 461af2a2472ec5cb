#pragma once
// A second start hands its command line to the running instance over the local socket: the
// addresses go to that instance's add-task dialog (WM_OPENADDDIALOG with the list as payload).
#include <cstdint>
#include <string>
#include <vector>

// The addresses of the command line: an existing file's lines (at most the hand-over payload,
// one address a line), else the first argument itself. Empty without an argument.
std::vector<std::string> SecondStartAddresses(const std::vector<std::string>& args);

// Shows or hides the main window; with WParam WindowToFrontOnly it only brings the window back
// to the front, and only where no tray icon can.
constexpr uint32_t WM_TOGGLEMAINWIN = 0x418;
constexpr int64_t WindowToFrontOnly = 1;

// What a second start asks of the running instance: its addresses for the add-task dialog
// (WM_OPENADDDIALOG with the list as payload), or, without one, the window back to the front.
struct TSecondStartRequest {
  uint32_t Msg = 0;
  int64_t WParam = 0;
  std::string Payload;
};
TSecondStartRequest SecondStartRequest(const std::vector<std::string>& args);

// Sends the request to the socket at socketPath. False when the addresses do not fit one frame
// or the instance cannot be reached within a few seconds.
bool HandOverToRunningInstance(const std::vector<std::string>& args, const std::string& socketPath);
