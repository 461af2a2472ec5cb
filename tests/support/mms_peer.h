#pragma once
// A scripted MMS-over-TCP server on 127.0.0.1: it answers the set-up commands with the server's
// messages (common header with the session signature and "MMS ", message id at 36, result at
// 40), sends an ASF file's header block and data packets (location, incarnation echoed from the
// client's header and play requests, flags, length) and can ping, drop, refuse, ask for a login,
// end the stream (at its end or early, at a chosen packet), leave out every n-th packet (as for a
// stream the client did not select) or change to a second file.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scripted_peer.h"

namespace sqtest {

// An ASF file split as the server sends it.
struct MmsAsfSource {
  std::string HeaderBlock;           // Header Object + the first 50 bytes of the Data Object
  std::vector<std::string> Packets;  // data packets at the file's packet size
  uint32_t PacketSize = 0;
  // Reads an ASF file; false when it is not one.
  bool Load(const std::string& path);
  // The header block with the Data Packets Count set to 0xFFFFFFFF and the broadcast flag.
  std::string LiveHeaderBlock() const;
};

struct MmsPeerScript {
  MmsAsfSource First;
  MmsAsfSource Second;                 // played after a stream change when ChangeStream
  bool ChangeStream = false;
  int Changes = 1;                     // stream changes, each to Second again
  int ChangeAfterPackets = -1;         // >= 0: a change comes after these packets of a stream
  bool Broadcast = false;              // the open-file reply marks a broadcast; live header
  uint8_t Auth = 0;                    // 0 none, 1 Basic, 2 NTLM
  std::string BasicCredentials;        // "user:password" the Basic login must carry
  uint32_t OpenFileResult = 0;         // non-zero: the open-file reply fails with it
  int PingBeforePacket = -1;           // a ping (0x1B) before this packet number
  int DropAfterPackets = -1;           // the first play request's connection closes after these
  int ClosePlaysAfter = -1;            // >= 0: later play requests are accepted, then closed without a packet
  int EndAtPacket = -1;                // >= 0: a play that comes to this packet ends the stream (0x1E) before it,
  int EndTimes = 0;                    // ... the first EndTimes times (0: every time)
  bool StripPadding = false;           // trailing zero bytes of packets are not sent
  bool EndWithEos = true;              // 0x1E after the last packet
  bool SplitMessages = false;          // every message in two writes
  bool CloseAtEnd = false;             // the connection closes after the stream's end
  int Rounds = 1;                      // the packets are sent this many times over
  int LeaveOutEvery = 0;               // n > 0: every n-th packet of the file is not sent
  int CutReplyOnConnection = 0;        // this connection (1-based) closes inside its first reply,
  int CutReplyAt = 0;                  // after this many bytes of it
  int OtherOnConnection = 0;           // this connection (1-based) serves Second from the start
  bool OtherIsBroadcast = false;       // ... and announces it as a broadcast, with its live header
};

class MmsPeer {
 public:
  explicit MmsPeer(MmsPeerScript script);
  ~MmsPeer();
  MmsPeer(const MmsPeer&) = delete;
  MmsPeer& operator=(const MmsPeer&) = delete;

  int Port() const { return conns_->Port(); }
  int Connections() const { return connections_.load(); }
  int Pongs() const { return pongs_.load(); }
  int PlayRequests() const { return plays_.load(); }
  // Start packets of the play requests, in arrival order.
  std::vector<uint32_t> PlayStarts() const;
  // Commands received (message ids), in arrival order over all connections.
  std::vector<uint8_t> Commands() const;
  // The file names the open-file requests asked for (UTF-16LE bytes turned to 8-bit).
  std::vector<std::string> OpenedFiles() const;

 private:
  void Serve(int fd, int connection);

  MmsPeerScript script_;
  std::atomic<int> connections_{0};
  std::atomic<int> pongs_{0};
  std::atomic<int> plays_{0};
  std::atomic<bool> dropped_{false};
  std::atomic<int> ended_{0};  // plays ended at EndAtPacket
  mutable std::mutex lock_;
  std::vector<uint32_t> starts_;
  std::vector<uint8_t> commands_;
  std::vector<std::string> files_;
  std::unique_ptr<ConnectionThreads> conns_;  // last: stopped before the state it serves goes
};

// A server message: the common header, MID id,00,04,00, the result, then body (padded to 48).
std::string MmsServerMessage(uint8_t id, uint32_t result, const std::string& body = {});
// A data packet: location, incarnation, flags, length, payload.
std::string MmsDataPacket(uint32_t location, uint8_t incarnation, uint8_t flags, const std::string& payload);

}  // namespace sqtest
