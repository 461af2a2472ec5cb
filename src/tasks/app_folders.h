#pragma once
// The program's folders, set once at start-up before InitDefaultOptions runs. Each ends with "/".
#include <cstdint>
#include <string>

extern std::string AppFolder;       // the executable's folder
extern std::string UserDataFolder;  // the documents folder + "quennix/Sonorquill/"
extern std::string TempFolder;      // the system's temporary folder
// Major version of the system the defaults are chosen for; above 5 the default save folder is
// UserDataFolder.
extern int32_t WinMajorVersion;

// Fills the globals above from the running process and the user's environment.
void InitAppFolders();
