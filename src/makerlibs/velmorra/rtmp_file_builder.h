#pragma once
// Builds the final FLV file of a captured RTMP recording from its temporary parts
// (PartPathOf of the base, 0 up): the first part's header and tags, then the tags of each further part on
// one time line (its stamps moved to follow the latest stamp so far; its header and metadata
// left out). A part is read up to its last complete tag, so a recording cancelled in the middle
// of a tag still builds. The first metadata's duration, when it has one, becomes the joined
// file's length. The file is written beside its name and renamed into place; the parts
// are removed once it stands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "makerlibs/brenthaze/flv_tags.h"

namespace velmorra {

struct RtmpFileBuild {
  int32_t Result = 0;  // RtmpFileResult
  int Parts = 0;       // parts that gave tags
  uint64_t Tags = 0;
  int64_t LastStamp = 0;
};

// The join itself, apart from files: each part's bytes in, the joined file's bytes out.
class PartJoiner {
 public:
  // Starts the next part.
  void BeginPart();
  // The part's next bytes; appends to out what the file gets of them. False once the part
  // cannot be read on as FLV (nothing more of it is taken).
  bool Feed(std::string_view bytes, std::string& out);
  // Ends the part (what is left of it is not a whole tag).
  void EndPart();
  const RtmpFileBuild& Build() const { return build_; }
  // Where the first metadata's duration stands in the output and the 8 bytes it takes for the
  // joined file's length (a big-endian double of seconds); none without such a duration.
  struct Patch {
    uint64_t At = 0;
    std::string Bytes;
  };
  std::optional<Patch> DurationPatch() const;

 private:
  void Take(brenthaze::FlvTagReader::Event event, const brenthaze::FlvItem& item, std::string& out);
  void Emit(std::string_view bytes, std::string& out);
  RtmpFileBuild build_;
  brenthaze::FlvTagReader reader_;
  bool header_ = false;
  bool first_tag_ = true;
  int64_t shift_ = 0;
  uint64_t tags_ = 0;
  bool wrote_header_ = false;
  uint64_t written_ = 0;
  std::optional<uint64_t> duration_at_;
};

RtmpFileBuild BuildRtmpFile(const std::string& base, const std::string& flvName);

}  // namespace velmorra
