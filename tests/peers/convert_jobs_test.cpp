// Conversions end to end: tasks queued through the main window's messages, converted by the
// installed ffmpeg on the two encoder slots, outputs checked with ffprobe.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/stations/song_list_commands.h"
#include "convert/conv_presets.h"
#include "convert/converter.h"
#include "engine/http_download.h"
#include "hub_peer_fixture.h"
#include "peer_server.h"
#include "platform/main_window_queue.h"
#include "tasks/options.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace {

using sqtest::Exists;
using sqtest::MakeTempDir;

struct Probed {
  bool Ok = false;
  std::string Format;
  std::string Audio, Video;  // codec names, empty when there is no such stream
  double Duration = 0;
};

// What ffprobe reads from a file.
Probed FfProbe(const std::string& path) {
  Probed p;
  const std::string out = MakeTempDir("ffprobe") + "/out.txt";
  if (sqtest::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                          "format=format_name,duration:stream=codec_type,codec_name", path},
                         "", out) != 0)
    return p;
  const std::string text = sqtest::ReadFile(out);
  std::string name, type;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    auto value = [&line](const char* key) {
      const std::string k = std::string(key) + "=";
      return line.compare(0, k.size(), k) == 0 ? line.substr(k.size()) : std::string("\x01");
    };
    if (value("codec_name") != "\x01") name = value("codec_name");
    if (value("codec_type") != "\x01") type = value("codec_type");
    if (line == "[/STREAM]") {
      if (type == "audio" && p.Audio.empty()) p.Audio = name;
      if (type == "video" && p.Video.empty()) p.Video = name;
      name.clear();
      type.clear();
    }
    if (value("format_name") != "\x01") p.Format = value("format_name");
    if (value("duration") != "\x01") p.Duration = std::atof(value("duration").c_str());
  }
  p.Ok = !p.Format.empty();
  return p;
}

// Records each refresh: the conversion states of every task at that moment.
struct RecordingConverterView : ConverterView {
  std::vector<std::string> Memo;
  int32_t OutputFormat = 21;  // what the demo's options form is set to on OK
  bool FormOk = true;
  void AddMemoLine(const std::string& line) override { Memo.push_back(line); }
  bool ShowOutputOptions(TOutputForm& form) override {
    form.grpFormats = OutputFormat;
    return FormOk;
  }
  std::vector<std::vector<int32_t>> States;  // per refresh, task 1..n
  std::vector<std::pair<int32_t, double>> Progress;
  std::vector<std::string> Messages;
  bool Answer = true;
  void RefreshTask(int32_t taskNo) override {
    std::vector<int32_t> s;
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    for (int32_t i = 1; i <= DownTaskQuan.load(); ++i) s.push_back(TaskAt(i)->ConvertState);
    States.push_back(s);
    if (DownTaskInfo* t = TaskAt(taskNo); t && t->ConvertState == ConvertStateValues::Converting)
      Progress.emplace_back(taskNo, t->ReadProgress().ConvertProgress);
  }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    Messages.push_back(text);
    return Answer;
  }
};

// The song rows asked out of the list, as (task, song).
struct RecordingSongRows : SongListRequests {
  std::vector<std::pair<int32_t, int32_t>> removed;
  void AddMp3SongRow(int32_t, int32_t, const std::string&) override {}
  void SetMp3SongRowImage(int32_t, int32_t, int32_t) override {}
  void RemoveMp3SongRow(int32_t taskNo, int32_t songNo) override { removed.emplace_back(taskNo, songNo); }
  void ShowMp3StreamSizes(int32_t, int32_t, const std::string&, const std::string&) override {}
};

