#pragma once
// How the connections of one recording tell whether they serve the same stream: a 64-bit print
// of the Header Object's bytes (File ID, packet size and count, the streams and all), compared
// with the print the recording began with. No I/O.
#include <cstddef>
#include <cstdint>

#include "stream/wm/asf_header.h"

// The print of the Header Object the parse found in buf; 0 when it found none whole. Bytes
// around the Header Object (the Data Object's head) do not count.
uint64_t AsfHeaderPrint(const uint8_t* buf, size_t len, const TAsfHeaderInfo& h);

enum class TAsfHeaderMatch {
  Takes,  // the connection's header becomes the recording's
  Same,   // the recording's header
  Other,  // another stream's header: nothing of it may be recorded
};

// recording: the print the set was recorded under (0 none yet); startsRecording: the connection
// starts the set afresh.
TAsfHeaderMatch MatchAsfHeader(uint64_t recording, uint64_t connection, bool startsRecording);
