/*
 * Makes a uniquely named new file by drawing random suffixes until an exclusive create succeeds,
 * for at most 100 tries.
 */
#include "platform/temp_names.h"

#include <fcntl.h>
#include <sys/random.h>

#include <cerrno>

int CreateTempFileBeside(const std::string& target, const std::string& tag, std::string& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    std::string name = target + tag;
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
    if (fd >= 0) {
      path = name;
      return fd;
    }
    // Only a name already taken is worth another draw; another error, such as a missing folder,
    // ends the attempts.
    if (errno != EEXIST) return -1;
  }
  return -1;
}
