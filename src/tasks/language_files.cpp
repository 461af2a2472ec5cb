/*
 * Lists the language files in a folder and reads the display name stored in one of them. Both
 * public functions scan the folder with the same name test, so a base name from ListLanguageFiles
 * can be passed to ReadLanguageName whatever the case of the file's extension. Folder errors are
 * taken as error codes and lead to an empty result rather than an exception.
 */
#include "tasks/language_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/ascii_text.h"
#include "tasks/app_folders.h"

namespace fs = std::filesystem;

namespace {

using sqtext::LowerCase;
using sqtext::Trim;

// "*.ini" with the extension in any case and a name before it.
bool IsIniName(const std::string& name) {
  // The length test comes first: it keeps substr in range and refuses a bare ".ini".
  return name.size() > 4 && LowerCase(name.substr(name.size() - 4)) == ".ini";
}

std::string LanguageFolder(const std::string& appFolder) {
  std::string f = appFolder;
  if (!f.empty() && f.back() != '/') f += '/';
  return f + "Language/";
}

// A small read-only profile lookup: section and key compare case-blind, the first match wins.
std::string ReadProfileValue(const std::string& path, const std::string& section,
                             const std::string& key) {
  std::ifstream in(path);
  std::string line;
  bool inSection = false;
  const std::string wantSection = LowerCase(section), wantKey = LowerCase(key);
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t.front() == '[') {
      size_t close = t.find(']');
      // A header without "]" matches no section and so ends the current one.
      inSection = close != std::string::npos && LowerCase(Trim(t.substr(1, close - 1))) == wantSection;
      continue;
    }
    if (!inSection) continue;
    // Splits at the first "=", so the value may contain more of them.
    size_t eq = t.find('=');
    if (eq != std::string::npos && LowerCase(Trim(t.substr(0, eq))) == wantKey)
      return Trim(t.substr(eq + 1));
  }
  return {};
}

}  // namespace

std::vector<std::string> ListLanguageFiles(const std::string& appFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(LanguageFolder(appFolder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (IsIniName(name)) names.push_back(name.substr(0, name.size() - 4));
  }
  // Directory order is unspecified, so sorting gives callers a stable list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListLanguageFiles() { return ListLanguageFiles(AppFolder); }

std::string ReadLanguageName(const std::string& appFolder, const std::string& baseName) {
  // The listing takes the extension in any case; find the file the same way.
  std::error_code ec;
  fs::directory_iterator it(LanguageFolder(appFolder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The base name must match in full and in exact case; only the extension is case-blind.
    if (IsIniName(name) && name.compare(0, name.size() - 4, baseName) == 0)
      return ReadProfileValue(it->path().string(), "info", "Language");
  }
  return {};
}