class ConvertJobs : public sqtest::HubPeerTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = MakeTempDir("fixtures");
    const std::vector<std::string> common = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    auto make = [&](std::vector<std::string> args, const std::string& out) {
      std::vector<std::string> argv = common;
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back(out);
      return sqtest::RunProgram(argv) == 0;
    };
    have_ffmpeg_ =
        make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=2:sample_rate=44100", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", "-f", "mp4"},
             dir_ + "/clip.m4v") &&
        make({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libmp3lame"}, dir_ + "/song.mp3") &&
        make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
              "sine=duration=4", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"},
             dir_ + "/long.mp4");
  }

  void SetUp() override {
    ResetModel();
    InitDefaultOptions();
    FreeConvertPresets();
    InitConvertFmtGroups();
    LoadConvertPresets("");
    EncoderSlotBusy = {0, 0};
    ConvertJobQueue.clear();
    ReadInfoQueue.clear();
    ConvFileInfos.clear();
    ConvOverwrite = false;
    ConvSameAsFolder = true;
    OutPath = MakeTempDir("convert") + "/";
    StartHub();
    InstallView<SongListRequests>(&songs_);
    conv_ = std::make_unique<TConverter>(conv_view_);
    MainWindowQueue::Instance().SetHandler([this](const TMessage& m) {
      int64_t r = 0;
      if (!conv_->HandleMessage(m, r)) hub_->HandleMessage(m, r);
      return r;
    });
  }

  void TearDown() override {
    conv_.reset();
    StopHub();
    FreeConvertPresets();
    EncoderSlotBusy = {0, 0};
    ConvertJobQueue.clear();
  }

  // A copy of a fixture as a finished local-file task.
  int32_t LocalTask(const std::string& fixture, const std::string& folder) {
    const std::string name = folder + fixture.substr(fixture.rfind('/') + 1);
    EXPECT_EQ(sqtest::RunProgram({"cp", fixture, name}), 0);
    std::vector<int32_t> added = conv_->AddLocalFiles({name});
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? 0 : added[0];
  }

  // A finished download (not a local file) whose record names path.
  int32_t FinishedDownload(const std::string& path) {
    const int32_t n = DownTasks.Append();
    WithTask(n, [&](DownTaskInfo& t) {
      t.State = StateValues::Finished;
      t.Percent = 100;
      t.LocalPath = path;
      t.SaveFolder = path.substr(0, path.rfind('/') + 1);
      t.FileName = path.substr(path.rfind('/') + 1);
    });
    return n;
  }
  // A recording whose song list holds a finished song at path.
  void ListSong(int32_t n, const std::string& path) {
    WithTask(n, [&](DownTaskInfo& t) {
      const size_t slash = path.rfind('/');
      t.Icy().Mp3Songs.push_back({path.substr(slash + 1), path.substr(0, slash + 1), "A - Song", 4096, 2});
      t.Icy().Mp3SongQuan = static_cast<int32_t>(t.Icy().Mp3Songs.size());
    });
  }

  int32_t State(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(n)->ConvertState;
  }
  template <typename Text>
  std::string Field(int32_t n, Text DownTaskInfo::*f) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(n)->*f;
  }
  bool Ended(const std::vector<int32_t>& tasks) {
    for (int32_t n : tasks) {
      const int32_t s = State(n);
      if (s == ConvertStateValues::Waiting || s == ConvertStateValues::Converting) return false;
    }
    return CountBusyConvertSlots() == 0;
  }

  static std::string dir_;
  static bool have_ffmpeg_;
  RecordingSongRows songs_;
  RecordingConverterView conv_view_;
  std::unique_ptr<TConverter> conv_;
};

std::string ConvertJobs::dir_;
bool ConvertJobs::have_ffmpeg_ = false;

#define REQUIRE_FFMPEG()                       \
  SQ_REQUIRE_PEER(ffmpeg_program, "ffmpeg");   \
  ASSERT_TRUE(have_ffmpeg_ && FfmpegAvailable()) << "ffmpeg made no fixtures"

