/*
 * Chooses the address a request goes to and puts together its complete text, sending nothing and
 * keeping nothing between calls. The caller picks an address with WmRtspDescribeAddress or
 * WmRtspControlAddress and hands it to a builder with a CSeq it counts itself and the values of
 * earlier replies. Each text closes with an empty line, which ends the RTSP head; no request
 * carries a body.
 */
#include "stream/wm/rtsp_request.h"

namespace {

constexpr const char* UserAgent = "User-Agent: WMPlayer/9.0.0.2991 guid/3300AD50-2C39-46C0-AE0A-8038C077EF16\r\n";
constexpr const char* Common =
    "Accept-Charset: UTF-8, *;q=0.1\r\n"
    "X-Accept-Authentication: Negotiate, NTLM, Digest, Basic\r\n"
    "Accept-Language: en-us, *;q=0.1\r\n";

// The server's values go back with their control bytes escaped, as the addresses do.
std::string SessionLine(const std::string& session) {
  // An empty session gives no line at all, so the first SETUP goes out without one.
  return session.empty() ? std::string() : "Session: " + RtspLineSafe(session) + "\r\n";
}

bool IsStation(const TWmRtspAddresses& a) { return !a.CategoryKey.empty() && a.CategoryKey[0] == '!'; }

}  // namespace

std::string WmRtspAddress(const std::string& url) {
  const std::string named = RtspRequestAddress(url);
  const size_t at = named.find("://");
  return at == std::string::npos ? named : "rtsp" + named.substr(at);
}

std::string WmRtspDescribeAddress(const TWmRtspAddresses& a) {
  if (!a.RedirectURL.empty()) return WmRtspAddress(a.RedirectURL);
  if (IsStation(a) && !a.StationURL.empty()) return WmRtspAddress(a.StationURL);
  return WmRtspAddress(a.SourceURL);
}

std::string WmRtspControlAddress(const TWmRtspAddresses& a) {
  // The description's control address wins over the redirect and the source address; a station
  // address wins over it, but only without a redirect.
  if (!a.RedirectURL.empty()) return WmRtspAddress(!a.SdpControlURL.empty() ? a.SdpControlURL : a.RedirectURL);
  if (IsStation(a) && !a.StationURL.empty()) return WmRtspAddress(a.StationURL);
  return WmRtspAddress(!a.SdpControlURL.empty() ? a.SdpControlURL : a.SourceURL);
}

std::string BuildWmRtspDescribe(const std::string& address, int32_t cseq) {
  return "DESCRIBE " + address + " RTSP/1.0\r\n" + "CSeq: " + std::to_string(cseq) + "\r\n" + UserAgent +
         "Accept: application/sdp\r\n" + Common +
         "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.eosmsg, "
         "com.microsoft.wm.predstrm\r\n\r\n";
}

std::string BuildWmRtspGetParameter(const std::string& address, int32_t cseq, bool keepAlive,
                                    const std::string& session) {
  std::string r = "GET_PARAMETER " + address + " RTSP/1.0\r\n";
  if (!keepAlive) r += "Content-Length: 0\r\n";
  r += "CSeq: " + std::to_string(cseq) + "\r\n" + UserAgent + Common;
  // session is used in the keep-alive form only; the other form is sent before a SETUP has brought
  // one.
  r += keepAlive ? "Session: " + RtspLineSafe(session) + "\r\n"
                 : std::string("Content-Type: application/x-rtsp-packetpair\r\n");
  return r + "\r\n";
}

std::string BuildWmRtspSetup(const std::string& address, int32_t cseq, const std::string& session,
                             const std::string& playlistGenId) {
  // The address is escaped here because it may contain a medium's control, which the server wrote.
  return "SETUP " + RtspLineSafe(address) + " RTSP/1.0\r\n" + UserAgent + Common + SessionLine(session) +
         "CSeq: " + std::to_string(cseq) + "\r\n" + "X-Playlist-Gen-Id: " + RtspLineSafe(playlistGenId) + "\r\n" +
         "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=54f33838;mode=PLAY\r\n\r\n";
}

std::string BuildWmRtspPlay(const std::string& address, int32_t cseq, const std::string& session,
                            const std::string& playlistGenId, int64_t rangeStartMs, int32_t bandwidthIndex) {
  // The division drops the milliseconds: 12999 asks from second 12, so the stream is never asked
  // to start later than wanted.
  const std::string range = rangeStartMs < 0 ? "0" : std::to_string(rangeStartMs / 1000);
  return "PLAY " + address + " RTSP/1.0\r\n" + "X-Playlist-Seek-Id: " + RtspLineSafe(playlistGenId) + "\r\n" +
         UserAgent + Common + SessionLine(session) + "CSeq: " + std::to_string(cseq) + "\r\n" + "Range: npt=" + range +
         "-\r\n" + "Speed: 5.302\r\n" + "Bandwidth: " + std::to_string(WmRtspBandwidth(bandwidthIndex)) + "\r\n" +
         "X-Accelerate-Streaming: AccelDuration=10000;AccelBandwidth=2147483647\r\n\r\n";
}
