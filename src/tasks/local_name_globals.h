#pragma once
// The fallback file name of addresses that give none ("data", no extension).
#include <string>

extern std::string DefaultDataName;
