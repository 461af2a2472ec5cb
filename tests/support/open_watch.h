#pragma once
// Counts the opens of one file of a folder (inotify), so that a test can wait until other
// processes have reached it: the program's starts open the single-instance lock file.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace sqtest {

class OpenWatch {
 public:
  OpenWatch(const std::string& folder, const std::string& name)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(name) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool Ok() const { return fd_ >= 0; }

  // True once the file has been opened at least n times since the watch began; false when
  // timeoutMs pass first.
  bool WaitForOpens(int n, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (opens_ < n && fd_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      alignas(inotify_event) char buf[4096];
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && name_ == e->name) ++opens_;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return opens_ >= n;
  }

 private:
  int fd_;
  std::string name_;
  int opens_ = 0;
};

}  // namespace sqtest
