/*
 * Connects the converter page to the preset, folder and option code, mostly by passing calls on.
 * LoadConvertTargets rebuilds the presets and turns the combo rows into plain captions; later
 * calls use the selection held in ConvID, which is shared with the settings dialog.
 */
#include "app/convert/converter_page.h"

#include "convert/conv_presets.h"
#include "platform/ascii_text.h"
#include "tasks/app_folders.h"
#include "tasks/options.h"

TConvertTargetRows LoadConvertTargets() {
  PresetKeys.clear();
  InitConvertFmtGroups();
  LoadConvertPresets();
  TFmtComboFill fill;
  FillConvertFmtCombo(fill);
  TConvertTargetRows rows;
  // Indentation is made of blanks in the caption itself: Indent 2 puts four blanks before the
  // text.
  for (const TFmtComboRow& r : fill.Rows)
    rows.Captions.push_back(std::string(static_cast<size_t>(r.Indent) * 2, ' ') + r.Caption);
  rows.SelectedRow = fill.SelectedRow;
  rows.DropDownCount = fill.DropDownCount;
  return rows;
}

int32_t SelectConvertTarget(int32_t row) { return SelectConvertFmtRow(row); }

std::optional<TConvertPresetImage> SelectedPresetImage() {
  const TConvertFmtInfo* p = ConvertFmtAt(ConvID);
  if (p == nullptr) return std::nullopt;
  // Group 0 holds the audio presets; every other group gets the video image.
  if (p->FmtGroupID == 0) return TConvertPresetImage{"OutputAudio", "Audio"};
  return TConvertPresetImage{"OutputVideo", "Video"};
}

bool SelectConvertDestFolder(void* owner, const std::string& start, std::string& box, ConverterView& view) {
  const std::string from = sqtext::Trim(start);
  return ChooseConvertOutputFolder(owner, from.empty() ? UserDataFolder : from, box, view);
}

void OpenConvertDestFolder(const std::string& boxText) { OpenConvertFolder(boxText); }

void SetConvertOverwrite(bool on) { ConvOverwrite = on; }

void CancelReadFileInfo() { ReadInfoCancelled = true; }

const std::vector<std::string>& ConvertItems(TConvertItems list) {
  switch (list) {
    case TConvertItems::OutputFormats: return TOutputFormats;
    case TConvertItems::Norms: return TNormItems;
    case TConvertItems::AudioChannels: return TAudioChannelItems;
    case TConvertItems::SampleRates: return TSampleRateItems;
    case TConvertItems::FrameRates: return TFrameRateItems;
    case TConvertItems::AspectRatios: return TAspectRatioItems;
    case TConvertItems::AudioCodecs: return TAudioCodecItems;
    case TConvertItems::VideoCodecs: return TVideoCodecItems;
    // Frame sizes are returned after the switch, so the function has a result on every path, even
    // for a value outside the enum.
    case TConvertItems::FrameSizes: break;
  }
  return TFrameSizeItems;
}

std::string FrameSizeOfListItem(const std::string& item) { return FrameSizeOfItem(item); }

std::string ClipPositionText(const TOutputForm& form) { return FormatMicroseconds(form.CurrentPos); }
