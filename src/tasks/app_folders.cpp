#include "tasks/app_folders.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

std::string AppFolder;
std::string UserDataFolder;
std::string TempFolder;
int32_t WinMajorVersion = 6;

namespace {

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

std::string EnvFolder(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v == '/' ? std::string(v) : std::string();
}

std::string ExecutableFolder() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "./";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.rfind('/');
  return slash == std::string::npos ? std::string("./") : buf.substr(0, slash + 1);
}

}  // namespace

void InitAppFolders() {
  AppFolder = ExecutableFolder();
  std::string docs = EnvFolder("XDG_DOCUMENTS_DIR");
  if (docs.empty()) {
    std::string home = EnvFolder("HOME");
    docs = (home.empty() ? std::string("/tmp") : home) + "/Documents";
  }
  UserDataFolder = WithSlash(docs) + "quennix/Sonorquill/";
  std::string tmp = EnvFolder("TMPDIR");
  TempFolder = WithSlash(tmp.empty() ? std::string("/tmp") : tmp);
}
