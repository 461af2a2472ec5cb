// QuickTime recording through the worker: a task for an rtsp:// .mov address, run through the
// main window's hub against gst-rtsp-server, is captured by the QuickTime driver, queued for the
// build and ends as a file that ffprobe reads with the source's streams and length. Behind the
// fault proxy, a capture cut short reconnects within its attempts and is finished only by the
// server's end of a round; a server that ends the clip a little short of what it announced
// finishes it within the finish rate; another clip on a later connection is not recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "fault_proxy.h"
#include "gst_rtsp_peer.h"
#include "mmsh_peers.h"
#include "qt_media_check.h"
#include "stream/quicktime/qt_session.h"
#include "tasks/task_queues.h"
#include "test_env.h"
#include "wm_recording_fixture.h"

namespace {

constexpr int kClipSeconds = 4;

class QtRecordingPeer : public sqtest::WmRecordingPeerTest {
 protected:
  void SetUp() override {
    StartWmRecording("qtrec", "010");
    InstallQtRecording();
  }
  // A task for a .mov address: adding it gives it the QuickTime kind.
  int32_t AddQtTask(const std::string& url) {
    EXPECT_TRUE(AddDownTask({.Url = url, .StartNow = true}));
    const int32_t n = DownTaskQuan.load();
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->StreamKind, StreamKindValues::QuickTime);
    return n;
  }
  // Waits for the build to end the task (the capture leaves it merging).
  bool WaitBuilt(int32_t n) {
    return PumpUntil(
        [&] {
          const int32_t state = Snap(n).State;
          return (state == StateValues::Finished || state == StateValues::Error) && !WorkersAlive();
        },
        120000);
  }
};

TEST_F(QtRecordingPeer, CaptureEndsAsAPlayableFile) {
  SQ_REQUIRE_GST_RTSP();
  std::string clip;
  ASSERT_EQ(sqtest::MakeQtClip(sqtest::MakeTempDir("qt-rec-clip"), kClipSeconds, 1, clip), "");
  const sqtest::ProbeCounts source = sqtest::ProbeFile(clip);
  ASSERT_EQ(source.Error, "");
  sqtest::GstRtspPeer peer(clip);
  ASSERT_EQ(peer.Start(), "");

  NextLocalPort = 29999;  // the capture's connection wraps the shared counter
  const int32_t n = AddQtTask(peer.MovUrl());
  Start(n);
  ASSERT_TRUE(WaitBuilt(n)) << Log() << peer.Logs();
  EXPECT_EQ(NextLocalPort.load(), LocalPortBase.load());

  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << peer.Logs();
  EXPECT_EQ(t.StatusText, "Rip Finished. ");
  EXPECT_GT(t.TotalSize, 0);
  EXPECT_EQ(t.ReadStream().IsLive, 1);  // the server describes the clip as "now-"
  const sqtest::ProbeCounts got = sqtest::ProbeFile(t.LocalPath);
  ASSERT_EQ(got.Error, "") << Log();
  EXPECT_EQ(got.Counts.size(), source.Counts.size());
  for (const auto& [codec, count] : source.Counts) EXPECT_EQ(got.Counts.count(codec), 1u) << codec;
  EXPECT_NEAR(got.Duration, source.Duration, 1.0);
  // The capture's files stay; one round, no second frame file.
  EXPECT_TRUE(sqtest::Exists(t.LocalPath + ".hdr"));
  EXPECT_TRUE(sqtest::Exists(t.LocalPath + ".kaplo"));
  EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
  EXPECT_TRUE(QtBuildQueue.Empty());
  EXPECT_FALSE(QtBuildRunning.load());
}

