#pragma once
// MMS over HTTP on one connection: the control loop (RunMmshSession), which runs request passes
// over the stream socket, and the socket's data handler (OnMmshStreamData), which reads the HTTP
// reply, collects the ASF header and writes the data packets.
//
// A recording takes at least two passes: the first request asks only for the header, the next
// one streams. A live stream goes into LocalPath + ".kaplo"; a pass after a drop reopens that
// file and appends (never a second header), its times starting behind what the file holds. An
// on-demand stream goes into the part file of the connection's segment (".kaplo" + part
// number); a pass that recorded less than five seconds of its segment is discarded. A failed
// write ends the recording in error with the recorded size in the status text.
//
// Everything runs on the connection's thread; task, segment and part records change under
// DownTaskLock. InstallMmshProtocol puts both into the Windows Media protocol table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TWmSession;
class TFileStream;

// Per-run state of the MMS-over-HTTP passes (TWmSession::Mmsh).
struct TMmshState {
  uint8_t Broadcast = 0;    // the reply announced a broadcast
  uint8_t KeepPart = 0;     // the last pass recorded a usable piece of its segment
  uint8_t PartStarted = 0;
  std::vector<uint8_t> Packet;  // one packet being written
  std::string RawHeader;        // a raw source's ASF header once found (stream kind 6)
};

// The control loop; true when it ended because the connection was stopped.
bool RunMmshSession(TWmSession& session);
// The data handler of the stream socket.
void OnMmshStreamData(TWmSession& session);
// Handles bytes already read (the held ones first) by the connection's phase; returns how many
// were used, the rest is held for the next call. Tests drive it without a socket.
size_t HandleMmshBytes(TWmSession& session, const uint8_t* data, size_t len);

// The live recording at path opened to go on behind its last whole packet, when its own header
// announces this packet size; nullptr otherwise.
std::shared_ptr<TFileStream> ReopenLiveFile(const std::string& path, uint32_t packetSize);

// Puts the MMS-over-HTTP loop and handler into the protocol table (wm_session.h).
void InstallMmshProtocol();
