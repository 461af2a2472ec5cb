#pragma once
// The requests of a QuickTime RTSP capture (DESCRIBE, SETUP of one track, PLAY) and the answer to
// a request the server sends during the data phase. Pure functions: each request comes as its
// lines (what the ".hdr" dump keeps) and as the text that goes on the wire.
#include <cstdint>
#include <string>
#include <vector>

struct TQtRequest {
  std::vector<std::string> Lines;  // without the empty line that ends the request
  // The lines joined with CR LF, ended by an empty line.
  std::string Text() const;
};

inline constexpr const char* QtUserAgent = "User-Agent: QuickTime/7.0.3 (qtver=7.0.3;os=Windows NT 5.0Service Pack 4)";

// The request target of every request (RtspRequestAddress): the task's address without its
// login and fragment, with bytes of 0x80 and above and blanks escaped, and control bytes escaped
// too, so no address can end a request line. A SETUP's relative control is put behind it.
std::string QtRequestAddress(const std::string& sourceUrl);

TQtRequest BuildQtDescribe(const std::string& address, int32_t cseq, int32_t bandwidthIndex);
// track is 1-based; from track 2 on the session id (rtspETag up to its first ";") goes along.
// An absolute control address is used as it stands.
TQtRequest BuildQtSetup(const std::string& address, const std::string& control, int32_t track, int32_t cseq,
                        const std::string& rtspETag);
// durationMs 0 (or a live task): "Range: npt=0.0-"; else whole seconds of it behind the "-".
TQtRequest BuildQtPlay(const std::string& address, int32_t cseq, const std::string& rtspETag, bool live,
                       int64_t durationMs);

// "RTSP/1.0 200 OK" with the CSeq and Session of the server's request (a CSeq that is not a
// number of up to 9 digits is answered as 0; no Session line when the request had none).
std::string BuildQtServerRequestAnswer(const std::string& cseq, const std::string& session);
