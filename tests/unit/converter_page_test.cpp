#include <gtest/gtest.h>

#include <string>

#include "app/convert/conv_settings.h"
#include "app/convert/converter_page.h"
#include "convert/conv_presets.h"
#include "tasks/options.h"
#include "test_env.h"

namespace {

class ConverterPage : public ::testing::Test {
 protected:
  void SetUp() override { FreeConvertPresets(); }
  void TearDown() override {
    FreeConvertPresets();
    ConvID = 0;
  }
};

TEST_F(ConverterPage, TargetRowsFollowTheComboFill) {
  OutputSelFmt = "2_12";
  const TConvertTargetRows rows = LoadConvertTargets();
  TFmtComboFill fill;
  PresetKeys.clear();
  FillConvertFmtCombo(fill);
  ASSERT_EQ(rows.Captions.size(), fill.Rows.size());
  for (size_t i = 0; i < fill.Rows.size(); ++i)
    EXPECT_EQ(rows.Captions[i], std::string(static_cast<size_t>(fill.Rows[i].Indent) * 2, ' ') + fill.Rows[i].Caption);
  EXPECT_EQ(rows.SelectedRow, 13);
  EXPECT_EQ(rows.DropDownCount, fill.DropDownCount);
  // The first show builds the presets afresh: the keys are those of one fill.
  EXPECT_EQ(PresetKeys.size(), fill.Rows.size());
  EXPECT_EQ(SelectConvertTarget(10), 11);
  EXPECT_EQ(ConvID, 10);
}

TEST_F(ConverterPage, PresetImageFollowsTheSelectedPresetsGroup) {
  EXPECT_FALSE(SelectedPresetImage()) << "no presets yet";
  LoadConvertTargets();
  struct Case {
    int32_t ConvId;
    const char* Bitmap;  // nullptr: none
  };
  const Case cases[] = {{0, nullptr}, {1, "OutputAudio"}, {10, "OutputVideo"}, {ConvertFmtInfoQuan + 1, nullptr}};
  for (const Case& c : cases) {
    ConvID = c.ConvId;
    const auto image = SelectedPresetImage();
    ASSERT_EQ(image.has_value(), c.Bitmap != nullptr) << c.ConvId;
    if (!image) continue;
    EXPECT_STREQ(image->Bitmap, c.Bitmap);
    EXPECT_STREQ(image->Caption, ConvertFmtAt(c.ConvId)->FmtGroupID == 0 ? "Audio" : "Video");
  }
}

// The settings dialog's view: what the logic did to it.
class RecordingSettingsView : public ConvSettingsView {
 public:
  TConvSettingsControls Controls() const override {
    TConvSettingsControls c;
    c.AudioChannel = 2;
    c.Volume = "300";
    c.VideoBitRate = "1";
    c.AudioBitRate = "1";
    return c;
  }
  void SetControls(const TConvSettingsControls&) override { ++Calls; }
  void ShowVideoPanel(bool) override { ++Calls; }
  void SetOuterHeight(int32_t) override { ++Calls; }
  void Close() override { ++Closes; }
  void ShowError(const std::string&) override { ++Calls; }
  int Calls = 0;
  int Closes = 0;
};

TEST_F(ConverterPage, SettingsDialogWithoutAPresetChangesNothingAndStaysOpen) {
  InitConvertFmtGroups();
  LoadConvertPresets("");
  const std::string file = sqtest::MakeTempDir("settings") + "/settings.ini";
  sqtest::WriteFile(file, "[AudioConverter]\n");
  const TConvertOptions before = ConvertFmtAt(1)->CurOptions;
  for (const int32_t id : {0, -1}) {
    SCOPED_TRACE(id);
    ConvID = id;
    RecordingSettingsView view;
    ConvSettingsFormShow(view);
    ConvSettingsButtDefaultClick(view);
    ConvSettingsButtSaveClick(view, file);
    EXPECT_EQ(view.Calls, 0);
    EXPECT_EQ(view.Closes, 0);
    EXPECT_EQ(sqtest::ReadFile(file), "[AudioConverter]\n");
    EXPECT_EQ(ConvertFmtAt(1)->CurOptions.AudioChannel, before.AudioChannel);
    EXPECT_EQ(ConvertFmtAt(1)->CurOptions.VolumeValue, before.VolumeValue);
  }
  // With a preset the same Save stores, writes and closes.
  ConvID = 1;
  RecordingSettingsView view;
  ConvSettingsButtSaveClick(view, file);
  EXPECT_EQ(view.Closes, 1);
  EXPECT_EQ(ConvertFmtAt(1)->CurOptions.VolumeValue, 300);
  EXPECT_NE(sqtest::ReadFile(file).find("-VolumeValue=300"), std::string::npos);
}

}  // namespace
