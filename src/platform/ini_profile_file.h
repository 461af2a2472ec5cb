#pragma once
// Settings file with Windows profile-file rules: sections and keys match case-blind, a write
// replaces the value in place (or adds the key at the end of its section, or the section at
// the end of the file, creating the file), and every other line stays as it was.
// Every write goes to disk at once through a temporary file, with mode 0600.
#include <cstdint>
#include <string>

class IniProfileFile {
 public:
  // A bare name such as "qk.ini" lives in SystemPaths::IniFolder(); a name with "/" is used as given.
  explicit IniProfileFile(const std::string& name);

  // The path the name resolved to.
  const std::string& FileName() const { return path_; }
  static std::string ResolveName(const std::string& name);

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal, or hexadecimal after "0x" or "$"; def when missing or not a 32-bit number.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  // Read as an integer: non-zero is true.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // False when the file cannot be written, or when a section, key or value could not be read
  // back as written (a line break anywhere, "]" in a section, "=" in a key, an empty key).
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, int32_t value);
  bool WriteBool(const std::string& section, const std::string& key, bool value);

  // True when the section holds at least one key.
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Removes the section's header and its lines. True when the file is as wanted afterwards.
  bool EraseSection(const std::string& section);
  bool DeleteKey(const std::string& section, const std::string& key);

 private:
  std::string path_;
};
