/*
 * Sorts the first bytes of a raw source into one status and, for an ASF header, returns its bytes
 * and the input used up. Nothing is kept between calls, so after NeedMore the caller passes the
 * same bytes again with more behind them. ReadMmshReplyHead finds where a reply head ends;
 * ExtractMmshHeader then reads the header.
 */
#include "stream/wm/mmsh_raw_source.h"

#include <cstring>

#include "platform/ascii_text.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/mmsh_reply.h"

bool BeginsWithAsfHeader(const uint8_t* data, size_t len) {
  return len >= 16 && AsfGuidAt(data, AsfHeaderObjectGuid);
}

TRawAsfStart ReadRawAsfStart(const uint8_t* data, size_t len) {
  TRawAsfStart r;
  // Consumed stays 0 here, so the packet is left in the caller's bytes.
  if (len >= 3 && data[0] == 0x82 && data[1] == 0 && data[2] == 0) {
    r.Status = TRawAsfStatus::PacketFirst;
    return r;
  }
  size_t p = 0;
  if (len < 7) return r;
  if (sqtext::LowerCase(std::string_view(reinterpret_cast<const char*>(data), 7)) == "http/1.") {
    const TMmshReplyHead h = ReadMmshReplyHead(data, len);
    if (h.TooLong) {
      r.Status = TRawAsfStatus::Invalid;
      return r;
    }
    if (!h.Complete) return r;
    p = h.BodyOffset;
  }
  const uint8_t* d = data + p;
  const size_t n = len - p;
  if (n < 4) return r;
  if (std::memcmp(d, ".RMF", 4) == 0) {
    r.Status = TRawAsfStatus::RealMedia;
    return r;
  }
  size_t skip = 0;
  // A header behind a data chunk's head is taken plain.
  if (d[0] == '$' && d[1] == 'D') {
    if (n < 12 + 16) return r;
    skip = 12;
  }
  const bool chunked = d[0] == '$' && d[1] == 'H';
  // A "$H" start skips the GUID test because ExtractMmshHeader makes it on the joined payloads.
  if (!chunked && (n - skip < 16 || !AsfGuidAt(d + skip, AsfHeaderObjectGuid))) {
    r.Status = n - skip < 16 ? TRawAsfStatus::NeedMore : TRawAsfStatus::NotAsf;
    return r;
  }
  const TMmshHeader x = ExtractMmshHeader(d + skip, n - skip);
  switch (x.Status) {
    case TMmshHeaderStatus::NeedMore:
      return r;
    case TMmshHeaderStatus::Invalid:
      r.Status = TRawAsfStatus::Invalid;
      return r;
    case TMmshHeaderStatus::Complete:
      break;
  }
  r.Status = TRawAsfStatus::Header;
  r.Header = x.Bytes;
  // x.Consumed counts from d + skip: a 200-byte reply head, a 12-byte chunk head and 5000 header
  // bytes give 5212.
  r.Consumed = p + skip + x.Consumed;
  return r;
}
