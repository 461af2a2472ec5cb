#pragma once
// MMS over TCP on one connection: the command exchange of a pass (connect, funnel, open file,
// credentials, header, stream selection, start playing), the header block and the output file,
// the data phase that places each ASF packet in its slot of the task's file, the end of a stream
// and the second output after a stream change. RunMmsSteps is the MMS pass of the control loop
// frame (wm_control_loop.h); OnMmsPhaseData is the data callback, which reads by the MMS phase.
// InstallMmsProtocol puts both into the Windows Media protocol table.
//
// Everything runs on the connection's thread inside its socket loop. Counters, segments and the
// task's fields change under DownTaskLock; packets are written with pwrite at positions computed
// under the lock, outside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stream/wm/mms_messages.h"
#include "stream/wm/wm_session.h"

// What the MMS steps keep for the whole run of a connection.
struct TMmsRunState {
  uint8_t AuthScheme = 0;         // 1 Basic, 2 NTLM (from the 0x01 reply)
  uint8_t Broadcast = 0;          // the server announced a live broadcast
  uint8_t PassBroadcast = 0;      // this pass's open-file reply announced one (header not yet taken)
  uint8_t StreamChangeState = 0;  // 1 new header being collected, 2 complete
  bool NewHeaderReady = false;    // a new header is complete and not yet played
  int32_t RecordingSet = 1;       // field set this connection's data phase writes
  uint32_t CurSegStart = 0;
  uint32_t CurSegEnd = 0;
  // The first stream's header block and the new one after a stream change.
  std::vector<uint8_t> Header;
  int64_t HeaderFill = 0;
  int64_t HeaderSize = 0;
  std::vector<uint8_t> NewHeader;
  int64_t NewHeaderFill = 0;
  int64_t NewHeaderSize = 0;
  // An end of stream was read with nothing behind it yet.
  bool EosPending = false;
  uint64_t EosSince = 0;
  // Data-phase failures in a row without a packet written (or ended early by the server), and
  // packets written in this pass.
  int32_t FruitlessFailures = 0;
  int64_t PassPackets = 0;
  bool EndedEarly = false;  // this pass failed at the server's early end of the stream
  // One slot: a packet copied for rebasing and padded with zeros.
  std::vector<uint8_t> Slot;
  // Connections this one asked the main window to start, with their thread slots at the time.
  std::vector<std::pair<int32_t, int32_t>> StartedConns;
  // The wait of the current exchange was ended by a handler of this call.
  bool QuitPosted = false;
};

// An MMS-over-TCP connection and the run state of its steps.
class TMmsSession : public TWmSessionOf<TMmsSession> {
 public:
  using TWmSessionOf::TWmSessionOf;

  TMmsRunState Mms;
  uint8_t HeaderState = 0;  // 0 no header block yet, 1 one is being collected
  uint8_t AuthRound = 0;
  uint8_t AuthRequired = 0;

  // Clears the per-pass state of the receive side and the replies.
  void ClearPassState() {
    ClearReceiveState();
    HeaderState = 0;
  }
};

// The connection's MMS phase.
TMmsPhase MmsPhaseOf(const TMmsSession& s);
void EnterMmsPhase(TMmsSession& s, TMmsPhase phase);

// Milliseconds an end of stream waits for a stream change behind it.
inline constexpr uint32_t MmsEndOfStreamGraceMs = 1500;

// One pass of the MMS steps, after the socket connected.
TWmStepResult RunMmsSteps(TMmsSession& s);
// The data callback of an MMS connection: returns the bytes consumed.
size_t OnMmsPhaseData(TMmsSession& s, const uint8_t* data, size_t len);

// The command exchanges: build the frame, set the phase, send and wait for the reply handler's
// verdict.
TWmReply SendMmsConnect(TMmsSession& s);
TWmReply SendMmsCommand18(TMmsSession& s);
TWmReply SendMmsConnectFunnel(TMmsSession& s);
TWmReply SendMmsOpenFile(TMmsSession& s);
TWmReply SendMmsAuthenticate(TMmsSession& s);
TWmReply SendMmsReadHeader(TMmsSession& s);
TWmReply SendMmsStreamSwitch(TMmsSession& s);
TWmReply SendMmsStartPlaying(TMmsSession& s);
// Sent without waiting.
void SendMmsPong(TMmsSession& s);
void SendMmsCommand1E(TMmsSession& s);

// The computer's IPv4 addresses as dotted texts (the funnel's client address comes from them).
std::vector<std::string> LocalIpv4Addresses();

// Adds the MMS steps and phases to the protocol table.
void InstallMmsProtocol();
