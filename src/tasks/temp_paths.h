#pragma once
// The names a task's data has until it is finished: the temporary file of the whole object and
// the files of a recording in parts, both beside the final path (LocalPath). The temporary
// suffix is composed here and nowhere else.
#include <cstdint>
#include <string>

// The temporary file of the data that becomes localPath once finished.
std::string TempPathOf(const std::string& localPath);
// The file of part partId (TDownPartInfo.PartID) of a recording in parts that becomes localPath:
// the temporary file's name followed by the part number.
std::string PartPathOf(const std::string& localPath, int32_t partId);

// Round files of a recording that keeps each capture round apart: the temporary file, then
// PartPathOf 1, 2, ... (at most RoundFileCap of them).
inline constexpr int32_t RoundFileCap = 1000;
// Removes the temporary file and the round files behind it, as long as they follow each other.
void RemoveRoundFiles(const std::string& localPath);
