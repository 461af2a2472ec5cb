/*
 * Builds the text of the RTSP requests a QuickTime client sends, and its answer to requests from
 * the server. The builders keep no state: the caller supplies the CSeq and hands the session value
 * from the server's replies to the later requests. Text joins the lines and adds the blank line
 * that ends a request.
 */
#include "stream/quicktime/qt_requests.h"

#include "platform/ascii_text.h"
#include "stream/rtsp/rtsp_request_parts.h"

namespace {

// Cuts parameters off the session value: "abc;timeout=60" gives "abc", and a value without a
// semicolon stays whole.
std::string SessionId(const std::string& etag) { return etag.substr(0, etag.find(';')); }

}  // namespace

std::string TQtRequest::Text() const {
  std::string t;
  for (const std::string& line : Lines) t += line + "\r\n";
  return t + "\r\n";
}

std::string QtRequestAddress(const std::string& sourceUrl) { return RtspRequestAddress(sourceUrl); }

TQtRequest BuildQtDescribe(const std::string& address, int32_t cseq, int32_t bandwidthIndex) {
  return {{"DESCRIBE " + address + " RTSP/1.0", "CSeq: " + std::to_string(cseq), "Accept: application/sdp",
           "Bandwidth: " + std::to_string(RtspBandwidth(bandwidthIndex)), "Accept-Language: en-US", QtUserAgent}};
}

TQtRequest BuildQtSetup(const std::string& address, const std::string& control, int32_t track, int32_t cseq,
                        const std::string& rtspETag) {
  TQtRequest r;
  r.Lines = {"SETUP " + RtspLineSafe(RtspSetupAddress(address, control)) + " RTSP/1.0", "CSeq: " + std::to_string(cseq),
             "Transport: RTP/AVP/TCP;unicast"};
  // Tracks count from 1; the first SETUP goes out without a session.
  if (track > 1) r.Lines.push_back("Session: " + RtspLineSafe(SessionId(rtspETag)));
  r.Lines.push_back(QtUserAgent);
  r.Lines.push_back("Accept-Language: en-US");
  return r;
}

TQtRequest BuildQtPlay(const std::string& address, int32_t cseq, const std::string& rtspETag, bool live,
                       int64_t durationMs) {
  std::string range = "Range: npt=0.0-";
  // Whole seconds, rounded down: 125900 ms gives npt=0.0-125. Live or unknown lengths leave the
  // range open.
  if (!live && durationMs > 0) range += std::to_string(durationMs / 1000);
  return {{"PLAY " + address + " RTSP/1.0", "CSeq: " + std::to_string(cseq), "Session: " + RtspLineSafe(rtspETag), range,
           "x-prebuffer: maxtime=2.000000", QtUserAgent}};
}

std::string BuildQtServerRequestAnswer(const std::string& cseq, const std::string& session) {
  const std::string n = sqtext::Trim(cseq);
  // Anything but one to nine digits is answered with CSeq 0.
  bool number = !n.empty() && n.size() <= 9;
  for (char c : n) number = number && c >= '0' && c <= '9';
  std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + (number ? n : std::string("0")) + "\r\n";
  if (!session.empty()) r += "Session: " + RtspLineSafe(session) + "\r\n";
  return r + "\r\n";
}
