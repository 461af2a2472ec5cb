#pragma once
// The requests of a RealMedia RTSP connection as texts, built from one request-state value:
// OPTIONS, DESCRIBE (with Basic or RN5 credentials), SETUP of one stream, SET_PARAMETER with the
// rule subscription, PLAY with its range, the 200 OK answer to a request of the server, and the
// keep-alive and bandwidth requests of the data phase. Pure functions; every line ends with
// CR LF and every request with an empty line. Values that come from a server (session, ETag,
// addresses) lose their control bytes, so they cannot add lines of their own.
#include <cstdint>
#include <string>

// Which of the task's addresses the requests go to.
struct TRealTargetInput {
  std::string RedirectURL;
  std::string SourceURL;
  std::string StationURL;   // used for a station recording (category text beginning with "!")
  std::string CategoryKey;
  std::string RtspBaseUrl;  // from a Content-Base reply
};
// The target of OPTIONS, DESCRIBE (describe true), SETUP, SET_PARAMETER and PLAY, as
// RtspRequestAddress names it: without its login and fragment and escaped (bytes of 0x80 and
// above, blanks and control bytes as "%XX"). A SETUP names it with "/streamid=N" behind.
std::string RealRequestTarget(const TRealTargetInput& in, bool describe);

struct TRealRequestState {
  std::string Target;     // from RealRequestTarget
  std::string SourceURL;  // the task's address (keep-alives name it as RtspRequestAddress does)
  int32_t CSeq = 0;       // the number the request carries
  std::string RtspSession;
  std::string RtspETag;
  uint8_t ContentKind = 0;  // 1 SMIL, 4 ".mp3", ...
  int32_t StreamBandWidth = 8;
  // DESCRIBE
  bool UseLogin = false;
  std::string LoginUser, LoginPassword;
  bool AuthRequired = false;
  uint8_t AuthScheme = 0;  // 1 Basic, 2 RN5
  std::string Rn5Nonce;
  std::string Rn5Response;  // from the digest hook; empty when none is installed
  std::string Cookie;       // the browser's cookie text; empty when none or not wanted
  // SETUP
  bool UseProxyInRTSP = false;
  std::string ChallengeAnswer;  // from the challenge hook; empty when none is installed
  // SET_PARAMETER
  int32_t RealStreamQuan = 0;
  int32_t RuleNo0 = 0, RuleNo1 = 0;  // of the first and second stream records
  uint8_t FirstIsVideo = 0;
  // PLAY
  bool IsLive = false;
  int64_t LiveReachedMs = 0;  // time a live recording has reached; 0 at its start
  int64_t SegStart = 0;       // ms, start of the connection's segment
};

std::string BuildRealOptions(const TRealRequestState& s);
std::string BuildRealDescribe(const TRealRequestState& s);
std::string BuildRealSetup(const TRealRequestState& s, uint8_t stream);
// The "Subscribe: ..." text; empty without streams.
std::string RealSubscribeText(const TRealRequestState& s);
std::string BuildRealSubscribe(const TRealRequestState& s);
// "npt=<seconds>-" of PLAY.
std::string RealPlayRange(const TRealRequestState& s);
std::string BuildRealPlay(const TRealRequestState& s);
// "RTSP/1.0 200 OK" with the given CSeq, then "Session:" when session is not empty and "Date:"
// when hms ("hh:mm:ss") is not empty.
std::string BuildRealOkReply(int32_t cseq, const std::string& session, const std::string& hms);
// Sent without waiting, with their own CSeq value.
std::string BuildRealKeepAlive(const TRealRequestState& s, int32_t cseq);
std::string BuildRealOptionsKeepAlive(const TRealRequestState& s, int32_t cseq);
std::string BuildRealBandwidth(const TRealRequestState& s, int32_t cseq);

// The fixed identification texts.
inline constexpr const char* RealUserAgent = "RealMedia Player (HelixDNAClient)/10.0.0.0 (win32)";
inline constexpr const char* RealClientChallenge = "5a0c3e7f19b24d86a1e07c2f9d4b3e61";
inline constexpr const char* RealCompanyId = "U29ub3JxdWlsbC1ybS0wMQ==";
inline constexpr const char* RealClientId = "WinNT_5.1_6.0.12.1741_RealPlayer_R31CND_en_686";
inline constexpr const char* RealRn5Guid = "3f6a2b10-8c4d-4e7a-9b21-5d0e6f8a1c37";
inline constexpr const char* RealRn5Realm = "SonorquillRealm1";
