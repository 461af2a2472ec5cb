/*
 * Picks a folder private to the user, opens a lock file there and holds an exclusive flock through
 * the open descriptor. Acquire and SocketPath both build on RuntimeFolder, which puts the lock and
 * the socket side by side. The only state is fd_: 0 or above means the lock is held, and closing
 * it in Release or the destructor gives the lock up while the file itself stays.
 */
#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system_paths.h"

namespace {

// An existing real folder owned by us that nobody else may write to.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

}  // namespace

TSingleInstanceLock::~TSingleInstanceLock() { Release(); }

void TSingleInstanceLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::string TSingleInstanceLock::RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/' && IsPrivateFolder(xdg)) return WithSlash(xdg);
  std::string folder =
      WithSlash(SystemPaths::TempFolder()) + "sonorquill-" + std::to_string(geteuid());
  // EEXIST is normal once an earlier run has made the folder; the check below then decides whether
  // it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!IsPrivateFolder(folder)) return {};
  return folder + "/";
}

std::string TSingleInstanceLock::SocketPath(const std::string& name) {
  std::string folder = RuntimeFolder();
  return folder.empty() ? std::string() : folder + name;
}

TSingleInstanceLock::Result TSingleInstanceLock::Acquire(const std::string& name) {
  if (fd_ >= 0) return Result::Acquired;
  std::string folder = RuntimeFolder();
  if (folder.empty()) return Result::Failed;
  std::string path = folder + name + ".lock";
  // An flock belongs to the open file, so without O_CLOEXEC a program started from here could
  // inherit it and keep the lock after this process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}
