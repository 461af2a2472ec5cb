#pragma once
// The names data has until it is finished, beside its final path: the temporary file of the whole
// object and the numbered files of a recording in parts. The temporary suffix is composed here
// and nowhere else (the program and its modules alike). Files of data are created with one mode,
// NewFileMode, here too.
#include <sys/types.h>

#include <cstdint>
#include <string>

// The temporary file of the data that becomes localPath once finished.
inline std::string TempPathOf(const std::string& localPath) { return localPath + ".kaplo"; }

// The file of part partId of a recording in parts that becomes localPath: the temporary file's
// name followed by the part number.
inline std::string PartPathOf(const std::string& localPath, int32_t partId) {
  return TempPathOf(localPath) + std::to_string(partId);
}

// The mode every file of downloaded, recorded, built or converted data is created with; the
// umask takes its share, so a finished file gets what any new file of the user gets. (Settings
// files are private: they are written with 0600.)
inline constexpr mode_t NewFileMode = 0666;

// Creates a new, empty file beside target named target + tag + six random letters, with
// NewFileMode. Gives its descriptor (close-on-exec; -1 when none could be made) and its name.
int CreateTempFileBeside(const std::string& target, const std::string& tag, std::string& path);
