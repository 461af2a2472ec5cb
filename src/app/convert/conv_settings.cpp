/*
 * Moves converter settings between the preset chosen by ConvID, the dialog's controls and the
 * preset settings file. Showing the form loads the preset's current options, Default loads its
 * built-in ones into the controls only, and Save copies the controls back into the current options
 * and then into the file. The preset is looked up again in each of these steps, and nothing
 * happens when ConvID names none. A preset in group 0 is treated as audio, any other as video.
 */
#include "app/convert/conv_settings.h"

#include <sys/stat.h>

#include "convert/conv_presets.h"
#include "platform/ascii_text.h"
#include "platform/ini_profile_file.h"
#include "platform/number_text.h"
#include "tasks/options.h"

const char* const ConvSettingsFrameSizes[] = {
    "Auto",      "128x96",    "176x144",   "352x288",   "352x198",   "704x576",  "768x576",
    "160x120",   "320x240",   "320x180",   "368x206",   "640x360",   "640x480",  "800x600",
    "1024x768",  "1600x1200", "2048x1536", "1280x1024", "2560x2048", "5120x4096", "852x480",
    "1366x768",  "1600x1024", "1920x1200", "2560x1600", "3200x2048", "3840x2400", "6400x4096",
    "7680x4800", "320x200",   "640x350",   "852x480",   "1280x720",  "1920x1080"};
// Computed from the array, so a size added above is counted without further change.
const int32_t ConvSettingsFrameSizeQuan =
    static_cast<int32_t>(sizeof ConvSettingsFrameSizes / sizeof ConvSettingsFrameSizes[0]);

namespace {

TConvSettingsControls ControlsOf(const TConvertOptions& o) {
  TConvSettingsControls c;
  c.AudioChannel = o.AudioChannel;
  c.AdjustVolume = o.AdjustVolume != 0;
  c.Volume = std::to_string(o.VolumeValue);
  c.AudioCodec = o.AudioEncoder;
  c.SampleRate = o.AudioSampleRate;
  c.VideoCodec = o.VideoEncoder;
  c.FrameSize = o.VideoFrameSize;
  c.FrameRate = o.VideoFrameRate;
  c.AspectRatio = o.AspectRatio;
  c.VideoBitRate = std::to_string(o.BitrateVideo);
  c.AudioBitRate = std::to_string(o.BitrateAudio);
  return c;
}

// Text that does not parse as a number leaves the field as it was: with 256 stored, "300" gives
// 300 while "abc" keeps 256.
void ReadInt(const std::string& text, int32_t& field) {
  if (auto v = sqtext::ParseInt32(sqtext::Trim(text))) field = *v;
}

}  // namespace

std::string ConvSettingsFilePath() { return PresetSettingsPath(); }

void ConvSettingsFormShow(ConvSettingsView& view) {
  const TConvertFmtInfo* p = ConvertFmtAt(ConvID);
  if (p == nullptr) return;
  const bool video = p->FmtGroupID != 0;
  view.ShowVideoPanel(video);
  view.SetOuterHeight(video ? ConvSettingsVideoHeight : ConvSettingsAudioHeight);
  view.SetControls(ControlsOf(p->CurOptions));
}

// Only the controls change here. The current options keep their values until Save, so Cancel still
// discards the defaults.
void ConvSettingsButtDefaultClick(ConvSettingsView& view) {
  const TConvertFmtInfo* p = ConvertFmtAt(ConvID);
  if (p == nullptr) return;
  view.SetControls(ControlsOf(p->DefaultOptions));
}

void ConvSettingsButtSaveClick(ConvSettingsView& view, const std::string& settingsPath) {
  TConvertFmtInfo* p = ConvertFmtAt(ConvID);
  if (p == nullptr) return;
  const TConvSettingsControls c = view.Controls();
  // The reference points into the preset itself, so the options in memory change at once and stay
  // changed even if a file write below fails.
  TConvertOptions& o = p->CurOptions;
  o.AudioChannel = c.AudioChannel;
  o.AdjustVolume = c.AdjustVolume ? 1 : 0;
  ReadInt(c.Volume, o.VolumeValue);
  o.AudioEncoder = c.AudioCodec;
  o.AudioSampleRate = c.SampleRate;
  o.VideoEncoder = c.VideoCodec;
  o.VideoFrameSize = c.FrameSize;
  o.VideoFrameRate = c.FrameRate;
  o.AspectRatio = c.AspectRatio;
  ReadInt(c.VideoBitRate, o.BitrateVideo);
  ReadInt(c.AudioBitRate, o.BitrateAudio);

  struct stat st {};
  // An empty path, a missing file or a directory skips the writing; the settings then stay in
  // memory only and the dialog still closes.
  if (!settingsPath.empty() && ::stat(settingsPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    IniProfileFile ini(settingsPath);
    const bool video = p->FmtGroupID != 0;
    const std::string section = video ? "VideoConverter" : "AudioConverter";
    const std::string k = p->FmtKey;
    struct Key { const char* Suffix; std::string Value; bool VideoOnly; };
    // The values come from the stored options and not from the controls, so a number that could
    // not be parsed is written as the value that was kept. For a FmtKey of "abc", the frame size
    // goes under "abc-VideoFrameSize".
    const Key keys[] = {
        {"-AudioChannel", std::to_string(o.AudioChannel), false},
        {"-AdjustVolume", o.AdjustVolume ? "1" : "0", false},
        {"-VolumeValue", std::to_string(o.VolumeValue), false},
        {"-AudioEncoder", std::to_string(o.AudioEncoder), false},
        {"-AudioSampleRate", std::to_string(o.AudioSampleRate), false},
        {"-VideoEncoder", std::to_string(o.VideoEncoder), true},
        {"-VideoFrameSize", o.VideoFrameSize, true},
        {"-VideoFrameRate", std::to_string(o.VideoFrameRate), true},
        {"-AspectRatio", std::to_string(o.AspectRatio), true},
        {"-Bitrate-Video", std::to_string(o.BitrateVideo), true},
        {"-Bitrate-Audio", std::to_string(o.BitrateAudio), true},
    };
    for (const Key& key : keys) {
      // An audio preset writes the first five keys; the other six, the audio bit rate among them,
      // are for video presets only.
      if (key.VideoOnly && !video) continue;
      // The first failed write ends the save: later keys are not tried, and the return skips Close
      // so that the user can try again.
      if (!ini.WriteString(section, k + key.Suffix, key.Value)) {
        view.ShowError("Cannot write " + k + key.Suffix + " into " + settingsPath);
        return;
      }
    }
  }
  view.Close();
}

void ConvSettingsButtCancelClick(ConvSettingsView& view) { view.Close(); }
