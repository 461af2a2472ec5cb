/*
 * Reads RDT packets out of "$" frames and works out what each one means for a recording: its
 * stream, its gaps, its time, its index mark and whether the stream has really ended.
 * RecognizeRdtPacket yields a TRdtPacket whose offsets point into the frame, and the later steps
 * take that packet with state the caller keeps. Live times need RdtTrackFirstStream to have seen
 * the first stream's first packet, since FirstTime and Lost come from it. TRdtSeam then shifts
 * live times into the recording, while on demand TRdtReach gathers the times that
 * RdtJudgeServerEnd measures against the announced length.
 */
#include "stream/real/rdt_packet.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/big_endian.h"

namespace {

// The size test must stay first: it guards the reads of the marker and the number. With j = 4 the
// frame needs at least 14 bytes.
bool At(const uint8_t* f, size_t size, size_t j, uint8_t marker, uint16_t seq) {
  return j + RdtHeadSize <= size && f[j] == marker && ReadBe16(f + j + 1) == seq;
}

// Call only once the 10-byte head is known to fit, as At and AfterGap check; otherwise size -
// PayloadPos would wrap to a huge length. The payload runs to the end of the frame and may be
// empty.
TRdtPacket Found(const uint8_t* f, size_t size, size_t j, TRdtKind kind) {
  TRdtPacket p;
  p.Kind = kind;
  p.Offset = j;
  p.Seq = ReadBe16(f + j + 1);
  p.RuleByte = f[j + 3];
  p.Timestamp = ReadBe32(f + j + 4);
  p.PayloadPos = j + RdtHeadSize;
  p.PayloadLen = size - p.PayloadPos;
  switch (kind) {
    case TRdtKind::Video:
      p.Record = 1;
      p.RmStream = 1;
      break;
    case TRdtKind::Data:
      p.Record = 2;
      p.RmStream = 2;
      break;
    // First-stream and application packets keep the defaults, record 0 and stream number 0.
    default:
      break;
  }
  return p;
}

}  // namespace

TRdtMarkers RdtMarkersOf(const TRealPresentation& p, uint8_t contentKind) {
  // PlainOnly stays false here, so the 0x42 first-stream form and the repeated video number are
  // accepted unless the caller sets it.
  TRdtMarkers m;
  m.HasAudio = p.HasAudio != 0;
  m.HasVideo = p.HasVideo != 0;
  m.HasData = p.HasData != 0;
  m.HasApplication = p.HasApplication != 0;
  m.StreamQuan = p.Streams.size();
  m.RealPix = contentKind == 8;
  return m;
}

