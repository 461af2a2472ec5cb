#pragma once
// Reader of ffmpeg's "-progress" output: blocks of "key=value" lines, each block closed by a
// "progress=continue" or "progress=end" line. Incremental, bounded, no I/O.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TProgressBlock {
  int64_t OutTimeUs = -1;  // -1 when the block carried no usable out_time_us
  bool End = false;        // "progress=end"
};

class TFfmpegProgressReader {
 public:
  static constexpr size_t MaxLine = 1024;  // longer lines are dropped whole

  // Takes the next bytes and appends every block they complete.
  void Feed(std::string_view data, std::vector<TProgressBlock>& blocks);
  bool SawEnd() const { return saw_end_; }
  int64_t LastOutTimeUs() const { return last_out_time_; }

 private:
  void Line(std::string_view line, std::vector<TProgressBlock>& blocks);

  std::string line_;
  bool overlong_ = false;
  TProgressBlock cur_;
  bool saw_end_ = false;
  int64_t last_out_time_ = -1;
};
