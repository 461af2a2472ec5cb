/*
 * Parses a streaming reply held in memory: first the reply head, then the ASF header, then one
 * chunk or bare packet per call. The head and chunk readers keep nothing, so they are called again
 * from the same start when bytes are short. TMmshHeaderCollector does keep joined payloads between
 * calls, so its caller must drop the Consumed bytes before feeding the rest.
 */
#include "stream/wm/mmsh_reply.h"

#include <cstring>

#include "platform/ascii_text.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/asf_packet_layout.h"

namespace {

constexpr size_t ChunkHead = 12;  // basic header (4) + extended header (8)
constexpr uint64_t DataObjectHead = 50;

// Takes digits only, so a sign or an inner space fails. The limit of 18 digits keeps v below
// 10^18, which fits int64_t without an overflow test.
bool ParseDecimal(const std::string& s, int64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Fields not met keep their defaults. A length such as "12a" sets BadContentLength and leaves
// ContentLength as it was, so the caller can tell a bad length from an absent one.
void ReadLine(TMmshReplyHead& h, const std::string& line) {
  const std::string upper = sqtext::UpperCase(line);
  const std::string lower = sqtext::LowerCase(line);
  if (upper.find("HTTP/1.") != std::string::npos) {
    h.HaveStatus = true;
    h.StatusOk = line.find("200 OK") != std::string::npos;
  }
  if (lower.find("accept-ranges:") != std::string::npos) {
    h.AcceptRanges = true;
  } else if (lower.find("features=\"broadcast\"") != std::string::npos) {
    h.Broadcast = true;
  } else if (sqtext::UpperCase(sqtext::Trim(line)).rfind("ICY 404", 0) == 0) {
    h.Icy404 = true;
  } else if (lower.rfind("content-length", 0) == 0) {
    const size_t colon = line.find(':');
    int64_t v = 0;
    if (colon != std::string::npos && ParseDecimal(sqtext::Trim(line.substr(colon + 1)), v)) {
      h.HaveContentLength = true;
      h.ContentLength = v;
    } else {
      h.BadContentLength = true;
    }
  }
}

bool IsChunkStart(const uint8_t* p) { return p[0] == 0x24 || p[0] == 0xA4; }

}  // namespace

TMmshReplyHead ReadMmshReplyHead(const uint8_t* data, size_t len) {
  TMmshReplyHead h;
  const size_t limit = len < MmshReplyHeadCap ? len : MmshReplyHeadCap;
  size_t pos = 0;
  for (;;) {
    size_t eol = pos;
    while (eol + 1 < limit && !(data[eol] == '\r' && data[eol + 1] == '\n')) ++eol;
    if (eol + 1 >= limit) {
      // Running out of bytes below the cap only means that the head is incomplete; at the cap it
      // is final.
      h.TooLong = len >= MmshReplyHeadCap;
      return h;
    }
    std::string line(reinterpret_cast<const char*>(data + pos), eol - pos);
    pos = eol + 2;
    if (line.empty()) {
      h.Complete = true;
      h.BodyOffset = pos;
      return h;
    }
    ReadLine(h, line);
    h.Lines.push_back(std::move(line));
  }
}

// Returns the offset just behind the blank line, or 0 while there is none. A head that opens with
// CRLF ends at 2, as in ReadMmshReplyHead.
size_t FindMmshReplyHeadEnd(const std::string& head, size_t& scanned) {
  if (head.size() >= 2 && head[0] == '\r' && head[1] == '\n') return 2;
  // Up to three bytes of the terminator may have ended the last scan: with 100 bytes scanned, the
  // search resumes at 97. This needs a head that only grows between calls.
  const size_t from = scanned >= 3 ? scanned - 3 : 0;
  scanned = head.size();
  const size_t end = head.find("\r\n\r\n", from);
  return end == std::string::npos ? 0 : end + 4;
}

void TMmshHeaderCollector::Reset() { *this = TMmshHeaderCollector{}; }

TMmshHeader TMmshHeaderCollector::Feed(const uint8_t* data, size_t len) {
  TMmshHeader r;
  // need_ counts from the first unconsumed byte; 0 means that no exact amount is known.
  need_ = 0;
  if (!started_) {
    // A partial GUID must be caught here, or the chunk loop would reject its first byte as
    // Invalid.
    if (len < 16 && len > 0 && std::memcmp(data, AsfHeaderObjectGuid.data(), len) == 0) {
      r.Plain = true;  // the start of a plain stream
      need_ = 24;
      return r;
    }
    if (len >= 16 && AsfGuidAt(data, AsfHeaderObjectGuid)) {
      r.Plain = true;
      need_ = 24;
      if (len < 24) return r;
      const uint64_t size = ReadLe64(data + 16) + DataObjectHead;
      // The lower bound also catches a wrapped sum: a size field of 2^64 - 1 plus 50 gives 49,
      // which is below 80.
      if (size < 30 + DataObjectHead || size > AsfHeaderSizeCap) {
        r.Status = TMmshHeaderStatus::Invalid;
        return r;
      }
      need_ = static_cast<size_t>(size);
      if (len < size) return r;
      r.Bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
      r.Consumed = static_cast<size_t>(size);
      r.Status = TMmshHeaderStatus::Complete;
      return r;
    }
  }
  // Chunks: the payloads of the "$H" chunks joined; other chunks before the header are passed.
  r.AFFlags = afFlags_;
  size_t pos = 0;
  while (pos < len) {
    if (!IsChunkStart(data + pos)) {
      r.Status = TMmshHeaderStatus::Invalid;
      return r;
    }
    if (len - pos < 4) {
      need_ = 4;
      break;
    }
    const size_t l = ReadLe16(data + pos + 2);
    if (len - pos < 4 + l) {
      need_ = 4 + l;
      break;
    }
    if (data[pos + 1] == 'H' && l >= 8) {
      // l >= 8 guarantees 12 bytes in the chunk, so index 9 is in range. Only the first "$H" chunk
      // sets the flags.
      if (first_) afFlags_ = data[pos + 9];
      first_ = false;
      r.AFFlags = afFlags_;
      joined_.append(reinterpret_cast<const char*>(data + pos + ChunkHead), l - 8);
      if (joined_.size() > AsfHeaderSizeCap + DataObjectHead) {
        r.Status = TMmshHeaderStatus::Invalid;
        return r;
      }
    }
    pos += 4 + l;
    // From here on a plain header is no longer looked for, even if the chunk passed was not "$H".
    started_ = true;
    if (joined_.size() >= 24) {
      if (!AsfGuidAt(reinterpret_cast<const uint8_t*>(joined_.data()), AsfHeaderObjectGuid)) {
        r.Status = TMmshHeaderStatus::Invalid;
        return r;
      }
      const uint64_t size = ReadLe64(reinterpret_cast<const uint8_t*>(joined_.data()) + 16) + DataObjectHead;
      if (size < 30 + DataObjectHead || size > AsfHeaderSizeCap) {
        r.Status = TMmshHeaderStatus::Invalid;
        return r;
      }
      if (joined_.size() >= size) {
        // Payload behind the Data Object head is cut off, though Consumed still covers the whole
        // chunk.
        joined_.resize(static_cast<size_t>(size));
        r.Bytes = std::move(joined_);
        joined_.clear();
        r.Consumed = pos;
        r.Status = TMmshHeaderStatus::Complete;
        return r;
      }
    }
  }
  r.Consumed = pos;
  return r;
}

TMmshHeader ExtractMmshHeader(const uint8_t* data, size_t len) {
  TMmshHeaderCollector c;
  TMmshHeader r = c.Feed(data, len);
  // The collector and its joined payloads end with this call, so a partial result must report
  // nothing consumed; the caller keeps all bytes and tries again.
  if (r.Status != TMmshHeaderStatus::Complete) r.Consumed = 0;
  return r;
}

// On Chunk, out.Size is what the caller uses up; on NeedMore it is the total needed from data, or
// 0 for empty input. Body points into data and lives only as long as that buffer.
TMmshNext NextMmshChunk(const uint8_t* data, size_t len, uint32_t packetSize, TMmshChunk& out) {
  out = TMmshChunk{};
  if (len == 0) return TMmshNext::NeedMore;
  if (data[0] == AsfErrorCorrectionByte) {
    if (len >= 3 && (data[1] != 0 || data[2] != 0)) return TMmshNext::Invalid;
    // A bare packet carries no chunk length, so without a known packet size its end cannot be
    // found.
    if (packetSize == 0) return TMmshNext::Invalid;
    if (len < 3 || len < packetSize) {
      out.Size = packetSize;
      return TMmshNext::NeedMore;
    }
    out.Kind = TMmshChunkKind::Raw;
    out.Body = data;
    out.BodyLen = packetSize;
    out.Size = packetSize;
    return TMmshNext::Chunk;
  }
  if (!IsChunkStart(data)) return TMmshNext::Invalid;
  if (len < 4) {
    out.Size = 4;
    return TMmshNext::NeedMore;
  }
  const char type = static_cast<char>(data[1]);
  out.Type = type;
  if (type == 'E') {
    // The end of the stream: its length is not needed.
    out.Kind = TMmshChunkKind::End;
    out.Size = len;
    return TMmshNext::Chunk;
  }
  const size_t l = ReadLe16(data + 2);
  // The length field counts what follows the first 4 bytes, extended header included: l = 1008
  // gives Size 1012 and, for "D", BodyLen 1000.
  out.Size = 4 + l;
  if (len < 4 + l) return TMmshNext::NeedMore;
  if (type == 'D' && l > 8) {
    out.Kind = TMmshChunkKind::Data;
    out.Body = data + ChunkHead;
    out.BodyLen = l - 8;
  } else if (type == 'H' || type == 'C') {
    out.Kind = TMmshChunkKind::Header;
  } else {
    // Unknown types, and a "D" chunk with no payload, still carry a valid Size so the caller can
    // step over them.
    out.Kind = TMmshChunkKind::Skip;
  }
  return TMmshNext::Chunk;
}
