#pragma once
// RDT data packets inside the interleaved "$" frames of a RealMedia session, and the rules that
// turn them into RealMedia data packets: which stream a packet belongs to (marker byte and the
// expected sequence number of its kind), its time (rebased for live recordings), whether it is
// a key packet and whether an index record is due, what an on-demand packet does to its time
// segment, and what the end-of-stream packet means. Pure functions and small state values.
//
// A packet inside a frame (offsets from its marker byte): marker, 16-bit sequence number, a
// rule byte (bit 0 used), 32-bit timestamp (ms), 16-bit reliable sequence number, payload.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/stream_end.h"
#include "stream/real/real_stream_info.h"

inline constexpr size_t RdtHeadSize = 10;
// The marker is looked for this far into a frame (from its "$"), behind the frame head.
inline constexpr size_t RdtSearchFirst = 4;
inline constexpr size_t RdtSearchLast = 20;

enum class TRdtKind : uint8_t { None, FirstStream, Video, Data, Application };

// Which markers a session looks for.
struct TRdtMarkers {
  bool HasAudio = false, HasVideo = false, HasData = false, HasApplication = false;
  size_t StreamQuan = 0;
  bool RealPix = false;  // content kind 8: data packets carry 0x41 or 0x40
  // Only the four plain forms (as a join reads parts): no first-stream packet marked 0x42 and
  // no repeated video number.
  bool PlainOnly = false;
};
TRdtMarkers RdtMarkersOf(const TRealPresentation& p, uint8_t contentKind);

// Expected sequence numbers per kind; they wrap from 0xFEFF to 0.
struct TRdtExpected {
  uint16_t Audio = 0, Video = 0, Data = 0, App = 0;
};
inline uint16_t NextRdtSeq(uint16_t s) { return s == 0xFEFF ? 0 : static_cast<uint16_t>(s + 1); }
// Numbers from 0 to 0xFEFF; 0xFF00 and above are no data packet's.
inline constexpr uint32_t RdtSeqSpace = 0xFF00;
// How far b lies ahead of a in the wrapping sequence (0 .. RdtSeqSpace - 1).
inline uint32_t RdtSeqAhead(uint32_t a, uint32_t b) { return (b + RdtSeqSpace - a % RdtSeqSpace) % RdtSeqSpace; }
// A number at most this far ahead of the expected one is a later packet (numbers were skipped);
// one further ahead lies behind it.
inline constexpr uint32_t RdtSeqAheadLimit = RdtSeqSpace / 2;

struct TRdtPacket {
  TRdtKind Kind = TRdtKind::None;
  size_t Offset = 0;  // of the marker, from the frame's "$"
  uint16_t Seq = 0;
  uint8_t RuleByte = 0;
  uint32_t Timestamp = 0;
  size_t PayloadPos = 0;  // inside the frame
  size_t PayloadLen = 0;
  bool Repeat = false;   // a video packet with the previous number (the expected one stays)
  uint32_t Skipped = 0;  // numbers of its kind skipped before it (a gap in the stream)
  size_t Record = 0;     // stream record: 0 first stream and application, 1 video, 2 data
  uint16_t RmStream = 0;  // stream number of the RealMedia data packet
  // Length of the RealMedia data packet (12-byte head and payload).
  size_t RmLength() const { return 12 + PayloadLen; }
  // The packet fits the 16-bit length of a RealMedia data packet.
  bool Fits() const { return RmLength() <= 0xFFFF; }
  // Bit 0 of the second payload byte (0 for a shorter payload).
  bool SecondByteBit(const uint8_t* frame) const { return PayloadLen >= 2 && (frame[PayloadPos + 1] & 1) != 0; }
};

// The packet of a whole frame ("$", channel, length, body), or Kind None (the frame is skipped
// and nothing advances). A marker counts only where the 10-byte head fits in the frame. A
// marker right behind the frame head whose number lies ahead of the expected one (less than
// half the sequence space, wrapping) is a packet after a gap: taken, with Skipped numbers, and
// its kind goes on from it.
TRdtPacket RecognizeRdtPacket(const uint8_t* frame, size_t size, const TRdtMarkers& m, TRdtExpected& e);

// The end-of-stream packet of one stream, on whichever channel its frame came: right behind the
// frame head a flag byte (the stream number in bits 2 to 6; 31: a 16-bit number behind the
// packet's time), the packet type 0xFF06, a sequence number and a 32-bit time. Its stream
// number, or nothing for any other frame.
std::optional<uint16_t> RdtStreamEndOf(const uint8_t* frame, size_t size);
inline bool IsRdtEndOfStream(const uint8_t* frame, size_t size) { return RdtStreamEndOf(frame, size).has_value(); }

