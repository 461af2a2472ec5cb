#include "engine/reader_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool IsTextFile(const std::string& path) {
  if (!FileExists(path)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool text = true;
  bool ok = ReadBlocks(fd, [&](const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(p[i]);
      if (b < 32 && b != 9 && b != 10 && b != 13 && b != 26) text = false;
    }
    return text;
  });
  ::close(fd);
  return ok && text;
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

int32_t GetUrlProtocolKind(const std::string& url) {
  static const struct {
    const char* prefix;
    int32_t kind;
  } kSchemes[] = {{"http://", 0}, {"ftp://", 1},   {"mms://", 2},   {"mmst://", 2},
                  {"mmsh://", 2}, {"mmsu://", 2},  {"rtsp://", 5},  {"pnm://", 5},
                  {"rtmp://", 7}, {"rtmpt://", 7}, {"rtmpe://", 7}};
  for (const auto& s : kSchemes) {
    if (StartsWithNoCase(url, s.prefix)) return s.kind;
  }
  return -1;
}

void SplitUrlSchemeHost(const std::string& url, std::string& scheme, std::string& host) {
  scheme.clear();
  host.clear();
  if (url.empty()) return;
  size_t auth = 0;
  size_t sep = url.find("://");
  if (sep != std::string::npos) {
    scheme = url.substr(0, sep);
    auth = sep + 3;
  } else if (url[0] == '/') {
    scheme = "http";
    if (url.size() > 1 && url[1] != '/') return;
    auth = 1;
  } else {
    static const char* const kPrefixes[] = {"http:", "ftp:",  "mms:",   "mmsu:", "mmst:",
                                            "rtsp:", "rtmp:", "rtmpt:", "pnm:"};
    bool matched = false;
    for (const char* p : kPrefixes) {
      std::string prefix(p);
      if (!StartsWithNoCase(url, prefix)) continue;
      size_t n = prefix.size();
      scheme = LowerCase(prefix.substr(0, n - 1));
      if (url.size() > n + 1 && url[n + 1] != '/') return;
      auth = n + 1;
      matched = true;
      break;
    }
    if (!matched && StartsWithNoCase(url, "mailto:")) {
      scheme = "mailto";
      auth = url.find(':') + 1;
    }
  }
  std::string rest = From(url, auth);
  size_t path_at = rest.find_first_of("/?");
  std::string authority = path_at == std::string::npos ? rest : rest.substr(0, path_at);
  size_t c = authority.rfind(':');
  size_t a = authority.rfind('@');
  if (a == std::string::npos && c == std::string::npos) {
    host = authority;
  } else if (c != std::string::npos && (a == std::string::npos || a < c)) {
    size_t start = a == std::string::npos ? 0 : a + 1;
    host = authority.substr(start, c - start);
  } else {
    host = authority.substr(a + 1);
  }
}

int64_t HexToInt64(const std::string& s) {
  std::string t = UpperCase(s);
  if (!t.empty() && t.back() == 'H') t.pop_back();
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return 0;
    }
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return static_cast<int64_t>(v);
}

std::string UnescapeUrl(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      std::string group = s.substr(i + 1, 2);
      out.push_back(static_cast<char>(HexToInt64(group) & 0xFF));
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
