/*
 * Makes the test clip with ffmpeg and serves it from gst_rtsp_peer.py, run as a child process.
 * Start turns the options into arguments and returns once the port answers or the wait has failed.
 * The server's output goes to one log, which supplies both the failure text and the list of
 * requests.
 */
#include "gst_rtsp_peer.h"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_env.h"

namespace sqtest {

namespace {

std::string Script() { return std::string(SQ_TEST_SUPPORT_DIR) + "/gst_rtsp_peer.py"; }

}  // namespace

std::string MakeQtClip(const std::string& dir, int seconds, int audioTracks, std::string& path,
                       const std::string& size) {
  // Set before ffmpeg runs, so the caller gets the path even when making the clip fails.
  path = dir + "/clip.mp4";
  const std::string t = std::to_string(seconds);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=" + size + ":rate=25:duration=" + t};
  for (int i = 0; i < audioTracks; ++i) {
    // Each track is 110 Hz above the one before: 440, 550, 660.
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(440 + 110 * i) + ":sample_rate=44100:duration=" + t});
  }
  // Input 0 is the picture and the tones follow, hence <=: two audio tracks map 0, 1 and 2.
  for (int i = 0; i <= audioTracks; ++i) argv.insert(argv.end(), {"-map", std::to_string(i)});
  // At 25 fps, -g 25 allows at most one second between key frames. The file: prefix keeps ffmpeg
  // from reading a colon in the path as a protocol.
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
                           "-b:a", "64k", "file:" + path});
  const std::string log = dir + "/ffmpeg.log";
  if (RunProgram(argv, "", log) != 0) return "ffmpeg could not make the clip: " + ReadFile(log);
  return {};
}

bool GstRtspServerAvailable() {
  // A static local, so the check runs once per test program and later calls reuse its answer.
  static const bool ok = RunProgram({"/usr/bin/python3", Script(), "--check"}) == 0;
  return ok;
}

GstRtspPeer::GstRtspPeer(std::string clip, GstRtspOptions options) : clip_(std::move(clip)), options_(options) {}

GstRtspPeer::~GstRtspPeer() { proc_.Stop(); }

std::string GstRtspPeer::Start() {
  dir_ = MakeTempDir("gst-rtsp");
  // The script takes its port as an argument, so it is chosen before the launch.
  port_ = FreePort();
  std::vector<std::string> argv = {"/usr/bin/python3", Script(), "--clip", clip_, "--port", std::to_string(port_),
                                   "--audio-tracks", std::to_string(options_.AudioTracks)};
  if (options_.CloseAtEnd) argv.push_back("--close-at-end");
  if (!options_.Range.empty()) argv.insert(argv.end(), {"--range", options_.Range});
  if (!options_.Rtcp) argv.push_back("--no-rtcp");
  if (!options_.OtherClip.empty())
    argv.insert(argv.end(), {"--other-clip", options_.OtherClip, "--other-media", std::to_string(options_.OtherMedia)});
  if (!proc_.Start(argv, dir_ + "/server.log")) return "cannot start gst-rtsp-server";
  if (!WaitForPort(port_, kPeerStartMs, &proc_)) {
    // Stopped before the log is read, so the message holds what the server wrote up to its end.
    proc_.Stop();
    return "gst-rtsp-server did not answer: " + Logs();
  }
  return {};
}

std::string GstRtspPeer::Logs() const { return ReadFile(dir_ + "/server.log"); }

std::vector<std::string> GstRtspPeer::Requests() const {
  // Other server output shares this log; only lines starting with this mark are requests, returned
  // without it.
  static constexpr std::string_view Mark = "request ";
  std::vector<std::string> out;
  std::istringstream in(Logs());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(Mark, 0) == 0) out.push_back(line.substr(Mark.size()));
  return out;
}

}  // namespace sqtest