// Every preset converts both fixtures, one case per preset (each case stays short on a busy
// machine).
class ConvertPreset : public ConvertJobs, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ConvertPreset, ConvertsBothFixtures) {
  REQUIRE_FFMPEG();
  struct Want { const char* Ext; const char* Format; const char* Audio; const char* Video; };
  static const std::map<int32_t, Want> want = {
      {1, {".mp3", "mp3", "mp3", ""}},          {2, {".mp3", "mp3", "mp3", ""}},
      {3, {".mp3", "mp3", "mp3", ""}},          {4, {".ac3", "ac3", "ac3", ""}},
      {5, {".aac", "aac", "aac", ""}},          {6, {".ogg", "ogg", "vorbis", "theora"}},
      {7, {".wma", "asf", "wmav2", ""}},        {8, {".mp2", "mp3", "mp2", ""}},
      {9, {".wav", "wav", "pcm_s16le", ""}},    {10, {".mp4", "mp4", "aac", "mpeg4"}},
      {11, {".mp4", "mp4", "aac", "mpeg4"}},    {12, {".mov", "mov", "aac", "mpeg4"}},
      {13, {"_psp.mp4", "mp4", "aac", "mpeg4"}}, {14, {".3gp", "3gp", "aac", "mpeg4"}},
      {15, {".wmv", "asf", "wmav2", "wmv2"}},   {16, {".avi", "avi", "mp3", "mpeg4"}},
      {17, {".mkv", "matroska", "vorbis", "h264"}},
  };
  const int32_t id = GetParam();
  const Want& w = want.at(id);
  SCOPED_TRACE(ConvertFmtAt(id)->FmtKey);
  const std::string folder = MakeTempDir("p" + std::to_string(id)) + "/";
  const int32_t video = LocalTask(dir_ + "/clip.m4v", folder);
  const int32_t audio = LocalTask(dir_ + "/song.mp3", folder);
  ConvID = id;
  conv_->ConvertSelectedFiles({video, audio});
  ASSERT_TRUE(PumpUntil([&] { return Ended({video, audio}); }, 300000));
  for (int32_t n : {video, audio}) {
    const bool isVideo = n == video;
    EXPECT_EQ(State(n), ConvertStateValues::Finished) << isVideo;
    const std::string out = Field(n, &DownTaskInfo::LocalPath);
    // An output of the input's own format is numbered, never written over the input.
    const std::string inExt = isVideo ? ".m4v" : ".mp3";
    EXPECT_EQ(out, folder + (isVideo ? "clip" : "song") + (inExt == w.Ext ? "(1)" : "") + w.Ext);
    EXPECT_EQ(Field(n, &DownTaskInfo::FileName), out.substr(folder.size()));
    // A local file's original stays.
    EXPECT_TRUE(Exists(folder + (isVideo ? "clip.m4v" : "song.mp3")));
    const Probed p = FfProbe(out);
    ASSERT_TRUE(p.Ok) << out;
    EXPECT_NE(p.Format.find(w.Format), std::string::npos) << p.Format;
    EXPECT_EQ(p.Audio, w.Audio) << out;
    EXPECT_EQ(p.Video, isVideo ? w.Video : "") << out;
    EXPECT_NEAR(p.Duration, 2.0, 0.6) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, ConvertPreset, ::testing::Range(1, 18),
                         [](const ::testing::TestParamInfo<int32_t>& p) { return "Preset" + std::to_string(p.param); });

TEST_F(ConvertJobs, TwoJobsRunAtOnceAndAThirdWaits) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("three") + "/";
  std::vector<int32_t> tasks;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
    ASSERT_EQ(sqtest::RunProgram({"cp", dir_ + "/long.mp4", folder + name}), 0);
    tasks.push_back(conv_->AddLocalFiles({folder + name}).at(0));
  }
  ConvID = 1;  // MP3
  conv_->ConvertSelectedFiles(tasks);
  // Each queued file posts a start; the first start fills both slots.
  ASSERT_TRUE(PumpUntil([&] { return CountBusyConvertSlots() == 2; }, 120000));
  EXPECT_EQ(State(tasks[0]), ConvertStateValues::Converting);
  EXPECT_EQ(State(tasks[1]), ConvertStateValues::Converting);
  EXPECT_EQ(State(tasks[2]), ConvertStateValues::Waiting);
  EXPECT_EQ(GetFreeConvertSlot(), 0);
  EXPECT_EQ(ConvertJobQueue.size(), 3u);
  ASSERT_TRUE(PumpUntil([&] { return Ended(tasks); }, 300000));
  for (int32_t n : tasks) EXPECT_EQ(State(n), ConvertStateValues::Finished);

  // The third started only after one of the first two had finished.
  bool thirdStarted = false;
  for (const auto& s : conv_view_.States) {
    if (s.size() < 3 || s[2] != ConvertStateValues::Converting) continue;
    thirdStarted = true;
    EXPECT_TRUE(s[0] == ConvertStateValues::Finished || s[1] == ConvertStateValues::Finished);
    break;
  }
  EXPECT_TRUE(thirdStarted);
  // Progress came for every job, as whole percents between 0 and 100.
  std::map<int32_t, double> best;
  for (const auto& [n, p] : conv_view_.Progress) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
    EXPECT_EQ(p, static_cast<double>(static_cast<int>(p)));
    best[n] = std::max(best[n], p);
  }
  for (int32_t n : tasks) EXPECT_GT(best[n], 0) << n;
}

