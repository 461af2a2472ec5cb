/*
 * Builds mailto links for the support address and opens them through the shell service. Subject
 * and body are encoded separately, so an "&" inside either becomes "%26" and cannot start a new
 * field.
 */
#include "app/shell/support_mail.h"

#include <cstdio>

#include "platform/services.h"

namespace {

std::string PercentEncodeMailText(const std::string& text) {
  std::string out;
  // Must be unsigned: a negative char would print as more than two hex digits. A blank gives
  // "%20", and the four-byte buffer just holds "%", two digits and the zero.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::string SupportMailLink(const std::string& subject, const std::string& body) {
  std::string link = std::string("mailto:") + SupportMailAddress + "?subject=" + PercentEncodeMailText(subject);
  if (!body.empty()) link += "&body=" + PercentEncodeMailText(body);
  return link;
}

void OpenMailThroughShell(const std::string& link) {
  try {
    GetShellService()->Open(link);
  } catch (...) {
    // No mail program, or the desktop refused: nothing opens.
  }
}
