#include "makerlibs/brenthaze/flv_splice.h"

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
          tail_.Recent.push_back({TagDigest(item), item.Stamp});
          if (tail_.Recent.size() > keep_) tail_.Recent.pop_front();
        }
        break;
    }
    tail_.KeepBytes = reader_.Consumed();
  }
}

FlvSplicer::FlvSplicer(bool live, const FlvFileTail& tail, int64_t seekStamp)
    : tail_(tail),
      continuing_(tail.Tags > 0),
      seek_stamp_(seekStamp),
      phase_(continuing_ && !live ? Phase::Searching : Phase::Writing),
      offset_known_(!live),
      floor_(continuing_ && live ? tail.LastStamp + 1 : 0),
      has_tags_(continuing_),
      last_stamp_(continuing_ ? tail.LastStamp : 0) {}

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
  cursor_ = best + 1;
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
  if (phase_ == Phase::Overlap) {
    if (!frame) return;
    if (cursor_ < tail_.Recent.size() && tail_.Recent[cursor_].Digest == TagDigest(item)) {
      cursor_ += 1;
      return;
    }
    phase_ = Phase::Writing;
  }
  if (phase_ == Phase::Skipping) {
    if (!frame || int64_t(item.Stamp) + offset_ <= tail_.LastStamp) return;
    phase_ = Phase::Writing;
  }
  Write(item, out);
}

}  // namespace brenthaze
