/*
 * Turns the output form and the facts of a probed input into ffmpeg arguments and an output file
 * name. AttachDecoder puts an input into the form and resets its clip, LoadOptionsIntoForm copies
 * stored choices over it, and then BuildInputOptions and BuildOutputOptions read the form to make
 * the arguments before and after "-i". Both builders use ClipSet, so the seek and the length of a
 * clip appear together. AttachDecoder and LoadOptionsIntoForm both write chkCutClip and the two
 * time texts, so the later call decides them.
 */
#include "convert/ffmpeg_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "platform/libav.h"
#include "platform/ascii_text.h"
#include "platform/number_text.h"
#include "platform/temp_names.h"

using sqtext::LowerCase;
using sqtext::Trim;

namespace {

// An index outside the list gives an empty text instead of failing. The empty string is static
// because the result is a reference that outlives the call.
const std::string& Item(const std::vector<std::string>& items, int32_t index) {
  static const std::string empty;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return empty;
  return items[static_cast<size_t>(index)];
}

// Blank or unreadable text in an edit box becomes def, so bad input does not stop the build.
int32_t IntOr(const std::string& text, int32_t def) {
  return sqtext::ParseInt32(Trim(text)).value_or(def);
}

// After AttachDecoder ClipStart is the largest int64, which no ClipEnd can exceed, so a clip needs
// both positions to be set first.
bool ClipSet(const TOutputForm& f) { return f.chkCutClipEnabled && f.chkCutClip && f.ClipEnd > f.ClipStart; }

struct CropValues {
  int32_t Top, Bottom, Left, Right;
  // One positive side is enough; sides at zero or below do not ask for a crop by themselves.
  bool Any() const { return Top > 0 || Bottom > 0 || Left > 0 || Right > 0; }
};

CropValues ReadCrop(const TOutputForm& f) {
  return {IntOr(f.edtCropTop, 0), IntOr(f.edtCropBottom, 0), IntOr(f.edtCropLeft, 0),
          IntOr(f.edtCropRight, 0)};
}

// The format must take exactly four %lld values. Four numbers of up to 20 characters plus the
// filter text fit into the 128 bytes.
std::string Printf(const char* fmt, int64_t a, int64_t b, int64_t c, int64_t d) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, static_cast<long long>(a), static_cast<long long>(b),
                static_cast<long long>(c), static_cast<long long>(d));
  return buf;
}

std::string BuildCropFilter(const TOutputForm& f) {
  CropValues c = ReadCrop(f);
  if (!c.Any()) return {};
  const int64_t w = f.Input.VideoWidth, h = f.Input.VideoHeight;
  // The filter wants width, height, x and y. A 720x576 picture with 10 off top and bottom and 8
  // off left and right gives "crop=704:556:8:10".
  return Printf("crop=%lld:%lld:%lld:%lld", w - c.Left - c.Right, h - c.Top - c.Bottom, c.Left,
                c.Top);
}

std::string BuildPadFilter(const TOutputForm& f) {
  int64_t w = f.Input.VideoWidth, h = f.Input.VideoHeight;
  CropValues c = ReadCrop(f);
  // Must match the condition under which BuildOutputOptions adds the crop filter: that one runs
  // first, so the padded size has to start from the cropped picture.
  if (f.chkCrop && f.Input.VideoStream >= 0 && c.Any()) {
    w -= c.Left + c.Right;
    h -= c.Top + c.Bottom;
  }
  // Turns 5 into 4 and -3 into -2. With an even frame the padded frame stays even, as 4:2:0 video
  // needs. A cropped width of 704 with left 5 and right 4 becomes 704 + 4 + 4 = 712.
  auto even = [](int32_t v) { return v - v % 2; };  // toward zero
  const int32_t top = even(IntOr(f.edtPadTop, 0)), bottom = even(IntOr(f.edtPadBottom, 0));
  const int32_t left = even(IntOr(f.edtPadLeft, 0)), right = even(IntOr(f.edtPadRight, 0));
  if (top <= 0 && bottom <= 0 && left <= 0 && right <= 0) return {};
  return Printf("pad=%lld:%lld:%lld:%lld:blue", w + left + right, h + top + bottom, left, top) ;
}

