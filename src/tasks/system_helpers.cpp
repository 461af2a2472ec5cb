/*
 * Answers questions about disks, folders, the host address and file contents through POSIX calls,
 * and hands power-off, folder browsing and special folders to the platform services. The functions
 * keep no state between calls and need no order. Failures come back as false, 0 or an empty
 * string.
 */
#include "tasks/system_helpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/path_policy.h"
#include "platform/services.h"
#include "platform/system_paths.h"

namespace {

// Follows symbolic links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool DriveExists(const std::string& folder) {
  const std::string root = PathPolicy::MountRoot(folder);
  if (root.empty()) return false;
  struct statvfs vfs {};
  // File systems without storage, such as proc, report zero blocks and so give false.
  return statvfs(root.c_str(), &vfs) == 0 && vfs.f_blocks > 0;
}

int64_t GetFreeDiskSpace(const std::string& path) {
  const std::string at = PathPolicy::NearestExistingFolder(path);
  if (at.empty()) return 0;
  struct statvfs vfs {};
  if (statvfs(at.c_str(), &vfs) != 0) return 0;
  // f_bavail leaves out the blocks reserved for root, and f_frsize is its unit: 1000 blocks of
  // 4096 bytes give 4096000. Widening both factors first keeps the product in 64 bits.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

bool ForceFolderPath(const std::string& folder) {
  if (folder.empty()) return false;
  if (IsFolder(folder)) return true;
  // Walk up to the first level that exists, remembering the missing ones.
  std::string path = PathPolicy::ExcludeTrailingSeparator(folder);
  std::vector<std::string> missing;
  // With only /a present, /a/b/c collects /a/b/c and then /a/b. The path becomes empty at the
  // root, and a relative name without a separator ends the walk by the break.
  while (!path.empty() && !IsFolder(path)) {
    missing.push_back(path);
    size_t cut = path.rfind(PathPolicy::Separator);
    if (cut == std::string::npos) break;
    path = path.substr(0, cut);
  }
  // Create them again from the top.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted when a folder is there by now, since another thread or process may have
    // made it after the check above.
    if (mkdir(it->c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(*it))) return false;
  }
  return IsFolder(folder);
}

std::string LocalIpText(uint32_t address) {
  if ((address >> 24) == 127) return {};
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string GetLocalIp() {
  char name[256] = {};
  // Starting from loop-back makes a failed name lookup end in an empty text.
  uint32_t address = INADDR_LOOPBACK;
  if (gethostname(name, sizeof(name) - 1) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) == 0 && res != nullptr) {
      address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    }
    if (res != nullptr) freeaddrinfo(res);
  }
  return LocalIpText(address);
}

std::string GetIeCookies(const std::string&) { return {}; }

void ShutdownWindows() { GetPowerOffService()->PowerOff(); }

bool BrowseForFolder(void* owner, std::string& folder, const std::string& caption,
                     const std::string& root, unsigned flags) {
  auto browser = GetFolderBrowser();
  if (!browser) return false;
  // The dialog works on a copy, so a cancelled choice leaves the caller's folder untouched.
  std::string chosen = folder;
  if (!browser->Browse(owner, chosen, caption, root, flags)) return false;
  folder = chosen;
  return true;
}

// Reads block by block until a forbidden byte, the end or an error. An empty file counts as text,
// and so do bytes from 128 up, which lets UTF-8 pass. A read error gives false even if the bytes
// so far were text.
bool IsTextFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char block[2048];
  bool text = true;
  bool failed = false;
  while (text) {
    ssize_t n = read(fd, block, sizeof(block));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      unsigned char b = block[i];
      if (b < 32 && b != 9 && b != 10 && b != 13 && b != 26) text = false;
    }
  }
  close(fd);
  return text && !failed;
}

std::string GetSpecialFolder(int csidl) {
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      return SystemPaths::DesktopFolder();
    case CSIDL_PERSONAL:
      return SystemPaths::DocumentsFolder();
    case CSIDL_MYMUSIC:
      return SystemPaths::UserDir("MUSIC", "Music");
    case CSIDL_MYVIDEO:
      return SystemPaths::UserDir("VIDEOS", "Videos");
    case CSIDL_MYPICTURES:
      return SystemPaths::UserDir("PICTURES", "Pictures");
    default:
      return {};
  }
}
