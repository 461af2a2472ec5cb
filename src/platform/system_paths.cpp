/*
 * Works out the user's and the program's folders from environment variables, the user-dirs.dirs
 * file and /proc/self/exe. Nothing is cached or created, so each call sees the current settings
 * and a returned folder may not exist. HomeFolder is the base of the defaults; ConfigFolder builds
 * on it, and UserDir draws on both.
 */
#include "platform/system_paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/path_policy.h"

namespace SystemPaths {
namespace {

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// A value of user-dirs.dirs: "$HOME/Music" or "/abs/path", quoted.
std::string ParseUserDirValue(std::string v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  // The test of index 5 keeps "$HOMEX/Music" from passing as "$HOME". For "$HOME/Music" the rest
  // from index 5, "/Music", is put after the home folder.
  if (v.rfind("$HOME", 0) == 0 && (v.size() == 5 || v[5] == '/')) return HomeFolder() + v.substr(5);
  if (!v.empty() && v.front() == '/') return v;
  return {};
}

std::string FromUserDirsFile(const std::string& var) {
  std::ifstream in(ConfigFolder() + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    size_t s = line.find_first_not_of(" \t");
    if (s == std::string::npos || line[s] == '#') continue;
    size_t eq = line.find('=', s);
    // The compared length covers all the text before "=", so a name that merely begins like var
    // does not match.
    if (eq == std::string::npos || line.compare(s, eq - s, var) != 0) continue;
    std::string v = line.substr(eq + 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
    // The first line for the variable decides, even if its value proves unusable and gives an
    // empty text.
    return ParseUserDirValue(v);
  }
  return {};
}

}  // namespace

std::string HomeFolder() {
  std::string h = PathPolicy::ExcludeTrailingSeparator(Env("HOME"));
  return h.empty() ? std::string("/") : h;
}

std::string UserDir(const std::string& name, const std::string& fallback) {
  const std::string var = "XDG_" + name + "_DIR";
  std::string dir = Env(var.c_str());
  // A relative path in the environment is ignored and the file is asked instead.
  if (dir.empty() || dir.front() != '/') dir = FromUserDirsFile(var);
  dir = PathPolicy::ExcludeTrailingSeparator(dir);
  // A user folder set to the home folder itself counts as unset.
  if (dir.empty() || dir == HomeFolder()) dir = PathPolicy::Join(HomeFolder(), fallback);
  return dir;
}

std::string DocumentsFolder() { return UserDir("DOCUMENTS", "Documents"); }

std::string DesktopFolder() { return UserDir("DESKTOP", "Desktop"); }

std::string ConfigFolder() {
  std::string c = Env("XDG_CONFIG_HOME");
  if (!c.empty() && c.front() == '/') return PathPolicy::ExcludeTrailingSeparator(c);
  return PathPolicy::Join(HomeFolder(), ".config");
}

std::string IniFolder() { return ConfigFolder() + "/Quennix/Sonorquill/"; }

std::string TempFolder() {
  std::string t = Env("TMPDIR");
  if (t.empty() || t.front() != '/') t = "/tmp";
  return PathPolicy::IncludeTrailingSeparator(t);
}

std::string AppFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  // readlink adds no terminating null, so the length it returned sets the end of the text.
  return PathPolicy::ExtractFilePath(std::string(buf, static_cast<size_t>(n)));
}

std::string UserDataFolder() {
  return PathPolicy::IncludeTrailingSeparator(DocumentsFolder()) + "quennix/Sonorquill/";
}

std::string WinFolder() { return "/"; }

}  // namespace SystemPaths
