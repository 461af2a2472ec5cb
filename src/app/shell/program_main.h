#pragma once
// What the program does before any window exists: folders, the fixed number and date formats,
// the single-instance lock, the command line, the queues and the option globals.
#include <memory>
#include <string>
#include <vector>

class FolderBrowser;
class TSingleInstanceLock;

// The Windows folder's stand-in ("/"); nothing reads it.
extern std::string WinFolder;

enum class ProgramStartResult {
  Run,               // go on and create the windows
  AnotherInstance,   // another instance holds the lock: end at once, silently
  AppFolderMissing,  // show AppFolderMissingText() and end
};

struct ProgramStartOptions {
  bool InstallServices = true;  // the real power-off and shell services (tests keep fakes)
};

// Runs the start-up steps in order. args are the program's arguments without the program name.
ProgramStartResult ProgramStartUp(const std::vector<std::string>& args, TSingleInstanceLock& lock,
                                  const ProgramStartOptions& options = {});

// Once the toolkit runs: every download driver, and the folder browser the windows open.
void ProgramWindowsStartUp(std::shared_ptr<FolderBrowser> browser);

// The message shown when the program folder is missing.
std::string AppFolderMissingText();

// Number and time conversions of the C library in the "C" form from here on, whatever the
// user's locale (the toolkit sets the user's locale when it starts).
void FixProcessNumberLocale();

// Only the first argument counts: an existing file becomes CmdLineListFile (trimmed); a text of
// one line becomes the one pending address, untrimmed, with an empty referer; a text of several
// lines gives one pending address a line (DecodeAddressList).
void TakeCommandLine(const std::vector<std::string>& args);
