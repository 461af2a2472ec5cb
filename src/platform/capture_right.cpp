/*
 * Finds out whether the process may open raw sockets and words the message for when it may not.
 * HasRawCaptureRight reads the kernel's status text, has ParseEffectiveCaps turn the mask line
 * into a number and tests one bit of it.
 */
#include "platform/capture_right.h"

#include <linux/capability.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

bool ParseEffectiveCaps(std::string_view statusText, uint64_t& caps) {
  constexpr std::string_view kKey = "CapEff:";
  size_t pos = 0;
  while (pos < statusText.size()) {
    size_t end = statusText.find('\n', pos);
    if (end == std::string_view::npos) end = statusText.size();
    std::string_view line = statusText.substr(pos, end - pos);
    pos = end + 1;
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    // Sixteen hexadecimal digits fill the 64-bit result exactly; a longer number would push its
    // top digits out.
    if (line.empty() || line.size() > 16) return false;
    uint64_t v = 0;
    for (char c : line) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = (v << 4) | static_cast<uint64_t>(d);
    }
    // The caller's value is set on success alone; a failed parse leaves it as it was.
    caps = v;
    return true;
  }
  return false;
}

bool HasRawCaptureRight() {
  std::ifstream in("/proc/self/status");
  std::stringstream text;
  text << in.rdbuf();
  uint64_t caps = 0;
  // Without a readable mask, being root stands in for the capability.
  if (!ParseEffectiveCaps(text.str(), caps)) return geteuid() == 0;
  return (caps >> CAP_NET_RAW) & 1;
}

std::string RunningProgramPath() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string NoCaptureRightText(const std::string& programPath) {
  const std::string program = programPath.empty() ? "sonorquill" : programPath;
  return "Capturing needs the right to watch network traffic (raw sockets), which this "
         "program does not have.\r\nRun it as root, or give it that right once with:\r\n"
         "  sudo setcap cap_net_raw+ep '" + program + "'";
}
