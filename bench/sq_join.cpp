// sq-join: joins the part files of an on-demand Windows Media recording as the task join does,
// headless, and times the join.
//
//   sq-join BASE PACKET_SIZE START:END [START:END ...]
//
// The parts are BASE.kaplo1, BASE.kaplo2, ... with those part records (send times in ms); the
// head part becomes the joined file. The last line printed is
//   packets=<n> repeated=<n> seconds=<wall of the join>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream/wm/asf_join.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: sq-join BASE PACKET_SIZE START:END [START:END ...]\n");
    return 2;
  }
  TAsfJoinRequest req;
  req.LocalPath = argv[1];
  req.PacketSize = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  for (int i = 3; i < argc; ++i) {
    char* colon = nullptr;
    TDownPartInfo p;
    p.PartID = i - 2;
    p.PartStart = static_cast<int32_t>(std::strtol(argv[i], &colon, 10));
    if (colon == nullptr || *colon != ':') {
      std::fprintf(stderr, "sq-join: a part is START:END, not %s\n", argv[i]);
      return 2;
    }
    p.PartEnd = static_cast<int32_t>(std::strtol(colon + 1, nullptr, 10));
    req.Parts.push_back(p);
  }
  req.ReceivedPackets = INT64_MAX;
  req.OnLog = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  const auto start = std::chrono::steady_clock::now();
  TAsfJoinResult r = JoinAsfPartFiles(req);
  r.Output.reset();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r.Ok()) {
    std::fprintf(stderr, "sq-join: %s\n", r.Text.c_str());
    return 1;
  }
  std::printf("packets=%llu repeated=%llu seconds=%.3f\n", static_cast<unsigned long long>(r.Packets),
              static_cast<unsigned long long>(r.Repeated), seconds);
  return 0;
}
