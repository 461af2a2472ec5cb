/*
 * Turns a metalink document into a list of files with their addresses. ReadMetalinkFile copies the
 * task's path under the lock, checks and loads the file, and hands the text to ParseMetalink,
 * which walks the parsed tree and has ReadFile build the entries. One walk serves both document
 * layouts, told apart by the elements met and not by a version.
 */
#include "engine/metalink_reader.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "platform/ascii_text.h"
#include "platform/xml_document.h"
#include "tasks/safe_base_name.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

std::string LocalName(const std::string& name) {
  size_t colon = name.find(':');
  return sqtext::LowerCase(colon == std::string::npos ? name : name.substr(colon + 1));
}

// want must be lower case and without a prefix, since it is compared with LocalName's result; the
// first match wins.
std::string Attribute(const XmlNode& n, const char* want) {
  for (int i = 0; i < n.AttributeCount(); ++i)
    if (LocalName(n.AttributeName(i)) == want) return n.AttributeValue(i);
  return {};
}

bool IsAddress(const std::string& url) {
  if (url.find("://") == std::string::npos) return false;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and be
  // refused as a control character.
  for (char c : url)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) return false;
  return true;
}

void ReadFile(const XmlNode& file, std::vector<TMetalinkFile>& out) {
  if (out.size() >= MetalinkMaxFiles) return;
  TMetalinkFile f;
  f.Name = SafeBaseName(Attribute(file, "name"));
  auto take = [&f](const XmlNode& url) {
    if (f.Urls.size() >= MetalinkMaxUrls) return;
    std::string text = sqtext::Trim(url.Value());
    if (IsAddress(text)) f.Urls.push_back(std::move(text));
  };
  for (int i = 0; i < file.NodeCount(); ++i) {
    const XmlNode* c = file.Nodes(i);
    const std::string name = LocalName(c->Name());
    if (name == "url") {
      take(*c);  // RFC 5854: addresses straight below "file"
    } else if (name == "resources") {
      for (int k = 0; k < c->NodeCount(); ++k)
        if (LocalName(c->Nodes(k)->Name()) == "url") take(*c->Nodes(k));
    }
  }
  // The entry is added even without a usable name or address, so callers must expect either to be
  // empty.
  out.push_back(std::move(f));
}

}  // namespace

std::vector<TMetalinkFile> ParseMetalink(std::string_view text) {
  std::vector<TMetalinkFile> out;
  if (text.size() > MetalinkMaxBytes) return out;
  XmlDocument doc;
  if (!doc.LoadFromString(text) || doc.Root() == nullptr) return out;
  const XmlNode& root = *doc.Root();
  if (LocalName(root.Name()) != "metalink") return out;
  for (int i = 0; i < root.NodeCount(); ++i) {
    const XmlNode* c = root.Nodes(i);
    const std::string name = LocalName(c->Name());
    if (name == "file") {
      ReadFile(*c, out);  // RFC 5854
    } else if (name == "files") {
      for (int k = 0; k < c->NodeCount(); ++k)
        if (LocalName(c->Nodes(k)->Name()) == "file") ReadFile(*c->Nodes(k), out);
    }
  }
  return out;
}

std::vector<TMetalinkFile> ReadMetalinkFile(int32_t taskNo) {
  std::string path;
  {
    // The path is copied out so that reading and parsing do not hold the lock.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo* t = TaskAtLocked(taskNo);
    if (t == nullptr) return {};
    path = t->LocalPath;
  }
  // The size is checked before loading; ParseMetalink checks the loaded text again, which covers a
  // file that grew meanwhile.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      uint64_t(st.st_size) > MetalinkMaxBytes)
    return {};
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseMetalink(text);
}
