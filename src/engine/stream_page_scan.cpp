/*
 * Finds the stream address and song title in a downloaded page and lists sample links.
 * ExtractStreamUrlFromPage takes the page's path from the task record, ScanStreamUrlPage reads the
 * whole file, and ScanStreamUrlText walks its lines up to the first one with the stream tag. The
 * found flag travels back so that the task's title changes only when such a line was there.
 */
#include "engine/stream_page_scan.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/ascii_text.h"
#include "tasks/system_helpers.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

using namespace sqtext;

std::string SampleLinksHost;

namespace {

constexpr const char* kStreamUrlTag = "\"streamurl\":\"";
constexpr const char* kNameTag = "\"name\":\"";

// The text after tag to the end of the line, trimmed and cut before its first quotation mark;
// empty when the line has no tag or the text no quotation mark.
std::string QuotedAfter(const std::string& line, const char* tag) {
  size_t p = FindNoCase(line, tag);
  if (p == std::string::npos) return {};
  std::string rest = Trim(line.substr(p + std::string(tag).size()));
  size_t q = rest.find('"');
  if (q == std::string::npos) return {};
  return rest.substr(0, q);
}

std::string CleanTitle(const std::string& raw) {
  std::string t = ReplaceAllNoCase(raw, "&amp;quot;", " ");
  std::string out;
  for (char c : t) {
    switch (c) {
      case '/': case '\\': case ':': case '?': case '"': case '<': case '>': case '|': case '*':
        break;
      default:
        out += c;
    }
  }
  if (out.size() > 250) out.resize(250);
  return out;
}

}  // namespace

std::string ScanStreamUrlText(const std::string& text, std::string& title, bool& found) {
  found = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string::npos) e = text.size();
    std::string line = Trim(text.substr(i, e - i));
    i = e + 1;
    // A CR LF pair counts as one line end; a lone CR or LF ends a line too.
    if (e < text.size() && text[e] == '\r' && i < text.size() && text[i] == '\n') ++i;
    if (line.empty() || FindNoCase(line, kStreamUrlTag) == std::string::npos) continue;
    // The first tagged line ends the scan even if its address has no closing quotation mark: found
    // is then true with an empty address. A line with "name":"A/B" and "streamurl":"x" gives title
    // AB and address x.
    found = true;
    title = CleanTitle(QuotedAfter(line, kNameTag));
    return QuotedAfter(line, kStreamUrlTag);
  }
  return {};
}

std::string ScanStreamUrlPage(const std::string& pagePath, std::string& title, bool& found) {
  found = false;
  std::ifstream in(pagePath, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ScanStreamUrlText(text, title, found);
}

std::string ExtractStreamUrlFromPage(int32_t taskNo) {
  if (taskNo <= 0) return {};
  std::string path;
  // Only the path is copied under WithTask, so the file is read without holding the record.
  if (!WithTask(taskNo, [&](const DownTaskInfo& t) { path = t.LocalPath; })) return {};
  std::string title;
  bool found = false;
  std::string url = ScanStreamUrlPage(path, title, found);
  if (found) WithTask(taskNo, [&](DownTaskInfo& t) { t.PageTitle = title; });
  return url;
}

void ClearUrlCache() {}

std::vector<std::string> GetSampleLinks(const std::string& path) {
  std::vector<std::string> links;
  if (SampleLinksHost.empty() || !IsTextFile(path)) return links;
  for (const char* name : {"/1.flv", "/2.flv", "/3.flv"})
    links.push_back("http://" + SampleLinksHost + name);
  return links;
}
