// The streaming checker against the scripted RealMedia RTSP server: a check reports the
// stream's length, expected size and live mark without recording, and the split into files
// adds recording tasks whose files, taken together by time, hold every packet of the clip.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "actions/add_task.h"
#include "app/stations/media_checker.h"
#include "engine/task_log.h"
#include "hub_peer_fixture.h"
#include "mmsh_peers.h"
#include "option_globals.h"
#include "peer_server.h"
#include "real_rtsp_peer.h"
#include "stations/checker_globals.h"
#include "stream/drivers/download_drivers.h"
#include "stream/real/real_sdp.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace sqtest {
namespace {

// What the session asks of the checker's window.
struct CheckerSpy : CheckerRequests {
  // One ShowCheckResult call. No is the record's key in CheckMediaInfos, and Duration is in
  // milliseconds.
  struct Result {
    int32_t No;
    int64_t Duration, Size;
    bool Live;
  };
  std::vector<Result> results;
  std::vector<std::string> statuses;
  void EnableCheckerButton() override {}
  void SetCheckerButtonCaption(const std::string&) override {}
  void SetCheckerStatus(const std::string& t) override { statuses.push_back(t); }
  void ShowCheckResult(int32_t no, int64_t d, int64_t s, bool l) override { results.push_back({no, d, s, l}); }
  void ShowMetafileUrlsButton() override {}
};

// (codec, pts, size) of every packet ffprobe reads from a file.
using ProbedPacket = std::tuple<std::string, int64_t, int64_t>;

// Appends the packets of path to the caller's vector without clearing it, and returns an empty
// string on success or the error text. ffprobe's listing goes through a file in a temp directory
// of its own, so repeated probes do not overwrite each other.
std::string ProbePackets(const std::string& path, std::vector<ProbedPacket>& packets) {
  const std::string out = MakeTempDir("packets") + "/out.txt";
  if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=index,codec_name:packet=stream_index,pts,size",
                  "-of", "compact", "file:" + path},
                 "", out) != 0)
    return "ffprobe cannot read " + path;
  std::map<std::string, std::string> codecs;
  // Packet lines name their stream only by index, so they are held back until every stream line
  // has been read. Resolving them at once would give an empty codec name to any packet listed
  // before its stream.
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(out));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("stream|", 0) == 0) codecs[ProbeField(line, "index")] = ProbeField(line, "codec_name");
    if (line.rfind("packet|", 0) == 0) lines.push_back(line);
  }
  // The codec name stands in for the stream index in the tuple, so packets still match when two
  // files number their streams differently. Both pts and size must be numeric, since std::stoll
  // throws otherwise.
  for (const std::string& l : lines)
    packets.emplace_back(codecs[ProbeField(l, "stream_index")], std::stoll(ProbeField(l, "pts")), std::stoll(ProbeField(l, "size")));
  return {};
}

class RealCheckerPeer : public HubPeerTest {
 protected:
  // The clip is built once and shared by all the tests. Without the tools clip_ stays null, which
  // is why SetUp checks for both programs before anything uses the clip. A failed build is kept in
  // clip_error_ for SetUp to assert on.
  static void SetUpTestSuite() {
    if (FindProgram("ffmpeg").empty() || FindProgram("ffprobe").empty()) return;
    clip_ = new RealClip;
    clip_error_ = clip_->Make(6);
  }
  static void TearDownTestSuite() { delete clip_; }

  void SetUp() override {
    SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
    SQ_REQUIRE_PEER(ffprobe, "ffprobe");
    ASSERT_TRUE(clip_error_.empty()) << clip_error_;
    ResetModel();
    InitDefaultOptions();
    // The records are global and the tests assert their exact count, so each test starts from an
    // empty list.
    CheckMediaInfos.Clear();
    save_ = MakeTempDir("realcheck") + "/";
    sqtest::UseRecordingTestOptions(save_);
    RButDefaultDown = 1;
    MaxReConnQuan = 4;
    RMProtocolList = "314";
    RMProtocolUsed = "101";
    InstallDownloadDrivers();
    StartHub();
    InstallView<CheckerRequests>(&spy_);
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }
  void TearDown() override {
    StopHub();
    CheckMediaInfos.Clear();
  }

