#include "engine/reader_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tasks/url_escape.h"

namespace reader_text {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads the whole descriptor in blocks, handing each block to fn; false on a read error.
bool ReadBlocks(int fd, const std::function<bool(const char*, size_t)>& fn) {
  char buf[64 * 1024];
  while (true) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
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

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string UpperCase(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

std::string LowerCase(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

std::string From(const std::string& s, size_t pos) {
  return pos >= s.size() ? std::string() : s.substr(pos);
}

std::string UpTo(const std::string& s, char stop) {
  size_t q = s.find(stop);
  return q == std::string::npos ? std::string() : s.substr(0, q);
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string ReplaceAllNoCase(const std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  std::string lower_s = LowerCase(s);
  std::string lower_from = LowerCase(from);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = lower_s.find(lower_from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

std::string UnescapeUrl(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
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
