/*
 * Turns a byte stream cut at arbitrary points into lines, and folds the key=value lines into
 * progress blocks. The unfinished line and the open block stay in the reader between calls, so
 * either may span several Feed calls.
 */
#include "convert/ffmpeg_progress.h"

void TFfmpegProgressReader::Feed(std::string_view data, std::vector<TProgressBlock>& blocks) {
  for (char c : data) {
    if (c == '\n') {
      if (!overlong_) Line(line_, blocks);
      line_.clear();
      overlong_ = false;
    } else if (!overlong_) {
      if (line_.size() >= MaxLine) {
        overlong_ = true;
        line_.clear();
      } else {
        line_ += c;
      }
    }
  }
}

void TFfmpegProgressReader::Line(std::string_view line, std::vector<TProgressBlock>& blocks) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view key = line.substr(0, eq);
  const std::string_view value = line.substr(eq + 1);
  if (key == "out_time_us") {
    // Digits only; "N/A" and negative values carry no time.
    if (value.empty() || value.size() > 18) return;
    // The length limit of 18 digits keeps the sum below 10^18, so it can't overflow int64_t.
    int64_t v = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return;
      v = v * 10 + (c - '0');
    }
    cur_.OutTimeUs = v;
    last_out_time_ = v;
  } else if (key == "progress") {
    cur_.End = value == "end";
    if (cur_.End) saw_end_ = true;
    blocks.push_back(cur_);
    // The next block starts at -1 again, so an old time isn't reported twice.
    cur_ = TProgressBlock{};
  }
}
