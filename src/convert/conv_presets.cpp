/*
 * Holds the built-in conversion presets, overlays them with values from the settings file, and
 * maps the rows of the target-format box to preset numbers. LoadConvertPresets fills
 * ConvertFmtInfos in table order, and a preset's 1-based position there is the ConvID that
 * ConvertFmtAt looks up. FillConvertFmtCombo needs the groups and presets loaded first; it writes
 * one key to PresetKeys for each row it adds. SelectConvertFmtRow later turns a row back into a
 * key, stores it in OutputSelFmt and derives ConvID from it.
 */
#include "convert/conv_presets.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "platform/ini_profile_file.h"
#include "platform/number_text.h"
#include "tasks/app_folders.h"
#include "tasks/options.h"

// Presets store positions in this list, so the order must not change: 21 is "MP3" and 8 is "MP4".
const std::vector<std::string> TOutputFormats = {
    "VCD", "DVD", "3GP", "AVI", "FLV", "iPod", "MKV", "MOV", "MP4", "OGG", "PSP", "RM10",
    "RM20", "SWF", "WMV", "WebM", "M1V", "M2V", "AAC", "AC3", "MP2", "MP3", "WAV", "WMA"};
const std::vector<std::string> TNormItems = {"Auto", "PAL", "NTSC"};
const std::vector<std::string> TAudioChannelItems = {"Auto", "Mono", "Stereo"};
const std::vector<std::string> TSampleRateItems = {"Auto", "8000", "11025", "22050", "44100"};
const std::vector<std::string> TFrameSizeItems = {
    "Auto - Original", "128x96 - sqcif", "176x144 - qcif", "352x288 - cif", "704x576 - 4cif",
    "160x120 - qqvga", "320x240 - qvga", "640x480 - vga", "800x600 - svga", "1024x768 - xga",
    "1600x1200 - uxga", "2048x1536 - qxga", "1280x1024 - sxga", "2560x2048 - qsxga", "5120x4096 - hsxga",
    "852x480 - wvga", "1366x768 - wxga", "1600x1024 - wsxga", "1920x1200 - wuxga", "2560x1600 - woxga",
    "3200x2048 - wqsxga", "3840x2400 - wquxga", "6400x4096 - whsxga", "7680x4800 - whuxga", "320x200 - cga",
    "640x350 - ega", "852x480 - hd480", "1280x720 - hd720", "1920x1080 - hd1080", "480x320 - 480x320"};

std::string FrameSizeOfItem(const std::string& item) {
  // Only exact entries are accepted, so a size typed by hand gives an empty result. "852x480 -
  // wvga" gives "852x480".
  if (std::find(TFrameSizeItems.begin(), TFrameSizeItems.end(), item) == TFrameSizeItems.end()) return {};
  if (item == TFrameSizeItems.front()) return "Auto";
  return item.substr(0, item.find(" - "));
}
const std::vector<std::string> TFrameRateItems = {"Auto", "10", "15", "25", "30"};
const std::vector<std::string> TAspectRatioItems = {"Auto", "4:3", "16:9", "37:20", "47:20"};
const std::vector<std::string> TAudioCodecItems = {"Auto", "AAC", "AC3", "FLAC", "MP3"};
const std::vector<std::string> TVideoCodecItems = {"Auto", "DivX", "XviD", "X264"};

std::vector<TConvertFmtGroup> ConvertFmtGroups;
int32_t ConvertFmtGroupQuan = 0;
std::vector<TConvertFmtInfo> ConvertFmtInfos;
int32_t ConvertFmtInfoQuan = 0;
std::vector<std::string> PresetKeys;

