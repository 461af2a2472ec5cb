/*
 * Turns the parameters of one connection pass into the text of its GET. Two builders, one for the
 * player's request and one for a plain browser-style request, share the same request line and pass
 * their finished lines through one escaping step. The caller picks the builder by testing the
 * task's address, logs the lines, then joins them for sending. No state is kept between calls.
 */
#include "stream/wm/mmsh_request.h"

#include <utility>

#include "engine/http_client.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/url_authority.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"

namespace {

const char* const ClientGuid = "{8F388341-8799-4998-A806-B791097C9337}";

std::string RequestLine(const TMmshRequestParams& p) {
  const char* version = p.HeaderOnlyDone ? " HTTP/1.0" : " HTTP/1.1";
  if (p.UseProxy) {
    const std::string bare = UrlForRequest(p.SourceURL);
    const size_t cut = bare.find("://");
    const std::string rest = cut == std::string::npos ? bare : bare.substr(cut + 3);
    const size_t path = sqtext::UrlAuthorityAt(rest, 0).End;
    const std::string target = rest.substr(0, path) + HttpRequestTarget(rest.substr(path));
    return "GET http://" + TVoskThread::EscapeUrl(target) + version;
  }
  return "GET " + TVoskThread::EscapeUrl(HttpRequestTarget(p.UrlPath)) + version;
}

// The address, its host and the referrer may hold control bytes: each goes as "%XX", in the
// lines logged and sent alike.
std::vector<std::string> LineSafe(std::vector<std::string> lines) {
  // Must run before JoinRequestLines: a CR or LF inside a value would otherwise split its line,
  // and the joined text's own line ends would be escaped too.
  for (std::string& line : lines) line = EscapeControlBytes(line);
  return lines;
}

}  // namespace

std::vector<std::string> BuildMmshRequestLines(const TMmshRequestParams& p) {
  std::vector<std::string> l;
  l.push_back(RequestLine(p));
  l.push_back("Accept: */*");
  l.push_back("User-Agent: NSPlayer/9.0.0.2980");
  l.push_back("Host: " + HttpHostField(p.UrlHost, p.UrlPort));
  if (!p.Referer.empty()) l.push_back("Referer: " + p.Referer);
  l.push_back("X-Accept-Authentication: NTLM, Digest, Basic");
  l.push_back(std::string("Pragma: xClientGUID=") + ClientGuid);
  if (!p.HeaderOnlyDone) {
    l.push_back("Pragma: version11-enabled=1");
    l.push_back("Pragma: no-cache,rate=1.000000,stream-time=0");
    l.push_back("Pragma: packet-pair-experiment=1");
    l.push_back("Pragma: pipeline-experiment=1");
    l.push_back("Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.predstrm");
  } else {
    // In milliseconds; the session passes one less than the segment's start, so a segment at 5000
    // asks from 4999.
    l.push_back("Pragma: no-cache,rate=1.000000,stream-time=" + std::to_string(p.HaveSegment ? p.SegStart : 0));
    l.push_back("Pragma: xPlayStrm=1");
    const int32_t streams = p.AudioQuan + p.VideoQuan;
    l.push_back("Pragma: stream-switch-count=" + std::to_string(streams));
    std::string entries = "Pragma: stream-switch-entry=";
    // Streams are numbered from 1: one audio and one video stream give a count of 2 and "ffff:1:0
    // ffff:2:0 ".
    for (int32_t n = 1; n <= streams; ++n) entries += "ffff:" + std::to_string(n) + ":0 ";
    l.push_back(entries);
  }
  l.push_back("Accept-Language: zh-CN, *;q=0.1");
  return LineSafe(std::move(l));
}

// Carries no start time, stream list or referrer; HeaderOnlyDone changes only the HTTP version
// here.
std::vector<std::string> BuildPlainStreamRequestLines(const TMmshRequestParams& p) {
  std::vector<std::string> l;
  l.push_back(RequestLine(p));
  l.push_back("Accept: */*");
  l.push_back("User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)");
  l.push_back("Connection: Keep-Alive");
  l.push_back("Pragma: no-cache");
  l.push_back("Host: " + HttpHostField(p.UrlHost, p.UrlPort));
  l.push_back("Accept-Language: zh-CN, *;q=0.1");
  return LineSafe(std::move(l));
}

std::string JoinRequestLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out + "\r\n";
}

bool IsLoopbackPlayerUrl(const std::string& url) {
  for (const char* player : {"http://127.0.0.1:18988", "http://127.0.0.1:8902", "http://127.0.0.1:8901"})
    if (sqtext::StartsWithNoCase(url, player)) return true;
  return false;
}
