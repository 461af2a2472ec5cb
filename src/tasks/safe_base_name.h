#pragma once
// File names typed by the user or handed over by callers, made safe to put under a folder.
#include <string>

// The part after the last "/" or "\", control bytes dropped, every ".." made ".", trimmed;
// never "." alone. Empty when nothing is left (the caller then names the file from its address).
std::string SafeBaseName(const std::string& name);