// Loss tracking of one kind's numbers in a session (the first stream's, with the
// application's when live).
struct TRdtLoss {
  bool HaveFirst = false;
  uint16_t FirstSeq = 0;
  int32_t PrevSeq = 0, CurSeq = 0;
  int64_t Lost = 0;
  uint32_t FirstTime = 0;
  uint32_t LastTime = 0;  // of the latest packet tracked
};
// Counts the packet; true when its number does not follow the previous one (a gap). Numbers
// skipped ahead (wrapping) count as lost; a number behind the previous one counts nothing.
bool RdtTrackFirstStream(TRdtLoss& l, uint16_t seq, uint32_t timestamp);

// A gap in an on-demand stream's numbers, known by the times of the packets on either side and
// the count of numbers skipped: another connection numbers its packets its own way but meets
// the same gap between the same times.
struct TRdtGap {
  TRdtKind Kind = TRdtKind::None;
  uint32_t Before = 0, After = 0;
  uint32_t Missing = 0;
  bool operator==(const TRdtGap&) const = default;
};

// What a gap in a stream's numbers does to an on-demand pass.
enum class TRdtGapStep {
  None,       // no gap; live, a gap only adds to the lost packets
  EndsPass,   // first met: the pass ends and the next connection asks again from the time reached
  Hole,       // met again on a pass that asked for it again: the source's own; the stream goes on
  KnownHole,  // a hole taken before: the stream goes on
};

// The gaps that ended an on-demand connection's passes, and which of them came back. A lost
// packet costs one more connection; a hole of the source one more connection too, and is
// taken from then on, so no gap costs more than one. At most RdtGapsKept gaps are kept (the
// oldest forgotten first).
inline constexpr size_t RdtGapsKept = 1024;
class TRdtGapMemory {
 public:
  TRdtGapStep Judge(const TRdtGap& g);

 private:
  struct Seen {
    TRdtGap Gap;
    bool Hole = false;
  };
  std::vector<Seen> seen_;
};

struct TRdtGapVerdict {
  TRdtGapStep Step = TRdtGapStep::None;
  TRdtGap Gap;  // the gap judged (Step not None)
};
// The numbers each kind of packet follows on a connection. Live, application packets count
// with the first stream's and video and data numbers are not tracked; on demand each kind
// follows its own numbers, and a gap lies between two packets of its kind.
struct TRdtTracks {
  TRdtLoss First, Video, Data, App;
};
// Tracks a packet and judges a gap in its kind's numbers. Live a gap only adds to the lost
// packets; on demand it is judged by the connection's memory. A video packet that repeats the
// previous number is no gap.
TRdtGapVerdict RdtGapEndsPass(TRdtTracks& tracks, TRdtGapMemory& gaps, const TRdtPacket& k, bool live);

// Time of a live first-stream packet: at server level 9 the RDT time since the first packet;
// otherwise from the packets so far (lost ones included) at the stream's average packet size
// and bit rate, rounded half to even; a zero bit rate falls back to the RDT time.
struct TRdtLiveClock {
  int ServerLevel = 0;
  int64_t PacketQuan = 0;  // of stream record 0 that came on this connection before this packet
  int32_t AvgPacketSize = 0, AvgBitRate = 0;
};
int64_t RdtLiveFirstStreamTime(const TRdtLiveClock& c, const TRdtLoss& l, uint32_t timestamp);
// A first-stream packet comes on the connection: its time, and it is counted. Packets are counted
// as they come, so each one held before it is written keeps its own time.
int64_t RdtLiveFirstStreamComes(TRdtLiveClock& c, const TRdtLoss& l, uint32_t timestamp);
// Time of a live video or data packet: the RDT time since the first first-stream packet (never
// below 0).
int64_t RdtLiveSinceFirst(const TRdtLoss& l, uint32_t timestamp);