TEST_F(ConvertJobs, FailingJobFreesItsSlotAndTheQueueGoesOn) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("bad") + "/";
  // A WAV file of a codec no decoder knows: it probes, but ffmpeg cannot convert it.
  std::string fmt;
  auto le = [&fmt](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) fmt += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le(0x1234, 2);  // format tag
  le(2, 2);
  le(44100, 4);
  le(44100 * 4, 4);
  le(4, 2);
  le(16, 2);
  std::string data(100000, '\x5a');
  std::string body = "WAVEfmt ";
  auto lenOf = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  body += lenOf(static_cast<uint32_t>(fmt.size())) + fmt + "data" + lenOf(static_cast<uint32_t>(data.size())) + data;
  sqtest::WriteFile(folder + "broken.wav", "RIFF" + lenOf(static_cast<uint32_t>(body.size())) + body);

  std::vector<int32_t> tasks = conv_->AddLocalFiles({folder + "broken.wav"});
  ASSERT_EQ(tasks.size(), 1u);
  ASSERT_EQ(sqtest::RunProgram({"cp", dir_ + "/song.mp3", folder + "good.mp3"}), 0);
  ASSERT_EQ(sqtest::RunProgram({"cp", dir_ + "/song.mp3", folder + "next.mp3"}), 0);
  tasks.push_back(conv_->AddLocalFiles({folder + "good.mp3"}).at(0));
  tasks.push_back(conv_->AddLocalFiles({folder + "next.mp3"}).at(0));
  ConvID = 9;  // WAV
  conv_->ConvertSelectedFiles(tasks);
  ASSERT_TRUE(PumpUntil([&] { return Ended(tasks); }, 180000));
  EXPECT_EQ(State(tasks[0]), ConvertStateValues::Error);
  EXPECT_EQ(State(tasks[1]), ConvertStateValues::Finished);
  EXPECT_EQ(State(tasks[2]), ConvertStateValues::Finished);
  // The broken file stays, and so does its task's path; no partial output is left.
  EXPECT_TRUE(Exists(folder + "broken.wav"));
  EXPECT_EQ(Field(tasks[0], &DownTaskInfo::LocalPath), folder + "broken.wav");
  EXPECT_FALSE(Exists(folder + "broken(1).wav"));
  EXPECT_EQ(CountBusyConvertSlots(), 0);
}

TEST_F(ConvertJobs, SameFormatBesideTheInputNeverOverwritesIt) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("same") + "/";
  const int32_t n = LocalTask(dir_ + "/song.mp3", folder);
  ConvOverwrite = true;
  ConvID = 1;
  conv_->ConvertSelectedFiles({n});
  ASSERT_TRUE(PumpUntil([&] { return Ended({n}); }, 180000));
  EXPECT_EQ(State(n), ConvertStateValues::Finished);
  EXPECT_EQ(Field(n, &DownTaskInfo::LocalPath), folder + "song(1).mp3");
  EXPECT_TRUE(FfProbe(folder + "song.mp3").Ok);
  EXPECT_TRUE(FfProbe(folder + "song(1).mp3").Ok);
}

