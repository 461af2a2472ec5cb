// The scripted RealMedia RTSP server proven with an independent client: VLC's RealMedia RTSP
// access dumps what it receives (its own RealMedia header and the packets) into a file, which
// ffprobe reads with the clip's codecs and packet counts and ffmpeg decodes without error.
// VLC reads rtsp:// with other accesses first, so the tests name its RealMedia access
// ("realrtsp://"); it takes "pnm://" addresses the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "peer_server.h"
#include "real_rtsp_peer.h"
#include "stream/real/rm_file.h"
#include "test_env.h"

namespace sqtest {
namespace {

// A folder VLC may write into when it runs as "nobody".
struct OpenFolder {
  std::string Path;
  OpenFolder() {
    char tmpl[] = "/tmp/sq-vlcreal-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) Path = tmpl;
    chmod(Path.c_str(), 0777);
  }
  ~OpenFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

// The size of VLC's dump of the whole stream: its own header for the presentation offered, then
// every packet with its 12-byte head.
int64_t DumpSize(const RealClip& clip, const RealRtspServer& server) {
  int64_t n = RealHeaderLength(server.Offered(clip));
  for (const RealClipPacket& p : clip.Packets) n += static_cast<int64_t>(RealPacketHeadSize + p.Payload.size());
  return n;
}

// Runs VLC on the server's address until it has answered the request behind the last packet
// (its access has read every packet) and its dump holds every whole piece of 16 KiB (the dump
// demux writes what it reads in such pieces), then asks it to end, which writes the last piece.
// VLC's RealMedia access never reports the end of the stream, so VLC does not end by itself.
// Under root VLC runs as "nobody" through setpriv, which hands the signal straight to VLC
// (runuser kills it two seconds after passing the signal on, before the dump is written).
bool DumpWithVlc(const std::string& cvlc, const RealRtspServer& server, const std::string& url, size_t answers,
                 int64_t size, const std::string& out, std::string& log) {
  std::vector<std::string> argv = {cvlc, "-I", "dummy", "--no-video-title-show", "--demux", "dump",
                                   "--demuxdump-file", out, url};
  if (geteuid() == 0)
    argv.insert(argv.begin(), {FindProgram("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               "--reset-env"});
  const std::string logPath = MakeTempDir("vlclog") + "/vlc.out";
  PeerProcess vlc;
  if (!vlc.Start(argv, logPath)) return false;
  const bool read = server.WaitForAnswers(answers, kPeerStartMs);
  constexpr int64_t Piece = 16384;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerStartMs);
  auto written = [&] {
    std::error_code ec;
    const auto n = std::filesystem::file_size(out, ec);
    return !ec && static_cast<int64_t>(n) >= size - size % Piece;
  };
  while (read && !written() && !vlc.Exited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(-vlc.Pid(), SIGTERM);
  while (!vlc.Exited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool ended = vlc.Exited();
  vlc.Stop();
  log = ReadFile(logPath);
  return read && ended;
}

// One case per script, each its own test (each stays short on a busy machine).
struct VlcCase {
  const char* Name;
  const char* Scheme;
  // Sets the script for the served clip (other: a second clip) and, when the dump holds
  // something else than the served clip, the clip it holds.
  std::function<void(RealRtspScript& s, const RealClip& clip, const RealClip& other, RealClip& sent)> Set;
};

std::vector<VlcCase> VlcCases() {
  using Clip = const RealClip&;
  return {
      {"OnDemand", "realrtsp", {}},
      {"APnmAddress", "pnm", {}},
      {"Live", "realrtsp", [](RealRtspScript& s, Clip, Clip, RealClip&) { s.Live = true; }},
      {"MultiRateOpaqueData", "realrtsp", [](RealRtspScript& s, Clip, Clip, RealClip&) { s.Mlti = true; }},
      {"WritesOfThreeBytes", "realrtsp", [](RealRtspScript& s, Clip, Clip, RealClip&) { s.WriteSize = 3; }},
      {"InBandRequestsOfTheServer", "realrtsp",
       [](RealRtspScript& s, Clip, Clip, RealClip&) { s.ServerRequestEvery = 25; }},
      {"ARealServer8", "realrtsp", [](RealRtspScript& s, Clip, Clip, RealClip&) { s.ServerLevel = 8; }},
      {"AnotherClipOnTheFirstConnection", "realrtsp",
       [](RealRtspScript& s, Clip, Clip other, RealClip& sent) {
         s.OtherClip = &other;
         s.OtherOn = {1};
         sent = other;
       }},
      {"SkippedSequenceNumbersEveryPacketSent", "realrtsp",
       [](RealRtspScript& s, Clip, Clip, RealClip&) {
         s.SkipAt = 10;
         s.SkipBy = 300;
       }},
      {"FramesOnTheChannelsSetupNamed", "realrtsp", [](RealRtspScript& s, Clip, Clip, RealClip&) { s.Channel = 2; }},
      {"OneChannelPerStream", "realrtsp",
       [](RealRtspScript& s, Clip, Clip, RealClip&) {
         s.Channel = 2;
         s.ChannelStride = 1;
       }},
      {"StreamsOfTheirOwnLength", "realrtsp",
       [](RealRtspScript& s, Clip clip, Clip, RealClip&) {
         for (size_t k : clip.Order()) s.StreamLengthMs.push_back(clip.Header.Streams[k].Duration);
         s.LengthMs = 4100;
       }},
      {"PacketsNotSentTheirNumbersUsedUp", "realrtsp",
       [](RealRtspScript& s, Clip clip, Clip, RealClip& sent) {
         s.DropPackets = {clip.AudioPacketAt(1000), clip.VideoPacketAt(1500), clip.AudioPacketAt(2000)};
         sent = clip.Without(s.DropPackets);
       }},
  };
}

// A case shows as its name (in test lists and failures).
void PrintTo(const VlcCase& c, std::ostream* os) { *os << c.Name; }

class RealRtspVlc : public ::testing::TestWithParam<VlcCase> {};

TEST_P(RealRtspVlc, VlcReadsTheScriptedServer) {
  SQ_REQUIRE_PEER(cvlc, "cvlc");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  if (geteuid() == 0) {
    ASSERT_FALSE(FindProgram("setpriv").empty());
  }
  RealClip clip;
  ASSERT_EQ(clip.Make(4), "");
  RealClip other;
  ASSERT_EQ(other.Make(3), "");
  const VlcCase& c = GetParam();
  RealRtspScript script;
  RealClip sent = clip;
  if (c.Set) c.Set(script, clip, other, sent);
  script.EndProbe = true;
  OpenFolder dir;
  const std::string out = dir.Path + "/dump.rm";
  const size_t inBand = script.ServerRequestEvery > 0 ? clip.Packets.size() / script.ServerRequestEvery : 0;
  // VLC, a client of its own, at times ends on a busy machine before it has written all it read:
  // a dump short of the clip is made again (a fault of the server shows in every one).
  std::unique_ptr<RealRtspServer> served;
  std::string log, differs;
  bool dumped = false;
  for (int run = 0; run < 3; ++run) {
    served = std::make_unique<RealRtspServer>(clip, script);
    std::filesystem::remove(out);
    dumped = DumpWithVlc(cvlc, *served, served->Url(c.Scheme), inBand + 1, DumpSize(sent, *served), out, log);
    differs = DiffersFromClip(out, sent);
    if (dumped && differs.empty()) break;
  }
  const RealRtspServer& server = *served;
  EXPECT_TRUE(dumped) << "packets sent " << server.PacketsSent() << " of " << clip.Packets.size() << ", answers "
                      << server.Answers().size() << " of " << inBand + 1 << "\n" << log;
  EXPECT_EQ(differs, "") << log;
  if (script.ServerRequestEvery > 0) {
    // VLC answers each request of the server (it does not understand them).
    const std::vector<std::string> answers = server.Answers();
    EXPECT_EQ(answers.size(), inBand + 1);
    if (!answers.empty()) {
      EXPECT_EQ(answers[0].rfind("RTSP/1.0 451", 0), 0u) << answers[0];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, RealRtspVlc, ::testing::ValuesIn(VlcCases()),
                         [](const ::testing::TestParamInfo<VlcCase>& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace sqtest