// A later run: an earlier run left a file and a capture at the name, no task's now. The first
// recording of the name deletes that capture's frames, replaces its dump and is built as
// "clip[1].mov", its capture keeping the name. A second recording of the name in the same run
// records under a name of its own and leaves the first one's capture as it is, byte for byte.
// Both files hold the source's streams.
TEST_F(QtRecordingPeer, ASecondRecordingOfTheNameLeavesTheFirstOnesCaptureAlone) {
  SQ_REQUIRE_GST_RTSP();
  std::string clip;
  ASSERT_EQ(sqtest::MakeQtClip(sqtest::MakeTempDir("qt-names-clip"), kClipSeconds, 1, clip), "");
  const sqtest::ProbeCounts source = sqtest::ProbeFile(clip);
  ASSERT_EQ(source.Error, "");
  sqtest::GstRtspPeer peer(clip);
  ASSERT_EQ(peer.Start(), "");
  const std::string p = save_ + "clip.mov";
  for (const char* suffix : {"", ".kaplo", ".kaplo1", ".hdr"})
    sqtest::WriteFile(p + suffix, std::string("earlier run") + suffix);

  // Records the clip to its built file; the file's path.
  const auto record = [&](std::string& built) {
    const int32_t n = AddQtTask(peer.MovUrl());
    Start(n);
    ASSERT_TRUE(WaitBuilt(n)) << Log() << peer.Logs();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << peer.Logs();
    built = t.LocalPath;
    const sqtest::ProbeCounts got = sqtest::ProbeFile(built);
    ASSERT_EQ(got.Error, "") << Log();
    EXPECT_EQ(got.Counts.size(), source.Counts.size());
    for (const auto& [codec, count] : source.Counts) EXPECT_EQ(got.Counts.count(codec), 1u) << codec;
    EXPECT_NEAR(got.Duration, source.Duration, 1.0);
  };

  std::string first;
  ASSERT_NO_FATAL_FAILURE(record(first));
  EXPECT_EQ(first, save_ + "clip[1].mov");
  EXPECT_FALSE(sqtest::Exists(p + ".kaplo1"));
  const std::string frames = sqtest::ReadFile(p + ".kaplo");
  const std::string dump = sqtest::ReadFile(p + ".hdr");
  EXPECT_GT(frames.size(), 1000u);
  EXPECT_NE(dump.find("[DESCRIBE"), std::string::npos) << dump;

  std::string second;
  ASSERT_NO_FATAL_FAILURE(record(second));
  EXPECT_EQ(second, save_ + "clip[2].mov");
  // Its capture is its own, beside its file.
  EXPECT_GT(sqtest::ReadFile(second + ".kaplo").size(), 1000u);
  EXPECT_NE(sqtest::ReadFile(second + ".hdr").find("[DESCRIBE"), std::string::npos);

  EXPECT_TRUE(sqtest::Exists(p + ".kaplo"));
  EXPECT_TRUE(sqtest::ReadFile(p + ".kaplo") == frames) << "the first capture's frames were replaced";
  EXPECT_TRUE(sqtest::ReadFile(p + ".hdr") == dump) << "the first capture's dump was replaced";
  EXPECT_FALSE(sqtest::Exists(p + ".kaplo1"));
  EXPECT_EQ(sqtest::ReadFile(p), "earlier run");
  EXPECT_EQ(sqtest::ProbeFile(first).Error, "");
}

// B-pictures among the video frames of a file, as ffprobe decodes them.
int BPictures(const std::string& path) {
  const std::string out = sqtest::MakeTempDir("qt-pict") + "/out.txt";
  sqtest::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of",
                      "csv=p=0", "file:" + path},
                     "", out);
  const std::string text = sqtest::ReadFile(out);
  return static_cast<int>(std::count(text.begin(), text.end(), 'B'));
}

// Times as whole units of 1/unit s: ticks of a time base num/den (unit a multiple of den).
std::vector<int64_t> InUnits(const std::vector<int64_t>& ticks, int64_t num, int64_t den, int64_t unit) {
  std::vector<int64_t> v;
  for (int64_t t : ticks) v.push_back(t * num * (unit / den));
  return v;
}

