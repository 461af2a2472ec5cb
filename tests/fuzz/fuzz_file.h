#pragma once
// The readers take a path: each input is written to one scratch file of the process.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string FuzzScratchPath(const std::string& name) {
  return "/tmp/sq-fuzz-" + std::to_string(getpid()) + "-" + name;
}

inline void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}