// A converted download's input file goes, unless another task's record (not deleted) names that
// file: a recording's last song removed outside the program leaves its name free, another
// recording saves a song under it, and converting the first task must not take that song. The
// task converted here is a recording listing the file as its own last song, which holds nothing.
TEST_F(ConvertJobs, TheInputFileGoesOnlyWhenNoOtherTaskNamesIt) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("input") + "/";
  enum class Other { None, OwnPath, ListedSong, DeletedTask };
  const struct {
    const char* name;
    Other other;
    bool kept;
  } cases[] = {
      {"alone", Other::None, false},
      {"named", Other::OwnPath, true},
      {"song", Other::ListedSong, true},
      {"deleted", Other::DeletedTask, false},
  };
  const std::string audio = sqtest::ReadFile(dir_ + "/song.mp3");
  std::vector<int32_t> tasks;
  for (const auto& c : cases) {
    const std::string path = folder + c.name + ".mp3";
    sqtest::WriteFile(path, audio);
    const int32_t a = FinishedDownload(path);
    ListSong(a, path);
    tasks.push_back(a);
    if (c.other == Other::OwnPath || c.other == Other::DeletedTask) {
      const int32_t b = FinishedDownload(path);
      if (c.other == Other::DeletedTask) WithTask(b, [](DownTaskInfo& t) { t.State = StateValues::Deleted; });
    } else if (c.other == Other::ListedSong) {
      ListSong(FinishedDownload(folder + "other.mp3"), path);
    }
  }
  ConvID = 9;  // WAV
  conv_->ConvertSelectedFiles(tasks);
  ASSERT_TRUE(PumpUntil([&] { return Ended(tasks); }, 300000));
  for (size_t i = 0; i < tasks.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(State(tasks[i]), ConvertStateValues::Finished);
    EXPECT_EQ(Field(tasks[i], &DownTaskInfo::LocalPath), folder + c.name + ".wav");
    EXPECT_EQ(FfProbe(folder + c.name + ".wav").Audio, "pcm_s16le");
    EXPECT_EQ(Exists(folder + c.name + ".mp3"), c.kept);
    if (c.kept) {
      EXPECT_TRUE(sqtest::ReadFile(folder + c.name + ".mp3") == audio) << "the kept file changed";
    }
  }
}

// A recording converted with its last song as input: the song's file goes and so does its row
// (no row names a deleted file). Another recording then saves a song under the freed name; the
// first recording's song can no longer be tagged ("Update MP3 ID3V1" refused, and the tag
// window's Save fails), and the other song stays byte for byte, tagged only through its own row.
TEST_F(ConvertJobs, ASongWhoseFileTheConversionDeletedLeavesItsList) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("songs") + "/";
  const std::string audio = sqtest::ReadFile(dir_ + "/song.mp3");
  const std::string first = folder + "A - One.mp3", last = folder + "A - Two.mp3";
  sqtest::WriteFile(first, audio);
  sqtest::WriteFile(last, audio);
  const int32_t rec = FinishedDownload(last);
  ListSong(rec, first);
  ListSong(rec, last);
  SelTaskNo = rec;  // the recording's songs are shown
  ASSERT_EQ(Mp3StreamsInfoRows(rec).size(), 2u);

  ConvID = 9;  // WAV
  conv_->ConvertSelectedFiles({rec});
  ASSERT_TRUE(PumpUntil([&] { return Ended({rec}); }, 300000));
  ASSERT_EQ(State(rec), ConvertStateValues::Finished);
  EXPECT_EQ(Field(rec, &DownTaskInfo::LocalPath), folder + "A - Two.wav");
  EXPECT_EQ(FfProbe(folder + "A - Two.wav").Audio, "pcm_s16le");
  EXPECT_FALSE(Exists(last));
  EXPECT_EQ(SongFileInfo(rec, 2).State, 4);
  EXPECT_EQ(SongFileInfo(rec, 1).State, 2);
  const std::vector<TMp3StreamsInfoRow> rows = Mp3StreamsInfoRows(rec);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].FileName, "A - One.mp3");
  EXPECT_EQ(songs_.removed, (std::vector<std::pair<int32_t, int32_t>>{{rec, 2}}));

  // Another recording saves a song of the same title under the freed name.
  sqtest::WriteFile(last, audio);
  const int32_t later = FinishedDownload(folder + "B - Other.mp3");
  ListSong(later, last);
  EXPECT_NE(SongTagUpdateRefusal(rec, 2), "");
  TMp3InfoForm form;
  form.Title = "stale";
  EXPECT_EQ(Mp3InfoFormSave(form, rec, 2).Message, Id3UpdateFailedText);
  EXPECT_TRUE(sqtest::ReadFile(last) == audio) << "the other recording's song changed";
  // Its own row tags it; the first recording's kept song is still its own.
  EXPECT_EQ(SongTagUpdateRefusal(later, 1), "");
  EXPECT_EQ(Mp3InfoFormSave(form, later, 1).Message, Id3UpdateOkText);
  EXPECT_EQ(sqtest::ReadFile(last).size(), audio.size() + 128);
  EXPECT_EQ(Mp3InfoFormSave(form, rec, 1).Message, Id3UpdateOkText);
  SelTaskNo = 0;
}

