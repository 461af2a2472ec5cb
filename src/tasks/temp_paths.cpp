#include "tasks/temp_paths.h"

#include <initializer_list>

#include "platform/file_util.h"
#include "tasks/task_lookups.h"

void RemoveRoundFiles(const std::string& localPath) {
  for (int32_t round = 0; round < RoundFileCap; ++round) {
    const std::string p = round > 0 ? PartPathOf(localPath, round) : TempPathOf(localPath);
    if (!RegularFileExists(p)) break;
    // A task's record never names its own round files: one that does is another task's file.
    if (FindOtherTaskWithFile(0, p) == 0) DeleteFileIfExists(p);
  }
}

bool IsSideFileTail(std::string_view tail) {
  // The temporary suffix as TempPathOf composes it.
  const std::string temp = TempPathOf({});
  for (std::string_view fixed : {std::string_view(temp), std::string_view(".hdr"), std::string_view(".ffi"),
                                 std::string_view(".rii")})
    if (tail == fixed) return true;
  // A name followed by a number of one digit or more.
  for (std::string_view numbered : {std::string_view(temp), std::string_view(".strm"), std::string_view(".rdi")}) {
    if (tail.size() <= numbered.size() || tail.substr(0, numbered.size()) != numbered) continue;
    return tail.find_first_not_of("0123456789", numbered.size()) == std::string_view::npos;
  }
  return false;
}
