/*
 * Reads and edits "key=value" settings in sectioned text files while leaving the other lines as
 * they were. Each lookup or edit loads the whole file into a Document, narrows it to a line range
 * with FindSection and searches that range with FindKey. Edits change the lines in memory and
 * write the whole file back through Save. Nothing is cached between calls, and the integer and
 * boolean methods are built on the string ones.
 */
#include "platform/ini_profile_file.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "platform/path_policy.h"
#include "platform/system_paths.h"

namespace {

// Not recursive: ReadInteger, WriteBool and the like must not hold it when they call the string
// methods, which lock it themselves. All objects share it, whatever their path.
std::mutex g_ini_lock;  // one read-modify-write at a time inside this process

// Text and line ending are kept apart so that a file with mixed endings is written back with each
// line's own.
struct Line {
  std::string text;
  std::string eol;  // "\n", "\r\n" or "" for a last line without one
};

struct Document {
  std::vector<Line> lines;
  std::string eol = "\n";  // for lines we add: the style of the file's first line
};

using sqtext::EqualNoCase;

// Profile files trim blanks and tabs only.
std::string Trim(const std::string& s) { return sqtext::TrimOf(s, " \t"); }

// A file that cannot be opened gives an empty document, so reads fall back to their defaults and a
// write starts from nothing.
Document Load(const std::string& path) {
  Document doc;
  std::ifstream in(path, std::ios::binary);
  if (!in) return doc;
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    Line l;
    if (nl == std::string::npos) {
      l.text = bytes.substr(pos);
      pos = bytes.size();
    } else {
      l.text = bytes.substr(pos, nl - pos);
      l.eol = "\n";
      // Only a CR right before the LF belongs to the line ending; one elsewhere stays in the text.
      if (!l.text.empty() && l.text.back() == '\r') {
        l.text.pop_back();
        l.eol = "\r\n";
      }
      pos = nl + 1;
    }
    doc.lines.push_back(std::move(l));
  }
  if (!doc.lines.empty() && !doc.lines.front().eol.empty()) doc.eol = doc.lines.front().eol;
  return doc;
}

bool Save(const std::string& path, const Document& doc) {
  std::string out;
  for (const auto& l : doc.lines) out += l.text + l.eol;
  return AtomicWriteFile(path, out, 0600);
}

// The name inside "[...]" when the line is a section header.
bool SectionName(const std::string& text, std::string& name) {
  std::string t = Trim(text);
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  // Text after the first "]" is ignored: "[ Main ] x" names "Main".
  name = Trim(t.substr(1, close - 1));
  return true;
}

// Key and raw value of a "key=value" line; comments (";") and lines without "=" are none.
bool KeyLine(const std::string& text, std::string& key, std::string& value) {
  std::string t = Trim(text);
  if (t.empty() || t.front() == ';') return false;
  // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c".
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(text.substr(0, eq));
  value = Trim(text.substr(eq + 1));
  return !key.empty();
}

// Line range [first, end) of the first section of that name; first is its header.
bool FindSection(const Document& doc, const std::string& section, size_t& first, size_t& end,
                 size_t from = 0) {
  std::string name;
  for (size_t i = from; i < doc.lines.size(); ++i) {
    // Names match without regard to case. For the lines "[A]", "x=1", "[B]", a search for "a"
    // gives first 0 and end 2; without a later header, end is the line count.
    if (!SectionName(doc.lines[i].text, name) || !EqualNoCase(name, section)) continue;
    first = i;
    end = i + 1;
    while (end < doc.lines.size() && !SectionName(doc.lines[end].text, name)) ++end;
    return true;
  }
  return false;
}

bool FindKey(const Document& doc, size_t first, size_t end, const std::string& key, size_t& at,
             std::string* value = nullptr) {
  std::string k, v;
  // Starts past the header. With duplicate keys the first one wins, and value is left alone when
  // none matches.
  for (size_t i = first + 1; i < end; ++i) {
    if (KeyLine(doc.lines[i].text, k, v) && EqualNoCase(k, key)) {
      at = i;
      if (value != nullptr) *value = v;
      return true;
    }
  }
  return false;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

// A name holding a separator is used as a path as it stands. Otherwise it is appended directly to
// the folder, so the folder string has to end with its own separator.
std::string IniProfileFile::ResolveName(const std::string& name) {
  if (name.find(PathPolicy::Separator) != std::string::npos) return name;
  return SystemPaths::IniFolder() + name;
}

IniProfileFile::IniProfileFile(const std::string& name) : path_(ResolveName(name)) {}

std::string IniProfileFile::ReadString(const std::string& section, const std::string& key,
                                       const std::string& def) const {
  std::lock_guard<std::mutex> g(g_ini_lock);
  Document doc = Load(path_);
  size_t first = 0, end = 0, at = 0;
  std::string value;
  // The order matters: FindKey needs the range that FindSection fills in. A key that is present
  // with nothing after "=" yields an empty string, not def.
  if (!FindSection(doc, section, first, end) || !FindKey(doc, first, end, key, at, &value))
    return def;
  // A value in matching quotes reads without them.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  // One pair is removed at most; the length test keeps a lone quote from matching itself.
  return value;
}

// The whole value must be a number: "12px" gives def, as do a missing key and an empty value.
int32_t IniProfileFile::ReadInteger(const std::string& section, const std::string& key,
                                    int32_t def) const {
  std::string s = ReadString(section, key, "");
  if (s.empty()) return def;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  // The sign comes before the prefix, so "-$10" is -16. i is at most 1 and s is not empty, which
  // keeps compare within its allowed start positions.
  if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  } else if (s.compare(i, 1, "$") == 0) {
    base = 16;
    i += 1;
  }
  // A bare sign or prefix, such as "-" or "0x", has no digits.
  if (i >= s.size()) return def;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return def;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit, so v fits 32 bits before the next multiplication and the 64-bit
    // product cannot wrap.
    if (v > 0xFFFFFFFFull) return def;
  }
  if (base == 16) {
    // Hexadecimal covers the 32 bits: "$FFFFFFFF" is -1.
    auto u = static_cast<uint32_t>(v);
    int32_t r = static_cast<int32_t>(u);
    // Negated as unsigned, where wrapping is defined: "-$1" becomes 0xFFFFFFFF, which is -1.
    return neg ? static_cast<int32_t>(0u - u) : r;
  }
  // The negative side reaches one further, to -2147483648; the negation is done in 64 bits because
  // 2147483648 does not fit in int32_t.
  if (neg) return v > 2147483648ull ? def : static_cast<int32_t>(-static_cast<int64_t>(v));
  return v > 2147483647ull ? def : static_cast<int32_t>(v);
}

