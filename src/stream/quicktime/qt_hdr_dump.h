#pragma once
// The ".hdr" dump of a QuickTime capture: the RTSP exchange as text blocks, each a marker line
// "[" name ":" N "]" and N bytes of lines, every line ended by CR LF (N = the sum of line
// length + 2). Block names: DESCRIBE, DESCRIBE_R, SETUP, SETUP_R (per track), PLAY, PLAY_R, and
// END: how the round whose frames the capture keeps ended, for the build to judge it alike.
// Writing and reading are pure; reading is bounded and serves the file builder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/quicktime/qt_describe.h"
#include "stream/rtsp/rtsp_reply.h"

// One block as it goes into the file.
std::string QtHdrBlock(std::string_view name, const std::vector<std::string>& lines);
// The lines a reply block keeps of a reply: its start line and its header lines.
std::vector<std::string> QtReplyHeadLines(const TRtspMessage& reply);

// How a capture round ended: the server's own end (every track's RTCP BYE, or its clean close
// after whole frames), a network end (cut, reset, silence, what is no RTSP) or the user's stop.
enum class TQtRoundEnd { Unknown, Server, Network, Stop };
// The END block's lines: "End: server" (or "network", "stop") and "Finish-Rate: <percent>".
std::vector<std::string> QtEndLines(TQtRoundEnd end, int32_t finishRate);

struct TQtHdrBlock {
  std::string Name;
  std::vector<std::string> Lines;
};

// At most this many blocks are read; a dump larger than QtHdrSizeCap is not read at all.
inline constexpr size_t QtHdrBlockCap = 256;
inline constexpr size_t QtHdrSizeCap = 8 * 1024 * 1024;

// The blocks of a dump, in order. Reading stops at the first thing that is not a whole block
// (a dump cut short keeps the blocks before it).
std::vector<TQtHdrBlock> ReadQtHdr(std::string_view text);

// One track of a capture as the builder replays it.
struct TQtTrackPlan {
  std::string Control;    // as the description names it
  size_t MediaIndex = 0;  // its medium in TQtHdrPlan::Sdp.Media
  int RtpChannel = 0;     // interleaved channels of its frames in the frame file
  int RtcpChannel = 1;
  bool ChannelsFromReply = false;  // from the SETUP reply's Transport, not assumed
};

struct TQtHdrPlan {
  std::string Error;                  // empty when the dump describes a capture
  std::vector<std::string> SdpLines;  // the description, without line ends
  TQtSdp Sdp;
  std::vector<TQtTrackPlan> Tracks;   // in SETUP order
  TQtRoundEnd End = TQtRoundEnd::Unknown;  // from the END block after the description
  int32_t FinishRate = 100;
};

// What a dump tells the builder: the description of its last DESCRIBE reply and the tracks of
// the SETUP requests after it (as many as the description names, at most QtMaxTracks), each
// with the channels its SETUP reply gave. A track whose reply is not in the dump gets its own
// pair (0-1 for the first track, 2-3 for the second, ...), or the next free pair above it when
// another track has that. A dump without an END block leaves the round's end Unknown.
TQtHdrPlan PlanQtBuild(const std::vector<TQtHdrBlock>& blocks);

// "interleaved=a-b" (or "=a") of a Transport value; false when absent or out of 0-255.
bool QtInterleavedChannels(std::string_view transport, int& rtp, int& rtcp);
