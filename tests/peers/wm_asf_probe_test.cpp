// ASF files made now by ffmpeg, with several packet sizes, parse to the values ffprobe reads from
// them: the stream types, the packet size and the start of the data (from the positions of the
// packets it reads), and the play time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "peer_server.h"
#include "platform/file_stream.h"
#include "stream/wm/asf_file_objects.h"
#include "stream/wm/asf_header.h"
#include "test_env.h"

namespace {

struct ProbeFacts {
  int Audio = 0;
  int Video = 0;
  int64_t FirstPos = -1;
  // Greatest common divisor of the distances between packet positions: a multiple of the
  // packet size (a frame may span several packets).
  int64_t PacketSize = 0;
  size_t Positions = 0;
  double Duration = 0;
};

ProbeFacts Probe(const std::string& ffprobe, const std::string& path, const std::string& dir) {
  ProbeFacts f;
  const std::string out = dir + "/probe.txt";
  EXPECT_EQ(sqtest::RunProgram({ffprobe, "-v", "error", "-show_entries", "packet=pos:stream=codec_type:format=duration",
                                "-of", "compact", path},
                               "", out),
            0);
  std::istringstream in(sqtest::ReadFile(out));
  std::set<int64_t> pos;
  for (std::string line; std::getline(in, line);) {
    if (line == "stream|codec_type=audio") f.Audio += 1;
    if (line == "stream|codec_type=video") f.Video += 1;
    if (line.rfind("packet|pos=", 0) == 0) pos.insert(std::stoll(line.substr(11)));
    if (line.rfind("format|duration=", 0) == 0) f.Duration = std::stod(line.substr(16));
  }
  if (!pos.empty()) {
    f.FirstPos = *pos.begin();
    for (int64_t p : pos) f.PacketSize = std::gcd(f.PacketSize, p - f.FirstPos);
  }
  f.Positions = pos.size();
  return f;
}

TEST(PeerWmAsfProbe, FfmpegFilesMatchFfprobe) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = sqtest::MakeTempDir("asfprobe");
  struct Case {
    const char* Name;
    std::vector<std::string> Inputs;
    std::vector<std::string> Codecs;
    const char* PacketSize;  // empty: the muxer's default
  };
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10"};
  const std::vector<std::string> audio = {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=22050"};
  std::vector<std::string> both = video;
  both.insert(both.end(), audio.begin(), audio.end());
  const Case cases[] = {
      {"av_default", both, {"-c:v", "wmv2", "-c:a", "wmav2", "-ac", "1"}, ""},
      {"av_300", both, {"-c:v", "wmv2", "-c:a", "wmav2", "-ac", "1"}, "300"},
      {"av_1000", both, {"-c:v", "wmv2", "-c:a", "wmav2", "-ac", "1"}, "1000"},
      {"audio_128", audio, {"-c:a", "wmav2", "-ac", "1"}, "128"},
      {"video_700", video, {"-c:v", "wmv2"}, "700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir + "/" + c.Name + ".asf";
    std::vector<std::string> argv = {ffmpeg, "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), c.Inputs.begin(), c.Inputs.end());
    argv.insert(argv.end(), {"-t", "2"});
    argv.insert(argv.end(), c.Codecs.begin(), c.Codecs.end());
    if (*c.PacketSize) argv.insert(argv.end(), {"-packet_size", c.PacketSize});
    argv.insert(argv.end(), {"-f", "asf", path});
    ASSERT_EQ(sqtest::RunProgram(argv), 0);
    const std::string bytes = sqtest::ReadFile(path);
    const ProbeFacts probe = Probe(ffprobe, path, dir);
    ASSERT_GT(probe.Positions, 2u);

    TAsfHeaderRequest req;
    const TAsfHeaderInfo h =
        ParseAsfHeaderBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), req);
    EXPECT_EQ(h.Error, TAsfHeaderError::None);
    EXPECT_EQ(h.AudioQuan, probe.Audio);
    EXPECT_EQ(h.VideoQuan, probe.Video);
    // Every packet ffprobe reads starts on a boundary of our packet size.
    ASSERT_GT(h.PacketSize, 0u);
    EXPECT_EQ(probe.PacketSize % h.PacketSize, 0);
    if (*c.PacketSize) {
      EXPECT_EQ(h.PacketSize, static_cast<uint32_t>(std::atoi(c.PacketSize)));
    }
    // The data packets begin behind the header and the 50-byte head of the Data Object.
    EXPECT_EQ(h.HeaderObjectSize + 50, probe.FirstPos);
    EXPECT_GE(h.PacketQuan, probe.Positions);
    EXPECT_LE(probe.FirstPos + static_cast<int64_t>(h.PacketQuan) * h.PacketSize,
              static_cast<int64_t>(bytes.size()));
    // ffprobe's duration is the play time after the preroll (within one frame here).
    EXPECT_NEAR(static_cast<double>(h.DurationMs - h.Preroll) / 1000.0, probe.Duration, 0.11);
  }
}

// A recording's header patched at its end, with an index behind the data, still reads in
// ffprobe, with the patched play time.
TEST(PeerWmAsfProbe, PatchedLiveHeaderReadsInFfprobe) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = sqtest::MakeTempDir("asfpatch");
  const std::string path = dir + "/rec.asf";
  ASSERT_EQ(sqtest::RunProgram({ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=330:sample_rate=22050", "-t", "2", "-c:a", "wmav2", "-ac", "1",
                                "-packet_size", "400", "-f", "asf", path}),
            0);
  const std::string bytes = sqtest::ReadFile(path);
  TAsfHeaderRequest req;
  const TAsfHeaderInfo h = ParseAsfHeaderBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), req);
  ASSERT_EQ(h.Error, TAsfHeaderError::None);
  const ProbeFacts before = Probe(ffprobe, path, dir);

  auto file = TFileStream::Open(path, TFileStream::Mode::OpenWrite);
  ASSERT_TRUE(file);
  const int64_t headerSize = h.HeaderObjectSize + 50;
  TAsfLivePatch patch;
  patch.FilePropsPos = h.FilePropsPos;
  patch.PacketQuanPos = h.PacketQuanPos;
  patch.FileSizePos = h.FileSizePos;
  patch.HeaderSize = headerSize;
  patch.PacketsReceived = h.PacketQuan;
  patch.PacketSize = h.PacketSize;
  patch.DurationMs = 7000 + h.Preroll;
  patch.TotalSize = headerSize + static_cast<int64_t>(h.PacketQuan) * h.PacketSize + 62;
  ASSERT_TRUE(PatchLiveAsfFile(*file, patch));
  // Anything ffmpeg wrote behind the data goes; the minimal index follows the packets.
  ASSERT_TRUE(file->SetSize(headerSize + static_cast<int64_t>(h.PacketQuan) * h.PacketSize));
  const std::string index = BuildAsfMinimalIndex(h.FileID);
  ASSERT_TRUE(file->WriteAt(file->Size(), index.data(), index.size()));
  file.reset();

  const ProbeFacts after = Probe(ffprobe, path, dir);
  EXPECT_NEAR(after.Duration, 7.0, 0.001);
  EXPECT_EQ(after.Positions, before.Positions);
  EXPECT_EQ(after.Audio, 1);
}

}  // namespace
