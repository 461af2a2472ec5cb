#pragma once
// Per-user registry: typed values (string, integer) kept in
// $XDG_CONFIG_HOME/Quennix/Sonorquill/registry.ini, one section per key path.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class Registry {
 public:
  // The file under the user's config folder.
  static std::string DefaultFile();

  explicit Registry(std::string file = DefaultFile());

  // Opens a key path such as "\Software\Quennix\Sonorquill\Options" (leading "\" optional).
  // With create, a missing key is made; without, a missing key fails.
  bool OpenKey(const std::string& key, bool create);
  void CloseKey();
  bool KeyExists(const std::string& key) const;
  const std::string& CurrentKey() const { return key_; }

  // Values of the open key. A value of the other type reads as missing.
  bool ValueExists(const std::string& name) const;
  std::optional<std::string> ReadString(const std::string& name) const;
  std::optional<int32_t> ReadInteger(const std::string& name) const;
  bool WriteString(const std::string& name, const std::string& value);
  bool WriteInteger(const std::string& name, int32_t value);
  bool DeleteValue(const std::string& name);

 private:
  using Values = std::map<std::string, std::string>;  // name (lower case) -> "s:..." or "i:..."
  struct Key {
    std::map<std::string, std::string> names;  // lower -> as written
    Values values;
  };
  std::map<std::string, Key> Load() const;
  bool Save(const std::map<std::string, Key>& keys) const;
  std::optional<std::string> Raw(const std::string& name) const;
  bool WriteRaw(const std::string& name, const std::string& raw);

  std::string file_;
  std::string key_;  // normalised, empty when none is open
};