std::string BuildWatermarkFilter(const std::string& appFolder, const std::string& chain) {
  // Places the image 10 pixels from the right and top edges: in a picture 640 wide an image 100
  // wide starts at x = 530.
  const std::string overlay = "[watermark] overlay=main_w-overlay_w-10:10";
  // The folder is joined to the name as it is, so it must end with a slash. The movie source loads
  // the image under the label that the overlay takes as its second picture; the other filters run
  // before it and leave the image unchanged.
  std::string text = "movie=" + EscapeFilterPath(appFolder + "watermark.png") + " [watermark]";
  if (!chain.empty())
    text += "; [in] " + chain + ", " + overlay + " [out]";
  else
    text += "; [in] " + overlay + " [out]";
  return text;
}

void AppendFilter(std::string& chain, const std::string& filter) {
  // The conditional covers both strings, so a comma goes in front of every filter but the first.
  // ffmpeg applies them from left to right.
  chain += chain.empty() ? filter : "," + filter;
}

// eq and hue take their own scales: brightness -1..1, contrast and saturation 0..2 (1 leaves
// the picture as it is); the form's sliders run from -100 to 100.
std::string ScaleText(int32_t value, int32_t offset) {
  char buf[32];
  // Brightness uses offset 0, so -50 gives "-0.50"; contrast and saturation use offset 100, so 25
  // gives "1.25" and 0 gives the neutral "1.00".
  std::snprintf(buf, sizeof buf, "%.2f", (static_cast<double>(value) + offset) / 100.0);
  return buf;
}

// Comparing device and inode also finds the same file behind a link or another spelling of the
// path. When either path cannot be read, only equal texts count as the same.
bool SamePath(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// lstat does not follow links, so a link whose target is gone still counts as an existing name.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string WithoutExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/clip" stays whole, while
  // "/a.b/clip.x.avi" becomes "/a.b/clip.x".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

std::string NamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Works in whole units and cuts off what is below a millisecond. 3725045000 gives 1 hour, 2
// minutes, 5 seconds and 45 ms: first "01:02:05:045", then "01:02:05.045". Hours do not wrap at
// 24.
std::string FormatMicroseconds(int64_t us) {
  const int64_t totalSeconds = us / 1000000;
  const int64_t hours = totalSeconds / 3600;
  const int64_t minutes = (totalSeconds / 60) % 60;
  const int64_t seconds = totalSeconds % 60;
  const int64_t ms = (us % 1000000) * 1000 / 1000000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld:%.3lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds),
                static_cast<long long>(ms));
  std::string s = buf;
  // The last separator is a dot.
  size_t last = s.rfind(':');
  if (last != std::string::npos) s[last] = '.';
  return s;
}

uint32_t GetProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

// Without the library, or when it lacks libfaac, FFmpeg's own "aac" is used. BuildOutputOptions
// tests for that name to add the experimental switch.
std::string PickAacEncoder() {
  const TLibav* av = Libav();
  const bool faac = av != nullptr && av->avcodec_find_encoder_by_name("libfaac") != nullptr;
  return faac ? "libfaac" : "aac";
}

std::string EscapeFilterPath(const std::string& path) {
  // First the option value inside the filter, then the filter inside the graph.
  std::string value;
  // Two rounds are needed because ffmpeg unescapes the text twice. "a:b" becomes "a\:b" here and
  // "a\\:b" in the second round, which escapes the new backslash; a comma or bracket is escaped in
  // the second round alone.
  for (char c : path) {
    if (c == '\\' || c == '\'' || c == ':') value += '\\';
    value += c;
  }
  std::string graph;
  for (char c : value) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';') graph += '\\';
    graph += c;
  }
  return graph;
}

std::string ShortSeconds(double seconds) {
  char buf[64];
  // Writes the shortest text that reads back as the same double, with a dot in any locale: 5.5
  // gives "5.5" and 90 gives "90".
  auto r = std::to_chars(buf, buf + sizeof buf, seconds);
  return std::string(buf, r.ptr);
}

