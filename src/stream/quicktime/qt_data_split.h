#pragma once
// The data phase of a QuickTime capture, without I/O: what the server sends after the PLAY
// reply is "$" frames with, between them, requests of the server and stray replies. The splitter
// walks the bytes held from earlier reads followed by the new ones and hands over every whole
// item; a frame not yet whole stays with the caller for the next pass, and a message is
// collected across passes. At most maxItems items are handed over per pass, so a burst of any
// size is handled over several passes instead of ending the capture.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "stream/rtsp/rtsp_reply.h"

enum class TQtItemKind { Frame, ServerRequest, Reply };

struct TQtItem {
  TQtItemKind Kind = TQtItemKind::Frame;
  uint8_t Channel = 0;              // of a frame
  const uint8_t* Bytes = nullptr;   // a whole frame, its 4-byte head included
  size_t Size = 0;
  const TRtspMessage* Message = nullptr;  // of a request or reply
};

enum class TQtWalkEnd {
  NeedMore,      // everything taken but a frame not yet whole: data[Used..] is to be held
  Budget,        // maxItems handed over; the rest waits for the next pass
  Unrecognised,  // data[Used] begins neither a frame nor a message: the capture ends
  Invalid,       // a message longer than the reader's caps
};

struct TQtWalk {
  size_t Used = 0;
  size_t Items = 0;
  TQtWalkEnd End = TQtWalkEnd::NeedMore;
};

// Items per pass of the data phase.
inline constexpr size_t QtItemsPerPass = 500;

class TQtDataSplitter {
 public:
  TQtWalk Walk(const uint8_t* data, size_t len, size_t maxItems, const std::function<void(const TQtItem&)>& onItem);
  // A message has begun and is not complete yet.
  bool InMessage() const { return reader_.Started(); }

 private:
  TRtspReader reader_;
};
