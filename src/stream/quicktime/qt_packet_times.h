#pragma once
// The times the builder writes for one stream's packets (no I/O). Packets come in decoding order
// with the presentation time the stream gave them: RTP time stamps are presentation times, and
// with B-frames they do not rise in decoding order. The decoding times are those presentation
// times sorted, handed out in decoding order and moved back as a whole by the stream's largest
// reordering, so that no packet is decoded after it is presented: every presentation time stays
// as the stream gave it and every composition offset (presentation - decoding) is >= 0. The first
// decoding times may lie before the first presentation time, below 0 too; the muxer then starts
// the track with an edit (QuickTime, MP4) or moves every stream by the same amount.
//
// The sorting looks QtReorderWindow packets ahead (the largest reordering H.264 allows); the
// shift is measured on the first window's packets, so the first packets wait for two windows.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>

inline constexpr int64_t QtNoTime = INT64_MIN;
inline constexpr size_t QtReorderWindow = 16;

class TQtPacketTimes {
 public:
  // reorders: the stream may present its packets in another order than it decodes them (video);
  // otherwise its decoding times are its presentation times.
  explicit TQtPacketTimes(bool reorders) : reorders_(reorders) {}
  // The next packet in decoding order, with its presentation time or QtNoTime; key: a picture
  // decoded without any picture before it (or a sound frame).
  void Push(int64_t pts, bool key);
  // No more packets: the rest settle without looking further ahead.
  void Finish() { finished_ = true; }
  // The times of the oldest packet not popped yet, once they are settled; false while it waits
  // for later packets (or none is left).
  bool Pop(int64_t& pts, int64_t& dts);
  // Packets whose presentation time the stream did not give or that could not be kept (one not
  // after the decoding time before it).
  int64_t Mended() const { return mended_; }

 private:
  void Start();
  bool reorders_;
  bool started_ = false, finished_ = false;
  bool first_key_ = false;
  std::deque<int64_t> pending_;      // presentation times of the packets not popped, in order
  std::multiset<int64_t> unsorted_;  // presentation times not yet handed out as decoding times
  int64_t shift_ = 0;
  int64_t last_dts_ = QtNoTime;
  int64_t mended_ = 0;
};
