#include <gtest/gtest.h>

#include <string>

#include "app/convert/converter_page.h"
#include "convert/conv_presets.h"
#include "tasks/options.h"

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

}  // namespace