// Live video and data packets that come before the first stream's first packet (a live server
// starts a client at a key picture, often ahead of the audio): held, whole frames in arrival
// order, until that packet gives them their times. At most RdtEarlyPacketCap packets,
// RdtEarlyPayloadCap payload bytes and RdtEarlySpanCap ms of RDT time between the earliest and
// the latest; the first packet past a bound drops every packet held, and every later one is
// dropped too.
inline constexpr size_t RdtEarlyPacketCap = 300;
inline constexpr size_t RdtEarlyPayloadCap = size_t{4} << 20;
inline constexpr int64_t RdtEarlySpanCap = 5000;
class TRdtEarlyPackets {
 public:
  enum class TStep {
    Held,
    PastBound,  // this packet passed a bound: everything held is dropped (said once)
    Dropped,    // a bound was passed before
  };
  struct TEarly {
    std::vector<uint8_t> Frame;
    TRdtPacket Packet;  // its offsets lie in Frame
  };
  TStep Hold(const uint8_t* frame, size_t size, const TRdtPacket& k);
  // The packets held, in arrival order; none are held afterwards.
  std::vector<TEarly> Take();
  size_t Count() const { return held_.size(); }

 private:
  std::vector<TEarly> held_;
  size_t payload_ = 0;
  uint32_t earliest_ = 0, latest_ = 0;
  bool past_ = false;
};

// Key flag (2) and a due index record of a packet written to a RealMedia file.
struct TRdtKeyIndex {
  uint8_t Flags = 0;
  bool IndexDue = false;
};
// The server marks a key packet with an even rule number: bit 0 of the rule byte clear.
inline bool RdtIsKeyPacket(uint8_t ruleByte) { return (ruleByte & 1) == 0; }
// Whether a stream record is indexed by its pictures: the video's (record 0 when the first
// stream is video, else record 1) and the data's (record 2). Audio and application packets
// are indexed every interval-th packet.
bool RdtIndexedByPicture(size_t record, bool firstIsVideo);
// Every packet carries the server's key mark, whatever its stream, live or on demand. An index
// record is due only at a key packet: of a stream indexed by its pictures, one that begins a
// picture (bit 0 of the second payload byte); of another, the first key packet at or after each
// boundary of its IndexInterval (the 1st, interval+1-th, ... packet of the stream, counted in
// st.PacketQuan with this one; no interval, no index). A boundary met on a packet that is not
// key waits in st.IndexPending for the stream's next key packet.
TRdtKeyIndex RdtPacketMarks(const TRdtPacket& k, const uint8_t* frame, TRealStreamInfo& st, bool firstIsVideo);

// What an on-demand packet at time t does to its segment.
struct TRdtSegmentStep {
  int64_t LastTimestampAdd = 0;  // added to the task's time reached
  bool MoveCurPos = false;       // the segment's time reached becomes t
  bool BeforeStart = false;      // t lies before the segment's start
  bool Complete = false;         // t reaches the segment's end
};
TRdtSegmentStep RdtOnDemandStep(int64_t segStart, int64_t segEnd, int64_t segCurPos, int64_t t);

// The packet times recorded, per stream record (0 first stream, 1 video, 2 data): the latest
// time, the largest step between two of its packets and the latest step (the gap between its
// two latest packet times). On demand a pass's; live the whole recording's.
struct TRdtReach {
  int64_t Last[3] = {-1, -1, -1};
  int64_t Step[3] = {0, 0, 0};
  int64_t LastStep[3] = {0, 0, 0};
  void Add(size_t record, int64_t t);
  // The time the record's latest packet lasts to: its time plus the record's step, at least a
  // millisecond (-1: none).
  int64_t Reached(size_t record) const;
};

