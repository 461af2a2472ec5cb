#include "makerlibs/brenthaze/stream_intake.h"

#include <algorithm>

namespace brenthaze {

namespace {

// stamp follows on from reference (none: anything does), within the duration when one is known.
bool FollowsOn(int64_t stamp, bool haveReference, int64_t reference, int64_t durationMs) {
  if (durationMs > 0 && stamp > durationMs + kDurationSlackMs) return false;
  return !haveReference || stamp <= reference + kMaxStampStepMs;
}

}  // namespace

void StampGate::Take(const FlvItem& tag, int64_t durationMs, const Pass& pass) {
  const int64_t stamp = tag.Stamp;
  if (FollowsOn(stamp, have_latest_, latest_, durationMs)) {
    DropHeld();
    if (!have_latest_ || stamp > latest_) latest_ = stamp;
    have_latest_ = true;
    pass(tag);
    return;
  }
  // Past a jump: held until enough tags follow on from it.
  if (!held_.empty() && !FollowsOn(stamp, true, held_latest_, 0)) DropHeld();
  if (held_bytes_ + tag.Bytes.size() > kMaxHeldRunBytes) {
    DropHeld();
    if (dropped_++ == 0) first_dropped_ = tag.Stamp;
    return;
  }
  held_latest_ = held_.empty() ? stamp : std::max(held_latest_, stamp);
  held_.emplace_back(tag.Bytes);
  held_bytes_ += tag.Bytes.size();
  if (held_.size() < kStampRunToAccept) return;
  latest_ = held_latest_;
  have_latest_ = true;
  std::vector<std::string> run;
  run.swap(held_);
  held_bytes_ = 0;
  for (const std::string& bytes : run) pass(TagItem(bytes));
}

void StampGate::Finish() { DropHeld(); }

void StampGate::DropHeld() {
  for (const std::string& bytes : held_)
    if (dropped_++ == 0) first_dropped_ = TagItem(bytes).Stamp;
  held_.clear();
  held_bytes_ = 0;
}

StreamIntake::StreamIntake(bool live, const FlvFileTail& tail, int64_t seekStamp)
    : splicer_(live, tail, seekStamp) {}

bool StreamIntake::Feed(std::string_view bytes, int64_t durationMs, std::string& out) {
  if (broken_) return false;
  reader_.Feed(bytes);
  const StampGate::Pass take = [&](const FlvItem& tag) {
    if (tag.Type == kFlvAudio || tag.Type == kFlvVideo) {
      if (!media_seen_) first_server_stamp_ = tag.Stamp;
      media_seen_ = true;
      latest_server_stamp_ = std::max<int64_t>(latest_server_stamp_, tag.Stamp);
    }
    splicer_.Take(FlvTagReader::Event::Tag, tag, out);
  };
  FlvItem item;
  for (FlvTagReader::Event e; (e = reader_.Next(item)) != FlvTagReader::Event::NeedMore;) {
    if (e == FlvTagReader::Event::Error) {
      broken_ = true;
      return false;
    }
    if (e == FlvTagReader::Event::Header) {
      splicer_.Take(e, item, out);
    } else {
      gate_.Take(item, durationMs, take);
    }
  }
  return true;
}

void StreamIntake::Finish() { gate_.Finish(); }

bool StreamIntake::Complete(bool serverSaysComplete, int64_t durationMs) const {
  if (!serverSaysComplete || broken_) return false;
  return durationMs <= 0 || LastStamp() >= durationMs - kDurationSlackMs;
}

}  // namespace brenthaze
