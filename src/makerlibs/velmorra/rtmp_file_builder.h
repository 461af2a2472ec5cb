#pragma once
// Builds the final FLV file of a captured RTMP recording from its temporary parts
// (PartPathOf of the base, 0 up): the first part's header and tags, then the tags of each further part on
// one time line (its stamps moved to follow the latest stamp so far; its header and metadata
// left out). A part is read up to its last complete tag, so a recording cancelled in the middle
// of a tag still builds. The first metadata's duration, when it has one, becomes the joined
// file's length. The file is written beside its name and renamed into place; the parts
// are removed once it stands.
#include <cstdint>
#include <string>

namespace velmorra {

struct RtmpFileBuild {
  int32_t Result = 0;  // RtmpFileResult
  int Parts = 0;       // parts that gave tags
  uint64_t Tags = 0;
  int64_t LastStamp = 0;
};

RtmpFileBuild BuildRtmpFile(const std::string& base, const std::string& flvName);

}  // namespace velmorra
