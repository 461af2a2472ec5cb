#include "makerlibs/brenthaze/stream_intake.h"

#include <algorithm>

namespace brenthaze {

namespace {

// stamp follows on from reference (none: anything does), within the duration when one is known.
// An audio or video tag may stand a little before the reference (the two interleave).
bool FollowsOn(int64_t stamp, bool media, bool haveReference, int64_t reference, int64_t durationMs) {
  if (durationMs > 0 && stamp > durationMs + kDurationSlackMs) return false;
  if (!haveReference) return true;
  if (stamp > reference + kMaxStampStepMs) return false;
  return !media || stamp + kMaxStampBackMs >= reference;
}

// The codec a media tag names, + 1 (0: not a media tag with a body).
uint8_t CodecOf(const FlvItem& tag) {
  if (tag.Body.empty()) return 0;
  const uint8_t first = uint8_t(tag.Body[0]);
  if (tag.Type == kFlvAudio) return uint8_t((first >> 4) + 1);
  if (tag.Type == kFlvVideo) return uint8_t((first & 0x0F) + 1);
  return 0;
}

constexpr size_t kMaxMarks = 4096;

}  // namespace

void StampGate::Take(const FlvItem& tag, int64_t durationMs, const Pass& pass) {
  const int64_t stamp = tag.Stamp;
  const bool media = tag.Type == kFlvAudio || tag.Type == kFlvVideo;
  // One stream keeps its codecs: another one is junk that passed for a tag.
  if (const uint8_t codec = CodecOf(tag); codec != 0) {
    uint8_t& first = codec_[tag.Type == kFlvVideo ? 1 : 0];
    if (first == 0) first = codec;
    if (codec != first) {
      Drop(tag.Stamp);
      return;
    }
  }
  if (duration_wrong_) durationMs = 0;
  if (FollowsOn(stamp, media, have_latest_, latest_, durationMs)) {
    DropHeld();
    if (!have_latest_ || stamp > latest_) latest_ = stamp;
    have_latest_ = true;
    pass(tag);
    return;
  }
  // Past a jump: held until enough tags follow on from it.
  if (!held_.empty() && !FollowsOn(stamp, media, true, held_latest_, 0)) DropHeld();
  if (held_bytes_ + tag.Bytes.size() > kMaxHeldRunBytes) {
    DropHeld();
    Drop(tag.Stamp);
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

void StampGate::Drop(uint32_t stamp) {
  if (dropped_++ == 0) first_dropped_ = stamp;
}

void StampGate::DropHeld() {
  for (const std::string& bytes : held_) Drop(TagItem(bytes).Stamp);
  held_.clear();
  held_bytes_ = 0;
}

StreamIntake::StreamIntake(bool live, const FlvFileTail& tail, int64_t seekStamp) : splicer_(live, tail, seekStamp) {}

bool StreamIntake::Feed(std::string_view bytes, int64_t durationMs, std::string& out) {
  pieces_ += 1;
  return Feed(bytes, durationMs, out, {pieces_, pieces_});
}

bool StreamIntake::Feed(std::string_view bytes, int64_t durationMs, std::string& out, ChunkSpan span) {
  if (broken_ || damaged_) return false;
  marks_.push_back({span, output_, splicer_.LastStamp()});
  if (marks_.size() > kMaxMarks) marks_.pop_front();
  splicer_.SetDurationKnown(durationMs > 0);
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
      suspect_chunk_ = span.First;
    }
    NoteDrops(dropped);
    if (damaged_) break;
  }
  output_ += out.size() - base;
  return !broken_ && !damaged_;
}

void StreamIntake::JunkAt(uint64_t chunk) {
  if (damaged_ || broken_) return;
  Damage(chunk);
}

void StreamIntake::Finish(std::string& out) {
  const uint64_t dropped = gate_.Dropped();
  gate_.Finish();
  NoteDrops(dropped);
  if (damaged_ || broken_) return;
  const size_t base = out.size();
  splicer_.Finish(out);
  output_ += out.size() - base;
}

void StreamIntake::NoteDrops(uint64_t droppedBefore) {
  if (damaged_ || gate_.Dropped() == droppedBefore) return;
  Damage(suspect_chunk_);
}

void StreamIntake::Damage(uint64_t chunk) {
  damaged_ = true;
  // Outside a piece everything given out stands so far; a piece's own mark takes it back to
  // where it began.
  kept_output_ = output_;
  kept_stamp_ = splicer_.LastStamp();
  // A run the gate holds, or has just dropped, began with the suspect tag: the tag before it goes
  // too, and whatever came from the chunks the damage may have reached from there.
  if (gate_.Holding() || gate_.Dropped() > 0) {
    chunk = std::min(chunk, suspect_chunk_);
    kept_output_ = std::min(kept_output_, suspect_at_);
    kept_stamp_ = suspect_floor_;
  }
  const uint64_t reach = chunk > kDamageReachChunks ? chunk - kDamageReachChunks : 0;
  for (auto m = marks_.rbegin(); m != marks_.rend() && m->Span.Last >= reach; ++m) {
    if (m->Output > kept_output_) continue;
    kept_output_ = m->Output;
    kept_stamp_ = m->Stamp;
  }
}

}  // namespace brenthaze
