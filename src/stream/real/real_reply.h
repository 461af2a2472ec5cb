#pragma once
// What a reply of a RealMedia server means for the request that waits for it, as a value: the
// outcome and every value later requests need (session, ETag, challenge, server level, content
// kind, credentials asked for, ...). The message comes whole from TRtspReader; nothing here
// reads a socket. Reads of server texts are bounded: the challenge to 32 characters, the RN5
// nonce to 16 and its parameters to 99, and characters a line does not have read as absent.
#include <cstdint>
#include <string>
#include <string_view>

#include "stream/rtsp/rtsp_reply.h"

// A reply body (the description) is taken up to this size.
inline constexpr int64_t RealRtspBodyCap = 1024 * 1024;

// Texts of the reply handling, as the connection log shows them.
inline constexpr const char* RealTextError = "Error occured";
inline constexpr const char* RealTextNotRealServer = "The server is not RealServer, cancel.";
inline constexpr const char* RealTextNotSupported = "Do not support .mov, .mp4, .swf and .gif files";
inline constexpr const char* RealTextNoInfo = "Can not get streaming media information.";
inline constexpr const char* RealTextDiskSpace =
    "Disk space is not enough and failed to create local file. Download canceled.";
inline constexpr const char* RealTextCreating = "Creating file...";
inline constexpr const char* RealTextCheckFailed = "Failed to get the streaming media information";
inline constexpr const char* RealTextCheckOk = "Succeed: Get the streaming media information";
inline constexpr const char* RealTextOtherStream =
    "The server sends another stream than the one recorded (its description differs), nothing of it is written";
inline constexpr const char* RealTextReplyTooLong = "The server's reply is longer than a reply can be";

// Request phases.
inline constexpr std::string_view RealPhaseOptions = "01";
inline constexpr std::string_view RealPhaseDescribe = "02";
inline constexpr std::string_view RealPhaseSetup = "03";
inline constexpr std::string_view RealPhaseSubscribe = "04";
inline constexpr std::string_view RealPhasePlay = "05";
inline constexpr std::string_view RealPhaseOkReply = "07";
inline constexpr std::string_view RealPhaseData = "99";

enum class TRealReplyEnd {
  Good,           // the request succeeded
  NotGood,        // no "200 OK" (or ALERT on PLAY): the request failed
  Error,          // status 4xx or 5xx: "Error occured", the connection ends in error
  Stop,           // refused (a QuickTime server, a content kind not supported): the connection stops
  ServerRequest,  // a request of the server while a reply is awaited: answer it and wait on
};

// Content kinds by the file name of Content-Base.
enum : uint8_t {
  RealKindMedia = 0,
  RealKindSmil = 1,
  RealKindMov = 2,
  RealKindMp4 = 3,
  RealKindMp3 = 4,
  RealKindSwf = 5,
  RealKindGif = 6,
  RealKindRealPix = 8,
};

struct TRealReply {
  TRealReplyEnd End = TRealReplyEnd::NotGood;
  std::string Text;        // log text of Error and Stop
  std::string ServerLine;  // the "Server:" line of a refused server, logged before Text
  bool HaveSession = false;
  std::string Session;  // OPTIONS reply
  bool HaveETag = false;
  std::string ETag;  // DESCRIBE reply
  bool HaveCookie = false;
  std::string Cookie;      // DESCRIBE reply: between the first ":" and the first ";"
  std::string Location;    // DESCRIBE reply: redirection
  int ContentKind = -1;    // DESCRIBE reply with Content-Base; -1 when none
  bool HaveChallenge = false;
  std::string RealChallenge;  // at most 32 characters
  bool Alert = false;
  int ServerLevel = 0;  // 8 or 9; 0 without a "Server:" line
  bool AuthRequired = false;
  int AuthScheme = 0;    // 1 Basic, 2 RN5; 0 when not asked
  std::string Rn5Nonce;   // at most 16 characters
  std::string Rn5Params;  // at most 99 characters
  int64_t ContentLength = 0;
  // A SET_PARAMETER request of the server during SETUP (counts as a good SETUP reply), or any
  // request of the server (ServerRequest): its CSeq (-1 when unreadable) and Session.
  bool ServerRequestSeen = false;
  int32_t ServerCSeq = -1;
  std::string ServerSession;
  bool StartData = false;  // a good PLAY reply without ALERT: the data phase begins
  // SETUP reply: the interleaved channels its Transport names ("interleaved=a" or "a-b", each
  // 0 to 255); -1 when it names none.
  int InterleavedFirst = -1, InterleavedLast = -1;
};

TRealReply ReadRealReply(const TRtspMessage& m, std::string_view phase);

// Content kind of a Content-Base value (RealKind...).
uint8_t RealContentKind(std::string_view contentBase);
// Level of a "Server:" line: 9 for Helix or a version digit 9 at character 28, else 8.
int RealServerLevel(std::string_view serverLine);
// The content kinds that end the connection.
inline bool RealKindRefused(int kind) {
  return kind == RealKindMov || kind == RealKindMp4 || kind == RealKindSwf || kind == RealKindGif;
}
