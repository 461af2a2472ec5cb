/*
 * Finds the ASF Header Object in a buffer and collects stream counts, bitrates, packet data and
 * the positions of fields that are patched later. ParseAsfHeaderBytes checks the Header Object
 * itself, then THeaderWalk::Run steps through the objects behind its head and passes each to
 * Handle, which descends into the header extension. Results and errors go straight into the
 * caller's TAsfHeaderInfo, and done_ ends the walk after a failure. Fields read before an error
 * stay filled, so Error has to be looked at first.
 */
#include "stream/wm/asf_header.h"

#include "stream/wm/asf_bytes.h"

namespace {

constexpr int64_t ObjectHead = 24;        // identifier + 64-bit size
constexpr int64_t HeaderObjectHead = 30;  // + object count + two reserved bytes
constexpr int64_t FilePropsSize = 104;
constexpr int64_t StreamPropsTypeEnd = 40;
constexpr int64_t HeaderExtDataStart = 46;
constexpr int64_t ExtStreamPropsFixed = 88;

// One walk over [begin, end) of the buffer. Objects are read only inside it.
class THeaderWalk {
 public:
  // Request and result are held by reference and must outlive the walk.
  THeaderWalk(const uint8_t* buf, const TAsfHeaderRequest& req, TAsfHeaderInfo& out)
      : buf_(buf), req_(req), out_(out) {}

  // Top-level walk over [begin, end). Inside [begin, strictEnd) (the Header Object's content)
  // every object must be sound; behind it a broken size just ends the walk.
  void Run(int64_t begin, int64_t strictEnd, int64_t end) {
    int64_t p = begin;
    while (p < end && !done_) {
      const bool inside = p < strictEnd;
      const int64_t limit = inside ? strictEnd : end;
      // Too short for another identifier. Inside the header the rest is skipped, and the walk goes
      // on behind it under the looser rules.
      if (limit - p < 16) {
        if (!inside) return;
        p = strictEnd;
        continue;
      }
      // Bytes that start no known identifier are passed one at a time until one matches.
      if (!IsKnownAsfGuid(buf_ + p)) {
        ++p;
        continue;
      }
      // ObjectSize sets this only on success. Behind the header, a malformed size therefore leaves
      // 0 and ends the walk quietly, while a readable size that runs past the buffer is an error
      // only for an object Handle would read.
      int64_t size = 0;
      if (!ObjectSize(p, limit, size) || size > limit - p) {
        // Only an object that is read needs all of its bytes behind the header.
        if (inside) Fail(TAsfHeaderError::BadObjectSize);
        else if (size > limit - p && IsHandled(p)) Fail(TAsfHeaderError::Truncated);
        return;
      }
      Handle(p, size);
      p += size;
    }
  }

 private:
  // Takes sizes from 24 up to INT64_MAX: the lower bound makes every step move forward, the upper
  // one keeps the cast from going negative. Whether the object fits before end is left to the
  // callers, which react differently.
  bool ObjectSize(int64_t p, int64_t end, int64_t& size) const {
    if (end - p < ObjectHead) return false;
    const uint64_t s = ReadLe64(buf_ + p + 16);
    if (s < static_cast<uint64_t>(ObjectHead) || s > static_cast<uint64_t>(INT64_MAX)) return false;
    size = static_cast<int64_t>(s);
    return true;
  }

  // Has to name the same objects as Handle, under the same ReadFields condition; otherwise a
  // cut-off object behind the header would end the walk without Truncated.
  bool IsHandled(int64_t p) const {
    const uint8_t* g = buf_ + p;
    return AsfGuidAt(g, AsfFilePropertiesGuid) || AsfGuidAt(g, AsfHeaderExtensionGuid) ||
           (req_.ReadFields && (AsfGuidAt(g, AsfStreamPropertiesGuid) || AsfGuidAt(g, AsfStreamBitratePropertiesGuid)));
  }

  void Fail(TAsfHeaderError e) {
    out_.Error = e;
    done_ = true;
  }

  // Polled on each step of the two nested loops, also when they move by a single byte; Run itself
  // does not ask.
  bool StopAsked() {
    if (req_.Stopped && req_.Stopped()) {
      Fail(TAsfHeaderError::Stopped);
      return true;
    }
    return false;
  }

