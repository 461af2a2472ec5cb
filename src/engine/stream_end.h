#pragma once
// How an on-demand recording's connection ended, judged the same way for every stream family.
//
// The server's own end (RealMedia's end-of-stream packets, MMS over HTTP's "$E", MMS's end of
// stream, the WM-RTSP end notice, QuickTime's RTCP BYE or a close of the round after the data,
// RTMP's play complete or stop) finishes the recording when it holds at least the finish rate
// (StreamMediaFinishRate, percent) of what was announced, by length or by packet count. Below the
// rate it is an early end: a counted retry for the rest. A network end (cut, reset, stall, data
// time-out, junk) never finishes a recording by its length, however near the end; only a
// recording that holds every packet a count announced is whole whatever ended it.
//
// Live recordings and the user's stop are not judged here. No I/O: the family logs Log with
// LogKind and acts on the verdict.
#include <cstdint>
#include <string>

enum class TStreamEndKind {
  ServerEnd,   // the server's own end signal
  NetworkEnd,  // cut, reset, stall, data time-out, junk
};

enum class TStreamMeasure {
  Milliseconds,  // the announced length against the time the packets reach
  Packets,       // the announced packet count against the packets held
};

enum class TStreamEndVerdict {
  Finished,    // the recording is complete
  EarlyEnd,    // the server ended short of the finish rate: a counted retry
  NetworkEnd,  // the network ended the connection: retry for the rest
};

struct TStreamEndFacts {
  TStreamEndKind Kind = TStreamEndKind::NetworkEnd;
  TStreamMeasure Measure = TStreamMeasure::Packets;
  int64_t Held = 0;          // what the recording holds, in Measure's unit
  int64_t Announced = 0;     // what the source announced; 0 or less: nothing was announced
  int32_t FinishRate = 100;  // percent, taken as 0 to 100
};

struct TStreamEndJudgement {
  TStreamEndVerdict Verdict = TStreamEndVerdict::NetworkEnd;
  int32_t LogKind = 0;  // TaskLogKind
  std::string Log;      // one line: what the recording holds against what was announced
  bool Finished() const { return Verdict == TStreamEndVerdict::Finished; }
};

TStreamEndJudgement JudgeStreamEnd(const TStreamEndFacts& facts);

// The held share of the announcement in tenths of a percent, rounded down (1000 = all of it);
// -1 when nothing was announced.
int32_t HeldPermille(int64_t held, int64_t announced);
