#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_file.h"
#include "platform/ascii_text.h"
#include "platform/ini_profile_file.h"

// A settings file as a user or another program left it. The input is the file; its first line's
// two fields ("section|key") name the section and key asked for. Reads never fail; a write that reports
// success reads back as written, and keeps the other sections' values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("settings.ini");
  const std::string text(reinterpret_cast<const char*>(data), size);
  FuzzWriteFile(path, data, size);
  const size_t nl = text.find('\n');
  const std::string first = text.substr(0, std::min<size_t>(nl, 64));
  const size_t bar = first.find('|');
  // Blanks and tabs at either end of a name are not kept in a profile file.
  auto trim = [](const std::string& t) {
    const size_t b = t.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(" \t") - b + 1);
  };
  const std::string section = trim(first.substr(0, bar));
  const std::string key = bar == std::string::npos ? std::string("Key") : trim(first.substr(bar + 1));

  IniProfileFile ini(path);
  const std::string before = ini.ReadString(section, key, "\x01");
  ini.ReadInteger(section, key, 7);
  ini.ReadBool(section, key, false);
  ini.SectionExists(section);
  ini.ValueExists(section, key);
  const std::string other = ini.ReadString("Other", "Kept", "\x01");

  const std::string value = "v=" + std::to_string(size);
  if (ini.WriteString(section, key, value)) {
    if (ini.ReadString(section, key, "\x01") != value) std::abort();
    if (!sqtext::EqualNoCase(section, "Other") && ini.ReadString("Other", "Kept", "\x01") != other)
      std::abort();
  }
  if (ini.DeleteKey(section, key) && ini.ValueExists(section, key)) std::abort();
  if (ini.EraseSection(section) && ini.SectionExists(section)) std::abort();
  (void)before;
  return 0;
}
