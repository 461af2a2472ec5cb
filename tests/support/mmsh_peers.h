#pragma once
// Peers of the MMS-over-HTTP tests, all on 127.0.0.1:
// - MmshClip: an ASF clip made by ffmpeg, split into its header (with the Data Object's head)
//   and packets, with the per-stream packet counts ffprobe reads from them as a plain file.
// - ScriptedMmshServer: answers the header request with the header (optionally with a
//   Content-Length, optionally in several "$H" chunks) and the streaming request with header,
//   data chunks and "$E"; it can mark the stream live, insert other chunks, send byte by byte,
//   drop the first streaming connection after some packets, end it ("$E") there, or end every
//   streaming connection there, and leave out the "$E" (the server then just closes), or every
//   n-th packet the header counts (as for a stream the client did not select). A
//   streaming request with "stream-time=t" starts at the first packet whose send time is at
//   least t (ms).
// - VlcMmshPeer: VLC's live MMSH output serving an ffmpeg-made clip in a loop (as "nobody"
//   when the tests run as root, since VLC refuses root).
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peer_server.h"
#include "scripted_peer.h"

namespace sqtest {

struct MmshClip {
  std::string Header;                // Header Object + Data Object head
  std::vector<std::string> Packets;  // each exactly PacketSize bytes
  int PacketSize = 0;
  std::map<std::string, int> Counts;  // codec name -> packets, as ffprobe reads the source
  // The send time (ms) of packet k, from its length type flags.
  int64_t SendTime(size_t k) const;
  // How long the first packets last by their own send times (s): the send time of the last of
  // them. What a recording of them lasts depends on the encoded clip, not on a fixed figure.
  double SentSeconds(size_t packets) const {
    return packets == 0 ? 0.0 : static_cast<double>(SendTime(packets - 1)) / 1000.0;
  }
  // Makes the clip: seconds of test video and tone (wmv2 + wmav2); empty on success.
  std::string Make(int seconds, int packetSize, bool video = true);
  // The plain ASF file of header and packets.
  std::string PlainFile() const;
  // What a server that leaves out every n-th packet sends (LeftOut): the header as it is, the
  // other packets, and the counts ffprobe reads from them as a plain file.
  MmshClip LeavingOut(int every) const;
};

// ffprobe's per-stream packet counts and duration of a file ("codec" -> count).
struct ProbeCounts {
  std::map<std::string, int> Counts;
  double Duration = -1;
  std::string Error;
};
ProbeCounts ProbeFile(const std::string& path);
// The value of key in one line of ffprobe's compact output ("section|key=value|..."); empty
// when the line has no such key.
std::string ProbeField(const std::string& line, const std::string& key);
// The same over RTSP with RTP interleaved on TCP; a silent server ends it after timeoutSeconds.
ProbeCounts ProbeRtsp(const std::string& url, int timeoutSeconds);

// One "$<type>" chunk with an 8-byte extended header.
std::string MmshChunk(char type, const std::string& payload, uint8_t afFlags = 0x0C, uint32_t location = 0);

struct MmshScript {
  bool Broadcast = false;
  bool ContentLength = false;   // the header reply carries Content-Length
  int HeaderPieces = 1;         // "$H" chunks the header is sent in
  int ExtraAfter = -1;          // data chunks before Extra is sent (-1: none)
  std::string Extra;            // raw bytes (chunks) inserted among the data chunks
  bool ByteByByte = false;      // every byte in its own send
  int DropAfter = -1;           // the first streaming connection goes silent after this many packets
  int CutAfter = -1;            // the first streaming connection closes after this many packets, without "$E"
  int EndAfter = -1;            // the first streaming connection ends after this many packets ("$E" as SendEnd says)
  bool EndEvery = false;        // EndAfter ends every streaming connection (at the same packet)
  bool SendEnd = true;          // "$E" at the end (else the connection just closes)
  bool RawPackets = false;      // packets sent bare, without chunk framing
  int Rounds = 1;               // the packets are sent this many times over (send times start again)
  int LeaveOutEvery = 0;        // n > 0: every n-th counted packet is not sent (a stream not selected)
  const MmshClip* Other = nullptr;  // the clip of the streaming request OtherOnRequest (1-based)
  int OtherOnRequest = 0;
};

class ScriptedMmshServer {
 public:
  ScriptedMmshServer(const MmshClip& clip, MmshScript script);
  int Port() const { return peer_->Port(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/clip.asf"; }
  int HeaderRequests() const { return header_requests_.load(); }
  int StreamRequests() const { return stream_requests_.load(); }
  // The request lines of the last request.
  std::string LastRequest() const;
  // Every request received so far (its lines), in order.
  std::vector<std::string> Requests() const;
  // The stream-time of each streaming request so far, in order.
  std::vector<int64_t> StreamTimes() const;

 private:
  void Serve(int fd);
  const MmshClip& clip_;
  MmshScript script_;
  std::atomic<int> header_requests_{0};
  std::atomic<int> stream_requests_{0};
  mutable std::mutex lock_;
  std::string last_request_;
  std::vector<std::string> requests_;
  std::vector<int64_t> stream_times_;
  std::unique_ptr<ScriptedPeer> peer_;
};

class VlcMmshPeer {
 public:
  VlcMmshPeer() = default;
  ~VlcMmshPeer();
  VlcMmshPeer(const VlcMmshPeer&) = delete;
  VlcMmshPeer& operator=(const VlcMmshPeer&) = delete;
  // Makes the clip and starts VLC; empty on success.
  std::string Start(int clipSeconds);
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string Log() const;

 private:
  std::string dir_;
  std::string log_;
  int port_ = 0;
  PeerProcess vlc_;
};

}  // namespace sqtest