namespace {

// The exact forms: a marker with the expected number of its kind (or a video repeat) at j.
TRdtPacket Exact(const uint8_t* f, size_t size, size_t j, const TRdtMarkers& m, TRdtExpected& e) {
  // A lone video stream runs on the Audio counter as well. This test comes before the
  // application's, so with both expected at 5 a 0x40 packet numbered 5 goes to the first stream.
  if ((m.HasAudio || (m.HasVideo && m.StreamQuan == 1)) && At(f, size, j, 0x40, e.Audio)) {
    e.Audio = NextRdtSeq(e.Audio);
    return Found(f, size, j, TRdtKind::FirstStream);
  }
  if (!m.PlainOnly && m.StreamQuan == 2 && m.HasAudio && !m.HasVideo && At(f, size, j, 0x42, e.Audio)) {
    e.Audio = NextRdtSeq(e.Audio);
    return Found(f, size, j, TRdtKind::FirstStream);
  }
  if (m.HasVideo) {
    if (At(f, size, j, 0x42, e.Video)) {
      e.Video = NextRdtSeq(e.Video);
      return Found(f, size, j, TRdtKind::Video);
    }
    // The number before 0 is 0xFEFF; a plain subtraction would give 0xFFFF, which lies outside the
    // sequence space. A repeat leaves e.Video as it is.
    const uint16_t previous = e.Video == 0 ? 0xFEFF : static_cast<uint16_t>(e.Video - 1);
    if (!m.PlainOnly && At(f, size, j, 0x42, previous)) {
      TRdtPacket p = Found(f, size, j, TRdtKind::Video);
      p.Repeat = true;
      return p;
    }
  }
  if (m.HasData) {
    const bool hit = m.RealPix ? At(f, size, j, 0x41, e.Data) || At(f, size, j, 0x40, e.Data)
                               : At(f, size, j, 0x45, e.Data);
    if (hit) {
      e.Data = NextRdtSeq(e.Data);
      return Found(f, size, j, TRdtKind::Data);
    }
  }
  if (m.HasApplication && At(f, size, j, 0x40, e.App)) {
    e.App = NextRdtSeq(e.App);
    return Found(f, size, j, TRdtKind::Application);
  }
  return {};
}

// A packet after a gap: the marker right behind the frame head, its number ahead of the one
// expected for its kind. The kinds are tried in the order of the exact forms.
TRdtPacket AfterGap(const uint8_t* f, size_t size, const TRdtMarkers& m, TRdtExpected& e) {
  const size_t j = RdtSearchFirst;
  if (j + RdtHeadSize > size) return {};
  const uint8_t marker = f[j];
  const uint16_t seq = ReadBe16(f + j + 1);
  // An end-of-stream packet has its type 0xFF06 in these same two bytes, so this test keeps it
  // from being taken as a data packet far ahead.
  if (seq >= RdtSeqSpace) return {};
  auto take = [&](uint16_t& expected, TRdtKind kind) {
    const uint32_t ahead = RdtSeqAhead(expected, seq);
    // Expecting 10 and meeting 13 gives ahead = 3: three numbers skipped, and 14 is expected next.
    // Meeting 9 gives 0xFEFF, which is past the limit, so the packet is refused and the expected
    // number stays.
    if (ahead == 0 || ahead >= RdtSeqAheadLimit) return TRdtPacket{};
    TRdtPacket p = Found(f, size, j, kind);
    p.Skipped = ahead;
    expected = NextRdtSeq(seq);
    return p;
  };
  TRdtPacket p;
  if (marker == 0x40 && (m.HasAudio || (m.HasVideo && m.StreamQuan == 1)))
    p = take(e.Audio, TRdtKind::FirstStream);
  else if (marker == 0x42 && !m.PlainOnly && m.StreamQuan == 2 && m.HasAudio && !m.HasVideo)
    p = take(e.Audio, TRdtKind::FirstStream);
  else if (marker == 0x42 && m.HasVideo)
    p = take(e.Video, TRdtKind::Video);
  else if (m.HasData && (m.RealPix ? marker == 0x41 || marker == 0x40 : marker == 0x45))
    p = take(e.Data, TRdtKind::Data);
  else if (marker == 0x40 && m.HasApplication)
    p = take(e.App, TRdtKind::Application);
  return p;
}

}  // namespace

TRdtPacket RecognizeRdtPacket(const uint8_t* f, size_t size, const TRdtMarkers& m, TRdtExpected& e) {
  // Exact forms are tried at every offset before a gap is considered, so a packet with the
  // expected number deeper in the frame wins over a mere later number at offset 4.
  for (size_t j = RdtSearchFirst; j <= RdtSearchLast && j + RdtHeadSize <= size; ++j) {
    const TRdtPacket p = Exact(f, size, j, m, e);
    if (p.Kind != TRdtKind::None) return p;
  }
  return AfterGap(f, size, m, e);
}

std::optional<uint16_t> RdtStreamEndOf(const uint8_t* f, size_t size) {
  // "$", channel, length; flag byte, type, sequence number, time.
  constexpr size_t Head = 4, Fixed = 9;
  if (size < Head + Fixed || f[0] != '$' || ReadBe16(f + Head + 1) != 0xFF06) return std::nullopt;
  // Flag byte 0x84 masks to 0x04 and gives stream 1. All five bits set (31) means the number
  // follows the time, which takes two more bytes, 15 in all.
  const uint16_t id = (f[Head] & 0x7C) >> 2;
  if (id != 31) return id;
  if (size < Head + Fixed + 2) return std::nullopt;
  return ReadBe16(f + Head + Fixed);
}

