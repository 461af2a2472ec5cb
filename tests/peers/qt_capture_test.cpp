// QuickTime capture end to end: gst-rtsp-server serves an H.264 + AAC clip over RTP on TCP
// (first read by ffprobe and ffmpeg as independent clients); a small client made of the capture's
// own pieces records it into ".hdr" and ".kaplo", and the builder turns them into a file that
// ffprobe reads with the source's streams, packet counts and a duration close to the capture's;
// rounds of the same clip give a file that holds it once, built from the one round kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fault_proxy.h"
#include "gst_rtsp_peer.h"
#include "peer_server.h"
#include "qt_capture_client.h"
#include "stream/quicktime/qt_describe.h"
#include "stream/quicktime/qt_file_builder.h"
#include "stream/quicktime/qt_frame_file.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_kept_capture.h"
#include "test_env.h"

namespace {

using sqtest::GstRtspOptions;
using sqtest::GstRtspPeer;
using sqtest::MakeTempDir;
using sqtest::QtCaptureOptions;
using sqtest::QtCaptureResult;
using sqtest::ReadFile;

constexpr int kClipSeconds = 4;

struct Probe {
  std::vector<std::string> Codecs;  // in stream order
  std::vector<long> Packets;
  double Duration = -1;
  std::string Text;
};

Probe ProbeMedia(const std::string& target, bool rtsp = false) {
  Probe p;
  const std::string out = MakeTempDir("probe") + "/out.txt";
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                   "stream=codec_name,nb_read_packets:format=duration", "-of",
                                   "default=noprint_wrappers=1"};
  if (rtsp) argv.insert(argv.end(), {"-rtsp_transport", "tcp"});
  argv.push_back(target);
  sqtest::RunProgram(argv, "", out);
  p.Text = ReadFile(out);
  size_t pos = 0;
  while (pos < p.Text.size()) {
    size_t end = p.Text.find('\n', pos);
    if (end == std::string::npos) end = p.Text.size();
    const std::string line = p.Text.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") p.Codecs.push_back(value);
    if (key == "nb_read_packets") p.Packets.push_back(std::atol(value.c_str()));
    if (key == "duration") p.Duration = std::atof(value.c_str());
  }
  return p;
}

// What an independent client (ffprobe over RTSP) reads from gst-rtsp-server for a clip: the
// server drops the AAC priming frames that the MP4's edit list covers.
const Probe& Served(int audioTracks);

const std::string& Clip(int audioTracks) {
  static std::map<int, std::string> clips;
  std::string& path = clips[audioTracks];
  if (path.empty()) {
    const std::string error = sqtest::MakeQtClip(MakeTempDir("qt-clip"), kClipSeconds, audioTracks, path);
    EXPECT_EQ(error, "");
  }
  return path;
}

const Probe& Served(int audioTracks) {
  static std::map<int, Probe> probes;
  Probe& p = probes[audioTracks];
  // gst-rtsp-server prepares a clip's media on the first DESCRIBE; on a busy machine that can
  // fail ("Invalid data" to ffprobe), and a server started again serves it.
  for (int attempt = 0; attempt < 3 && p.Codecs.empty(); ++attempt) {
    GstRtspOptions options;
    options.AudioTracks = audioTracks;
    GstRtspPeer peer(Clip(audioTracks), options);
    EXPECT_EQ(peer.Start(), "");
    p = ProbeMedia(peer.Url(), true);
  }
  return p;
}

QtCaptureResult CaptureFrom(const GstRtspPeer& peer, const std::string& local, std::vector<size_t> reads = {},
                            size_t itemsPerPass = QtItemsPerPass) {
  QtCaptureOptions o;
  o.Url = peer.Url();
  o.LocalPath = local;
  o.ReadSizes = std::move(reads);
  o.ItemsPerPass = itemsPerPass;
  return sqtest::CaptureQt(o);
}

// The block names of a dump, in order.
std::vector<std::string> BlockNames(const std::string& hdrPath) {
  std::vector<std::string> names;
  for (const TQtHdrBlock& b : ReadQtHdr(ReadFile(hdrPath))) names.push_back(b.Name);
  return names;
}

