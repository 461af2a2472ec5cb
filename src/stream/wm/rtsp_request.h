#pragma once
// The four requests of a Windows Media RTSP connection (DESCRIBE, GET_PARAMETER, SETUP of one
// medium over interleaved TCP, PLAY) as texts, and the addresses they go to. What the server sent
// back (its Session and X-Playlist-Gen-Id values, a medium's control) goes with its control bytes
// as RtspLineSafe writes them. Pure functions.
#include <cstdint>
#include <string>

#include "stream/rtsp/rtsp_request_parts.h"

// An address as RtspRequestAddress names it (no login, no fragment, escaped), rewritten to the
// scheme "rtsp" (the text from its "://" kept).
std::string WmRtspAddress(const std::string& url);

// Which of the task's addresses a request goes to.
struct TWmRtspAddresses {
  std::string RedirectURL;
  std::string SourceURL;
  std::string StationURL;  // used for a station recording (category text beginning with "!")
  std::string CategoryKey;
  std::string SdpControlURL;
};
std::string WmRtspDescribeAddress(const TWmRtspAddresses& a);
// GET_PARAMETER, PLAY and the base of a relative SETUP control.
std::string WmRtspControlAddress(const TWmRtspAddresses& a);
// SETUP of a medium: an absolute control (rtsp://, any case) as it stands, else base + "/" + it.
inline std::string WmRtspSetupAddress(const std::string& base, const std::string& control) {
  return RtspSetupAddress(base, control);
}

// The "Bandwidth:" value of a StreamBandWidth index.
inline int64_t WmRtspBandwidth(int32_t index) { return RtspBandwidth(index); }

std::string BuildWmRtspDescribe(const std::string& address, int32_t cseq);
// keepAlive: the data phase's form (no Content-Length, the Session line instead of the
// packet-pair type).
std::string BuildWmRtspGetParameter(const std::string& address, int32_t cseq, bool keepAlive,
                                    const std::string& session);
std::string BuildWmRtspSetup(const std::string& address, int32_t cseq, const std::string& session,
                             const std::string& playlistGenId);
// rangeStartMs < 0: "npt=0-"; otherwise whole seconds of it.
std::string BuildWmRtspPlay(const std::string& address, int32_t cseq, const std::string& session,
                            const std::string& playlistGenId, int64_t rangeStartMs, int32_t bandwidthIndex);
