/*
 * Stores string and integer values in a text file divided into sections. Reads and changes load
 * the whole file into a map, and a change then writes the whole map back, so an object keeps only
 * the file name and the open key between calls. Values need a successful OpenKey first and pass
 * through Raw or WriteRaw, which handle text with a type tag in front. Lookups use lower-case
 * names, while the spelling as written is kept beside them for the file.
 */
#include "platform/registry.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "platform/system_paths.h"

namespace {

// Readers take it too, so a load and the save after it count as one step for every Registry object
// in the process. It is not recursive: Load and Save rely on the caller holding it.
std::mutex g_registry_lock;  // one writer at a time inside this process

using sqtext::LowerCase;

// "\Software\X\" and "Software\X" both become "Software\X", so they reach the same section.
std::string NormaliseKey(const std::string& key) {
  std::string k = key;
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return k;
}

// A raw line break would split an entry over two lines, and a raw backslash would read back as the
// start of an escape.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Any escaped character other than n or r stands for itself, which also undoes the "\=" and "\["
// that Save writes. A single backslash at the very end is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string Registry::DefaultFile() { return SystemPaths::IniFolder() + "registry.ini"; }

Registry::Registry(std::string file) : file_(std::move(file)) {}

std::map<std::string, Registry::Key> Registry::Load() const {
  std::map<std::string, Key> keys;
  std::ifstream in(file_);
  std::string line;
  // Points into the map; std::map nodes do not move when later sections are inserted, so it stays
  // valid.
  Key* cur = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name = Unescape(line.substr(1, line.size() - 2));
      cur = &keys[LowerCase(name)];
      // The entry under the empty name holds the spelling of the section itself, which Save puts
      // in the header.
      cur->names[""] = name;
      continue;
    }
    // The first "=" without a backslash before it divides name and value: a\=b=s:1 gives the name
    // a=b and the raw value s:1.
    size_t eq = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '=') {
        eq = i;
        break;
      }
    }
    if (cur == nullptr || eq == std::string::npos) continue;
    std::string name = Unescape(line.substr(0, eq));
    cur->names[LowerCase(name)] = name;
    cur->values[LowerCase(name)] = Unescape(line.substr(eq + 1));
  }
  return keys;
}

bool Registry::Save(const std::map<std::string, Key>& keys) const {
  std::ostringstream out;
  for (const auto& [lk, key] : keys) {
    auto n = key.names.find("");
    out << '[' << Escape(n != key.names.end() ? n->second : lk) << "]\n";
    for (const auto& [lname, raw] : key.values) {
      auto nn = key.names.find(lname);
      std::string name = nn != key.names.end() ? nn->second : lname;
      // "=" cannot appear in a name on disk; it is escaped like other specials.
      std::string en;
      // Runs after Escape, which would otherwise double the backslash added here.
      for (char c : Escape(name)) en += c == '=' ? std::string("\\=") : std::string(1, c);
      // A name that starts with "[" would read back as a section header.
      if (!en.empty() && en.front() == '[') en.insert(0, 1, '\\');
      out << en << '=' << Escape(raw) << '\n';
    }
  }
  return AtomicWriteFile(file_, out.str(), 0600);
}

bool Registry::KeyExists(const std::string& key) const {
  std::lock_guard<std::mutex> g(g_registry_lock);
  auto keys = Load();
  return keys.count(LowerCase(NormaliseKey(key))) != 0;
}

bool Registry::OpenKey(const std::string& key, bool create) {
  std::lock_guard<std::mutex> g(g_registry_lock);
  std::string k = NormaliseKey(key);
  auto keys = Load();
  auto it = keys.find(LowerCase(k));
  if (it == keys.end()) {
    if (!create) return false;
    Key& nk = keys[LowerCase(k)];
    nk.names[""] = k;
    if (!Save(keys)) return false;
  }
  // Set only on success, so a failed call leaves the key opened before it in place.
  key_ = k;
  return true;
}

void Registry::CloseKey() { key_.clear(); }

std::optional<std::string> Registry::Raw(const std::string& name) const {
  if (key_.empty()) return std::nullopt;
  std::lock_guard<std::mutex> g(g_registry_lock);
  auto keys = Load();
  auto it = keys.find(LowerCase(key_));
  if (it == keys.end()) return std::nullopt;
  auto v = it->second.values.find(LowerCase(name));
  if (v == it->second.values.end()) return std::nullopt;
  return v->second;
}

bool Registry::WriteRaw(const std::string& name, const std::string& raw) {
  if (key_.empty()) return false;
  std::lock_guard<std::mutex> g(g_registry_lock);
  auto keys = Load();
  // Brings the section back if it has gone from the file since OpenKey.
  Key& k = keys[LowerCase(key_)];
  if (k.names.find("") == k.names.end()) k.names[""] = key_;
  k.names[LowerCase(name)] = name;
  k.values[LowerCase(name)] = raw;
  return Save(keys);
}

bool Registry::ValueExists(const std::string& name) const { return Raw(name).has_value(); }

std::optional<std::string> Registry::ReadString(const std::string& name) const {
  auto raw = Raw(name);
  // Position 0 makes rfind test the prefix only. An empty string is stored as "s:" and reads back
  // as empty, not as missing.
  if (!raw || raw->rfind("s:", 0) != 0) return std::nullopt;
  return raw->substr(2);
}

std::optional<int32_t> Registry::ReadInteger(const std::string& name) const {
  auto raw = Raw(name);
  if (!raw || raw->rfind("i:", 0) != 0) return std::nullopt;
  // strtoll reports overflow through errno and does not clear it on success, so an old value would
  // look like a failure. "i:" and "i:42x" are refused by the end checks, and the limits narrow the
  // result to 32 bits.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(raw->c_str() + 2, &end, 10);
  if (errno != 0 || end == raw->c_str() + 2 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t>(v);
}

bool Registry::WriteString(const std::string& name, const std::string& value) {
  return WriteRaw(name, "s:" + value);
}

bool Registry::WriteInteger(const std::string& name, int32_t value) {
  return WriteRaw(name, "i:" + std::to_string(value));
}

bool Registry::DeleteValue(const std::string& name) {
  if (key_.empty()) return false;
  std::lock_guard<std::mutex> g(g_registry_lock);
  auto keys = Load();
  auto it = keys.find(LowerCase(key_));
  // When there is nothing to erase, the file is not rewritten. The spelling left in names does no
  // harm to the output, as Save walks the values only.
  if (it == keys.end() || it->second.values.erase(LowerCase(name)) == 0) return false;
  return Save(keys);
}
