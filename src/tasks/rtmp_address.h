#pragma once
// The parts of a decorated RTMP address that an RTMP recording hands to the RTMP library:
// address + "<playpath>" + playpath + " <swfUrl>" + swfUrl + " <pageUrl>" + pageUrl +
// " <objectEncoding>" + encoding, every decoration optional, tags matched case-sensitively.
#include <cstdint>
#include <string>

inline constexpr int32_t DefaultRtmpPort = 1935;

struct TRtmpAddress {
  std::string UrlPart;         // the address the library connects to (up to the play path)
  std::string Playpath;
  std::string App;             // empty unless the address carries "<playpath>"
  std::string Host;
  int32_t Port = DefaultRtmpPort;
  std::string PageUrl;
  std::string SwfUrl;
  std::string ObjectEncoding;  // as written
};

// Splits a task's source address. Without "<playpath>" the last "/" of the address (what is
// left of it once the other decorations are cut off) separates the URL part from the play path.
TRtmpAddress SplitRtmpAddress(const std::string& sourceUrl);
