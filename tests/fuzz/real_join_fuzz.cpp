#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "platform/big_endian.h"
#include "stream/real/rm_file.h"
#include "stream/real/rm_join.h"
#include "tasks/temp_paths.h"

// The input: two bytes of settings, then the files of a recording in parts, each a 4-byte
// big-endian length and that many bytes (0xFFFFFFFF: the file is missing), in this order: the
// head part, ".ffi", ".strm0", ".strm1", then up to six later parts.
//   byte 0: bits 0-1 the stream count, 2 audio, 3 video, 4 first stream is video, 5 data,
//           6 application, 7 stop after the first part
//   byte 1: the first stream's index interval
//
// The files are written over the same files of one folder, in memory where it can. A failed join
// must leave every file as it was; a joined file must be a RealMedia file whose packets run from
// its DATA chunk to its index chunks, as many as its header counts.
namespace {

constexpr int LaterParts = 6;
constexpr uint32_t Missing = 0xFFFFFFFF;

char g_folder[64];

std::string Base() { return std::string(g_folder) + "/rec.rm"; }

std::vector<std::string> Paths() {
  std::vector<std::string> p = {PartPathOf(Base(), 1), Base() + ".ffi", Base() + ".strm0", Base() + ".strm1"};
  for (int i = 0; i < LaterParts; ++i) p.push_back(PartPathOf(Base(), i + 2));
  return p;
}

void RemoveFolder() {
  for (const std::string& p : Paths()) unlink(p.c_str());
  rmdir(g_folder);
}

void MakeFolder() {
  if (g_folder[0] != 0) return;
  for (const char* base : {"/dev/shm", "/tmp"}) {
    std::snprintf(g_folder, sizeof(g_folder), "%s/sq-rmjoin-fuzz-XXXXXX", base);
    if (mkdtemp(g_folder) != nullptr) {
      std::atexit(RemoveFolder);
      return;
    }
  }
  std::abort();
}

// A joined file: header, packets up to the index, the index chunks to the end.
void CheckJoined(const std::string& b) {
  const auto* p = BytesOf(b);
  TRealFileHeader h;
  if (ReadRealFileHeader(p, b.size(), h) != TRealRead::Ok) std::abort();
  if (p[8] != 0 || p[9] != 0 || p[13] != 0) std::abort();
  const size_t index = h.IndexOffset;
  if (index > b.size() || h.DataSize != index - static_cast<size_t>(h.DataChunkAt)) std::abort();
  size_t at = static_cast<size_t>(h.DataChunkAt) + RealDataHeadSize;
  uint32_t packets = 0;
  while (at < index) {
    TRealPacketHead k;
    if (ReadRealPacketHead(p + at, index - at, k) != TRealRead::Ok || k.Length > index - at) std::abort();
    at += k.Length;
    ++packets;
  }
  if (at != index || packets != h.NumPackets) std::abort();
  TRealIndexChunk c;
  // The records are the side file's as they stand, followed by the join's own.
  if (ReadRealIndexChunk(p + index, b.size() - index, c) != TRealRead::Ok || c.Stream != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  MakeFolder();
  const uint8_t flags = data[0];
  TRealJoinRequest req;
  req.LocalPath = Base();
  TRealPresentation& pr = req.Presentation;
  pr.Streams.resize(flags & 3);
  if (!pr.Streams.empty()) pr.Streams[0].IndexInterval = data[1];
  pr.HasAudio = (flags >> 2) & 1;
  pr.HasVideo = (flags >> 3) & 1;
  pr.FirstIsVideo = (flags >> 4) & 1;
  pr.HasData = (flags >> 5) & 1;
  pr.HasApplication = (flags >> 6) & 1;
  req.DurationMs = 1000;

  const std::vector<std::string> paths = Paths();
  std::vector<std::string> bytes(paths.size(), "(none)");
  size_t at = 2;
  for (size_t i = 0; i < paths.size(); ++i) {
    uint32_t len = Missing;
    if (size - at >= 4) {
      len = ReadBe32(data + at);
      at += 4;
    }
    if (len == Missing) {
      unlink(paths[i].c_str());
      continue;
    }
    len = static_cast<uint32_t>(std::min<size_t>(len, size - at));
    bytes[i].assign(reinterpret_cast<const char*>(data) + at, len);
    at += len;
    FuzzPutFile(paths[i], bytes[i]);
  }
  TDownPartInfo head;
  head.PartID = 1;
  req.Parts.push_back(head);
  for (int i = 0; i < LaterParts; ++i) {
    if (bytes[4 + static_cast<size_t>(i)] == "(none)") continue;
    TDownPartInfo r;
    r.PartID = i + 2;
    r.PartStart = i + 1;
    req.Parts.push_back(r);
  }
  std::atomic<bool> stop{false};
  req.Stop = &stop;
  req.OnProgress = [&](int32_t joined, int32_t) {
    if ((flags & 0x80) != 0 && joined >= 2) stop = true;
  };
  TRealJoinResult r = JoinRealPartFiles(req);
  r.Output.reset();
  if (!r.Ok()) {
    for (size_t i = 0; i < paths.size(); ++i)
      if (FuzzGetFile(paths[i]) != bytes[i]) std::abort();
    return 0;
  }
  CheckJoined(FuzzGetFile(r.OutputPath));
  return 0;
}