// Serves every tracked kind, not just the first stream. The first packet only sets the starting
// point and is never a gap.
bool RdtTrackFirstStream(TRdtLoss& l, uint16_t seq, uint32_t timestamp) {
  l.LastTime = timestamp;
  if (!l.HaveFirst) {
    l.HaveFirst = true;
    l.FirstSeq = seq;
    l.CurSeq = seq;
    l.FirstTime = timestamp;
    return false;
  }
  const uint32_t ahead = RdtSeqAhead(static_cast<uint32_t>(l.CurSeq), seq);
  // -1 stands for the number before 0, so PrevSeq + 1 equals CurSeq across the wrap too.
  l.PrevSeq = l.CurSeq == 0xFEFF ? -1 : l.CurSeq;
  l.CurSeq = seq;
  if (ahead == 1) return false;
  // Going from 10 to 14 gives ahead = 4 and adds 3 lost. A duplicate (ahead 0) or a number behind
  // still returns true and has become CurSeq, but adds nothing.
  if (ahead > 1 && ahead < RdtSeqAheadLimit) l.Lost += ahead - 1;
  return true;
}

TRdtGapStep TRdtGapMemory::Judge(const TRdtGap& g) {
  for (Seen& s : seen_) {
    if (!(s.Gap == g)) continue;
    // The exchange marks the gap as a hole and returns the old mark: the second meeting gives
    // Hole, each later one KnownHole.
    return std::exchange(s.Hole, true) ? TRdtGapStep::KnownHole : TRdtGapStep::Hole;
  }
  // Entries stay in the order first met, and a match does not move them, so the front is the
  // oldest.
  if (seen_.size() >= RdtGapsKept) seen_.erase(seen_.begin());
  seen_.push_back({g, false});
  return TRdtGapStep::EndsPass;
}

namespace {

TRdtLoss* TrackOf(TRdtTracks& t, TRdtKind kind, bool live) {
  switch (kind) {
    case TRdtKind::FirstStream: return &t.First;
    case TRdtKind::Application: return live ? &t.First : &t.App;
    case TRdtKind::Video: return live ? nullptr : &t.Video;
    case TRdtKind::Data: return live ? nullptr : &t.Data;
    default: return nullptr;
  }
}

}  // namespace

TRdtGapVerdict RdtGapEndsPass(TRdtTracks& tracks, TRdtGapMemory& gaps, const TRdtPacket& k, bool live) {
  TRdtLoss* l = k.Repeat ? nullptr : TrackOf(tracks, k.Kind, live);
  if (l == nullptr) return {};
  // Both values must be read before tracking, which overwrites LastTime and raises Lost. With 10
  // at 2000 ms followed by 14 at 2400 ms, the gap is Before 2000, After 2400, Missing 3.
  const uint32_t before = l->LastTime;
  const int64_t lost = l->Lost;
  if (!RdtTrackFirstStream(*l, k.Seq, k.Timestamp) || live) return {};
  TRdtGapVerdict v;
  v.Gap = {k.Kind, before, k.Timestamp, static_cast<uint32_t>(l->Lost - lost)};
  v.Step = gaps.Judge(v.Gap);
  return v;
}

int64_t RdtLiveSinceFirst(const TRdtLoss& l, uint32_t timestamp) {
  // The subtraction is done in signed 64 bits, as an earlier timestamp would wrap in 32 bits
  // instead of coming out negative and being raised to 0.
  return std::max<int64_t>(0, int64_t{timestamp} - int64_t{l.FirstTime});
}

TRdtEarlyPackets::TStep TRdtEarlyPackets::Hold(const uint8_t* frame, size_t size, const TRdtPacket& k) {
  if (past_) return TStep::Dropped;
  // The range is worked out with this packet before anything is stored, so a packet that breaks a
  // bound is never kept. An empty list starts a new range, which is why Take need not reset
  // earliest_ and latest_.
  const uint32_t earliest = held_.empty() ? k.Timestamp : std::min(earliest_, k.Timestamp);
  const uint32_t latest = held_.empty() ? k.Timestamp : std::max(latest_, k.Timestamp);
  if (held_.size() + 1 > RdtEarlyPacketCap || payload_ + k.PayloadLen > RdtEarlyPayloadCap ||
      int64_t{latest} - int64_t{earliest} > RdtEarlySpanCap) {
    past_ = true;
    held_.clear();
    held_.shrink_to_fit();
    payload_ = 0;
    return TStep::PastBound;
  }
  held_.push_back({std::vector<uint8_t>(frame, frame + size), k});
  payload_ += k.PayloadLen;
  earliest_ = earliest;
  latest_ = latest;
  return TStep::Held;
}

