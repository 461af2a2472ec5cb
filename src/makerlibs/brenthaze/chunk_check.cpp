#include "makerlibs/brenthaze/chunk_check.h"

namespace brenthaze {

namespace {

// Message types of the RTMP protocol: protocol control (1-6), audio, video, the AMF3 and AMF0
// data, shared object and command messages (15-20), aggregates (22).
bool KnownType(uint8_t t) { return (t >= 1 && t <= 6) || t == 8 || t == 9 || (t >= 15 && t <= 20) || t == 22; }

bool StreamMessage(uint8_t t) { return t == 8 || t == 9 || t == 22; }

uint32_t Be(const char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

int64_t AmfValue(const char* p, int64_t n, bool named, int depth);

// Values until the end or an object-end mark (consumed); the bytes taken, -1 when one is broken.
int64_t AmfValues(const char* p, int64_t n, bool named, int depth) {
  const int64_t whole = n;
  while (n > 0) {
    if (n >= 3 && Be(p, 3) == 9) return whole - (n - 3);
    const int64_t used = AmfValue(p, n, named, depth);
    if (used < 0 || used > n) return -1;
    p += used;
    n -= used;
  }
  return whole - n;
}

// One value (after its name in an object); the bytes taken, -1 when it is broken or of a kind the
// library cannot take whole.
int64_t AmfValue(const char* p, int64_t n, bool named, int depth) {
  if (depth > kMaxAmfDepth) return -1;
  const int64_t whole = n;
  if (named) {
    if (n < 4) return -1;
    const int64_t name = Be(p, 2);
    if (name > n - 2) return -1;
    p += 2 + name;
    n -= 2 + name;
  }
  if (n < 1) return -1;
  const uint8_t type = uint8_t(*p++);
  n -= 1;
  int64_t used = 0;
  switch (type) {
    case 0: used = 8; break;   // number
    case 1: used = 1; break;   // boolean
    case 2:                    // string
      used = n < 2 ? -1 : 2 + int64_t(Be(p, 2));
      break;
    case 3: used = AmfValues(p, n, true, depth + 1); break;  // object
    case 5: case 6: case 13: break;  // null, undefined, unsupported
    case 8:  // ECMA array: a count, then named values
      if (n < 4) return -1;
      used = AmfValues(p + 4, n - 4, true, depth + 1);
      if (used >= 0) used += 4;
      break;
    case 10: {  // strict array
      if (n < 4) return -1;
      uint32_t count = Be(p, 4);
      int64_t at = 4;
      for (; count > 0; --count) {
        if (at >= n) return -1;
        const int64_t item = AmfValue(p + at, n - at, false, depth + 1);
        if (item < 0) return -1;
        at += item;
      }
      used = at;
      break;
    }
    case 11: used = 10; break;  // date
    case 12: case 15:           // long string, XML document
      used = n < 4 ? -1 : 4 + int64_t(Be(p, 4));
      break;
    default: return -1;  // movie clip, reference, object end, record set, typed object, AMF3, unknown
  }
  if (used < 0 || used > n) return -1;
  return whole - (n - used);
}

bool AmfWhole(std::string_view body) { return AmfValues(body.data(), int64_t(body.size()), false, 0) >= 0; }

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

bool MessageBodyInStep(uint8_t type, std::string_view body) {
  switch (type) {
    case 17:  // a command in AMF3 framing: a byte, then AMF0 as a command's
      return body.size() >= 2 && (body[1] != 2 || AmfWhole(body.substr(1)));
    case 20:  // a command: only one that begins with its name is decoded
      return body.empty() || body[0] != 2 || AmfWhole(body);
    case 18:
      return AmfWhole(body);
    case 22:  // an aggregate: the data tags in it
      for (size_t at = 0; at + 11 < body.size();) {
        const size_t size = Be(body.data() + at + 1, 3);
        if (at + 11 + size + 4 > body.size()) return true;  // the library stops there
        if (body[at] == 18 && !AmfWhole(body.substr(at + 11, size))) return false;
        at += 11 + size + 4;
      }
      return true;
    default:
      return true;
  }
}

bool ChunkSizeInStep(int64_t newSize, int64_t oldSize, bool messagesOpen) {
  if (newSize < 1) return false;
  return !messagesOpen || newSize == oldSize;
}

}  // namespace brenthaze
