#pragma once
// The ASF Header Object parse: a bounded walk over a received header (no I/O, no task access)
// that gives a local result; the worker commits it to the task in one step (wm_header_commit.h).
//
// Every size, offset and count read from the bytes is checked against the bytes present and
// the enclosing object's end, in 64-bit arithmetic. Inside the Header Object every object must
// have a size of at least its head that stays inside the object holding it, or the parse fails;
// the Header Object itself must be there whole. Behind the Header Object (set 1 walks on over
// the Data Object's head) a size below 24 or past the bytes simply ends the walk. A handled
// object too short for its fields fails the parse as truncated; a header without a File
// Properties Object fails too.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tasks/task_record.h"

// Largest data packet the recorders accept (the packet buffer's size).
inline constexpr uint32_t AsfMaxPacketSize = 512000;
// Smallest packet that holds a packet head (error-correction data, flags, the longest length
// fields, send time, duration and a payload-flags byte).
inline constexpr uint32_t AsfMinPacketSize = 24;
// Largest ASF header a connection collects.
inline constexpr size_t AsfHeaderSizeCap = 2 * 1024 * 1024;

enum class TAsfHeaderError {
  None,
  NoHeader,            // no Header Object where one is required: nothing parsed
  PacketSizeTooLarge,  // Minimum Data Packet Size above AsfMaxPacketSize
  PacketSizeInvalid,   // 0, or too small for a packet head
  PacketCountTooLarge, // Data Packets Count does not fit 32 bits
  Truncated,           // the Header Object or a handled object ends past the bytes present
  BadObjectSize,       // a size below the object's head, at or above 2^63, or leaving its holder
  NoFileProperties,    // the walk found no File Properties Object
  Stopped,             // the connection was stopped during the walk
  OtherStream,         // not the parse's: the header is not the one the recording began with
};

struct TAsfHeaderInfo {
  TAsfHeaderError Error = TAsfHeaderError::None;
  int64_t HeaderPos = -1;      // where the Header Object begins in the buffer
  int64_t HeaderObjectSize = 0;  // as declared (up to INT64_MAX): check it against AsfHeaderSizeCap
  // Positions (from the buffer start) of the File Properties Object and two of its fields; -1
  // when not found. PacketQuanPos stays -1 when the File Properties fields were refused.
  int64_t FilePropsPos = -1;
  int64_t FileSizePos = -1;
  int64_t PacketQuanPos = -1;
  // File Properties fields (read only when ReadFields).
  bool HaveFileFields = false;
  uint32_t PacketQuan = 0;
  bool IsLive = false;         // Data Packets Count was 0xFFFFFFFF
  uint32_t PacketSize = 0;
  std::string FileID;          // 32 upper-case hex digits
  int64_t DurationMs = 0;
  int32_t Preroll = 0;
  int32_t MaxBitrate = 0;
  // Stream counts and bit-rate records (only when ReadFields).
  int32_t AudioQuan = 0;
  int32_t VideoQuan = 0;
  bool HaveBitrates = false;
  std::vector<TAsfBitrateInfo> Bitrates;
};

struct TAsfHeaderRequest {
  int SetNo = 1;             // 1: the header is searched for in the buffer; 2: it must start it
  bool ReadFields = true;    // start mode 1 or 2: the task's header fields are read
  // Asked before each step inside a Header Extension Object; true ends the parse (Stopped).
  std::function<bool()> Stopped;
};

TAsfHeaderInfo ParseAsfHeaderBytes(const uint8_t* buf, size_t len, const TAsfHeaderRequest& req);

// Position of the first Header Object identifier in the buffer, or -1.
int64_t FindAsfHeaderObject(const uint8_t* buf, size_t len);
