#pragma once
// The header fields a recording knows only at its end (number of headers, the PROP totals, the
// MDPR durations, the DATA size and packet count), written into the header at the start of an
// open file. The header must be the one the presentation describes, chunk by chunk; otherwise
// nothing is written.
#include <cstdint>
#include <string>

#include "stream/real/real_stream_info.h"

class TFileStream;

struct TRealFixupTotals {
  int64_t LastTimestamp = 0;    // ms reached
  int64_t PacketsReceived = 0;  // data packets in the file
};

// False with a reason in error when the file does not hold the header or a write fails.
bool FixRealMediaHeader(TFileStream& file, const TRealPresentation& p, const TRealFixupTotals& t, std::string* error);
