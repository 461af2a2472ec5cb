#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ftp_reply.h"

// What an FTP server writes on the control connection, split into lines as the client splits
// it: every reply taken ends a line with its code, and its 227 and 213 texts are read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int replyCode = 0;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int code = 0;
    if (TakeFtpReplyLine(line, replyCode, code)) {
      if (code < 100 || code > 999 || replyCode != 0) std::abort();
      if (line.compare(0, 3, std::to_string(code)) != 0) std::abort();
      uint16_t port = 0;
      if (ParsePasvReply(line.substr(3), port) && port == 0) std::abort();
      int64_t v = -1;
      if (ParseFtpSize(line.size() > 4 ? line.substr(4) : std::string(), v) &&
          (v < 0 || line.find(std::to_string(v)) == std::string::npos))
        std::abort();
    } else if (replyCode != 0 && (replyCode < 100 || replyCode > 999)) {
      std::abort();
    }
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return 0;
}
