#include "makerlibs/brenthaze/flv_splice.h"

#include <algorithm>

namespace brenthaze {

bool FlvTailScanner::Feed(std::string_view bytes) {
  if (stopped_) return false;
  reader_.Feed(bytes);
  FlvItem item;
  for (;;) {
    switch (reader_.Next(item)) {
      case FlvTagReader::Event::NeedMore:
        return true;
      case FlvTagReader::Event::Error:
        stopped_ = true;
        return false;
      case FlvTagReader::Event::Header:
        tail_.HasHeader = true;
        break;
      case FlvTagReader::Event::Tag:
        tail_.Tags += 1;
        if (item.Stamp > tail_.LastStamp) tail_.LastStamp = item.Stamp;
        if (IsMediaFrame(item)) {
          tail_.Recent.push_back({TagDigest(item), item.Stamp, IsVideoKeyFrame(item), item.Type == kFlvVideo});
          if (tail_.Recent.size() > keep_) tail_.Recent.pop_front();
        }
        break;
    }
    tail_.KeepBytes = reader_.Consumed();
  }
}

namespace {

uint64_t FrameKey(uint64_t digest, int64_t stamp) { return digest ^ (uint64_t(stamp) * 0x9E3779B97F4A7C15ull); }
uint64_t KindKey(bool video, int64_t stamp) { return (uint64_t(stamp) << 1) | (video ? 1 : 0); }

}  // namespace

int64_t ResumeSeekPoint(const FlvFileTail& tail, uint32_t resumeStamp) {
  const int64_t target = std::min<int64_t>(resumeStamp, tail.LastStamp);
  for (auto it = tail.Recent.rbegin(); it != tail.Recent.rend(); ++it)
    if (it->Key && it->Stamp <= target) return it->Stamp;
  return target;
}

FlvSplicer::FlvSplicer(bool live, const FlvFileTail& tail, int64_t seekStamp)
    : tail_(tail),
      continuing_(tail.Tags > 0),
      seek_stamp_(seekStamp),
      phase_(continuing_ && !live ? Phase::Searching : Phase::Writing),
      offset_known_(!live),
      floor_(continuing_ && live ? tail.LastStamp + 1 : 0),
      awaiting_key_(continuing_ && live),
      has_tags_(continuing_),
      last_stamp_(continuing_ ? tail.LastStamp : 0) {
  if (phase_ == Phase::Searching) {
    for (const FlvFileTail::Frame& f : tail.Recent) {
      file_frames_.insert(FrameKey(f.Digest, f.Stamp));
      file_kinds_.insert(KindKey(f.Video, f.Stamp));
    }
  }
}

bool FlvSplicer::FileHolds(const FlvItem& frame, int64_t stamp) const {
  return file_frames_.count(FrameKey(TagDigest(frame), stamp)) != 0;
}

bool FlvSplicer::FileHasKindAt(const FlvItem& frame, int64_t stamp) const {
  return file_kinds_.count(KindKey(frame.Type == kFlvVideo, stamp)) != 0;
}

void FlvSplicer::Write(const FlvItem& item, std::string& out) {
  const bool av = item.Type == kFlvAudio || item.Type == kFlvVideo;
  if (!offset_known_ && av) {
    offset_ = floor_ - int64_t(item.Stamp);
    offset_known_ = true;
    moved_ = true;
  }
  int64_t stamp = offset_known_ ? int64_t(item.Stamp) + offset_ : floor_;
  if (stamp < floor_) stamp = floor_;
  // Frames stamped before the stream's first one all meet at the floor: each kind's frames keep
  // stamps of their own, in order, as players and muxers refuse a repeated one.
  if (moved_ && IsMediaFrame(item)) {
    int64_t& last = item.Type == kFlvVideo ? last_video_ : last_audio_;
    if (stamp <= last) stamp = last + 1;
    last = stamp;
  }
  out += WithStamp(item.Bytes, stamp);
  if (!has_tags_ || stamp > last_stamp_) last_stamp_ = stamp;
  has_tags_ = true;
}

namespace {

// Frames a resumed stream's match takes before it is decided, and tags it holds meanwhile.
constexpr size_t kMatchFrames = 16;
constexpr size_t kMatchTags = 64;

}  // namespace

// The first frames after a seek: where they stand in the file gives the time line's offset. Each
// place the first frame stands in the file is a candidate; a later frame drops the candidates
// under which the file holds another frame of its kind at its stamp, or none while the stamp is
// well inside the file (near its end the file may lack frames: it was cut between them).
void FlvSplicer::Search(const FlvItem& item, bool frame, std::string& out) {
  held_.push_back({std::string(item.Bytes), frame});
  if (frame) {
    const int64_t stamp = item.Stamp;
    const bool video = item.Type == kFlvVideo;
    if (held_frames_++ == 0) {
      const uint64_t digest = TagDigest(item);
      for (const FlvFileTail::Frame& f : tail_.Recent)
        if (f.Digest == digest) candidates_.push_back({f.Stamp - stamp, f.Stamp, video ? 1u : 0u});
    } else {
      std::vector<Candidate> kept;
      for (Candidate c : candidates_) {
        const int64_t at = stamp + c.Offset;
        if (FileHolds(item, at)) {
          c.VideoHolds += video ? 1 : 0;
        } else if (at <= tail_.LastStamp && (FileHasKindAt(item, at) || at + kLackSlackMs < tail_.LastStamp)) {
          continue;
        }
        kept.push_back(c);
      }
      candidates_.swap(kept);
    }
    held_video_ = held_video_ || video;
    bool past = true;  // the frame lies past the file's end under every candidate
    for (const Candidate& c : candidates_) past = past && stamp + c.Offset > tail_.LastStamp;
    // A video frame tells equal audio frames apart: after one, one candidate left or none in the
    // file any more decides.
    const bool told = held_video_ && held_frames_ > 1 && (past || candidates_.size() == 1);
    if (candidates_.empty() || told || held_frames_ >= kMatchFrames) Decide(out);
  } else if (held_.size() >= kMatchTags) {
    Decide(out);
  }
}

// The candidate the most video frames agree with (audio frames may repeat); of equals the one
// nearest before the seek point, as servers start at the key frame before it.
void FlvSplicer::Decide(std::string& out) {
  const Candidate* best = nullptr;
  for (const Candidate& c : candidates_) {
    if (best == nullptr || c.VideoHolds > best->VideoHolds) {
      best = &c;
    } else if (c.VideoHolds == best->VideoHolds && c.FileStamp <= seek_stamp_ &&
               (best->FileStamp > seek_stamp_ || c.FileStamp > best->FileStamp)) {
      best = &c;
    }
  }
  if (best != nullptr) {
    offset_ = best->Offset;
    phase_ = Phase::Overlap;
  } else if (duration_known_) {
    phase_ = Phase::Skipping;  // no common frame: the server's stamps are all there is
  } else {
    // A stream without a duration that brings nothing of the file goes on after it.
    phase_ = Phase::Writing;
    offset_known_ = false;
    floor_ = tail_.LastStamp + 1;
    awaiting_key_ = true;
  }
  std::vector<Held> held;
  held.swap(held_);
  candidates_.clear();
  held_frames_ = 0;
  held_video_ = false;
  for (const Held& h : held) Continue(TagItem(h.Bytes), h.Frame, out);
}

void FlvSplicer::Finish(std::string& out) {
  if (phase_ == Phase::Searching && held_frames_ > 0) Decide(out);
}

void FlvSplicer::Take(FlvTagReader::Event event, const FlvItem& item, std::string& out) {
  if (event == FlvTagReader::Event::Header) {
    if (!continuing_) out.append(item.Bytes.data(), item.Bytes.size());
    return;
  }
  if (event != FlvTagReader::Event::Tag) return;
  const bool frame = IsMediaFrame(item);
  if (frame) frames_seen_ += 1;
  if (continuing_ && item.Type == kFlvScript) return;  // the file has its metadata
  if (phase_ == Phase::Searching) {
    Search(item, frame, out);
    return;
  }
  Continue(item, frame, out);
}

void FlvSplicer::Continue(const FlvItem& item, bool frame, std::string& out) {
  // Up to the file's latest stamp the server repeats what the file holds, perhaps in another
  // order; a frame the file lacks there is still written.
  if (phase_ == Phase::Overlap) {
    if (!frame) return;
    const int64_t stamp = int64_t(item.Stamp) + offset_;
    if (stamp > tail_.LastStamp) {
      phase_ = Phase::Writing;
    } else if (FileHolds(item, stamp)) {
      return;
    }
  }
  if (phase_ == Phase::Skipping) {
    if (!frame || int64_t(item.Stamp) + offset_ <= tail_.LastStamp) return;
    phase_ = Phase::Writing;
  }
  if (awaiting_key_ && frame && item.Type == kFlvVideo) {
    if (!IsVideoKeyFrame(item)) return;
    awaiting_key_ = false;
  }
  Write(item, out);
}

}  // namespace brenthaze