  void Handle(int64_t p, int64_t size) {
    const uint8_t* g = buf_ + p;
    if (AsfGuidAt(g, AsfFilePropertiesGuid)) {
      FileProperties(p, size);
    } else if (AsfGuidAt(g, AsfStreamPropertiesGuid)) {
      if (req_.ReadFields) StreamType(p, size);
    } else if (AsfGuidAt(g, AsfHeaderExtensionGuid)) {
      HeaderExtension(p, size);
    } else if (AsfGuidAt(g, AsfStreamBitratePropertiesGuid)) {
      if (req_.ReadFields) Bitrates(p, size);
    }
  }

  void FileProperties(int64_t p, int64_t size) {
    if (size < FilePropsSize) return Fail(TAsfHeaderError::Truncated);
    out_.FilePropsPos = p;
    out_.FileSizePos = p + 40;
    // Set again only at the end, so an object refused for its fields leaves no count position, not
    // even that of an earlier object.
    out_.PacketQuanPos = -1;  // the positions always describe one object
    if (req_.ReadFields) {
      const uint8_t* f = buf_ + p;
      const uint64_t count = ReadLe64(f + 56);
      if (count > 0xFFFFFFFFull) return Fail(TAsfHeaderError::PacketCountTooLarge);
      out_.HaveFileFields = true;
      // A count with all 32 low bits set marks a live stream, reported as IsLive with a PacketQuan
      // of 0; anything larger was refused above.
      if (count == 0xFFFFFFFFull) {
        out_.PacketQuan = 0;
        out_.IsLive = true;
      } else {
        out_.PacketQuan = static_cast<uint32_t>(count);
      }
      out_.PacketSize = ReadLe32(f + 92);
      out_.FileID = AsfFileIdText(f + 24);
      out_.DurationMs = static_cast<int64_t>(ReadLe64(f + 64) / 10000);
      out_.Preroll = static_cast<int32_t>(ReadLe32(f + 80));
      out_.MaxBitrate = static_cast<int32_t>(ReadLe32(f + 100));
      // PacketSize is already stored at this point, so the caller can still see the value that was
      // refused.
      if (out_.PacketSize > AsfMaxPacketSize) return Fail(TAsfHeaderError::PacketSizeTooLarge);
      if (out_.PacketSize < AsfMinPacketSize) return Fail(TAsfHeaderError::PacketSizeInvalid);
    }
    out_.PacketQuanPos = p + 56;
  }

  void StreamType(int64_t p, int64_t size) {
    if (size < StreamPropsTypeEnd) return Fail(TAsfHeaderError::Truncated);
    const uint8_t* type = buf_ + p + 24;
    if (AsfGuidAt(type, AsfAudioMediaGuid))
      out_.AudioQuan += 1;
    else if (AsfGuidAt(type, AsfVideoMediaGuid))
      out_.VideoQuan += 1;
  }

  void Bitrates(int64_t p, int64_t size) {
    if (size < 26) return Fail(TAsfHeaderError::Truncated);
    const int64_t count = ReadLe16(buf_ + p + 24);
    // The count is 16 bits wide, so the sum cannot overflow. Three records need 26 + 18 = 44
    // bytes.
    if (26 + 6 * count > size) return Fail(TAsfHeaderError::Truncated);
    out_.HaveBitrates = true;
    // Replaces the list of an earlier object of this kind instead of adding to it.
    out_.Bitrates.assign(static_cast<size_t>(count), TAsfBitrateInfo{});
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* r = buf_ + p + 26 + 6 * i;
      out_.Bitrates[static_cast<size_t>(i)].StreamFlags = ReadLe16(r);
      out_.Bitrates[static_cast<size_t>(i)].AvgBitrate = static_cast<int32_t>(ReadLe32(r + 2));
    }
  }

