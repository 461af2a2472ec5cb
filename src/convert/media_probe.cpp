/*
 * Probes a local media file through FFmpeg's libraries and describes it twice: as fields in
 * TMediaInfo and as a text report. ProbeMedia does the library work under limits on bytes, media
 * time and clock time. The two Format functions write the report's size and duration lines, and
 * ParseProbeInfoText reads such lines back into numbers. Labels, units and separators therefore
 * have to change on both sides together.
 */
#include "convert/media_probe.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/libav.h"
#include "platform/ascii_text.h"

namespace {

constexpr int64_t kProbeBytes = 5 * 1000 * 1000;      // bytes read to find the format
constexpr int64_t kAnalyzeUs = 5 * 1000 * 1000;       // media time read to find the streams
constexpr auto kProbeTimeLimit = std::chrono::seconds(10);
constexpr size_t kMaxInfoLines = 200;

struct Deadline {
  std::chrono::steady_clock::time_point End;
};

// FFmpeg polls this callback during blocking work, and a nonzero result aborts the operation with
// an error. The steady clock keeps the limit unaffected by changes to the system time.
int Interrupt(void* opaque) {
  auto* d = static_cast<Deadline*>(opaque);
  return std::chrono::steady_clock::now() > d->End ? 1 : 0;
}

std::string Two(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Decimal number with an optional fraction (a dot); nothing else.
bool ReadNumber(const std::string& text, double& value) {
  if (text.empty() || text.size() > 32) return false;
  bool digit = false, dot = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  // A lone "." gets this far and is refused, while "5." and ".5" pass.
  if (!digit) return false;
  value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value);
}

// Gives 0 for anything but one to nine digits, so "N/A" reads as 0. Nine digits always fit
// int32_t.
int32_t ReadPart(const std::string& text) {
  std::string t = sqtext::Trim(text);
  if (t.empty() || t.size() > 9) return 0;
  for (char c : t)
    if (c < '0' || c > '9') return 0;
  return static_cast<int32_t>(std::strtol(t.c_str(), nullptr, 10));
}

}  // namespace

// Each limit belongs to the smaller unit: 1024 gives "1024 Byte", 1536 gives "1.50 KB" and 1048576
// gives "1024.00 KB".
std::string FormatFileSizeLine(int64_t bytes) {
  std::string size;
  if (bytes <= 1024)
    size = std::to_string(bytes) + " Byte";
  else if (bytes <= 1048576)
    size = Two("%.2f", static_cast<double>(bytes) / 1024.0) + " KB";
  else if (bytes <= 1073741824)
    size = Two("%.2f", static_cast<double>(bytes) / 1048576.0) + " MB";
  else
    size = Two("%.2f", static_cast<double>(bytes) / 1073741824.0) + " GB";
  return "File Size: " + size;
}

std::string FormatDurationLine(int64_t durationUs, int64_t startUs, int64_t bitRate) {
  std::string line = "Duration: ";
  line += durationUs == NoTimestamp || durationUs < 0 ? "N/A" : FormatMicroseconds(durationUs);
  if (startUs != NoTimestamp) line += ", start: " + Two("%.6f", static_cast<double>(startUs) / 1e6);
  line += ", bitrate: ";
  // Whole kilobits, rounded down: 128999 shows as "128 kb/s".
  line += bitRate > 0 ? std::to_string(bitRate / 1000) + " kb/s" : "N/A";
  return line;
}

