#pragma once
// The start of a raw ASF source (a task whose stream kind became 6 while its Windows Media
// recording over HTTP runs, such as a local player's stream): what comes before the first data
// packet. Bounded and without I/O. An HTTP reply head, when the source sends one, is skipped;
// RealMedia data is recognised; the ASF header is taken plain, behind a "$D" chunk head, or from
// "$H" chunks, with its size read in full and capped.
#include <cstddef>
#include <cstdint>
#include <string>

enum class TRawAsfStatus {
  NeedMore,     // the same bytes with more behind them
  Header,       // Header holds the ASF header; Consumed bytes are used up
  PacketFirst,  // a data packet before any header (Consumed = bytes before it)
  RealMedia,    // a RealMedia stream
  NotAsf,       // neither a reply head nor a header: the bytes are dropped
  Invalid,      // a reply head or header that cannot be read (too long, bad size)
};

struct TRawAsfStart {
  TRawAsfStatus Status = TRawAsfStatus::NeedMore;
  std::string Header;   // Header Object + Data Object head
  size_t Consumed = 0;
};

inline constexpr const char* RawRealMediaRefusedText =
    "Sorry, Tallowmere can not record RealMedia P2P TV Streaming in current version";

// Reads the start of a raw source from data[0..len).
TRawAsfStart ReadRawAsfStart(const uint8_t* data, size_t len);

// True when a read begins with the ASF Header Object (held bytes before it are stale then).
bool BeginsWithAsfHeader(const uint8_t* data, size_t len);
