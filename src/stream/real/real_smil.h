#pragma once
// The RealMedia references of a SMIL presentation, which become child tasks. The presentation
// is read whole first (at most RealSmilCap bytes). In each line the first of src=\"...\",
// src="..." and src='...' (any case) is taken when its value names ".ra", ".rm" or ".rp".
// A value that is an absolute address of a known scheme is taken as it is; any other value is
// relative to the folder of the presentation's address.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t RealSmilCap = 1024 * 1024;
inline constexpr size_t RealSmilRefCap = 1000;

std::vector<std::string> RealSmilReferences(std::string_view text, const std::string& sourceUrl);
