/*
 * Checks how the convert form becomes ffmpeg arguments. A test builds a form with FormFor, changes
 * some controls, and compares the text, filter chain or file name that BuildInputOptions and
 * BuildOutputOptions make from it. Tables of cases cover formats and filters, while the naming
 * test works on real files in a temporary folder, where each step depends on the files left by the
 * ones before. The last tests cover time and path formatting and loading a preset into the form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "convert/ffmpeg_options.h"
#include "test_env.h"

namespace {

// An audio-only input or one with a 640x480 video stream.
TOutputForm FormFor(bool video, int32_t format) {
  TOutputForm f;
  TMediaInfo in;
  in.FileName = "/data/in/song.wav";
  // Stream indexes, with -1 for "none". With video present the video is stream 0 and the audio
  // stream 1.
  in.AudioStream = video ? 1 : 0;
  in.VideoStream = video ? 0 : -1;
  in.VideoWidth = video ? 640 : 0;
  in.VideoHeight = video ? 480 : 0;
  AttachDecoder(f, in);
  f.grpFormats = format;
  return f;
}

// Settings with as little outside effect as possible: one processor keeps -threads out of the
// text, and without ReserveOutput a build only works out a name and creates no file.
TBuildSettings Plain(uint32_t cpus = 1) {
  TBuildSettings s;
  s.AppFolder = "/opt/sq/";
  s.ProcessorCount = cpus;
  s.ReserveOutput = false;
  return s;
}

// Values of grpFormats, the position of the format in the form's list. They have to follow that
// list, and the gaps are formats not used here.
constexpr int32_t kVCD = 0, kDVD = 1, k3GP = 2, kAVI = 3, kFLV = 4, kIPOD = 5, kMKV = 6, kMOV = 7,
                  kMP4 = 8, kOGG = 9, kPSP = 10, kRM10 = 11, kWMV = 14, kWEBM = 15, kAAC = 18,
                  kAC3 = 19, kMP3 = 21, kWAV = 22, kWMA = 23;

// Compares the whole option text, so order counts too: the bit rates come first and -sn last. The
// format may overrule the controls: WMV takes wmav2 and wmv2 whatever codecs are chosen, and FLV
// turns a rate of 8000 into 44100 but leaves 22050.
TEST(ConvertOptions, OptionTextPerFormatAndControls) {
  struct Case {
    const char* What;
    bool Video;
    int32_t Format;
    // Changes the form after FormFor has filled it, so a case names only the controls it is about.
    std::function<void(TOutputForm&)> Set;
    const char* Text;
  };
  const std::vector<Case> cases = {
      {"nothing chosen", false, kWAV, [](TOutputForm&) {}, " -b:a 64k -b:v 200k -sn"},
      {"mp3 encoder", false, kMP3, [](TOutputForm& f) { f.grpAudioCodec = 4; f.edtAudioBitRate = "128"; },
       " -b:a 128k -b:v 200k -c:a libmp3lame -sn"},
      {"aac encoder", false, kAAC, [](TOutputForm& f) { f.grpAudioCodec = 1; },
       " -b:a 64k -b:v 200k -c:a aac -astrict experimental -sn"},
      {"channels, rate, volume, aspect", false, kMP3,
       [](TOutputForm& f) { f.grpAudioChannels = 1; f.grpAudioSampleRate = 3; f.chkAudioVolume = true;
                            f.edtAudioVolume = "512"; f.grpAspectRatio = 2; },
       " -b:a 64k -b:v 200k -vol 512 -aspect 16:9 -ac 1 -ar 22050 -sn"},
      {"bit rate text passes as it stands", false, kMP3, [](TOutputForm& f) { f.edtVideoBitRate = "abc"; },
       " -b:a 64k -b:v abck -sn"},
      {"flv auto rate", false, kFLV, [](TOutputForm&) {}, " -b:a 64k -b:v 200k -ar 44100 -sn"},
      {"flv 8000 becomes 44100", false, kFLV, [](TOutputForm& f) { f.grpAudioSampleRate = 1; },
       " -b:a 64k -b:v 200k -ar 44100 -sn"},
      {"flv 22050 stays", false, kFLV, [](TOutputForm& f) { f.grpAudioSampleRate = 3; },
       " -b:a 64k -b:v 200k -ar 22050 -sn"},
      {"ogg", false, kOGG, [](TOutputForm&) {}, " -b:a 64k -b:v 200k -c:a libvorbis -c:v libtheora -sn"},
      {"wma", false, kWMA, [](TOutputForm&) {}, " -b:a 64k -b:v 200k -vn -c:a wmav2 -sn"},
      {"ac3 carries ac3 audio", false, kAC3, [](TOutputForm& f) { f.grpAudioCodec = 4; },
       " -b:a 64k -b:v 200k -c:a ac3 -sn"},
      {"wmv", true, kWMV, [](TOutputForm& f) { f.grpAudioCodec = 1; f.grpVideoCodec = 2; },
       " -b:a 64k -b:v 200k -c:a wmav2 -c:v wmv2 -sn"},
      {"webm", true, kWEBM, [](TOutputForm&) {}, " -b:a 64k -b:v 200k -f webm -c:a libvorbis -c:v libvpx -sn"},
      {"rm10", true, kRM10, [](TOutputForm&) {}, " -b:a 64k -b:v 200k -c:v rv10 -sn"},
      {"psp", true, kPSP, [](TOutputForm& f) { f.grpVideoCodec = 1; },
       " -b:a 64k -b:v 200k -f psp -ar 24000 -r 15000/1001 -c:a aac -astrict experimental -c:v mpeg4 "
       "-vf \"scale=320:240\" -sn"},
      {"psp of audio alone is plain mp4", false, kPSP, [](TOutputForm&) {},
       " -b:a 64k -b:v 200k -ar 24000 -r 15000/1001 -c:a aac -astrict experimental -c:v mpeg4 -sn"},
      {"ipod keeps a chosen rate", true, kIPOD, [](TOutputForm& f) { f.grpFrameRate = 3; },
       " -b:a 64k -b:v 200k -r 25 -c:a aac -astrict experimental -c:v mpeg4 -vf \"scale=320:240\" -sn"},
      {"3gp with aac audio", true, k3GP, [](TOutputForm& f) { f.grpVideoCodec = 1; f.grpFrameRate = 4; },
       " -b:a 64k -b:v 200k -b:a 12.2k -ac 1 -ar 8000 -r 30 -c:a aac -astrict experimental -c:v mpeg4 "
       "-vstrict unofficial -vf \"scale=128:96\" -sn"},
      {"divx in avi without rate", true, kAVI, [](TOutputForm& f) { f.grpVideoCodec = 1; },
       " -b:a 64k -b:v 200k -c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001 -sn"},
      {"divx in mov", true, kMOV, [](TOutputForm& f) { f.grpVideoCodec = 1; f.grpFrameRate = 4; },
       " -b:a 64k -b:v 200k -r 30 -c:v mpeg4 -tag:v DIVX -vstrict unofficial -sn"},
      {"divx in mp4 has no tag", true, kMP4, [](TOutputForm& f) { f.grpVideoCodec = 1; f.grpFrameRate = 4; },
       " -b:a 64k -b:v 200k -r 30 -c:v mpeg4 -vstrict unofficial -sn"},
      {"xvid", true, kAVI, [](TOutputForm& f) { f.grpVideoCodec = 2; }, " -b:a 64k -b:v 200k -c:v libxvid -sn"},
      {"mkv is x264, threads on one cpu none", true, kMKV, [](TOutputForm& f) { f.grpVideoCodec = 2; },
       " -b:a 64k -b:v 200k -c:v libx264 -sn"},
      {"dvd pal", true, kDVD, [](TOutputForm& f) { f.grpNorm = 1; }, " -b:a 64k -b:v 200k -target pal-dvd -sn"},
      {"vcd auto", true, kVCD, [](TOutputForm&) {}, " -b:a 64k -b:v 200k -target vcd -sn"},
      {"vcd ntsc", true, kVCD, [](TOutputForm& f) { f.grpNorm = 2; }, " -b:a 64k -b:v 200k -target ntsc-vcd -sn"},
  };
  for (const Case& c : cases) {
    TOutputForm f = FormFor(c.Video, c.Format);
    c.Set(f);
    EXPECT_EQ(BuildOutputOptions(f, Plain()).OptionText(), c.Text) << c.What;
  }
}

// Filters are joined in a fixed order, whatever order the controls were set in, and each works on
// the result of the one before. Crop comes ahead of pad, so the pad size starts from the cropped
// picture.
TEST(ConvertOptions, FilterChainInOrder) {
  struct Case {
    const char* What;
    bool Video;
    std::function<void(TOutputForm&)> Set;
    const char* Chain;  // "" = no -vf
  };
  // The crop case has 640x480 with top 10, left 4 and an unreadable right, taken as 0: 640-4 = 636
  // and 480-10 = 470, at offset 4:10. In the pad case a top of 5 is rounded to 4, so the height is
  // 470+4 = 474. Sliders are hundredths: brightness 50 gives 0.50, while contrast counts from 1,
  // so 100 gives 2.00. A rotation that is no number falls back to 45.
  const std::vector<Case> cases = {
      {"scale", true, [](TOutputForm& f) { f.cboFrameSize = "640x360"; }, "scale=640:360"},
      {"auto size", true, [](TOutputForm& f) { f.cboFrameSize = "Auto"; }, ""},
      {"crop", true,
       [](TOutputForm& f) { f.chkCrop = true; f.edtCropTop = "10"; f.edtCropLeft = "4"; f.edtCropRight = "x"; },
       "crop=636:470:4:10"},
      {"crop all zero", true, [](TOutputForm& f) { f.chkCrop = true; }, ""},
      {"pad after crop, rounded even", true,
       [](TOutputForm& f) { f.chkCrop = true; f.edtCropTop = "10"; f.chkPad = true; f.edtPadTop = "5"; f.edtPadLeft = "-3"; },
       "crop=640:470:0:10,pad=638:474:-2:4:blue"},
      {"audio input gets no crop, pad or scale", false,
       [](TOutputForm& f) { f.chkCrop = true; f.edtCropTop = "10"; f.chkPad = true; f.edtPadTop = "4";
                            f.cboFrameSize = "320x240"; f.chkVertFlip = true; f.chkNegate = true; },
       "vflip,negate"},
      {"flips, deinterlace, negate, rotate", true,
       [](TOutputForm& f) { f.chkVertFlip = f.chkHoriFlip = f.chkDeinterlace = f.chkNegate = f.chkRotate = true;
                            f.edtRotate = " 30 "; },
       "vflip,hflip,yadif,negate,rotate=30"},
      {"rotate not a number", true, [](TOutputForm& f) { f.chkRotate = true; f.edtRotate = "a"; }, "rotate=45"},
      {"brightness only", true, [](TOutputForm& f) { f.chkBrightness = true; f.trbBrightness = 50; },
       "eq=brightness=0.50:contrast=1.00"},
      {"both colour values", true,
       [](TOutputForm& f) { f.chkBrightness = f.chkContrast = true; f.trbBrightness = -20; f.trbContrast = 100; },
       "eq=brightness=-0.20:contrast=2.00"},
      {"saturation", true, [](TOutputForm& f) { f.chkSaturation = true; f.trbSaturation = -100; }, "hue=h=0:s=0.00"},
      {"watermark alone", true, [](TOutputForm& f) { f.chkWaterMark = true; },
       "movie=/opt/sq/watermark.png [watermark]; [in] [watermark] overlay=main_w-overlay_w-10:10 [out]"},
      {"watermark after a chain", true, [](TOutputForm& f) { f.chkWaterMark = true; f.chkHoriFlip = true; },
       "movie=/opt/sq/watermark.png [watermark]; [in] hflip, [watermark] overlay=main_w-overlay_w-10:10 [out]"},
  };
  for (const Case& c : cases) {
    TOutputForm f = FormFor(c.Video, kAVI);
    c.Set(f);
    const TOutputOptions out = BuildOutputOptions(f, Plain());
    std::string chain;
    // Comparing i + 1 with the size keeps the read of the following argument in range and avoids
    // wrapping below zero on an empty list. Without -vf the chain stays empty.
    for (size_t i = 0; i + 1 < out.Args.size(); ++i)
      if (out.Args[i] == "-vf") chain = out.Args[i + 1];
    EXPECT_EQ(chain, c.Chain) << c.What;
    EXPECT_EQ(out.Args.back(), "-sn") << c.What;
  }
}

// An entry of the frame-size list puts its size, or "Auto", into the frame-size box, whose
// text the builder reads.
TEST(ConvertOptions, FrameSizeListEntries) {
  ASSERT_EQ(TFrameSizeItems.size(), 30u);
  struct {
    const char* item;
    // The size is the part before " - ". Text without that separator gives an empty size, even if
    // it looks like one, as "640x480" does.
    const char* size;
  } cases[] = {{"Auto - Original", "Auto"}, {"128x96 - sqcif", "128x96"},  {"1280x720 - hd720", "1280x720"},
               {"480x320 - 480x320", "480x320"}, {"640x480", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FrameSizeOfItem(c.item), c.size) << c.item;
  // Runs the whole list through the builder, so an entry the builder cannot read as a size shows
  // up here.
  for (const std::string& item : TFrameSizeItems) {
    TOutputForm f = FormFor(true, kAVI);
    f.cboFrameSize = FrameSizeOfItem(item);
    const std::string text = BuildOutputOptions(f, Plain()).OptionText();
    if (f.cboFrameSize == "Auto") {
      EXPECT_EQ(text.find("scale="), std::string::npos) << text;
      continue;
    }
    std::string scale = "scale=" + f.cboFrameSize;
    // The list writes 128x96 where the filter wants 128:96. Each entry other than Auto must hold
    // an "x", as the result of find is used directly as an index.
    scale[scale.find('x')] = ':';
    EXPECT_NE(text.find(scale), std::string::npos) << item << ": " << text;
  }
}

TEST(ConvertOptions, ThreadsOnlyForX264OnSeveralProcessors) {
  // MKV uses libx264 without a codec being chosen. AVI gets there through codec 3, and with codec
  // 2, libxvid, the four processors make no difference.
  TOutputForm f = FormFor(true, kMKV);
  EXPECT_EQ(BuildOutputOptions(f, Plain(4)).OptionText(), " -b:a 64k -b:v 200k -c:v libx264 -threads 4 -sn");
  f.grpFormats = kAVI;
  f.grpVideoCodec = 3;
  EXPECT_EQ(BuildOutputOptions(f, Plain(4)).OptionText(), " -b:a 64k -b:v 200k -c:v libx264 -threads 4 -sn");
  f.grpVideoCodec = 2;
  EXPECT_EQ(BuildOutputOptions(f, Plain(4)).OptionText(), " -b:a 64k -b:v 200k -c:v libxvid -sn");
}

TEST(ConvertOptions, InputOptions) {
  struct Case { int32_t Format; bool Forced; const char* Text; };
  // The input has video, so -vn comes from the audio-only target format. OGG does not get it,
  // since its output carries a theora video stream. A forced input format goes in front.
  const Case cases[] = {{kMP3, false, " -vn"}, {kWAV, false, " -vn"}, {kAC3, false, " -vn"},
                        {kWMA, true, " -f mp3 -vn"}, {kAVI, false, ""}, {kOGG, false, ""},
                        {kIPOD, false, ""}};
  for (const Case& c : cases) {
    TOutputForm f = FormFor(true, c.Format);
    if (c.Forced) f.Input.ForcedFormat = "mp3";
    TInputOptions in = BuildInputOptions(f);
    EXPECT_EQ(in.OptionText(), c.Text) << c.Format;
    EXPECT_EQ(in.FileName, "/data/in/song.wav");
  }
  // A clip only counts when the box is enabled and the end is later than the start.
  TOutputForm f = FormFor(true, kAVI);
  // This box alone does nothing. The start and end, in microseconds, count only once
  // chkCutClipEnabled is set as well.
  f.chkCutClip = true;
  f.ClipStart = 1500000;
  f.ClipEnd = 4000000;
  EXPECT_EQ(BuildInputOptions(f).OptionText(), "");
  f.chkCutClipEnabled = true;
  EXPECT_EQ(BuildInputOptions(f).OptionText(), " -ss 1.5");
  // The clip is split over both sides: the start goes before the input as -ss, the length after it
  // as -t, here 4000000 - 1500000 = 2.5 seconds.
  EXPECT_EQ(BuildOutputOptions(f, Plain()).OptionText(), " -b:a 64k -b:v 200k -t 2.5 -sn");
  // The position of the first frame is subtracted from the start: 1500000 + 500000 gives 2
  // seconds.
  f.FirstFramePos = -500000;
  EXPECT_EQ(BuildInputOptions(f).OptionText(), " -ss 2");
}

TEST(ConvertOptions, OutputExtensions) {
  struct Case { int32_t Format, Norm; const char* Ext; };
  // Device and disc formats add a suffix before the extension, because several of them share .mp4
  // or .mpg. The norm is part of it only for the disc formats, with 0 written as "auto".
  const Case cases[] = {{kMP3, 0, ".mp3"},       {kDVD, 1, "_pal_dvd.mpg"}, {kVCD, 0, "_auto_vcd.mpg"},
                        {kPSP, 0, "_psp.mp4"},   {kIPOD, 0, "_ipod.mp4"},   {kRM10, 0, "_rv10.rm"},
                        {kWEBM, 0, ".webm"},     {k3GP, 0, ".3gp"},         {kMKV, 0, ".mkv"}};
  for (const Case& c : cases) {
    TOutputForm f = FormFor(true, c.Format);
    f.grpNorm = c.Norm;
    EXPECT_EQ(OutputExtension(f), c.Ext);
  }
}

// The steps build on each other: each file written or reserved takes a name away from the builds
// after it, so their order cannot be changed.
TEST(ConvertOptions, OutputNamesAreNumberedNeverTheInputAndReserved) {
  const std::string dir = sqtest::MakeTempDir("names");
  const std::string input = dir + "/b.wav";
  sqtest::WriteFile(input, "RIFF");
  TOutputForm f = FormFor(false, kMP3);
  f.Input.FileName = input;
  TBuildSettings s = Plain();

  EXPECT_EQ(BuildOutputOptions(f, s).FileName, dir + "/b.mp3");
  sqtest::WriteFile(dir + "/b.mp3", "x");
  EXPECT_EQ(BuildOutputOptions(f, s).FileName, dir + "/b(1).mp3");
  sqtest::WriteFile(dir + "/b(1).mp3", "x");
  EXPECT_EQ(BuildOutputOptions(f, s).FileName, dir + "/b(2).mp3");
  // Overwrite gives the plain name again although b.mp3 and b(1).mp3 both exist.
  f.chkOverwrite = true;
  EXPECT_EQ(BuildOutputOptions(f, s).FileName, dir + "/b.mp3");

  // The same format in the same folder: the input is never the output, overwrite or not.
  f.grpFormats = kWAV;
  EXPECT_EQ(BuildOutputOptions(f, s).FileName, dir + "/b(1).wav");

  // Into the output folder, which keeps its trailing "/".
  f.grpFormats = kMP3;
  f.chkOverwrite = false;
  const std::string out = sqtest::MakeTempDir("outdir") + "/";
  f.edtOutPath = out;
  EXPECT_EQ(BuildOutputOptions(f, s).FileName, out + "b.mp3");

  // A name another job holds is passed over; a reserved name exists at once.
  s.ReserveOutput = true;
  // Stands for the names of other jobs. b.mp3 is not on the disk yet, so this callback alone
  // pushes the result on to b(1).mp3.
  s.Taken = [&](const std::string& p) { return p == out + "b.mp3"; };
  const std::string first = BuildOutputOptions(f, s).FileName;
  EXPECT_EQ(first, out + "b(1).mp3");
  EXPECT_TRUE(sqtest::Exists(first));
  s.Taken = nullptr;
  // With the callback gone b.mp3 is free and gets reserved by this very call, so the same call
  // repeated finds b.mp3 and b(1).mp3 present and moves on to b(2).mp3.
  EXPECT_EQ(BuildOutputOptions(f, s).FileName, out + "b.mp3");
  EXPECT_EQ(BuildOutputOptions(f, s).FileName, out + "b(2).mp3");
}

TEST(ConvertOptions, TimesAndEscapes) {
  EXPECT_EQ(FormatMicroseconds(0), "00:00:00.000");
  // The int64_t factor is needed: 3723004 milliseconds times 1000 is more than a 32-bit int can
  // hold.
  EXPECT_EQ(FormatMicroseconds(((1 * 3600 + 2 * 60 + 3) * 1000 + 4) * int64_t{1000}), "01:02:03.004");
  // Hours are padded to two digits but not cut to two.
  EXPECT_EQ(FormatMicroseconds(int64_t{100} * 3600 * 1000000), "100:00:00.000");
  EXPECT_EQ(ShortSeconds(2.5), "2.5");
  EXPECT_EQ(ShortSeconds(12), "12");
  EXPECT_EQ(EscapeFilterPath("/a b/w.png"), "/a b/w.png");
  // Read without the C++ escaping, the colon gets two backslashes, the quote three, and the comma,
  // brackets and semicolon one each. ffmpeg removes escapes once for the filter graph and once
  // more for the filter's own arguments.
  EXPECT_EQ(EscapeFilterPath("/x:y/it's,[1];.png"), "/x\\\\:y/it\\\\\\'s\\,\\[1\\]\\;.png");
}

TEST(ConvertOptions, PresetBlockLoadsIntoTheForm) {
  TConvertOptions o;
  o.OutputFormat = kMKV;
  o.AudioChannel = 1;
  o.VideoFrameSize = "640x360";
  o.BitrateVideo = 3000;
  o.Rotate = 1;
  o.RotateValue = 90;
  o.SaturationValue = -5;
  TOutputForm f;
  // Numbers become the text of the edit boxes and the flag a checked box, so 3000 arrives as
  // "3000", the form the option builder reads.
  LoadOptionsIntoForm(f, o);
  EXPECT_EQ(f.grpFormats, kMKV);
  EXPECT_EQ(f.grpAudioChannels, 1);
  EXPECT_EQ(f.cboFrameSize, "640x360");
  EXPECT_EQ(f.edtVideoBitRate, "3000");
  EXPECT_TRUE(f.chkRotate);
  EXPECT_EQ(f.edtRotate, "90");
  EXPECT_EQ(f.trbSaturation, -5);
  // The preset above sets neither a start time nor an output folder, so these two boxes show their
  // placeholder text.
  EXPECT_EQ(f.edtStartTime, "N/A");
  EXPECT_EQ(f.edtOutPath, "<same as input>");
}

}  // namespace