bool IniProfileFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any non-zero number is true, while words such as "yes" are not numbers and give def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniProfileFile::WriteString(const std::string& section, const std::string& key,
                                 const std::string& value) {
  const std::string k = Trim(key);
  // Refuses what would not read back as written: "=" would split the key early, a leading ";"
  // makes a comment, "]" closes the header too soon, and a line break would start a line of its
  // own.
  if (k.empty() || k.find('=') != std::string::npos || k.front() == ';' || k.front() == '[' ||
      HasLineBreak(key) || HasLineBreak(section) || section.find(']') != std::string::npos ||
      HasLineBreak(value))
    return false;
  std::lock_guard<std::mutex> g(g_ini_lock);
  Document doc = Load(path_);
  size_t first = 0, end = 0, at = 0;
  if (FindSection(doc, section, first, end)) {
    if (FindKey(doc, first, end, key, at)) {
      Line& l = doc.lines[at];
      // Keeps the key's spelling from the file and the line's ending, but drops blanks around "=":
      // "Name = old" becomes "Name=new". Later duplicates stay untouched.
      l.text = Trim(l.text.substr(0, l.text.find('='))) + "=" + value;
    } else {
      // After the section's last non-blank line, so that blank lines before the next section stay.
      size_t insert = end;
      while (insert > first + 1 && Trim(doc.lines[insert - 1].text).empty()) --insert;
      // The file's last line may lack a line break; without one the new key would be glued to it.
      if (doc.lines[insert - 1].eol.empty()) doc.lines[insert - 1].eol = doc.eol;
      // For "[A]", "x=1", a blank line and "[B]", end is 3 and insert steps back to 2, right after
      // "x=1".
      doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insert),
                       Line{k + "=" + value, doc.eol});
    }
  } else {
    // A new section goes at the end of the file, parted by one blank line unless the last line is
    // blank already or the file is empty.
    if (!doc.lines.empty()) {
      if (doc.lines.back().eol.empty()) doc.lines.back().eol = doc.eol;
      if (!Trim(doc.lines.back().text).empty()) doc.lines.push_back(Line{"", doc.eol});
    }
    doc.lines.push_back(Line{"[" + section + "]", doc.eol});
    doc.lines.push_back(Line{k + "=" + value, doc.eol});
  }
  return Save(path_, doc);
}

bool IniProfileFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniProfileFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  // Written as digits because ReadBool goes through ReadInteger.
  return WriteString(section, key, value ? "1" : "0");
}

bool IniProfileFile::SectionExists(const std::string& section) const {
  std::lock_guard<std::mutex> g(g_ini_lock);
  Document doc = Load(path_);
  size_t first = 0, end = 0;
  // A section counts as existing only if it holds a key line; a bare header or one followed by
  // comments does not.
  if (!FindSection(doc, section, first, end)) return false;
  std::string k, v;
  for (size_t i = first + 1; i < end; ++i)
    if (KeyLine(doc.lines[i].text, k, v)) return true;
  return false;
}

bool IniProfileFile::ValueExists(const std::string& section, const std::string& key) const {
  std::lock_guard<std::mutex> g(g_ini_lock);
  Document doc = Load(path_);
  size_t first = 0, end = 0, at = 0;
  // True for a key with an empty value too, which ReadString alone cannot tell from a missing key
  // with an empty default.
  return FindSection(doc, section, first, end) && FindKey(doc, first, end, key, at);
}

bool IniProfileFile::EraseSection(const std::string& section) {
  std::lock_guard<std::mutex> g(g_ini_lock);
  Document doc = Load(path_);
  size_t first = 0, end = 0;
  bool changed = false;
  // Removes every section of that name. The search restarts from the top because erasing shifts
  // the line numbers, and it ends since each pass takes out a header.
  while (FindSection(doc, section, first, end)) {
    // Blank lines that part it from the next section stay.
    while (end > first + 1 && Trim(doc.lines[end - 1].text).empty()) --end;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(first),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
    changed = true;
  }
  // Nothing to erase counts as success and leaves the file unwritten.
  return !changed || Save(path_, doc);
}

bool IniProfileFile::DeleteKey(const std::string& section, const std::string& key) {
  std::lock_guard<std::mutex> g(g_ini_lock);
  Document doc = Load(path_);
  size_t first = 0, end = 0, at = 0;
  if (!FindSection(doc, section, first, end)) return true;
  bool changed = false;
  // Removes duplicates of the key as well, but just within the first section of that name.
  while (FindKey(doc, first, end, key, at)) {
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(at));
    // The range shrinks with the erased line; otherwise it would creep into the next section and
    // could delete the same key there.
    --end;
    changed = true;
  }
  return !changed || Save(path_, doc);
}
