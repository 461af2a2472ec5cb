#pragma once
#include <string>
#include <sys/types.h>

// Writes bytes to path through a temporary file and rename, creating missing parent folders.
bool AtomicWriteFile(const std::string& path, const std::string& bytes, mode_t mode);
