#pragma once
// The data phase of a RealMedia session over one TCP connection: "$" frames (channel 0 or 1,
// 16-bit length, body) with a message of the server (its request or a late reply) now and then
// between them. TRdtFrameLoop walks what has arrived and hands each whole frame and each whole
// message to a sink; a frame cut by the end of the bytes is left for the next pass, a message
// cut there stays in the loop's reader. One pass takes at most framesPerPass frames, so a burst
// of any size is handled over several passes. No I/O.
#include <cstddef>
#include <cstdint>

#include "stream/rtsp/rtsp_reply.h"

enum class TRdtItemKind { NeedMore, Frame, Message, Invalid };

struct TRdtItem {
  TRdtItemKind Kind = TRdtItemKind::NeedMore;
  size_t Size = 0;  // bytes of a frame, its "$" head included
  uint8_t Channel = 0;
};

// What begins at data[0]: a whole frame, the start of a message, NeedMore until that is known,
// or Invalid (a "$" on another channel, bytes that start neither).
TRdtItem NextRdtItem(const uint8_t* data, size_t len);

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

 private:
  size_t limit_;
  TRtspReader reader_;
};
