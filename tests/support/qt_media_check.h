#pragma once
// Checks of what a QuickTime capture got and what the builder made of it: the access units the
// server sent on each track (from the capture's ".hdr" dump and frame file) and the packet times
// of a media file read back through FFmpeg's libraries.
#include <cstdint>
#include <string>
#include <vector>

namespace sqtest {

struct QtSentTrack {
  std::string Encoding;  // of its "a=rtpmap:" line, upper case ("H264", "MPEG4-GENERIC")
  uint32_t Clock = 0;
  // One RTP time stamp per run of packets with the same stamp (for video, an access unit),
  // unwrapped, in sending order.
  std::vector<int64_t> UnitTimes;
  // MPEG4-GENERIC: the access units its AU headers announce, over every packet.
  int64_t AacFrames = 0;
};

// Per set-up track, in SETUP order. Empty when the dump describes no capture.
std::vector<QtSentTrack> QtSentTracks(const std::string& hdrPath, const std::string& kaploPath);

struct PacketTimes {
  std::string Codec;
  std::vector<double> Pts, Dts;  // seconds, in file (decoding) order
  // The same presentation times in units of the stream's time base (TimeNum / TimeDen s);
  // INT64_MIN when a packet has none.
  std::vector<int64_t> PtsTicks;
  int64_t TimeNum = 1, TimeDen = 1;
};
// The packets of every stream of a file as FFmpeg's libraries read it; Error when it cannot.
struct FileTimes {
  std::vector<PacketTimes> Streams;
  std::string Error;
};
FileTimes ReadPacketTimes(const std::string& path);

}  // namespace sqtest