bool ProbeMedia(const std::string& path, TMediaInfo& info) {
  // Clearing first keeps values of an earlier file from surviving a failed probe.
  info = TMediaInfo{};
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  const TLibav* av = Libav();
  if (av == nullptr) return false;
  AVFormatContext* ctx = av->avformat_alloc_context();
  if (ctx == nullptr) return false;
  // One deadline covers both opening and stream analysis. The context keeps a pointer to this
  // local, so it must be closed before the function returns.
  Deadline deadline{std::chrono::steady_clock::now() + kProbeTimeLimit};
  ctx->interrupt_callback.callback = Interrupt;
  ctx->interrupt_callback.opaque = &deadline;
  AVDictionary* opts = nullptr;
  // Keeps an input that refers to other resources, such as a playlist, from opening them over any
  // protocol but file.
  av->av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av->av_dict_set_int(&opts, "probesize", kProbeBytes, 0);
  av->av_dict_set_int(&opts, "analyzeduration", kAnalyzeUs, 0);
  // The prefix stops a name with a colon, such as "a:b.mp4", from being read as a protocol.
  const std::string url = "file:" + path;
  int rc = av->avformat_open_input(&ctx, url.c_str(), nullptr, &opts);  // frees ctx on failure
  // Opening leaves the options it didn't use in the dictionary, so it is freed on success and
  // failure alike.
  av->av_dict_free(&opts);
  if (rc < 0) return false;
  if (av->avformat_find_stream_info(ctx, nullptr) < 0 || ctx->nb_streams == 0) {
    av->avformat_close_input(&ctx);
    return false;
  }

  info.FileName = path;
  info.FileSize = static_cast<int64_t>(st.st_size);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* s = ctx->streams[i];
    const AVCodecParameters* p = s->codecpar;
    // Cover art is stored as a video stream with the attached-picture flag. Skipping it lets a
    // song with a cover count as audio only.
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && info.VideoStream < 0 &&
        (s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      info.VideoStream = static_cast<int32_t>(i);
      info.VideoWidth = p->width;
      info.VideoHeight = p->height;
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && info.AudioStream < 0) {
      info.AudioStream = static_cast<int32_t>(i);
    }
  }
  // The name and size are already filled in here, so callers must go by the return value.
  if (info.VideoStream < 0 && info.AudioStream < 0) {
    av->avformat_close_input(&ctx);
    return false;
  }
  // A duration of 0 or below is no duration.
  info.Duration = ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0 ? ctx->duration : NoTimestamp;
  // Copied unchecked because AV_NOPTS_VALUE and NoTimestamp are both the lowest int64_t.
  info.StartTime = ctx->start_time;

  std::string text = "Input: " + path + "\r\n";
  text += std::string("Format: ") + (ctx->iformat->name ? ctx->iformat->name : "") + "\r\n";
  text += FormatFileSizeLine(info.FileSize) + "\r\n";
  text += FormatDurationLine(info.Duration, info.StartTime, ctx->bit_rate) + "\r\n";
  // The four header lines count towards the limit, so at most 196 streams are listed.
  size_t lines = 4;
  for (unsigned i = 0; i < ctx->nb_streams && lines < kMaxInfoLines; ++i, ++lines) {
    const AVCodecParameters* p = ctx->streams[i]->codecpar;
    const char* kind = av->av_get_media_type_string(p->codec_type);
    text += "Stream #" + std::to_string(i) + ": " + (kind ? kind : "unknown") + ": " +
            av->avcodec_get_name(p->codec_id);
    if (p->codec_type == AVMEDIA_TYPE_VIDEO)
      text += ", " + std::to_string(p->width) + "x" + std::to_string(p->height);
    if (p->codec_type == AVMEDIA_TYPE_AUDIO)
      text += ", " + std::to_string(p->sample_rate) + " Hz";
    text += "\r\n";
  }
  info.InfoText = text;
  av->avformat_close_input(&ctx);
  return true;
}

std::string ProbeMediaFileInfo(const std::string& path) {
  TMediaInfo info;
  return ProbeMedia(path, info) ? info.InfoText : std::string();
}

// Labels are found anywhere in a line, and a later match replaces the values of an earlier one.
TProbeTextValues ParseProbeInfoText(const std::string& text, bool bareNumberIsBytes) {
  TProbeTextValues v;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();

    size_t at = line.find("File Size:");
    if (at != std::string::npos) {
      std::string rest = line.substr(at + 10);
      static const struct { const char* Unit; double Factor; } units[] = {
          {"KB", 1024.0}, {"MB", 1048576.0}, {"GB", 1073741824.0}};
      double factor = 0;
      std::string number;
      for (const auto& u : units) {
        size_t k = rest.find(u.Unit);
        if (k != std::string::npos) {
          factor = u.Factor;
          number = rest.substr(0, k);
          break;
        }
      }
      // Without a KB, MB or GB unit the first word is the byte count, so "800 Byte" gives 800.
      // When the caller doesn't allow this, the size stays 0.
      if (factor == 0 && bareNumberIsBytes) {
        factor = 1;
        number = rest;
        size_t blank = sqtext::Trim(number).find(' ');
        number = sqtext::Trim(number).substr(0, blank);
      }
      double n = 0;
      v.FileSize = 0;
      // The bound keeps the rounded product within int64_t. "1.50 KB" gives 1.5 * 1024 = 1536.
      if (factor > 0 && ReadNumber(sqtext::Trim(number), n) && n * factor < 9.0e18)
        v.FileSize = static_cast<int64_t>(std::llround(n * factor));
    }
    at = line.find("Duration:");
    if (at != std::string::npos) {
      std::string rest = line.substr(at + 9);
      // Drops the start time and bit rate. " 00:01:30.500" then gives 0, 1 and 30, without the
      // fraction. Parts fill from the left, so "01:30" means 1 hour 30 minutes.
      rest = rest.substr(0, rest.find(','));
      size_t c1 = rest.find(':');
      size_t c2 = c1 == std::string::npos ? std::string::npos : rest.find(':', c1 + 1);
      v.Hours = ReadPart(rest.substr(0, c1));
      v.Minutes = c1 == std::string::npos ? 0 : ReadPart(rest.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1));
      if (c2 != std::string::npos) {
        std::string sec = rest.substr(c2 + 1);
        v.Seconds = ReadPart(sec.substr(0, sec.find('.')));
      } else {
        v.Seconds = 0;
      }
    }
  }
  return v;
}
