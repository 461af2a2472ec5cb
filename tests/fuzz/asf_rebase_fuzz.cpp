#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stream/wm/asf_time_rebase.h"

// The input is a run of packets, each prefixed with its length byte; the first four bytes are
// the preroll. One rebasing state runs over all of them, as on one connection.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t preroll = static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 | (data[3] & 0x7F) << 24);
  size_t at = 4;
  TAsfRebaseState st;
  int64_t duration = 0;
  while (at < size) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    std::vector<uint8_t> pkt(data + at, data + at + n);
    const std::vector<uint8_t> before = pkt;
    const int64_t prev = duration;
    RebaseLiveAsfPacket(pkt.data(), pkt.size(), preroll, duration, st);
    if (pkt.size() != before.size()) std::abort();
    if (duration < prev || duration > 0xFFFFFFFFll) std::abort();
    // Only the header bytes up to byte 3 stay as they were.
    for (size_t i = 0; i < 4 && i < n; ++i)
      if (pkt[i] != before[i]) std::abort();
    at += n;
  }
  return 0;
}
