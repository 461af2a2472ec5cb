#include "tasks/rtmp_address.h"

#include "platform/ascii_text.h"
#include "platform/number_text.h"
#include "platform/url_authority.h"
#include "tasks/url_parse.h"

namespace {

using sqtext::Trim;

// Cuts "tag value" off the end of url into value; false when the tag does not occur.
bool CutDecoration(std::string& url, const char* tag, std::string& value) {
  const size_t at = url.find(tag);
  if (at == std::string::npos) return false;
  value = Trim(std::string_view(url).substr(at + std::char_traits<char>::length(tag)));
  url = Trim(std::string_view(url).substr(0, at));
  return true;
}

// The port as the sockets read it (decimal digits, leading zeros and all); 1935 for a text that
// is not digits. Digits above 65535 give -1, which the library refuses.
int32_t PortOr1935(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return DefaultRtmpPort;
  return sqtext::PortNumber(text);
}

// "[login@]host[:port]/app..." after the scheme of a decorated address's URL part.
void SplitHostPart(std::string hostPart, TRtmpAddress& a) {
  hostPart.erase(0, sqtext::UrlAuthorityAt(hostPart, 0).Host);
  const size_t slash = hostPart.find('/');
  if (slash != std::string::npos) {
    a.App = hostPart.substr(slash + 1);
    hostPart.resize(slash);
  }
  const size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    a.Host = hostPart.substr(0, colon);
    a.Port = PortOr1935(hostPart.substr(colon + 1));
  } else {
    a.Host = hostPart;
  }
}

}  // namespace

TRtmpAddress SplitRtmpAddress(const std::string& sourceUrl) {
  TRtmpAddress a;
  std::string url = sourceUrl;
  CutDecoration(url, "<objectEncoding>", a.ObjectEncoding);
  CutDecoration(url, "<pageUrl>", a.PageUrl);
  CutDecoration(url, "<swfUrl>", a.SwfUrl);
  if (CutDecoration(url, "<playpath>", a.Playpath)) {
    a.UrlPart = url;
    for (const char* scheme : {"rtmp://", "rtmpt://", "rtmpe://"}) {
      if (sqtext::StartsWithNoCase(url, scheme)) {
        SplitHostPart(url.substr(std::char_traits<char>::length(scheme)), a);
        break;
      }
    }
    return a;
  }
  const size_t last = url.rfind('/');
  a.UrlPart = last == std::string::npos ? std::string() : url.substr(0, last + 1);
  a.Playpath = last == std::string::npos ? url : url.substr(last + 1);
  std::string scheme, user, password, port, path;
  ParseUrl(a.UrlPart, scheme, user, password, a.Host, port, path);
  a.Port = port.empty() ? DefaultRtmpPort : PortOr1935(port);
  return a;
}
