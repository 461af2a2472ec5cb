#pragma once
// RTMP servers on 127.0.0.1 for the RTMP library's tests:
// - NginxRtmpPeer: nginx with its RTMP module, application "vod" serving the files of a folder
//   (FLV by name, MP4 as "mp4:name") and application "live" fed by ffmpeg sources the test
//   starts. Its log (info level) shows every connect and play with their fields.
// - FfmpegRtmpListener: ffmpeg serving one file to one client (rtmp://.../app/x), then ending.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault_proxy.h"
#include "mmsh_peers.h"
#include "peer_server.h"

namespace sqtest {

// Seconds of test picture (H.264) and tone (AAC) in an FLV or MP4 file (by the path's
// extension; MP4 with its index first). Empty on success.
std::string MakeRtmpClip(const std::string& path, int seconds);

// nginx's RTMP module; empty when it is not installed.
std::string NginxRtmpModule();

// True once a TCP socket listens on 127.0.0.1:port, judged from /proc/net/tcp without
// connecting (a one-client server must not lose its client to the check).
bool WaitForListen(int port, int timeout_ms, PeerProcess* proc = nullptr);

class NginxRtmpPeer {
 public:
  explicit NginxRtmpPeer(std::string vodRoot);
  ~NginxRtmpPeer();
  NginxRtmpPeer(const NginxRtmpPeer&) = delete;
  NginxRtmpPeer& operator=(const NginxRtmpPeer&) = delete;
  std::string Start();
  int Port() const { return port_; }
  // rtmp://127.0.0.1:PORT/app
  std::string AppUrl(const std::string& app) const;
  // Before Start: listen on [::1] too, on the same port; rtmp://[::1]:PORT/app.
  void AlsoListenOnIpv6() { ipv6_ = true; }
  std::string AppUrl6(const std::string& app) const;
  // ffmpeg publishing seconds of test picture and tone to live/name in real time. Empty on
  // success; the source ends with the peer. Without announceLength the stream's metadata gives
  // no duration (the sources end by themselves, as a live stream does).
  std::string StartLiveSource(const std::string& name, int seconds, bool announceLength = true);
  // The server's log and the sources' output.
  std::string Log() const;
  // The start (ms) each play of the stream name asked for, in the order the server took them.
  std::vector<long long> PlayStarts(const std::string& name) const;

 private:
  std::string root_;
  std::string dir_;
  int port_ = 0;
  bool ipv6_ = false;
  PeerProcess server_;
  std::vector<std::unique_ptr<PeerProcess>> sources_;
};

class FfmpegRtmpListener {
 public:
  // realTime: the file is sent at its own pace (-re), else as fast as it goes.
  FfmpegRtmpListener(std::string file, bool realTime);
  std::string Start();
  int Port() const { return port_; }
  std::string Url() const;  // rtmp://127.0.0.1:PORT/app/x
  std::string Log() const;

 private:
  std::string file_;
  bool real_time_;
  std::string dir_;
  int port_ = 0;
  PeerProcess proc_;
};

struct FlvFileTag {
  uint8_t Type = 0;
  uint32_t Stamp = 0;
  std::string Body;
  bool operator==(const FlvFileTag&) const = default;
};
// The error lines ffmpeg prints decoding every stream of a file in full ("" for none).
std::string DecodeErrors(const std::string& path);

// The tags of an FLV file up to its end or the first tag that is not whole; error says why
// reading stopped early (empty at a clean end).
std::vector<FlvFileTag> ReadFlvTags(const std::string& path, std::string* error = nullptr);

// An FLV file's tags and where each ends in it (the offset after its size trailer, behind the
// usual 9-byte header), for judging where in the file a fault in a stream's bytes falls.
struct FlvLayout {
  std::vector<FlvFileTag> Tags;
  std::vector<long long> Ends;
  explicit FlvLayout(std::vector<FlvFileTag> tags);
  // The stamp of the last tag that lies wholly within the first bytes (0 for none).
  int32_t StampWithin(long long bytes) const;
  // How far apart an RTMP server's bytes and the file's can stand at offset at: the server's
  // handshake and commands (well below 16 KiB), up to a tag's 15 bytes of headers for each tag
  // before it, and a tag a fault cut.
  long long Slack(long long at) const;
};

// A video key frame (a decoder configuration is none).
bool IsVideoKeyFrame(const FlvFileTag& tag);
// The stamp of the last video key frame among tags: where a resume of a file that holds them asks
// an on-demand server to start. -1 without one.
long long LastKeyFrameStamp(const std::vector<FlvFileTag>& tags);

// rtmpdump's recording of playpath from the "vod" application of the RTMP server at port (a
// fault proxy in front of nginx, say): what ffprobe counts of it, and in rc rtmpdump's exit code
// (0 when it took the stream for complete, 2 when it may be incomplete).
ProbeCounts RtmpdumpOnDemand(int port, const std::string& playpath, int& rc);
// Every packet ffprobe counted, of all codecs.
int PacketCount(const ProbeCounts& counts);

// 4 KiB of junk inserted `at` bytes into connection 1 of the on-demand stream of playpath that
// rtmpdump takes for the stream's end (the junk reads as a tag stamped at or past the end).
// Which junk does depends on where it falls among the clip's chunks: the first of a few seeds
// whose junk ends rtmpdump's dump "complete" with fewer than half of the clip's packets
// (sourcePackets), tried through proxies to the server at serverPort. None when no seed does.
std::optional<ProxyFault> JunkThatClaimsTheEnd(int serverPort, const std::string& playpath, long long at,
                                               int sourcePackets);

}  // namespace sqtest
