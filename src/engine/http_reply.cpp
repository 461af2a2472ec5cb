#include "engine/http_reply.h"

#include <limits>

#include "tasks/ascii_text.h"
#include "tasks/local_names.h"
#include "tasks/task_clock.h"
#include "tasks/url_parse.h"

using namespace sqtext;

bool IsLiveLengthText(const std::string& line, bool icyReply) {
  if (Contains(line, "2147483647")) return true;
  return icyReply && Contains(line, "220000000");
}

int32_t HttpStatusOfLine(const std::string& line) { return ReplyIntOrZero(Trim(Copy(line, 9, 3))); }

bool IsHttpErrorStatusLine(const std::string& upperTrimmed) {
  const std::string head = Copy(upperTrimmed, 0, 10);
  return head == "HTTP/1.0 4" || head == "HTTP/1.1 4" || head == "HTTP/1.0 5" || head == "HTTP/1.1 5";
}

std::string HeaderValueOf(const std::string& line) {
  size_t c = line.find(':');
  if (c == std::string::npos) return {};
  return Trim(Copy(line, c + 1));
}

bool ParseReplySize(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

int32_t ReplyIntOrZero(const std::string& text) {
  std::string t = Trim(text);
  bool negative = false;
  size_t i = 0;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return 0;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (t[i] - '0');
    if (v > std::numeric_limits<int32_t>::max()) return 0;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

std::string DispositionNameOf(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return {};
  std::string name = Trim(Copy(line, eq + 1));
  size_t semi = name.find(';');
  if (semi != std::string::npos) name = Trim(name.substr(0, semi));
  return name;
}

std::string MakeSafeReplyName(const std::string& text) {
  std::string s = MakeSafeName(text);
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) continue;
    r += c;
  }
  while (r.find("..") != std::string::npos) r = ReplaceAll(r, "..", ".");
  r = Trim(r);
  if (r == ".") r.clear();
  return r;
}

std::string AddTimeDatePrefixes(const std::string& name, const std::tm& now, bool addTime, bool addDate) {
  std::string n = name;
  if (addTime) n = FormatTaskClock(now) + "-" + n;
  if (addDate) n = FormatTaskDate(now) + "-" + n;
  return n;
}

std::string GetBaseUrl(const std::string& url) {
  std::string scheme, user, password, host, port, path;
  ParseUrl(url, scheme, user, password, host, port, path);
  std::string dir;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) dir = path.substr(0, slash);
  return "http://" + host + dir;
}

std::string UpperExtOf(const std::string& name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return UpperCase(name.substr(dot));
}
