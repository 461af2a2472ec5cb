/*
 * Turns control-connection text into numbers, without I/O or state of its own. Lines go one by one
 * through TakeFtpReplyLine, which reads codes with FtpReplyCodeAt and keeps an open multi-line
 * reply's code in the caller's replyCode. The two number parsers work on the text of single
 * replies and reject malformed input by returning false.
 */
#include "platform/ftp_reply.h"

bool FtpReplyCodeAt(const std::string& line, int& code) {
  if (line.size() < 3) return false;
  for (int i = 0; i < 3; ++i)
    if (line[i] < '0' || line[i] > '9') return false;
  code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  // code is already written here, so "099" returns false yet leaves 99 in it.
  return code >= 100;
}

bool ParsePasvReply(const std::string& text, uint16_t& port) {
  size_t p = text.find('(');
  if (p == std::string::npos) {
    // No brackets: the numbers follow the code.
    p = 3;
    while (p < text.size() && (text[p] < '0' || text[p] > '9')) ++p;
  } else {
    ++p;
  }
  int nums[6];
  for (int i = 0; i < 6; ++i) {
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
    int v = 0;
    int digits = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      v = v * 10 + (text[p] - '0');
      // Three digits at most keep v below 1000 before the range test.
      if (++digits > 3) return false;
      ++p;
    }
    if (v > 255) return false;
    nums[i] = v;
    while (p < text.size() && text[p] == ' ') ++p;
    if (i < 5) {
      if (p >= text.size() || text[p] != ',') return false;
      ++p;
    }
  }
  // The first four numbers are checked but dropped; "19,137" at the end gives 19 * 256 + 137 =
  // 5001.
  port = static_cast<uint16_t>(nums[4] * 256 + nums[5]);
  return port != 0;
}

bool ParseFtpSize(const std::string& text, int64_t& out) {
  size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  size_t end = text.size();
  while (end > p && (text[end - 1] == ' ' || text[end - 1] == '\r')) --end;
  if (p >= end || end - p > 19) return false;
  int64_t v = 0;
  for (size_t i = p; i < end; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // Tested before multiplying, so v cannot overflow.
    if (v > (INT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool TakeFtpReplyLine(const std::string& line, int& replyCode, int& code) {
  if (replyCode == 0) {
    if (!FtpReplyCodeAt(line, code)) return false;  // not a reply line
    // "230-Hello" opens a reply that "230 Done" ends; other lines between them are text.
    if (line.size() > 3 && line[3] == '-') {
      replyCode = code;
      return false;
    }
    return true;
  }
  // Inside a multi-line reply: it ends with the same code and a blank (or nothing).
  if (FtpReplyCodeAt(line, code) && code == replyCode && (line.size() == 3 || line[3] == ' ')) {
    replyCode = 0;
    return true;
  }
  return false;
}
