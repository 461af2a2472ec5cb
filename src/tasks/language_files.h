#pragma once
// Installed language files: "Language/*.ini" below the program folder. A file's base name
// identifies it; its section "info", key "Language", holds the name shown to the user.
#include <string>
#include <vector>

// Base names (without ".ini") of every entry of "Language" under the folder that matches
// "*.ini" (folders included), sorted; empty when there is none.
std::vector<std::string> ListLanguageFiles(const std::string& appFolder);
// The same under AppFolder.
std::vector<std::string> ListLanguageFiles();

// The trimmed value of key "Language" in section "info" of a language file, empty when the
// file, section or key is missing.
std::string ReadLanguageName(const std::string& appFolder, const std::string& baseName);