// The packets (up to the shorter list) whose time is not want's moved by the first packet's
// offset, give or take tolerance: "k: got - want" for the first few, with how many.
std::string Moved(const std::vector<int64_t>& got, const std::vector<int64_t>& want, int64_t tolerance = 0) {
  const size_t n = std::min(got.size(), want.size());
  if (n == 0) return "no packets";
  const int64_t offset = got[0] - want[0];
  std::string text;
  int count = 0;
  for (size_t k = 0; k < n; ++k) {
    const int64_t d = got[k] - want[k] - offset;
    if (d >= -tolerance && d <= tolerance) continue;
    if (++count <= 8) text += std::to_string(k) + ": " + std::to_string(d) + "; ";
  }
  return count == 0 ? std::string() : std::to_string(count) + " of " + std::to_string(n) + " moved: " + text;
}

// x264 sends the clip's pictures in decoding order, B-pictures after the pictures they refer to,
// and the server sends RTCP sender reports every few seconds. The file presents every picture at
// the time the stream gave it, to the tick: the source's and the RTP time stamp's, one offset for
// each stream (the same for every stream, to half a millisecond); it decodes them in rising order,
// holds every sound frame the server sent, and ffmpeg reads it without a warning. The server
// does not send every sound frame of the source (not the encoder's priming frame before 0, nor
// the last one), and its sound time stamps are its nanosecond times cut to the tick, so they lie
// up to one tick below the source's; the file holds all it sent, at the times sent.
TEST_F(QtRecordingPeer, TheFileKeepsEveryTimeAndEverySoundFrameSent) {
  SQ_REQUIRE_GST_RTSP();
  constexpr int kSeconds = 12;  // long enough for several sender reports per track
  std::string clip;
  ASSERT_EQ(sqtest::MakeQtClip(sqtest::MakeTempDir("qt-times-clip"), kSeconds, 1, clip), "");
  ASSERT_GT(BPictures(clip), 0);
  const sqtest::FileTimes source = sqtest::ReadPacketTimes(clip);
  ASSERT_EQ(source.Error, "");
  ASSERT_EQ(source.Streams.size(), 2u);
  sqtest::GstRtspPeer peer(clip);
  ASSERT_EQ(peer.Start(), "");
  const int32_t n = AddQtTask(peer.MovUrl());
  Start(n);
  ASSERT_TRUE(WaitBuilt(n)) << Log() << peer.Logs();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  const std::vector<sqtest::QtSentTrack> sent = sqtest::QtSentTracks(t.LocalPath + ".hdr", t.LocalPath + ".kaplo");
  ASSERT_EQ(sent.size(), 2u);

  const sqtest::FileTimes got = sqtest::ReadPacketTimes(t.LocalPath);
  ASSERT_EQ(got.Error, "");
  ASSERT_EQ(got.Streams.size(), source.Streams.size());
  constexpr double kTolerance = 0.0005;
  std::vector<double> offsets;
  for (size_t s = 0; s < got.Streams.size(); ++s) {
    SCOPED_TRACE(got.Streams[s].Codec);
    const sqtest::PacketTimes& rec = got.Streams[s];
    const sqtest::PacketTimes& from = source.Streams[s];
    ASSERT_EQ(rec.Codec, from.Codec);
    ASSERT_GT(sent[s].Clock, 0u);
    std::vector<int64_t> src;
    std::vector<double> srcSeconds;
    for (size_t k = 0; k < from.PtsTicks.size(); ++k) {
      if (from.PtsTicks[k] < 0) continue;
      src.push_back(from.PtsTicks[k]);
      srcSeconds.push_back(from.Pts[k]);
    }
    ASSERT_FALSE(rec.Pts.empty());
    ASSERT_LE(rec.Pts.size(), src.size());
    ASSERT_EQ(rec.Pts.size(), sent[s].UnitTimes.size());
    offsets.push_back(rec.Pts[0] - srcSeconds[0]);
    // Every time in one unit: the file's, the source's and the RTP clock's ticks are whole in it.
    const int64_t unit = std::lcm(std::lcm(rec.TimeDen, from.TimeDen), int64_t{sent[s].Clock});
    const std::vector<int64_t> file = InUnits(rec.PtsTicks, rec.TimeNum, rec.TimeDen, unit);
    EXPECT_EQ(Moved(file, InUnits(sent[s].UnitTimes, 1, sent[s].Clock, unit)), "") << "against the RTP time stamps";
    const int64_t serverCut = rec.Codec == "aac" ? unit / sent[s].Clock : 0;
    EXPECT_EQ(Moved(file, InUnits(src, from.TimeNum, from.TimeDen, unit), serverCut), "") << "against the source";
    for (size_t k = 0; k < rec.Pts.size(); ++k) {
      EXPECT_LE(rec.Dts[k], rec.Pts[k] + kTolerance) << "packet " << k;
      if (k > 0) {
        EXPECT_GT(rec.Dts[k], rec.Dts[k - 1]) << "packet " << k;
      }
    }
  }
  EXPECT_EQ(got.Streams[0].Pts.size(), source.Streams[0].Pts.size());
  EXPECT_NEAR(offsets[0], offsets[1], kTolerance);
  EXPECT_EQ(static_cast<int64_t>(got.Streams[1].Pts.size()), sent[1].AacFrames);
  EXPECT_LT(sent[1].AacFrames, static_cast<int64_t>(source.Streams[1].Pts.size()));
  EXPECT_EQ(sqtest::FfmpegWarnings(t.LocalPath), "");
}