// A display text with a blank before each option; the process gets Args itself, so blanks inside a
// value do no harm there.
std::string TInputOptions::OptionText() const {
  std::string text;
  for (const std::string& a : Args) text += " " + a;
  return text;
}

std::string TOutputOptions::OptionText() const {
  // Options are rendered one per blank; the value of "-vf" is shown quoted.
  std::string text;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (i > 0 && Args[i - 1] == "-vf")
      text += " \"" + Args[i] + "\"";
    else
      text += " " + Args[i];
  }
  return text;
}

void AttachDecoder(TOutputForm& form, const TMediaInfo& input) {
  form.CurrentPos = 0;
  form.Duration = 0;
  // The largest int64 stands for a position not known yet; BuildInputOptions tests FirstFramePos
  // for it.
  form.FirstFramePos = std::numeric_limits<int64_t>::max();
  form.ClipStart = std::numeric_limits<int64_t>::max();
  form.ClipEnd = NoTimestamp;
  form.chkCutClipEnabled = false;
  form.chkCutClip = false;
  form.edtStartTime = "N/A";
  form.edtEndTime = "N/A";
  form.Input = input;
  form.mmoAVFileInfo = input.InfoText;
  // An unknown duration stays 0 in the form, so NoTimestamp does not reach code that calculates
  // with it.
  if (input.Duration != NoTimestamp) form.Duration = input.Duration;
}

// Numbers become text because the form keeps them as edit boxes. Input, ClipStart, ClipEnd, the
// output folder and the overwrite choice are left as they were.
void LoadOptionsIntoForm(TOutputForm& f, const TConvertOptions& o) {
  f.grpFormats = o.OutputFormat;
  f.grpNorm = o.Norm;
  f.grpAudioChannels = o.AudioChannel;
  f.grpAudioSampleRate = o.AudioSampleRate;
  f.grpFrameRate = o.VideoFrameRate;
  f.grpAspectRatio = o.AspectRatio;
  f.grpAudioCodec = o.AudioEncoder;
  f.grpVideoCodec = o.VideoEncoder;
  f.chkAudioVolume = o.AdjustVolume != 0;
  f.chkCrop = o.Crop != 0;
  f.chkPad = o.Pad != 0;
  // This tick alone cuts nothing: ClipSet also asks for chkCutClipEnabled and the two positions,
  // which are not set here.
  f.chkCutClip = o.CutClip != 0;
  f.chkVideoInputHook = o.VideoInputHook != 0;
  f.chkVideoOutputHook = o.VideoOutputHook != 0;
  f.chkAudioHook = o.AudioHook != 0;
  f.chkVertFlip = o.VertFlip != 0;
  f.chkHoriFlip = o.HoriFlip != 0;
  f.chkWaterMark = o.WaterMark != 0;
  f.chkDeinterlace = o.Deinterlace != 0;
  f.chkNegate = o.Negate != 0;
  f.chkRotate = o.Rotate != 0;
  f.chkBrightness = o.Brightness != 0;
  f.chkContrast = o.Contrast != 0;
  f.chkSaturation = o.Saturation != 0;
  f.edtAudioVolume = std::to_string(o.VolumeValue);
  f.edtVideoBitRate = std::to_string(o.BitrateVideo);
  f.edtAudioBitRate = std::to_string(o.BitrateAudio);
  f.edtCropTop = std::to_string(o.CropTop);
  f.edtCropBottom = std::to_string(o.CropBottom);
  f.edtCropLeft = std::to_string(o.CropLeft);
  f.edtCropRight = std::to_string(o.CropRight);
  f.edtPadTop = std::to_string(o.PadTop);
  f.edtPadBottom = std::to_string(o.PadBottom);
  f.edtPadLeft = std::to_string(o.PadLeft);
  f.edtPadRight = std::to_string(o.PadRight);
  f.edtRotate = std::to_string(o.RotateValue);
  f.cboFrameSize = o.VideoFrameSize;
  f.edtStartTime = o.StartTime;
  f.edtEndTime = o.EndTime;
  f.trbBrightness = o.BrightnessValue;
  f.trbContrast = o.ContrastValue;
  f.trbSaturation = o.SaturationValue;
}

