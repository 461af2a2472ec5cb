#include "stream/wm/asf_header_print.h"

uint64_t AsfHeaderPrint(const uint8_t* buf, size_t len, const TAsfHeaderInfo& h) {
  if (h.HeaderPos < 0 || h.HeaderObjectSize <= 0) return 0;
  const uint64_t pos = static_cast<uint64_t>(h.HeaderPos);
  const uint64_t size = static_cast<uint64_t>(h.HeaderObjectSize);
  if (pos > len || size > len - pos) return 0;
  // FNV-1a over the object's bytes; 0 stays free for "none".
  uint64_t v = 14695981039346656037ULL;
  for (const uint8_t* p = buf + pos; p != buf + pos + size; ++p) {
    v ^= *p;
    v *= 1099511628211ULL;
  }
  return v == 0 ? 1 : v;
}

TAsfHeaderMatch MatchAsfHeader(uint64_t recording, uint64_t connection, bool startsRecording) {
  if (startsRecording || recording == 0) return TAsfHeaderMatch::Takes;
  return recording == connection ? TAsfHeaderMatch::Same : TAsfHeaderMatch::Other;
}
