// The recorder of a RealMedia session over what the server sends after PLAY, as the session
// runs it: reads bounded by the held-byte cap (and taken between passes only while a whole read
// fits), the frame loop on the channels a SETUP reply named, each packet recognised (gaps in the
// sequence taken; one in any stream's numbers ends the pass, and would be a hole on the next),
// its segment step, its key flag and index record, the RealMedia packet written into the
// header part (one memory output of the process), each stream's end-of-stream packet and the
// server's end judged over the packet times of the pass once every stream ended, then the header fix-up and the final values with the durations of the packets
// written. The file must read back with every packet written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "platform/big_endian.h"
#include "stream/real/rdt_frame_loop.h"
#include "stream/real/rdt_packet.h"
#include "stream/real/real_reply.h"
#include "stream/real/rm_file.h"
#include "stream/real/rm_header_fixup.h"

namespace {

struct Recorder : TRdtFrameSink {
  TRealPresentation P;
  TRdtMarkers Markers;
  TRdtExpected Expected;
  TRdtTracks Tracks;
  TRdtGapMemory Gaps;
  // Per kind (TRdtKind): whether a packet was judged, and the last one's number and time.
  bool Seen[5] = {};
  uint16_t LastSeq[5] = {};
  uint32_t LastTime[5] = {};
  TRdtReach Reach;
  TFileStream* Out = nullptr;
  int64_t SegStart = 0, SegEnd = 0, SegCurPos = 0;
  int64_t Packets = 0, Latest = -1;
  std::string Index;
  std::vector<uint32_t> Sizes;
  std::vector<bool> StreamEnded;
  bool Ended = false, Done = false, Failed = false;

