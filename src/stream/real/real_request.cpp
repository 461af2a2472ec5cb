#include "stream/real/real_request.h"

#include "platform/ascii_text.h"
#include "stream/rtsp/rtsp_request_parts.h"
#include "tasks/base64.h"
#include "tasks/url_parse.h"

namespace {

constexpr const char* Crlf = "\r\n";

// A value from outside without the bytes that could end or add a line.
std::string Safe(const std::string& v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

std::string Line(const std::string& text) { return text + Crlf; }

std::string Start(const char* method, const std::string& target, int32_t cseq) {
  return Line(std::string(method) + " " + target + " RTSP/1.0") + Line("CSeq: " + std::to_string(cseq));
}

std::string BeforeSemicolon(const std::string& v) { return v.substr(0, v.find(';')); }

// "Session: " + ETag, cut at ";" for ".mp3" content.
std::string SessionLine(const TRealRequestState& s) {
  const std::string v = s.ContentKind == 4 ? BeforeSemicolon(s.RtspETag) : s.RtspETag;
  return Line("Session: " + Safe(v));
}

std::string BasicLine(const TRealRequestState& s) {
  return Line("Authorization: Basic " + Base64Encode(s.LoginUser + ":" + s.LoginPassword));
}

std::string Quoted(const char* name, const std::string& value) { return std::string(name) + "=\"" + Safe(value) + "\""; }

std::string Rn5Line(const TRealRequestState& s) {
  return Line("Authorization: RN5 " + Quoted("username", s.LoginUser) + ", " + Quoted("GUID", RealRn5Guid) + "," +
              Quoted("realm", RealRn5Realm) + "," + Quoted("nonce", s.Rn5Nonce) + "," +
              Quoted("response", s.Rn5Response));
}

std::string CookieLine(const TRealRequestState& s) { return s.Cookie.empty() ? std::string() : Line("Cookie: " + Safe(s.Cookie)); }

bool EndsWithMp3(const std::string& url) {
  return url.size() >= 4 && sqtext::EqualNoCase(url.substr(url.size() - 4), ".mp3");
}

}  // namespace

std::string RealRequestTarget(const TRealTargetInput& in, bool describe) {
  std::string t;
  const bool station = !in.CategoryKey.empty() && in.CategoryKey[0] == '!' && !in.StationURL.empty();
  if (!in.RedirectURL.empty()) t = in.RedirectURL;
  else if (station) t = describe || in.RtspBaseUrl.empty() ? in.StationURL : in.RtspBaseUrl;
  else if (!in.RtspBaseUrl.empty()) t = in.RtspBaseUrl;
  else t = in.SourceURL;
  return RtspRequestAddress(t);
}

std::string BuildRealOptions(const TRealRequestState& s) {
  return Start("OPTIONS", s.Target, s.CSeq) + Line(std::string("User-Agent: ") + RealUserAgent) +
         Line(std::string("ClientChallenge: ") + RealClientChallenge) +
         Line("PlayerStarttime: [10/09/2009:01:43:45 08:00]") + Line(std::string("CompanyID: ") + RealCompanyId) +
         Line("GUID: 00000000-0000-0000-0000-000000000000") + Line(std::string("ClientID: ") + RealClientId) +
         Line("Pragma: initiate-session") + Crlf;
}

std::string BuildRealDescribe(const TRealRequestState& s) {
  std::string r = Start("DESCRIBE", s.Target, s.CSeq) + Line(std::string("User-Agent: ") + RealUserAgent);
  if (s.UseLogin && s.AuthScheme != 2) r += BasicLine(s);
  r += Line("Accept: application/sdp");
  if (!s.RtspSession.empty()) {
    const bool mp3 = EndsWithMp3(UrlForRequest(s.SourceURL));
    r += Line("Session: " + Safe(mp3 ? BeforeSemicolon(s.RtspSession) : s.RtspSession));
  }
  r += Line("Bandwidth: " + std::to_string(RtspBandwidth(s.StreamBandWidth)));
  r += Line("GUID: 00000000-0000-0000-0000-000000000000") + Line("RegionData: 0") +
       Line(std::string("ClientID: ") + RealClientId);
  r += CookieLine(s);
  if (s.AuthRequired) r += s.AuthScheme == 2 ? Rn5Line(s) : BasicLine(s);
  return r + Line("SupportsMaximumASMBandwidth: 1") + Line("Language: en-US. en.*") +
         Line("Require: com.real.retain-entity-for-setup") + Crlf;
}

std::string BuildRealSetup(const TRealRequestState& s, uint8_t stream) {
  std::string r = Start("SETUP", s.Target + "/streamid=" + std::to_string(stream), s.CSeq);
  if (stream == 0) {
    // The sd value: every fourth character of the answer, when the answer is long enough.
    std::string sd;
    if (s.ChallengeAnswer.size() > 28)
      for (size_t i = 0; i <= 28; i += 4) sd += s.ChallengeAnswer[i];
    r += Line("RealChallenge2: " + sqtext::LowerCase(Safe(s.ChallengeAnswer)) + ", sd=" + sqtext::LowerCase(Safe(sd)));
  }
  if (s.UseProxyInRTSP) {
    r += Line("Transport: x-pn-tng/tcp;mode=play,x-real-rdt/tcp;mode=play,RTP/AVP/TCP;unicast;mode=play");
  } else {
    r += Line("RDTFeatureLevel: 3") + Line("Transport: x-pn-tng/tcp;mode=play,RTP/AVP/TCP;unicast;mode=play") +
         Line(std::string("User-Agent: ") + RealUserAgent);
  }
  if (stream > 0) return r + Line("Session: " + Safe(s.RtspETag)) + Crlf;
  if (s.ContentKind == 0 || s.ContentKind == 1) r += CookieLine(s);
  return r + Line("If-Match: " + Safe(s.ContentKind == 4 ? BeforeSemicolon(s.RtspETag) : s.RtspETag)) + Crlf;
}

std::string RealSubscribeText(const TRealRequestState& s) {
  const std::string r0 = std::to_string(s.RuleNo0), r0n = std::to_string(int64_t{s.RuleNo0} + 1);
  const std::string r1 = std::to_string(s.RuleNo1), r1n = std::to_string(int64_t{s.RuleNo1} + 1);
  if (s.RealStreamQuan <= 0) return {};
  if (s.RealStreamQuan == 1) {
    if (s.ContentKind == 4) return "Subscribe: stream=0;rule=0";
    return "Subscribe: stream=0;rule=" + r0 + ",stream=0;rule=" + r0n;
  }
  // Two or more streams: the fixed four-rule form when the rule tested is 0.
  const int32_t tested = s.RealStreamQuan == 2 && s.FirstIsVideo == 1 ? s.RuleNo1 : s.RuleNo0;
  std::string t = tested == 0 ? std::string("Subscribe: stream=0;rule=0,stream=0;rule=1,stream=1;rule=0,stream=1;rule=1")
                              : "Subscribe: stream=0;rule=" + r0 + ",stream=0;rule=" + r0n + ",stream=1;rule=" + r1 +
                                    ",stream=1;rule=" + r1n;
  for (int32_t i = 2; i < s.RealStreamQuan; ++i) t += ",stream=" + std::to_string(i) + ";rule=0";
  return t;
}

std::string BuildRealSubscribe(const TRealRequestState& s) {
  std::string r = Start("SET_PARAMETER", s.Target, s.CSeq);
  // Without streams the subscription is empty: the header ends there.
  r += Line(RealSubscribeText(s));
  if (s.ContentKind == 4) r += Line("SetDeliveryBandwidth: Bandwidth=786432;Backoff=0");
  return r + SessionLine(s) + Crlf;
}

std::string RealPlayRange(const TRealRequestState& s) {
  if (s.ContentKind == 1) return "npt=0-";
  if (s.IsLive) return "npt=" + std::to_string(s.LiveReachedMs > 0 ? s.LiveReachedMs / 1000 : 0) + "-";
  const int64_t sec = s.SegStart > 0 ? s.SegStart / 1000 : 0;
  return "npt=" + std::to_string(sec > 5 ? sec - 5 : sec) + "-";
}

std::string BuildRealPlay(const TRealRequestState& s) {
  return Start("PLAY", s.Target, s.CSeq) + Line(std::string("User-Agent: ") + RealUserAgent) + SessionLine(s) +
         Line("Range: " + RealPlayRange(s)) + Crlf;
}

std::string BuildRealOkReply(int32_t cseq, const std::string& session, const std::string& hms) {
  std::string r = Line("RTSP/1.0 200 OK") + Line("CSeq: " + std::to_string(cseq));
  if (!session.empty()) r += Line("Session: " + Safe(session));
  if (!hms.empty()) r += Line("Date: Sat, 28 Jun 2003 " + Safe(hms) + " GMT");
  return r + Crlf;
}

std::string BuildRealKeepAlive(const TRealRequestState& s, int32_t cseq) {
  return Start("SET_PARAMETER", "*", cseq) + Line("SetDeliveryBandwidth: Bandwidth=353894;BackOff=0") +
         Line("Session: " + Safe(s.RtspSession.empty() ? s.RtspETag : s.RtspSession)) + Line("Ping: Pong") + Crlf;
}

std::string BuildRealOptionsKeepAlive(const TRealRequestState& s, int32_t cseq) {
  return Start("Options", RtspRequestAddress(s.SourceURL), cseq) + SessionLine(s) + Crlf;
}

std::string BuildRealBandwidth(const TRealRequestState& s, int32_t cseq) {
  return Start("SET_PARAMETER", RtspRequestAddress(s.SourceURL), cseq) +
         Line("SetDeliveryBandwidth: Bandwidth=" + std::to_string(RtspBandwidth(s.StreamBandWidth)) + ";BackOff=0") +
         Line("Session: " + Safe(s.RtspETag)) + Line("Ping: Pong") + Crlf;
}
