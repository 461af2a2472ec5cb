#pragma once
// The data phase of a RealMedia session over one TCP connection: "$" frames (a channel the
// session set up, 0 and 1 unless told otherwise; 16-bit length, body) with a message of the server (its request or a late reply) now and then
// between them. TRdtFrameLoop walks what has arrived and hands each whole frame and each whole
// message to a sink; a frame cut by the end of the bytes is left for the next pass, a message
// cut there stays in the loop's reader. One pass takes at most framesPerPass frames, so a burst
// of any size is handled over several passes. No I/O.
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "stream/real/real_reply.h"
#include "stream/rtsp/rtsp_reply.h"

enum class TRdtItemKind { NeedMore, Frame, Message, Invalid };

struct TRdtItem {
  TRdtItemKind Kind = TRdtItemKind::NeedMore;
  size_t Size = 0;  // bytes of a frame, its "$" head included
  uint8_t Channel = 0;
};

// Bytes a RealMedia connection holds from its socket and has not taken yet: at most a whole
// reply (its head and body caps). A read takes at most the room left (RealReadRoom; 0 when the
// held bytes fill the cap: the connection fails); between passes of the frame loop the socket
// is read only while a whole read still fits (RealReadBetweenPasses), so a burst of small
// frames never fills it.
inline constexpr size_t RealHeldCap = RtspHeadCap + static_cast<size_t>(RealRtspBodyCap);
size_t RealReadRoom(size_t held, size_t chunk);
bool RealReadBetweenPasses(size_t held, size_t chunk);

// The interleaved channels frames may come on.
using TRdtChannels = std::bitset<256>;
// Channels 0 and 1, when the SETUP replies name none.
TRdtChannels DefaultRdtChannels();

// What begins at data[0]: a whole frame, the start of a message, NeedMore until that is known,
// or Invalid (a "$" on another channel, bytes that start neither).
TRdtItem NextRdtItem(const uint8_t* data, size_t len, const TRdtChannels& channels = DefaultRdtChannels());

class TRdtFrameSink {
 public:
  virtual ~TRdtFrameSink() = default;
  // A whole frame; false ends the pass behind it.
  virtual bool OnFrame(const uint8_t* frame, size_t size) = 0;
  // A whole message of the server; false ends the pass behind it.
  virtual bool OnServerMessage(const TRtspMessage& m) = 0;
};

enum class TRdtPassEnd {
  NeedMore,    // everything whole was handed over; the rest waits for more bytes
  FrameLimit,  // the pass took its frames; run another pass on the rest
  Stopped,     // the sink ended the pass
  Invalid,     // bytes that are neither a frame nor a message, or a message past the caps
};

struct TRdtPass {
  TRdtPassEnd End = TRdtPassEnd::NeedMore;
  size_t Used = 0;    // bytes taken; the caller keeps the rest for the next pass
  size_t Frames = 0;  // frames handed over
};

class TRdtFrameLoop {
 public:
  explicit TRdtFrameLoop(size_t framesPerPass = 500);
  TRdtPass Run(const uint8_t* data, size_t len, TRdtFrameSink& sink);
  // A new connection: a message cut off by the old one is dropped.
  void Reset() { reader_.Reset(); }
  // The channels the connection's SETUP replies named.
  void SetChannels(const TRdtChannels& channels) { channels_ = channels; }

 private:
  size_t limit_;
  TRdtChannels channels_ = DefaultRdtChannels();
  TRtspReader reader_;
};
