#pragma once
// How one transfer's FLV goes into the output file: a new file takes it whole (a live stream
// moved to start at 0); a resumed file keeps its header and tags, and gets only what follows
// them, on its own time line. A resumed on-demand stream starts at the file's last key frame and
// is matched against the file's last frames, so a server that restarts earlier or shifts its
// stamps after a seek still continues the file without a repeat or a jump. The match is taken
// only where the frames after the first agree with it: equal frames elsewhere in the file (a
// steady tone) do not move the stream.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "makerlibs/brenthaze/flv_tags.h"

namespace brenthaze {

// Frames of a file's end that a resumed on-demand stream is matched against.
inline constexpr size_t kResumeFrames = 8192;
// A resumed stream may bring frames the file lacks only this near the file's end (a file cut
// between the frames of one moment, audio and video interleaved).
inline constexpr int64_t kLackSlackMs = 1000;

struct FlvFileTail {
  bool HasHeader = false;
  uint64_t KeepBytes = 0;  // the header and every complete tag; anything after them is cut
  uint64_t Tags = 0;
  int64_t LastStamp = 0;   // the latest stamp of the complete tags
  struct Frame {
    uint64_t Digest = 0;
    int64_t Stamp = 0;
    bool Key = false;  // a video key frame
    bool Video = false;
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
  // The stream ended: appends to out what a resume's match still held.
  void Finish(std::string& out);
  // Whether the server gives the stream's duration. A resumed stream without one that brings no
  // frame of the file (a live stream nothing marked live) follows the file as a live one does.
  void SetDurationKnown(bool known) { duration_known_ = known; }
  bool HasTags() const { return has_tags_; }
  // The latest stamp the file holds.
  int64_t LastStamp() const { return last_stamp_; }
  // Media frames the server sent, kept or not.
  uint64_t FramesSeen() const { return frames_seen_; }

 private:
  enum class Phase { Searching, Overlap, Skipping, Writing };
  // An offset from the server's stamps to the file's that the first frames of a resumed stream
  // may have: how many of them the file holds there.
  struct Candidate {
    int64_t Offset = 0;
    int64_t FileStamp = 0;  // where the first frame stands in the file
    size_t VideoHolds = 0;  // video frames the file holds there (their pictures tell places apart)
  };
  struct Held {
    std::string Bytes;
    bool Frame = false;
  };
  void Search(const FlvItem& item, bool frame, std::string& out);
  void Decide(std::string& out);
  void Continue(const FlvItem& item, bool frame, std::string& out);
  void Write(const FlvItem& item, std::string& out);
  bool FileHolds(const FlvItem& frame, int64_t stamp) const;
  // The file holds a frame of the frame's kind (audio, video) at stamp.
  bool FileHasKindAt(const FlvItem& frame, int64_t stamp) const;

  const FlvFileTail& tail_;
  const bool continuing_;
  const int64_t seek_stamp_;
  Phase phase_;
  bool offset_known_;
  bool duration_known_ = true;
  int64_t offset_ = 0;
  int64_t floor_ = 0;
  // The stream was moved to start at the floor (a live one); the stamps its frames got.
  bool moved_ = false;
  int64_t last_audio_ = -1;
  int64_t last_video_ = -1;
  std::unordered_set<uint64_t> file_frames_;  // FrameKey of each frame of tail.Recent
  std::unordered_set<uint64_t> file_kinds_;   // KindKey of each frame of tail.Recent
  std::vector<Candidate> candidates_;
  std::vector<Held> held_;  // the tags a search has seen
  size_t held_frames_ = 0;
  bool held_video_ = false;
  // A stream that goes on after the file from wherever the server stands: its video starts at
  // a key frame, as frames before one refer to pictures the file does not hold.
  bool awaiting_key_;
  bool has_tags_;
  int64_t last_stamp_;
  uint64_t frames_seen_ = 0;
};

}  // namespace brenthaze