// The faults of the data phase: the offset lies behind the RTSP replies (about 1.5 KB) and well
// before the end of the clip's data (about 65 KB).
constexpr long long kDataOffset = 30000;

sqtest::ProxyFault DataFault(const std::string& what, const std::string& conn) {
  if (what == "cut") return sqtest::ProxyFault::Cut(conn, kDataOffset);
  if (what == "reset") return sqtest::ProxyFault::Reset(conn, kDataOffset);
  if (what == "stall") return sqtest::ProxyFault::Stall(conn, kDataOffset);
  // Bytes that begin neither a frame nor an RTSP message.
  return sqtest::ProxyFault::InsertBytes(conn, kDataOffset, "00ff00ff00ff00ff");
}

class QtHostilePeer : public QtRecordingPeer {
 protected:
  void SetUp() override {
    QtRecordingPeer::SetUp();
    SQ_REQUIRE_GST_RTSP();
    ASSERT_EQ(sqtest::MakeQtClip(sqtest::MakeTempDir("qt-hostile-clip"), kClipSeconds, 1, clip_), "");
    source_ = sqtest::ProbeFile(clip_);
    ASSERT_EQ(source_.Error, "");
    sqtest::GstRtspPeer peer(clip_, KeepOpen());
    ASSERT_EQ(peer.Start(), "");
    served_ = sqtest::ProbeRtsp(peer.Url(), kProbeSilence);
    ASSERT_EQ(served_.Error, "");
    ASSERT_EQ(served_.Counts.size(), 2u);
  }
  // ffprobe through the fault sees fewer video packets than the server sends.
  void ProveOnFfprobe(const std::string& what) {
    sqtest::GstRtspPeer peer(clip_, KeepOpen());
    ASSERT_EQ(peer.Start(), "");
    sqtest::FaultProxy proxy(peer.Port(), {DataFault(what, "1")});
    ASSERT_EQ(proxy.Start(), "");
    const sqtest::ProbeCounts seen =
        sqtest::ProbeRtsp("rtsp://127.0.0.1:" + std::to_string(proxy.Port()) + "/clip", kProbeSilence);
    EXPECT_EQ(proxy.FaultsStruck(), 1) << proxy.Log();
    EXPECT_LT(seen.Counts.count("h264") ? seen.Counts.at("h264") : 0, served_.Counts.at("h264")) << proxy.Log();
  }
  // The server keeps its clients open after the clip (its BYE ends the capture): it would
  // close every client, the next round's too, when a stalled round's clip ends.
  static sqtest::GstRtspOptions KeepOpen() {
    sqtest::GstRtspOptions o;
    o.CloseAtEnd = false;
    return o;
  }
  // Starts a task that records the clip from a server of its own behind the faults.
  int32_t StartBehind(std::vector<sqtest::ProxyFault> faults, const sqtest::GstRtspOptions& options = KeepOpen()) {
    proxy_.reset();
    peer_ = std::make_unique<sqtest::GstRtspPeer>(clip_, options);
    EXPECT_EQ(peer_->Start(), "");
    proxy_ = std::make_unique<sqtest::FaultProxy>(peer_->Port(), std::move(faults));
    EXPECT_EQ(proxy_->Start(), "");
    const int32_t n = AddQtTask("rtsp://127.0.0.1:" + std::to_string(proxy_->Port()) + "/clip.mov");
    Start(n);
    return n;
  }
  bool WaitUnfinished(int32_t n) {
    return PumpUntil([&] { return Ended(n) && Snap(n).State != StateValues::Merging; }, 120000);
  }
  // The built file holds the packets the server sends, once.
  void ExpectServedClip(const std::string& path) {
    const sqtest::ProbeCounts got = sqtest::ProbeFile(path);
    ASSERT_EQ(got.Error, "");
    EXPECT_EQ(got.Counts, served_.Counts);
    EXPECT_NEAR(got.Duration, source_.Duration, 0.5);
  }
  // An unfinished capture: nothing built, one capture file and its dump.
  void ExpectOneCaptureKept(const DownTaskInfo& t) {
    EXPECT_EQ(t.State, StateValues::Stopped) << t.StatusText << Log();
    EXPECT_LT(t.Percent, 100);
    EXPECT_FALSE(sqtest::Exists(t.LocalPath));
    EXPECT_TRUE(sqtest::Exists(t.LocalPath + ".hdr"));
    EXPECT_TRUE(sqtest::Exists(t.LocalPath + ".kaplo"));
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
    EXPECT_TRUE(QtBuildQueue.Empty());
  }

