#include "makerlibs/brenthaze/flv_messages.h"

#include "makerlibs/brenthaze/flv_tags.h"

namespace brenthaze {

namespace {

void PutBe(std::string& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
}

void PutTagHead(std::string& out, uint8_t type, uint32_t size, uint32_t stamp) {
  out += char(type);
  PutBe(out, size, 3);
  PutBe(out, stamp & 0xFFFFFF, 3);
  out += char(stamp >> 24);
  PutBe(out, 0, 3);  // stream id
}

uint8_t KindOf(uint8_t type) { return type == kRtmpAudio ? 4 : type == kRtmpVideo ? 1 : 0; }

// The tags of an aggregate message with their stamps moved by the message's own; false when they
// do not fit in it.
bool AggregateTags(uint32_t stamp, std::string_view body, uint8_t& kinds, std::string& out) {
  std::string tags;
  uint32_t delta = 0;
  for (size_t at = 0; at + kFlvTagHeadSize < body.size();) {
    const char* p = body.data() + at;
    const uint32_t size = Be24(p + 1);
    const uint32_t inner = Be24(p + 4) | (uint32_t(uint8_t(p[7])) << 24);
    if (at == 0) delta = stamp - inner;
    if (at + kFlvTagHeadSize + size > body.size()) return false;
    PutTagHead(tags, uint8_t(p[0]), size, inner + delta);
    tags.append(p + kFlvTagHeadSize, size);
    // Each tag's size trailer as its head and body make it (a missing last one is added).
    PutBe(tags, uint32_t(kFlvTagHeadSize + size), 4);
    kinds |= KindOf(uint8_t(p[0]) & 0x1F);
    at += kFlvTagHeadSize + size + kFlvTrailerSize;
  }
  out += tags;
  return true;
}

}  // namespace

bool FlvFromMessages::Take(uint8_t type, uint32_t stamp, std::string_view body, uint8_t kinds, std::string& out) {
  if ((type == kRtmpVideo && body.size() <= 5) || (type == kRtmpAudio && body.size() <= 1)) return true;
  if (type != kRtmpAudio && type != kRtmpVideo && type != kRtmpMetadata && type != kRtmpAggregate) return true;
  std::string tags;
  kinds |= KindOf(type);
  if (type == kRtmpAggregate) {
    if (!AggregateTags(stamp, body, kinds, tags)) return false;
  } else {
    PutTagHead(tags, type, uint32_t(body.size()), stamp);
    tags.append(body.data(), body.size());
    PutBe(tags, uint32_t(kFlvTagHeadSize + body.size()), 4);
  }
  if (!header_done_) {
    header_done_ = true;
    out.append("FLV\x01", 4);
    out += char(kinds & 5);
    PutBe(out, uint32_t(kFlvHeaderSize), 4);
    PutBe(out, 0, 4);
  }
  out += tags;
  return true;
}

}  // namespace brenthaze