TEST(PeerGstRtsp, FfprobeAndFfmpegReadTheClip) {
  SQ_REQUIRE_GST_RTSP();
  const Probe source = ProbeMedia(Clip(1));
  ASSERT_EQ(source.Codecs, (std::vector<std::string>{"h264", "aac"})) << source.Text;
  const Probe& served = Served(1);
  EXPECT_EQ(served.Codecs, source.Codecs) << served.Text;
  ASSERT_EQ(served.Packets.size(), 2u) << served.Text;
  EXPECT_EQ(served.Packets[0], source.Packets[0]) << served.Text;
  // At most the AAC priming frames are left out.
  EXPECT_NEAR(served.Packets[1], source.Packets[1], 2) << served.Text;
  GstRtspPeer second(Clip(1));
  ASSERT_EQ(second.Start(), "");
  const std::string dir = MakeTempDir("gst-ffmpeg");
  const std::string out = dir + "/copy.mp4";
  ASSERT_EQ(sqtest::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", second.Url(), "-c",
                                "copy", "file:" + out},
                               "", dir + "/ffmpeg.log"),
            0)
      << ReadFile(dir + "/ffmpeg.log") << second.Logs();
  const Probe copy = ProbeMedia(out);
  EXPECT_EQ(copy.Codecs, source.Codecs) << copy.Text;
  EXPECT_EQ(copy.Packets, served.Packets) << copy.Text;
  EXPECT_NEAR(copy.Duration, source.Duration, 0.5) << copy.Text;
}

// The server's options the recording tests use, seen by ffprobe: another announced range, and
// another clip for the second presentation made.
TEST(PeerGstRtsp, AnnouncesARangeAndServesAnotherClip) {
  SQ_REQUIRE_GST_RTSP();
  std::string other;
  ASSERT_EQ(sqtest::MakeQtClip(MakeTempDir("qt-other"), kClipSeconds, 1, other, "352x288"), "");
  GstRtspOptions options;
  options.Range = "npt=0-4.1";
  options.Rtcp = false;
  options.OtherClip = other;
  options.OtherMedia = 2;
  GstRtspPeer peer(Clip(1), options);
  ASSERT_EQ(peer.Start(), "");
  for (const char* width : {"320", "352", "320"}) {
    const std::string out = MakeTempDir("probe") + "/out.txt";
    sqtest::RunProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0", "-show_entries",
                        "stream=width:format=duration", "-of", "default=noprint_wrappers=1", peer.Url()},
                       "", out);
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find(std::string("width=") + width + "\n"), std::string::npos) << text << peer.Logs();
    EXPECT_NE(text.find("duration=4.100000"), std::string::npos) << text;
  }
}