  // ffprobe's time-out for a silent server: the clip ends with the server's BYE, so it waits
  // this long only behind a stall.
  static constexpr int kProbeSilence = 10;
  std::string clip_;
  sqtest::ProbeCounts source_, served_;
  std::unique_ptr<sqtest::GstRtspPeer> peer_;
  std::unique_ptr<sqtest::FaultProxy> proxy_;
};

// One fault per test, each well within a test's time on a busy machine.
class QtHostileFault : public QtHostilePeer, public ::testing::WithParamInterface<const char*> {};

TEST_P(QtHostileFault, AFailedDataPhaseReconnectsAndTheFileHoldsTheClipOnce) {
  const std::string what = GetParam();
  // A stall is noticed after this long without data; a busy machine's pauses are shorter.
  if (what == "stall") GetDataTimeOut = 10;
  ProveOnFfprobe(what);
  const int32_t n = StartBehind({DataFault(what, "1")});
  ASSERT_TRUE(WaitBuilt(n)) << Log() << proxy_->Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << proxy_->Log();
  EXPECT_EQ(proxy_->FaultsStruck(), 1) << proxy_->Log();
  EXPECT_EQ(proxy_->Connections(), 2) << proxy_->Log();
  // A cut that falls between two frames (RTCP reports move the boundaries from run to run) is a
  // clean close, which reads as the server's early end; any other fault is a network end.
  const bool networkEnd = Log().find("The connection ended before the server's end of the stream") != std::string::npos;
  const bool earlyEnd = Log().find("The server ended the stream early") != std::string::npos;
  EXPECT_TRUE(networkEnd || (what == "cut" && earlyEnd)) << Log();
  // The whole second round took the first one's place.
  EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
  EXPECT_NE(Log().find("This round replaces the earlier round the capture kept"), std::string::npos) << Log();
  ExpectServedClip(t.LocalPath);
}

