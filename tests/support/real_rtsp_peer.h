#pragma once
// A scripted RealMedia RTSP server on 127.0.0.1 for a RealMedia clip made by ffmpeg:
// OPTIONS (RealChallenge1 and a "Server:" line), DESCRIBE (an SDP with a=StreamCount,
// a=OpaqueData, a=length:npt, rule book and RMFF flags, optionally the multi-rate MLTI form,
// a=LiveStream when live), SETUP per stream, SET_PARAMETER and PLAY from the "Range: npt="
// second on. Data go as "$" frames on channel 0, each one RDT data packet (marker 0x40 for the
// audio stream, 0x42 for video, a sequence number per stream that wraps from 0xFEFF to 0, rule 0
// for key packets and rule 1 for the others, the packet's time), then each stream's
// end-of-stream packet. A script can cut the connection, split what it sends into writes of any
// size, gather frames into bursts, add in-band SET_PARAMETER requests, send ALERT, ask for
// credentials (401), send a request during SETUP, redirect DESCRIBE elsewhere, time its sessions
// out (a Session and ETag holding ";timeout=") or describe another bit rate and length than the
// clip's; a live one can begin at a chosen packet with a time base of its own, on the port of
// a server gone (started again where it stopped). Faults of every connection: a cut, a stall or
// an early end-of-stream packet after a number of packets, a stall at a chosen packet, skipped
// sequence numbers, packets left out the first times they come or always, frames on other
// interleaved channels, another clip on chosen connections, an edited description, or a
// DESCRIBE reply whose body never ends. Each connection is served on its own thread; every
// byte it sends is counted.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scripted_peer.h"
#include "stream/real/rm_file.h"

namespace sqtest {

struct RealClipPacket {
  uint16_t Stream = 0;  // stream number in the clip
  uint32_t Timestamp = 0;
  uint8_t Flags = 0;    // 2: key packet
  std::string Payload;
};

struct RealClip {
  std::string Path;
  TRealFileHeader Header;
  std::vector<RealClipPacket> Packets;
  std::map<std::string, int> Counts;  // codec name -> packets, as ffprobe reads the clip
  double Duration = 0;                // seconds, as ffprobe reads it
  // Makes seconds of test video (rv20 of ffmpeg's picture source at rate pictures a second,
  // unless audioOnly) and tone (audioCodec: "ac3" or "real_144") with ffmpeg and loads it; empty
  // on success.
  std::string Make(int seconds, bool audioOnly = false, const std::string& audioCodec = "ac3",
                   const std::string& picture = "testsrc", int rate = 10);
  // Reads a RealMedia file; empty on success.
  std::string Load(const std::string& path);
  // The clip's streams in the order the server offers them: audio first.
  std::vector<size_t> Order() const;
  bool IsVideo(size_t stream) const;
  // The index into Packets of the first packet of the audio (video) stream at or after the time
  // (ms).
  size_t AudioPacketAt(uint32_t ms) const { return PacketAt(0, ms); }
  size_t VideoPacketAt(uint32_t ms) const { return PacketAt(1, ms); }
  // The index of the first key packet of the video stream at or after the time (ms), or
  // Packets.size().
  size_t VideoKeyPacketAt(uint32_t ms) const;
  // The clip without these packets (indices into Packets), counted out of their codec's packets:
  // what a server that lacks them sends.
  RealClip Without(const std::vector<size_t>& packets) const;