// "Overwrite existing file" writes over a file no task names; an output name whose file a
// task's record names is numbered instead, and that file stays as it was.
TEST_F(ConvertJobs, OverwriteNeverReachesAFileATaskNames) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("overwrite") + "/";
  const struct {
    const char* name;
    int32_t namedBy;  // 0 none, else the state of the task whose record names the file
    const char* output;
  } cases[] = {
      {"free", 0, "free.wav"},
      {"named", StateValues::Finished, "named(1).wav"},
      {"deleted", StateValues::Deleted, "deleted.wav"},
  };
  std::vector<int32_t> tasks;
  for (const auto& c : cases) {
    const std::string existing = folder + c.name + ".wav";
    sqtest::WriteFile(existing, "not a conversion");
    if (c.namedBy != 0) {
      const int32_t b = FinishedDownload(existing);
      WithTask(b, [&](DownTaskInfo& t) { t.State = c.namedBy; });
    }
    ASSERT_EQ(sqtest::RunProgram({"cp", dir_ + "/song.mp3", folder + c.name + ".mp3"}), 0);
    tasks.push_back(conv_->AddLocalFiles({folder + c.name + ".mp3"}).at(0));
  }
  ConvOverwrite = true;
  ConvID = 9;  // WAV
  conv_->ConvertSelectedFiles(tasks);
  ASSERT_TRUE(PumpUntil([&] { return Ended(tasks); }, 300000));
  for (size_t i = 0; i < tasks.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(State(tasks[i]), ConvertStateValues::Finished);
    EXPECT_EQ(Field(tasks[i], &DownTaskInfo::LocalPath), folder + c.output);
    EXPECT_EQ(FfProbe(folder + c.output).Audio, "pcm_s16le");
    const bool overwritten = std::string(c.output) == std::string(c.name) + ".wav";
    EXPECT_EQ(sqtest::ReadFile(folder + c.name + ".wav") == "not a conversion", !overwritten);
  }
}

// A job runs one step below the program's priority: it yields to the program and to other
// work, but is not starved on a busy machine.
TEST_F(ConvertJobs, AJobRunsOneStepBelowTheProgramsPriority) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("nice") + "/";
  // ffmpeg behind a script that notes the priority the converter gives it (set just after the
  // start: the script waits for the change, a minute at most).
  const std::string script = folder + "ffmpeg-noting-nice";
  const std::string base = std::to_string(::getpriority(PRIO_PROCESS, 0));
  sqtest::WriteFile(script, "#!/bin/sh\ni=0\nwhile [ \"$(nice)\" = " + base + " ] && [ $i -lt 600 ]; do\n"
                            "  sleep 0.1; i=$((i + 1))\ndone\nnice > '" + folder + "nice.txt'\nexec ffmpeg \"$@\"\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const std::string keep = FfmpegProgram;
  FfmpegProgram = script;
  const int32_t n = LocalTask(dir_ + "/song.mp3", folder);
  ConvID = 9;  // WAV
  conv_->ConvertSelectedFiles({n});
  const bool ended = PumpUntil([&] { return Ended({n}); }, 180000);
  FfmpegProgram = keep;
  ASSERT_TRUE(ended);
  EXPECT_EQ(State(n), ConvertStateValues::Finished);
  EXPECT_EQ(std::atoi(sqtest::ReadFile(folder + "nice.txt").c_str()), ::getpriority(PRIO_PROCESS, 0) + 1);
}