  // Runs a check of url to its end.
  int32_t Check(const std::string& url) {
    // CheckerTaskNo holds the running check's number and is 0 again once it has ended, which is
    // what the wait looks for along with the workers being gone. Neither condition covers the main
    // window's queue, so it is drained before the caller reads spy_.
    const int32_t n = DefaultMediaCheckerActions().AddCheckTask(url);
    EXPECT_GT(n, 0);
    EXPECT_EQ(CheckerTaskNo.load(), n);
    EXPECT_TRUE(PumpUntil([] { return CheckerTaskNo.load() == 0 && !WorkersAlive(); }, 60000)) << Log();
    MainWindowQueue::Instance().WaitAndDrain(0);
    return n;
  }
  // Copies the whole task under the lock, so callers can read its fields without holding it.
  DownTaskInfo Snap(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return *TaskAt(n);
  }
  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }
  // Looks into subdirectories too, but counts regular files only, so an empty directory left in
  // save_ does not count as a recording.
  size_t FilesIn(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file()) ++n;
    return n;
  }

  static RealClip* clip_;
  static std::string clip_error_;
  CheckerSpy spy_;
  std::string save_;
  std::mutex log_lock_;
  std::string log_;
};

RealClip* RealCheckerPeer::clip_ = nullptr;
std::string RealCheckerPeer::clip_error_;

TEST_F(RealCheckerPeer, CheckReportsLengthSizeAndLiveWithoutRecording) {
  RealRtspScript live;
  live.Live = true;
  const std::pair<const char*, RealRtspScript> cases[] = {{"on demand", {}}, {"live", live}};
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    // Assigned in place: the installed view is a pointer to spy_, so the object has to stay the
    // same while its results are emptied.
    spy_ = {};
    RealRtspServer server(*clip_, script);
    const std::string url = server.Url();
    const int32_t n = Check(url);
    ASSERT_EQ(spy_.results.size(), 1u) << Log();
    const CheckerSpy::Result r = spy_.results[0];
    const TRealPresentation offered = server.Offered();
    EXPECT_EQ(r.Live, script.Live);
    if (script.Live) {
      EXPECT_EQ(r.Size, 0);
    } else {
      EXPECT_EQ(r.Duration, offered.Duration);
      // Milliseconds against the clip's seconds: a reported 6200 becomes 6.2 and passes for a clip
      // of 5.7 to 6.7 seconds.
      EXPECT_NEAR(static_cast<double>(r.Duration) / 1000, clip_->Duration, 0.5);
      EXPECT_EQ(r.Size, RealExpectedSize(offered, {}, 0));
      EXPECT_GT(r.Size, 0);
    }
    const std::optional<TCheckMediaInfo> rec = CheckMediaInfos.At(r.No);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->CheckURL, url);
    EXPECT_EQ(rec->CheckDuration, r.Duration);
    EXPECT_EQ(rec->CheckSize, r.Size);
    EXPECT_EQ(rec->CheckLive, script.Live ? 1 : 0);
    EXPECT_EQ(spy_.statuses, std::vector<std::string>{TxtChkSucceedGetTheStreamingMediaInformation});
    // Nothing was played or written, and the task is not a finished download.
    EXPECT_EQ(server.Plays(), 0);
    EXPECT_EQ(FilesIn(save_), 0u);
    EXPECT_NE(Snap(n).State, StateValues::Finished);
  }
  // A second check of the same address updates its record.
  RealRtspServer again(*clip_, {});
  spy_ = {};
  Check(again.Url());
  Check(again.Url());
  ASSERT_EQ(spy_.results.size(), 2u);
  EXPECT_EQ(spy_.results[0].No, spy_.results[1].No);
  // One record each for the on demand and live servers above, plus one shared by both checks of
  // this address: 1 + 1 + 1 = 3.
  EXPECT_EQ(CheckMediaInfos.Quan(), 3);
}

