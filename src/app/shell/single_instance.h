#pragma once
// One running instance per user: a lock file held with flock for the life of the process
// stands for the named mutex. The folder is $XDG_RUNTIME_DIR, or a private folder of the user
// under the temporary folder; the local socket of the running instance lives beside the lock.
#include <string>

inline constexpr const char* SingleInstanceName = "Quennix_Sonorquill";

class TSingleInstanceLock {
 public:
  enum class Result { Acquired, HeldElsewhere, Failed };

  TSingleInstanceLock() = default;
  ~TSingleInstanceLock();
  TSingleInstanceLock(const TSingleInstanceLock&) = delete;
  TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

  // Takes the lock "<folder><name>.lock" without waiting. HeldElsewhere: another process (or
  // another lock object) holds it. Failed: the folder or file could not be used.
  Result Acquire(const std::string& name = SingleInstanceName);
  bool Held() const { return fd_ >= 0; }
  void Release();

  // The folder of the lock and the socket, with "/"; empty when no safe folder exists.
  // $XDG_RUNTIME_DIR when it is an existing folder of ours, else TempFolder +
  // "sonorquill-<uid>/" (made with mode 0700, refused when it is not ours or others may write).
  static std::string RuntimeFolder();
  // Full path of the local socket named `name` in that folder; empty without a folder.
  static std::string SocketPath(const std::string& name = SingleInstanceName);

 private:
  int fd_ = -1;
};
