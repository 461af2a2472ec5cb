#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/converter.h"
#include "convert/ffmpeg_progress.h"
#include "tasks/task_record.h"
#include "convert/media_probe.h"
#include "test_env.h"

namespace {

TEST(ConvertProbe, FileSizeLines) {
  struct Case { int64_t Bytes; const char* Line; };
  const Case cases[] = {{0, "File Size: 0 Byte"},
                        {900, "File Size: 900 Byte"},
                        {1024, "File Size: 1024 Byte"},
                        {2048, "File Size: 2.00 KB"},
                        {13107200, "File Size: 12.50 MB"},
                        {int64_t{3} * 1073741824, "File Size: 3.00 GB"}};
  for (const Case& c : cases) EXPECT_EQ(FormatFileSizeLine(c.Bytes), c.Line);
  EXPECT_EQ(FormatDurationLine(NoTimestamp, NoTimestamp, 0), "Duration: N/A, bitrate: N/A");
  EXPECT_EQ(FormatDurationLine(3723004000, 0, 128000),
            "Duration: 01:02:03.004, start: 0.000000, bitrate: 128 kb/s");
}

TEST(ConvertProbe, InformationTextValues) {
  struct Case {
    const char* Text;
    bool Bare;
    int64_t Size;
    int32_t H, M, S;
  };
  const Case cases[] = {
      {"File Size: 12.50 MB\r\nDuration: 01:02:03.500, start: 0.0\r\n", false, 13107200, 1, 2, 3},
      {"File Size: 2.00 KB\r\n", false, 2048, 0, 0, 0},
      {"File Size: 900 Byte\r\n", false, 0, 0, 0, 0},
      {"File Size: 900 Byte\r\n", true, 900, 0, 0, 0},
      {"File Size: x MB\r\nDuration: N/A, bitrate: N/A\r\n", false, 0, 0, 0, 0},
      {"File Size: 1.00 GB\nDuration: 00:00:07.000\nFile Size: 1.00 KB\n", false, 1024, 0, 0, 7},
      {"Duration: 10:xx:05.1\r\n", false, 0, 10, 0, 5},
      {"Duration: 5", false, 0, 5, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TProbeTextValues v = ParseProbeInfoText(c.Text, c.Bare);
    EXPECT_EQ(v.FileSize, c.Size) << c.Text;
    EXPECT_EQ(v.Hours, c.H) << c.Text;
    EXPECT_EQ(v.Minutes, c.M) << c.Text;
    EXPECT_EQ(v.Seconds, c.S) << c.Text;
  }
  EXPECT_EQ((TProbeTextValues{0, 1, 2, 3}).DurationSeconds(), 3723);
}

TEST(ConvertProbe, ProgressBlocks) {
  const std::string out =
      "frame=1\nout_time_us=500000\nout_time=00:00:00.5\nprogress=continue\n"
      "out_time_us=N/A\nprogress=continue\r\n"
      "out_time_us=-7\nprogress=continue\n"
      "out_time_us=2000000\nprogress=end\n";
  // Whole, byte by byte, and in two pieces: the same blocks.
  for (size_t step : {out.size(), size_t{1}, size_t{37}}) {
    TFfmpegProgressReader r;
    std::vector<TProgressBlock> blocks;
    for (size_t i = 0; i < out.size(); i += step) r.Feed(std::string_view(out).substr(i, step), blocks);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].OutTimeUs, 500000);
    EXPECT_EQ(blocks[1].OutTimeUs, -1);
    EXPECT_EQ(blocks[2].OutTimeUs, -1);
    EXPECT_EQ(blocks[3].OutTimeUs, 2000000);
    EXPECT_FALSE(blocks[2].End);
    EXPECT_TRUE(blocks[3].End);
    EXPECT_TRUE(r.SawEnd());
  }
  // An overlong line is dropped whole; the reader goes on after it.
  TFfmpegProgressReader r;
  std::vector<TProgressBlock> blocks;
  r.Feed("out_time_us=" + std::string(5000, '1') + "\nprogress=continue\n", blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].OutTimeUs, -1);
  EXPECT_FALSE(r.SawEnd());
}

TEST(ConvertProbe, TaskListStatusTexts) {
  struct Case { int32_t State; double Progress; const char* Text; };
  const Case cases[] = {{ConvertStateValues::None, 0, ""},
                        {ConvertStateValues::Unset, 0, ""},
                        {ConvertStateValues::Converting, 12.5, "Converting ... (12.50%)"},
                        {ConvertStateValues::Converting, 100, "Converting ... (100.00%)"},
                        {ConvertStateValues::Finished, 100, "Convert Finished."},
                        {ConvertStateValues::Error, 0, "Convert Error."},
                        {ConvertStateValues::Cancelled, 0, "User Canceled."},
                        {ConvertStateValues::Waiting, 0, "Wait to Convert ..."}};
  for (const Case& c : cases) EXPECT_EQ(ConvertStatusText(c.State, c.Progress), c.Text);
}

// Media files made by ffmpeg.
class ConvertProbeFiles : public ::testing::Test {
 protected:
  static bool Make(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out);
    return sqtest::RunProgram(argv) == 0;
  }
};

TEST_F(ConvertProbeFiles, ReadsStreamsSizeAndDuration) {
  const std::string dir = sqtest::MakeTempDir("probe");
  const std::string video = dir + "/clip, one.mp4";
  const std::string audio = dir + "/song.mp3";
  SQ_REQUIRE_SYSTEM_PART(Make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-f", "lavfi",
                               "-i", "sine=duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"},
                              video),
                         "ffmpeg");
  ASSERT_TRUE(Make({"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "libmp3lame"}, audio));

  TMediaInfo v;
  ASSERT_TRUE(ProbeMedia(video, v));
  EXPECT_GE(v.VideoStream, 0);
  EXPECT_GE(v.AudioStream, 0);
  EXPECT_EQ(v.VideoWidth, 160);
  EXPECT_EQ(v.VideoHeight, 120);
  EXPECT_NEAR(static_cast<double>(v.Duration), 2e6, 2e5);
  TProbeTextValues tv = ParseProbeInfoText(v.InfoText, true);
  EXPECT_GT(tv.FileSize, 0);
  EXPECT_EQ(tv.Seconds, 2);

  TMediaInfo a;
  ASSERT_TRUE(ProbeMedia(audio, a));
  EXPECT_LT(a.VideoStream, 0);
  EXPECT_EQ(a.AudioStream, 0);
  EXPECT_EQ(ParseProbeInfoText(ProbeMediaFileInfo(audio), false).Seconds, 3);

  // Not there, not media, empty, a folder: no information.
  sqtest::WriteFile(dir + "/notes.txt", "just some words\n");
  sqtest::WriteFile(dir + "/empty.mp3", "");
  for (const std::string& bad : {dir + "/missing.mp3", dir + "/notes.txt", dir + "/empty.mp3", dir}) {
    TMediaInfo none;
    EXPECT_FALSE(ProbeMedia(bad, none)) << bad;
    EXPECT_EQ(ProbeMediaFileInfo(bad), "") << bad;
  }
}

}  // namespace
