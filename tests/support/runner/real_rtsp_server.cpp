// The scripted RealMedia RTSP server on its own, for pointing an independent client at it:
//   sq_real_rtsp_server [--clip FILE.rm | --seconds N [--audio-only] [--audio-codec ac3|real_144]]
//                       [--live [--live-start MS]] [--level 9|8|0] [--mlti] [--write-size N]
//                       [--burst N] [--cut N] [--requests N] [--setup-request] [--alert]
//                       [--user U --password P [--rn5]]
//                       [--no-end] [--end-probe] [--each-end] [--end-every N] [--length-ms MS]
//                       [--stream-lengths MS,MS...] [--channel C [--channel-stride S]]
//                       [--other FILE.rm --other-on N,N...]
// --length-ms and --stream-lengths set the a=length the description announces (the
// presentation's, and each stream's in offer order, 0 for the presentation's); --each-end sends
// each stream's end-of-stream packet right after its own last packet; --other serves another
// clip on the connections named (numbered from 1); --live-start begins the first live connection
// at the clip's first video key packet at or after that time.
// It prints the address (rtsp://127.0.0.1:PORT/clip.rm; pnm:// reaches it the same way) and
// serves on 127.0.0.1 until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "real_rtsp_peer.h"
#include "test_env.h"

namespace {

// "a,b,c" as its parts.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1)
    parts.push_back(list.substr(at, comma - at));
  parts.push_back(list.substr(at));
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  sqtest::InstallTestHome();

  sqtest::RealRtspScript script;
  std::string clipPath, otherPath, audioCodec = "ac3";
  int seconds = 10;
  bool audioOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--clip") clipPath = next();
    else if (a == "--seconds") seconds = std::atoi(next().c_str());
    else if (a == "--audio-only") audioOnly = true;
    else if (a == "--audio-codec") audioCodec = next();
    else if (a == "--live") script.Live = true;
    else if (a == "--live-start") script.LiveStartMs = static_cast<uint32_t>(std::atol(next().c_str()));
    else if (a == "--level") script.ServerLevel = std::atoi(next().c_str());
    else if (a == "--mlti") script.Mlti = true;
    else if (a == "--write-size") script.WriteSize = static_cast<size_t>(std::atoi(next().c_str()));
    else if (a == "--burst") script.BurstFrames = std::atoi(next().c_str());
    else if (a == "--cut") script.CutAfter = std::atoi(next().c_str());
    else if (a == "--requests") script.ServerRequestEvery = std::atoi(next().c_str());
    else if (a == "--setup-request") script.RequestDuringSetup = true;
    else if (a == "--alert") script.AlertOnFirstPlay = true;
    else if (a == "--user") script.User = next();
    else if (a == "--password") script.Password = next();
    else if (a == "--rn5") script.Rn5 = true;
    else if (a == "--no-end") script.SendEnd = false;
    else if (a == "--end-probe") script.EndProbe = true;
    else if (a == "--each-end") script.EachEndAfterItsStream = true;
    else if (a == "--end-every") script.EndEvery = std::atoi(next().c_str());
    else if (a == "--length-ms") script.LengthMs = static_cast<uint32_t>(std::atol(next().c_str()));
    else if (a == "--stream-lengths") {
      for (const std::string& v : Split(next())) script.StreamLengthMs.push_back(static_cast<uint32_t>(std::atol(v.c_str())));
    } else if (a == "--channel") script.Channel = std::atoi(next().c_str());
    else if (a == "--channel-stride") script.ChannelStride = std::atoi(next().c_str());
    else if (a == "--other") otherPath = next();
    else if (a == "--other-on") {
      for (const std::string& v : Split(next())) script.OtherOn.push_back(std::atoi(v.c_str()));
    }
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  sqtest::RealClip clip;
  const std::string error = clipPath.empty() ? clip.Make(seconds, audioOnly, audioCodec) : clip.Load(clipPath);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  sqtest::RealClip other;
  if (!otherPath.empty()) {
    const std::string otherError = other.Load(otherPath);
    if (!otherError.empty()) {
      std::fprintf(stderr, "%s\n", otherError.c_str());
      return 1;
    }
    script.OtherClip = &other;
  }
  sqtest::RealRtspServer server(clip, script);
  std::printf("%s\n", server.Url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