namespace {

// Format, AudioEnc and VideoEnc are indexes into TOutputFormats, TAudioCodecItems and
// TVideoCodecItems. Key becomes the prefix of the preset's keys in the settings file, so changing
// it loses the values stored there.
struct PresetRow {
  const char* Key;
  int32_t Group;
  const char* Caption;
  int32_t Format, AudioEnc, VideoEnc;
  const char* FrameSize;
  int32_t VideoKbps, AudioKbps;
};

// Row order decides the preset numbers, and with them the saved keys such as "2_10" for iPhone,
// the tenth row. A row put in the middle would make saved selections point to other presets.
constexpr PresetRow kPresets[] = {
    {"MP3CD", 0, "MP3 CD Quality(128 Kbps)", 21, 4, 0, "Auto", 200, 128},
    {"MP3HighQuality", 0, "MP3 High Quality(160 Kbps)", 21, 4, 0, "Auto", 200, 160},
    {"AudioOnlyAppleTV", 0, "Audio Only: Apple TV(SampleRate:44100; 192 Kbps)", 21, 4, 0, "Auto",
     200, 192},
    {"AC3", 0, "AC3(SampleRate:48000; 256 Kbps)", 19, 4, 0, "Auto", 200, 256},
    {"AAC", 0, "AAC(SampleRate:44100; 112 Kbps)", 18, 1, 0, "Auto", 200, 256},
    {"OGG", 0, "OGG(SampleRate:44100; 128K Kbps)", 9, 0, 0, "Auto", 200, 128},
    {"WMA", 0, "WMA(SampleRate:44100; 128K Kbps)", 23, 0, 0, "Auto", 200, 128},
    {"MP2", 0, "MP2(SampleRate:44100; 128K Kbps)", 20, 0, 0, "Auto", 200, 128},
    {"WAV", 0, "WAV(SampleRate:44100; 1400K Kbps)", 22, 0, 0, "Auto", 200, 1400},
    {"iPhone", 1, "iPhone Video(MPEG-4 MP4)", 8, 1, 1, "640x360", 5560, 128},
    {"iPad", 1, "iPad Video(MPEG-4 MP4)", 8, 1, 1, "768x576", 5000, 128},
    {"iPod", 1, "iPod Video(Apple Quick Time MOV)", 7, 1, 1, "320x180", 2500, 128},
    {"PSP", 1, "PSP Video(H.264 MP4)", 10, 1, 1, "368x206", 3000, 128},
    {"CellPhone", 1, "Cell Phone(H.263 3GP)", 2, 0, 1, "352x198", 2000, 128},
    {"WMV", 1, "Windows Media Video(v.7 WMV)", 14, 1, 2, "320x240", 2000, 128},
    {"AVI", 1, "XVid MPEG-4 Codec (AVI)", 3, 0, 2, "640x360", 3000, 128},
    {"MKV", 1, "Matroska Video(MKV)", 6, 0, 2, "640x360", 3000, 128},
};

// Fields not set here keep the defaults of TConvertOptions.
TConvertOptions BuiltInOptions(const PresetRow& p) {
  TConvertOptions o;
  o.OutputFormat = p.Format;
  o.AudioEncoder = p.AudioEnc;
  o.VideoEncoder = p.VideoEnc;
  o.VideoFrameSize = p.FrameSize;
  o.BitrateVideo = p.VideoKbps;
  o.BitrateAudio = p.AudioKbps;
  // Video presets get index 4 of TFrameRateItems, which is "30"; audio presets get 0, "Auto".
  o.VideoFrameRate = p.Group == 0 ? 0 : 4;
  o.AspectRatio = 0;
  return o;
}

// Reads the file-backed fields of one preset into `cur`.
class PresetReader {
 public:
  // The reader keeps references to the ini file and the default block, so both must outlive it.
  // Section and key are copied.
  PresetReader(const IniProfileFile& ini, const std::string& section, const std::string& key,
               const TConvertOptions& def)
      : ini_(ini), section_(section), key_(key), def_(def) {}

