#pragma once
// An ASF header (Header Object and the Data Object's head) with one broken size each, as a
// hostile server might send it: the Header Object's own size, and the size of the last object
// inside it. No recording or join may take such a header. And a header edited as a server sends
// one that counts no packets.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stream/wm/asf_bytes.h"

namespace sqtest {

struct AsfHeaderFault {
  const char* Name;
  std::string Header;
};

inline uint64_t HeaderLe64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

inline std::string WithLe64(std::string s, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  return s;
}

inline std::vector<AsfHeaderFault> AsfHeaderFaults(const std::string& header) {
  const uint64_t size = HeaderLe64(header, 16);
  size_t last = 30;
  for (size_t p = 30; p + 24 <= size;) {
    last = p;
    const uint64_t s = HeaderLe64(header, p + 16);
    if (s < 24) break;
    p += static_cast<size_t>(s);
  }
  const uint64_t lastSize = HeaderLe64(header, last + 16);
  return {
      {"a Header Object of size 0", WithLe64(header, 16, 0)},
      {"a Header Object of size 2^63", WithLe64(header, 16, 1ull << 63)},
      {"an object of size 0 inside the header", WithLe64(header, last + 16, 0)},
      // Still inside the bytes sent (the Data Object's head follows), but not inside the header.
      {"an object that leaves the header", WithLe64(header, last + 16, lastSize + 40)},
  };
}

// The header with both packet counts 0 (File Properties and the Data Object's head): an
// on-demand clip whose packets the header does not count.
inline std::string WithoutPacketCount(std::string header) {
  const uint64_t size = HeaderLe64(header, 16);
  for (size_t p = 30; p + 24 <= size;) {
    if (AsfGuidAt(reinterpret_cast<const uint8_t*>(header.data() + p), AsfFilePropertiesGuid))
      header = WithLe64(std::move(header), p + 56, 0);
    const uint64_t s = HeaderLe64(header, p + 16);
    if (s < 24) break;
    p += static_cast<size_t>(s);
  }
  return WithLe64(std::move(header), static_cast<size_t>(size) + 40, 0);
}

}  // namespace sqtest
