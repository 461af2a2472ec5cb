// The RTMP file builder's join of captured parts over any bytes: the joined file reads back as
// whole FLV with every tag the join counted, and its duration patch lies inside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flv_check.h"
#include "makerlibs/velmorra/rtmp_file_builder.h"

// Byte 0: piece size; byte 1: parts (1-4); then a byte per further part: where it starts, as a
// share of the rest; the rest: the parts' bytes one after the other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0];
  const size_t count = 1 + data[1] % 4;
  if (size < 2 + count - 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);
  std::vector<size_t> starts = {0};
  for (size_t i = 1; i < count; ++i) starts.push_back(std::max(starts.back(), rest.size() * data[1 + i] / 255));
  starts.push_back(rest.size());

  velmorra::PartJoiner joiner;
  std::string out;
  for (size_t p = 0; p + 1 < starts.size(); ++p) {
    const std::string_view part = rest.substr(starts[p], starts[p + 1] - starts[p]);
    joiner.BeginPart();
    for (size_t at = 0; at < part.size(); at += piece) joiner.Feed(part.substr(at, piece), out);
    joiner.EndPart();
  }
  const velmorra::RtmpFileBuild& build = joiner.Build();
  if (const auto patch = joiner.DurationPatch()) {
    if (patch->Bytes.size() != 8 || patch->At + 8 > out.size()) __builtin_trap();
    out.replace(patch->At, 8, patch->Bytes);
  }
  const WholeFlv read = CheckWholeFlv(out, true);
  if (!out.empty() && !read.Header) __builtin_trap();
  // Every tag written is counted, in a part that had a header.
  if (read.Tags != build.Tags) __builtin_trap();
  return 0;
}
