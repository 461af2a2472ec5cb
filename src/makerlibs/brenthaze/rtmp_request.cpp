/*
 * Turns the raw arguments of a call into a checked request, stopping at the first check that fails
 * and returning its reason as text. Text makes null and blank arguments alike, and WholeNumber
 * reads numbers that arrive as text. The guard to compare with is passed in, so checking a request
 * does not itself read the environment.
 */
#include "makerlibs/brenthaze/rtmp_request.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/ascii_text.h"
#include "platform/maker_libraries.h"

namespace brenthaze {

namespace {

std::string Text(const char* p) { return p == nullptr ? std::string() : sqtext::Trim(p); }

std::optional<long long> WholeNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older error would otherwise reject a
  // good number.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
  return v;
}

}  // namespace

int32_t ExpectedGuard() {
  const char* setting = std::getenv("BRENTHAZE_GUARD");
  const std::optional<long long> v = WholeNumber(setting == nullptr ? "" : sqtext::Trim(setting));
  if (v && *v >= INT32_MIN && *v <= INT32_MAX) return static_cast<int32_t>(*v);
  return DefaultRtmpLibraryGuard;
}

std::string MakeRtmpRequest(const RtmpCallArgs& a, int32_t expectedGuard, RtmpRequest& out) {
  // Window and Task go back to 0 here too, so they have to be set after this call; a refusal
  // leaves the request partly filled.
  out = RtmpRequest{};
  if (a.Guard != expectedGuard) return "wrong guard";

  out.Host = Text(a.Host);
  in6_addr addr{};
  if (inet_pton(AF_INET, out.Host.c_str(), &addr) != 1 && inet_pton(AF_INET6, out.Host.c_str(), &addr) != 1)
    return "host is not an IP address: " + out.Host;
  if (a.Port < 1 || a.Port > 65535) return "port out of range: " + std::to_string(a.Port);
  out.Port = a.Port;

  const std::string url = Text(a.Url);
  static const struct {
    const char* Prefix;
    RtmpScheme Scheme;
  } schemes[] = {{"rtmp://", RtmpScheme::Rtmp}, {"rtmpt://", RtmpScheme::Rtmpt}, {"rtmpe://", RtmpScheme::Rtmpe}};
  size_t rest = 0;
  for (const auto& s : schemes) {
    if (sqtext::StartsWithNoCase(url, s.Prefix)) {
      out.Scheme = s.Scheme;
      rest = std::char_traits<char>::length(s.Prefix);
    }
  }
  if (rest == 0 || url.size() == rest || url[rest] == '/') return "not an RTMP address: " + url;
  // The check above ensures a character other than a slash after the scheme, so the search always
  // finds one.
  out.TcUrl = url.substr(0, url.find_last_not_of('/') + 1);
  out.App = Text(a.App);
  if (out.App.empty()) {
    const size_t slash = url.find('/', rest);
    if (slash != std::string::npos) out.App = sqtext::TrimOf(std::string_view(url).substr(slash), "/");
  }

  out.Playpath = Text(a.Playpath);
  if (out.Playpath.empty()) return "no play path";
  out.PageUrl = Text(a.PageUrl);
  out.SwfUrl = Text(a.SwfUrl);
  // An unusable encoding is left unset, not refused: "3" gives 3.0, "70000" nothing.
  if (const std::optional<long long> enc = WholeNumber(Text(a.ObjectEncoding)); enc && *enc >= 0 && *enc <= 65535)
    out.ObjectEncoding = static_cast<double>(*enc);

  // The connect and play commands carry these texts with no escapes.
  for (const std::string* text : {&out.TcUrl, &out.App, &out.Playpath, &out.PageUrl, &out.SwfUrl})
    if (sqtext::HasControlByte(*text)) return "control byte in the address";

  // Not trimmed, unlike the other texts, so spaces around a file name survive.
  out.OutputPath = a.OutputPath == nullptr ? std::string() : std::string(a.OutputPath);
  if (out.OutputPath.empty()) return "no output path";
  out.Live = a.Live != 0;
  out.Resume = a.Resume != 0;
  // A negative value wraps to the upper half of the range: -1 becomes 4294967295.
  out.ResumeStamp = static_cast<uint32_t>(a.ResumeStamp);
  return {};
}

}  // namespace brenthaze
