#include "tasks/temp_paths.h"

#include "platform/file_util.h"

namespace {

constexpr const char* TempSuffix = ".kaplo";

}  // namespace

std::string TempPathOf(const std::string& localPath) { return localPath + TempSuffix; }

std::string PartPathOf(const std::string& localPath, int32_t partId) {
  return TempPathOf(localPath) + std::to_string(partId);
}

void RemoveRoundFiles(const std::string& localPath) {
  for (int32_t round = 0; round < RoundFileCap; ++round) {
    const std::string p = round > 0 ? PartPathOf(localPath, round) : TempPathOf(localPath);
    if (!RegularFileExists(p)) break;
    DeleteFileIfExists(p);
  }
}
