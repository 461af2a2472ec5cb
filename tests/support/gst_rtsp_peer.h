#pragma once
// gst-rtsp-server (through Debian's python3-gi) on 127.0.0.1 serving an H.264 + AAC clip made
// with ffmpeg, RTP over TCP only, for the QuickTime capture tests.
#include <string>
#include <vector>

#include "peer_server.h"
#include "test_env.h"

namespace sqtest {

// Makes clip.mp4 in dir: a test picture (size, 25 fps, H.264 with B-frames) and audioTracks
// AAC tone tracks of different pitch, seconds long. Empty on success, else what went wrong.
std::string MakeQtClip(const std::string& dir, int seconds, int audioTracks, std::string& path,
                       const std::string& size = "320x240");

// True when Debian's python3 loads the GStreamer RTSP server modules.
bool GstRtspServerAvailable();

struct GstRtspOptions {
  int AudioTracks = 1;
  bool CloseAtEnd = true;  // the server closes every client once the clip has been sent
  std::string Range;       // announced instead of the server's own range ("npt=0-4.1")
  bool Rtcp = true;        // false: no RTCP at all, so no BYE ends a stream
  std::string OtherClip;   // served to the OtherMedia-th presentation made (one per client session)
  int OtherMedia = 0;
};

class GstRtspPeer {
 public:
  GstRtspPeer(std::string clip, GstRtspOptions options = {});
  ~GstRtspPeer();
  GstRtspPeer(const GstRtspPeer&) = delete;
  GstRtspPeer& operator=(const GstRtspPeer&) = delete;
  // Empty on success.
  std::string Start();
  int Port() const { return port_; }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/clip"; }
  // The same clip under a QuickTime file name.
  std::string MovUrl() const { return Url() + ".mov"; }
  std::string Logs() const;
  // Every request received so far, in order, as its method and address ("DESCRIBE rtsp://...").
  std::vector<std::string> Requests() const;

 private:
  std::string clip_;
  GstRtspOptions options_;
  std::string dir_;
  int port_ = 0;
  PeerProcess proc_;
};

}  // namespace sqtest

// Skips (outside CI) or fails (in CI) when gst-rtsp-server, ffmpeg or ffprobe are missing.
#define SQ_REQUIRE_GST_RTSP()                                                              \
  SQ_REQUIRE_PEER(sq_ffmpeg_, "ffmpeg");                                                   \
  SQ_REQUIRE_PEER(sq_ffprobe_, "ffprobe");                                                 \
  SQ_REQUIRE_SYSTEM_PART(::sqtest::GstRtspServerAvailable(), "gst-rtsp-server for python3")
