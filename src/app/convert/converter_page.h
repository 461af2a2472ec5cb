#pragma once
// The converter page, its information panel and the converter's small windows without widgets:
// the target-format boxes, the preset image, the destination-folder buttons and the option
// lists. The windows implement ConverterView, drive TConverter and edit TOutputForm.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/converter.h"

// The rows of a target-format box; a caption is indented two blanks per level.
struct TConvertTargetRows {
  std::vector<std::string> Captions;
  int32_t SelectedRow = -1;  // -1: none
  int32_t DropDownCount = 10;
};
// First show of the main window: builds the presets afresh and gives the box's rows.
TConvertTargetRows LoadConvertTargets();
// A row chosen in either target box: a group row moves on to the next. The row finally
// selected, -1 when out of range.
int32_t SelectConvertTarget(int32_t row);

// The image of the selected preset beside the panel's box.
struct TConvertPresetImage {
  const char* Bitmap;   // "OutputAudio" or "OutputVideo"
  const char* Caption;  // "Audio" or "Video"
};
// None when no preset is selected.
std::optional<TConvertPresetImage> SelectedPresetImage();

// "Select ...": the folder browser starts at `start` trimmed, or at the user data folder when
// that is blank; the rest as ChooseConvertOutputFolder.
bool SelectConvertDestFolder(void* owner, const std::string& start, std::string& box, ConverterView& view);
// "Open Folder".
void OpenConvertDestFolder(const std::string& boxText);
// The page's "Overwrite existing file".
void SetConvertOverwrite(bool on);
// "Cancel" of the "Read File information" box.
void CancelReadFileInfo();

// The item lists of the converter's radio groups and frame-size list, in index order.
enum class TConvertItems {
  OutputFormats, Norms, AudioChannels, SampleRates, FrameRates, AspectRatios, AudioCodecs, VideoCodecs, FrameSizes
};
const std::vector<std::string>& ConvertItems(TConvertItems list);
// The frame-size text an entry of the frame-size list puts into the box; see FrameSizeOfItem.
std::string FrameSizeOfListItem(const std::string& item);
// The output options' clip position, "hh:mm:ss.mmm".
std::string ClipPositionText(const TOutputForm& form);
