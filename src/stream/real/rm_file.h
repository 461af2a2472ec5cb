#pragma once
// The RealMedia file as recordings write it: the header chunks (".RMF", "CONT", "PROP", one
// "MDPR" per stream, the "DATA" head), the 12-byte data packet head, the 14-byte index record,
// the "INDX" chunk head, and the side files (".strm" index records, the ".ffi" packet-size list).
// Builders make the bytes; readers take them apart bounded by the bytes there, for files of any
// origin. Every integer is big-endian; sizes are computed in 64 bits and a 32-bit field never
// receives more than it holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/real/real_stream_info.h"

inline constexpr size_t RealRmfChunkSize = 18;
inline constexpr size_t RealPropChunkSize = 50;
inline constexpr size_t RealDataHeadSize = 18;
inline constexpr size_t RealPacketHeadSize = 12;
inline constexpr size_t RealIndexRecordSize = 14;
inline constexpr size_t RealIndexHeadSize = 20;
// The 32-bit size and offset fields reach this far.
inline constexpr int64_t RealFileSizeLimit = 0xFFFFFFFFLL;

// Chunk sizes and positions of the header the presentation gives.
int64_t RealContSize(const TRealPresentation& p);
int64_t RealMdprSize(const TRealStreamInfo& s);
int64_t RealHeaderLength(const TRealPresentation& p);
// Position of the "DATA" chunk (header length - 18).
int64_t RealDataOffset(const TRealPresentation& p);

// The header chunks of a new recording: every PROP field but identifier and size is 0, each
// MDPR carries its stream's values and type-specific data, the DATA head counts nothing yet.
std::string BuildRealHeader(const TRealPresentation& p);
// After the header is written every stream's OpaqueLen equals its TypeSpecificLen.
void MarkRealHeaderWritten(TRealPresentation& p);

std::string BuildRealPacketHead(uint16_t length, uint16_t stream, uint32_t timestamp, uint8_t flags);
std::string BuildRealIndexRecord(uint32_t timestamp, uint32_t offset, uint32_t packetCount);
// The head of an "INDX" chunk; its size counts the records that follow it.
std::string BuildRealIndexHead(uint32_t records, uint16_t stream, uint32_t nextIndex);
// The ".ffi" list: the count, then one length per packet.
std::string BuildRealPacketSizeList(const std::vector<uint32_t>& sizes);

enum class TRealRead { Ok, NeedMore, Invalid };

struct TRealMediaProps {
  uint16_t StreamNumber = 0;
  uint32_t MaxBitRate = 0, AvgBitRate = 0, MaxPacketSize = 0, AvgPacketSize = 0;
  uint32_t StartTime = 0, Preroll = 0, Duration = 0;
  std::string Name, Mime, TypeSpecific;
};

struct TRealFileHeader {
  uint32_t HeaderCount = 0;  // of ".RMF"
  bool HaveProp = false;
  uint32_t MaxBitRate = 0, AvgBitRate = 0, MaxPacketSize = 0, AvgPacketSize = 0;
  uint32_t NumPackets = 0, Duration = 0, Preroll = 0, IndexOffset = 0, DataOffset = 0;
  uint16_t NumStreams = 0, Flags = 0;
  std::string Title, Author, Copyright, Comment;
  std::vector<TRealMediaProps> Streams;
  int64_t DataChunkAt = 0;  // where the "DATA" chunk begins
  uint32_t DataSize = 0, DataPackets = 0, NextData = 0;
  // Offsets of the chunks before the packets: id and position.
  std::vector<std::pair<std::string, int64_t>> Chunks;
};

// The header from the file's start up to and including the DATA head. NeedMore when the bytes
// end before it; Invalid for a file that does not begin with ".RMF", a chunk size below 8, a
// field outside its chunk, or more chunks or bytes than a header has.
TRealRead ReadRealFileHeader(const uint8_t* data, size_t len, TRealFileHeader& h);

struct TRealPacketHead {
  uint16_t Length = 0;  // head and payload
  uint16_t Stream = 0;
  uint32_t Timestamp = 0;
  uint8_t Group = 0, Flags = 0;
};
// A data packet head (object version 0) at data; Invalid when its length is below 12.
TRealRead ReadRealPacketHead(const uint8_t* data, size_t len, TRealPacketHead& p);

struct TRealIndexRecord {
  uint32_t Timestamp = 0, Offset = 0, PacketCount = 0;
};
// Whole 14-byte records of a ".strm" file (a cut record at the end is left out).
std::vector<TRealIndexRecord> ReadRealIndexRecords(const uint8_t* data, size_t len);

struct TRealIndexChunk {
  uint32_t Size = 0, Records = 0, NextIndex = 0;
  uint16_t Stream = 0;
  std::vector<TRealIndexRecord> Entries;
};
// An "INDX" chunk with its records; the record count must fit in the chunk and the bytes.
TRealRead ReadRealIndexChunk(const uint8_t* data, size_t len, TRealIndexChunk& c);

// The ".ffi" list; false when it is shorter than its count says.
bool ReadRealPacketSizeList(const uint8_t* data, size_t len, std::vector<uint32_t>& sizes);

class TFileStream;

// The values the end of an on-demand recording writes into its header (a file of one part, or
// the output of a join): walking the header's chunks, PROP gets the packet count, the duration,
// the index offset (and the preroll when given), the first two MDPRs the durations of streams
// 0 and 1, the DATA head the packet count and its size (up to DataEnd, the end of the packets).
struct TRealFinish {
  uint32_t Packets = 0;
  uint32_t DurationMs = 0;
  uint32_t IndexOffset = 0;     // 0 when no index follows
  bool SetPreroll = false;
  uint32_t Preroll = 0;
  uint32_t StreamDurations[2] = {0, 0};
  int64_t DataEnd = 0;          // file position behind the last packet
  // The durations are those of the packets in the file (DurationMs and StreamDurations are not
  // used): every MDPR gets the time of its stream's last packet plus the step to it from the
  // packet time before, PROP the longest of them.
  bool DurationsFromPackets = false;
};
// False (with a reason) when the file does not begin with a RealMedia header or a write fails.
// A walk of the packets stops at a head that does not fit (length below 12 or past DataEnd).
// durationMs (when given) receives the duration written into PROP.
bool FinishRealHeader(TFileStream& file, const TRealFinish& v, std::string* error, uint32_t* durationMs = nullptr);