TEST_F(RealCheckerPeer, AFailedCheckSaysSoAndDoesNotRetry) {
  RealRtspScript refused;
  refused.User = "ann";
  refused.Password = "secret";
  RealRtspServer server(*clip_, refused);
  Check(server.Url());
  EXPECT_TRUE(spy_.results.empty());
  ASSERT_FALSE(spy_.statuses.empty());
  EXPECT_EQ(spy_.statuses.back(), TxtChkFailedToGetTheStreamingMedia);
  size_t options = 0;
  // Each comparison adds 0 or 1. SetUp sets MaxReConnQuan to 4, so a check that retried like a
  // download would show more than one OPTIONS request.
  for (const std::string& req : server.Requests()) options += req.rfind("OPTIONS", 0) == 0;
  EXPECT_EQ(options, 1u) << "one round only";
  EXPECT_EQ(CheckMediaInfos.Quan(), 0);
}

TEST_F(RealCheckerPeer, SplitTasksTogetherHoldTheWholeClip) {
  RealRtspServer server(*clip_, {});
  Check(server.Url());
  ASSERT_EQ(spy_.results.size(), 1u) << Log();
  const int64_t duration = spy_.results[0].Duration;
  const std::vector<TCheckerRange> rows = SplitCheckRanges(duration, 3);
  ASSERT_EQ(rows.size(), 3u);
  // New tasks are numbered on from the current count. If the check left it at 1, first is 2 and
  // last is 4, and 4 - 2 + 1 gives the three tasks expected.
  const int32_t first = DownTaskQuan.load() + 1;
  const MediaCheckerActions actions = DefaultMediaCheckerActions();
  for (const TCheckerRange& row : rows) actions.AddRangeTask(server.Url(), row.FromMs, row.ToMs, true);
  const int32_t last = DownTaskQuan.load();
  ASSERT_EQ(last - first + 1, 3);
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Waits for the tasks to stop, not to succeed: a failed one also ends the wait, and the
        // Finished assertion below then reports its status text.
        for (int32_t n = first; n <= last; ++n) {
          const int32_t s = Snap(n).State;
          if (s == StateValues::Running || s == StateValues::Waiting || s == StateValues::WaitingQueued) return false;
        }
        return !WorkersAlive();
      },
      180000))
      << Log();

  std::vector<ProbedPacket> source;
  ASSERT_EQ(ProbePackets(clip_->Path, source), "");
  // A set, so a packet that two neighbouring ranges both hold counts once. The comparison relies
  // on the recorded files keeping the clip's own timestamps; files restarted at zero would not
  // match the source.
  std::set<ProbedPacket> joined;
  std::set<std::string> paths;
  for (int32_t n = first; n <= last; ++n) {
    const DownTaskInfo t = Snap(n);
    SCOPED_TRACE(t.LocalPath);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.ReadStream().ClipRange, 1);
    EXPECT_TRUE(paths.insert(t.LocalPath).second) << "each range has its own file";
    const ProbeCounts c = ProbeFile(t.LocalPath);
    EXPECT_EQ(c.Error, "");
    std::vector<ProbedPacket> part;
    ASSERT_EQ(ProbePackets(t.LocalPath, part), "");
    ASSERT_FALSE(part.empty());
    // Each file holds its own range, not the whole clip.
    EXPECT_LT(part.size(), source.size());
    joined.insert(part.begin(), part.end());
  }
  // Checks one direction only: every source packet must be in some part, while extra packets in
  // the parts do not fail the test.
  size_t missing = 0;
  for (const ProbedPacket& p : source) missing += joined.count(p) == 0;
  EXPECT_EQ(missing, 0u) << "of " << source.size() << " packets of the clip";
}

}  // namespace
}  // namespace sqtest
