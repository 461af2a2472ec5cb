#pragma once
// What one transfer does with the FLV stream of its connection: reads its tags, keeps out tags
// that cannot be the stream's (junk that damaged bytes on the connection turned into tags: their
// time stamps do not follow on from the stream's, or their codec is another), and splices the
// rest into the output file. Junk leaves the rest of the connection's stream in doubt, and what
// came just before it too (the damaged bytes began there): the intake then takes nothing more and
// gives back every tag from the chunks the damage may have reached. Bounded, incremental, no I/O.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "makerlibs/brenthaze/flv_splice.h"
#include "makerlibs/brenthaze/flv_tags.h"

namespace brenthaze {

// A tag further than this past the latest stamp that followed on is junk, unless a run of tags
// follows on from it (a real jump in the stream).
inline constexpr int64_t kMaxStampStepMs = 60000;
// An audio or video tag further than this before the latest stamp is junk, unless a run follows
// on from it (audio and video interleave within less).
inline constexpr int64_t kMaxStampBackMs = 1000;
// Tags that must follow on from each other past a jump before the jump counts as real.
inline constexpr size_t kStampRunToAccept = 8;
// A run held longer than this (bytes) is junk.
inline constexpr size_t kMaxHeldRunBytes = 16u << 20;
// On demand: a tag stamped more than this past the duration the server gives is junk (unless a
// run follows on from it).
inline constexpr int64_t kDurationSlackMs = 1000;
// Chunks before the first one found damaged that the damage may have reached: the one before it
// (its body may hold the first damaged byte) and one more whose damaged header looked whole.
inline constexpr uint64_t kDamageReachChunks = 2;

class StampGate {
 public:
  using Pass = std::function<void(const FlvItem&)>;
  // One tag as the server sent it; durationMs: the stream's duration when the server gave one
  // (on demand), else 0. Hands each tag that follows on to pass, in the stream's order: this
  // one, or the tags of a run once it proves a jump real.
  void Take(const FlvItem& tag, int64_t durationMs, const Pass& pass);
  // The stream ended: a run still held is junk.
  void Finish();
  uint64_t Dropped() const { return dropped_; }
  // A run past a jump is held.
  bool Holding() const { return !held_.empty(); }
  // The stamp of the first tag dropped.
  uint32_t FirstDroppedStamp() const { return first_dropped_; }

 private:
  void DropHeld();
  void Drop(uint32_t stamp);
  bool duration_wrong_ = false;
  uint8_t codec_[2] = {0, 0};  // audio, video: the codec of the first tag with a body, +1
  bool have_latest_ = false;
  int64_t latest_ = 0;
  std::vector<std::string> held_;  // a run past a jump, each tag's bytes
  size_t held_bytes_ = 0;
  int64_t held_latest_ = 0;
  uint64_t dropped_ = 0;
  uint32_t first_dropped_ = 0;
};

// The chunks of the connection one piece of the stream came in (numbered from 1).
struct ChunkSpan {
  uint64_t First = 0;
  uint64_t Last = 0;
};

class StreamIntake {
 public:
  // As FlvSplicer: tail without tags for a new file; seekStamp where the server was asked to
  // start.
  StreamIntake(bool live, const FlvFileTail& tail, int64_t seekStamp);
  // The stream's next bytes, from the chunks of span; appends to out what the file gets. False
  // once they cannot be read as FLV or junk struck (nothing more is taken). Without a span, each
  // piece counts as one chunk of its own.
  bool Feed(std::string_view bytes, int64_t durationMs, std::string& out, ChunkSpan span);
  bool Feed(std::string_view bytes, int64_t durationMs, std::string& out);
  // Damaged bytes were found in the connection's chunk `chunk`, below the stream's tags.
  void JunkAt(uint64_t chunk);
  // The stream ended: appends to out what the splicer still held.
  void Finish(std::string& out);
  bool Broken() const { return broken_; }
  // Junk struck: of what Feed gave out, only the first OutputKept() bytes stand.
  bool Damaged() const { return damaged_; }
  uint64_t OutputKept() const { return damaged_ ? kept_output_ : output_; }
  const StampGate& Gate() const { return gate_; }
  // The latest stamp the file holds (of what stands).
  int64_t LastStamp() const { return damaged_ ? kept_stamp_ : splicer_.LastStamp(); }
  // Media frames that followed on, kept or not.
  uint64_t FramesSeen() const { return splicer_.FramesSeen(); }
  // The server's stamps of the first and the latest audio or video tag that followed on (both 0
  // before the first).
  int64_t FirstServerStamp() const { return first_server_stamp_; }
  int64_t LatestServerStamp() const { return latest_server_stamp_; }
  bool MediaSeen() const { return media_seen_; }

 private:
  // Where the output stood before one piece was taken in.
  struct Mark {
    ChunkSpan Span;
    uint64_t Output = 0;
    int64_t Stamp = 0;
  };
  void NoteDrops(uint64_t droppedBefore);
  // Gives back every tag from chunk `chunk` less the reach on, and from the suspect tag.
  void Damage(uint64_t chunk);

  FlvTagReader reader_;
  FlvSplicer splicer_;
  StampGate gate_;
  std::deque<Mark> marks_;
  uint64_t pieces_ = 0;
  bool broken_ = false;
  bool damaged_ = false;
  uint64_t output_ = 0;         // bytes given out
  uint64_t last_tag_at_ = 0;    // where the latest tag taken began in them
  int64_t last_tag_floor_ = 0;  // the file's latest stamp before it
  uint64_t suspect_at_ = 0;     // the same, for the tag before a held or dropped one
  int64_t suspect_floor_ = 0;
  uint64_t suspect_chunk_ = 0;  // the first chunk of the piece that brought it
  uint64_t kept_output_ = 0;
  int64_t kept_stamp_ = 0;
  bool media_seen_ = false;
  int64_t first_server_stamp_ = 0;
  int64_t latest_server_stamp_ = 0;
};

}  // namespace brenthaze
