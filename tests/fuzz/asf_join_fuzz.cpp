#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_join.h"
#include "stream/wm/asf_packet_layout.h"

// The input: one line of numbers, then a recording (header and packets) the parts are cut from.
//   packetSize headerBytes announced stopAfter, then per part: from to start end flags
// Part i holds packets [from, to) of the recording (packet k at headerBytes + k * packetSize,
// cut short at the end); the first part listed also gets the header bytes in front unless
// flags & 4. Its record has PartStart start, PartEnd end, PartDone flags & 1; flags & 2 leaves
// its file out. stopAfter > 0 stops the join after that many parts.
//
// Each input's parts are written over the same files of one folder, in memory where it can. A
// failed join must leave every part file as it was; a join must give the same file when run
// again on what it made, for parts whose send times never go back.
namespace {

constexpr int MaxParts = 8;

struct JoinPlan {
  int64_t PacketSize = 0;
  int64_t HeaderBytes = 0;
  int64_t Announced = 0;
  int64_t StopAfter = 0;
  struct Part {
    int64_t From, To, Start, End, Flags;
  };
  std::vector<Part> Parts;
};

bool ReadJoinPlan(const uint8_t* data, size_t size, JoinPlan& s, size_t& rest) {
  const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size < 400 ? size : 400));
  if (nl == nullptr) return false;
  std::vector<int64_t> v;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = reinterpret_cast<const char*>(nl);
  while (p < end && v.size() < 4 + 5 * MaxParts) {
    while (p < end && *p == ' ') ++p;
    if (p == end) break;
    bool neg = *p == '-';
    if (neg) ++p;
    int64_t n = 0;
    int digits = 0;
    for (; p < end && *p >= '0' && *p <= '9' && digits < 12; ++p, ++digits) n = n * 10 + (*p - '0');
    if (digits == 0) return false;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    v.push_back(neg ? -n : n);
  }
  if (v.size() < 4) return false;
  s.PacketSize = v[0];
  s.HeaderBytes = v[1];
  s.Announced = v[2];
  s.StopAfter = v[3];
  for (size_t i = 4; i + 5 <= v.size(); i += 5) s.Parts.push_back({v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4]});
  rest = static_cast<size_t>(nl - data) + 1;
  return !s.Parts.empty();
}

// In memory where the system has a memory file system (the join flushes its file to the disk);
// removed when the process ends (a plain array: it outlives the exit handler).
char g_folder[64];

void RemoveFolder();

const char* Folder() {
  if (g_folder[0] == 0) {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::snprintf(g_folder, sizeof(g_folder), "%s/sq-join-fuzz-XXXXXX", base);
      if (mkdtemp(g_folder) != nullptr) {
        std::atexit(RemoveFolder);
        return g_folder;
      }
    }
    std::abort();
  }
  return g_folder;
}

std::string PartPath(int id) { return std::string(Folder()) + "/rec.wmv.kaplo" + std::to_string(id); }

void RemoveFolder() {
  for (int id = 1; id <= MaxParts; ++id) unlink(PartPath(id).c_str());
  rmdir(g_folder);
}

uint32_t SendTime(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
  return ReadLe32(p + AsfPacketLayoutOf(p[3]).SendTimePos);
}

// True when no part's packets go back in send time and fewer than 400 packets of all parts
// share one send time (the join compares at most 501 of them).
bool SendTimesInOrder(const std::vector<std::string>& parts, size_t ps) {
  std::map<uint32_t, int> count;
  for (const std::string& b : parts) {
    uint32_t last = 0;
    for (size_t at = 0; at + ps <= b.size(); at += ps) {
      const uint32_t t = SendTime(b, at);
      if (t < last || ++count[t] >= 400) return false;
      last = t;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JoinPlan plan;
  size_t rest = 0;
  if (!ReadJoinPlan(data, size, plan, rest)) return 0;
  if (plan.PacketSize < 24 || plan.PacketSize > 4096 || plan.HeaderBytes < 0) return 0;
  const std::string rec(reinterpret_cast<const char*>(data) + rest, size - rest);
  const size_t ps = static_cast<size_t>(plan.PacketSize);
  const size_t hb = std::min(rec.size(), static_cast<size_t>(plan.HeaderBytes));
  const size_t packets = (rec.size() - hb + ps - 1) / ps;

  TAsfJoinRequest req;
  req.LocalPath = std::string(Folder()) + "/rec.wmv";
  req.PacketSize = static_cast<uint32_t>(ps);
  // Padding up to 1,000 packets: files stay small.
  req.AnnouncedPackets = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(plan.Announced, 1000)));
  req.ReceivedPackets = 1000;
  std::vector<std::string> bytes;
  std::vector<std::string> packetsOf;  // each part's packets, without the header
  int id = 0;
  for (const JoinPlan::Part& p : plan.Parts) {
    id += 1;
    std::string b;
    if (id == 1 && (p.Flags & 4) == 0) b = rec.substr(0, hb);
    const size_t from = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(p.From, packets)));
    const size_t to = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(p.To, packets)));
    if (from < to) {
      b += rec.substr(hb + from * ps, (to - from) * ps);
      packetsOf.push_back(rec.substr(hb + from * ps, (to - from) * ps));
    }
    TDownPartInfo r;
    r.PartID = id;
    r.PartStart = static_cast<int32_t>(p.Start);
    r.PartEnd = static_cast<int32_t>(p.End);
    r.PartDone = static_cast<uint8_t>(p.Flags & 1);
    req.Parts.push_back(r);
    if (p.Flags & 2) {
      unlink(PartPath(id).c_str());
      bytes.push_back("(none)");
    } else {
      FuzzPutFile(PartPath(id), b);
      bytes.push_back(b);
    }
  }
  for (int left = id + 1; left <= MaxParts; ++left) unlink(PartPath(left).c_str());

  std::atomic<bool> stop{false};
  req.Stop = &stop;
  req.OnPartJoined = [&](int32_t n) {
    if (plan.StopAfter > 0 && n >= plan.StopAfter) stop = true;
  };
  TAsfJoinResult r = JoinAsfPartFiles(req);
  r.Output.reset();
  if (!r.Ok()) {
    // Every file as it was.
    for (int k = 1; k <= id; ++k)
      if (FuzzGetFile(PartPath(k)) != bytes[static_cast<size_t>(k - 1)]) std::abort();
    return 0;
  }
  const std::string joined = FuzzGetFile(r.OutputPath);
  if (joined.size() < r.Packets * ps) std::abort();
  // The head part's files keep the order the join found; only its own path changed.
  for (int k = 1; k <= id; ++k) {
    if (PartPath(k) == r.OutputPath) continue;
    if (FuzzGetFile(PartPath(k)) != bytes[static_cast<size_t>(k - 1)]) std::abort();
  }
  if (plan.StopAfter == 0 && SendTimesInOrder(packetsOf, ps)) {
    TAsfJoinResult again = JoinAsfPartFiles(req);
    again.Output.reset();
    if (!again.Ok() || FuzzGetFile(again.OutputPath) != joined) std::abort();
  }
  return 0;
}
