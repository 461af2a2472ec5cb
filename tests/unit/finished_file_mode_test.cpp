// Every family's finished file is created with the mode any new file of the user gets: 0666
// less the umask (with umask 002 here, 0664, so that neither 0644 nor 0600 passes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "convert/ffmpeg_options.h"
#include "engine/part_ledger.h"
#include "engine/segment_planning.h"
#include "makerlibs/velmorra/rtmp_file_builder.h"
#include "platform/file_stream.h"
#include "platform/maker_libraries.h"
#include "platform/temp_names.h"
#include "stream/quicktime/qt_describe.h"
#include "stream/quicktime/qt_file_builder.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/wm/asf_join.h"
#include "tasks/run_options.h"
#include "tasks/task_record.h"
#include "test_env.h"
#include "wm_asf_fixture.h"

namespace finished_file_mode {

// The umask of a test, put back at its end.
class UmaskFor {
 public:
  // The umask call sets the new mask and returns the previous one, so one call does both. The mask
  // belongs to the whole process, so other threads creating files meanwhile would be affected too.
  explicit UmaskFor(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskFor() { ::umask(old_); }
  // A copy would put the old mask back a second time, possibly while another guard is active.
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t old_;
};

// Keeps the permission bits and drops the file type, so 0100664 becomes 0664. A file that cannot
// be examined gives 0, which fails the comparison with 0664.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Writes the low bytes of v, highest first: Be(332, 2) gives 01 4C. Bytes must not exceed 4, as a
// larger shift of a 32-bit value is undefined.
std::string Be(uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// An on-demand ASF recording in one part, made as the recorder makes it, joined.
std::string JoinedAsf(const std::string& dir) {
  // The packet size has to agree in three places: the header's MinPacket, the data written below
  // and the join request.
  constexpr uint32_t ps = 100;
  sqtest::FileProps fp;
  fp.PacketCount = 2;
  fp.MinPacket = ps;
  const sqtest::Bytes hb = sqtest::HeaderObject({sqtest::FilePropsObject(fp)});
  DownTaskInfo t;
  t.LocalPath = dir + "/rec.wmv";
  TDownSegmentInfo seg;
  if (!StartPartFile(t, seg, std::string(hb.begin(), hb.end()))) return {};
  // Two zero-filled packets, matching PacketCount, with a marker byte at the start of each, at
  // offsets 0 and 100.
  std::string packets(2 * ps, '\0');
  packets[0] = packets[ps] = '\x82';
  if (!seg.SegStream->Write(packets.data(), packets.size())) return {};
  // Lets go of the part's stream before the join, which reads the same part back through the
  // task's record of it.
  seg.SegStream.reset();
  TAsfJoinRequest req;
  req.LocalPath = t.LocalPath;
  req.Parts = t.PartFiles().PartRecs;
  req.PacketSize = ps;
  const TAsfJoinResult r = JoinAsfPartFiles(req);
  return r.Ok() ? r.OutputPath : std::string();
}

// A QuickTime capture of a second of L16 audio, built.
std::string BuiltQuickTime(const std::string& dir) {
  const std::string local = dir + "/clip.mov";
  std::vector<std::string> describe = {"RTSP/1.0 200 OK"};
  for (const std::string& l : SplitQtBodyLines(
           "v=0\r\ns=x\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/8000/1\r\na=control:trackID=1\r\n"))
    describe.push_back(l);
  sqtest::WriteFile(local + ".hdr", QtHdrBlock("DESCRIBE_R", describe) + QtHdrBlock("SETUP", {"SETUP x RTSP/1.0"}));
  std::string frames;
  // 50 packets of 160 samples make 8000, one second at the rate declared above. Each sample takes
  // two bytes, hence the 320-byte payload, and the timestamp advances by 160 per packet.
  for (uint32_t k = 0; k < 50; ++k) {
    // The second header byte, 0x60, is payload type 96 and must match the rtpmap line.
    const std::string rtp = std::string("\x80\x60", 2) + Be(k, 2) + Be(k * 160, 4) + Be(0x1234, 4) +
                            std::string(320, static_cast<char>(k));
    // Interleaved framing: a dollar sign, channel 0 and a two-byte length, here 12 header bytes
    // plus 320, so 332.
    frames += std::string(1, '$') + std::string(1, '\0') + Be(static_cast<uint32_t>(rtp.size()), 2) + rtp;
  }
  sqtest::WriteFile(local + ".kaplo", frames);
  const TQtBuildResult r = BuildQuickTimeFile({local + ".hdr", local + ".kaplo", local, nullptr});
  EXPECT_TRUE(r.Ok) << r.Error;
  return r.Ok ? local : std::string();
}

// An RTMP capture in one FLV part, built.
std::string BuiltFlv(const std::string& dir) {
  const std::string base = dir + "/rec";
  // One script tag with a three-byte body. The closing size counts the 11-byte tag header plus the
  // body, so 14.
  const std::string tag = std::string(1, '\x12') + Be(3, 3) + Be(0, 3) + std::string(1, '\0') + Be(0, 3) + "abc" +
                          Be(14, 4);
  sqtest::WriteFile(PartPathOf(base, 0), std::string("FLV\x01\x05", 5) + Be(9, 4) + Be(0, 4) + tag);
  const velmorra::RtmpFileBuild b = velmorra::BuildRtmpFile(base, base + ".flv");
  return b.Result == RtmpFileResult::Built ? base + ".flv" : std::string();
}

TEST(FinishedFiles, GetTheModeOfAnyNewFileOfTheUser) {
  const UmaskFor mask(002);
  // Make returns an empty string when its family could not produce a file, so a setup failure is
  // reported apart from a wrong mode.
  struct Case {
    const char* Family;
    std::function<std::string(const std::string& dir)> Make;  // the finished file's path
  };
  const Case cases[] = {
      {"an HTTP download",
       [](const std::string& dir) {
         TRunOptions o;
         o.Canceldiskspacemonitor = true;
         const std::string path = dir + "/file.bin";
         return PrepareLocalFile(1, 1, path, 10, o) ? path : std::string();
       }},
      {"a recording's file (the RealMedia join keeps its head part's)",
       [](const std::string& dir) {
         const std::string path = dir + "/rec.rm.kaplo";
         return TFileStream::Open(path, TFileStream::Mode::Create) ? path : std::string();
       }},
      {"an ASF join", JoinedAsf},
      {"a QuickTime build", BuiltQuickTime},
      {"an RTMP file build", BuiltFlv},
      {"a converted file",
       [](const std::string& dir) { return ChooseOutputName(dir + "/out", ".mp3", dir + "/in.wav", false, true, {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Family);
    // A fresh folder for each family keeps leftovers of one, such as the rec files that two of
    // them use, away from the next.
    const std::string path = c.Make(sqtest::MakeTempDir("mode"));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ModeOf(path), 0664u) << std::oct << "mode 0" << ModeOf(path) << " of " << path;
  }
}

// The temporary file beside a target: new each time, with that mode.
TEST(FinishedFiles, TemporaryFilesBesideATargetAreNewEachTime) {
  const UmaskFor mask(002);
  const std::string target = sqtest::MakeTempDir("mode") + "/clip.mov";
  std::string a, b;
  // Both files stay in place while the names are compared, so the second call has to avoid the
  // first one's name. The descriptors belong to the caller.
  const int fa = CreateTempFileBeside(target, ".build-", a);
  const int fb = CreateTempFileBeside(target, ".build-", b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  ::close(fa);
  ::close(fb);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(target + ".build-", 0), 0u);
  // ".build-" is 7 characters, which leaves 6 that vary from call to call.
  EXPECT_EQ(a.size(), target.size() + 13);
  EXPECT_EQ(ModeOf(a), 0664u);
  std::string none;
  // The folder does not exist, so no file can be made and the result is negative.
  EXPECT_LT(CreateTempFileBeside(target + "/no-folder/x", ".build-", none), 0);
}

}  // namespace finished_file_mode