std::vector<TRdtEarlyPackets::TEarly> TRdtEarlyPackets::Take() {
  payload_ = 0;
  return std::exchange(held_, {});
}

int64_t RdtLiveFirstStreamTime(const TRdtLiveClock& c, const TRdtLoss& l, uint32_t timestamp) {
  if (c.ServerLevel == 9 || c.AvgBitRate == 0) return RdtLiveSinceFirst(l, timestamp);
  // Bytes times 8000 over bits per second gives milliseconds: 98 packets and 2 lost, at 500 bytes
  // and 40000 bit/s, make 10000 ms. The cast comes first so that the product is formed in floating
  // point.
  const double ms = static_cast<double>(l.Lost + c.PacketQuan) * c.AvgPacketSize * 8000.0 / c.AvgBitRate;
  return std::max<int64_t>(0, static_cast<int64_t>(std::nearbyint(ms)));
}

int64_t RdtLiveFirstStreamComes(TRdtLiveClock& c, const TRdtLoss& l, uint32_t timestamp) {
  const int64_t t = RdtLiveFirstStreamTime(c, l, timestamp);
  // Counted after the time is taken, so the first packet, with nothing lost, lies at 0.
  c.PacketQuan += 1;
  return t;
}

bool RdtIndexedByPicture(size_t record, bool firstIsVideo) { return firstIsVideo ? record == 0 || record == 2 : record != 0; }

TRdtKeyIndex RdtPacketMarks(const TRdtPacket& k, const uint8_t* frame, TRealStreamInfo& st, bool firstIsVideo) {
  TRdtKeyIndex m;
  const bool byPicture = RdtIndexedByPicture(k.Record, firstIsVideo);
  const int64_t n = st.PacketQuan;
  // This runs before the key test so that a key packet right on a boundary takes the index itself.
  // With an interval of 10 the boundaries are packets 1, 11 and 21; if 11 and 12 are not key and
  // 13 is, the index falls on 13.
  if (!byPicture && st.IndexInterval > 0 && n > 0 && (n - 1) % st.IndexInterval == 0) st.IndexPending = true;
  if (!RdtIsKeyPacket(k.RuleByte)) return m;
  m.Flags = 2;
  m.IndexDue = byPicture ? k.SecondByteBit(frame) : std::exchange(st.IndexPending, false);
  return m;
}

TRdtSegmentStep RdtOnDemandStep(int64_t segStart, int64_t segEnd, int64_t segCurPos, int64_t t) {
  TRdtSegmentStep s;
  // A position of 0 means nothing reached yet. From segment start 1000, a packet at 1400 adds 400
  // and one at 1500 then adds 100; one at 1450 after that adds -50, so the sum follows the
  // position.
  if (segCurPos != 0 && segStart < t && t <= segEnd) s.LastTimestampAdd = t - segCurPos;
  if (segCurPos == 0 && t > segStart) s.LastTimestampAdd = t - segStart;
  s.MoveCurPos = t >= segStart;
  s.BeforeStart = t < segStart;
  s.Complete = t >= segEnd;
  return s;
}

void TRdtReach::Add(size_t record, int64_t t) {
  if (record >= 3) return;
  // Only a forward move counts as a step. Times 0, 40, 20, 100 give steps of 40 and 60, the 20
  // being ignored, so Last is 100 and Reached returns 160.
  if (Last[record] >= 0 && t > Last[record]) {
    LastStep[record] = t - Last[record];
    Step[record] = std::max(Step[record], LastStep[record]);
  }
  Last[record] = std::max(Last[record], t);
}

int64_t TRdtReach::Reached(size_t record) const {
  // A packet lasts at least a millisecond: packets that all carry one time still hold something.
  return record < 3 && Last[record] >= 0 ? Last[record] + std::max<int64_t>(Step[record], 1) : -1;
}

