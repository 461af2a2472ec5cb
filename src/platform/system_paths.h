#pragma once
// The user's and the program's folders. Folders that the program keeps in globals
// (AppFolder, UserDataFolder, TempFolder, WinFolder, IniFolder) end with "/".
#include <string>

namespace SystemPaths {

// $HOME (never empty: "/" when unset).
std::string HomeFolder();
// An xdg user folder by its name ("DOCUMENTS", "DESKTOP", "MUSIC", ...): the variable
// XDG_<NAME>_DIR, else user-dirs.dirs under the config folder, else $HOME/fallback.
// No trailing "/".
std::string UserDir(const std::string& name, const std::string& fallback);
std::string DocumentsFolder();
std::string DesktopFolder();
// $XDG_CONFIG_HOME or $HOME/.config, no trailing "/".
std::string ConfigFolder();
// The program's folder of the user's config: ConfigFolder + "/Quennix/Sonorquill/".
std::string IniFolder();
// $TMPDIR or /tmp, with "/".
std::string TempFolder();
// The folder of the running executable, with "/"; empty when it cannot be found.
std::string AppFolder();
// DocumentsFolder + "/quennix/Sonorquill/".
std::string UserDataFolder();
// Stands in for the Windows folder: the system root "/".
std::string WinFolder();

}  // namespace SystemPaths
