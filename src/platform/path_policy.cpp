/*
 * Edits "/"-separated paths as plain text and finds the folder or mount point that holds a path on
 * disk. The text helpers never touch the file system, while NearestExistingFolder and MountRoot
 * query it through stat. MountRoot starts its walk from the folder that NearestExistingFolder
 * returns, and both report failure as an empty string.
 */
#include "platform/path_policy.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace PathPolicy {

std::string IncludeTrailingSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == Separator) return folder;
  return folder + Separator;
}

std::string ExcludeTrailingSeparator(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == Separator) p.pop_back();
  return p;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  size_t skip = 0;
  while (skip < name.size() && name[skip] == Separator) ++skip;
  return IncludeTrailingSeparator(folder) + name.substr(skip);
}

std::string ExtractFilePath(const std::string& path) {
  size_t p = path.rfind(Separator);
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t p = path.rfind(Separator);
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string NearestExistingFolder(const std::string& path) {
  if (path.empty() || path.front() != Separator) return {};
  // For "/a/b/" the tries are "/a/b", "/a" and "/", and the first that is a folder wins; a plain
  // file is passed over.
  std::string p = ExcludeTrailingSeparator(path);
  for (;;) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return p;
    }
    if (p == "/") return {};
    size_t cut = p.rfind(Separator);
    p = cut == 0 ? std::string("/") : p.substr(0, cut);
  }
}

std::string MountRoot(const std::string& path) {
  std::string start = NearestExistingFolder(path);
  if (start.empty()) return {};
  char buf[PATH_MAX];
  // Links are resolved first because the walk below cuts names off the text, and the textual
  // parent of a link may lie on another file system.
  if (realpath(start.c_str(), buf) == nullptr) return {};
  std::string p = buf;
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return {};
  // Walk up while the parent is on the same device.
  while (p != "/") {
    size_t cut = p.rfind(Separator);
    std::string parent = cut == 0 ? std::string("/") : p.substr(0, cut);
    struct stat pst {};
    // A parent on another device means p is itself the mount point.
    if (stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) break;
    p = parent;
  }
  return IncludeTrailingSeparator(p);
}

}  // namespace PathPolicy
