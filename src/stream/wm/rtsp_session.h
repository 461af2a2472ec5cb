#pragma once
// RTSP in its Windows Media flavour on one connection: the steps of a pass (DESCRIBE, the
// GET_PARAMETER probe, the connection's time segment and output, SETUP of one audio and one
// video medium, PLAY and the bookkeeping after it), the reply handlers of the four requests and
// the interleaved data phase that writes the ASF packets. RunWmRtspSteps is the RTSP pass of the
// control loop frame (wm_control_loop.h); OnWmRtspPhaseData is the data callback, which reads by
// the WM-RTSP phase.
//
// A live stream goes into LocalPath + ".kaplo"; a reconnect goes on in that file, behind the
// times it holds. An on-demand stream goes into the part file of the connection's segment
// (".kaplo" + part number); a part that starts at 0 begins with the ASF header; a piece that
// reached no more than five seconds past its start is discarded (unless it ends the stream).
// Segment positions are milliseconds (the RTP timestamps of the frames). A segment holds the
// packets sent up to its end; the one that runs to the stream's end is complete when the
// recording holds every packet the header announced, or at the server's end-of-stream notice
// when it holds the finish rate of them (where the header gives no count: when it reaches the
// finish rate of the announced length). An earlier notice, or a close without one, fails the
// pass, and the next asks for the rest. Packets sent again after a cut are written and counted
// once.
//
// Everything runs on the connection's thread inside its socket loop; the task, its SDP record,
// segments and parts change under DownTaskLock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/part_ledger.h"
#include "stream/rtsp/rtsp_reply.h"
#include "stream/wm/wm_session.h"
#include "stream/wm/wm_started_conns.h"

// The phases of a WM-RTSP connection: the reply awaited to each request, then the interleaved
// data.
enum class TWmRtspPhase : uint8_t { None, Describe, GetParameter, Setup, Play, Data };

struct TRtspRunState {
  int32_t CSeq = 0;            // request counter of the run
  std::string Session;         // from the SETUP reply
  std::string PlaylistGenId;   // from the DESCRIBE reply
  int32_t SessionTimeout = 60;  // seconds, from the PLAY reply
  uint64_t LastKeepAlive = 0;  // tick of the last GET_PARAMETER sent
  TRtspReader Reader;
  std::string AsfHeader;       // decoded from the description: Header Object + Data Object head
  bool HeaderSeen = false;
  TSendTimeRun SendTimes;      // the pass's packets at its latest time (on demand)
  uint8_t KeepPart = 0;
  std::vector<uint8_t> Packet;  // one packet, padded to the packet size
  TStartedConns StartedConns;   // connections this one asked to start
};

// A WM-RTSP connection and the run state of its steps.
class TWmRtspSession : public TWmSessionOf<TWmRtspSession> {
 public:
  using TWmSessionOf::TWmSessionOf;

  TRtspRunState Rtsp;
};

// The connection's WM-RTSP phase.
TWmRtspPhase WmRtspPhaseOf(const TWmRtspSession& s);
void EnterWmRtspPhase(TWmRtspSession& s, TWmRtspPhase phase);

TWmStepResult RunWmRtspSteps(TWmRtspSession& s);
// Handles the held bytes and the new ones by the phase; returns how many were used.
size_t OnWmRtspPhaseData(TWmRtspSession& s, const uint8_t* data, size_t len);
// Judges the server's close of the running connection (TWmConnection::OnPeerClose): a close
// without the end-of-stream notice is a network end, which completes the segment only when an
// on-demand recording whose header announced its packets holds every one of them (true); else
// it is left to the connection's rule, a failed pass.
bool JudgeWmRtspClose(TWmRtspSession& s);
// Whether an on-demand recording holds every packet its header announced (AsfPacketsHeld).
bool WmRtspHoldsEveryPacket(const DownTaskInfo& t);

// The 0-based media chosen for SETUP from the description, -1 for none: the audio medium with
// the greatest "b=as:", and the video medium with the greatest "b=x-av:" (optimal quality) or
// the smallest one below 100,000; the first of equal ones.
int32_t PickWmRtspAudio(const std::vector<std::string>& types, const std::vector<int32_t>& asRates);
int32_t PickWmRtspVideo(const std::vector<std::string>& types, const std::vector<int32_t>& avRates, bool optimal);

// Adds the RTSP steps and phases to the protocol table.
void InstallWmRtspProtocol();
