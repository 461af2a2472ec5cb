#pragma once
// The names a task's data has until it is finished (TempPathOf, PartPathOf), and the round files
// of a recording that keeps each capture round apart.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/temp_names.h"

// Round files of a recording that keeps each capture round apart: the temporary file, then
// PartPathOf 1, 2, ... (at most RoundFileCap of them).
inline constexpr int32_t RoundFileCap = 1000;
// Removes the temporary file and the round files behind it, as long as they follow each other;
// a file that a task's record names (FindOtherTaskWithFile) stays.
void RemoveRoundFiles(const std::string& localPath);

// True for the tail a file the program writes beside a final path has behind that path: the
// temporary file (".kaplo"), a part or round file (".kaplo" + number), a QuickTime capture's
// dump (".hdr"), a RealMedia recording's packet-size list (".ffi") and index files (".strm" +
// number), and the resume files (".rii", ".rdi" + number).
bool IsSideFileTail(std::string_view tail);

// True when name is one of the files written beside the final path base (not base itself).
inline bool IsSideFileOf(std::string_view base, std::string_view name) {
  return !base.empty() && base.back() != '/' && name.size() > base.size() && name.substr(0, base.size()) == base &&
         IsSideFileTail(name.substr(base.size()));
}
