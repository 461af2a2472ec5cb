#pragma once
// How one transfer's FLV goes into the output file: a new file takes it whole (a live stream
// moved to start at 0); a resumed file keeps its header and tags, and gets only what follows
// them, on its own time line. A resumed on-demand stream starts at the file's last key frame and
// is matched against the file's last frames, so a server that restarts earlier or shifts its
// stamps after a seek still continues the file without a repeat or a jump.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "makerlibs/brenthaze/flv_tags.h"

namespace brenthaze {

// Frames of a file's end that a resumed on-demand stream is matched against.
inline constexpr size_t kResumeFrames = 8192;

struct FlvFileTail {
  bool HasHeader = false;
  uint64_t KeepBytes = 0;  // the header and every complete tag; anything after them is cut
  uint64_t Tags = 0;
  int64_t LastStamp = 0;   // the latest stamp of the complete tags
  struct Frame {
    uint64_t Digest = 0;
    int64_t Stamp = 0;
    bool Key = false;  // a video key frame
  };
  std::deque<Frame> Recent;  // the last media frames, oldest first
};

// Reads an existing output file from its start.
class FlvTailScanner {
 public:
  explicit FlvTailScanner(size_t recentFrames = kResumeFrames) : keep_(recentFrames) {}
  // The file's next bytes; false once the rest cannot be read as tags (the file then ends,
  // for a resume, at Tail().KeepBytes).
  bool Feed(std::string_view bytes);
  const FlvFileTail& Tail() const { return tail_; }

 private:
  FlvTagReader reader_;
  FlvFileTail tail_;
  size_t keep_;
  bool stopped_ = false;
};

// Where a resumed on-demand stream is asked to start: the file's last key frame at or before the
// resume stamp (servers start a seek at a key frame, some at the next one), else the resume
// stamp; never past the file's latest stamp.
int64_t ResumeSeekPoint(const FlvFileTail& tail, uint32_t resumeStamp);

class FlvSplicer {
 public:
  // tail without tags: a new file. seekStamp: where the server was asked to start, on the
  // file's time line.
  FlvSplicer(bool live, const FlvFileTail& tail, int64_t seekStamp);
  // Appends to out what the file gets of one item of the server's stream.
  void Take(FlvTagReader::Event event, const FlvItem& item, std::string& out);
  bool HasTags() const { return has_tags_; }
  // The latest stamp the file holds.
  int64_t LastStamp() const { return last_stamp_; }
  // Media frames the server sent, kept or not.
  uint64_t FramesSeen() const { return frames_seen_; }

 private:
  enum class Phase { Searching, Overlap, Skipping, Writing };
  void Write(const FlvItem& item, std::string& out);
  void StartFromMatch(const FlvItem& frame);
  bool FileHolds(const FlvItem& frame, int64_t stamp) const;

  const FlvFileTail& tail_;
  const bool continuing_;
  const int64_t seek_stamp_;
  Phase phase_;
  bool offset_known_;
  int64_t offset_ = 0;
  int64_t floor_ = 0;
  std::unordered_set<uint64_t> file_frames_;  // FrameKey of each frame of tail.Recent
  bool has_tags_;
  int64_t last_stamp_;
  uint64_t frames_seen_ = 0;
};

}  // namespace brenthaze
