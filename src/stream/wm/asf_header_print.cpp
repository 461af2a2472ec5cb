/*
 * Digests the bytes of a parsed Header Object into a nonzero 64-bit value, and compares two such
 * values to decide whether a connection fits the recording.
 */
#include "stream/wm/asf_header_print.h"

#include <string_view>

#include "platform/byte_digest.h"

uint64_t AsfHeaderPrint(const uint8_t* buf, size_t len, const TAsfHeaderInfo& h) {
  if (h.HeaderPos < 0 || h.HeaderObjectSize <= 0) return 0;
  const uint64_t pos = static_cast<uint64_t>(h.HeaderPos);
  const uint64_t size = static_cast<uint64_t>(h.HeaderObjectSize);
  // Subtracting once pos is known to lie within len cannot wrap, as pos + size could.
  if (pos > len || size > len - pos) return 0;
  // 0 stays free for "none".
  const uint64_t v =
      sqtext::DigestAdd(sqtext::kDigestStart, std::string_view(reinterpret_cast<const char*>(buf + pos), size));
  return v == 0 ? 1 : v;
}

TAsfHeaderMatch MatchAsfHeader(uint64_t recording, uint64_t connection, bool startsRecording) {
  if (startsRecording || recording == 0) return TAsfHeaderMatch::Takes;
  return recording == connection ? TAsfHeaderMatch::Same : TAsfHeaderMatch::Other;
}
