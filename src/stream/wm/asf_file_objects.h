#pragma once
// ASF objects the recorders write after the data: the Simple Index Object appended to a
// finished file, and the header fields of a live recording patched once it ends. Pure byte
// builders, plus one helper that patches an open file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/wm/asf_bytes.h"

class TFileStream;

struct TAsfIndexEntry {
  uint32_t PacketNo = 0;
  uint16_t PacketCount = 1;
};

// A Simple Index Object: identifier, 64-bit size, File ID, entry time interval (100 ns units),
// maximum packet count, entry count and the entries (6 bytes each). 62 bytes with one entry.
std::string BuildAsfSimpleIndex(const TAsfGuid& fileId, uint64_t intervalHns = 10000, uint32_t maxPacketCount = 1,
                                const std::vector<TAsfIndexEntry>& entries = {TAsfIndexEntry{}});
// The minimal index of a recording, by the task's file identifier text (32 hex digits; any
// other text gives a zero File ID).
std::string BuildAsfMinimalIndex(const std::string& fileIdText);

// What a live recording's header gets once the recording ends.
struct TAsfLivePatch {
  int64_t FilePropsPos = -1;   // File Properties Object
  int64_t PacketQuanPos = -1;  // its Data Packets Count
  int64_t FileSizePos = -1;    // its File Size
  int64_t HeaderSize = 0;      // header + the 50-byte head of the Data Object
  uint64_t PacketsReceived = 0;
  uint64_t PacketSize = 0;
  int64_t DurationMs = 0;      // becomes the play and send duration
  int64_t TotalSize = 0;       // the file size
};

// Patches the first header bytes of hdr (len bytes present): play and send duration, the
// seekable flag, the packet count and file size of the File Properties Object, and the Data
// Object's size and packet count, all 64-bit little-endian. A field is written only where its
// object is found at the given position inside HeaderSize and len; false when any was left out.
bool PatchLiveAsfHeader(uint8_t* hdr, size_t len, const TAsfLivePatch& patch);
// The same on an open file: reads its header, patches it and writes it back.
bool PatchLiveAsfFile(TFileStream& file, const TAsfLivePatch& patch);