 private:
  // offered: the stream's place in Order().
  size_t PacketAt(size_t offered, uint32_t ms) const;
};

// What keeps a recording of the clip from reading as the clip: ffprobe's error, other codecs
// or packet counts, a decode error of ffmpeg; empty when there is none. duration (when given)
// receives ffprobe's length of the file in seconds.
std::string DiffersFromClip(const std::string& path, const RealClip& clip, double* duration = nullptr);

// Where the key marks of a recording differ from the clip's: every data packet of the file, by
// kind ("audio", "video") and time, against the clip's packet of that kind and time (a recording
// may lack packets or hold some twice, so it is judged packet by packet). Empty when each one is
// marked key exactly when the clip's is and the file has key packets of each kind the clip has;
// else what differs.
std::string KeyMarksDiffer(const std::string& path, const RealClip& clip);

// What is wrong with the index chunks of a RealMedia file: a chain that cannot be read, a record
// that does not point at a key packet of its stream at its time, or a stream among the first two
// without records; empty when there is nothing wrong.
std::string IndexFaults(const std::string& bytes);

// What a player misses after a seek: ffmpeg seeks in the file to the time (seconds) on its own
// and decodes to the end; the kinds of the clip ("audio", "video") it decodes no frame of, or
// empty when it decodes frames of each.
std::string SeekMisses(const std::string& path, const RealClip& clip, double seconds);

// An interleaved "$" frame (channel 0 unless named) holding one RDT data packet: marker, sequence
// number, rule byte, time, the sequence number again, payload.
std::string RdtDataFrame(uint8_t marker, uint16_t seq, uint8_t rule, uint32_t time, const std::string& payload,
                         uint8_t channel = 0);

struct RealRtspScript {
  bool Live = false;
  int ServerLevel = 9;         // 9: a Helix server, 8: RealServer 8, 0: no "Server:" line
  bool Mlti = false;           // opaque data in the multi-rate form (the last rule's substream)
  size_t WriteSize = 0;        // bytes per send, 1 for byte by byte; 0: each piece in one send
  int BurstFrames = 0;         // frames gathered into one piece (0: one frame each)
  int CutAfter = -1;           // the first PLAY connection closes after this many packets (0: before any)
  int ServerRequestEvery = 0;  // an in-band SET_PARAMETER request after every n packets
  bool RequestDuringSetup = false;  // a SET_PARAMETER request before the last SETUP reply
  bool AlertOnFirstPlay = false;    // the first PLAY reply carries an ALERT line
  std::string User, Password;       // DESCRIBE without these Basic credentials gets 401
  bool Rn5 = false;                 // that 401 asks for RN5
  // Each stream's end-of-stream packet (on the stream's channel) after the last packet, behind
  // the EndProbe request; with EachEndAfterItsStream right after the stream's own last packet.
  bool SendEnd = true;
  bool EachEndAfterItsStream = false;
  // A SET_PARAMETER request (CSeq 999) behind the last packet: its answer tells that the client
  // has read every packet.
  bool EndProbe = false;
  uint32_t LiveBase = 7200000;      // live: RDT time of the clip's start
  // Live: the first PLAY connection begins at the clip's first video key packet at or after this
  // time (ms), as a live server starts a new client at a key picture (0: at the clip's start).
  uint32_t LiveStartMs = 0;
  // Live: the first PLAY connection begins at this packet of the clip (an index into Packets),
  // unless LiveStartMs names a time: a server started again where another one stopped.
  size_t LiveFromPacket = 0;
  // The port to listen on (0: a free one); a server started again on the port of one gone.
  int Port = 0;
  // Not empty: the address is a SMIL presentation (show.smil) whose text the data phase carries
  // in the first stream's packets, SmilFrameBytes of it in each.
  std::string Smil;
  size_t SmilFrameBytes = 64;
  // On demand: a connection stops before the first packet at or after this time (ms) until
  // Release (0: never).
  uint32_t HoldAt = 0;
  // Every PLAY connection after this many packets of its own: closes (CutEvery), stops sending
  // and stays open until the client closes (StallEvery; 0: right after the PLAY reply), or sends
  // the end-of-stream packet (EndEvery). -1: never.
  int CutEvery = -1;
  int StallEvery = -1;
  int EndEvery = -1;
  // On demand: a connection that comes to this packet of the clip (an index into Packets)
  // stops sending before it and stays open until the client closes, the first StallTimes
  // times (0: every time). -1: never.
  int StallAtPacket = -1;
  int StallTimes = 0;
  // On every PLAY connection the sequence numbers of stream SkipStream (offer order) jump by
  // SkipBy before its SkipAt-th packet; every packet is still sent. -1: never.
  int SkipAt = -1;
  size_t SkipStream = 0;
  uint16_t SkipBy = 1;
  // Packets of the clip (indices into Packets) left out the first DropTimes times a connection
  // comes to them (0: every time, a hole of the source); each one's sequence number is used up
  // all the same, as a packet lost on the way.
  std::vector<size_t> DropPackets;
  int DropTimes = 0;
  // >= 0: the SETUP reply of stream i names channel c = Channel + ChannelStride x i
  // ("interleaved=c-d" with d = c + 1 when the stride is 2 or more, "interleaved=c" with a
  // stride of 1), and the frames of stream i (its end-of-stream packet too) come on channel c.
  int Channel = -1;
  int ChannelStride = 2;
  // Connections, numbered from 1 in the order they arrive, that describe and send OtherClip.
  const RealClip* OtherClip = nullptr;
  std::vector<int> OtherOn;
  // Edits the description before it is sent.
  std::function<std::string(const std::string&)> EditSdp;
  // Frames of no stream (marker 0x47, no payload) sent in one write right after the PLAY reply.
  size_t JunkFrames = 0;
  // > 0: DESCRIBE is answered with "Content-length: 2147483647" and a body of this many bytes
  // (or until the client closes).
  size_t EndlessDescribe = 0;
  bool TimedSession = false;     // Session and ETag end in ";timeout=80"
  bool AlertOnDescribe = false;  // every DESCRIBE reply carries an ALERT line
  std::string RedirectTo;        // not empty: DESCRIBE gets "302 Moved Temporarily" to this address
  // Not 0: the description's average bit rate of each stream (bit/s) and length (ms).
  int32_t BitRate = 0;
  uint32_t LengthMs = 0;
  // Per stream in offer order, not 0: the a=length of its own section (ms), else LengthMs or
  // the clip's.
  std::vector<uint32_t> StreamLengthMs;
};

class RealRtspServer {
 public:
  RealRtspServer(const RealClip& clip, RealRtspScript script);
  ~RealRtspServer();
  RealRtspServer(const RealRtspServer&) = delete;
  RealRtspServer& operator=(const RealRtspServer&) = delete;
  int Port() const { return conns_->Port(); }
  // scheme://127.0.0.1:port/clip.rm (show.smil for a presentation)
  std::string Url(const std::string& scheme = "rtsp") const;
  int Plays() const { return plays_.load(); }
  // Connections waiting at the script's HoldAt; Release lets them (and later ones) go on.
  int Held() const { return held_.load(); }
  void Release();
  int PacketsSent() const { return sent_.load(); }
  // Connections accepted.
  int Connections() const { return connections_.load(); }
  // The connection (numbered as Connections counts them) that stalls at the moment, sending
  // nothing more and open until the client closes; 0 when none does.
  int StalledConnection() const { return stalled_conn_.load(); }
  // Bytes of the endless DESCRIBE body the client took.
  int64_t EndlessSent() const { return endless_sent_.load(); }
  // Bytes written to every client so far.
  int64_t BytesSent() const { return bytes_.load(); }
  // Every request of a client, in order of arrival.
  std::vector<std::string> Requests() const;
  // The client's replies to the server's own requests.
  std::vector<std::string> Answers() const;
  // Waits until the client has answered n of the server's requests.
  bool WaitForAnswers(size_t n, int timeoutMs) const;
  std::string Sdp() const { return Sdp(clip_); }
  // The presentation the description offers (streams in offer order, type-specific data as
  // chosen from the multi-rate form).
  TRealPresentation Offered() const { return Offered(clip_); }
  TRealPresentation Offered(const RealClip& clip) const;
  // The RDT frame of clip packet k with its sequence number; the end-of-stream frame.
  std::string Frame(size_t k, uint16_t seq, uint32_t timeBase) const { return Frame(clip_, k, seq, timeBase); }
  // The end-of-stream packet of a stream (its number in the flag byte) on a channel.
  static std::string EndFrame(uint16_t stream = 0, uint8_t channel = 0);
  // The channel the frames of stream id (offer order) come on.
  uint8_t ChannelOf(size_t id) const;
  // The session identifier (also the DESCRIBE reply's ETag).
  static constexpr const char* SessionId = "31415926-1";
  // The session text the replies carry: SessionId, with ";timeout=80" for a timed session.
  std::string Session() const;