// The result is a suffix and need not begin with a dot: PSP and iPod files are both MP4, and the
// added word keeps their names apart.
std::string OutputExtension(const TOutputForm& form) {
  std::string ext = "." + LowerCase(Item(TOutputFormats, form.grpFormats));
  if (ext == ".psp") return "_psp.mp4";
  if (ext == ".ipod") return "_ipod.mp4";
  if (ext == ".rm10") return "_rv10.rm";
  if (ext == ".rm20") return "_rv20.rm";
  // The size test is needed because a lone "." from an unknown format would be found in the list
  // too. DVD gives "_", the norm in lower case, then "_dvd.mpg".
  if (ext.size() > 1 && std::string(".vcd.svcd.dvd").find(ext) != std::string::npos)
    return "_" + LowerCase(Item(TNormItems, form.grpNorm)) + "_" + ext.substr(1) + ".mpg";
  return ext;
}

// Tries base + ext, then "(1)", "(2)" and so on. If clip.mp4 is claimed by the callback and
// clip(1).mp4 exists, the result without overwrite is clip(2).mp4. An empty result means no name
// was found, and TEncoderJob::SetJob refuses it.
std::string ChooseOutputName(const std::string& base, const std::string& ext,
                             const std::string& inputPath, bool overwrite, bool reserve,
                             const TOutputNameTaken& taken) {
  constexpr int kMaxNumber = 100000;
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::string name = n == 0 ? base + ext : base + "(" + std::to_string(n) + ")" + ext;
    // Tested before the overwrite choice, so a name claimed by the callback is passed over even
    // when existing files may be replaced.
    if (taken && taken(name)) continue;
    // Overwriting does not extend to the input: ffmpeg would destroy the file it is reading.
    if (SamePath(name, inputPath)) continue;
    const bool exists = Exists(name);
    if (exists && !overwrite) continue;
    if (exists) return name;
    if (!reserve) return name;
    // O_EXCL makes the check and the creation one step, so a file that appears after the test
    // above is not taken over. The empty file then holds the name until ffmpeg writes to it.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // A lost race moves on to the next number. Other errors, such as a missing folder, would hit
    // the next names as well, so the search ends.
    if (errno != EEXIST) return {};
  }
  return {};
}

