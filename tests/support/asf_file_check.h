#pragma once
// Checks a finished ASF file against what it holds: ffprobe reads it without a message, no packet
// slot is all zeros, and the header's packet counts, Data Object size, File Size and play
// duration agree with the packets and objects in the file.
#include <string>

namespace sqtest {

// What is wrong with the file, one line each; empty when nothing is.
std::string AsfFileProblems(const std::string& ffprobe, const std::string& path);

}  // namespace sqtest