 private:
  void Serve(int fd);
  std::string Sdp(const RealClip& clip) const;
  std::string Frame(const RealClip& clip, size_t k, uint16_t seq, uint32_t timeBase) const;
  // The presentation's text in frames, then the end-of-stream packet.
  std::string SmilFrames() const;
  std::string Answer(const RealClip& clip, const std::string& request, bool& play);
  // Sends the endless DESCRIBE body; false when the client closed.
  void SendEndless(int fd);
  // Whether packet k is left out this time.
  bool Drops(size_t k);
  // Whether the connection stalls before packet k this time.
  bool StallsAt(size_t k);
  bool Put(int fd, const std::string& bytes);
  const RealClip& clip_;
  RealRtspScript script_;
  std::atomic<int> plays_{0};
  std::atomic<int> sent_{0};
  std::atomic<int64_t> bytes_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> held_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> stalled_conn_{0};
  std::atomic<int64_t> endless_sent_{0};
  std::map<size_t, int> dropped_;  // times each packet of DropPackets was left out
  int stalled_ = 0;                // times a connection stalled at StallAtPacket
  bool released_ = false;
  bool alerted_ = false;
  size_t live_next_ = 0;  // live: the packet the next connection goes on with
  mutable std::mutex lock_;
  mutable std::condition_variable answered_;
  std::vector<std::string> requests_;
  std::vector<std::string> answers_;
  std::unique_ptr<ConnectionThreads> conns_;
};

}  // namespace sqtest