// The choices go into local texts first, the format branch replaces those it must fix, and the
// options are appended afterwards. An empty text means that no option is written and ffmpeg
// decides. For a repeated option the later one counts.
TOutputOptions BuildOutputOptions(const TOutputForm& f, const TBuildSettings& s) {
  TOutputOptions out;
  std::vector<std::string>& a = out.Args;
  auto append = [&a](std::initializer_list<std::string> opt) { a.insert(a.end(), opt); };

  out.AudioHook = f.chkAudioHook;
  out.VideoInputHook = f.chkVideoInputHook;
  out.VideoOutputHook = f.chkVideoOutputHook;

  // Index 0 of a group stands for no choice. For channels the index is itself the count.
  std::string channels = f.grpAudioChannels > 0 ? std::to_string(f.grpAudioChannels) : "";
  std::string sampleRate = f.grpAudioSampleRate > 0 ? Item(TSampleRateItems, f.grpAudioSampleRate) : "";
  std::string frameSize = f.cboFrameSize;
  std::string frameRate = f.grpFrameRate > 0 ? Item(TFrameRateItems, f.grpFrameRate) : "";
  std::string audioCodec = f.grpAudioCodec > 0 ? LowerCase(Item(TAudioCodecItems, f.grpAudioCodec)) : "";
  std::string videoCodec = f.grpVideoCodec > 0 ? LowerCase(Item(TVideoCodecItems, f.grpVideoCodec)) : "";

  append({"-b:a", f.edtAudioBitRate + "k"});
  append({"-b:v", f.edtVideoBitRate + "k"});
  if (f.chkAudioVolume) append({"-vol", f.edtAudioVolume});
  if (f.grpAspectRatio > 0) append({"-aspect", Item(TAspectRatioItems, f.grpAspectRatio)});
  // The length goes to the output, the start to BuildInputOptions: a clip from 2000000 to 7500000
  // gives "-t 5.5".
  if (ClipSet(f)) append({"-t", ShortSeconds(static_cast<double>(f.ClipEnd - f.ClipStart) / 1e6)});

  const std::string ext = "." + LowerCase(Item(TOutputFormats, f.grpFormats));
  if (ext == ".flv" || ext == ".swf") {
    // An empty choice is replaced as well, so the source's own rate, perhaps 48000, does not reach
    // a format that cannot take it.
    if (sampleRate != "11025" && sampleRate != "22050" && sampleRate != "44100") sampleRate = "44100";
  } else if (ext == ".ogg") {
    audioCodec = "libvorbis";
    videoCodec = "libtheora";
  } else if (ext == ".psp") {
    // The PSP muxer wants a video and an audio stream; audio alone goes into plain MP4.
    if (f.Input.VideoStream >= 0) append({"-f", "psp"});
    // Codecs, size and rates replace the user's choice here; the iPod branch keeps a chosen frame
    // rate and sample rate.
    videoCodec = "mpeg4";
    audioCodec = s.AacEncoder;
    frameSize = "320x240";
    sampleRate = "24000";
    frameRate = "15000/1001";
  } else if (ext == ".ipod") {
    videoCodec = "mpeg4";
    audioCodec = s.AacEncoder;
    frameSize = "320x240";
    if (frameRate.empty()) frameRate = "15000/1001";
  } else if (ext == ".rm10") {
    videoCodec = "rv10";
  } else if (ext == ".rm20") {
    videoCodec = "rv20";
  } else if (ext == ".webm") {
    append({"-f", "webm"});
    videoCodec = "libvpx";
    audioCodec = "libvorbis";
  } else if (ext == ".wmv") {
    videoCodec = "wmv2";
    audioCodec = "wmav2";
  } else if (ext == ".mkv") {
    videoCodec = "libx264";
  } else if (ext == ".wma") {
    append({"-vn"});
    audioCodec = "wmav2";
  } else if (ext == ".ac3") {
    // The raw AC-3 file takes AC-3 audio only.
    audioCodec = "ac3";
  } else if (ext == ".3gp") {
    channels = "1";
    sampleRate = "8000";
    // Comes after the general "-b:a" above and so overrides the bit rate from the form.
    append({"-b:a", "12.2k"});
    frameSize = "128x96";
    // 3GP audio: the AMR encoder is not part of every FFmpeg build, AAC is.
    audioCodec = "aac";
  } else if (std::string(".vcd.svcd.dvd").find(ext) != std::string::npos) {
    // Norm 1 turns "dvd" into "pal-dvd" and norm 2 into "ntsc-dvd"; any other norm leaves the
    // plain name.
    std::string target = ext == ".vcd" ? "vcd" : ext == ".svcd" ? "svcd" : "dvd";
    if (f.grpNorm == 1) target = "pal-" + target;
    if (f.grpNorm == 2) target = "ntsc-" + target;
    append({"-target", target});
  }

  if (!channels.empty()) append({"-ac", channels});
  if (!sampleRate.empty()) append({"-ar", sampleRate});
  if (!frameRate.empty()) append({"-r", frameRate});

  // The list shows format names, but ffmpeg wants the encoder's name here; the same holds for xvid
  // and x264 below.
  if (audioCodec == "mp3") audioCodec = "libmp3lame";
  if (!audioCodec.empty()) append({"-c:a", audioCodec});
  // Older FFmpeg builds refuse their own AAC encoder without this; libfaac does not need it.
  if (audioCodec == "aac") append({"-astrict", "experimental"});

  if (videoCodec == "xvid") videoCodec = "libxvid";
  if (videoCodec == "x264") videoCodec = "libx264";
  if (videoCodec == "divx") {
    // Cleared so that the general "-c:v" below is not written a second time with a name ffmpeg
    // does not know.
    videoCodec.clear();
    append({"-c:v", "mpeg4"});
    // The DIVX tag is valid only in these containers; MP4 and 3GP refuse it.
    if (ext == ".avi" || ext == ".mkv" || ext == ".mov") append({"-tag:v", "DIVX"});
    append({"-vstrict", "unofficial"});
    // A chosen rate has already been written above; this one fills in just when there was none.
    if (frameRate.empty()) append({"-r", "15000/1001"});
  }
  if (!videoCodec.empty()) append({"-c:v", videoCodec});

  // The order of the chain changes the picture: crop and pad count in source pixels, so they come
  // before the scaling.
  std::string chain;
  const bool video = f.Input.VideoStream >= 0;
  if (f.chkCrop && video) {
    std::string t = BuildCropFilter(f);
    if (!t.empty()) AppendFilter(chain, t);
  }
  if (f.chkPad && video) {
    std::string t = BuildPadFilter(f);
    if (!t.empty()) AppendFilter(chain, t);
  }
  if (!frameSize.empty() && frameSize != "Auto" && video) {
    std::string size = frameSize;
    size_t x = size.find('x');
    // Turns "320x240" into "320:240", the form the scale filter is given.
    if (x != std::string::npos) size[x] = ':';
    AppendFilter(chain, "scale=" + size);
  }
  if (f.chkVertFlip) AppendFilter(chain, "vflip");
  if (f.chkHoriFlip) AppendFilter(chain, "hflip");
  if (f.chkDeinterlace) AppendFilter(chain, "yadif");
  if (f.chkNegate) AppendFilter(chain, "negate");
  if (f.chkRotate) AppendFilter(chain, "rotate=" + std::to_string(IntOr(f.edtRotate, 45)));
  if (f.chkBrightness || f.chkContrast) {
    // One filter carries both values, so an unticked one gets its neutral setting: contrast 20
    // alone gives "eq=brightness=0.00:contrast=1.20".
    const int32_t b = f.chkBrightness ? f.trbBrightness : 0;
    const int32_t c = f.chkContrast ? f.trbContrast : 0;
    AppendFilter(chain, "eq=brightness=" + ScaleText(b, 0) + ":contrast=" + ScaleText(c, 100));
  }
  if (f.chkSaturation) AppendFilter(chain, "hue=h=0:s=" + ScaleText(f.trbSaturation, 100));
  // Must come last: it wraps the chain into a labelled graph ending in "[out]", to which
  // AppendFilter could no longer add.
  if (f.chkWaterMark) chain = BuildWatermarkFilter(s.AppFolder, chain);
  if (!chain.empty()) append({"-vf", chain});

  if (videoCodec == "libx264" && s.ProcessorCount > 1)
    append({"-threads", std::to_string(s.ProcessorCount)});
  append({"-sn"});

  const std::string outExt = OutputExtension(f);
  const std::string input = f.Input.FileName;
  // A chosen folder is joined directly to the name and must end with a slash: "/out/" and
  // "/in/clip.avi" give "/out/clip".
  const std::string base = f.edtOutPath == SameAsInput
                               ? WithoutExtension(input)
                               : f.edtOutPath + WithoutExtension(NamePart(input));
  out.FileName = ChooseOutputName(base, outExt, input, f.chkOverwrite, s.ReserveOutput, s.Taken);
  return out;
}

TInputOptions BuildInputOptions(const TOutputForm& f) {
  TInputOptions in;
  in.FileName = f.Input.FileName;
  // Standing before "-i", this names the demuxer instead of letting ffmpeg detect it.
  if (!f.Input.ForcedFormat.empty()) in.Args.insert(in.Args.end(), {"-f", f.Input.ForcedFormat});
  if (ClipSet(f)) {
    int64_t start = f.ClipStart;
    // "-ss" before "-i" counts from the start of the input, so a negative first position is added
    // to the distance: start 2000000 with first frame -500000 gives 2500000, written as "2.5".
    if (f.FirstFramePos != std::numeric_limits<int64_t>::max() && f.FirstFramePos < 0)
      start -= f.FirstFramePos;
    in.Args.insert(in.Args.end(), {"-ss", ShortSeconds(static_cast<double>(start) / 1e6)});
  }
  const std::string fmt = LowerCase(Item(TOutputFormats, f.grpFormats));
  // The empty test is needed because an empty text is found in any string. For these audio formats
  // the input's video is not read at all.
  if (!fmt.empty() && std::string("aac ac3 mp2 mp3 wav wma").find(fmt) != std::string::npos)
    in.Args.push_back("-vn");
  return in;
}
