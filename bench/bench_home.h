#pragma once
// A private home for the benchmark tools' settings: nothing of the user's is read or written.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace sqbench {

// Makes a temporary folder and points HOME and the XDG folders into it; empty on failure.
inline std::string PrivateHome() {
  std::string base = std::filesystem::temp_directory_path().string() + "/sq-bench-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) return {};
  for (const char* sub : {"/config", "/data", "/cache", "/docs"}) ::mkdir((base + sub).c_str(), 0700);
  setenv("HOME", base.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (base + "/docs").c_str(), 1);
  return base;
}

}  // namespace sqbench
