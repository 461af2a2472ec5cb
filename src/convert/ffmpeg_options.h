#pragma once
// The output-options form as plain state, and the builder that turns it into the input and
// output options of one ffmpeg run. The options are an argument vector; OptionText renders the
// same vector in command-line form for display and tests. Main thread only.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "convert/conv_presets.h"

inline constexpr int64_t NoTimestamp = std::numeric_limits<int64_t>::min();
inline constexpr const char* SameAsInput = "<same as input>";

// What the media probe knows about an opened input.
struct TMediaInfo {
  std::string FileName;          // full path of the input
  std::string ForcedFormat;      // forced input format, empty for none
  std::string InfoText;          // lines with "File Size:" and "Duration:"
  int32_t VideoStream = -1;      // first video stream, negative when none
  int32_t AudioStream = -1;
  int32_t VideoWidth = 0, VideoHeight = 0;
  int64_t StartTime = NoTimestamp;  // microseconds
  int64_t Duration = NoTimestamp;   // microseconds
  int64_t FileSize = 0;
};

// The controls and per-file state of the output-options form.
struct TOutputForm {
  // Radio groups: item indexes.
  int32_t grpFormats = 21, grpNorm = 0, grpAudioChannels = 0, grpAudioSampleRate = 0;
  int32_t grpFrameRate = 0, grpAspectRatio = 0, grpAudioCodec = 0, grpVideoCodec = 0;
  // Edit boxes.
  std::string edtAudioVolume = "256", edtVideoBitRate = "200", edtAudioBitRate = "64";
  std::string edtCropTop = "0", edtCropBottom = "0", edtCropLeft = "0", edtCropRight = "0";
  std::string edtPadTop = "0", edtPadBottom = "0", edtPadLeft = "0", edtPadRight = "0";
  std::string edtRotate = "45", cboFrameSize = "Auto";
  std::string edtStartTime = "N/A", edtEndTime = "N/A";
  std::string edtOutPath = SameAsInput;
  // Check boxes.
  bool chkAudioVolume = false, chkCrop = false, chkPad = false;
  bool chkCutClip = false, chkCutClipEnabled = false;
  bool chkVideoInputHook = false, chkVideoOutputHook = false, chkAudioHook = false;
  bool chkVertFlip = false, chkHoriFlip = false, chkWaterMark = false, chkDeinterlace = false;
  bool chkNegate = false, chkRotate = false, chkBrightness = false, chkContrast = false;
  bool chkSaturation = false, chkOverwrite = false;
  // Sliders, -100..100.
  int32_t trbBrightness = 0, trbContrast = 0, trbSaturation = 0;
  // Attached input.
  TMediaInfo Input;
  std::string mmoAVFileInfo;
  int64_t CurrentPos = 0;
  int64_t Duration = 0;
  int64_t FirstFramePos = std::numeric_limits<int64_t>::max();
  int64_t ClipStart = std::numeric_limits<int64_t>::max();
  int64_t ClipEnd = NoTimestamp;
};

struct TInputOptions {
  std::string FileName;
  std::vector<std::string> Args;   // options before "-i"
  std::string OptionText() const;
};

struct TOutputOptions {
  std::string FileName;
  std::vector<std::string> Args;   // options before the output name
  bool AudioHook = false, VideoInputHook = false, VideoOutputHook = false;
  // " -b:a 128k -b:v 200k ... -sn"; a filter chain is shown in double quotes.
  std::string OptionText() const;
};

// Attaches a probed input: resets the clip state, takes the information text, the stream
// indexes and the duration.
void AttachDecoder(TOutputForm& form, const TMediaInfo& input);
// Loads an option block into the controls.
void LoadOptionsIntoForm(TOutputForm& form, const TConvertOptions& o);

// True for an output name that may not be used (one another job holds, say).
using TOutputNameTaken = std::function<bool(const std::string& path)>;

struct TBuildSettings {
  std::string AppFolder;           // where "watermark.png" lives
  uint32_t ProcessorCount = 1;
  std::string AacEncoder = "aac";  // PickAacEncoder()
  // When set, the chosen output name is reserved with an exclusive create (an empty file).
  bool ReserveOutput = true;
  TOutputNameTaken Taken;
};

TOutputOptions BuildOutputOptions(const TOutputForm& form, const TBuildSettings& settings);
TInputOptions BuildInputOptions(const TOutputForm& form);

// The output extension (".mp3", "_pal_dvd.mpg", "_psp.mp4", ...) the form's format gives.
std::string OutputExtension(const TOutputForm& form);
// The output name for a base and extension: base + ext, or base + "(N)" + ext for the first N
// that is free. A name is free when no other job holds it, it is not the input itself, and it
// does not exist (or overwrite is on). With `reserve` the name is created exclusively.
std::string ChooseOutputName(const std::string& base, const std::string& ext,
                             const std::string& inputPath, bool overwrite, bool reserve,
                             const TOutputNameTaken& taken);

// "libfaac" when the FFmpeg library knows that encoder, else "aac".
std::string PickAacEncoder();
// "hh:mm:ss.mmm"; hours are not wrapped.
std::string FormatMicroseconds(int64_t us);
uint32_t GetProcessorCount();
// A path escaped for a filter option value inside a filtergraph.
std::string EscapeFilterPath(const std::string& path);
// Shortest decimal form of a number of seconds ("1.5", "12").
std::string ShortSeconds(double seconds);