  void HeaderExtension(int64_t p, int64_t size) {
    if (size < HeaderExtDataStart) return Fail(TAsfHeaderError::Truncated);
    const int64_t end = p + size;
    int64_t q = p + HeaderExtDataStart;
    while (q < end) {
      if (StopAsked()) return;
      if (end - q < 16) return;
      if (!IsKnownAsfGuid(buf_ + q)) {
        ++q;
        continue;
      }
      int64_t inner = 0;
      // A bad size is an error here, whereas ExtendedStreamProperties just stops looking when an
      // embedded object has one.
      if (!ObjectSize(q, end, inner) || inner > end - q) return Fail(TAsfHeaderError::BadObjectSize);
      if (AsfGuidAt(buf_ + q, AsfExtendedStreamPropertiesGuid)) {
        ExtendedStreamProperties(q, inner);
        // The nested walk returns nothing, so a stop request in it shows only in done_.
        if (done_) return;
      }
      q += inner;
    }
  }

  // Looks for an embedded Stream Properties Object behind the fixed fields.
  void ExtendedStreamProperties(int64_t p, int64_t size) {
    const int64_t end = p + size;
    int64_t r = p + ExtStreamPropsFixed;
    while (r < end) {
      if (StopAsked()) return;
      if (end - r < 16) return;
      // Only this identifier counts here, because fields of varying length may come before the
      // embedded object; everything else is passed byte by byte.
      if (!AsfGuidAt(buf_ + r, AsfStreamPropertiesGuid)) {
        ++r;
        continue;
      }
      int64_t embedded = 0;
      if (!ObjectSize(r, end, embedded) || embedded > end - r) return;
      // The size test keeps a short embedded object from reaching StreamType, which would fail the
      // whole parse; it is just not counted.
      if (req_.ReadFields && embedded >= StreamPropsTypeEnd) StreamType(r, embedded);
      r += embedded;
    }
  }

  const uint8_t* buf_;
  const TAsfHeaderRequest& req_;
  TAsfHeaderInfo& out_;
  bool done_ = false;
};

}  // namespace

int64_t FindAsfHeaderObject(const uint8_t* buf, size_t len) {
  if (len < 16) return -1;
  // The comparison of the first byte spares the full one at most positions.
  for (size_t i = 0; i + 16 <= len; ++i)
    if (buf[i] == AsfHeaderObjectGuid[0] && AsfGuidAt(buf + i, AsfHeaderObjectGuid)) return static_cast<int64_t>(i);
  return -1;
}

TAsfHeaderInfo ParseAsfHeaderBytes(const uint8_t* buf, size_t len, const TAsfHeaderRequest& req) {
  TAsfHeaderInfo out;
  const int64_t n = static_cast<int64_t>(len);
  int64_t pos = 0;
  if (req.SetNo == 1) {
    pos = FindAsfHeaderObject(buf, len);
    // Falls back to the start of the buffer, where the identifier check below then reports
    // NoHeader.
    if (pos < 0) pos = 0;
  }
  if (n - pos < HeaderObjectHead || !AsfGuidAt(buf + pos, AsfHeaderObjectGuid)) {
    out.Error = TAsfHeaderError::NoHeader;
    return out;
  }
  const uint64_t headerSize = ReadLe64(buf + pos + 16);
  out.HeaderPos = pos;
  // Stored before the checks, so that a Truncated result still tells how large the header is. A
  // size beyond INT64_MAX is cut to that value and then refused.
  out.HeaderObjectSize = headerSize > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(headerSize);
  if (headerSize < static_cast<uint64_t>(HeaderObjectHead) || headerSize > static_cast<uint64_t>(INT64_MAX)) {
    out.Error = TAsfHeaderError::BadObjectSize;
    return out;
  }
  if (out.HeaderObjectSize > n - pos) {
    out.Error = TAsfHeaderError::Truncated;
    return out;
  }
  // Set 1 walks on over what follows the header in the buffer; set 2 stays inside the header.
  const int64_t headerEnd = pos + out.HeaderObjectSize;
  THeaderWalk walk(buf, req, out);
  walk.Run(pos + HeaderObjectHead, headerEnd, req.SetNo == 1 ? n : headerEnd);
  // An error from the walk takes precedence; a walk that ended well without the File Properties
  // Object still counts as a failure.
  if (out.Error == TAsfHeaderError::None && out.FilePropsPos < 0) out.Error = TAsfHeaderError::NoFileProperties;
  return out;
}