  bool OnFrame(const uint8_t* f, size_t size) override {
    if (const std::optional<uint16_t> id = RdtStreamEndOf(f, size)) {
      if (*id < P.Streams.size()) StreamEnded.at(*id) = true;
      if (std::find(StreamEnded.begin(), StreamEnded.end(), false) != StreamEnded.end()) return true;
      // Every stream ended: the server's end, judged on what the pass reached.
      Ended = true;
      TRdtServerEndInput in;
      in.Reach = Reach;
      for (const TRealStreamInfo& st : P.Streams) in.StreamLengths.push_back(st.Duration);
      in.FileEnd = SegEnd + 1;
      in.SegEnd = SegEnd;
      in.FinishRate = 97;
      const TStreamEndJudgement j = RdtJudgeServerEnd(in);
      if (j.Verdict == TStreamEndVerdict::NetworkEnd || j.Log.empty()) std::abort();
      int64_t reached = -1;
      for (size_t i = 0; i < 3; ++i) reached = std::max(reached, Reach.Reached(i));
      if (j.Finished() && (reached <= 0 || (in.FileEnd > 0 && reached * 100 < in.FileEnd * 97))) std::abort();
      return false;
    }
    const TRdtPacket k = RecognizeRdtPacket(f, size, Markers, Expected);
    if (Expected.Audio >= RdtSeqSpace || Expected.Video >= RdtSeqSpace || Expected.Data >= RdtSeqSpace ||
        Expected.App >= RdtSeqSpace)
      std::abort();
    if (k.Kind == TRdtKind::None) return true;
    if (k.Skipped >= RdtSeqAheadLimit || (k.Skipped > 0 && k.Offset != RdtSearchFirst)) std::abort();
    if (!k.Fits() || k.Record >= P.Streams.size()) return true;
    TRealStreamInfo& st = P.Streams[k.Record];
    // Every kind's packet after its first is judged against the one before it: numbers skipped
    // (or a packet passed over) are a gap of that kind, between two of its packets.
    const size_t kind = static_cast<size_t>(k.Kind);
    const uint32_t ahead = RdtSeqAhead(LastSeq[kind], k.Seq);
    const bool gap = Seen[kind] && !k.Repeat && ahead != 1;
    if (Seen[kind] && !k.Repeat && k.Skipped > 0 && !gap) std::abort();
    const TRdtGapVerdict v = RdtGapEndsPass(Tracks, Gaps, k, false);
    if ((v.Step != TRdtGapStep::None) != gap) std::abort();
    if (gap && (v.Gap.Kind != k.Kind || v.Gap.Before != LastTime[kind] || v.Gap.After != k.Timestamp ||
                v.Gap.Missing != (ahead < RdtSeqAheadLimit ? ahead - 1 : 0)))
      std::abort();
    if (!k.Repeat) {
      Seen[kind] = true;
      LastSeq[kind] = k.Seq;
      LastTime[kind] = k.Timestamp;
    }
    if (v.Step == TRdtGapStep::EndsPass) {
      // The next pass asks again: the same gap there is a hole, taken.
      TRdtGapMemory again = Gaps;
      if (again.Judge(v.Gap) != TRdtGapStep::Hole || again.Judge(v.Gap) != TRdtGapStep::KnownHole) std::abort();
      return false;
    }
    const int64_t t = k.Timestamp;
    Reach.Add(k.Record, t);
    const TRdtSegmentStep step = RdtOnDemandStep(SegStart, SegEnd, SegCurPos, t);
    if (step.BeforeStart) return true;
    st.PacketQuan += 1;
    const TRdtKeyIndex ki = RdtPacketMarks(k, f, st, P.FirstIsVideo == 1);
    // The key mark is the server's, and an index record points at a key packet.
    if ((ki.Flags == 2) != RdtIsKeyPacket(k.RuleByte) || (ki.IndexDue && ki.Flags != 2)) std::abort();
    const int64_t at = Out->Size();
    const std::string head =
        BuildRealPacketHead(static_cast<uint16_t>(k.RmLength()), k.RmStream, static_cast<uint32_t>(t), ki.Flags);
    if (!Out->Write(head.data(), head.size()) || !Out->Write(f + k.PayloadPos, k.PayloadLen)) {
      Failed = true;
      return false;
    }
    if (ki.IndexDue) {
      st.IndexRecQuan += 1;
      Index += BuildRealIndexRecord(static_cast<uint32_t>(t), static_cast<uint32_t>(at), RdtIndexPacketCount(P));
    }
    Sizes.push_back(static_cast<uint32_t>(k.RmLength()));
    Packets += 1;
    Latest = std::max(Latest, t);
    if (step.MoveCurPos) SegCurPos = t;
    if (step.Complete && SegEnd >= SegStart) {
      Done = true;
      return false;
    }
    return true;
  }
  bool OnServerMessage(const TRtspMessage& m) override {
    (void)ReadRealReply(m, RealPhaseData);
    return true;
  }
};

// A RealAudio stream and a RealVideo stream as ffmpeg describes them (the forms a recording
// keeps), a data stream with no type-specific data.
TRealStreamInfo Stream(const char* mime, uint8_t interval) {
  TRealStreamInfo s;
  s.MimeType = mime;
  s.StreamName = "s";
  s.AvgBitRate = 64000;
  s.AvgPacketSize = 278;
  s.IndexInterval = interval;
  return s;
}

}  // namespace

