#include "tasks/temp_paths.h"

namespace {

constexpr const char* TempSuffix = ".kaplo";

}  // namespace

std::string TempPathOf(const std::string& localPath) { return localPath + TempSuffix; }

std::string PartPathOf(const std::string& localPath, int32_t partId) {
  return TempPathOf(localPath) + std::to_string(partId);
}
