#pragma once
// Conversion presets: the two preset groups, the seventeen built-in presets with their built-in
// and current option blocks, the preset settings file and the rows of a target-format box.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

// One option block. Enumerations are item indexes of their lists (0 "Auto").
struct TConvertOptions {
  int32_t OutputFormat = 21;     // TOutputFormats index
  int32_t Norm = 0;              // Auto, PAL, NTSC
  int32_t AudioChannel = 2;      // Auto, Mono, Stereo
  int32_t AudioSampleRate = 4;   // Auto, 8000, 11025, 22050, 44100
  uint8_t AdjustVolume = 0;
  int32_t VolumeValue = 256;     // 256 leaves the level as it is
  std::string VideoFrameSize = "Auto";
  int32_t VideoFrameRate = 0;    // Auto, 10, 15, 25, 30
  int32_t AspectRatio = 0;       // Auto, 4:3, 16:9, 37:20, 47:20
  int32_t BitrateVideo = 200;    // kbit/s
  int32_t BitrateAudio = 128;    // kbit/s
  uint8_t Crop = 0;
  int32_t CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
  uint8_t Pad = 0;
  int32_t PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  std::string StartTime = "N/A";
  std::string EndTime = "N/A";
  uint8_t CutClip = 0;
  int32_t AudioEncoder = 0;      // Auto, AAC, AC3, FLAC, MP3
  int32_t VideoEncoder = 0;      // Auto, DivX, XviD, X264
  uint8_t VideoInputHook = 0, VideoOutputHook = 0, AudioHook = 0;
  uint8_t VertFlip = 0, HoriFlip = 0, WaterMark = 0, Deinterlace = 0, Negate = 0;
  uint8_t Rotate = 0;
  int32_t RotateValue = 45;
  uint8_t Brightness = 0;
  int32_t BrightnessValue = 0;   // -100..100
  uint8_t Contrast = 0;
  int32_t ContrastValue = 0;
  uint8_t Saturation = 0;
  int32_t SaturationValue = 0;

  bool operator==(const TConvertOptions&) const = default;
};

struct TConvertFmtGroup {
  int32_t GroupID = 0;           // 0 audio, 1 video
  std::string GroupCaption;      // empty: the group is not shown
};

struct TConvertFmtInfo {
  int32_t FmtGroupID = 0;
  int32_t FmtID = 0;             // 1-based position in ConvertFmtInfos
  std::string FmtCaption;
  std::string FmtKey;            // prefix of the preset's keys in the settings file
  TConvertOptions DefaultOptions;
  TConvertOptions CurOptions;
  uint8_t Overwrite = 0;
  std::string OutputFolder;
};

// Item lists of the option enumerations, in index order.
extern const std::vector<std::string> TOutputFormats;   // "VCD" ... "WMA"
extern const std::vector<std::string> TNormItems;
extern const std::vector<std::string> TAudioChannelItems;
extern const std::vector<std::string> TSampleRateItems;
extern const std::vector<std::string> TFrameRateItems;
extern const std::vector<std::string> TAspectRatioItems;
extern const std::vector<std::string> TAudioCodecItems;
extern const std::vector<std::string> TVideoCodecItems;
// The frame-size list beside the frame-size box: "Auto - Original", "128x96 - sqcif", ...
extern const std::vector<std::string> TFrameSizeItems;
// The frame-size text an entry of that list puts into the box: the size before " - ", "Auto"
// for the first entry; empty for a text that is no entry.
std::string FrameSizeOfItem(const std::string& item);

extern std::vector<TConvertFmtGroup> ConvertFmtGroups;
extern int32_t ConvertFmtGroupQuan;
extern std::vector<TConvertFmtInfo> ConvertFmtInfos;
extern int32_t ConvertFmtInfoQuan;
// One key per row of the target-format box, in row order ("1_0", "1_1", ...).
extern std::vector<std::string> PresetKeys;

// Name of the preset settings file below the user data folder.
inline constexpr const char* PresetSettingsName = "Data/settings.ini";
std::string PresetSettingsPath();

void InitConvertFmtGroups();
// Appends the seventeen presets and fills their current blocks from the settings file.
void LoadConvertPresets();
// The same with the file named (an empty name or a missing file: built-in values only).
void LoadConvertPresets(const std::string& settingsPath);
// The preset at the 1-based number, nullptr outside the table.
TConvertFmtInfo* ConvertFmtAt(int32_t convId);
// Frees the tables and clears OutputSelFmt (program end, tests).
void FreeConvertPresets();

// One row of a target-format box.
struct TFmtComboRow {
  std::string Caption;
  int32_t Indent = 0;
  int32_t Image = 0;
};
struct TFmtComboFill {
  std::vector<TFmtComboRow> Rows;
  int32_t SelectedRow = -1;      // -1: no row selected
  int32_t DropDownCount = 10;
};
// Appends the rows to `box` and their keys to PresetKeys, selects the row of OutputSelFmt and
// sets ConvID to 1 when no preset row matched.
void FillConvertFmtCombo(TFmtComboFill& box);

// ConvID of a row key: the number after the first "_" (the whole text without one), 1 when not
// a number.
int32_t ConvIdOfKey(const std::string& key);
// Row-select rule of both target boxes: a group row moves on to the next row. Sets
// OutputSelFmt and ConvID and returns the row finally selected (-1 when out of range).
int32_t SelectConvertFmtRow(int32_t row);
