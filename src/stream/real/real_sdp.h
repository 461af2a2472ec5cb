#pragma once
// The description of a RealMedia presentation, read from the DESCRIBE reply's body without I/O:
// one TRealStreamInfo per stream with its rates, names, Base64 opaque data and the type-specific
// data taken from it (in the multi-rate "MLTI" form, the substream of the last rule), and the
// presentation's title, author, copyright, length, live mark and stream kinds. Every count,
// index, length and offset is checked against what is really there: at most RealStreamCap
// streams, a stream index only inside the records, MLTI tables and substreams only inside the
// decoded bytes. Lines end at LF (a CR before it is dropped); attribute names match in any case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/real/real_stream_info.h"

// CONT texts hold at most this many bytes each.
inline constexpr size_t RealContTextCap = 65535;

struct TRealSdp {
  // The presentation as a fresh connection takes it.
  TRealPresentation Fresh;
  bool StreamCountSeen = false;
  bool LiveSeen = false;  // "a=LiveStream" (its value is Fresh.IsLive)
  // "m=" lines met: the expected RDT sequence number of that kind starts again at 0.
  bool AudioSeen = false, VideoSeen = false, DataSeen = false, ApplicationSeen = false;
  bool FirstKindSeen = false;  // an rtpmap of stream 0 (its value is Fresh.FirstIsVideo)
  bool LengthSeen = false;
  int64_t FirstLengthMs = 0;  // of the first "a=length:npt=" line
  int64_t MaxLengthMs = 0;    // the largest one
  // A stream whose opaque data does not hold what it declares: the description is refused.
  bool Broken = false;
  // Per record of Fresh.Streams: a control line of its own named it; the kind of the "m=" line
  // of its section ('a' audio, 'v' video, 'd' data, 'p' application, 0 none).
  std::vector<uint8_t> Declared;
  std::vector<char> Kinds;
  // Records of the stream count that no control line named, dropped from the end.
  size_t Undeclared = 0;
};

// serverLevel 0 (no "Server:" line) yields no lines, hence nothing. contentKind: an rtpmap of
// content other than RealMedia (kind 0) marks the stream as not video.
TRealSdp ReadRealSdp(std::string_view body, int serverLevel, uint8_t contentKind);

// Takes the description into the task's presentation as a connection of startMode takes it:
// 1 (fresh) everything; 2 (resumed) the stream values but not the stream count, lengths and
// rules; any mode the live mark and whether the first stream is video.
void ApplyRealSdp(const TRealSdp& sdp, int startMode, TRealPresentation& p);

// The streams a recording can write whole, kept in Fresh: a record that a control line of its
// own names, whose type-specific data is whole in the form its MIME type gives (RealAudio:
// ".ra" 0xFD of version 3, 4 or 5 with its header inside the bytes; RealVideo: "VIDO" with a
// size of at least 26 inside the bytes). Streams are kept in order up to the first one that
// is not: RDT packets name their stream by its place, so a later stream cannot move up. When
// streams are left out the stream kinds are those of the streams kept. One log text per
// stream left out.
std::vector<std::string> KeepWritableRealStreams(TRealSdp& sdp);
// The type-specific data is whole for a stream of this MIME type (any other type, and a logical
// stream's "logical-..." type, passes).
bool RealTypeSpecificWhole(const std::string& mime, const std::string& typeSpecific);

// The offered presentation is the recorded one: the same length, title, author and copyright,
// and the same streams, each with the values the file takes from it (bit rates, packet sizes,
// preroll, length, name, MIME type, type-specific data) and its rule book. Values that belong to
// the session (session, ETag, dates, addresses, control URLs) are no part of a presentation.
bool RealSameDescription(const TRealPresentation& recorded, const TRealPresentation& offered);

// The type-specific data in opaque data: the data itself, or in the "MLTI" form the substream
// of the last rule. False when a table or substream lies outside the bytes.
bool RealTypeSpecificOf(const std::string& opaque, std::string& typeSpecific);

// Expected bytes of an on-demand recording (0 for a live one): per stream its average bit rate
// over its length (or the clip range), then the share not yet recorded (percent done).
struct TRealClipRange {
  bool On = false;
  int64_t Start = 0, End = 0;  // ms
};
int64_t RealExpectedSize(const TRealPresentation& p, const TRealClipRange& clip, int32_t percent);
