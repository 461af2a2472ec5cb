#pragma once
#include <string>

namespace sqtest {

// Points HOME and the XDG folders at a fresh temporary folder for the rest of the process,
// and removes it at exit. Every test program calls this before anything else.
void InstallTestHome();

// The temporary home made by InstallTestHome (empty before).
const std::string& TestHome();

// A new empty folder under the test home.
std::string MakeTempDir(const std::string& tag = "t");

// True when running under CI (CI=true): missing peers then fail instead of skipping.
bool InCi();

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace sqtest