INSTANTIATE_TEST_SUITE_P(Faults, QtHostileFault, ::testing::Values("cut", "reset", "stall", "insert"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_F(QtHostilePeer, FailuresOnEveryConnectionEndUnfinishedWithinTheAttempts) {
  MaxReConnQuan = 3;
  for (const char* what : {"cut", "insert"}) {
    SCOPED_TRACE(what);
    const int32_t n = StartBehind({DataFault(what, "*")});
    ASSERT_TRUE(WaitUnfinished(n)) << Log();
    EXPECT_EQ(proxy_->Connections(), 3) << proxy_->Log();
    EXPECT_NE(Log().find("the rest is asked for again"), std::string::npos) << Log();
    ExpectOneCaptureKept(Snap(n));
  }
}

// Every round starts from the beginning and a build can use one: a server that cuts every
// connection leaves the round that got furthest, whichever it was.
TEST_F(QtHostilePeer, AServerThatAlwaysCutsLeavesTheFurthestRound) {
  MaxReConnQuan = 3;
  const int32_t n = StartBehind({sqtest::ProxyFault::Cut("1", 20000), sqtest::ProxyFault::Cut("2", 50000),
                                 sqtest::ProxyFault::Cut("3", 30000)});
  ASSERT_TRUE(WaitUnfinished(n)) << Log();
  EXPECT_EQ(proxy_->Connections(), 3) << proxy_->Log();
  const DownTaskInfo t = Snap(n);
  ExpectOneCaptureKept(t);
  EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo2"));
  // The second round's frames: more than the others passed, less than its own.
  const auto kept = static_cast<long long>(sqtest::ReadFile(t.LocalPath + ".kaplo").size());
  EXPECT_GT(kept, proxy_->BytesDown(3)) << proxy_->Log();
  EXPECT_LT(kept, proxy_->BytesDown(2)) << proxy_->Log();
  EXPECT_NE(Log().find("this round is dropped"), std::string::npos) << Log();
}

// A normal server whose announced length is a little off ends the clip cleanly: by its BYE, or
// (a server that never says goodbye) by closing the connection after the clip. The clip holds
// 4 s; announced as 4.1 s it holds 97.5 % of it, as a 20 s clip announced as 20.5 s does.
struct QtCleanEnd {
  const char* Name;
  const char* Range;  // announced; empty: the server's own ("now-4")
  bool Bye;
  int32_t Rate;
  bool Finished;
};

void PrintTo(const QtCleanEnd& c, std::ostream* os) { *os << c.Name; }

class QtCleanEndPeer : public QtHostilePeer, public ::testing::WithParamInterface<QtCleanEnd> {};

TEST_P(QtCleanEndPeer, TheServersEndFinishesWithinTheFinishRate) {
  const QtCleanEnd& c = GetParam();
  MaxReConnQuan = 2;
  StreamMediaFinishRate = c.Rate;
  sqtest::GstRtspOptions options;
  options.CloseAtEnd = !c.Bye;
  options.Range = c.Range;
  options.Rtcp = c.Bye;
  const int32_t n = StartBehind({}, options);
  if (c.Finished) {
    ASSERT_TRUE(WaitBuilt(n)) << Log() << peer_->Logs();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(proxy_->Connections(), 1) << proxy_->Log();
    EXPECT_NE(Log().find("The server ended the stream: "), std::string::npos) << Log();
    EXPECT_NE(Log().find("finish rate " + std::to_string(c.Rate) + "%, the recording is complete"), std::string::npos)
        << Log();
    ExpectServedClip(t.LocalPath);
    return;
  }
  ASSERT_TRUE(WaitUnfinished(n)) << Log() << peer_->Logs();
  EXPECT_EQ(proxy_->Connections(), 2) << proxy_->Log();
  EXPECT_NE(Log().find("The server ended the stream early: "), std::string::npos) << Log();
  ExpectOneCaptureKept(Snap(n));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, QtCleanEndPeer,
    ::testing::Values(QtCleanEnd{"LongerNoByeAtTheDefault", "npt=0-4.1", false, 97, true},
                      QtCleanEnd{"LongerNoByeAt90", "npt=0-4.1", false, 90, true},
                      QtCleanEnd{"LongerNoByeAt100", "npt=0-4.1", false, 100, false},
                      QtCleanEnd{"LongerWithByeAtTheDefault", "npt=0-4.1", true, 97, true},
                      QtCleanEnd{"LongerWithByeAt90", "npt=0-4.1", true, 90, true},
                      QtCleanEnd{"LongerWithByeAt100", "npt=0-4.1", true, 100, false},
                      QtCleanEnd{"ExactNoByeAt100", "", false, 100, true},
                      QtCleanEnd{"ExactWithByeAt100", "", true, 100, true},
                      QtCleanEnd{"MuchLongerAt90", "npt=0-4.5", false, 90, false}),
    [](const ::testing::TestParamInfo<QtCleanEnd>& p) { return std::string(p.param.Name); });

// The width of a file's first video stream, as ffprobe reads it.
int VideoWidth(const std::string& path) {
  const std::string out = sqtest::MakeTempDir("qt-width") + "/out.txt";
  sqtest::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width", "-of",
                      "default=noprint_wrappers=1:nokey=1", path},
                     "", out);
  return std::atoi(sqtest::ReadFile(out).c_str());
}