uint8_t RdtLiveRecords(const TRdtMarkers& m) {
  uint8_t records = 1;
  // A lone video stream marked 0x40 is recognized as the first stream and goes to record 0, so bit
  // 1 needs a second stream.
  if (m.HasVideo && m.StreamQuan >= 2) records |= 2;
  if (m.HasData && m.StreamQuan >= 3) records |= 4;
  return records;
}

TRdtSeam::TRdtSeam(const TRdtReach& recorded, uint8_t records) : recorded_(recorded) {
  fresh_ = std::none_of(std::begin(recorded_.Last), std::end(recorded_.Last), [](int64_t t) { return t >= 0; });
  // The records argument matters only when nothing is recorded; otherwise the streams already in
  // the recording are the ones waited for.
  for (size_t r = 0; r < 3; ++r) waitFor_[r] = fresh_ ? (records >> r & 1) != 0 : recorded_.Last[r] >= 0;
  fixed_ = std::none_of(std::begin(waitFor_), std::end(waitFor_), [](bool w) { return w; });
}

void TRdtSeam::Hold(const uint8_t* frame, size_t size, const TRdtPacket& k, int64_t t) {
  // Once the offset is fixed a packet is not stored here, so the caller must check Fixed() and use
  // Place instead.
  if (fixed_) return;
  earliest_ = held_.empty() ? t : std::min(earliest_, t);
  latest_ = held_.empty() ? t : std::max(latest_, t);
  if (t < 0 && t >= -RdtEarlySpanCap) lead_ = std::max(lead_, -t);
  held_.push_back({std::vector<uint8_t>(frame, frame + size), k, t});
  payload_ += k.PayloadLen;
  if (k.Record < 3) {
    // A packet too far before time 0 still ends the wait for its stream, but leaves near_ and
    // first_ alone, so it cannot shift the offset.
    seen_[k.Record] = true;
    if (t >= -RdtEarlySpanCap) {
      first_[k.Record] = near_[k.Record] ? std::min(first_[k.Record], t) : t;
      near_[k.Record] = true;
    }
  }
  bool waiting = false;
  for (size_t r = 0; r < 3; ++r) waiting = waiting || (waitFor_[r] && !seen_[r]);
  // Unlike TRdtEarlyPackets, reaching a bound here drops nothing: the packet is already held and
  // the offset is fixed with it.
  if (!waiting || held_.size() >= RdtEarlyPacketCap || payload_ >= RdtEarlyPayloadCap ||
      latest_ - earliest_ >= RdtEarlySpanCap)
    Fix();
}

void TRdtSeam::Finish() {
  if (!fixed_) Fix();
}

void TRdtSeam::Fix() {
  // The recording's first packets: the earliest one held near time 0 at 0.
  int64_t at = fresh_ ? lead_ : 0;
  int64_t steps[3] = {};
  for (size_t r = 0; r < 3; ++r) {
    if (recorded_.Last[r] < 0) continue;
    steps[r] = std::clamp<int64_t>(recorded_.LastStep[r], 1, RdtSeamStepCap);
    // A stream held only too far before goes at the seam and moves nothing.
    if (seen_[r] && !near_[r]) continue;
    // A stream not seen yet begins no earlier than the latest time held.
    const int64_t begins = near_[r] ? first_[r] : latest_;
    at = std::max(at, recorded_.Last[r] + steps[r] - begins);
  }
  offset_ = at;
  fixed_ = true;
  // Where the connection begins in the recording: its earliest packet near time 0.
  const int64_t seam = std::max<int64_t>(0, offset_ - lead_);
  for (size_t r = 0; r < 3; ++r) {
    const bool recorded = recorded_.Last[r] >= 0;
    seamAt_[r] = recorded ? std::max(seam, recorded_.Last[r] + steps[r]) : seam;
    floor_[r] = recorded ? recorded_.Last[r] : 0;
  }
}

