#pragma once
// Whether a chunk can come from a server in step with the connection. Damaged bytes on a
// connection put the RTMP library's chunk reader out of step: it takes them for chunk headers on
// chunk streams nothing opened, for messages of no known type, or for a new message on a chunk
// stream whose message is not whole yet (which the library would read into the open message's
// buffer). Rules only, no I/O.
#include <cstdint>
#include <string_view>

namespace brenthaze {

struct ChunkFacts {
  uint8_t HeaderType = 0;        // 0 full, 1 without stream id, 2 stamp only, 3 none
  bool StreamOpened = false;     // a header with the message's type opened the chunk stream before
  bool MessageOpen = false;      // a message was not whole on the chunk stream before this chunk
  uint8_t MessageType = 0;       // as the chunk gives or inherits it
  uint32_t MessageStream = 0;    // as a full header gives it
  uint32_t PlayStream = 0;       // the stream the play runs on
};

// Why the chunk cannot come from a server in step; nullptr when it can.
const char* ChunkOutOfStep(const ChunkFacts& c);

// A chunk size a server in step can set while messages are open on the connection.
bool ChunkSizeInStep(int64_t newSize, int64_t oldSize, bool messagesOpen);

// A whole message's body is what the RTMP library's client may decode: its commands and data
// (types 17, 18, 20, and the data tags of an aggregate, 22) must be whole AMF0 values, nested at
// most kMaxAmfDepth deep. The library loses the memory of a value it fails to decode, reads past
// a message in AMF3 and nests without a bound; anything else is not decoded.
inline constexpr int kMaxAmfDepth = 32;
bool MessageBodyInStep(uint8_t type, std::string_view body);

}  // namespace brenthaze
