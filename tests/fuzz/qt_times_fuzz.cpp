// The times the QuickTime builder writes for a stream's packets (qt_packet_times.h), whatever
// times the demuxer gives. An input is a byte (bit 0: the stream reorders), then three bytes per
// packet: flags (bit 0: no time; bit 1: take the settled packets now; bit 2: a far jump; bit 3: a
// key picture) and a signed 16-bit count of picture steps from the time before (times 2^44 with a
// far jump).
// Every packet comes out once, in order; decoding times rise and are never after presentation;
// a given time comes out as given unless it is counted as mended, and only such are. A first
// packet without a time that is a key picture, or of a stream that does not reorder, comes out
// before every time given so far.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stream/quicktime/qt_packet_times.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool reorders = (data[0] & 1) != 0;
  TQtPacketTimes times(reorders);
  std::vector<int64_t> in;
  bool firstKey = false;
  int64_t earliest = INT64_MAX;  // of the times given so far
  size_t out = 0;
  int64_t lastDts = 0, changed = 0, missing = 0;
  auto take = [&] {
    int64_t pts = 0, dts = 0;
    while (times.Pop(pts, dts)) {
      if (out >= in.size() || dts > pts || (out > 0 && dts <= lastDts)) std::abort();
      // Times beyond 2^60 count as missing.
      const int64_t given = in[out];
      if (given == QtNoTime || given > (int64_t{1} << 60) || given < -(int64_t{1} << 60)) {
        if (out == 0 && (firstKey || !reorders) && pts >= earliest) std::abort();
        ++missing;
      } else if (pts != given) {
        ++changed;
      }
      lastDts = dts;
      ++out;
    }
  };
  int64_t time = 0;
  for (size_t at = 1; at + 3 <= size; at += 3) {
    const uint8_t flags = data[at];
    const auto steps = static_cast<int16_t>(static_cast<uint16_t>(data[at + 1] << 8 | data[at + 2]));
    const int64_t step = (flags & 4) != 0 ? int64_t{1} << 44 : 3600;
    time = std::clamp<int64_t>(time + steps * step, -(int64_t{1} << 61), int64_t{1} << 61);
    in.push_back((flags & 1) != 0 ? QtNoTime : time);
    if (in.size() == 1) firstKey = (flags & 8) != 0;
    if ((flags & 1) == 0 && time <= (int64_t{1} << 60) && time >= -(int64_t{1} << 60))
      earliest = std::min(earliest, time);
    times.Push(in.back(), (flags & 8) != 0);
    if ((flags & 2) != 0) take();
  }
  times.Finish();
  take();
  if (out != in.size() || times.Mended() != missing + changed) std::abort();
  return 0;
}
