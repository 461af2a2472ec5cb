#pragma once
// RealMedia recordings in parts, cut by hand from an ffmpeg clip as the scripted server sends
// it: the head part (header, data packets, the ".ffi" size list and ".strm" index files) and
// later parts of raw "$" frames whose RDT numbers start at 0 in each part. The whole recording
// in one file is the reference a join must equal.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/big_endian.h"
#include "platform/file_stream.h"
#include "real_rtsp_peer.h"
#include "stream/real/rm_file.h"
#include "tasks/down_part_info.h"
#include "tasks/temp_paths.h"
#include "test_env.h"

namespace sqtest {

// One part of a cut: packets [From, To) of the clip; the first part listed is the head.
struct RealCut {
  size_t From = 0, To = 0;
  int32_t Id = 0;  // PartID; 0: its position + 1
};

class RealParts {
 public:
  // Builds the recording's packets from a clip (made once by the caller).
  explicit RealParts(const RealClip& clip) : server_(clip, {}) {
    p_ = server_.Offered();
    MarkRealHeaderWritten(p_);
    for (size_t k = 0; k < clip.Packets.size(); ++k) {
      const std::string f = server_.Frame(k, 0, 0);
      const size_t id = (static_cast<uint8_t>(f[4]) >> 1) & 0x1F;
      Packet pk;
      pk.Stream = static_cast<uint16_t>(id);
      pk.Timestamp = clip.Packets[k].Timestamp;
      pk.Key = (clip.Packets[k].Flags & 2) != 0;
      pk.Payload = clip.Packets[k].Payload;
      packets_.push_back(pk);
    }
  }

  size_t Count() const { return packets_.size(); }
  const TRealPresentation& Presentation() const { return p_; }
  uint32_t TimeOf(size_t k) const { return packets_.at(k).Timestamp; }
  // The first packet at or after a share of the clip (a PLAY range start).
  size_t At(double share) const {
    const uint32_t t = static_cast<uint32_t>(share * packets_.back().Timestamp);
    size_t k = 0;
    while (k < packets_.size() && packets_[k].Timestamp < t) ++k;
    return k;
  }

  // The whole recording as one file.
  void WriteWhole(const std::string& path) const {
    std::string bytes = BuildRealHeader(p_);
    for (const Packet& pk : packets_) bytes += RmPacket(pk);
    WriteFile(path, bytes);
    auto f = TFileStream::Open(path, TFileStream::Mode::OpenWrite);
    TRealFinish fin;
    fin.Packets = static_cast<uint32_t>(packets_.size());
    fin.DurationMs = packets_.back().Timestamp;
    fin.DataEnd = f->Size();
    FinishRealHeader(*f, fin, nullptr);
  }

  // Writes the parts of a cut beside base (base.kaplo<id>, base.ffi, base.strm<i>) and gives
  // their records in cut order.
  std::vector<TDownPartInfo> WriteParts(const std::string& base, const std::vector<RealCut>& cuts) const {
    std::vector<TDownPartInfo> recs;
    for (size_t i = 0; i < cuts.size(); ++i) {
      const RealCut& c = cuts[i];
      TDownPartInfo r;
      r.PartID = c.Id > 0 ? c.Id : static_cast<int32_t>(i) + 1;
      r.PartStart = static_cast<int32_t>(c.From < packets_.size() ? packets_[c.From].Timestamp : 0);
      r.PartEnd = static_cast<int32_t>(c.To > 0 ? packets_[c.To - 1].Timestamp : 0);
      r.PartPacketQuan = static_cast<int32_t>(c.To - c.From);
      std::string bytes;
      if (i == 0) {
        bytes = BuildRealHeader(p_);
        std::vector<uint32_t> sizes;
        std::string index[2];
        for (size_t k = c.From; k < c.To; ++k) {
          const std::string pk = RmPacket(packets_[k]);
          if (packets_[k].Key && packets_[k].Stream < 2)
            index[packets_[k].Stream] +=
                BuildRealIndexRecord(packets_[k].Timestamp, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(k + 1));
          sizes.push_back(static_cast<uint32_t>(pk.size()));
          bytes += pk;
        }
        WriteFile(base + ".ffi", BuildRealPacketSizeList(sizes));
        for (size_t s = 0; s < 2 && s < p_.Streams.size(); ++s) WriteFile(base + ".strm" + std::to_string(s), index[s]);
      } else {
        std::vector<uint16_t> seq(p_.Streams.size(), 0);
        for (size_t k = c.From; k < c.To; ++k) {
          const size_t id = packets_[k].Stream;
          bytes += server_.Frame(k, seq[id], 0);
          seq[id] = seq[id] == 0xFEFF ? 0 : static_cast<uint16_t>(seq[id] + 1);
        }
      }
      WriteFile(PartPathOf(base, r.PartID), bytes);
      recs.push_back(r);
    }
    return recs;
  }

  // Every file of a recording beside base with its bytes.
  static std::map<std::string, std::string> FilesOf(const std::string& base) {
    std::map<std::string, std::string> files;
    const std::string dir = base.substr(0, base.rfind('/') + 1);
    for (const std::string& path : FilesUnder(dir))
      if (path.rfind(base, 0) == 0 && path != base) files[path] = ReadFile(path);
    return files;
  }

 private:
  struct Packet {
    uint16_t Stream = 0;
    uint32_t Timestamp = 0;
    bool Key = false;
    std::string Payload;
  };
  static std::string RmPacket(const Packet& pk) {
    return BuildRealPacketHead(static_cast<uint16_t>(12 + pk.Payload.size()), pk.Stream, pk.Timestamp, pk.Key ? 2 : 0) +
           pk.Payload;
  }

  RealRtspServer server_;
  TRealPresentation p_;
  std::vector<Packet> packets_;
};

// ffprobe's packets of a file: "stream,pts,size,flags" per line (flags "K_" for a key packet);
// empty when it cannot read the file.
inline std::string ProbePacketList(const std::string& path) {
  const std::string out = MakeTempDir("probe") + "/packets.csv";
  if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts,size,flags", "-of", "csv=p=0",
                  "file:" + path},
                 "", out) != 0)
    return {};
  return ReadFile(out);
}

}  // namespace sqtest
