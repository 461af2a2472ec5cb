#pragma once
// File names that come from outside (other programs, downloaded documents) made safe to stand
// as one name inside a save folder.
#include <string>

// The last part after any "/" or "\", without control bytes (below 0x20 and 0x7F) and without
// the characters a file name may not hold, and never hidden (WithoutLeadingDots); "." and ".." and
// a name left empty give "".
std::string SafeBaseName(const std::string& name);
