#pragma once
// Paths use "/" as separator; folders carry a trailing "/".
#include <string>

namespace PathPolicy {

constexpr char Separator = '/';

// folder + "/" unless it already ends so. An empty text stays empty.
std::string IncludeTrailingSeparator(const std::string& folder);
// Drops trailing separators, keeping the root "/" itself.
std::string ExcludeTrailingSeparator(const std::string& path);
// folder and name with exactly one separator between them.
std::string Join(const std::string& folder, const std::string& name);
// The folder part of a path, with its trailing "/" ("" when there is none).
std::string ExtractFilePath(const std::string& path);
// The text after the last separator.
std::string ExtractFileName(const std::string& path);
// The mount point of the file system that holds path (or, when path does not exist yet, its
// nearest existing parent), with a trailing "/". Empty for relative paths and on failure.
std::string MountRoot(const std::string& path);
// path itself or the nearest parent folder that exists; empty when nothing does or path is relative.
std::string NearestExistingFolder(const std::string& path);

}  // namespace PathPolicy
