/*
 * Cuts the bytes of a RealMedia connection into whole frames and server messages for a sink. Run
 * asks NextRdtItem what comes next while its reader is idle, and feeds the reader directly once a
 * message is under way. Bytes behind Used must come back at the front of the next call.
 */
#include "stream/real/rdt_frame_loop.h"

#include <algorithm>

#include "stream/real/real_reply.h"

size_t RealReadRoom(size_t held, size_t chunk) { return held >= RealHeldCap ? 0 : std::min(chunk, RealHeldCap - held); }

// The first test keeps the subtraction from wrapping below zero.
bool RealReadBetweenPasses(size_t held, size_t chunk) { return held <= RealHeldCap && chunk <= RealHeldCap - held; }

TRdtChannels DefaultRdtChannels() { return TRdtChannels(0b11); }

TRdtItem NextRdtItem(const uint8_t* d, size_t len, const TRdtChannels& channels) {
  TRdtItem it;
  if (len == 0) return it;
  if (d[0] == '$') {
    if (len < 2) return it;
    // Two bytes are enough to refuse a channel, so a wrong one is not held back until its length
    // arrives.
    if (!channels.test(d[1])) {
      it.Kind = TRdtItemKind::Invalid;
      return it;
    }
    if (len < 4) return it;
    // The length is big-endian and leaves out the 4-byte head: bytes 01 02 give 258 + 4 = 262.
    const size_t size = (static_cast<size_t>(d[2]) << 8 | d[3]) + 4;
    if (len < size) return it;
    it.Kind = TRdtItemKind::Frame;
    it.Size = size;
    it.Channel = d[1];
    return it;
  }
  const TRtspItem m = NextRtspItem(d, len);
  if (m.Kind == TRtspItemKind::Message) it.Kind = TRdtItemKind::Message;
  else if (m.Kind == TRtspItemKind::Invalid) it.Kind = TRdtItemKind::Invalid;
  return it;
}

TRdtFrameLoop::TRdtFrameLoop(size_t framesPerPass) : limit_(framesPerPass == 0 ? 1 : framesPerPass), reader_(RealRtspBodyCap) {}

TRdtPass TRdtFrameLoop::Run(const uint8_t* data, size_t len, TRdtFrameSink& sink) {
  TRdtPass pass;
  size_t& pos = pass.Used;
  for (;;) {
    if (!reader_.Started()) {
      if (pos == len) return pass;
      // Line ends between frames and messages are nothing.
      if (data[pos] == '\r' || data[pos] == '\n') {
        ++pos;
        continue;
      }
      // Checked only where a new item begins, so a message already under way is still completed.
      if (pass.Frames == limit_) {
        pass.End = TRdtPassEnd::FrameLimit;
        return pass;
      }
      const TRdtItem it = NextRdtItem(data + pos, len - pos, channels_);
      if (it.Kind == TRdtItemKind::NeedMore) return pass;
      if (it.Kind == TRdtItemKind::Invalid) {
        pass.End = TRdtPassEnd::Invalid;
        return pass;
      }
      if (it.Kind == TRdtItemKind::Frame) {
        ++pass.Frames;
        // Moved on before the sink is called, so a frame that stops the pass still counts as used.
        pos += it.Size;
        if (!sink.OnFrame(data + pos - it.Size, it.Size)) {
          pass.End = TRdtPassEnd::Stopped;
          return pass;
        }
        continue;
      }
    }
    size_t used = 0;
    const TRtspRead r = reader_.Feed(data + pos, len - pos, used);
    pos += used;
    if (r == TRtspRead::Invalid) {
      pass.End = TRdtPassEnd::Invalid;
      return pass;
    }
    if (r == TRtspRead::NeedMore) return pass;
    if (!sink.OnServerMessage(reader_.Message())) {
      pass.End = TRdtPassEnd::Stopped;
      return pass;
    }
  }
}
