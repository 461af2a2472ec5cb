/*
 * Streams text files line by line and supplies the small string helpers the readers share.
 * ForEachLine drives the block reader, assembles lines across block borders and passes each to a
 * callback; ReadTextLines is the same walk with a callback that collects. Trimming, case, prefix
 * and replace calls forward to sqtext, while the cuts and the URL unescape are done here.
 */
#include "engine/reader_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "tasks/url_escape.h"

namespace reader_text {

namespace {

// Reads the whole descriptor in blocks, handing each block to fn; false on a read error.
bool ReadBlocks(int fd, const std::function<bool(const char*, size_t)>& fn) {
  char buf[64 * 1024];
  while (true) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      // A signal can interrupt read before it delivers anything, so the call is repeated instead
      // of failing the file.
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!fn(buf, static_cast<size_t>(got))) return true;
  }
}

}  // namespace

bool ForEachLine(const std::string& path, const std::function<bool(const std::string&)>& fn) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string line;
  // Kept outside the block callback, as a CR may end one block and its LF begin the next; the pair
  // must still count as one break, with no empty line between.
  bool after_cr = false;
  bool go_on = true;
  bool ok = ReadBlocks(fd, [&](const char* p, size_t n) {
    for (size_t i = 0; i < n && go_on; ++i) {
      char c = p[i];
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = false;
      if (c == '\r' || c == '\n') {
        after_cr = c == '\r';
        go_on = fn(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return go_on;
  });
  ::close(fd);
  if (!ok) return false;
  // The last line may lack a break. Empty text here means there is no unfinished line, so nothing
  // extra is reported.
  if (go_on && !line.empty()) fn(line);
  return true;
}

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  return ForEachLine(path, [&](const std::string& l) {
    lines.push_back(l);
    return true;
  });
}

std::string Trim(const std::string& s) { return sqtext::Trim(s); }

std::string UpperCase(std::string s) { return sqtext::UpperCase(s); }

std::string LowerCase(std::string s) { return sqtext::LowerCase(s); }

bool StartsWith(const std::string& s, const std::string& prefix) { return sqtext::StartsWith(s, prefix); }

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return sqtext::StartsWithNoCase(s, prefix);
}

std::string From(const std::string& s, size_t pos) {
  // substr throws when pos is beyond the size, hence the test first.
  return pos >= s.size() ? std::string() : s.substr(pos);
}

std::string UpTo(const std::string& s, char stop) {
  size_t q = s.find(stop);
  return q == std::string::npos ? std::string() : s.substr(0, q);
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  return sqtext::ReplaceAll(s, from, to);
}

std::string ReplaceAllNoCase(const std::string& s, const std::string& from, const std::string& to) {
  return sqtext::ReplaceAllNoCase(s, from, to);
}

std::string UnescapeUrl(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // In "a%20b" the group is "20", giving a blank, and i then skips both digits. A "%" in last
      // place takes an empty group, as substr accepts a start equal to the size.
      std::string group = s.substr(i + 1, 2);
      out.push_back(static_cast<char>(::HexToInt64(group) & 0xFF));
      i += group.size();
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace reader_text
