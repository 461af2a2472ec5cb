#pragma once
// The RealMedia references of a SMIL presentation, which become child tasks. The presentation
// is read whole first (at most RealSmilCap bytes). In each line the first of src=\"...\",
// src="..." and src='...' (any case) is taken when its value names ".ra", ".rm" or ".rp".
// A value that is an absolute address of a known scheme is taken as it is; any other value is
// relative to the folder of the presentation's address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/real/rdt_frame_loop.h"
#include "stream/real/rdt_packet.h"

inline constexpr size_t RealSmilCap = 1024 * 1024;
inline constexpr size_t RealSmilRefCap = 1000;

std::vector<std::string> RealSmilReferences(std::string_view text, const std::string& sourceUrl);

// The text of a SMIL presentation from the data phase of its session: the payloads of its RDT
// data packets in order, until the end-of-stream packet, at most RealSmilCap bytes. Server
// messages between the frames are passed over. No I/O.
class TRealSmilCollector : private TRdtFrameSink {
 public:
  explicit TRealSmilCollector(const TRdtMarkers& markers);
  // Takes what has arrived; returns the bytes used (a frame cut at the end waits for more).
  size_t Feed(const uint8_t* data, size_t len);
  // The end-of-stream packet came, the cap was reached or the bytes were neither frames nor
  // messages: the text is all there will be.
  bool Complete() const { return complete_; }
  const std::string& Text() const { return text_; }

 private:
  bool OnFrame(const uint8_t* frame, size_t size) override;
  bool OnServerMessage(const TRtspMessage&) override { return true; }

  TRdtMarkers markers_;
  TRdtExpected expected_;
  TRdtFrameLoop loop_;
  std::string text_;
  bool complete_ = false;
};
