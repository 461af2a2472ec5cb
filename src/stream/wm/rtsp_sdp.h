#pragma once
// The session description of a Windows Media RTSP server, read from the DESCRIBE reply's body
// without I/O: the session-level control address, the live mark, the range, the Base64 ASF
// header of the "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1" line and one entry per "m="
// section (type, control, "b=as:" and "b=x-av:"). Lines are matched in any case; a per-medium
// line before the first "m=" line is ignored; numbers that are no numbers count as 0.
#include <cstdint>
#include <string>
#include <vector>

struct TWmSdpMedium {
  std::string Type;  // "application", "audio" or "video"
  std::string Control;
  int32_t AsBitrate = 0;
  int32_t AvBitrate = 0;
};

struct TWmSdp {
  std::string ControlURL;  // session level, without one trailing "/"
  bool Broadcast = false;  // "a=type:broadcast"
  bool HaveRange = false;
  bool RangeOpen = false;  // the range has no number behind its "-" (a live stream)
  int64_t RangeEndMs = 0;
  bool HaveAsfHeader = false;
  std::string AsfHeaderBase64;
  std::vector<TWmSdpMedium> Media;
};

// At most this many media are kept.
inline constexpr size_t WmSdpMediaCap = 64;

TWmSdp ReadWmSdp(const std::string& body);

// Seconds with "." as decimal point to whole milliseconds; false when the text is no number.
bool NptToMs(const std::string& text, int64_t& ms);
