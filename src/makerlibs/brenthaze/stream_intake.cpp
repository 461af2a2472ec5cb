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
  if (duration_wrong_) durationMs = 0;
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
  // The stream goes on past the duration the server gave: that duration no longer bounds it.
  if (durationMs > 0 && held_latest_ > durationMs + kDurationSlackMs) duration_wrong_ = true;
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

StreamIntake::StreamIntake(bool live, const FlvFileTail& tail, int64_t seekStamp) : splicer_(live, tail, seekStamp) {}

bool StreamIntake::Feed(std::string_view bytes, int64_t durationMs, std::string& out) {
  if (broken_ || damaged_) return false;
  reader_.Feed(bytes);
  const size_t base = out.size();
  const StampGate::Pass take = [&](const FlvItem& tag) {
    if (tag.Type == kFlvAudio || tag.Type == kFlvVideo) {
      if (!media_seen_) first_server_stamp_ = tag.Stamp;
      media_seen_ = true;
      latest_server_stamp_ = std::max<int64_t>(latest_server_stamp_, tag.Stamp);
    }
    last_tag_at_ = output_ + (out.size() - base);
    last_tag_floor_ = splicer_.LastStamp();
    splicer_.Take(FlvTagReader::Event::Tag, tag, out);
  };
  FlvItem item;
  for (FlvTagReader::Event e; (e = reader_.Next(item)) != FlvTagReader::Event::NeedMore;) {
    if (e == FlvTagReader::Event::Error) {
      broken_ = true;
      break;
    }
    if (e == FlvTagReader::Event::Header) {
      splicer_.Take(e, item, out);
      continue;
    }
    const bool holding = gate_.Holding();
    const uint64_t dropped = gate_.Dropped();
    gate_.Take(item, durationMs, take);
    if (!holding && (gate_.Holding() || gate_.Dropped() > dropped)) {
      suspect_at_ = last_tag_at_;
      suspect_floor_ = last_tag_floor_;
    }
    NoteDrops(dropped);
    if (damaged_) break;
  }
  output_ += out.size() - base;
  return !broken_ && !damaged_;
}

void StreamIntake::Finish() {
  const uint64_t dropped = gate_.Dropped();
  gate_.Finish();
  NoteDrops(dropped);
}

void StreamIntake::NoteDrops(uint64_t droppedBefore) {
  if (damaged_ || gate_.Dropped() == droppedBefore) return;
  damaged_ = true;
  kept_output_ = suspect_at_;
  kept_stamp_ = suspect_floor_;
}

bool StreamIntake::Complete(bool serverSaysComplete, int64_t durationMs) const {
  if (!serverSaysComplete || broken_ || damaged_) return false;
  return durationMs <= 0 || LastStamp() >= durationMs - kDurationSlackMs;
}

}  // namespace brenthaze
