#pragma once
// The names a task's data has until it is finished (TempPathOf, PartPathOf), and the round files
// of a recording that keeps each capture round apart.
#include <cstdint>
#include <string>

#include "platform/temp_names.h"

// Round files of a recording that keeps each capture round apart: the temporary file, then
// PartPathOf 1, 2, ... (at most RoundFileCap of them).
inline constexpr int32_t RoundFileCap = 1000;
// Removes the temporary file and the round files behind it, as long as they follow each other.
void RemoveRoundFiles(const std::string& localPath);
