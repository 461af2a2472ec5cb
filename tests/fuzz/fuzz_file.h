#pragma once
// The readers take a path: each input is written to one scratch file of the process. Sessions
// write into one memory output of the process.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/file_stream.h"

inline std::string FuzzScratchPath(const std::string& name) {
  return "/tmp/sq-fuzz-" + std::to_string(getpid()) + "-" + name;
}

inline void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// One output of the process held in memory (a memfd), emptied for each input: a session writes
// its packets into it as into a file, without a file per input.
inline std::shared_ptr<TFileStream> FuzzMemoryOutput() {
  static std::shared_ptr<TFileStream> out = [] {
    const int fd = memfd_create("sq-fuzz-output", 0);
    std::shared_ptr<TFileStream> f =
        fd >= 0 ? TFileStream::Open("/proc/self/fd/" + std::to_string(fd), TFileStream::Mode::Create) : nullptr;
    if (fd >= 0) close(fd);
    return f;
  }();
  if (out) {
    out->SetSize(0);
    out->Seek(0);
  }
  return out;
}

// Writes all bytes (the input's own files; aborts when it cannot).
inline void FuzzPutFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The whole file, or "(none)" when it cannot be opened.
inline std::string FuzzGetFile(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(none)";
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}
