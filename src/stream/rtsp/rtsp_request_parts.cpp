/*
 * Makes the variable parts of RTSP requests: a bandwidth figure, the SETUP address, and texts and
 * addresses escaped to stay on one line.
 */
#include "stream/rtsp/rtsp_request_parts.h"

#include "platform/ascii_text.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"

int64_t RtspBandwidth(int32_t index) {
  static constexpr int64_t Values[] = {28800, 33600, 57600, 65536, 115200, 262200, 393216, 524300, 786432, 1544000};
  if (index >= 0 && index < 10) return Values[index];
  return 10485800;
}

std::string RtspSetupAddress(const std::string& base, const std::string& control) {
  if (sqtext::StartsWithNoCase(control, "rtsp://")) return control;
  return base + "/" + control;
}

std::string RtspLineSafe(const std::string& text) { return EscapeControlBytes(text); }

std::string RtspRequestAddress(const std::string& url) {
  std::string doubly, escaped;
  EncodeUrlPath(UrlForRequest(url), "gb2312", doubly, escaped);
  // Runs last, on the finished address, so control bytes are caught whatever the path encoding
  // left in.
  return RtspLineSafe(escaped);
}