TEST(QtCapture, CapturedAndBuiltIntoTheSourceWhateverTheReads) {
  SQ_REQUIRE_GST_RTSP();
  const Probe source = ProbeMedia(Clip(1));
  const Probe& served = Served(1);
  struct Case {
    const char* Name;
    std::vector<size_t> Reads;
    size_t ItemsPerPass;
    const char* Target;
  };
  const Case cases[] = {
      {"large reads", {}, QtItemsPerPass, "clip.mov"},
      {"byte by byte", {1}, QtItemsPerPass, "clip.mp4"},
      {"odd reads", {2, 3, 5, 7, 11, 4096, 65536}, QtItemsPerPass, "clip.qt"},
      {"one item per pass", {}, 1, "clip.mov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GstRtspPeer peer(Clip(1));
    ASSERT_EQ(peer.Start(), "");
    const std::string local = MakeTempDir("qt-capture") + "/" + c.Target;
    const QtCaptureResult cap = CaptureFrom(peer, local, c.Reads, c.ItemsPerPass);
    ASSERT_EQ(cap.Error, "") << peer.Logs();
    EXPECT_TRUE(cap.ServerClosed);
    EXPECT_EQ(cap.KaploPath, local + ".kaplo");
    EXPECT_GT(cap.Frames, 100);
    if (c.ItemsPerPass == 1) {
      // How many reads hold more than one frame depends on the server's pace against ours; the
      // unit tests count the passes on fixed input.
      EXPECT_GT(cap.BudgetPasses, 0);
    }
    // The description says "now-", so both SETUP replies are in the dump; the server said BYE
    // on both tracks, which finished the capture.
    EXPECT_EQ(BlockNames(local + ".hdr"), (std::vector<std::string>{"DESCRIBE", "DESCRIBE_R", "SETUP", "SETUP_R",
                                                                    "SETUP", "SETUP_R", "PLAY", "PLAY_R", "END"}));
    EXPECT_TRUE(cap.Finished);

    const TQtBuildResult built = BuildQuickTimeFile({local + ".hdr", local + ".kaplo", local, nullptr});
    ASSERT_TRUE(built.Ok) << built.Error;
    EXPECT_EQ(built.FramesSent, cap.Frames);
    EXPECT_EQ(built.FramesDropped, 0);
    const Probe target = ProbeMedia(local);
    EXPECT_EQ(target.Codecs, source.Codecs) << target.Text;
    EXPECT_EQ(target.Packets, served.Packets) << target.Text;
    EXPECT_NEAR(target.Duration, source.Duration, 1.0) << target.Text;
    // The capture's files stay as they were.
    EXPECT_EQ(static_cast<int64_t>(ReadFile(local + ".kaplo").size()), cap.Bytes);
  }
}

TEST(QtCapture, SeveralTracksAtMostThree) {
  SQ_REQUIRE_GST_RTSP();
  const Probe source = ProbeMedia(Clip(3));
  const Probe& served = Served(3);
  ASSERT_EQ(source.Codecs, (std::vector<std::string>{"h264", "aac", "aac", "aac"})) << source.Text;
  GstRtspOptions options;
  options.AudioTracks = 3;
  GstRtspPeer peer(Clip(3), options);
  ASSERT_EQ(peer.Start(), "");
  const std::string local = MakeTempDir("qt-tracks") + "/tracks.mov";
  const QtCaptureResult cap = CaptureFrom(peer, local);
  ASSERT_EQ(cap.Error, "") << peer.Logs();
  EXPECT_EQ(cap.SetupTargets, (std::vector<std::string>{peer.Url() + "/stream=0", peer.Url() + "/stream=1",
                                                        peer.Url() + "/stream=2"}));
  const TQtBuildResult built = BuildQuickTimeFile({local + ".hdr", local + ".kaplo", local, nullptr});
  ASSERT_TRUE(built.Ok) << built.Error;
  const Probe target = ProbeMedia(local);
  EXPECT_EQ(target.Codecs, (std::vector<std::string>{"h264", "aac", "aac"})) << target.Text;
  ASSERT_EQ(served.Packets.size(), 4u) << served.Text;
  EXPECT_EQ(target.Packets, std::vector<long>(served.Packets.begin(), served.Packets.begin() + 3)) << target.Text;
  EXPECT_NEAR(target.Duration, source.Duration, 1.0) << target.Text;
}

TEST(QtCapture, RoundsOfOneClipBuildAFileThatHoldsItOnce) {
  SQ_REQUIRE_GST_RTSP();
  const Probe source = ProbeMedia(Clip(1));
  const Probe& served = Served(1);
  struct Case {
    const char* Name;
    std::vector<bool> Cut;  // per round: the connection is cut in its data phase
    bool Built;
  };
  const Case cases[] = {
      {"two whole rounds", {false, false}, true},
      {"a cut round, then a whole one", {true, false}, true},
      {"a whole round, then a cut one", {false, true}, true},
      {"cut rounds only", {true, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string local = MakeTempDir("qt-rounds") + "/rounds.mov";
    TQtKeptCapture kept;
    for (size_t round = 0; round < c.Cut.size(); ++round) {
      // A server of its own per round: gst-rtsp-server closes every client once one clip ends.
      GstRtspPeer peer(Clip(1));
      ASSERT_EQ(peer.Start(), "");
      sqtest::FaultProxy proxy(peer.Port(), {sqtest::ProxyFault::Cut("1", 30000)});
      ASSERT_EQ(proxy.Start(), "");
      QtCaptureOptions o;
      o.Url = c.Cut[round] ? "rtsp://127.0.0.1:" + std::to_string(proxy.Port()) + "/clip" : peer.Url();
      o.LocalPath = local;
      o.Kept = &kept;
      const QtCaptureResult cap = sqtest::CaptureQt(o);
      ASSERT_EQ(cap.Error, "") << peer.Logs();
      EXPECT_EQ(cap.KaploPath, QtFramePath(local, static_cast<int>(round)));
      EXPECT_EQ(proxy.FaultsStruck(), c.Cut[round] ? 1 : 0);
      EXPECT_EQ(cap.Finished, !c.Cut[round]);
    }
    // One round is kept: the finished one, else the furthest.
    EXPECT_EQ(QtFrameFiles(local + ".kaplo"), std::vector<std::string>{local + ".kaplo"});
    const TQtBuildResult built = BuildQuickTimeFile({local + ".hdr", local + ".kaplo", local, nullptr});
    if (!c.Built) {
      EXPECT_FALSE(built.Ok);
      EXPECT_TRUE(built.Short);
      EXPECT_EQ(built.LengthMs, std::llround(source.Duration * 1000));  // the clip's, as the server announces it
      EXPECT_LT(built.ReachMs, built.LengthMs);
      EXPECT_EQ(built.Error.rfind("The capture holds ", 0), 0u) << built.Error;
      EXPECT_FALSE(sqtest::Exists(local));
      continue;
    }
    ASSERT_TRUE(built.Ok) << built.Error;
    const Probe target = ProbeMedia(local);
    EXPECT_EQ(target.Codecs, source.Codecs) << target.Text;
    EXPECT_EQ(target.Packets, served.Packets) << target.Text;
    EXPECT_NEAR(target.Duration, source.Duration, 0.5) << target.Text;
  }
}

// The dump rewritten with another description of the same capture.
std::string WithSdp(const std::string& hdr, const std::function<std::string(const std::string&)>& edit) {
  std::string out;
  for (TQtHdrBlock b : ReadQtHdr(hdr)) {
    if (b.Name == "DESCRIBE_R")
      for (std::string& line : b.Lines) line = edit(line);
    out += QtHdrBlock(b.Name, b.Lines);
  }
  return out;
}

TEST(QtCapture, BuildsFromAbsoluteControlsAndRefusesNoControls) {
  SQ_REQUIRE_GST_RTSP();
  GstRtspPeer peer(Clip(1));
  ASSERT_EQ(peer.Start(), "");
  const std::string local = MakeTempDir("qt-controls") + "/clip.mov";
  const QtCaptureResult cap = CaptureFrom(peer, local);
  ASSERT_EQ(cap.Error, "") << peer.Logs();
  const std::string hdr = ReadFile(local + ".hdr");

  const std::string absolute = WithSdp(hdr, [&peer](const std::string& line) {
    return line.rfind("a=control:stream=", 0) == 0 ? "a=control:" + peer.Url() + "/" + line.substr(10) : line;
  });
  ASSERT_NE(absolute.find("a=control:rtsp://"), std::string::npos);
  sqtest::WriteFile(local + ".hdr", absolute);
  TQtBuildResult built = BuildQuickTimeFile({local + ".hdr", local + ".kaplo", local, nullptr});
  ASSERT_TRUE(built.Ok) << built.Error;
  EXPECT_EQ(ProbeMedia(local).Codecs, (std::vector<std::string>{"h264", "aac"}));

  const std::string bare = WithSdp(hdr, [](const std::string& line) {
    return line.rfind("a=control:", 0) == 0 ? std::string("a=x-none\r") : line;
  });
  sqtest::WriteFile(local + ".hdr", bare);
  const std::string target = local + ".other.mov";
  built = BuildQuickTimeFile({local + ".hdr", local + ".kaplo", target, nullptr});
  EXPECT_FALSE(built.Ok);
  EXPECT_EQ(built.Error, "The session description names no track");
  EXPECT_FALSE(sqtest::Exists(target));
  EXPECT_EQ(ReadFile(local + ".hdr"), bare);
}

}  // namespace
