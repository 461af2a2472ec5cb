#pragma once
// The FLV stream of an RTMP play: the file header, then one tag per audio, video or metadata
// message (an aggregate message carries tags of its own, moved to the message's stamp). Tiny
// audio and video messages (no frame in them) are left out. Bounded, no I/O.
#include <cstdint>
#include <string>
#include <string_view>

namespace brenthaze {

// RTMP message types that carry FLV data.
inline constexpr uint8_t kRtmpAudio = 8;
inline constexpr uint8_t kRtmpVideo = 9;
inline constexpr uint8_t kRtmpMetadata = 18;
inline constexpr uint8_t kRtmpAggregate = 22;

class FlvFromMessages {
 public:
  // One message the server sent on the playing stream; appends its tags to out (the file header
  // before the first). kinds: what the stream's metadata names (4 audio, 1 video), for the
  // header. False when an aggregate message's tags do not fit in it (nothing is appended then).
  bool Take(uint8_t type, uint32_t stamp, std::string_view body, uint8_t kinds, std::string& out);

 private:
  bool header_done_ = false;
};

}  // namespace brenthaze
