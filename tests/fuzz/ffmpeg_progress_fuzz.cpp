#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "convert/ffmpeg_progress.h"
#include "convert/media_probe.h"

// ffmpeg's progress output fed whole and in two pieces gives the same blocks; the information
// text reader never yields a negative size or time part.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  TFfmpegProgressReader whole, split;
  std::vector<TProgressBlock> a, b;
  whole.Feed(in, a);
  const size_t cut = size / 2;
  split.Feed(in.substr(0, cut), b);
  split.Feed(in.substr(cut), b);
  if (a.size() != b.size() || whole.SawEnd() != split.SawEnd()) std::abort();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].OutTimeUs != b[i].OutTimeUs || a[i].End != b[i].End) std::abort();
    if (a[i].OutTimeUs < -1) std::abort();
  }
  for (bool bare : {false, true}) {
    TProbeTextValues v = ParseProbeInfoText(std::string(in), bare);
    if (v.FileSize < 0 || v.Hours < 0 || v.Minutes < 0 || v.Seconds < 0) std::abort();
  }
  return 0;
}
