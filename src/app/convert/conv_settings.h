#pragma once
// The converter settings dialog without widgets: it shows and edits the audio and video
// settings of the selected preset (ConvID), puts the built-in values back on Default, and on
// Save stores them into the preset's current block and writes them into the preset settings
// file when that file exists.
#include <cstdint>
#include <string>

// The dialog's eleven controls.
struct TConvSettingsControls {
  int32_t AudioChannel = 0;       // grpAudioChannels
  bool AdjustVolume = false;      // chkAudioVolume
  std::string Volume;             // edtAudioVolume
  int32_t AudioCodec = 0;         // grpAudioCodec
  int32_t SampleRate = 0;         // grpAudioSampleRate
  int32_t VideoCodec = 0;         // grpVideoCodec
  std::string FrameSize;          // cboFrameSize
  int32_t FrameRate = 0;          // grpFrameRate
  int32_t AspectRatio = 0;        // grpAspectRatio
  std::string VideoBitRate;       // edtVideoBitRate
  std::string AudioBitRate;       // edtAudioBitRate
};

class ConvSettingsView {
 public:
  virtual ~ConvSettingsView() = default;
  virtual TConvSettingsControls Controls() const = 0;
  virtual void SetControls(const TConvSettingsControls& c) = 0;
  virtual void ShowVideoPanel(bool visible) = 0;
  virtual void SetOuterHeight(int32_t pixels) = 0;
  virtual void Close() = 0;
  // A write into the settings file failed; the dialog stays open.
  virtual void ShowError(const std::string& text) = 0;
};

inline constexpr int32_t ConvSettingsAudioHeight = 240;
inline constexpr int32_t ConvSettingsVideoHeight = 470;

// The frame sizes of the dialog's list, in order.
extern const char* const ConvSettingsFrameSizes[];
extern const int32_t ConvSettingsFrameSizeQuan;

// The preset settings file, which Save writes into.
std::string ConvSettingsFilePath();

void ConvSettingsFormShow(ConvSettingsView& view);
void ConvSettingsButtDefaultClick(ConvSettingsView& view);
// settingsPath: the file written (nothing when it does not exist).
void ConvSettingsButtSaveClick(ConvSettingsView& view, const std::string& settingsPath);
void ConvSettingsButtCancelClick(ConvSettingsView& view);
