#include "tasks/temp_paths.h"

#include "platform/file_util.h"

void RemoveRoundFiles(const std::string& localPath) {
  for (int32_t round = 0; round < RoundFileCap; ++round) {
    const std::string p = round > 0 ? PartPathOf(localPath, round) : TempPathOf(localPath);
    if (!RegularFileExists(p)) break;
    DeleteFileIfExists(p);
  }
}
