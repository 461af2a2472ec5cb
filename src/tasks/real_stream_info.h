#pragma once
// One stream of a RealMedia presentation: an entry of DownTaskInfo.RealStreams, filled from SDP.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

class TFileStream;

struct TRealStreamInfo {
  static constexpr size_t OpaqueCapacity = 2048;
  static constexpr size_t ShortTextMax = 255;  // StreamName and MimeType keep at most this

  int32_t MaxBitRate = 0;     // bit/s
  int32_t AvgBitRate = 0;     // bit/s
  int32_t MaxPacketSize = 0;  // bytes
  int32_t AvgPacketSize = 0;  // bytes
  int32_t Preroll = 0;        // ms
  int32_t Duration = 0;       // ms
  int32_t IndexInterval = 0;  // an index record every n packets
  std::string StreamName;
  std::string MimeType;
  int32_t RuleNo = 0;         // first of the two rules subscribed
  int32_t OpaqueLen = 0;      // bytes held in OpaqueData
  std::array<uint8_t, OpaqueCapacity> OpaqueData{};
  int32_t TypeSpecificLen = 0;
  std::array<uint8_t, OpaqueCapacity> TypeSpecificData{};
  int64_t PacketQuan = 0;     // packets of the stream written
  int32_t IndexRecQuan = 0;   // index records written
  std::shared_ptr<TFileStream> StrmStream;  // the stream's ".strm" index file
  uint8_t IsMultiRate = 0;    // 1 when OpaqueData begins with "MLTI"
};
