#pragma once
// The RealMedia presentation of a task as its description gives it: one TRealStreamInfo per
// stream and the values that hold for the whole presentation. A session keeps these records for
// the task's run; the file writer, the fix-up and the join read them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TFileStream;

// Decoded opaque and type-specific data are kept up to this size.
inline constexpr size_t RealOpaqueCap = 2048;
// A stream name or MIME type is a short string.
inline constexpr size_t RealShortTextCap = 255;
// A stream's rule book is kept up to this size.
inline constexpr size_t RealRuleBookCap = 4096;
// A presentation has at most this many streams (the stream count is a byte).
inline constexpr size_t RealStreamCap = 255;

struct TRealStreamInfo {
  int32_t MaxBitRate = 0;     // bit/s
  int32_t AvgBitRate = 0;     // bit/s
  int32_t MaxPacketSize = 0;  // bytes
  int32_t AvgPacketSize = 0;  // bytes
  int32_t Preroll = 0;        // ms
  int32_t Duration = 0;       // ms
  int32_t IndexInterval = 0;  // an index record every n packets
  std::string StreamName;     // at most RealShortTextCap bytes
  std::string MimeType;       // at most RealShortTextCap bytes
  int32_t RuleNo = 0;         // first of the two rules subscribed
  std::string RuleBook;       // the ASM rule book, at most RealRuleBookCap bytes
  int32_t OpaqueLen = 0;      // bytes of OpaqueData; equals TypeSpecificLen once the header is written
  std::string OpaqueData;     // decoded, at most RealOpaqueCap bytes
  int32_t TypeSpecificLen = 0;
  std::string TypeSpecificData;  // written into the stream's MDPR chunk
  int64_t PacketQuan = 0;        // packets written
  int32_t IndexRecQuan = 0;      // index records written
  bool IndexPending = false;     // an index boundary passed with no key packet of the stream since
  std::shared_ptr<TFileStream> StrmStream;  // the stream's ".strm" index file
  uint8_t IsMultiRate = 0;                  // the opaque data is in the "MLTI" form
};

struct TRealPresentation {
  std::vector<TRealStreamInfo> Streams;  // at most RealStreamCap
  std::string Title, Author, Copyright;
  uint8_t FirstIsVideo = 0;
  uint8_t HasAudio = 0, HasVideo = 0, HasData = 0, HasApplication = 0;
  uint8_t IsLive = 0;
  int64_t Duration = 0;  // ms
};
