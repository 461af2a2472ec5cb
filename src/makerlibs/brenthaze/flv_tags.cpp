/*
 * Cuts a fed FLV byte stream into its header and whole tags, and offers tests and edits for single
 * tags. Feed appends to one buffer and Next hands out views into it, one item per call, until it
 * needs more bytes or fails for good. TagItem parses tag bytes both for Next and for callers that
 * kept a copy.
 */
#include "makerlibs/brenthaze/flv_tags.h"

#include "platform/byte_digest.h"

namespace brenthaze {

void FlvTagReader::Feed(std::string_view bytes) {
  if (failed_) return;
  // Drop what was handed out once it is most of the buffer.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    // Moves about as many bytes as it drops at most, so the cost stays in step with the input.
    // This shifts the buffer, which ends the life of earlier views.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes.data(), bytes.size());
}

FlvTagReader::Event FlvTagReader::Fail(const char* why) {
  failed_ = true;
  error_ = why;
  return Event::Error;
}

FlvTagReader::Event FlvTagReader::Next(FlvItem& item) {
  if (failed_) return Event::Error;
  const char* p = buf_.data() + pos_;
  const size_t avail = buf_.size() - pos_;
  if (!header_done_) {
    if (avail < kFlvHeaderSize) {
      // Judges a short start by the bytes present: "FL" waits for more, "FX" fails at once, and no
      // bytes at all wait.
      const size_t n = avail < 3 ? avail : 3;
      if (std::string_view(p, n) != std::string_view("FLV", n)) return Fail("not an FLV stream");
      return Event::NeedMore;
    }
    if (std::string_view(p, 3) != "FLV") return Fail("not an FLV stream");
    const uint32_t length = Be32(p + 5);
    if (length < kFlvHeaderSize || length > kFlvMaxHeaderLength) return Fail("bad FLV header length");
    const size_t whole = length + kFlvTrailerSize;
    if (avail < whole) return Event::NeedMore;
    item = FlvItem{};
    item.Bytes = std::string_view(p, whole);
    header_done_ = true;
    pos_ += whole;
    consumed_ += whole;
    return Event::Header;
  }
  if (avail < kFlvTagHeadSize) return Event::NeedMore;
  const uint32_t bodySize = Be24(p + 1);
  // The body size has 24 bits, so this sum cannot overflow. A body of 100 bytes needs 115 in all,
  // and its trailer must say 111.
  const size_t whole = kFlvTagHeadSize + bodySize + kFlvTrailerSize;
  if (avail < whole) return Event::NeedMore;
  if (Be32(p + kFlvTagHeadSize + bodySize) != kFlvTagHeadSize + bodySize)
    return Fail("tag size trailer does not match the tag");
  item = TagItem(std::string_view(p, whole));
  pos_ += whole;
  consumed_ += whole;
  return Event::Tag;
}

FlvItem TagItem(std::string_view tagBytes) {
  FlvItem item;
  // Too short for a head and trailer: the caller gets an item of type 0 with empty views.
  if (tagBytes.size() < kFlvTagHeadSize + kFlvTrailerSize) return item;
  const char* p = tagBytes.data();
  item.Type = uint8_t(p[0]) & 0x1F;
  item.Stamp = Be24(p + 4) | (uint32_t(uint8_t(p[7])) << 24);
  item.Body = tagBytes.substr(kFlvTagHeadSize, tagBytes.size() - kFlvTagHeadSize - kFlvTrailerSize);
  item.Bytes = tagBytes;
  return item;
}

// Needs a whole tag head, as bytes 4 to 7 are overwritten. The top byte goes last: 0x01020304 is
// stored as 02 03 04 01.
std::string WithStamp(std::string_view tagBytes, int64_t stamp) {
  std::string out(tagBytes);
  const uint32_t s = static_cast<uint32_t>(stamp);
  out[4] = static_cast<char>((s >> 16) & 0xFF);
  out[5] = static_cast<char>((s >> 8) & 0xFF);
  out[6] = static_cast<char>(s & 0xFF);
  out[7] = static_cast<char>((s >> 24) & 0xFF);
  return out;
}

bool IsCodecConfig(const FlvItem& tag) {
  if (tag.Body.size() < 2) return false;
  const uint8_t first = uint8_t(tag.Body[0]);
  if (tag.Type == kFlvAudio) return (first >> 4) == 10 && tag.Body[1] == 0;
  if (tag.Type == kFlvVideo) return (first & 0x0F) == 7 && tag.Body[1] == 0;
  return false;
}

// An audio or video body under two bytes counts as media, since IsCodecConfig needs two to decide.
bool IsMediaFrame(const FlvItem& tag) {
  return (tag.Type == kFlvAudio || tag.Type == kFlvVideo) && !IsCodecConfig(tag);
}

bool IsVideoKeyFrame(const FlvItem& tag) {
  return tag.Type == kFlvVideo && !tag.Body.empty() && (uint8_t(tag.Body[0]) >> 4) == 1;
}

// The stamp is left out, so a frame sent again with a shifted stamp still gives the same digest.
uint64_t TagDigest(const FlvItem& tag) {
  return sqtext::DigestAdd(sqtext::DigestAdd(sqtext::kDigestStart, tag.Type), tag.Body);
}

}  // namespace brenthaze
