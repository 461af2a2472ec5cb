/*
 * Defines the folder globals, which are empty until InitAppFolders asks SystemPaths for them; it
 * leaves WinMajorVersion alone.
 */
#include "tasks/app_folders.h"

#include <string>

#include "platform/system_paths.h"

std::string AppFolder;
std::string UserDataFolder;
std::string TempFolder;
int32_t WinMajorVersion = 6;

void InitAppFolders() {
  AppFolder = SystemPaths::AppFolder();
  UserDataFolder = SystemPaths::UserDataFolder();
  TempFolder = SystemPaths::TempFolder();
}
