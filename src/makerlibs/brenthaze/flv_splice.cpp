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
          const bool key = item.Type == kFlvVideo && (uint8_t(item.Body[0]) >> 4) == 1;
          tail_.Recent.push_back({TagDigest(item), item.Stamp, key});
          if (tail_.Recent.size() > keep_) tail_.Recent.pop_front();
        }
        break;
    }
    tail_.KeepBytes = reader_.Consumed();
  }
}

namespace {

uint64_t FrameKey(uint64_t digest, int64_t stamp) { return digest ^ (uint64_t(stamp) * 0x9E3779B97F4A7C15ull); }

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
      has_tags_(continuing_),
      last_stamp_(continuing_ ? tail.LastStamp : 0) {
  if (phase_ == Phase::Searching)
    for (const FlvFileTail::Frame& f : tail.Recent) file_frames_.insert(FrameKey(f.Digest, f.Stamp));
}

bool FlvSplicer::FileHolds(const FlvItem& frame, int64_t stamp) const {
  return file_frames_.count(FrameKey(TagDigest(frame), stamp)) != 0;
}

void FlvSplicer::Write(const FlvItem& item, std::string& out) {
  const bool av = item.Type == kFlvAudio || item.Type == kFlvVideo;
  if (!offset_known_ && av) {
    offset_ = floor_ - int64_t(item.Stamp);
    offset_known_ = true;
  }
  int64_t stamp = offset_known_ ? int64_t(item.Stamp) + offset_ : floor_;
  if (stamp < floor_) stamp = floor_;
  out += WithStamp(item.Bytes, stamp);
  if (!has_tags_ || stamp > last_stamp_) last_stamp_ = stamp;
  has_tags_ = true;
}

// The first frame after a seek: where it stands in the file gives the time line's offset. Of
// several equal frames the one nearest before the seek point counts, as servers start at the key
// frame before it.
void FlvSplicer::StartFromMatch(const FlvItem& frame) {
  const uint64_t digest = TagDigest(frame);
  size_t best = tail_.Recent.size();
  for (size_t i = 0; i < tail_.Recent.size(); ++i) {
    const FlvFileTail::Frame& f = tail_.Recent[i];
    if (f.Digest != digest) continue;
    if (best == tail_.Recent.size()) {
      best = i;
    } else if (f.Stamp <= seek_stamp_) {
      best = i;
    }
  }
  if (best == tail_.Recent.size()) {
    phase_ = Phase::Skipping;  // no common frame: the server's stamps are all there is
    return;
  }
  offset_ = tail_.Recent[best].Stamp - int64_t(frame.Stamp);
  phase_ = Phase::Overlap;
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
    if (!frame) return;
    StartFromMatch(item);
    if (phase_ == Phase::Overlap) return;
  }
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
  Write(item, out);
}

}  // namespace brenthaze