// Byte 0: stream kinds (bits 0-3), first stream is video (bit 4), streams (bits 5-6). Byte 1:
// read size and frames per pass. Byte 2: the segment's end (x 100 ms, 0: unknown length) and
// start. Byte 3: the first channel a SETUP reply named. The rest is what the server sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::shared_ptr<TFileStream> out = FuzzMemoryOutput();
  if (!out) return 0;
  Recorder r;
  r.Out = out.get();
  r.P.HasAudio = data[0] & 1;
  r.P.HasVideo = data[0] >> 1 & 1;
  r.P.HasData = data[0] >> 2 & 1;
  r.P.HasApplication = data[0] >> 3 & 1;
  r.P.FirstIsVideo = data[0] >> 4 & 1;
  const char* mimes[] = {"audio/x-pn-realaudio", "video/x-pn-realvideo", "application/x-pn-realevent"};
  for (size_t i = 0; i < static_cast<size_t>(data[0] >> 5 & 3); ++i) r.P.Streams.push_back(Stream(mimes[i], 10));
  r.StreamEnded.assign(r.P.Streams.size(), false);
  r.P.Title = "fuzz";
  r.Markers = RdtMarkersOf(r.P, 0);
  r.SegEnd = static_cast<int64_t>(data[2] & 0x3F) * 100 - 1;
  r.SegStart = (data[2] >> 6) * 1000;
  const std::string header = BuildRealHeader(r.P);
  MarkRealHeaderWritten(r.P);
  if (!out->Write(header.data(), header.size())) return 0;

  TRdtChannels channels = DefaultRdtChannels();
  channels.set(data[3]).set(static_cast<uint8_t>(data[3] + 1));
  TRdtFrameLoop loop(1 + (data[1] & 7));
  loop.SetChannels(channels);
  const size_t chunk = 1 + (data[1] >> 3) * 97;
  std::string held;
  size_t from = 4;
  bool ended = false;
  while (!ended && from < size) {
    // One read: at most the room left under the cap.
    const size_t room = RealReadRoom(held.size(), chunk);
    if (room == 0) break;
    const size_t take = std::min(room, size - from);
    held.append(reinterpret_cast<const char*>(data + from), take);
    from += take;
    if (held.size() > RealHeldCap) std::abort();
    for (;;) {
      const TRdtPass p = loop.Run(reinterpret_cast<const uint8_t*>(held.data()), held.size(), r);
      if (p.Used > held.size()) std::abort();
      held.erase(0, p.Used);
      if (p.End == TRdtPassEnd::Invalid || p.End == TRdtPassEnd::Stopped) {
        ended = true;
        break;
      }
      if (p.End != TRdtPassEnd::FrameLimit || RealReadBetweenPasses(held.size(), chunk)) break;
    }
  }
  if (r.Failed) return 0;

  // The end of the pass: the fix-up, then the final values from the packets written.
  std::string error;
  if (!FixRealMediaHeader(*out, r.P, {r.Latest, r.Packets}, &error)) std::abort();
  TRealFinish fin;
  fin.Packets = static_cast<uint32_t>(r.Packets);
  fin.DataEnd = out->Size();
  fin.DurationsFromPackets = true;
  if (!FinishRealHeader(*out, fin, &error)) std::abort();
  std::string file(static_cast<size_t>(out->Size()), '\0');
  if (out->ReadAt(0, file.data(), file.size()) != static_cast<int64_t>(file.size())) std::abort();
  TRealFileHeader h;
  if (ReadRealFileHeader(BytesOf(file), file.size(), h) != TRealRead::Ok) std::abort();
  if (h.DataPackets != static_cast<uint32_t>(r.Packets) || h.NumStreams != r.P.Streams.size()) std::abort();
  size_t at = static_cast<size_t>(h.DataChunkAt) + RealDataHeadSize;
  size_t walked = 0;
  std::map<uint32_t, TRealPacketHead> starts;  // each packet by where it begins
  while (at < file.size()) {
    TRealPacketHead ph;
    if (ReadRealPacketHead(BytesOf(file) + at, file.size() - at, ph) != TRealRead::Ok || ph.Length > file.size() - at ||
        walked >= r.Sizes.size() || ph.Length != r.Sizes[walked])
      std::abort();
    starts[static_cast<uint32_t>(at)] = ph;
    at += ph.Length;
    ++walked;
  }
  if (walked != r.Sizes.size()) std::abort();
  // The duration covers the latest packet and at most twice its time.
  if (r.Latest >= 0 && (h.Duration < r.Latest || h.Duration > 2 * static_cast<uint64_t>(r.Latest))) std::abort();
  if (r.Latest < 0 && h.Duration != 0) std::abort();
  int64_t records = 0;
  for (const TRealStreamInfo& s : r.P.Streams) records += s.IndexRecQuan;
  const std::vector<TRealIndexRecord> index = ReadRealIndexRecords(BytesOf(r.Index), r.Index.size());
  if (index.size() != static_cast<size_t>(records)) std::abort();
  // Each record points at the start of a key packet of its time in the file.
  for (const TRealIndexRecord& rec : index) {
    const auto p = starts.find(rec.Offset);
    if (p == starts.end() || p->second.Timestamp != rec.Timestamp || (p->second.Flags & 2) == 0) std::abort();
  }
  return 0;
}
