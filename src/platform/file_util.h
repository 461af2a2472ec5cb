#pragma once
#include <string>
#include <sys/types.h>

// Writes bytes to path through a temporary file and rename, creating missing parent folders.
bool AtomicWriteFile(const std::string& path, const std::string& bytes, mode_t mode);

// True when something (file, folder, device) exists at path.
bool PathExists(const std::string& path);
// True when path names a regular file, links followed.
bool RegularFileExists(const std::string& path);
// Removes the file at path; a missing file is no error.
void DeleteFileIfExists(const std::string& path);
// Creates the folders above the last "/" of path.
void MakeFolderOf(const std::string& path);
