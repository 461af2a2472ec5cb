#pragma once
// FLV byte streams: the file header, then tags, each followed by the size of the tag before.
// Read incrementally, bounded, without I/O.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenthaze {

inline constexpr size_t kFlvHeaderSize = 9;   // "FLV", version, flags, header length
inline constexpr size_t kFlvTagHeadSize = 11;  // type, body size, stamp, stream id
inline constexpr size_t kFlvTrailerSize = 4;   // size of the tag before
inline constexpr uint32_t kFlvMaxHeaderLength = 4096;
inline constexpr uint8_t kFlvAudio = 8;
inline constexpr uint8_t kFlvVideo = 9;
inline constexpr uint8_t kFlvScript = 18;

// One item of the stream. For the header, Bytes holds the header and the first trailer.
struct FlvItem {
  uint8_t Type = 0;        // tag type (low five bits of its first byte)
  uint32_t Stamp = 0;      // milliseconds: 24 bits and the extension byte above them
  std::string_view Body;   // the tag's body
  std::string_view Bytes;  // everything of the item as it stood in the stream
};

class FlvTagReader {
 public:
  enum class Event { NeedMore, Header, Tag, Error };

  // Appends bytes to the pending input.
  void Feed(std::string_view bytes);
  // The next complete item; its views stay valid until the next Feed or Next. After Error,
  // every call answers Error.
  Event Next(FlvItem& item);
  // Stream offset just past the last item handed out.
  uint64_t Consumed() const { return consumed_; }
  // Bytes fed but not handed out yet.
  size_t Pending() const { return buf_.size() - pos_; }
  const std::string& Error() const { return error_; }

 private:
  Event Fail(const char* why);
  std::string buf_;
  size_t pos_ = 0;
  bool header_done_ = false;
  bool failed_ = false;
  uint64_t consumed_ = 0;
  std::string error_;
};

inline uint32_t Be24(const char* p) {
  return (uint32_t(uint8_t(p[0])) << 16) | (uint32_t(uint8_t(p[1])) << 8) | uint8_t(p[2]);
}
inline uint32_t Be32(const char* p) { return (Be24(p) << 8) | uint8_t(p[3]); }

// The item of one whole tag's bytes (as FlvItem.Bytes holds them).
FlvItem TagItem(std::string_view tagBytes);

// The tag's bytes with its stamp set to stamp (low 32 bits).
std::string WithStamp(std::string_view tagBytes, int64_t stamp);

// True for a decoder-configuration tag: AAC audio or AVC video whose packet type is 0.
bool IsCodecConfig(const FlvItem& tag);
// True for an audio or video tag that carries media (not a decoder configuration).
bool IsMediaFrame(const FlvItem& tag);
// True for a video tag whose frame type is a key frame.
bool IsVideoKeyFrame(const FlvItem& tag);

// FNV-1a over a tag's type and body: how a resumed transfer recognises tags a file holds.
uint64_t TagDigest(const FlvItem& tag);

}  // namespace brenthaze
