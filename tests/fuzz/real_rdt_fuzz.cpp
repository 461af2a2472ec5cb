// The data phase of a RealMedia session: the frame loop over reads of any size with few frames
// per pass, every frame taken apart by the packet rules, every message of the server read; the
// same bytes read as a SMIL presentation. Live packets go on past a recording at its seam, and
// begin a fresh recording at one: held until one offset places them, every one taken once, in
// order, the first stream's counted as they come (no server times) so each keeps its own time;
// one too far before the first stream's first packet goes at the seam and no stream goes back
// before what it recorded.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "stream/real/rdt_frame_loop.h"
#include "stream/real/rdt_packet.h"
#include "stream/real/real_reply.h"
#include "stream/real/real_smil.h"
#include "stream/real/rm_file.h"

namespace {

// What a live recording held before the connection: audio every 35 ms to 10 s, a picture every
// 40 ms to 9.96 s, a data packet at 0 and 60 s.
TRdtReach Recorded() {
  TRdtReach r;
  for (int64_t t = 0; t <= 10000; t += 35) r.Add(0, t);
  for (int64_t t = 0; t <= 9960; t += 40) r.Add(1, t);
  r.Add(2, 0);
  r.Add(2, 60000);
  return r;
}

// A seam and the connection times of the packets it holds.
struct Seam {
  TRdtReach Recorded;
  TRdtSeam Held{};
  std::vector<int64_t> Times;
  bool Counted = false;  // the first stream's times come from its count: each one later than the last
  // Where the offset placed the packets: known once it is fixed with packets held.
  bool Modelled = false;
  int64_t Offset = 0;
  int64_t SeamAt[3] = {}, Floor[3] = {};
  // The time in the recording of a packet at connection time t: the offset added, a packet too
  // far before at the seam (its stream's later ones not before it), never below 0 nor before
  // what its stream recorded.
  int64_t Placed(size_t r, int64_t t) {
    if (t < -RdtEarlySpanCap) return Floor[r] = std::max(Floor[r], SeamAt[r]);
    return std::max({int64_t{0}, Offset + t, Floor[r]});
  }
  // Checks where the seam puts a packet.
  void Place(size_t r, int64_t t) {
    const int64_t at = Held.Place(r, t);
    if (!Modelled || at != Placed(r, t) || at < Recorded.Last[r]) std::abort();
    if (t < -RdtEarlySpanCap && Recorded.Last[r] >= 0 &&
        at < Recorded.Last[r] + std::clamp<int64_t>(Recorded.LastStep[r], 1, RdtSeamStepCap))
      std::abort();
  }
};

struct Sink : TRdtFrameSink {
  TRdtMarkers Markers;
  TRdtExpected Expected;
  TRdtLoss Loss;
  TRdtLoss First;
  TRdtLiveClock Clock;  // the first stream's, no server times
  TRdtEarlyPackets Early;
  Seam Seams[2] = {{Recorded(), TRdtSeam(Recorded()), {}}, {}};  // a reconnect's; a fresh recording's
  TRealPresentation P;
  int64_t CurPos = 0;
  bool OnFrame(const uint8_t* f, size_t size) override {
    if (size < 4 || f[0] != '$' || size != (static_cast<size_t>(f[2]) << 8 | f[3]) + 4) std::abort();
    if (IsRdtEndOfStream(f, size)) return true;
    const TRdtPacket k = RecognizeRdtPacket(f, size, Markers, Expected);
    if (k.Kind == TRdtKind::None) return true;
    if (k.PayloadPos + k.PayloadLen != size || k.Offset < RdtSearchFirst || k.Offset > RdtSearchLast) std::abort();
    if (k.Record >= P.Streams.size()) return true;
    // Live, video and data packets before the first stream's first one are held until it comes.
    const bool first = k.Kind == TRdtKind::FirstStream || k.Kind == TRdtKind::Application;
    if (first) {
      RdtTrackFirstStream(First, k.Seq, k.Timestamp);
      ToSeam(f, size, k, RdtLiveFirstStreamComes(Clock, First, k.Timestamp));
      TakeEarly();
    } else if (!First.HaveFirst) {
      const TRdtEarlyPackets::TStep step = Early.Hold(f, size, k);
      if ((step == TRdtEarlyPackets::TStep::Held) != (Early.Count() > 0) || Early.Count() > RdtEarlyPacketCap)
        std::abort();
    } else {
      ToSeam(f, size, k, int64_t{k.Timestamp} - First.FirstTime);
    }
    TRealStreamInfo& s = P.Streams[k.Record];
    s.PacketQuan += 1;
    RdtTrackFirstStream(Loss, k.Seq, k.Timestamp);
    const int64_t t = RdtLiveFirstStreamTime({8, s.PacketQuan, s.AvgPacketSize, s.AvgBitRate}, Loss, k.Timestamp);
    const TRdtSegmentStep step = RdtOnDemandStep(0, 100000, CurPos, t);
    if (step.MoveCurPos) CurPos = t;
    const TRdtKeyIndex ki = RdtPacketMarks(k, f, s, P.FirstIsVideo == 1);
    if (k.Fits()) (void)BuildRealPacketHead(static_cast<uint16_t>(k.RmLength()), k.RmStream, static_cast<uint32_t>(t), ki.Flags);
    return true;
  }
  // The held packets, each whole in its frame, within the bounds, placed from the first stream's
  // first packet.
  void TakeEarly() {
    size_t payload = 0;
    uint32_t earliest = UINT32_MAX, latest = 0;
    for (const TRdtEarlyPackets::TEarly& e : Early.Take()) {
      const TRdtPacket& k = e.Packet;
      if (k.PayloadPos + k.PayloadLen != e.Frame.size() || k.Record >= P.Streams.size()) std::abort();
      payload += k.PayloadLen;
      earliest = std::min(earliest, k.Timestamp);
      latest = std::max(latest, k.Timestamp);
      if (RdtLiveSinceFirst(First, k.Timestamp) < 0) std::abort();
      TRealStreamInfo& s = P.Streams[k.Record];
      s.PacketQuan += 1;
      (void)RdtPacketMarks(k, e.Frame.data(), s, P.FirstIsVideo == 1);
      ToSeam(e.Frame.data(), e.Frame.size(), k, int64_t{k.Timestamp} - First.FirstTime);
    }
    if (payload > RdtEarlyPayloadCap || (latest >= earliest && latest - earliest > RdtEarlySpanCap)) std::abort();
    if (Early.Count() != 0) std::abort();
  }
  // A live packet at time t of the connection, held at each seam until its offset is fixed.
  void ToSeam(const uint8_t* f, size_t size, const TRdtPacket& k, int64_t t) {
    for (Seam& s : Seams) {
      if (s.Held.Fixed()) {
        s.Place(k.Record, t);
        continue;
      }
      s.Held.Hold(f, size, k, t);
      s.Times.push_back(t);
      if (s.Held.Count() > RdtEarlyPacketCap) std::abort();
      if (s.Held.Fixed()) TakeSeam(s);
    }
  }
  // Every packet held, in order, whole; the offset the smallest (and at least 0) that puts each
  // stream recorded and held its capped step past its last packet, a stream not held past it
  // from the latest time held; with nothing recorded, the one that puts the earliest packet at 0.
  // Only packets at most RdtEarlySpanCap before 0 count: a stream held only further before moves
  // nothing, and goes at the seam (the offset less the distance of the earliest that counts).
  // Counted, the first stream's times go forward.
  static void TakeSeam(Seam& s) {
    const TRdtReach& r = s.Recorded;
    const std::vector<TRdtSeam::THeld> held = s.Held.Take();
    if (held.size() != s.Times.size() || s.Held.Count() != 0 || !s.Held.Fixed()) std::abort();
    int64_t first[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
    bool shown[3] = {};
    int64_t nearest = 0, latest = INT64_MIN, lastOfFirst = INT64_MIN;
    for (size_t i = 0; i < held.size(); ++i) {
      const TRdtPacket& k = held[i].Packet;
      if (held[i].Time != s.Times[i] || k.PayloadPos + k.PayloadLen != held[i].Frame.size() || k.Record >= 3)
        std::abort();
      if (s.Counted && (k.Kind == TRdtKind::FirstStream || k.Kind == TRdtKind::Application)) {
        if (held[i].Time <= lastOfFirst) std::abort();
        lastOfFirst = held[i].Time;
      }
      shown[k.Record] = true;
      if (held[i].Time >= -RdtEarlySpanCap) {
        first[k.Record] = std::min(first[k.Record], held[i].Time);
        nearest = std::min(nearest, held[i].Time);
      }
      latest = std::max(latest, held[i].Time);
    }
    const bool fresh = std::none_of(std::begin(r.Last), std::end(r.Last), [](int64_t t) { return t >= 0; });
    int64_t want = fresh ? -nearest : 0;
    for (size_t i = 0; i < 3 && !held.empty(); ++i) {
      if (r.Last[i] < 0 || (shown[i] && first[i] == INT64_MAX)) continue;
      const int64_t begins = first[i] != INT64_MAX ? first[i] : latest;
      want = std::max(want, r.Last[i] + std::clamp<int64_t>(r.LastStep[i], 1, RdtSeamStepCap) - begins);
    }
    if (!held.empty() && s.Held.Offset() != want) std::abort();
    if (!held.empty() && !s.Modelled) {
      s.Modelled = true;
      s.Offset = want;
      const int64_t seam = std::max<int64_t>(0, want + nearest);
      for (size_t i = 0; i < 3; ++i) {
        const bool recorded = r.Last[i] >= 0;
        s.SeamAt[i] =
            recorded ? std::max(seam, r.Last[i] + std::clamp<int64_t>(r.LastStep[i], 1, RdtSeamStepCap)) : seam;
        s.Floor[i] = recorded ? r.Last[i] : 0;
      }
    }
    for (const TRdtSeam::THeld& h : held) s.Place(h.Packet.Record, h.Time);
    s.Times.clear();
  }
  bool OnServerMessage(const TRtspMessage& m) override {
    (void)ReadRealReply(m, RealPhaseData);
    return true;
  }
};

}  // namespace

// The first byte: the stream kinds announced and the number of records; the second: the read
// size and the frames per pass. The rest is what the server sends after PLAY.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Sink sink;
  sink.P.HasAudio = data[0] & 1;
  sink.P.HasVideo = data[0] >> 1 & 1;
  sink.P.HasData = data[0] >> 2 & 1;
  sink.P.HasApplication = data[0] >> 3 & 1;
  sink.P.FirstIsVideo = data[0] >> 7 & 1;
  sink.P.Streams.resize(data[0] >> 4 & 3);
  for (TRealStreamInfo& s : sink.P.Streams) {
    s.AvgPacketSize = 278;
    s.AvgBitRate = (data[0] & 0x40) ? 64000 : 0;
    s.IndexInterval = 3;
  }
  sink.Markers = RdtMarkersOf(sink.P, (data[0] & 0x40) ? 8 : 0);
  sink.Clock = {8, 0, 278, (data[0] & 0x40) ? 64000 : 0};
  sink.Seams[1].Held = TRdtSeam({}, RdtLiveRecords(sink.Markers));
  for (Seam& s : sink.Seams) s.Counted = sink.Clock.AvgBitRate != 0;
  TRdtFrameLoop loop(1 + (data[1] & 7));
  const size_t piece = 1 + (data[1] >> 3) * 8;
  // The same bytes as a SMIL presentation's data phase, then its references.
  {
    TRealSmilCollector smil(sink.Markers);
    std::string kept;
    for (size_t at = 2; at < size && !smil.Complete(); at += piece) {
      kept.append(reinterpret_cast<const char*>(data + at), std::min(piece, size - at));
      const size_t used = smil.Feed(reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
      if (used > kept.size()) std::abort();
      kept.erase(0, used);
    }
    if (smil.Text().size() > RealSmilCap) std::abort();
    (void)RealSmilReferences(smil.Text(), "rtsp://h/a/show.smil");
  }
  std::string held;
  size_t from = 2;
  while (from < size) {
    const size_t take = std::min(piece, size - from);
    held.append(reinterpret_cast<const char*>(data + from), take);
    from += take;
    for (;;) {
      const TRdtPass p = loop.Run(reinterpret_cast<const uint8_t*>(held.data()), held.size(), sink);
      if (p.Used > held.size()) std::abort();
      held.erase(0, p.Used);
      if (p.End == TRdtPassEnd::Invalid) return 0;
      if (p.End != TRdtPassEnd::FrameLimit) break;
    }
  }
  // The pass ends: what the seams hold is placed.
  for (Seam& s : sink.Seams) {
    s.Held.Finish();
    Sink::TakeSeam(s);
  }
  return 0;
}