// Needs the offset fixed. Only a packet too far before raises its stream's floor, so the order of
// calls matters: packets placed after it cannot go before it.
int64_t TRdtSeam::Place(size_t record, int64_t t) {
  if (record >= 3) return std::max<int64_t>(0, offset_ + t);
  if (t < -RdtEarlySpanCap) {
    // Too far before the first stream's first packet: at the seam, and what follows of its
    // stream no earlier.
    floor_[record] = std::max(floor_[record], seamAt_[record]);
    return floor_[record];
  }
  return std::max({int64_t{0}, offset_ + t, floor_[record]});
}

std::vector<TRdtSeam::THeld> TRdtSeam::Take() {
  payload_ = 0;
  // The packets come out with the connection's own times, still to be passed through Place.
  return std::exchange(held_, {});
}

TStreamEndJudgement RdtJudgeServerEnd(const TRdtServerEndInput& in) {
  const int32_t rate = std::clamp<int32_t>(in.FinishRate, 0, 100);
  const int64_t fileEnd = std::max<int64_t>(0, in.FileEnd);
  // What the pass must reach by an end: the file's end at the finish rate when the segment ends
  // the file, else the segment's own end, whole.
  auto facts = [&](int64_t reached, int64_t end) {
    TStreamEndFacts f;
    f.Kind = TStreamEndKind::ServerEnd;
    f.Measure = TStreamMeasure::Milliseconds;
    f.Held = reached - in.FileStart;
    f.FinishRate = rate;
    // SegEnd is inclusive and end exclusive, hence the + 1. With a file of 60000 ms and SegEnd
    // 29999, the pass must reach 30000 at a rate of 100.
    if (end > 0 && in.SegEnd >= 0 && end > in.SegEnd + 1) {
      end = in.SegEnd + 1;
      f.FinishRate = 100;
    }
    f.Announced = end > 0 ? end - in.FileStart : 0;
    return f;
  };
  const size_t records = std::min<size_t>(3, in.StreamLengths.size());
  int64_t latest = -1;
  for (size_t i = 0; i < records; ++i) latest = std::max(latest, in.Reach.Reached(i));
  // The presentation: the latest time any stream reaches.
  std::vector<TStreamEndFacts> judged = {facts(std::max<int64_t>(latest, in.FileStart), fileEnd)};
  // A stream announced shorter than the presentation, with packets in the pass: its own end.
  for (size_t i = 0; i < records; ++i) {
    const int64_t own = in.StreamLengths[i];
    const int64_t reached = in.Reach.Reached(i);
    if (reached >= 0 && own > in.FileStart && own < fileEnd) judged.push_back(facts(reached, own));
  }
  std::optional<TStreamEndJudgement> worst;
  int32_t worstShare = 0;
  for (const TStreamEndFacts& f : judged) {
    TStreamEndJudgement j = JudgeStreamEnd(f);
    const int32_t share = HeldPermille(f.Held, f.Announced);
    // An unfinished verdict beats a finished one, and among equals the smaller share wins. On a
    // tie the earlier entry stays, so the presentation goes before single streams. The list always
    // holds the presentation, so worst is set by the return.
    if (!worst || (worst->Finished() && !j.Finished()) || (worst->Finished() == j.Finished() && share < worstShare)) {
      worst = std::move(j);
      worstShare = share;
    }
  }
  return *worst;
}

int32_t RdtProgress(int64_t lastTimestamp, int64_t duration, bool clipRange, int64_t clipStart, int64_t clipEnd,
                    int32_t current) {
  const int64_t span = clipRange ? clipEnd - clipStart : duration;
  if (span <= 0) return current;
  // lastTimestamp is measured against the span's length, not its start: 5000 in a clip from 10000
  // to 30000 gives 25 percent.
  const double pct = std::trunc(static_cast<double>(lastTimestamp) / static_cast<double>(span) * 100);
  return pct >= 100 ? 99 : static_cast<int32_t>(std::max(0.0, pct));
}

uint32_t RdtIndexPacketCount(const TRealPresentation& p) {
  // The sum is formed in 64 bits and its low 32 bits are returned; no streams gives 0.
  uint64_t n = 0;
  if (!p.Streams.empty()) n = static_cast<uint64_t>(p.Streams[0].PacketQuan);
  if (p.Streams.size() > 1) n += static_cast<uint64_t>(p.Streams[1].PacketQuan);
  return static_cast<uint32_t>(n);
}
