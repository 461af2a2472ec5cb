#pragma once
// MMS over HTTP on one connection: the control loop (RunMmshSession), which runs request passes
// over the stream socket, and its data callback (HandleMmshBytes), which reads the HTTP
// reply, collects the ASF header and writes the data packets.
//
// A recording takes at least two passes: the first request asks only for the header, the next
// one streams. A live stream goes into LocalPath + ".kaplo"; a pass after a drop reopens that
// file and appends (never a second header), its times starting behind what the file holds. An
// on-demand stream goes into the part file of the connection's segment (".kaplo" + part
// number); a pass that recorded less than five seconds of its segment is discarded. An
// on-demand stream that the server ends ("$E" or a close) before the recording holds every
// packet its header announced is a failed pass: the next one asks for the rest. A failed write
// ends the recording in error with the recorded size in the status text.
//
// Everything runs on the connection's thread; task, segment and part records change under
// DownTaskLock. InstallMmshProtocol puts the control loop into the Windows Media protocol table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/wm/mmsh_reply.h"
#include "stream/wm/wm_session.h"

class TFileStream;

// The phases of an MMS-over-HTTP connection: the HTTP reply, the ASF header, the data.
enum class TMmshPhase : uint8_t { None, Reply, Header, Data };

// Per-run state of the MMS-over-HTTP passes.
struct TMmshState {
  // The reply: its content length, the head read so far and how far it was searched.
  int64_t ContentLength = 0;
  bool HaveContentLength = false;
  std::string Head;
  size_t HeadScanned = 0;
  // The ASF header being collected and the body bytes it took so far.
  TMmshHeaderCollector HeaderChunks;
  int64_t HeaderTaken = 0;
  uint8_t Broadcast = 0;    // the reply announced a broadcast
  uint8_t KeepPart = 0;     // the last pass recorded a usable piece of its segment
  uint8_t PartStarted = 0;
  std::vector<uint8_t> Packet;  // one packet being written
  // The pass's last send time (on demand) and how many of its packets were sent at it.
  bool HaveSendTime = false;
  int64_t LastSendTime = 0;
  int32_t SameTimeQuan = 0;
  std::string RawHeader;        // a raw source's ASF header once found (stream kind 6)
};

// An MMS-over-HTTP connection and the run state of its passes.
class TMmshSession : public TWmSessionOf<TMmshSession> {
 public:
  using TWmSessionOf::TWmSessionOf;

  TMmshState Mmsh;
};

// The control loop; true when it ended because the connection was stopped.
bool RunMmshSession(TMmshSession& session);
// Makes the session's data callback the MMS-over-HTTP one (with its read rules).
void UseMmshDataCallback(TMmshSession& session);
// Handles bytes already read (the held ones first) by the connection's phase; returns how many
// were used, the rest is held for the next call. Tests drive it without a socket.
size_t HandleMmshBytes(TMmshSession& session, const uint8_t* data, size_t len);
// The connection's phase.
TMmshPhase MmshPhaseOf(const TMmshSession& session);
void EnterMmshPhase(TMmshSession& session, TMmshPhase phase);

// The live recording at path opened to go on behind its last whole packet, when its own header
// announces this packet size; nullptr otherwise.
std::shared_ptr<TFileStream> ReopenLiveFile(const std::string& path, uint32_t packetSize);

// Puts the MMS-over-HTTP loop and handler into the protocol table (wm_session.h).
void InstallMmshProtocol();