  // Builds the key from preset and word, such as "MP3CD-AudioChannel". There are two fallbacks:
  // defText stands in for a missing key, while text that is no 32-bit integer gives the built-in
  // value. The number's range is not checked against its item list here.
  void Int(const char* word, int32_t TConvertOptions::*field, TConvertOptions& cur,
           const std::string& defText) {
    std::string text = ini_.ReadString(section_, key_ + "-" + word, defText);
    cur.*field = sqtext::ParseInt32(sqtext::Trim(text)).value_or(def_.*field);
  }
  void Int(const char* word, int32_t TConvertOptions::*field, TConvertOptions& cur) {
    Int(word, field, cur, std::to_string(def_.*field));
  }
  void Flag(const char* word, uint8_t TConvertOptions::*field, TConvertOptions& cur) {
    std::string text = ini_.ReadString(section_, key_ + "-" + word, std::to_string(def_.*field));
    // Only "0" clears the flag; other text, "no" included, sets it.
    cur.*field = sqtext::Trim(text) == "0" ? 0 : 1;
  }
  void Text(const char* word, std::string TConvertOptions::*field, TConvertOptions& cur) {
    cur.*field = sqtext::Trim(ini_.ReadString(section_, key_ + "-" + word, def_.*field));
  }

 private:
  const IniProfileFile& ini_;
  std::string section_, key_;
  const TConvertOptions& def_;
};

}  // namespace

std::string PresetSettingsPath() { return UserDataFolder + PresetSettingsName; }

// The position in this list gives the first part of the row keys: Audio is "1_", Video "2_". The
// GroupID values must match the Group column of kPresets.
void InitConvertFmtGroups() {
  ConvertFmtGroups = {{0, "Audio"}, {1, "Video"}};
  ConvertFmtGroupQuan = 2;
}

void LoadConvertPresets() { LoadConvertPresets(PresetSettingsPath()); }

void LoadConvertPresets(const std::string& settingsPath) {
  // The ini object is built either way but read only when the file exists, so without one the
  // current options equal the built-in ones.
  const bool haveFile = RegularFileExists(settingsPath);
  IniProfileFile ini(haveFile ? settingsPath : std::string("/nonexistent/settings.ini"));
  for (const PresetRow& p : kPresets) {
    // The count rises first and then serves as the 1-based FmtID. Loading appends, so a second
    // call without FreeConvertPresets would number its presets from 18.
    ++ConvertFmtInfoQuan;
    ConvertFmtInfos.resize(static_cast<size_t>(ConvertFmtInfoQuan));
    // This reference holds only until the next resize, which may move the whole table. The same
    // goes for pointers taken from ConvertFmtAt.
    TConvertFmtInfo& f = ConvertFmtInfos.back();
    f.FmtGroupID = p.Group;
    f.FmtID = ConvertFmtInfoQuan;
    f.FmtCaption = p.Caption;
    f.FmtKey = p.Key;
    f.DefaultOptions = BuiltInOptions(p);
    // Starting from a full copy of the defaults keeps the built-in value of each field that is not
    // read below, such as OutputFormat.
    f.CurOptions = f.DefaultOptions;
    if (haveFile) {
      TConvertOptions& c = f.CurOptions;
      // Audio presets read only the audio fields from their own section; their bitrates stay built
      // in.
      const bool video = p.Group != 0;
      PresetReader r(ini, video ? "VideoConverter" : "AudioConverter", p.Key, f.DefaultOptions);
      r.Int("AudioChannel", &TConvertOptions::AudioChannel, c);
      r.Int("AudioSampleRate", &TConvertOptions::AudioSampleRate, c);
      r.Flag("AdjustVolume", &TConvertOptions::AdjustVolume, c);
      r.Int("VolumeValue", &TConvertOptions::VolumeValue, c);
      // An existing file without the key gives the cell-phone preset the AAC encoder.
      if (std::string(p.Key) == "CellPhone")
        r.Int("AudioEncoder", &TConvertOptions::AudioEncoder, c, "1");
      else
        r.Int("AudioEncoder", &TConvertOptions::AudioEncoder, c);
      if (video) {
        r.Int("VideoEncoder", &TConvertOptions::VideoEncoder, c);
        r.Text("VideoFrameSize", &TConvertOptions::VideoFrameSize, c);
        r.Int("VideoFrameRate", &TConvertOptions::VideoFrameRate, c);
        r.Int("AspectRatio", &TConvertOptions::AspectRatio, c);
        r.Int("Bitrate-Video", &TConvertOptions::BitrateVideo, c);
        r.Int("Bitrate-Audio", &TConvertOptions::BitrateAudio, c);
      }
    }
    f.Overwrite = 0;
    f.OutputFolder = "<same as input>";
  }
}

