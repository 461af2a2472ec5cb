#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "convert/conv_presets.h"
#include "tasks/options.h"
#include "test_env.h"

namespace {

class ConvertPresets : public ::testing::Test {
 protected:
  void SetUp() override { FreeConvertPresets(); }
  void TearDown() override { FreeConvertPresets(); }

  // Builds the groups and the presets from a settings file with the given text ("" = none).
  void Load(const std::string& text, bool withFile = true) {
    std::string path;
    if (withFile) {
      path = sqtest::MakeTempDir("presets") + "/settings.ini";
      sqtest::WriteFile(path, text);
    }
    InitConvertFmtGroups();
    LoadConvertPresets(path);
  }
};

TEST_F(ConvertPresets, WithoutFileEveryPresetRunsOnItsBuiltInValues) {
  Load("", false);
  ASSERT_EQ(ConvertFmtInfoQuan, 17);
  ASSERT_EQ(ConvertFmtGroupQuan, 2);
  EXPECT_EQ(ConvertFmtGroups[1].GroupCaption, "Video");
  for (const TConvertFmtInfo& f : ConvertFmtInfos) {
    EXPECT_EQ(f.CurOptions, f.DefaultOptions) << f.FmtKey;
    EXPECT_EQ(f.OutputFolder, "<same as input>");
    EXPECT_EQ(f.DefaultOptions.VideoFrameRate, f.FmtGroupID == 0 ? 0 : 4) << f.FmtKey;
    EXPECT_EQ(f.DefaultOptions.AudioChannel, 2);
    EXPECT_EQ(f.DefaultOptions.AudioSampleRate, 4);
  }
  // Spot checks across the table: number, key, format, encoders, size, rates.
  struct Row { int32_t Id; const char* Key; int32_t Format, AEnc, VEnc; const char* Size; int32_t Vk, Ak; };
  const Row rows[] = {{1, "MP3CD", 21, 4, 0, "Auto", 200, 128},
                      {4, "AC3", 19, 4, 0, "Auto", 200, 256},
                      {9, "WAV", 22, 0, 0, "Auto", 200, 1400},
                      {10, "iPhone", 8, 1, 1, "640x360", 5560, 128},
                      {14, "CellPhone", 2, 0, 1, "352x198", 2000, 128},
                      {17, "MKV", 6, 0, 2, "640x360", 3000, 128}};
  for (const Row& r : rows) {
    const TConvertFmtInfo* f = ConvertFmtAt(r.Id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FmtID, r.Id);
    EXPECT_EQ(f->FmtKey, r.Key);
    EXPECT_EQ(f->DefaultOptions.OutputFormat, r.Format) << r.Key;
    EXPECT_EQ(f->DefaultOptions.AudioEncoder, r.AEnc) << r.Key;
    EXPECT_EQ(f->DefaultOptions.VideoEncoder, r.VEnc) << r.Key;
    EXPECT_EQ(f->DefaultOptions.VideoFrameSize, r.Size) << r.Key;
    EXPECT_EQ(f->DefaultOptions.BitrateVideo, r.Vk) << r.Key;
    EXPECT_EQ(f->DefaultOptions.BitrateAudio, r.Ak) << r.Key;
  }
  EXPECT_EQ(ConvertFmtAt(0), nullptr);
  EXPECT_EQ(ConvertFmtAt(18), nullptr);
}

TEST_F(ConvertPresets, FileValuesFillTheCurrentBlockOnly) {
  struct Check {
    const char* What;
    const char* File;
    int32_t Id;
    std::function<void(TConvertOptions&)> Change;
  };
  const std::vector<Check> checks = {
      {"channel 1", "[AudioConverter]\nMP3CD-AudioChannel=1\n", 1, [](TConvertOptions& o) { o.AudioChannel = 1; }},
      {"channel letters", "[AudioConverter]\nMP3CD-AudioChannel=abc\n", 1, [](TConvertOptions&) {}},
      {"channel empty", "[AudioConverter]\nMP3CD-AudioChannel=\n", 1, [](TConvertOptions&) {}},
      {"channel 9 unchecked", "[AudioConverter]\nMP3CD-AudioChannel= 9 \n", 1, [](TConvertOptions& o) { o.AudioChannel = 9; }},
      {"volume empty is on", "[AudioConverter]\nMP3CD-AdjustVolume=\n", 1, [](TConvertOptions& o) { o.AdjustVolume = 1; }},
      {"volume word is on", "[AudioConverter]\nMP3CD-AdjustVolume=yes\n", 1, [](TConvertOptions& o) { o.AdjustVolume = 1; }},
      {"volume 0 is off", "[AudioConverter]\nMP3CD-AdjustVolume=0\n", 1, [](TConvertOptions&) {}},
      {"frame size empty", "[VideoConverter]\niPhone-VideoFrameSize=\n", 10, [](TConvertOptions& o) { o.VideoFrameSize = ""; }},
      {"frame size text", "[VideoConverter]\niPhone-VideoFrameSize=1280x720\n", 10, [](TConvertOptions& o) { o.VideoFrameSize = "1280x720"; }},
      {"cell phone AAC by default", "[VideoConverter]\nAVI-AudioEncoder=0\n", 14, [](TConvertOptions& o) { o.AudioEncoder = 1; }},
      {"audio bit rate of an audio preset ignored", "[AudioConverter]\nMP3CD-Bitrate-Audio=64\n", 1, [](TConvertOptions&) {}},
      {"other group's section ignored", "[VideoConverter]\nMP3CD-AudioChannel=1\n", 1, [](TConvertOptions&) {}},
      {"video bit rates", "[VideoConverter]\nMKV-Bitrate-Video=800\nMKV-Bitrate-Audio=96\nMKV-AspectRatio=2\n", 17,
       [](TConvertOptions& o) { o.BitrateVideo = 800; o.BitrateAudio = 96; o.AspectRatio = 2; }},
  };
  for (const Check& c : checks) {
    FreeConvertPresets();
    Load(c.File);
    const TConvertFmtInfo* f = ConvertFmtAt(c.Id);
    ASSERT_NE(f, nullptr);
    TConvertOptions want = f->DefaultOptions;
    c.Change(want);
    EXPECT_EQ(f->CurOptions, want) << c.What;
    EXPECT_NE(&f->CurOptions, &f->DefaultOptions);
  }
  // The built-in block never takes a file value.
  FreeConvertPresets();
  Load("[AudioConverter]\nMP3CD-AudioChannel=1\n");
  EXPECT_EQ(ConvertFmtAt(1)->DefaultOptions.AudioChannel, 2);
}

TEST_F(ConvertPresets, ComboRowsKeysAndSelection) {
  struct Case {
    const char* SelFmt;
    int32_t ConvIdBefore;
    int32_t SelectedRow;
    int32_t ConvIdAfter;
  };
  const Case cases[] = {
      {"", 5, -1, 1},        {"2_12", 12, 13, 12}, {"1_12", 12, -1, 1},
      {"1_0", 1, -1, 1},     {"1_1", 1, 1, 1},     {"2_17", 17, 18, 17},
  };
  for (const Case& c : cases) {
    FreeConvertPresets();
    Load("", false);
    OutputSelFmt = c.SelFmt;
    ConvID = c.ConvIdBefore;
    TFmtComboFill box;
    FillConvertFmtCombo(box);
    ASSERT_EQ(box.Rows.size(), 19u);
    EXPECT_EQ(box.DropDownCount, 10);
    EXPECT_EQ(box.SelectedRow, c.SelectedRow) << c.SelFmt;
    EXPECT_EQ(ConvID, c.ConvIdAfter) << c.SelFmt;
  }
  EXPECT_EQ(PresetKeys.front(), "1_0");
  EXPECT_EQ(PresetKeys[10], "2_0");
  EXPECT_EQ(PresetKeys[13], "2_12");

  // A group without a caption gives no rows and no keys.
  FreeConvertPresets();
  Load("", false);
  ConvertFmtGroups[0].GroupCaption.clear();
  TFmtComboFill box;
  FillConvertFmtCombo(box);
  EXPECT_EQ(box.Rows.size(), 9u);
  EXPECT_EQ(box.Rows[0].Caption, "Video");
  EXPECT_EQ(box.Rows[1].Indent, 2);
  EXPECT_EQ(PresetKeys.size(), 9u);
}

TEST_F(ConvertPresets, SelectingARowSetsTheKeyAndPreset) {
  Load("", false);
  TFmtComboFill box;
  FillConvertFmtCombo(box);
  EXPECT_EQ(SelectConvertFmtRow(3), 3);
  EXPECT_EQ(OutputSelFmt.Get(), "1_3");
  EXPECT_EQ(ConvID, 3);
  // A group row moves on to the first preset of the group.
  EXPECT_EQ(SelectConvertFmtRow(10), 11);
  EXPECT_EQ(OutputSelFmt.Get(), "2_10");
  EXPECT_EQ(ConvID, 10);
  EXPECT_EQ(SelectConvertFmtRow(19), -1);
  EXPECT_EQ(ConvIdOfKey("2_x"), 1);
  EXPECT_EQ(ConvIdOfKey("7"), 7);
}

}  // namespace
