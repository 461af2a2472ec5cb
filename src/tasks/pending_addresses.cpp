/*
 * Keeps the list of waiting addresses and splits address texts into lines. The two setters change
 * NotifyWinInfos and NotifyWinInfoQuan together, and PendingAddress checks both before it hands
 * out an entry. The file readers load all bytes first and pass them to ForEachAddressLine, so a
 * file splits just like any other text.
 */
#include "tasks/pending_addresses.h"

#include <fstream>
#include <iterator>

#include "platform/ascii_text.h"
#include "platform/utf8_text.h"
#include "tasks/system_helpers.h"

std::vector<NotifyWinInfo> NotifyWinInfos;
int32_t NotifyWinInfoQuan = 0;
std::string CmdLineListFile;

NotifyWinInfo* PendingAddress(int32_t n) {
  // The count and the array can differ, so both bound n.
  if (n < 1 || n > NotifyWinInfoQuan || n > int32_t(NotifyWinInfos.size())) return nullptr;
  return &NotifyWinInfos[size_t(n - 1)];
}

void SetSinglePendingAddress(const std::string& url, const std::string& referer) {
  // Only the first slot is rewritten; older entries may remain behind it, hidden by the count of
  // 1.
  if (NotifyWinInfos.empty()) NotifyWinInfos.resize(1);
  NotifyWinInfos[0] = NotifyWinInfo{url, referer};
  NotifyWinInfoQuan = 1;
}

void SetPendingAddresses(const std::vector<std::string>& urls) {
  NotifyWinInfos.clear();
  for (const std::string& url : urls) NotifyWinInfos.push_back({url, ""});
  NotifyWinInfoQuan = int32_t(NotifyWinInfos.size());
}

void ForEachAddressLine(std::string_view text, const std::function<bool(std::string_view line)>& take) {
  const std::string_view rest = sqtext::WithoutUtf8Bom(text);
  size_t pos = 0;
  while (pos < rest.size()) {
    // "a\r\n\nb" gives "a", an empty line and "b". At the end of the text the comparison sees
    // nothing, and the step of 1 ends the loop.
    size_t end = rest.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = rest.size();
    if (!take(rest.substr(pos, end - pos))) return;
    // CR LF is one line end.
    pos = end + (rest.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

namespace {

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

std::vector<std::string> ReadListFileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return lines;
  ForEachAddressLine(bytes, [&](std::string_view line) {
    // Copies the line, since the view points into bytes, which dies with this function.
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

bool ListFileReadsEmpty(const std::string& path) {
  std::string bytes;
  if (!IsTextFile(path) || !ReadWholeFile(path, bytes)) return false;
  bool empty = true;
  ForEachAddressLine(bytes, [&](std::string_view line) {
    // Returning the flag stops the walk at the first line with text; a file without lines leaves
    // it true.
    empty = sqtext::Trim(line).empty();
    return empty;
  });
  return empty;
}