TEST_F(ConvertJobs, CommandsRefuseWhatTheyCannotConvert) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("cmd") + "/";
  const int32_t n = LocalTask(dir_ + "/song.mp3", folder);
  ConvID = 0;
  conv_->ConvertSelectedFiles({n});
  ConvID = 1;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(n)->ConvertState = ConvertStateValues::Waiting;
  }
  conv_->ConvertSelectedFiles({n, 0, 999});
  ASSERT_EQ(conv_view_.Messages.size(), 2u);
  EXPECT_EQ(conv_view_.Messages[0], "Select the target format");
  EXPECT_EQ(conv_view_.Messages[1], "No files need to be converted");
  // Files the user picked are queued with 0 and never started.
  ReadInfoQueue = {folder + "song.mp3"};
  conv_->OnAddConvertFiles(1, 0);
  EXPECT_EQ(ConvertJobQueue.back(), "0");
  EXPECT_TRUE(ReadInfoQueue.empty());
  conv_->OnStartConvert();
  EXPECT_EQ(CountBusyConvertSlots(), 0);
  // Stop with nothing running asks nothing.
  conv_->StopConversions();
  EXPECT_EQ(conv_view_.Messages.size(), 2u);
}

TEST_F(ConvertJobs, StopEndsTheRunningJobs) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("stop") + "/";
  const int32_t n = LocalTask(dir_ + "/long.mp4", folder);
  ConvID = 17;
  conv_->ConvertSelectedFiles({n});
  ASSERT_TRUE(PumpUntil([&] { return CountBusyConvertSlots() == 1; }, 120000));
  conv_view_.Answer = false;
  conv_->StopConversions();
  EXPECT_EQ(State(n), ConvertStateValues::Converting);
  conv_view_.Answer = true;
  conv_->StopConversions();
  EXPECT_EQ(conv_view_.Messages.back(), "Converting, continue to stop?");
  ASSERT_TRUE(PumpUntil([&] { return Ended({n}); }, 120000));
  const int32_t s = State(n);
  // The job may have ended on its own just before the stop.
  EXPECT_TRUE(s == ConvertStateValues::Cancelled || s == ConvertStateValues::Finished) << s;
  if (s == ConvertStateValues::Cancelled) {
    EXPECT_FALSE(Exists(folder + "long.mkv"));
    EXPECT_EQ(Field(n, &DownTaskInfo::LocalPath), folder + "long.mp4");
  }
}

TEST_F(ConvertJobs, LocalFilesBecomeFinishedTasks) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("local") + "/";
  ASSERT_EQ(sqtest::RunProgram({"cp", dir_ + "/song.mp3", folder + "song.mp3"}), 0);
  sqtest::WriteFile(folder + "notes.txt", "words");
  const std::vector<int32_t> added =
      conv_->AddLocalFiles({folder + "notes.txt", folder + "song.mp3", folder + "missing.mp3"});
  ASSERT_EQ(added.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat((folder + "song.mp3").c_str(), &st), 0);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(added[0]);
  EXPECT_EQ(t->LocalFileFlag, 1);
  EXPECT_EQ(t->SourceURL, "file://");
  EXPECT_EQ(t->CategoryKey, "30");
  EXPECT_EQ(t->State, StateValues::Finished);
  EXPECT_EQ(t->Percent, 100);
  EXPECT_EQ(t->ConvertState, ConvertStateValues::None);
  EXPECT_EQ(t->SaveFolder, folder);
  EXPECT_EQ(t->FileName, "song.mp3");
  EXPECT_EQ(t->Duration, 2);  // seconds
  // The size comes from the rounded "KB" text of the information.
  EXPECT_NEAR(static_cast<double>(t->TotalSize), static_cast<double>(st.st_size), 10.0);
  EXPECT_EQ(t->TaskID, 1);
}

