#pragma once
// The names data has until it is finished, beside its final path: the temporary file of the whole
// object and the numbered files of a recording in parts. The temporary suffix is composed here
// and nowhere else (the program and its modules alike).
#include <cstdint>
#include <string>

// The temporary file of the data that becomes localPath once finished.
inline std::string TempPathOf(const std::string& localPath) { return localPath + ".kaplo"; }

// The file of part partId of a recording in parts that becomes localPath: the temporary file's
// name followed by the part number.
inline std::string PartPathOf(const std::string& localPath, int32_t partId) {
  return TempPathOf(localPath) + std::to_string(partId);
}
