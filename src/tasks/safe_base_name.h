#pragma once
// File names that come from outside (other programs, downloaded documents) made safe to stand
// as one name inside a save folder.
#include <string>

// The last part after any "/" or "\", without control characters (C0, DEL, and C1 written as
// UTF-8) and without the characters a file name may not hold, never hidden (WithoutLeadingDots)
// and cut as sqtext::FitFileName cuts; "." and ".." and a name left empty give "".
std::string SafeBaseName(const std::string& name);