// A later connection served another clip (same codecs, tracks and length, another picture
// size): the round keeps nothing of it, and the capture finishes with the clip.
TEST_F(QtHostilePeer, AnotherClipOnALaterConnectionIsNotRecorded) {
  std::string other;
  ASSERT_EQ(sqtest::MakeQtClip(sqtest::MakeTempDir("qt-other-clip"), kClipSeconds, 1, other, "352x288"), "");
  MaxReConnQuan = 4;
  sqtest::GstRtspOptions options = KeepOpen();
  options.OtherClip = other;
  options.OtherMedia = 2;
  // The first connection is cut, so the second one meets the other clip.
  const int32_t n = StartBehind({sqtest::ProxyFault::Cut("1", kDataOffset)}, options);
  ASSERT_TRUE(WaitBuilt(n)) << Log() << peer_->Logs();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(proxy_->Connections(), 3) << proxy_->Log();
  EXPECT_NE(Log().find("The server describes another presentation than the one recorded"), std::string::npos)
      << Log();
  EXPECT_NE(peer_->Logs().find("presentation 2: " + other), std::string::npos) << peer_->Logs();
  ExpectServedClip(t.LocalPath);
  EXPECT_EQ(VideoWidth(t.LocalPath), 320);
}

TEST_F(QtRecordingPeer, NoServerEndsStoppedWithNothingQueued) {
  const int port = sqtest::FreePort();
  const int32_t n = AddQtTask("rtsp://127.0.0.1:" + std::to_string(port) + "/none.mov");
  Start(n);
  ASSERT_TRUE(WaitEnded(n, 60000)) << Log();
  const DownTaskInfo t = Snap(n);
  EXPECT_EQ(t.State, StateValues::Stopped) << t.StatusText;
  EXPECT_EQ(t.TotalSize, 0);
  EXPECT_TRUE(QtBuildQueue.Empty());
  EXPECT_FALSE(QtBuildRunning.load());
  EXPECT_NE(Log().find("Failed to connect host, Encountered maximum errors, Download stopped"), std::string::npos)
      << Log();
}

}  // namespace
