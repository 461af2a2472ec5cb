#include "makerlibs/brenthaze/chunk_check.h"

namespace brenthaze {

namespace {

// Message types of the RTMP protocol: protocol control (1-6), audio, video, the AMF3 and AMF0
// data, shared object and command messages (15-20), aggregates (22).
bool KnownType(uint8_t t) { return (t >= 1 && t <= 6) || t == 8 || t == 9 || (t >= 15 && t <= 20) || t == 22; }

bool StreamMessage(uint8_t t) { return t == 8 || t == 9 || t == 22; }

}  // namespace

const char* ChunkOutOfStep(const ChunkFacts& c) {
  if (c.MessageOpen && c.HeaderType != 3) return "a new message on a chunk stream whose message is not whole";
  if (!c.StreamOpened && c.HeaderType >= 2) return "a chunk stream no header opened";
  if (c.HeaderType <= 1 && !KnownType(c.MessageType)) return "a message of no known type";
  // Servers send media on the stream that plays, some (ffmpeg's) on stream 0.
  if (c.HeaderType == 0 && StreamMessage(c.MessageType) && c.MessageStream != c.PlayStream && c.MessageStream != 0)
    return "media on a stream that does not play";
  return nullptr;
}

bool ChunkSizeInStep(int64_t newSize, int64_t oldSize, bool messagesOpen) {
  if (newSize < 1) return false;
  return !messagesOpen || newSize == oldSize;
}

}  // namespace brenthaze
