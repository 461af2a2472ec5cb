#pragma once
// A scripted Windows Media RTSP server on 127.0.0.1 for an ASF clip (MmshClip): OPTIONS,
// DESCRIBE (SDP with the Base64 header, the media, the range, "a=type:broadcast" when live),
// GET_PARAMETER (a short body), SETUP (Session: id;timeout=60), PLAY from the "Range: npt=" second
// on: each packet as "$", channel 0, 16-bit length, RTP header (timestamp = the packet's send
// time) and the ASF payload header, then the end-of-stream SET_PARAMETER with a body. A PLAY from
// a later second starts with the last packet sent at or before it. A script may answer a PLAY
// with the end-of-stream notice and no packet (NoticeOnlyPlays). Every reply carries
// "Server: WMServer/...". Each connection is served on its own thread.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mmsh_peers.h"
#include "scripted_peer.h"

namespace sqtest {

struct WmRtspMedia {
  std::string Type;  // "audio" or "video"
  int StreamNo = 1;  // ASF stream number
  int Bitrate = 0;   // kbit/s, for "b=as:" (and "b=x-av:" in bit/s)
};

struct WmRtspScript {
  std::vector<WmRtspMedia> Media;
  bool Live = false;
  bool ByteByByte = false;     // every byte of replies and frames in its own send
  bool GlueReplies = false;    // each reply sent together with the first bytes that follow it
  int DropAfter = -1;          // the first PLAY connection closes after this many packets (0: before any)
  int CutFrameAt = 0;          // with DropAfter: this many bytes of the next frame go out before the close
  int RtcpEvery = 0;           // a channel-1 frame after every n packets (0: none)
  int Csrc = 0;                // CSRC entries in every RTP header
  bool SendEnd = true;         // the end-of-stream SET_PARAMETER after the last packet
  int EndAt = -1;              // the end-of-stream notice in place of this packet of the clip (0-based)
  bool EndEvery = false;       // with EndAt: on every PLAY, not only the first
  bool EndInReply = false;     // the notice goes as a reply ("RTSP/1.0 200 OK") instead of a request
  int HoldDataUntilPlays = 0;  // no data is sent before this many PLAY requests arrived
  std::vector<int> NoticeOnlyPlays;  // these PLAYs (1-based, in order of arrival) get the end notice alone
  int LeaveOutEvery = 0;       // n > 0: every n-th packet of the clip is not sent
  std::string HeaderText;      // sent in the SDP instead of the clip header's Base64 when set
  int RangeEndMs = 0;          // the length announced on demand; 0: the second after the last packet's send time
  const MmshClip* Other = nullptr;  // the clip described and played on connection OtherOnConnection
  int OtherOnConnection = 0;        // (1-based, in order of acceptance)
  // The values of the replies' "Session:" (before ";timeout=60") and DESCRIBE's
  // "X-Playlist-Gen-Id:", sent as they stand (control bytes too).
  std::string Session = "7431900525283744411";
  std::string PlaylistGenId = "71";
};

class WmRtspServer {
 public:
  WmRtspServer(const MmshClip& clip, WmRtspScript script);
  ~WmRtspServer();
  WmRtspServer(const WmRtspServer&) = delete;
  WmRtspServer& operator=(const WmRtspServer&) = delete;
  int Port() const { return conns_->Port(); }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(Port()) + "/clip"; }
  int Plays() const { return plays_.load(); }
  // Every request received, in order of arrival.
  std::vector<std::string> Requests() const;
  // The send time (ms) of a packet of the clip.
  static uint32_t SendTimeOf(const std::string& packet);
  // A packet of the clip as the server sends it (without padding, with a packet-length field),
  // and that padded back with zeros to the packet size, as a recorder writes it.
  static std::string SentForm(const std::string& packet);
  static std::string RecordedForm(const std::string& packet);

 private:
  void Serve(int fd);
  std::string Sdp(const MmshClip& clip) const;
  bool Put(int fd, const std::string& bytes);
  const MmshClip& clip_;
  WmRtspScript script_;
  std::atomic<int> plays_{0};
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::condition_variable played_;
  std::vector<std::string> requests_;
  std::unique_ptr<ConnectionThreads> conns_;
};

}  // namespace sqtest
