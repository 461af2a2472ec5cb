#pragma once
// Media information of a local file through libavformat, and the reading of the two lines of
// the information text that the converter uses. The probe reads local files only ("file:"),
// with bounded probe size, analysis time and wall time.
#include <cstdint>
#include <string>

#include "convert/ffmpeg_options.h"

// Opens the file and fills `info` (name, streams, size, duration, start, information text).
// False when it is not a readable media file.
bool ProbeMedia(const std::string& path, TMediaInfo& info);
// The information text of the file, empty when it cannot be read.
std::string ProbeMediaFileInfo(const std::string& path);

// "File Size: " + "900 Byte" / "2.00 KB" / "12.50 MB" / "1.00 GB".
std::string FormatFileSizeLine(int64_t bytes);
// "Duration: hh:mm:ss.mmm" or "Duration: N/A", then ", start: s.ssssss" when known and
// ", bitrate: N kb/s" (or "N/A").
std::string FormatDurationLine(int64_t durationUs, int64_t startUs, int64_t bitRate);

// Values the converter takes from an information text. A later line of a kind replaces an
// earlier one.
struct TProbeTextValues {
  int64_t FileSize = 0;                 // bytes
  int32_t Hours = 0, Minutes = 0, Seconds = 0;
  int64_t DurationSeconds() const {
    return static_cast<int64_t>(Hours) * 3600 + static_cast<int64_t>(Minutes) * 60 + Seconds;
  }
};
// `bareNumberIsBytes`: a size without "KB", "MB" or "GB" is the number itself (the queue's
// records) rather than 0 (local files).
TProbeTextValues ParseProbeInfoText(const std::string& text, bool bareNumberIsBytes);