TEST_F(ConvertJobs, DemoAddsEncodersAndStartsTheNewest) {
  REQUIRE_FFMPEG();
  const std::string folder = MakeTempDir("demo") + "/";
  sqtest::WriteFile(folder + "bad.bin", "no media here");
  conv_->DemoAddFile(folder + "bad.bin");
  ASSERT_EQ(conv_view_.Memo.size(), 3u);
  EXPECT_EQ(conv_view_.Memo[0], "");
  EXPECT_EQ(conv_view_.Memo[1].rfind("***File load error: ", 0), 0u);
  EXPECT_EQ(conv_view_.Memo[2], "");
  ASSERT_EQ(sqtest::RunProgram({"cp", dir_ + "/song.mp3", folder + "song.mp3"}), 0);
  conv_view_.OutputFormat = 22;  // WAV
  conv_->DemoAddFile(folder + "song.mp3");
  EXPECT_EQ(conv_->CurEncoderSlot, 2);
  ASSERT_EQ(conv_->Encoders.size(), 2u);
  EXPECT_FALSE(conv_->Encoders[0]->HasJob());
  EXPECT_TRUE(conv_->Encoders[1]->HasJob());
  conv_->DemoStart();
  TEncoderJob& e = *conv_->Encoders[1];
  ASSERT_TRUE(PumpUntil([&] { return !e.Running() && FfProbe(folder + "song.wav").Ok; }, 120000));
  EXPECT_EQ(FfProbe(folder + "song.wav").Audio, "pcm_s16le");
}

// A finished HTTP download with automatic conversion on goes through the queue to a slot.
class ConvertDownload : public ConvertJobs {};

TEST_F(ConvertDownload, FinishedDownloadIsConverted) {
  REQUIRE_FFMPEG();
  SQ_REQUIRE_PEER(nginx_program, "nginx");
  const std::string root = MakeTempDir("www");
  ::mkdir((root + "/data").c_str(), 0755);
  ASSERT_EQ(sqtest::RunProgram({"cp", dir_ + "/clip.m4v", root + "/data/clip.mp4"}), 0);
  sqtest::NginxPeer nginx(root, "");
  const std::string why = nginx.Start();
  ASSERT_TRUE(why.empty()) << why;

  const std::string save = MakeTempDir("save") + "/";
  DefaultDownToPath = save;
  DefaultCategoryTree = "30";
  RButDefaultDown = 0;
  CreatelocalfolderrefertoURL = false;
  CBoxAddDateToLocalFileName = false;
  CBoxAddTimeToLocalFileName = false;
  Canceldiskspacemonitor = true;
  InstallHttpDownloadDrivers();
  NeedConvert = true;
  ConvSameAsFolder = false;
  ConvID = 1;  // MP3 CD quality

  const std::string url = nginx.Url("/data/clip.mp4");
  ASSERT_TRUE(AddDownTask({.Url = url}));
  const int32_t n = DownTaskQuan.load();
  std::string original;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = GetUrlStreamKind(url);
    t->PimsQuan = 1;
    t->PimDownLogs.assign(1, SavePimDownLog{});
    t->SaveFolder = save;
    t->LocalPath = save + "clip.mp4";
    original = t->LocalPath;
    t->State = StateValues::WaitingQueued;
  }
  WaitingTaskQuan += 1;
  WaitingTasks.Add(n);
  MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);

  ASSERT_TRUE(PumpUntil(
      [&] { return State(n) == ConvertStateValues::Finished || State(n) == ConvertStateValues::Error; },
      180000));
  ASSERT_TRUE(PumpUntil([&] { return !WorkersAlive(); }, 120000));
  EXPECT_EQ(State(n), ConvertStateValues::Finished);
  EXPECT_EQ(ConvertJobQueue, std::vector<std::string>{std::to_string(n)});
  const std::string out = Field(n, &DownTaskInfo::LocalPath);
  EXPECT_EQ(out, OutPath.Get() + "clip.mp3");
  EXPECT_EQ(Field(n, &DownTaskInfo::FileName), "clip.mp3");
  EXPECT_EQ(Field(n, &DownTaskInfo::ConvertOutPath), out);
  // A download's original goes once the output is there.
  EXPECT_FALSE(Exists(original));
  const Probed p = FfProbe(out);
  EXPECT_EQ(p.Audio, "mp3");
  EXPECT_NEAR(p.Duration, 2.0, 0.6);
}

}  // namespace
