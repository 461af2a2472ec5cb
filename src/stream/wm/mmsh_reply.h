#pragma once
// Readers of what an MMS-over-HTTP server sends, bounded and without I/O:
// - the HTTP reply head (status, broadcast mark, content length, the plain-server and MP3-server
//   signs), read once its empty line has arrived;
// - the ASF header that follows it, as "$H" chunks (one or several) or as a plain ASF stream
//   that begins with the Header Object; the result is the Header Object with the 50-byte head
//   of the Data Object behind it;
// - the chunks of the data phase, told apart by type, and bare ASF packets.
// Every length read from the bytes is checked against the bytes present and a cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest reply head read (the lines up to the empty line).
inline constexpr size_t MmshReplyHeadCap = 64 * 1024;

struct TMmshReplyHead {
  bool Complete = false;     // the empty line has arrived
  bool TooLong = false;      // no empty line within MmshReplyHeadCap
  size_t BodyOffset = 0;     // first byte after the empty line
  std::vector<std::string> Lines;
  bool HaveStatus = false;
  bool StatusOk = false;     // the status line holds "200 OK"
  bool AcceptRanges = false; // a plain web server
  bool Broadcast = false;    // features="broadcast"
  bool Icy404 = false;       // an MP3 stream server
  bool HaveContentLength = false;
  bool BadContentLength = false;  // a Content-Length that is no number
  int64_t ContentLength = 0;
};

TMmshReplyHead ReadMmshReplyHead(const uint8_t* data, size_t len);

// Where the reply head that head holds ends (the byte behind its empty line), looking only at
// the bytes from scanned on (less the three before them); 0 while it has not ended. scanned
// is advanced to what was looked at.
size_t FindMmshReplyHeadEnd(const std::string& head, size_t& scanned);

enum class TMmshHeaderStatus { NeedMore, Complete, Invalid };

struct TMmshHeader {
  TMmshHeaderStatus Status = TMmshHeaderStatus::NeedMore;
  std::string Bytes;     // Header Object + Data Object head (complete only)
  size_t Consumed = 0;   // input bytes used; the rest belongs to the data phase
  bool Plain = false;    // no chunk framing
  uint8_t AFFlags = 0;   // of the "$H" chunk the header starts in
};

// Collects the header over reads: Feed takes the bytes not yet consumed (the first call gets the
// body's first byte) and consumes whole chunks as they come, keeping their payloads, so every
// byte is looked at once. NeedMore: Consumed bytes are used, and Need tells how many of the
// bytes behind them the next call needs before it can go on (0: any more).
class TMmshHeaderCollector {
 public:
  TMmshHeader Feed(const uint8_t* data, size_t len);
  size_t Need() const { return need_; }
  void Reset();

 private:
  std::string joined_;
  bool started_ = false;  // chunks were taken
  bool first_ = true;
  uint8_t afFlags_ = 0;
  size_t need_ = 0;
};

// Collects the header from the first bytes of a reply body. NeedMore asks for the same bytes with
// more behind them; Invalid for bytes that are neither chunks nor a Header Object, a header larger
// than AsfHeaderSizeCap, or a Header Object size that cannot hold the object.
TMmshHeader ExtractMmshHeader(const uint8_t* data, size_t len);

enum class TMmshChunkKind {
  Data,    // "$D": one packet (Body, BodyLen)
  End,     // "$E": end of the stream
  Header,  // "$H" or "$C" after the header: the stream changed
  Skip,    // "$M", "$P", other types, a data chunk without a body
  Raw,     // a bare ASF packet of the packet size (Body)
};

enum class TMmshNext { Chunk, NeedMore, Invalid };

struct TMmshChunk {
  TMmshChunkKind Kind = TMmshChunkKind::Skip;
  const uint8_t* Body = nullptr;
  size_t BodyLen = 0;
  size_t Size = 0;  // bytes the chunk takes in the input
  char Type = 0;
};

// The next chunk at data[0..len). A chunk begins with 0x24 or 0xA4, a type letter and a 16-bit
// length; a bare packet begins 82 00 00 and is packetSize bytes long. NeedMore: the chunk is not
// whole yet (Size: the bytes it needs once known, else 0); Invalid: neither form (or a bare
// packet with packetSize 0).
TMmshNext NextMmshChunk(const uint8_t* data, size_t len, uint32_t packetSize, TMmshChunk& out);
