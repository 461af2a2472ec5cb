// The scripted RealMedia RTSP server proven with an independent client: VLC's RealMedia RTSP
// access dumps what it receives (its own RealMedia header and the packets) into a file, which
// ffprobe reads with the clip's codecs and packet counts and ffmpeg decodes without error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "mmsh_peers.h"
#include "peer_server.h"
#include "real_rtsp_peer.h"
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

// Runs VLC on the address until it ends by itself (it quits after the stream's end); the log
// in log.
bool DumpWithVlc(const std::string& cvlc, const std::string& url, const std::string& out, std::string& log) {
  std::vector<std::string> argv = {cvlc, "-I", "dummy", "--no-video-title-show", "--demux", "dump",
                                   "--demuxdump-file", out, url, "vlc://quit"};
  if (geteuid() == 0) argv.insert(argv.begin(), {FindProgram("runuser"), "-u", "nobody", "--"});
  const std::string logPath = MakeTempDir("vlclog") + "/vlc.out";
  PeerProcess vlc;
  if (!vlc.Start(argv, logPath)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerStartMs);
  while (!vlc.Exited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool ended = vlc.Exited();
  vlc.Stop();
  log = ReadFile(logPath);
  return ended;
}

TEST(RealRtspVlc, VlcReadsTheScriptedServer) {
  SQ_REQUIRE_PEER(cvlc, "cvlc");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  if (geteuid() == 0) ASSERT_FALSE(FindProgram("runuser").empty());
  RealClip clip;
  ASSERT_EQ(clip.Make(4), "");

  struct Case {
    const char* Name;
    std::string Scheme;
    RealRtspScript Script;
  };
  RealRtspScript live;
  live.Live = true;
  RealRtspScript mlti;
  mlti.Mlti = true;
  RealRtspScript split;
  split.WriteSize = 3;
  RealRtspScript requests;
  requests.ServerRequestEvery = 25;
  RealRtspScript level8;
  level8.ServerLevel = 8;
  const Case cases[] = {
      {"on demand", "realrtsp", {}},
      {"a pnm address", "pnm", {}},
      {"live", "realrtsp", live},
      {"multi-rate opaque data", "realrtsp", mlti},
      {"writes of three bytes", "realrtsp", split},
      {"in-band requests of the server", "realrtsp", requests},
      {"a RealServer 8", "realrtsp", level8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RealRtspServer server(clip, c.Script);
    OpenFolder dir;
    const std::string out = dir.Path + "/dump.rm";
    std::string log;
    const bool ended = DumpWithVlc(cvlc, server.Url(c.Scheme), out, log);
    EXPECT_TRUE(ended) << log;
    EXPECT_TRUE(server.WaitForEnd(0)) << log;
    const ProbeCounts p = ProbeFile(out);
    EXPECT_EQ(p.Error, "") << log;
    EXPECT_EQ(p.Counts, clip.Counts) << log;
    EXPECT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", "file:" + out, "-f", "null", "-"}), 0);
    if (c.Script.ServerRequestEvery > 0) {
      // VLC answers each request of the server (it does not understand them).
      const std::vector<std::string> answers = server.Answers();
      EXPECT_EQ(answers.size(), clip.Packets.size() / 25);
      if (!answers.empty()) EXPECT_EQ(answers[0].rfind("RTSP/1.0 451", 0), 0u) << answers[0];
    }
  }
}

}  // namespace
}  // namespace sqtest
