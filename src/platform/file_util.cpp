/*
 * Small file helpers, chiefly a write that replaces a file whole: readers see the old contents or
 * the new, not a half-written mix.
 */
#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

bool AtomicWriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The bytes reach the disk before the rename, so a crash cannot leave the new name on missing
  // data.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool RegularFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteFileIfExists(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

void MakeFolderOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  // A path without a slash, or directly under the root, has no folder to make.
  if (cut == std::string::npos || cut == 0) return;
  std::error_code ec;
  std::filesystem::create_directories(path.substr(0, cut), ec);
}
