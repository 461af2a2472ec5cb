// sq-peer: servers of the peer tests on 127.0.0.1, for the benchmark and check scripts.
//
//   sq-peer rtmp DIR              nginx's RTMP module serving the files of DIR on demand
//   sq-peer mmsh SECONDS SOURCE [--leave-out-every N] [--end-after PACKETS]
//                                 the scripted MMS-over-HTTP server (on demand) with an
//                                 ffmpeg-made clip of SECONDS, saved as the plain ASF file SOURCE;
//                                 it can leave out every N-th packet the header counts (a stream
//                                 not selected) and end every stream with "$E" after PACKETS
//
// It prints the address once the server listens (rtmp://127.0.0.1:PORT/vod, then a file's name;
// http://127.0.0.1:PORT/clip.asf) and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mmsh_peers.h"
#include "rtmp_peers.h"
#include "test_env.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: sq-peer rtmp DIR | sq-peer mmsh SECONDS SOURCE.asf [--leave-out-every N] [--end-after PACKETS]\n");
  return 2;
}

// Prints the address, then waits for SIGINT or SIGTERM. The servers' own processes started
// before the signals were blocked, so they keep the default handling.
int ServeUntilStopped(const std::string& address) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::printf("%s\n", address.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string kind = argv[1];
  sqtest::InstallTestHome();
  if (kind == "rtmp" && argc == 3) {
    sqtest::NginxRtmpPeer peer(argv[2]);
    if (const std::string e = peer.Start(); !e.empty()) {
      std::fprintf(stderr, "%s\n", e.c_str());
      return 1;
    }
    return ServeUntilStopped(peer.AppUrl("vod"));
  }
  if (kind == "mmsh" && argc >= 4 && argc % 2 == 0) {
    sqtest::MmshScript script;
    for (int i = 4; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      if (option == "--leave-out-every") {
        script.LeaveOutEvery = std::atoi(argv[i + 1]);
      } else if (option == "--end-after") {
        script.EndAfter = std::atoi(argv[i + 1]);
        script.EndEvery = true;
      } else {
        return Usage();
      }
    }
    sqtest::MmshClip clip;
    if (const std::string e = clip.Make(std::atoi(argv[2]), 1000); !e.empty()) {
      std::fprintf(stderr, "%s\n", e.c_str());
      return 1;
    }
    sqtest::WriteFile(argv[3], clip.PlainFile());
    sqtest::ScriptedMmshServer server(clip, script);
    return ServeUntilStopped(server.Url());
  }
  return Usage();
}