TConvertFmtInfo* ConvertFmtAt(int32_t convId) {
  // Count and table are separate globals, so both bounds are checked. ConvID 0 gives nullptr.
  if (convId < 1 || convId > ConvertFmtInfoQuan ||
      static_cast<size_t>(convId) > ConvertFmtInfos.size())
    return nullptr;
  return &ConvertFmtInfos[static_cast<size_t>(convId - 1)];
}

// The count must go back to 0 together with the table, or the next load would resize to the old
// count plus one and number its presets wrongly. Pointers from ConvertFmtAt are invalid
// afterwards.
void FreeConvertPresets() {
  ConvertFmtInfos.clear();
  ConvertFmtInfoQuan = 0;
  ConvertFmtGroups.clear();
  ConvertFmtGroupQuan = 0;
  PresetKeys.clear();
  OutputSelFmt.clear();
}

void FillConvertFmtCombo(TFmtComboFill& box) {
  box.DropDownCount = 10;
  bool found = false;
  const std::string sel = OutputSelFmt.Get();
  for (size_t gi = 0; gi < ConvertFmtGroups.size(); ++gi) {
    const TConvertFmtGroup& g = ConvertFmtGroups[gi];
    // A group without a caption adds no header, presets or keys, yet still uses up its number, so
    // the keys of later groups do not shift.
    if (g.GroupCaption.empty()) continue;
    const std::string gKey = std::to_string(gi + 1);
    box.Rows.push_back({g.GroupCaption, 0, 0});
    // Second part 0 marks a group header. Rows and keys grow in step, so a row number indexes both
    // when both start empty.
    PresetKeys.push_back(gKey + "_0");
    for (size_t pi = 0; pi < ConvertFmtInfos.size(); ++pi) {
      const TConvertFmtInfo& f = ConvertFmtInfos[pi];
      if (f.FmtGroupID != g.GroupID) continue;
      // The second part is the position in the whole table, not within the group. The first video
      // preset is "2_10", because nine audio presets come before it.
      const std::string key = gKey + "_" + std::to_string(pi + 1);
      box.Rows.push_back({f.FmtCaption, 2, 0});
      PresetKeys.push_back(key);
      if (key == sel) {
        box.SelectedRow = static_cast<int32_t>(box.Rows.size() - 1);
        found = true;
      }
    }
  }
  // A match leaves ConvID as it is; only a missing or outdated selection falls back to the first
  // preset.
  if (!found) ConvID = 1;
}

int32_t ConvIdOfKey(const std::string& key) {
  size_t us = key.find('_');
  // "2_10" gives 10, and so does a plain "10".
  std::string num = us == std::string::npos ? key : key.substr(us + 1);
  return sqtext::ParseInt32(num).value_or(1);
}

int32_t SelectConvertFmtRow(int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= PresetKeys.size()) return -1;
  auto isGroup = [](const std::string& k) {
    size_t us = k.find('_');
    return us != std::string::npos && k.substr(us + 1) == "0";
  };
  // Choosing the "Video" header, row 10, moves on to row 11 with key "2_10", so ConvID becomes 10.
  // A header that is the last row has nothing to move to and changes nothing.
  if (isGroup(PresetKeys[static_cast<size_t>(row)])) {
    if (static_cast<size_t>(row) + 1 >= PresetKeys.size()) return -1;
    ++row;
  }
  const std::string& key = PresetKeys[static_cast<size_t>(row)];
  OutputSelFmt = key;
  ConvID = ConvIdOfKey(key);
  return row;
}
