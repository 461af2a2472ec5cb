#pragma once
// A second start hands its command line to the running instance over the local socket: the
// addresses go to that instance's add-task dialog (WM_OPENADDDIALOG with the list as payload).
#include <string>
#include <vector>

// The addresses of the command line: an existing file's lines (at most the hand-over payload,
// one address a line), else the first argument itself. Empty without an argument.
std::vector<std::string> SecondStartAddresses(const std::vector<std::string>& args);

// Sends the addresses to the socket at socketPath. False when there is nothing to send or the
// instance cannot be reached within a few seconds.
bool HandOverToRunningInstance(const std::vector<std::string>& args, const std::string& socketPath);