// Live, a reconnect goes on in the recording's file with one offset added to every time of the
// new connection (ms since its first stream's first packet, below 0 for a packet that came
// before that one), so its packets keep their distances and the streams their sync whatever
// times the new server gives. The offset is the smallest (and at least 0) that puts each
// stream's first new packet at least its step past its latest packet of the recording: the gap
// between its two latest times, at least 1 ms and at most RdtSeamStepCap, so a sparse stream (a
// still picture every few seconds, a data stream) adds at most that to the seam. Half a second
// passes the packet steps of the audio and video recorded (tens to a few hundred ms) and is
// barely heard as a gap.
//
// The offset is known once each stream the recording holds has shown its first new packet: the
// packets are held until then, in arrival order. At a bound (as many packets, payload bytes and
// ms between the earliest and the latest time as TRdtEarlyPackets holds) or at the pass's end it
// is fixed with what came, a stream not seen yet taken to begin at the latest time held.
//
// The recording's first connection goes by the same rule: with nothing recorded the packets are
// held until each stream record the connection carries has shown its first packet (or a bound,
// or the pass's end), and the offset puts the earliest packet held at 0, so a picture that came
// before the first stream's first packet keeps its distance before it. With nothing recorded and
// no record to wait for (on demand) the offset is 0 from the start and nothing is held.
//
// Only a packet at most RdtEarlySpanCap before the first stream's first packet counts for the
// offset, on the first connection and on a reconnect alike: one timed further before (a minute,
// a day) would put that long a silence before the new sound. It goes at the seam instead (where
// the connection begins in the recording, 0 on the first connection), and no earlier than its
// stream's step past what that stream recorded; its stream's later packets go no earlier than
// it. No packet goes before what its stream recorded, so each stream keeps its time order.
inline constexpr int64_t RdtSeamStepCap = 500;
// The stream records a live connection's packets go to (bit r for record r): the first stream's;
// the video's when video is looked for beside it; the data's when data is looked for and the
// presentation has a third stream.
uint8_t RdtLiveRecords(const TRdtMarkers& m);
class TRdtSeam {
 public:
  struct THeld {
    std::vector<uint8_t> Frame;
    TRdtPacket Packet;  // its offsets lie in Frame
    int64_t Time = 0;   // on the connection's clock
  };
  // records: those the connection carries (RdtLiveRecords), waited for when nothing is recorded.
  explicit TRdtSeam(const TRdtReach& recorded = {}, uint8_t records = 0);
  bool Fixed() const { return fixed_; }
  int64_t Offset() const { return offset_; }
  // The time in the recording of a packet of record r at time t of the connection (the offset
  // fixed): t and the offset, or the seam for one too far before; never below 0 nor before
  // what its stream recorded or the stream's packet placed at the seam. Call in writing order.
  int64_t Place(size_t record, int64_t t);
  // A packet at time t of the connection while the offset is not fixed: held; the offset is
  // fixed when the packet was the last one waited for or reached a bound.
  void Hold(const uint8_t* frame, size_t size, const TRdtPacket& k, int64_t t);
  // The pass ends: the offset is fixed with what is held.
  void Finish();
  // The packets held, in arrival order; none are held afterwards.
  std::vector<THeld> Take();
  size_t Count() const { return held_.size(); }

 private:
  void Fix();

  TRdtReach recorded_;
  bool fresh_ = false;       // nothing recorded: the earliest packet goes at 0
  bool waitFor_[3] = {};     // per record: the offset waits for its first packet
  bool fixed_ = false;
  int64_t offset_ = 0;
  std::vector<THeld> held_;
  size_t payload_ = 0;
  bool seen_[3] = {};
  bool near_[3] = {};      // per record: a packet within RdtEarlySpanCap before time 0 or later held
  int64_t first_[3] = {};  // per record, its earliest time held of those
  int64_t earliest_ = 0, latest_ = 0;
  int64_t lead_ = 0;  // how far before time 0 the earliest packet within RdtEarlySpanCap lies
  int64_t seamAt_[3] = {};  // per record: where a packet too far before goes
  int64_t floor_[3] = {};   // per record: no packet goes before this
};

// The server's end of the stream, on demand, when every stream of the session has sent its
// end-of-stream packet, judged by JudgeStreamEnd. A stream reaches the time its latest packet of
// the pass lasts to (that packet's time plus the largest step between two of its packets). The
// presentation holds the latest time any stream reaches, against its length (the file's end) at
// the finish rate; a stream announced shorter than the presentation (a=length of its own
// section) is judged against its own length too, when it has packets in the pass. A segment
// that ends before such an end must reach its own end, whole. The verdict is that of the one
// judged that falls shortest (its line is the one logged); nothing reached is an early end.
struct TRdtServerEndInput {
  TRdtReach Reach;
  std::vector<int64_t> StreamLengths;  // ms per stream record; 0 or less: not announced
  int64_t FileStart = 0;               // ms: 0, or a clip range's first millisecond
  int64_t FileEnd = 0;                 // ms, exclusive; 0 or less: a stream of unknown length
  int64_t SegEnd = -1;                 // the pass's segment, inclusive; below 0: runs to the end
  int32_t FinishRate = 100;            // percent
};
TStreamEndJudgement RdtJudgeServerEnd(const TRdtServerEndInput& in);

// Live, the server's end: a station recording reconnects (3), any other stops (0).
inline int RdtLiveEndState(bool station) { return station ? 3 : 0; }

// Percent shown while recording (99 at most); current when there is nothing to measure by.
int32_t RdtProgress(int64_t lastTimestamp, int64_t duration, bool clipRange, int64_t clipStart, int64_t clipEnd,
                    int32_t current);

// Packet count of an index record: stream 0's with one stream, else streams 0 and 1 together.
uint32_t RdtIndexPacketCount(const TRealPresentation& p);
