// RealMedia recordings end to end: tasks for rtsp:// and pnm:// addresses of the scripted
// RealMedia RTSP server run through the main window's hub and the worker; every file written is
// judged by ffprobe and ffmpeg against the clip the server sends. Hostile servers (cuts near the
// end, cuts, stalls and early ends on every connection, skipped sequence numbers, another clip,
// streams that cannot be written whole, a DESCRIBE body without end, other channels, lengths
// the packets do not have) end in a whole recording or an unfinished task; a live server that
// goes away and comes back leaves one file whose times go forward across the seam.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "hub_peer_fixture.h"
#include "mmsh_peers.h"
#include "option_globals.h"
#include "peer_server.h"
#include "platform/big_endian.h"
#include "real_rtsp_peer.h"
#include "stations/podcast_lists.h"
#include "stream/drivers/download_drivers.h"
#include "stream/real/rdt_frame_loop.h"
#include "stream/real/real_reply.h"
#include "stream/real/real_sdp.h"
#include "stream/real/real_session.h"
#include "stream/real/rm_join.h"
#include "tasks/base64.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/url_parse.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace sqtest {
namespace {

class RealRecordingPeer : public HubPeerTest {
 protected:
  static void SetUpTestSuite() {
    if (FindProgram("ffmpeg").empty() || FindProgram("ffprobe").empty()) return;
    clip_ = new RealClip;
    clip_error_ = clip_->Make(4);
    // Long enough that a cut early on leaves more than the last 5 s to record.
    long_ = new RealClip;
    if (clip_error_.empty()) clip_error_ = long_->Make(10, true, "real_144");
    // Long enough to be cut into four time segments (each more than 30 s).
    split_ = new RealClip;
    if (clip_error_.empty()) clip_error_ = split_->Make(130);
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete long_;
    delete split_;
  }

  void SetUp() override {
    SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
    SQ_REQUIRE_PEER(ffprobe, "ffprobe");
    ASSERT_TRUE(clip_error_.empty()) << clip_error_;
    ResetModel();
    InitDefaultOptions();
    save_ = MakeTempDir("realrec") + "/";
    sqtest::UseRecordingTestOptions(save_);
    MaxReConnQuan = 4;
    RMProtocolList = "314";
    RMProtocolUsed = "101";  // RTSP and PNM
    InstallDownloadDrivers();
    StartHub([this](const TMessage& m) {
      if (m.Msg != WM_REFETCHPARENT) return;
      std::lock_guard<std::mutex> g(log_lock_);
      refetches_.push_back(m.WParam);
    });
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }
  void TearDown() override {
    StopHub();
    FileCategories.Clear();
  }

  // A task for the address, started; adding gives it the RealMedia kind of its address unless
  // the kind is named.
  int32_t StartTask(const std::string& url, int16_t kind = -1) {
    EXPECT_TRUE(AddDownTask({.Url = url, .StartNow = true, .StreamKind = kind}));
    const int32_t n = DownTaskQuan.load();
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      EXPECT_EQ(TaskAt(n)->StreamKind, StreamKindValues::RealMedia);
    }
    StartDownTask(n);
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
    return n;
  }
  DownTaskInfo Snap(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return *TaskAt(n);
  }
  bool WaitEnded(int32_t n, int ms = 120000) {
    return PumpUntil(
        [&] {
          const DownTaskInfo t = Snap(n);
          return t.State != StateValues::Running && t.State != StateValues::Waiting && !WorkersAlive();
        },
        ms);
  }
  // Runs a task for the address to its end, which must be a finished one; t: the task then.
  void RunFinished(const std::string& url, DownTaskInfo& t, int16_t kind = -1) {
    const int32_t n = StartTask(url, kind);
    ASSERT_TRUE(WaitEnded(n)) << Log();
    t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  }
  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }
  std::vector<int64_t> Refetches() {
    std::lock_guard<std::mutex> g(log_lock_);
    return refetches_;
  }
  // Finished tasks counted in the built-in category "Finished" (the tests' default category).
  static int32_t FinishedCount() {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const int32_t pos = FindCategoryById(30);
    return pos > 0 ? FileCategories.At(pos)->TaskQuan : -1;
  }
  // Starts a task that is already in the table.
  static void StartExisting(int32_t n) {
    StartDownTask(n);
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  }

  static RealClip* clip_;
  static RealClip* long_;
  static RealClip* split_;
  static std::string clip_error_;
  std::string save_;
  std::mutex log_lock_;
  std::string log_;
  std::vector<int64_t> refetches_;  // WParam of each WM_REFETCHPARENT
};

RealClip* RealRecordingPeer::clip_ = nullptr;
RealClip* RealRecordingPeer::long_ = nullptr;
RealClip* RealRecordingPeer::split_ = nullptr;
std::string RealRecordingPeer::clip_error_;

TEST_F(RealRecordingPeer, OnDemandAndLiveAddressesRecordTheClip) {
  struct Case {
    const char* Name;
    const char* Scheme;
    RealRtspScript Script;
    int Plays;
    bool Long = false;
  };
  RealRtspScript bytewise;
  bytewise.WriteSize = 1;
  RealRtspScript busy;
  busy.BurstFrames = 1000;
  busy.ServerRequestEvery = 20;
  busy.RequestDuringSetup = true;
  RealRtspScript live;
  live.Live = true;
  RealRtspScript cut;
  cut.CutAfter = 40;
  RealRtspScript liveCut = live;
  liveCut.CutAfter = 40;
  RealRtspScript alert;
  alert.AlertOnFirstPlay = true;
  const Case cases[] = {
      {"on demand", "rtsp", {}, 1},
      {"on demand over pnm", "pnm", {}, 1},
      {"every byte in its own write", "rtsp", bytewise, 1},
      {"bursts and requests of the server", "rtsp", busy, 1},
      {"live", "rtsp", live, 1},
      {"a cut connection goes on in the same file", "rtsp", cut, 2, true},
      {"a cut live connection goes on in the same file", "pnm", liveCut, 2},
      {"an ALERT in the first PLAY reply: the next attempt records", "rtsp", alert, 1},
  };
  MakeBuiltinCategories();
  // A player seeks to this time in a recording of the clip as in the clip (ffmpeg seeks in no
  // RealAudio 1.0 file, such as the long clip).
  constexpr double SeekTo = 1.5;
  ASSERT_EQ(SeekMisses(clip_->Path, *clip_, SeekTo), "");
  int32_t finished = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RealClip& clip = c.Long ? *long_ : *clip_;
    RealRtspServer server(clip, c.Script);
    const int64_t received = TotalRecvBytes.load();
    DownTaskInfo t;
    ASSERT_NO_FATAL_FAILURE(RunFinished(server.Url(c.Scheme), t));
    // Every byte the server sent counts as received; the finished task is counted in its category.
    EXPECT_EQ(TotalRecvBytes.load() - received, server.BytesSent());
    EXPECT_EQ(FinishedCount(), ++finished);
    EXPECT_EQ(t.ReadStream().IsLive, c.Script.Live ? 1 : 0);
    EXPECT_EQ(server.Plays(), c.Plays);
    EXPECT_FALSE(Exists(t.LocalPath + ".kaplo")) << "the temporary file was renamed";
    double duration = 0;
    if (c.Plays == 1) {
      EXPECT_EQ(DiffersFromClip(t.LocalPath, clip, &duration), "") << Log();
    } else {
      // The piece sent again after the cut may overlap: codecs and a clean decode.
      const std::string diff = DiffersFromClip(t.LocalPath, clip, &duration);
      EXPECT_TRUE(diff.empty() || diff.find("packets") != std::string::npos) << diff;
    }
    if (c.Script.Live) {
      EXPECT_GT(duration, clip.Duration - 0.5);
    } else {
      EXPECT_NEAR(duration, clip.Duration, 0.5);
    }
    // Each packet is marked key as the server marked it, so a player seeks in the file (a live
    // reconnect goes on at the time reached, so its packets no longer stand at the clip's times).
    if (!(c.Script.Live && c.Plays > 1)) {
      EXPECT_EQ(KeyMarksDiffer(t.LocalPath, clip), "");
      if (!c.Long) {
        EXPECT_EQ(SeekMisses(t.LocalPath, clip, SeekTo), "");
      }
    }
    if (c.Script.ServerRequestEvery > 0) {
      EXPECT_GE(server.Answers().size(), 2u);
    }
    if (c.Script.AlertOnFirstPlay) {
      const std::vector<std::string> asked = server.Requests();
      EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string& r) { return r.rfind("PLAY ", 0) == 0; }),
                2);
    }
  }
}

// A live recording about to pass the size a RealMedia file can hold closes that file under the
// task's name and goes on in a numbered one; each file reads as RealMedia and together they
// hold every packet of the stream.
TEST_F(RealRecordingPeer, LiveRecordingPastTheFileLimitGoesOnInNumberedFiles) {
  struct LimitBack {
    ~LimitBack() { RealLiveFileLimit = RealLiveFileCap; }
  } limitBack;
  const int64_t clipBytes = static_cast<int64_t>(ReadFile(clip_->Path).size());
  RealLiveFileLimit = clipBytes / 4;
  RealRtspScript live;
  live.Live = true;
  RealRtspServer server(*clip_, live);
  DownTaskInfo t;
  ASSERT_NO_FATAL_FAILURE(RunFinished(server.Url(), t));
  std::vector<std::string> files = {save_ + "clip.rm"};
  for (int k = 1; Exists(save_ + "clip[" + std::to_string(k) + "].rm"); ++k)
    files.push_back(save_ + "clip[" + std::to_string(k) + "].rm");
  ASSERT_GE(files.size(), 3u) << Log();
  EXPECT_EQ(t.LocalPath, files.back());
  EXPECT_FALSE(Exists(t.LocalPath + ".kaplo"));
  int packets = 0;
  int64_t bytes = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    bytes += static_cast<int64_t>(ReadFile(f).size());
    EXPECT_LE(static_cast<int64_t>(ReadFile(f).size()), RealLiveFileLimit.load());
    const ProbeCounts p = ProbeFile(f);
    EXPECT_EQ(p.Error, "");
    EXPECT_GT(p.Duration, 0.0);
    for (const auto& [codec, count] : p.Counts) packets += count;
  }
  int clipPackets = 0;
  for (const auto& [codec, count] : clip_->Counts) clipPackets += count;
  EXPECT_EQ(packets, clipPackets);
  // The task counts the bytes of every file.
  EXPECT_EQ(t.TotalSize, bytes);
}

// A SMIL presentation is read whole, however its text is cut into packets, and each RealMedia
// reference becomes a child task that waits to be started; relative references are taken
// beside the presentation, absolute ones as they are. The presentation's task is a folder that
// waits for its children.
TEST_F(RealRecordingPeer, SmilPresentationBecomesChildTasks) {
  RealRtspScript smil;
  smil.Smil =
      "<smil>\n<head><meta name=\"title\" content=\"show\"/></head>\n<body><par>\n"
      "  <video src=\"a.rm\" region=\"v\"/>\n"
      "  <audio src='sound/b.ra'/>\n"
      "  <img src=\"logo.gif\"/>\n"
      "  <video src=\"rtsp://other.test:554/c.rmvb\"/>\n"
      "  <ref src=\"http://h.test/d.rp\"/>\n"
      "</par></body>\n</smil>\n";
  smil.SmilFrameBytes = 7;  // references cut across packets
  RealRtspServer server(*clip_, smil);
  const int32_t n = StartTask(server.Url());
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  EXPECT_EQ(t.State, StateValues::Stopped) << t.StatusText << Log();
  EXPECT_LT(t.Percent, 100);
  EXPECT_EQ(t.IsFolder, 1);
  EXPECT_EQ(t.TotalSize, 4);
  EXPECT_FALSE(Exists(t.LocalPath));
  EXPECT_FALSE(Exists(t.LocalPath + ".kaplo"));
  const std::string here = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/";
  const std::vector<std::string> want = {here + "a.rm", here + "sound/b.ra", "rtsp://other.test:554/c.rmvb",
                                         "http://h.test/d.rp"};
  ASSERT_EQ(DownTaskQuan.load(), n + 4);
  for (size_t i = 0; i < want.size(); ++i) {
    const DownTaskInfo c = Snap(n + 1 + static_cast<int32_t>(i));
    EXPECT_EQ(c.SourceURL, want[i]);
    EXPECT_EQ(c.ParentID, t.TaskID);
    EXPECT_EQ(c.State, StateValues::Stopped);
  }
  // The presentation is played from its start.
  const std::vector<std::string> asked = server.Requests();
  EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const std::string& r) {
    return r.rfind("PLAY ", 0) == 0 && r.find("Range: npt=0-") != std::string::npos;
  }));
}

// The children of a presentation drive its task: each one that finishes moves it on, the last
// finishes it (and the category counts it with its children). A child whose description carries
// an ALERT asks the main window once to fetch its parent again, however often it connects.
TEST_F(RealRecordingPeer, SmilChildrenDriveTheirParent) {
  MakeBuiltinCategories();
  struct Busy {  // the main window takes the asks but starts no fetch
    Busy() { RefetchThreadBusy = true; }
    ~Busy() { RefetchThreadBusy = false; }
  } busy;
  RealRtspScript media;
  media.AlertOnDescribe = true;
  media.CutAfter = 40;  // the first child connects twice
  RealRtspServer clips(*long_, media);
  const std::string at = "rtsp://127.0.0.1:" + std::to_string(clips.Port());
  RealRtspScript smil;
  smil.Smil =
      "<smil><body><seq>\n<audio src=\"" + at + "/a.rm\"/>\n<audio src=\"" + at + "/b.rm\"/>\n</seq></body></smil>\n";
  RealRtspServer show(*clip_, smil);
  const int32_t n = StartTask(show.Url());
  ASSERT_TRUE(WaitEnded(n)) << Log();
  ASSERT_EQ(DownTaskQuan.load(), n + 2) << Log();
  EXPECT_EQ(Snap(n).State, StateValues::Stopped);
  EXPECT_EQ(FinishedCount(), 0);

  StartExisting(n + 1);
  ASSERT_TRUE(WaitEnded(n + 1)) << Log();
  ASSERT_EQ(Snap(n + 1).State, StateValues::Finished) << Snap(n + 1).StatusText << Log();
  EXPECT_EQ(clips.Plays(), 2);
  DownTaskInfo parent = Snap(n);
  EXPECT_EQ(parent.Percent, 50);
  EXPECT_EQ(parent.State, StateValues::Stopped);
  EXPECT_EQ(FinishedCount(), 0) << "a child counts with its finished parent";

  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(n)->TaskTime.clear();
  }
  StartExisting(n + 2);
  ASSERT_TRUE(WaitEnded(n + 2)) << Log();
  ASSERT_EQ(Snap(n + 2).State, StateValues::Finished) << Snap(n + 2).StatusText << Log();
  parent = Snap(n);
  EXPECT_EQ(parent.Percent, 100);
  EXPECT_EQ(parent.State, StateValues::Finished);
  EXPECT_FALSE(parent.TaskTime.empty());
  EXPECT_EQ(FinishedCount(), 3);
  for (int32_t k : {n + 1, n + 2}) {
    EXPECT_EQ(Snap(k).RefetchAsked, 1);
    EXPECT_EQ(DiffersFromClip(Snap(k).LocalPath, *long_), "");
  }
  EXPECT_TRUE(Refetches() == (std::vector<int64_t>{n + 1, n + 2})) << Refetches().size();
}

// What the description's reply asks of a task: a "Location:" is followed on the next round; a
// recording needs room for 1.2 times its expected size (else it fails at once, without another
// connection); the expected size is the task's size while the recording is short of it; a live
// stream is named ".rm" and cannot be resumed.
TEST_F(RealRecordingPeer, RedirectionIsFollowed) {
  // A blank in the new address is asked as "%20", as an address's own blank is.
  for (const bool blank : {false, true}) {
    SCOPED_TRACE(blank ? "a blank in the new address" : "the new address");
    RealRtspServer there(*clip_, {});
    const std::string address = blank ? there.Url().insert(there.Url().rfind('/') + 1, "a ") : there.Url();
    const std::string asked = blank ? there.Url().insert(there.Url().rfind('/') + 1, "a%20") : there.Url();
    RealRtspScript moved;
    moved.RedirectTo = address;
    RealRtspServer here(*clip_, moved);
    DownTaskInfo t;
    ASSERT_NO_FATAL_FAILURE(RunFinished(here.Url(), t));
    EXPECT_EQ(t.RedirectURL.str(), address);
    EXPECT_EQ(DiffersFromClip(t.LocalPath, *clip_), "") << Log();
    EXPECT_EQ(here.Plays(), 0);
    EXPECT_EQ(there.Plays(), 1);
    for (const std::string& r : there.Requests()) {
      if (r.rfind("DESCRIBE ", 0) == 0) {
        EXPECT_EQ(r.rfind("DESCRIBE " + asked + " RTSP/1.0\r\n", 0), 0u) << r;
      }
    }
  }
}

// "RTSP://" in an added address and in a redirection is read as "rtsp://": every request names
// the clip by its lower-case address, path as written, and the recording holds the clip.
TEST_F(RealRecordingPeer, CapitalSchemesAreAskedForInLowerCase) {
  RealRtspServer there(*clip_, {});
  RealRtspScript moved;
  moved.RedirectTo = "RTSP" + there.Url().substr(4);
  RealRtspServer here(*clip_, moved);
  DownTaskInfo t;
  ASSERT_NO_FATAL_FAILURE(RunFinished("RTSP" + here.Url().substr(4), t));
  EXPECT_EQ(t.SourceURL, here.Url());
  EXPECT_EQ(t.RedirectURL.str(), there.Url());
  EXPECT_EQ(DiffersFromClip(t.LocalPath, *clip_), "") << Log();
  EXPECT_EQ(there.Plays(), 1);
  for (const RealRtspServer* server : {&here, &there}) {
    const std::vector<std::string> asked = server->Requests();
    ASSERT_FALSE(asked.empty());
    for (const std::string& r : asked) {
      const std::string target = r.substr(r.find(' ') + 1);
      EXPECT_EQ(target.rfind(server->Url(), 0), 0u) << r;
    }
  }
}

TEST_F(RealRecordingPeer, RecordingNeedsRoomForItsExpectedSize) {
  Canceldiskspacemonitor = false;
  RealRtspScript huge;  // petabytes
  huge.BitRate = 2000000000;
  huge.LengthMs = 2000000000;
  RealRtspServer server(*clip_, huge);
  const int32_t n = StartTask(server.Url());
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  EXPECT_EQ(t.State, StateValues::Error);
  EXPECT_EQ(t.StatusText, "Disk space is not enough and failed to create local file. Download canceled.");
  EXPECT_NE(Log().find("Disk space is not enough"), std::string::npos) << Log();
  const std::vector<std::string> asked = server.Requests();
  EXPECT_EQ(
      std::count_if(asked.begin(), asked.end(), [](const std::string& r) { return r.rfind("DESCRIBE ", 0) == 0; }), 1);
  EXPECT_EQ(server.Plays(), 0);
  EXPECT_TRUE(FilesUnder(save_).empty());

  // Room enough: recorded.
  RealRtspServer fits(*clip_, {});
  const int32_t m = StartTask(fits.Url());
  ASSERT_TRUE(WaitEnded(m)) << Log();
  EXPECT_EQ(Snap(m).State, StateValues::Finished) << Snap(m).StatusText << Log();
}

TEST_F(RealRecordingPeer, ExpectedSizeIsTheTaskSizeUntilPassed) {
  RealRtspScript s;
  s.BitRate = 10000000;  // far above what the clip holds
  s.HoldAt = 2000;
  RealRtspServer server(*clip_, s);
  const int32_t n = StartTask(server.Url());
  ASSERT_TRUE(PumpUntil([&] { return server.Held() >= 1; }, 120000)) << Log();
  const int64_t expected = RealExpectedSize(server.Offered(), {}, 0);
  EXPECT_GT(expected, 0);
  EXPECT_EQ(Snap(n).TotalSize, expected);
  server.Release();
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(t.TotalSize, std::max(expected, t.BytesReceived));
}

TEST_F(RealRecordingPeer, LiveStreamIsNamedRmAndNotResumable) {
  RealRtspScript live;
  live.Live = true;
  RealRtspServer server(*clip_, live);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/radio";
  DownTaskInfo t;
  ASSERT_NO_FATAL_FAILURE(RunFinished(url, t, StreamKindValues::RealMedia));
  EXPECT_EQ(t.FileName, "radio.rm");
  EXPECT_EQ(t.LocalPath, save_ + "radio.rm");
  EXPECT_EQ(t.Resumable, 0);
  EXPECT_EQ(DiffersFromClip(t.LocalPath, *clip_), "") << Log();
}

// A server that times its sessions out (its session holds ";") gets an OPTIONS with the session
// during the data phase, on its own counter; another server gets none.
TEST_F(RealRecordingPeer, KeepAliveOptionsWhileTheSessionTimesOut) {
  struct IntervalBack {
    ~IntervalBack() { RealKeepAliveInterval = RealKeepAliveEvery; }
  } back;
  RealKeepAliveInterval = 0;  // at every read of the data phase
  for (const bool timed : {true, false}) {
    SCOPED_TRACE(timed ? "timed session" : "untimed session");
    RealRtspScript s;
    s.TimedSession = timed;
    RealRtspServer server(*clip_, s);
    DownTaskInfo t;
    ASSERT_NO_FATAL_FAILURE(RunFinished(server.Url(), t));
    EXPECT_EQ(DiffersFromClip(t.LocalPath, *clip_), "") << Log();
    int32_t cseq = -1;
    int keepAlives = 0;
    for (const std::string& r : server.Requests()) {
      const int32_t c = std::atoi(RtspHeaderValue(r, "CSeq").c_str());
      if (r.rfind("PLAY ", 0) == 0) cseq = c;
      if (r.rfind("Options ", 0) != 0) continue;
      ++keepAlives;
      EXPECT_EQ(r.rfind("Options " + server.Url() + " RTSP/1.0\r\n", 0), 0u) << r;
      EXPECT_EQ(RtspHeaderValue(r, "Session"), server.Session()) << r;
      EXPECT_GT(c, cseq) << "after PLAY, each on a new number";
      cseq = c;
    }
    EXPECT_EQ(keepAlives > 0, timed) << keepAlives;
  }
}

// The bandwidth chosen in the options is the one the requests ask for.
TEST_F(RealRecordingPeer, RequestsAskForTheChosenBandwidth) {
  StreamBandWidth = 0;  // the smallest entry of the list: 28,800
  RealRtspServer server(*clip_, RealRtspScript{});
  const int32_t n = StartTask(server.Url());
  ASSERT_TRUE(WaitEnded(n)) << Log();
  ASSERT_EQ(Snap(n).State, StateValues::Finished) << Snap(n).StatusText << Log();
  int describes = 0;
  for (const std::string& r : server.Requests()) {
    if (r.rfind("DESCRIBE ", 0) == 0) {
      ++describes;
      EXPECT_NE(r.find("\r\nBandwidth: 28800\r\n"), std::string::npos) << r;
    }
    if (r.find("SetDeliveryBandwidth:") != std::string::npos) {
      EXPECT_NE(r.find("Bandwidth=28800;"), std::string::npos) << r;
    }
  }
  EXPECT_GE(describes, 1);
}

// The HTTP round of the driver: a RealMedia task whose only enabled protocol is HTTP fetches
// its address from a web server in stream mode.
TEST_F(RealRecordingPeer, HttpRoundFetchesTheFile) {
  SQ_REQUIRE_PEER(nginx, "nginx");
  const std::string root = MakeTempDir("real-http");
  WriteFile(root + "/clip.rm", ReadFile(clip_->Path));
  NginxPeer web(root);
  ASSERT_EQ(web.Start(), "");
  RMProtocolUsed = "010";
  DownTaskInfo t;
  ASSERT_NO_FATAL_FAILURE(RunFinished(web.Url("/clip.rm"), t, StreamKindValues::RealMedia));
  EXPECT_NE(Log().find("Use HTTP protocol to download"), std::string::npos) << Log();
  EXPECT_EQ(t.ConfirmedProtocol, ProtocolValues::Http);
  EXPECT_TRUE(ReadFile(t.LocalPath) == ReadFile(clip_->Path));
  EXPECT_EQ(DiffersFromClip(t.LocalPath, *clip_), "");
}

// A live recording stopped by the user keeps what it recorded, as a file ffprobe reads.
TEST_F(RealRecordingPeer, LiveRecordingStoppedByTheUser) {
  RealRtspScript live;
  live.Live = true;
  live.SendEnd = false;
  live.EndProbe = true;  // a request behind the last packet: its answer says all were read
  RealRtspServer server(*clip_, live);
  const int32_t n = StartTask(server.Url());
  ASSERT_TRUE(PumpUntil([&] { return server.WaitForAnswers(1, 0); }, 120000)) << Log();
  MainWindowQueue::Instance().PostMessage(WM_STOPDOWNTHREAD, n, 0);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  EXPECT_NE(t.State, StateValues::Running);
  const std::string path = Exists(t.LocalPath) ? t.LocalPath : t.LocalPath + ".kaplo";
  ASSERT_TRUE(Exists(path)) << Log();
  double duration = 0;
  EXPECT_EQ(DiffersFromClip(path, *clip_, &duration), "") << Log();
  EXPECT_GT(duration, clip_->Duration - 0.5);
}

// Refused and failing servers: the task does not finish and says why; no file is left named.
TEST_F(RealRecordingPeer, FailuresEndTheTaskWithoutAFile) {
  struct Case {
    const char* Name;
    RealRtspScript Script;
    const char* Logged;
  };
  RealRtspScript unauthorized;
  unauthorized.User = "ann";
  unauthorized.Password = "secret";
  const Case cases[] = {
      {"credentials refused", unauthorized, "Failed to connect host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RealRtspServer server(*clip_, c.Script);
    const int32_t n = StartTask(server.Url());
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    EXPECT_NE(t.State, StateValues::Finished);
    EXPECT_FALSE(Exists(t.LocalPath));
    EXPECT_NE(Log().find(c.Logged), std::string::npos) << Log();
  }
}

// ---- Recordings on several connections ----

// A packet as the clip holds it: video or not, time, payload.
using PacketKey = std::tuple<bool, uint32_t, std::string>;

std::set<PacketKey> ClipKeys(const RealClip& clip) {
  std::set<PacketKey> keys;
  for (const RealClipPacket& p : clip.Packets) {
    bool video = false;
    for (size_t i = 0; i < clip.Header.Streams.size(); ++i)
      if (clip.Header.Streams[i].StreamNumber == p.Stream) video = clip.IsVideo(i);
    keys.emplace(video, p.Timestamp, p.Payload);
  }
  return keys;
}

// The packets of a part: the header part's RealMedia data packets (stream 1 is the video, as
// the server offers audio first), any other part's RDT frames (marker 0x42 is the video).
// Empty text when the part reads whole.
std::string PartKeys(const std::string& bytes, bool headerPart, std::set<PacketKey>& keys, size_t& packets) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = 0;
  if (headerPart) {
    TRealFileHeader h;
    if (ReadRealFileHeader(b, bytes.size(), h) != TRealRead::Ok) return "the header part has no header";
    at = static_cast<size_t>(h.DataChunkAt) + RealDataHeadSize;
    while (at < bytes.size()) {
      TRealPacketHead ph;
      if (ReadRealPacketHead(b + at, bytes.size() - at, ph) != TRealRead::Ok || ph.Length > bytes.size() - at)
        return "a packet of the header part is cut short";
      keys.emplace(ph.Stream == 1, ph.Timestamp, bytes.substr(at + RealPacketHeadSize, ph.Length - RealPacketHeadSize));
      at += ph.Length;
      ++packets;
    }
    return {};
  }
  while (at < bytes.size()) {
    if (bytes.size() - at < 14 || b[at] != '$') return "a frame of a part is cut short";
    const size_t len = ReadBe16(b + at + 2);
    if (len < 10 || len > bytes.size() - at - 4) return "a frame of a part is cut short";
    const uint8_t* rdt = b + at + 4;
    keys.emplace(rdt[0] == 0x42, ReadBe32(rdt + 4), bytes.substr(at + 14, len - 10));
    at += 4 + len;
    ++packets;
  }
  return {};
}

// What the join finds: the kept parts (header part first) and the side files, read when the
// last connection hands the task to the join.
struct JoinInput {
  int Calls = 0;
  int32_t RunningConns = -1;
  int32_t HeaderId = 0;
  std::vector<std::pair<int32_t, std::string>> Parts;  // id and bytes
  std::vector<int32_t> PartPackets;
  std::string Ffi, Strm0;
};

// Each packet of a file as ffprobe lists it: stream, pts, size and key mark; empty when it does
// not read.
std::vector<std::string> PacketRows(const std::string& path) {
  const std::string out = MakeTempDir("rmrows") + "/rows.csv";
  if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts,size,flags", "-of", "csv=p=0",
                  path},
                 "", out) != 0)
    return {};
  std::vector<std::string> rows;
  const std::string text = ReadFile(out);
  size_t at = 0;
  while (at < text.size()) {
    const size_t eol = std::min(text.find('\n', at), text.size());
    if (eol > at) rows.push_back(text.substr(at, eol - at));
    at = eol + 1;
  }
  return rows;
}

// Whether packet k of a file is a video packet.
bool IsVideoPacket(const RealClip& c, size_t k) {
  for (size_t i = 0; i < c.Header.Streams.size(); ++i)
    if (c.Header.Streams[i].StreamNumber == c.Packets[k].Stream) return c.IsVideo(i);
  return false;
}

// The payloads of a file's audio or video packets in file order, from packet from on.
std::vector<std::string> PayloadsOf(const RealClip& c, bool video, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t k = from; k < c.Packets.size(); ++k)
    if (IsVideoPacket(c, k) == video) out.push_back(c.Packets[k].Payload);
  return out;
}

// ffmpeg's hashes of the first frames (all when frames is 0) of a file's video, one per
// picture; said: what ffmpeg wrote on the way (warnings and errors).
std::vector<std::string> VideoFrameHashes(const std::string& path, int frames, std::string& said) {
  const std::string dir = MakeTempDir("frames");
  const std::string script = "p=$1; e=$2; shift 2; exec ffmpeg -nostdin -v warning -i \"file:$p\" \"$@\" 2>\"$e\"";
  std::vector<std::string> argv = {"sh", "-c", script, "sh", path, dir + "/said.txt", "-map", "0:v:0"};
  if (frames > 0) argv.insert(argv.end(), {"-frames:v", std::to_string(frames)});
  argv.insert(argv.end(), {"-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  const int rc = RunProcess(argv, "", dir + "/frames.txt");
  said = ReadFile(dir + "/said.txt");
  if (rc != 0) {
    said += " (ffmpeg failed)";
    return hashes;
  }
  std::istringstream in(ReadFile(dir + "/frames.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::string hash = line.substr(line.rfind(',') + 1);
    hashes.push_back(hash.substr(std::min(hash.size(), hash.find_first_not_of(' '))));
  }
  return hashes;
}

// The offsets of the index records of a stream in a RealMedia file's index chunks.
std::vector<uint32_t> IndexOffsetsOf(const std::string& bytes, uint16_t stream) {
  const uint8_t* b = BytesOf(bytes);
  std::vector<uint32_t> offsets;
  TRealFileHeader h;
  if (ReadRealFileHeader(b, bytes.size(), h) != TRealRead::Ok) return offsets;
  uint32_t at = h.IndexOffset;
  for (int chunks = 0; at != 0 && at < bytes.size() && chunks < 16; ++chunks) {
    TRealIndexChunk c;
    if (ReadRealIndexChunk(b + at, bytes.size() - at, c) != TRealRead::Ok) break;
    if (c.Stream == stream)
      for (const TRealIndexRecord& r : c.Entries) offsets.push_back(r.Offset);
    at = c.NextIndex;
  }
  return offsets;
}

// The records a stream indexed by its interval (the audio) should have in a RealMedia file whose
// packets run to its index or its end: one at the first key packet at or after each boundary of
// the interval (the stream's 1st, interval+1-th, ... packet of the file).
struct IntervalWalk {
  std::string Error;
  std::vector<uint32_t> Want;
  int64_t Packets = 0;   // of the stream
  bool Pending = false;  // at the end, a boundary passed with no key packet of the stream since
};
IntervalWalk WalkIntervals(const std::string& bytes, uint16_t stream, int32_t interval) {
  IntervalWalk w;
  const uint8_t* b = BytesOf(bytes);
  TRealFileHeader h;
  if (ReadRealFileHeader(b, bytes.size(), h) != TRealRead::Ok || interval <= 0) {
    w.Error = "no header or no interval";
    return w;
  }
  const size_t end = h.IndexOffset > h.DataChunkAt && h.IndexOffset <= bytes.size() ? h.IndexOffset : bytes.size();
  for (size_t at = static_cast<size_t>(h.DataChunkAt) + RealDataHeadSize; at + RealPacketHeadSize <= end;) {
    TRealPacketHead p;
    if (ReadRealPacketHead(b + at, end - at, p) != TRealRead::Ok || p.Length > end - at) {
      w.Error = "a packet is cut at " + std::to_string(at);
      return w;
    }
    if (p.Stream == stream) {
      if (w.Packets++ % interval == 0) w.Pending = true;
      if (w.Pending && (p.Flags & 2) != 0) {
        w.Want.push_back(static_cast<uint32_t>(at));
        w.Pending = false;
      }
    }
    at += p.Length;
  }
  return w;
}

// Where a stream's index records differ from those WalkIntervals wants; empty when they do not.
std::string IntervalRecordsDiffer(const std::string& bytes, const std::vector<uint32_t>& records, uint16_t stream,
                                  int32_t interval) {
  const IntervalWalk w = WalkIntervals(bytes, stream, interval);
  if (!w.Error.empty()) return w.Error;
  if (records == w.Want) return {};
  size_t same = 0;
  while (same < records.size() && same < w.Want.size() && records[same] == w.Want[same]) ++same;
  return std::to_string(records.size()) + " records for " + std::to_string(w.Want.size()) + " intervals; the first " +
         std::to_string(same) + " agree";
}

// The real join runs; the parts and side files it was handed are read first, for the checks of
// what the connections recorded.
class RealPartsPeer : public RealRecordingPeer {
 protected:
  void SetUp() override {
    RealRecordingPeer::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    TVoskHooks h = DefaultVoskHooks();
    h.JoinRealParts = [this](int32_t taskNo, const std::atomic<bool>* stop, std::string& failure) {
      {
        std::lock_guard<TCriticalSection> lock(DownTaskLock);
        const DownTaskInfo* t = TaskAt(taskNo);
        std::lock_guard<std::mutex> g(join_lock_);
        join_.Calls += 1;
        if (t == nullptr) return false;
        join_.RunningConns = t->RunningPimsQuan;
        join_.HeaderId = t->Real().HeaderSegmentID;
        join_.Parts.clear();
        join_.PartPackets.clear();
        for (const TDownPartInfo& p : t->PartFiles().PartRecs)
          if (p.PartDone == 0) {
            join_.Parts.emplace_back(p.PartID, ReadFile(PartPathOf(t->LocalPath, p.PartID)));
            join_.PartPackets.push_back(p.PartPacketQuan);
          }
        join_.Ffi = ReadFile(t->LocalPath + ".ffi");
        join_.Strm0 = ReadFile(t->LocalPath + ".strm0");
      }
      return JoinRealTaskParts(taskNo, stop, failure);
    };
    SetVoskHooks(h);
  }
  void TearDown() override {
    RealRecordingPeer::TearDown();
    SetVoskHooks(DefaultVoskHooks());
  }
  JoinInput Join() {
    std::lock_guard<std::mutex> g(join_lock_);
    return join_;
  }

  // The packets of the long clip recorded on one connection, once for the suite.
  const std::vector<std::string>& OneConnectionRows() {
    if (one_rows_.empty()) {
      DefaultPimsQuan = 1;
      RealRtspServer server(*split_, {});
      const int32_t n = StartTask(server.Url());
      EXPECT_TRUE(WaitEnded(n)) << Log();
      const DownTaskInfo t = Snap(n);
      EXPECT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
      EXPECT_EQ(Join().Calls, 0) << "one connection records one part, which is the file";
      EXPECT_EQ(KeyMarksDiffer(t.LocalPath, *split_), "");
      one_rows_ = PacketRows(t.LocalPath);
      EXPECT_FALSE(one_rows_.empty()) << "ffprobe reads the one-connection file";
      std::remove(t.LocalPath.c_str());
    }
    return one_rows_;
  }

  // The parts handed to the join hold every packet of the clip; the header part reads as a
  // RealMedia file, its ".ffi" list counts its packets and its index file holds whole records.
  void ExpectPartsCoverClip(const JoinInput& j, const RealClip& clip, size_t minParts) {
    ASSERT_EQ(j.Calls, 1) << Log();
    EXPECT_EQ(j.RunningConns, 0) << "the join runs after every connection ended";
    ASSERT_GE(j.Parts.size(), minParts) << Log();
    std::set<PacketKey> got;
    for (size_t i = 0; i < j.Parts.size(); ++i) {
      const bool header = j.Parts[i].first == j.HeaderId;
      size_t packets = 0;
      EXPECT_EQ(PartKeys(j.Parts[i].second, header, got, packets), "") << "part " << j.Parts[i].first;
      EXPECT_EQ(static_cast<int32_t>(packets), j.PartPackets[i]) << "part " << j.Parts[i].first;
      if (!header) continue;
      const std::string path = MakeTempDir("realhdr") + "/header.rm";
      WriteFile(path, j.Parts[i].second);
      EXPECT_EQ(ProbeFile(path).Error, "");
      std::vector<uint32_t> sizes;
      ASSERT_TRUE(ReadRealPacketSizeList(BytesOf(j.Ffi), j.Ffi.size(), sizes));
      EXPECT_EQ(sizes.size(), packets);
      EXPECT_FALSE(j.Strm0.empty());
      EXPECT_EQ(j.Strm0.size() % RealIndexRecordSize, 0u);
    }
    const std::set<PacketKey> want = ClipKeys(clip);
    size_t missing = 0;
    for (const PacketKey& k : want) missing += got.count(k) == 0 ? 1 : 0;
    EXPECT_EQ(missing, 0u) << "of " << want.size() << " packets";
  }

  // The task ended as one file under its name, packet for packet the one-connection recording
  // with the source's key marks, a player seeks in it by its index, and nothing else of it is
  // left in the folder.
  void ExpectOneJoinedFile(int32_t n, const DownTaskInfo& t, const std::vector<std::string>& want) {
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    ASSERT_TRUE(Exists(t.LocalPath));
    EXPECT_EQ(ProbeFile(t.LocalPath).Error, "");
    EXPECT_EQ(KeyMarksDiffer(t.LocalPath, *split_), "");
    EXPECT_EQ(IndexFaults(ReadFile(t.LocalPath)), "");
    EXPECT_EQ(SeekMisses(t.LocalPath, *split_, split_->Duration / 2), "");
    const std::vector<std::string> rows = PacketRows(t.LocalPath);
    EXPECT_EQ(rows.size(), want.size());
    EXPECT_TRUE(rows == want) << "the joined file's packets differ from the one-connection recording's";
    for (const std::string& f : FilesUnder(save_)) EXPECT_EQ(f, t.LocalPath) << "left beside the file";
    EXPECT_EQ(MergeQueue.IndexOf(n), -1);
    EXPECT_EQ(MergingTaskQuan.load(), 0);
  }

  std::mutex join_lock_;
  JoinInput join_;
  std::vector<std::string> one_rows_;
};

// Two and four connections cut the clip into time segments; the last connection hands the
// parts to the join, which leaves one file equal to a one-connection recording.
TEST_F(RealPartsPeer, SegmentsOverSeveralConnectionsEndAsOneFile) {
  const std::vector<std::string> want = OneConnectionRows();
  ASSERT_FALSE(want.empty());
  for (const int conns : {2, 4}) {
    SCOPED_TRACE(std::to_string(conns) + " connections");
    join_ = {};
    DefaultPimsQuan = conns;
    RealRtspServer server(*split_, {});
    const int32_t n = StartTask(server.Url());
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    EXPECT_GE(server.Plays(), conns);
    ASSERT_EQ(t.Segments.size(), static_cast<size_t>(conns));
    for (const TDownSegmentInfo& seg : t.Segments) EXPECT_EQ(seg.SegState, 2);
    ExpectPartsCoverClip(Join(), *split_, static_cast<size_t>(conns));
    ExpectOneJoinedFile(n, t, want);
    std::remove(t.LocalPath.c_str());
  }
}

// A four-connection recording stopped while its last segment's connection waits for more data,
// then started again on fewer connections: they take over the segments left, each exactly
// once, and the join of both runs' parts equals a one-connection recording.
TEST_F(RealPartsPeer, AStoppedRecordingResumesAndTakesOverFreeSegments) {
  const std::vector<std::string> want = OneConnectionRows();
  ASSERT_FALSE(want.empty());
  for (const int resumeConns : {1, 2}) {
    SCOPED_TRACE(std::to_string(resumeConns) + " connections after the stop");
    join_ = {};
    DefaultPimsQuan = 4;
    RealRtspScript s;
    s.HoldAt = 110000;  // 12.5 s into the last of the four segments
    RealRtspServer server(*split_, s);
    const int32_t n = StartTask(server.Url());
    // The last segment's connection has read every packet before the hold.
    ASSERT_TRUE(PumpUntil(
        [&] {
          const DownTaskInfo t = Snap(n);
          return server.Held() >= 1 && t.Segments.size() == 4 && t.Segments[3].SegCurPos >= 109000;
        },
        120000))
        << "held " << server.Held() << ", segments " << Snap(n).Segments.size() << Log();
    MainWindowQueue::Instance().PostMessage(WM_STOPDOWNTHREAD, n, 0);
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo stopped = Snap(n);
    ASSERT_EQ(stopped.State, StateValues::Stopped) << stopped.StatusText << Log();
    ASSERT_EQ(stopped.Segments.size(), 4u);
    // The last segment keeps its part and goes on behind the time it reached.
    EXPECT_NE(stopped.Segments[3].SegState, 2);
    EXPECT_GT(stopped.Segments[3].SegStart, 105000);
    EXPECT_LE(stopped.Segments[3].SegStart, 110000);
    for (const TDownSegmentInfo& seg : stopped.Segments) EXPECT_EQ(seg.SegConnNo, 0);
    EXPECT_EQ(Join().Calls, 0);
    const size_t firstRun = server.Requests().size();

    server.Release();
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->PimsQuan = resumeConns;
    }
    QueueTaskForStart(n, StateValues::Waiting, false);
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.Segments.size(), 4u);
    for (const TDownSegmentInfo& seg : t.Segments) EXPECT_EQ(seg.SegState, 2);
    ExpectPartsCoverClip(Join(), *split_, 2);
    ExpectOneJoinedFile(n, t, want);
    std::remove(t.LocalPath.c_str());
    // Each segment left was asked for once: none was recorded by two connections.
    std::vector<std::string> ranges;
    const std::vector<std::string> requests = server.Requests();
    for (size_t i = firstRun; i < requests.size(); ++i)
      if (requests[i].rfind("PLAY", 0) == 0) ranges.push_back(RtspHeaderValue(requests[i], "Range"));
    ASSERT_FALSE(ranges.empty());
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(std::adjacent_find(ranges.begin(), ranges.end()), ranges.end()) << Log();
  }
}

// Audio whose key packets lie unlike its index interval: the header part's records and the
// joined file's index hold one record per interval, at the first key packet at or after its
// boundary, across the seam of the parts. With an interval of 4 packets and every third packet
// key (the first not) a boundary may or may not wait at the seam; with the audio not key from
// the header part's last boundary to its end, one always waits there, and the join writes its
// record at the next part's first audio packet, before the next boundary.
TEST_F(RealPartsPeer, AudioIndexRecordsAtTheFirstKeyPacketOfEachInterval) {
  DefaultPimsQuan = 2;
  // Records the clip with the audio's key marks as keyOf gives them (by the audio packet's
  // count) and this interval; the header part's bytes.
  auto record = [&](const std::function<bool(int64_t)>& keyOf, int32_t interval) -> std::string {
    join_ = {};
    RealClip sparse = *split_;
    int64_t audio = 0;
    for (size_t k = 0; k < sparse.Packets.size(); ++k) {
      if (IsVideoPacket(sparse, k)) continue;
      uint8_t& flags = sparse.Packets[k].Flags;
      flags = keyOf(audio++) ? static_cast<uint8_t>(flags | 2) : static_cast<uint8_t>(flags & ~2);
    }
    // The interval is the 16-bit number at byte 40 of the audio's ".ra" header (1 as ffmpeg
    // makes it; the clip's audio is not interleaved, so players read it all the same).
    for (size_t i = 0; i < sparse.Header.Streams.size(); ++i) {
      std::string& ts = sparse.Header.Streams[i].TypeSpecific;
      if (sparse.IsVideo(i)) continue;
      EXPECT_GT(ts.size(), 41u);
      if (ts.size() <= 41) return {};
      ts[40] = static_cast<char>(interval >> 8);
      ts[41] = static_cast<char>(interval & 0xFF);
    }
    RealRtspServer server(sparse, {});
    const int32_t n = StartTask(server.Url());
    EXPECT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    EXPECT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    if (t.State != StateValues::Finished || !t.Real().RealStreams) return {};
    EXPECT_EQ(t.Real().RealStreams->Streams.at(0).IndexInterval, interval);
    const JoinInput j = Join();
    EXPECT_EQ(j.Calls, 1) << Log();
    EXPECT_GE(j.Parts.size(), 2u);
    std::vector<uint32_t> headRecords;
    for (const TRealIndexRecord& r : ReadRealIndexRecords(BytesOf(j.Strm0), j.Strm0.size()))
      headRecords.push_back(r.Offset);
    std::string head;
    for (const auto& [id, bytes] : j.Parts)
      if (id == j.HeaderId) head = bytes;
    EXPECT_EQ(IntervalRecordsDiffer(head, headRecords, 0, interval), "") << "the header part";
    const std::string joined = ReadFile(t.LocalPath);
    EXPECT_EQ(IntervalRecordsDiffer(joined, IndexOffsetsOf(joined, 0), 0, interval), "") << "the joined file";
    EXPECT_EQ(IndexFaults(joined), "");
    EXPECT_EQ(KeyMarksDiffer(t.LocalPath, sparse), "");
    std::remove(t.LocalPath.c_str());
    return head;
  };
  std::string head;
  {
    SCOPED_TRACE("every third audio packet key");
    head = record([](int64_t a) { return a % 3 == 1; }, 4);
    ASSERT_FALSE(head.empty());
  }
  {
    SCOPED_TRACE("a boundary waits at the seam");
    // The header part ends after the same audio packet whatever the key marks: h of them. The
    // interval is one whose next boundary lies behind the next part's first audio packet.
    const int64_t h = WalkIntervals(head, 0, 1).Packets;
    ASSERT_GT(h, 1);
    int32_t interval = 4;
    while (h % interval == 0) ++interval;
    const int64_t boundary = (h - 1) / interval * interval;
    head = record([&](int64_t a) { return a < boundary || a >= h; }, interval);
    const IntervalWalk w = WalkIntervals(head, 0, interval);
    EXPECT_EQ(w.Packets, h) << "the header part ends elsewhere";
    EXPECT_TRUE(w.Pending) << "no boundary waits at the seam";
  }
}

// The variables that make AFailedPacketWriteLeavesNoIndexRecord, in a process of its own, the
// recording whose files may grow so far and no further: the limit (bytes) and the folder.
constexpr const char* FileSizeLimitVar = "SQ_TEST_REAL_FILE_SIZE_LIMIT";
constexpr const char* FileSizeFolderVar = "SQ_TEST_REAL_FILE_SIZE_FOLDER";

// A packet write that fails (the file may grow no further) ends the recording in error and
// leaves no index record for that packet: every record points at a packet written whole. The
// recording runs in a process of its own, the test program started again for this test alone,
// whose every file may grow only so far; this process and its other tests are not limited.
TEST_F(RealRecordingPeer, AFailedPacketWriteLeavesNoIndexRecord) {
  if (const char* limit = std::getenv(FileSizeLimitVar)) {
    // The limited process: a write past the limit fails (instead of raising SIGXFSZ).
    const char* folder = std::getenv(FileSizeFolderVar);
    ASSERT_NE(folder, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit l{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &l), 0);
    l.rlim_cur = std::strtoull(limit, nullptr, 10);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &l), 0);
    DefaultDownToPath = folder;
    RealRtspServer server(*clip_, {});
    const int32_t n = StartTask(server.Url());
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    EXPECT_EQ(t.State, StateValues::Error) << t.StatusText << Log();
    EXPECT_FALSE(Exists(t.LocalPath));
    return;
  }
  // Where the packets lie, from a recording that could write them all.
  DownTaskInfo ref;
  {
    RealRtspServer server(*clip_, {});
    ASSERT_NO_FATAL_FAILURE(RunFinished(server.Url(), ref));
  }
  RealClip whole;
  ASSERT_EQ(whole.Load(ref.LocalPath), "");
  std::remove(ref.LocalPath.c_str());
  ASSERT_TRUE(ref.Real().RealStreams);
  const int32_t interval = ref.Real().RealStreams->Streams.at(0).IndexInterval;
  ASSERT_GT(interval, 0);
  // The audio packets due a record (every audio packet of the clip is key), with their offsets;
  // the write fails inside the head of one of them about two thirds into the file.
  std::vector<std::pair<size_t, uint32_t>> due;
  uint32_t at = whole.Header.DataChunkAt + static_cast<uint32_t>(RealDataHeadSize);
  int64_t audio = 0;
  for (size_t k = 0; k < whole.Packets.size(); ++k) {
    if (!IsVideoPacket(whole, k) && audio++ % interval == 0) due.emplace_back(k, at);
    at += static_cast<uint32_t>(RealPacketHeadSize + whole.Packets[k].Payload.size());
  }
  ASSERT_GE(due.size(), 3u);
  const size_t failing = due.size() * 2 / 3;
  const uint32_t failAt = due[failing].second;
  std::vector<uint32_t> want;
  for (size_t i = 0; i < failing; ++i) want.push_back(due[i].second);

  // Every file of the limited process may grow to 5 bytes into that packet's head.
  char exe[4096];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(len, 0);
  exe[len] = '\0';
  const std::string folder = MakeTempDir("realfsize") + "/";
  const std::string said = MakeTempDir("realfsize") + "/said.txt";
  const int rc = RunProcess({exe, "--gtest_filter=RealRecordingPeer.AFailedPacketWriteLeavesNoIndexRecord"}, "", said,
                            {std::string(FileSizeLimitVar) + "=" + std::to_string(failAt + 5),
                             std::string(FileSizeFolderVar) + "=" + folder});
  const std::string output = ReadFile(said);
  ASSERT_EQ(rc, 0) << output;
  ASSERT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  std::string strm;
  for (const std::string& f : FilesUnder(folder))
    if (f.size() > 6 && f.compare(f.size() - 6, 6, ".strm0") == 0) strm = ReadFile(f);
  std::vector<uint32_t> got;
  for (const TRealIndexRecord& r : ReadRealIndexRecords(BytesOf(strm), strm.size())) got.push_back(r.Offset);
  EXPECT_TRUE(got.empty() || got.back() < failAt) << "a record of the packet that failed at " << failAt;
  EXPECT_EQ(got, want) << "records of the packets before the one that failed";
}

// ---- Hostile servers ----

// Faults of a server on every connection: a recording is finished only when ffprobe reads every
// packet of the source in it; otherwise the task ends unfinished after no more connections than
// its attempts allow (3 here).
class RealHostilePeer : public RealRecordingPeer {
 protected:
  static void SetUpTestSuite() {
    if (FindProgram("ffmpeg").empty() || FindProgram("ffprobe").empty()) return;
    twenty_ = new RealClip;
    other_ = new RealClip;
    error_ = twenty_->Make(20);
    if (error_.empty()) error_ = other_->Make(18);
  }
  static void TearDownTestSuite() {
    delete twenty_;
    delete other_;
    delete split130_;
    delete other125_;
    delete twin130_;
    delete fast20_;
    delete sparse20_;
    split130_ = other125_ = twin130_ = fast20_ = sparse20_ = nullptr;
  }
  // Clips long enough for four time segments, made when a test asks for them.
  static void MakeLongClips() {
    if (split130_ != nullptr) return;
    split130_ = new RealClip;
    other125_ = new RealClip;
    twin130_ = new RealClip;
    split_error_ = split130_->Make(130);
    if (split_error_.empty()) split_error_ = other125_->Make(125);
    // The same codecs, stream count and length, another picture: only its video packets' sizes
    // differ in its description.
    if (split_error_.empty()) split_error_ = twin130_->Make(130, false, "ac3", "testsrc2");
  }
  // 20 s at 25 pictures a second (a key picture may come a little before the audio of its time),
  // made when a test asks for it.
  static void MakeFastClip() {
    if (fast20_ != nullptr) return;
    fast20_ = new RealClip;
    fast_error_ = fast20_->Make(20, false, "ac3", "testsrc", 25);
  }
  // 20 s at 2 pictures a second, made when a test asks for it.
  static void MakeSparseClip() {
    if (sparse20_ != nullptr) return;
    sparse20_ = new RealClip;
    sparse_error_ = sparse20_->Make(20, false, "ac3", "testsrc", 2);
  }
  void SetUp() override {
    RealRecordingPeer::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(error_.empty()) << error_;
    MaxReConnQuan = 3;
    // Silence ends a connection only where a case stalls on purpose: a busy machine may leave a
    // connection without data for seconds.
    GetDataTimeOut = 600;
  }

  // Runs a task for the server's address to its end.
  DownTaskInfo Run(const RealRtspServer& server) {
    const int32_t n = StartTask(server.Url());
    EXPECT_TRUE(WaitEnded(n, 240000)) << Log();
    return Snap(n);
  }
  void ClearLog() {
    std::lock_guard<std::mutex> g(log_lock_);
    log_.clear();
  }
  size_t Logged(const std::string& text) {
    const std::string l = Log();
    size_t n = 0;
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }
  // A finished task whose file ffprobe reads as the clip, packet for packet, and decodes.
  void ExpectFinishedAsClip(const DownTaskInfo& t, const RealClip& clip) {
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    double duration = 0;
    EXPECT_EQ(DiffersFromClip(t.LocalPath, clip, &duration), "") << Log();
    EXPECT_NEAR(duration, clip.Duration, 0.1);
    EXPECT_NEAR(static_cast<double>(t.Duration) / 1000, clip.Duration, 0.1) << "the task's length";
  }
  // A task that did not finish: no file under its name.
  void ExpectUnfinished(const DownTaskInfo& t) {
    EXPECT_NE(t.State, StateValues::Finished) << Log();
    EXPECT_NE(t.State, StateValues::Merging);
    EXPECT_FALSE(Exists(t.LocalPath)) << t.LocalPath;
  }

  static RealClip* twenty_;
  static RealClip* other_;
  static RealClip* split130_;
  static RealClip* other125_;
  static RealClip* twin130_;
  static RealClip* fast20_;
  static RealClip* sparse20_;
  static std::string error_;
  static std::string split_error_;
  static std::string fast_error_;
  static std::string sparse_error_;
};

RealClip* RealHostilePeer::twenty_ = nullptr;
RealClip* RealHostilePeer::other_ = nullptr;
RealClip* RealHostilePeer::split130_ = nullptr;
RealClip* RealHostilePeer::other125_ = nullptr;
RealClip* RealHostilePeer::twin130_ = nullptr;
RealClip* RealHostilePeer::fast20_ = nullptr;
RealClip* RealHostilePeer::sparse20_ = nullptr;
std::string RealHostilePeer::error_;
std::string RealHostilePeer::split_error_;
std::string RealHostilePeer::fast_error_;
std::string RealHostilePeer::sparse_error_;

int PacketsOf(const RealClip& clip) { return static_cast<int>(clip.Packets.size()); }

// A cut in the last seconds of the stream is no end: the connection reconnects for the rest
// and the file holds every packet.
TEST_F(RealHostilePeer, ACutNearTheEndIsRecordedToTheEnd) {
  for (const double share : {0.79, 0.9, 0.98}) {
    SCOPED_TRACE(share);
    RealRtspScript cut;
    cut.CutAfter = static_cast<int>(share * PacketsOf(*twenty_));
    RealRtspServer server(*twenty_, cut);
    const DownTaskInfo t = Run(server);
    ExpectFinishedAsClip(t, *twenty_);
    EXPECT_EQ(server.Plays(), 2) << Log();
  }
}

// Normal servers end cleanly (every stream's end-of-stream packet) after every packet they
// have, with a length announced a little longer than the packets reach (rounded up), or streams
// of unequal length (each stream's own length in its section; a video that ends at 15 s with
// its end-of-stream packet right there, while the audio goes on). Each recording is finished on
// its first connection when the packets reach the finish rate (StreamMediaFinishRate) of what
// was announced, as one file that holds every packet the server sent and nothing else beside
// it; below the rate every connection is an early end, and the task ends unfinished after its
// attempts.
TEST_F(RealHostilePeer, CleanEndsALittleShortOfTheAnnouncement) {
  const RealRtspServer plain(*twenty_, {});
  const TRealPresentation offered = plain.Offered();
  ASSERT_EQ(offered.Streams.size(), 2u);
  ASSERT_GT(twenty_->Header.Streams.size(), 1u);
  // The clip's own length of each stream, in offer order (audio, video).
  std::vector<uint32_t> own;
  for (size_t k : twenty_->Order()) own.push_back(twenty_->Header.Streams[k].Duration);
  ASSERT_NE(own[0], own[1]) << "the clip's streams are of unequal length";
  std::vector<size_t> lateVideo;
  for (size_t k = twenty_->VideoPacketAt(15000); k < twenty_->Packets.size(); ++k)
    if (twenty_->Packets[k].Stream == twenty_->Packets[twenty_->VideoPacketAt(0)].Stream) lateVideo.push_back(k);
  const RealClip shortVideo = twenty_->Without(lateVideo);
  struct Case {
    const char* Name;
    uint32_t LengthMs;                    // the presentation's (0: the clip's)
    std::vector<uint32_t> StreamLengths;  // each stream's own (empty: the presentation's)
    bool ShortVideo;
    int32_t Rate;
    bool Finished;
  };
  const Case cases[] = {
      {"20.05 s", 20050, {}, false, 97, true},
      {"20.05 s", 20050, {}, false, 90, true},
      {"20.05 s", 20050, {}, false, 100, false},
      {"20.5 s", 20500, {}, false, 97, true},
      {"20.5 s", 20500, {}, false, 90, true},
      {"20.5 s", 20500, {}, false, 100, false},
      {"21.5 s", 21500, {}, false, 97, false},
      {"21.5 s", 21500, {}, false, 90, true},
      {"21.5 s", 21500, {}, false, 100, false},
      {"each stream's own length", 0, own, false, 100, true},
      {"a video of 15 s", 0, {0, 15000}, true, 100, true},
      {"a video of 15 s, announced 15.05 s in 20.5 s", 20500, {20050, 15050}, true, 97, true},
      {"a video of 15 s, announced 15.05 s in 20.5 s", 20500, {20050, 15050}, true, 90, true},
      {"a video of 15 s, announced 15.05 s in 20.5 s", 20500, {20050, 15050}, true, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(c.Rate) + " %");
    ClearLog();
    save_ = MakeTempDir("realend") + "/";
    DefaultDownToPath = save_;
    StreamMediaFinishRate = c.Rate;
    RealRtspScript s;
    s.LengthMs = c.LengthMs;
    s.StreamLengthMs = c.StreamLengths;
    s.EachEndAfterItsStream = true;
    const RealClip& clip = c.ShortVideo ? shortVideo : *twenty_;
    RealRtspServer server(clip, s);
    const DownTaskInfo t = Run(server);
    if (c.Finished) {
      ExpectFinishedAsClip(t, clip);
      EXPECT_EQ(server.Connections(), 1) << Log();
      EXPECT_EQ(Logged("The server ended the stream: "), 1u) << Log();
      for (const std::string& f : FilesUnder(save_)) EXPECT_EQ(f, t.LocalPath) << "left beside the file";
    } else {
      ExpectUnfinished(t);
      EXPECT_EQ(server.Connections(), 3) << Log();
      EXPECT_EQ(Logged("The server ended the stream early: "), 3u) << Log();
      EXPECT_EQ(Logged(TxtConnFailedToConnectHostEncounteredMaximum), 1u) << Log();
    }
  }
  StreamMediaFinishRate = 97;
}

// A server that fails every connection in its data phase: every failed pass counts against
// the attempts and waits; the task ends unfinished after MaxReConnQuan connections.
TEST_F(RealHostilePeer, EveryFailedPassCountsAgainstTheAttempts) {
  struct Case {
    const char* Name;
    RealRtspScript Script;
    const char* Logged;
    int32_t DataTimeOut;
  };
  RealRtspScript cut;
  cut.CutEvery = 300;
  RealRtspScript stall;
  stall.StallEvery = 0;
  RealRtspScript early;
  early.EndEvery = 300;
  const Case cases[] = {
      {"cut after 300 packets every time", cut, TxtConnErrorDisconnect.c_str(), 600},
      // No data ever comes: a second of silence is the stall, however busy the machine.
      {"stalled after PLAY every time", stall, TxtMainReceivingDataTimeout.c_str(), 1},
      {"the end-of-stream packets after 300 packets every time", early, "The server ended the stream early", 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearLog();
    GetDataTimeOut = c.DataTimeOut;
    RealRtspServer server(*twenty_, c.Script);
    const DownTaskInfo t = Run(server);
    ExpectUnfinished(t);
    EXPECT_EQ(server.Connections(), 3) << Log();
    EXPECT_EQ(Logged(c.Logged), 3u) << Log();
    EXPECT_EQ(Logged(TxtConnFailedToConnectHostWait), 2u) << Log();
    EXPECT_EQ(Logged(TxtConnFailedToConnectHostEncounteredMaximum), 1u) << Log();
  }
}

// A stall in the last seconds of an on-demand stream, ended by the connection watchdog, is a
// failed pass like a cut: the connection reconnects for the rest and the file holds every
// packet. A stall that comes back on every connection ends the task unfinished once the attempts
// are spent.
TEST_F(RealHostilePeer, AStallNearTheEndEndedByTheWatchdogIsAFailedPass) {
  struct Case {
    const char* Name;
    int Times;
    bool Finished;
  };
  const Case cases[] = {{"once", 1, true}, {"on every connection", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearLog();
    RealRtspScript stall;
    stall.StallAtPacket = static_cast<int>(0.9 * PacketsOf(*twenty_));
    stall.StallTimes = c.Times;
    RealRtspServer server(*twenty_, stall);
    // The connection's own wait for data outlasts the test: the watchdog ends each stall. It
    // runs only while the newest connection is the one stalled, so a busy machine's pause in the
    // data of another never reads as a stall.
    GetDataTimeOut = 600;
    const int32_t n = StartTask(server.Url());
    const bool ended = PumpUntil(
        [&] {
          const int stalled = server.StalledConnection();
          if (stalled > 0 && stalled == server.Connections()) {
            GetDataTimeOut = 1;
            hub_->CheckTimeoutThreadIDTimer();
            GetDataTimeOut = 600;
          }
          const DownTaskInfo t = Snap(n);
          return t.State != StateValues::Running && t.State != StateValues::Waiting && !WorkersAlive();
        },
        240000);
    ASSERT_TRUE(ended) << Log();
    const DownTaskInfo t = Snap(n);
    if (c.Finished) {
      ExpectFinishedAsClip(t, *twenty_);
      EXPECT_EQ(server.Connections(), 2) << Log();
    } else {
      ExpectUnfinished(t);
      EXPECT_EQ(server.Connections(), 3) << Log();
      EXPECT_EQ(Logged(TxtConnFailedToConnectHostWait), 2u) << Log();
      EXPECT_EQ(Logged(TxtConnFailedToConnectHostEncounteredMaximum), 1u) << Log();
    }
  }
}

// Numbers a server skips on every connection, every packet still sent: logged, and the stream
// goes on from the next packet, so the recording holds every packet the server sends. On demand
// a gap in any stream's numbers is asked for again once (one connection more) before it is
// taken; live, it is taken at once.
TEST_F(RealHostilePeer, SkippedSequenceNumbersAreGapsNotTheEnd) {
  struct Case {
    const char* Name;
    size_t Stream;
    int At;
    uint16_t By;
    bool Live;
    int Plays;
  };
  const Case cases[] = {
      {"one audio number", 0, 100, 1, false, 2},
      {"a thousand video numbers", 1, 30, 1000, false, 2},
      {"live: one audio number", 0, 100, 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearLog();
    RealRtspScript skip;
    skip.SkipStream = c.Stream;
    skip.SkipAt = c.At;
    skip.SkipBy = c.By;
    skip.Live = c.Live;
    RealRtspServer server(*twenty_, skip);
    const DownTaskInfo t = Run(server);
    if (c.Live) {
      ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
      EXPECT_EQ(DiffersFromClip(t.LocalPath, *twenty_), "") << Log();
    } else {
      ExpectFinishedAsClip(t, *twenty_);
    }
    EXPECT_EQ(server.Plays(), c.Plays);
    EXPECT_EQ(Logged("Packets missing in stream " + std::to_string(c.Stream)), 1u) << Log();
    EXPECT_EQ(Logged("Packets lost in stream"), c.Plays == 1 ? 0u : 1u) << Log();
  }
}

// On demand a gap in a stream's numbers ends the pass the first time: the next connection asks
// again from the time reached and gets what the last one lost. A gap that comes back is a hole
// of the source: logged, and the recording goes on past it, holding every packet the source
// sends. Each gap costs one connection more, and a hole gives back the attempt it cost, so holes
// never spend the attempts. The video's numbers are judged as the audio's.
TEST_F(RealHostilePeer, AGapIsAskedForAgainOnceThenTaken) {
  struct Case {
    const char* Name;
    size_t Stream;             // 0 audio, 1 video
    std::vector<uint32_t> At;  // ms: the first packet of the stream at or after each is left out
    int Times;                 // the first so many times it would be sent; 0: always (holes)
    int32_t Attempts;          // MaxReConnQuan
    int Plays;
  };
  const Case cases[] = {
      {"lost early on the first connection (its part is dropped)", 0, {3000}, 1, 3, 2},
      {"lost late on the first connection (its part is kept)", 0, {12000}, 1, 3, 2},
      {"a hole of the source", 0, {6000}, 0, 3, 2},
      {"three holes, two attempts", 0, {4000, 9000, 15000}, 0, 2, 4},
      {"a video packet lost early on the first connection", 1, {3050}, 1, 3, 2},
      {"a video packet lost late on the first connection", 1, {12050}, 1, 3, 2},
      {"a video hole of the source", 1, {6050}, 0, 3, 2},
      {"three video holes, two attempts", 1, {4050, 9050, 15050}, 0, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearLog();
    MaxReConnQuan = c.Attempts;
    RealRtspScript s;
    for (uint32_t ms : c.At)
      s.DropPackets.push_back(c.Stream == 0 ? twenty_->AudioPacketAt(ms) : twenty_->VideoPacketAt(ms));
    s.DropTimes = c.Times;
    RealRtspServer server(*twenty_, s);
    const bool holes = c.Times == 0;
    ExpectFinishedAsClip(Run(server), holes ? twenty_->Without(s.DropPackets) : *twenty_);
    EXPECT_EQ(server.Plays(), c.Plays);
    const std::string stream = " in stream " + std::to_string(c.Stream);
    EXPECT_EQ(Logged("Packets lost" + stream), c.At.size()) << Log();
    EXPECT_EQ(Logged("Packets missing" + stream), holes ? c.At.size() : 0u) << Log();
  }
}

// Four connections: a packet the source lacks in the third one's segment costs that connection
// one pass more; the joined file holds every other packet.
TEST_F(RealHostilePeer, AHoleInAnExtraConnectionsSegment) {
  MakeLongClips();
  ASSERT_EQ(split_error_, "");
  DefaultPimsQuan = 4;
  RealRtspScript s;
  s.DropPackets = {split130_->AudioPacketAt(80000)};
  RealRtspServer server(*split130_, s);
  const DownTaskInfo t = Run(server);
  ASSERT_EQ(t.Segments.size(), 4u);
  ExpectFinishedAsClip(t, split130_->Without(s.DropPackets));
  EXPECT_EQ(server.Plays(), 5);
  EXPECT_EQ(Logged("Packets lost in stream 0"), 1u) << Log();
  EXPECT_EQ(Logged("Packets missing in stream 0"), 1u) << Log();
}

// A connection described as another clip writes nothing of it; the task goes on with the next
// attempt, or ends unfinished when every later connection serves the other clip.
TEST_F(RealHostilePeer, AnotherClipOnAReconnectIsNeverWritten) {
  {
    SCOPED_TRACE("the reconnect after a cut serves another clip once");
    RealRtspScript s;
    s.CutAfter = 300;
    s.OtherClip = other_;
    s.OtherOn = {2};
    RealRtspServer server(*twenty_, s);
    ExpectFinishedAsClip(Run(server), *twenty_);
    EXPECT_EQ(server.Connections(), 3);
    EXPECT_EQ(Logged(RealTextOtherStream), 1u) << Log();
  }
  {
    SCOPED_TRACE("every reconnect serves another clip");
    ClearLog();
    RealRtspScript s;
    s.CutAfter = 300;
    s.OtherClip = other_;
    s.OtherOn = {2, 3, 4, 5, 6};
    RealRtspServer server(*twenty_, s);
    ExpectUnfinished(Run(server));
    EXPECT_EQ(server.Connections(), 3);
    EXPECT_EQ(Logged(RealTextOtherStream), 2u) << Log();
  }
}

// Four connections, the third of which the server answers with another clip: it writes
// nothing, tries again and records its segment; the joined file is the clip. The other clip is
// known by any value of its description, also when only its packet sizes differ.
TEST_F(RealHostilePeer, AnotherClipOnAnExtraConnectionIsNeverWritten) {
  MakeLongClips();
  ASSERT_EQ(split_error_, "");
  struct Case {
    const char* Name;
    const RealClip* Other;
  };
  const Case cases[] = {
      {"a clip of another length", other125_},
      {"a clip whose description differs only in its packet sizes", twin130_},
  };
  {
    // What the second case's other clip is: its description is the clip's but for packet sizes.
    const RealRtspServer server(*split130_, {});
    const TRealPresentation clip = server.Offered(*split130_);
    TRealPresentation twin = server.Offered(*twin130_);
    EXPECT_FALSE(RealSameDescription(clip, twin));
    ASSERT_EQ(twin.Streams.size(), clip.Streams.size());
    for (size_t i = 0; i < twin.Streams.size(); ++i) {
      twin.Streams[i].AvgPacketSize = clip.Streams[i].AvgPacketSize;
      twin.Streams[i].MaxPacketSize = clip.Streams[i].MaxPacketSize;
    }
    ASSERT_TRUE(RealSameDescription(clip, twin));
  }
  DefaultPimsQuan = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearLog();
    RealRtspScript s;
    s.OtherClip = c.Other;
    s.OtherOn = {3};
    RealRtspServer server(*split130_, s);
    const DownTaskInfo t = Run(server);
    ASSERT_EQ(t.Segments.size(), 4u);
    ExpectFinishedAsClip(t, *split130_);
    EXPECT_GE(server.Connections(), 5);
    EXPECT_EQ(Logged(RealTextOtherStream), 1u) << Log();
    std::remove(t.LocalPath.c_str());
  }
}

// The description's second stream cannot be written whole: it is left out with a log line and
// the first is recorded whole; when the first cannot be, DESCRIBE fails and nothing is written.
TEST_F(RealHostilePeer, StreamsThatCannotBeWrittenWholeAreLeftOut) {
  const TRealPresentation offered = RealRtspServer(*twenty_, {}).Offered();
  const std::string videoData = offered.Streams.at(1).TypeSpecificData;
  const std::string audioData = offered.Streams.at(0).TypeSpecificData;
  auto replaced = [](std::string sdp, const std::string& from, const std::string& to) {
    const size_t at = sdp.find(from);
    if (at != std::string::npos) sdp.replace(at, from.size(), to);
    return sdp;
  };
  auto opaque = [](const std::string& bytes) { return "a=OpaqueData:buffer;\"" + Base64Encode(bytes) + "\""; };
  auto videoId = [&](const std::string& id) {
    return [=](const std::string& sdp) { return replaced(sdp, "a=control:streamid=1", "a=control:streamid=" + id); };
  };
  auto videoOpaque = [&](const std::string& bytes) {
    return [=](const std::string& sdp) { return replaced(sdp, opaque(videoData), opaque(bytes)); };
  };
  struct Case {
    const char* Name;
    std::function<std::string(const std::string&)> Edit;
    bool AudioKept;
  };
  const Case cases[] = {
      {"video names stream 5", videoId("5"), true},
      {"video names stream 254", videoId("254"), true},
      {"video names stream 255", videoId("255"), true},
      {"video names stream 65536", videoId("65536"), true},
      {"video names stream -1", videoId("-1"), true},
      {"empty video data", videoOpaque(""), true},
      {"video data of other bytes", videoOpaque(std::string(videoData.size(), '\x5A')), true},
      {"video data cut in half", videoOpaque(videoData.substr(0, videoData.size() / 2)), true},
      {"audio data cut in half",
       [=](const std::string& sdp) { return replaced(sdp, opaque(audioData), opaque(audioData.substr(0, 30))); }, false},
  };
  std::map<std::string, int> audioOnly = twenty_->Counts;
  audioOnly.erase("rv20");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearLog();
    RealRtspScript s;
    s.EditSdp = c.Edit;
    RealRtspServer server(*twenty_, s);
    const DownTaskInfo t = Run(server);
    EXPECT_GE(Logged("cannot be recorded"), 1u) << Log();
    if (!c.AudioKept) {
      ExpectUnfinished(t);
      EXPECT_GE(Logged(RealTextNoInfo), 1u) << Log();
      continue;
    }
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    const ProbeCounts p = ProbeFile(t.LocalPath);
    EXPECT_EQ(p.Error, "");
    EXPECT_EQ(p.Counts, audioOnly);
  }
}

// The bytes a connection holds from its socket stay under the reply caps: a DESCRIBE body
// that never ends fails the connection at the cap, and a burst of frames far larger than the
// cap (frames of no stream, taken fast) is read only as fast as the frames are taken.
TEST_F(RealHostilePeer, HeldBytesStayUnderTheReplyCaps) {
  {
    SCOPED_TRACE("a DESCRIBE body without end");
    RealHeldPeak = 0;
    RealRtspScript s;
    s.EndlessDescribe = 512u << 20;
    RealRtspServer server(*twenty_, s);
    ExpectUnfinished(Run(server));
    EXPECT_LE(server.Connections(), 3);
    EXPECT_GE(Logged(RealTextReplyTooLong), 1u) << Log();
    EXPECT_LE(RealHeldPeak.load(), RealHeldCap);
  }
  {
    SCOPED_TRACE("16 MB of frames before the packets");
    RealHeldPeak = 0;
    RealRtspScript s;
    s.JunkFrames = (size_t{16} << 20) / 14;
    RealRtspServer server(*twenty_, s);
    ExpectFinishedAsClip(Run(server), *twenty_);
    EXPECT_LE(RealHeldPeak.load(), RealHeldCap);
    EXPECT_GT(RealHeldPeak.load(), 0u);
  }
}

// Frames on the interleaved channels the SETUP replies name are the stream's, its end-of-stream
// packet too: the recording ends with the server's end on the first connection, whether the
// streams end together or each right after its own last packet.
TEST_F(RealHostilePeer, FramesAndEndsOnTheChannelsSetupNamed) {
  struct Case {
    const char* Name;
    int Stride;
    bool EachEnd;
  };
  const Case cases[] = {
      {"channels 2-3 and 4-5", 2, false},
      {"channels 2 and 3", 1, false},
      {"channels 2 and 3, each stream's end after its last packet", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearLog();
    RealRtspScript s;
    s.Channel = 2;
    s.ChannelStride = c.Stride;
    s.EachEndAfterItsStream = c.EachEnd;
    RealRtspServer server(*twenty_, s);
    ExpectFinishedAsClip(Run(server), *twenty_);
    EXPECT_EQ(server.Connections(), 1) << Log();
    EXPECT_EQ(Logged("The server ended the stream: "), 1u) << Log();
  }
}

// The file's duration is that of its packets: an unknown or nonsense length in the description
// still gives the clip's length; a length the packets never reach leaves the task unfinished.
TEST_F(RealHostilePeer, TheDurationIsThatOfThePackets) {
  struct Case {
    const char* Length;
    bool Finished;
  };
  const Case cases[] = {{"0", true}, {"-3", true}, {"500", false}, {"1e11", false}};
  char text[32];
  std::snprintf(text, sizeof text, "a=length:npt=%u.%03u", static_cast<unsigned>(twenty_->Header.Duration / 1000),
                static_cast<unsigned>(twenty_->Header.Duration % 1000));
  const std::string length = text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    RealRtspScript s;
    const std::string wanted = std::string("a=length:npt=") + c.Length;
    s.EditSdp = [length, wanted](std::string sdp) {
      for (size_t at = sdp.find(length); at != std::string::npos; at = sdp.find(length, at + wanted.size()))
        sdp.replace(at, length.size(), wanted);
      return sdp;
    };
    RealRtspServer server(*twenty_, s);
    const DownTaskInfo t = Run(server);
    if (c.Finished) {
      ExpectFinishedAsClip(t, *twenty_);
    } else {
      ExpectUnfinished(t);
      EXPECT_EQ(server.Connections(), 3);
    }
  }
}

// A live server starts a new client at a key picture, ahead of the audio. The video packets
// that come before the first audio packet are kept: the file's video begins with that key
// packet, marked key, and its first picture decodes as the clip's; no packet the server sent
// is lost.
TEST_F(RealHostilePeer, LiveVideoBeforeTheFirstAudioPacketIsKept) {
  const RealClip& clip = *twenty_;
  std::string said;
  const std::vector<std::string> clipFrames = VideoFrameHashes(clip.Path, 0, said);
  ASSERT_EQ(clipFrames.size(), PayloadsOf(clip, true).size()) << said;
  for (const uint32_t start : {7000u, 13400u, 17600u}) {
    SCOPED_TRACE(std::to_string(start) + " ms into the broadcast");
    RealRtspScript live;
    live.Live = true;
    live.LiveStartMs = start;
    const size_t from = clip.VideoKeyPacketAt(start);
    ASSERT_LT(from, clip.Packets.size());
    RealRtspServer server(clip, live);
    const DownTaskInfo t = Run(server);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    RealClip got;
    ASSERT_EQ(got.Load(t.LocalPath), "") << Log();
    // Every packet sent, each kind in the order sent.
    const std::vector<std::string> video = PayloadsOf(got, true);
    EXPECT_TRUE(video == PayloadsOf(clip, true, from)) << video.size() << " video packets";
    EXPECT_TRUE(PayloadsOf(got, false) == PayloadsOf(clip, false, from));
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video.front() == clip.Packets[from].Payload) << "the first video packet is the first one sent";
    // ffprobe reads the first video packet as key.
    size_t videoIndex = 0;
    while (videoIndex < got.Header.Streams.size() && !got.IsVideo(videoIndex)) ++videoIndex;
    std::string firstVideoRow;
    for (const std::string& row : PacketRows(t.LocalPath))
      if (row.rfind(std::to_string(videoIndex) + ",", 0) == 0) {
        firstVideoRow = row;
        break;
      }
    EXPECT_EQ(firstVideoRow.substr(firstVideoRow.rfind(',') + 1, 1), "K") << firstVideoRow;
    // Its picture decodes, as the clip's own picture.
    const std::vector<std::string> first = VideoFrameHashes(t.LocalPath, 1, said);
    EXPECT_EQ(said, "");
    ASSERT_EQ(first.size(), 1u);
    const size_t picture = PayloadsOf(clip, true).size() - PayloadsOf(clip, true, from).size();
    EXPECT_EQ(first[0], clipFrames[picture]);
  }
  EXPECT_EQ(Logged("Packets before the first of stream 0"), 0u) << "every packet held was written";
}

// Audio that comes more than 5 s after the video begins: the video held for it is dropped once
// a bound is passed (said once), and so is every video packet until the first audio packet;
// the recording begins there.
TEST_F(RealHostilePeer, LiveVideoHeldPastItsBoundIsDropped) {
  const RealClip& clip = *twenty_;
  RealRtspScript live;
  live.Live = true;
  // The audio of the first 6 s never comes.
  const size_t audioFrom = clip.AudioPacketAt(6000);
  for (size_t k = 0; k < audioFrom; ++k)
    if (!IsVideoPacket(clip, k)) live.DropPackets.push_back(k);
  RealRtspServer server(clip, live);
  const DownTaskInfo t = Run(server);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  RealClip got;
  ASSERT_EQ(got.Load(t.LocalPath), "") << Log();
  EXPECT_TRUE(PayloadsOf(got, true) == PayloadsOf(clip, true, audioFrom)) << PayloadsOf(got, true).size();
  EXPECT_TRUE(PayloadsOf(got, false) == PayloadsOf(clip, false, audioFrom));
  EXPECT_EQ(Logged("Packets before the first of stream 0 pass what is held"), 1u) << Log();
}

// A live connection cut while it holds video for the first audio packet: what it holds is
// dropped with one line for the pass, and the reconnect records from its own first packets.
TEST_F(RealHostilePeer, LiveVideoHeldWhenThePassEndsIsDroppedWithALine) {
  const RealClip& clip = *twenty_;
  RealRtspScript live;
  live.Live = true;
  live.LiveStartMs = 8000;
  const size_t from = clip.VideoKeyPacketAt(live.LiveStartMs);
  ASSERT_LT(from, clip.Packets.size());
  // The audio of the first second after the key picture never comes: the first connection gets
  // only video, and is cut after its sixth packet.
  const size_t audioFrom = clip.AudioPacketAt(clip.Packets[from].Timestamp + 1000);
  for (size_t k = from; k < audioFrom; ++k)
    if (!IsVideoPacket(clip, k)) live.DropPackets.push_back(k);
  size_t second = from;
  for (int video = 0; video < 6; ++second)
    if (IsVideoPacket(clip, second)) ++video;
  ASSERT_LE(second, audioFrom);
  live.CutAfter = 6;
  RealRtspServer server(clip, live);
  const DownTaskInfo t = Run(server);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(server.Plays(), 2);
  EXPECT_EQ(Logged("Packets before the first of stream 0 dropped as the pass ended: 6 held"), 1u) << Log();
  EXPECT_EQ(Logged("Packets before the first of stream 0"), 1u) << Log();
  RealClip got;
  ASSERT_EQ(got.Load(t.LocalPath), "") << Log();
  EXPECT_TRUE(PayloadsOf(got, true) == PayloadsOf(clip, true, second)) << PayloadsOf(got, true).size();
  std::vector<std::string> audio;
  for (size_t k = std::max(second, audioFrom); k < clip.Packets.size(); ++k)
    if (!IsVideoPacket(clip, k)) audio.push_back(clip.Packets[k].Payload);
  EXPECT_TRUE(PayloadsOf(got, false) == audio);
}

// The clip's packets (indices into Packets) in the order a live recording writes them when its
// connections begin at these packets of the clip, each going on to where the next begins: the
// video packets a connection gets before its first audio packet are held and follow that packet.
std::vector<size_t> LiveWriteOrder(const RealClip& clip, const std::vector<size_t>& starts) {
  std::vector<size_t> order;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t from = starts[i];
    const size_t to = i + 1 < starts.size() ? starts[i + 1] : clip.Packets.size();
    size_t audio = from;
    while (audio < to && IsVideoPacket(clip, audio)) ++audio;
    if (audio == to) continue;  // no audio: nothing places the held video in time
    order.push_back(audio);
    for (size_t k = from; k < to; ++k)
      if (k != audio) order.push_back(k);
  }
  return order;
}

// Where the payloads of a recording differ from the clip's packets in this order; empty when
// they do not.
std::string PayloadsDiffer(const RealClip& got, const RealClip& clip, const std::vector<size_t>& order) {
  if (got.Packets.size() != order.size())
    return std::to_string(got.Packets.size()) + " packets for " + std::to_string(order.size());
  for (size_t k = 0; k < order.size(); ++k)
    if (got.Packets[k].Payload != clip.Packets[order[k]].Payload)
      return "packet " + std::to_string(k) + " is not the clip's packet " + std::to_string(order[k]);
  return {};
}

// A server that gives no times of its own (RealServer 8): the first stream's times come from
// its packet count. After a cut the live recording reconnects and goes on at the time it
// reached: every packet stands where it stands in an uncut recording, but for the small step
// at the seam, and nothing counts the first connection's packets twice. The second connection
// may begin with an audio packet or with a video key packet, whose picture is held for the
// audio after it.
TEST_F(RealHostilePeer, LiveReconnectWithoutServerTimesGoesOnAtTheTimeReached) {
  const RealClip& clip = *twenty_;
  RealRtspScript live;
  live.Live = true;
  live.ServerLevel = 8;
  RealClip whole;
  {
    RealRtspServer server(clip, live);
    const DownTaskInfo t = Run(server);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    ASSERT_EQ(whole.Load(t.LocalPath), "") << Log();
    std::remove(t.LocalPath.c_str());
  }
  const std::vector<size_t> wholeOrder = LiveWriteOrder(clip, {0});
  ASSERT_EQ(PayloadsDiffer(whole, clip, wholeOrder), "");
  // Where each packet of the clip stands in the uncut recording.
  std::vector<size_t> wholeAt(clip.Packets.size());
  for (size_t k = 0; k < wholeOrder.size(); ++k) wholeAt[wholeOrder[k]] = k;
  struct Case {
    const char* Name;
    size_t Cut;  // the packets the first connection gets
  };
  const size_t atKey = clip.VideoKeyPacketAt(clip.Packets[clip.Packets.size() / 2].Timestamp);
  ASSERT_LT(atKey, clip.Packets.size());
  ASSERT_TRUE(IsVideoPacket(clip, atKey));
  const size_t atAudio = clip.AudioPacketAt(clip.Packets[clip.Packets.size() / 2].Timestamp);
  const Case cases[] = {
      {"the second connection begins with an audio packet", atAudio},
      {"the second connection begins with a video key packet", atKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RealRtspScript cutHalf = live;
    cutHalf.CutAfter = static_cast<int>(c.Cut);
    RealRtspServer server(clip, cutHalf);
    const DownTaskInfo t = Run(server);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(server.Plays(), 2);
    RealClip cut;
    ASSERT_EQ(cut.Load(t.LocalPath), "") << Log();
    std::remove(t.LocalPath.c_str());
    // The same packets, in the order the clip and the cut point give.
    const std::vector<size_t> order = LiveWriteOrder(clip, {0, c.Cut});
    ASSERT_EQ(PayloadsDiffer(cut, clip, order), "");
    // Where the first connection ended, in the uncut recording's time.
    const int64_t seam = whole.Packets[wholeAt[c.Cut - 1]].Timestamp;
    ASSERT_GT(seam, 0);
    for (size_t k = 0; k < order.size(); ++k) {
      const int64_t uncut = whole.Packets[wholeAt[order[k]]].Timestamp;
      const int64_t off = int64_t{cut.Packets[k].Timestamp} - uncut;
      ASSERT_LT(std::abs(off), seam / 2)
          << "packet " << k << " at " << cut.Packets[k].Timestamp << " ms, uncut at " << uncut << " ms";
    }
  }
}

// A packet kind's latest time and step (the latest gap between two of its packets with
// different times) among a recording's first packets.
struct KindReach {
  int64_t Last = -1;
  int64_t Step = 0;
};
KindReach ReachOf(const RealClip& c, bool video, size_t count) {
  KindReach r;
  for (size_t k = 0; k < count && k < c.Packets.size(); ++k) {
    if (IsVideoPacket(c, k) != video) continue;
    const int64_t t = c.Packets[k].Timestamp;
    if (r.Last >= 0 && t > r.Last) r.Step = t - r.Last;
    r.Last = std::max(r.Last, t);
  }
  return r;
}

// The least step between two packets of a kind in a clip (its packets' times going forward).
int64_t LeastStepOf(const RealClip& c, bool video) {
  int64_t last = -1, least = INT64_MAX;
  for (size_t k = 0; k < c.Packets.size(); ++k) {
    if (IsVideoPacket(c, k) != video) continue;
    const int64_t t = c.Packets[k].Timestamp;
    if (last >= 0) least = std::min(least, t - last);
    last = t;
  }
  return least == INT64_MAX ? 0 : least;
}

// A live server that goes away during a recording and is started again on its port, its clock
// going on or starting again from 0, from an audio packet or from a video key picture (which
// comes before the audio in the clip, a little before or after it in time): the recording goes on
// in its file with one offset added to every packet of the second connection, the smallest that
// puts each stream's first packet there at least that stream's step past its last one. Both
// connections' packets are there, each kind in order, every packet at least its kind's step in
// the clip after the one before it (the audio held at the seam for a picture half a second away
// too, when the server gives no times and the audio's come from its packet count); at the seam
// one kind goes forward by exactly its own step; the second connection's packets keep the clip's
// distances (with no server times only the video's); ffmpeg decodes and copies the file without
// a word, and ffprobe reads every packet.
TEST_F(RealHostilePeer, LiveServerStartedAgainGoesOnWithOneOffset) {
  MakeFastClip();
  ASSERT_EQ(fast_error_, "");
  MakeSparseClip();
  ASSERT_EQ(sparse_error_, "");
  struct Case {
    const char* Name;
    const RealClip* Clip;
    bool ClockGoesOn;
    bool AtKeyPicture;  // the second server begins at a video key packet, else at an audio packet
    int Level;
  };
  const Case cases[] = {
      {"the clock goes on, from an audio packet", fast20_, true, false, 9},
      {"the clock goes on, from a key picture", fast20_, true, true, 9},
      {"the clock starts again, from an audio packet", fast20_, false, false, 9},
      {"the clock starts again, from a key picture", fast20_, false, true, 9},
      {"no server times, from a key picture", fast20_, false, true, 8},
      {"10 pictures a second, from a key picture", twenty_, true, true, 9},
      {"no server times, 2 pictures a second, the clock goes on, from an audio packet", sparse20_, true, false, 8},
      {"no server times, 2 pictures a second, the clock starts again, from an audio packet", sparse20_, false, false,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RealClip& clip = *c.Clip;
    ClearLog();
    const size_t seam = c.AtKeyPicture ? clip.VideoKeyPacketAt(8000) : clip.AudioPacketAt(8000);
    ASSERT_LT(seam, clip.Packets.size());
    ASSERT_EQ(IsVideoPacket(clip, seam), c.AtKeyPicture);
    RealRtspScript first;
    first.Live = true;
    first.ServerLevel = c.Level;
    first.StallEvery = static_cast<int>(seam);
    auto gone = std::make_unique<RealRtspServer>(clip, first);
    const int port = gone->Port();
    const int32_t n = StartTask(gone->Url());
    // Every packet the first server sent is in the file before it goes.
    ASSERT_TRUE(PumpUntil(
        [&] {
          return gone->StalledConnection() > 0 && Snap(n).ReadStream().PacketsReceived >= static_cast<int32_t>(seam);
        },
        120000))
        << Log();
    gone.reset();
    RealRtspScript again = first;
    again.StallEvery = -1;
    again.LiveFromPacket = seam;
    again.Port = port;
    if (!c.ClockGoesOn) again.LiveBase = 0u - clip.Packets[seam].Timestamp;
    RealRtspServer back(clip, again);
    ASSERT_TRUE(WaitEnded(n, 240000)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(back.Plays(), 1) << Log();
    RealClip got;
    ASSERT_EQ(got.Load(t.LocalPath), "") << Log();
    const std::vector<size_t> order = LiveWriteOrder(clip, {0, seam});
    ASSERT_EQ(PayloadsDiffer(got, clip, order), "") << "the packets of both connections";
    // The first connection's packets come first in the file: the seam lies behind them.
    int64_t least = INT64_MAX;  // the least any kind's seam passes its own step by
    for (const bool isVideo : {false, true}) {
      SCOPED_TRACE(isVideo ? "video" : "audio");
      const KindReach before = ReachOf(got, isVideo, seam);
      const int64_t clipStep = ReachOf(clip, isVideo, seam).Step;
      const int64_t leastStep = LeastStepOf(clip, isVideo);
      ASSERT_GE(before.Last, 0);
      ASSERT_GT(clipStep, 0);
      ASSERT_GT(leastStep, 0);
      int64_t last = -1, after = -1;
      bool tooClose = false;  // said once
      for (size_t k = 0; k < got.Packets.size(); ++k) {
        if (IsVideoPacket(got, k) != isVideo) continue;
        const int64_t at = got.Packets[k].Timestamp;
        if (k >= seam && after < 0) after = at;
        if (last >= 0 && at - last < leastStep && !std::exchange(tooClose, true))
          ADD_FAILURE() << "packet " << k << " at " << at << " ms, the one before at " << last << " ms";
        last = at;
      }
      ASSERT_GE(after, 0);
      EXPECT_GE(after - before.Last, clipStep) << "the first packet after the seam, at " << after << " ms";
      least = std::min(least, after - before.Last - std::max<int64_t>(before.Step, 1));
    }
    EXPECT_EQ(least, 0) << "the smallest offset puts one kind exactly its own step on";
    // One offset: every packet of the second connection lies as far from its time in the clip
    // as the others.
    bool measured = false;
    int64_t offset = 0;
    for (size_t k = seam; k < got.Packets.size(); ++k) {
      if (c.Level != 9 && !IsVideoPacket(got, k)) continue;
      const int64_t off = int64_t{got.Packets[k].Timestamp} - clip.Packets[order[k]].Timestamp;
      if (!std::exchange(measured, true)) offset = off;
      if (off == offset) continue;
      ADD_FAILURE() << "packet " << k << " at " << got.Packets[k].Timestamp << " ms lies " << off
                    << " ms from the clip's, the first one " << offset << " ms";
      break;
    }
    EXPECT_EQ(PacketRows(t.LocalPath).size(), got.Packets.size()) << "ffprobe reads every packet";
    EXPECT_EQ(FfmpegWarnings(t.LocalPath), "") << "decoding";
    EXPECT_EQ(FfmpegWarnings(t.LocalPath, true), "") << "copying the packets";
    std::remove(t.LocalPath.c_str());
  }
}

// A reconnect whose pass ends while its packets wait for a stream of the recording: the server
// ends the stream with no video on the second connection. What was held goes into the file, the
// audio its own step past its last packet, its packets the clip's distances apart.
TEST_F(RealHostilePeer, LivePacketsHeldAtTheSeamAreWrittenWhenThePassEnds) {
  const RealClip& clip = *twenty_;
  RealRtspScript live;
  live.Live = true;
  const size_t cut = clip.AudioPacketAt(19000);
  ASSERT_LT(cut, clip.Packets.size());
  live.CutAfter = static_cast<int>(cut);
  for (size_t k = cut; k < clip.Packets.size(); ++k)
    if (IsVideoPacket(clip, k)) live.DropPackets.push_back(k);
  RealRtspServer server(clip, live);
  const DownTaskInfo t = Run(server);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(server.Plays(), 2);
  const RealClip sent = clip.Without(live.DropPackets);
  RealClip got;
  ASSERT_EQ(got.Load(t.LocalPath), "") << Log();
  const std::vector<size_t> order = LiveWriteOrder(sent, {0, cut});
  ASSERT_EQ(PayloadsDiffer(got, sent, order), "") << Log();
  ASSERT_LT(cut, got.Packets.size());
  const KindReach before = ReachOf(got, false, cut);
  ASSERT_GT(before.Step, 0);
  EXPECT_EQ(int64_t{got.Packets[cut].Timestamp} - before.Last, before.Step);
  for (size_t k = cut; k < got.Packets.size(); ++k)
    ASSERT_EQ(int64_t{got.Packets[k].Timestamp} - got.Packets[cut].Timestamp,
              int64_t{sent.Packets[order[k]].Timestamp} - sent.Packets[order[cut]].Timestamp)
        << "packet " << k;
  EXPECT_EQ(FfmpegWarnings(t.LocalPath), "");
  std::remove(t.LocalPath.c_str());
}

// The first packet of the clip from 1 s on that is a key picture sent right before an audio
// packet timed after it (pictureFirst), or an audio packet sent right before a key picture timed
// before it; Packets.size() when there is none.
size_t PictureBeforeAudio(const RealClip& clip, bool pictureFirst) {
  for (size_t k = clip.AudioPacketAt(1000); k + 1 < clip.Packets.size(); ++k) {
    const size_t picture = pictureFirst ? k : k + 1, audio = pictureFirst ? k + 1 : k;
    if (IsVideoPacket(clip, picture) && (clip.Packets[picture].Flags & 2) != 0 && !IsVideoPacket(clip, audio) &&
        clip.Packets[picture].Timestamp < clip.Packets[audio].Timestamp)
      return k;
  }
  return clip.Packets.size();
}

// A live recording begins with every stream at its distances from the clip, by one offset that
// puts its earliest packet at 0: a key picture timed before the first audio packet stays that far
// before it, whether it comes before that packet (a server starts a client at a key picture) or
// right after it, so the first two pictures lie a picture's step apart. So whether the server
// gives times of its own or not (then the audio's come from its packet count, each packet at
// least the audio's step after the one before); ffmpeg decodes and copies the file without a
// word.
TEST_F(RealHostilePeer, LiveRecordingBeginsWithEveryStreamAtItsDistances) {
  MakeFastClip();
  ASSERT_EQ(fast_error_, "");
  const RealClip& clip = *fast20_;
  enum class Start { PictureFirst, AudioFirst, Broadcast };
  struct Case {
    const char* Name;
    Start From;
    int Level;
  };
  const Case cases[] = {
      {"a key picture sent before the audio", Start::PictureFirst, 9},
      {"a key picture sent before the audio, no server times", Start::PictureFirst, 8},
      {"a key picture sent right after the audio", Start::AudioFirst, 9},
      {"a key picture sent right after the audio, no server times", Start::AudioFirst, 8},
      {"the broadcast's start, picture and audio at one time", Start::Broadcast, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t from = c.From == Start::Broadcast ? 0 : PictureBeforeAudio(clip, c.From == Start::PictureFirst);
    ASSERT_LT(from, clip.Packets.size());
    // The first packet of each kind sent.
    size_t audio = from, picture = from;
    while (audio < clip.Packets.size() && IsVideoPacket(clip, audio)) ++audio;
    while (picture < clip.Packets.size() && !IsVideoPacket(clip, picture)) ++picture;
    ASSERT_LT(audio, clip.Packets.size());
    ASSERT_LT(picture, clip.Packets.size());
    RealRtspScript live;
    live.Live = true;
    live.ServerLevel = c.Level;
    live.LiveFromPacket = from;
    RealRtspServer server(clip, live);
    const DownTaskInfo t = Run(server);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    RealClip got;
    ASSERT_EQ(got.Load(t.LocalPath), "") << Log();
    const std::vector<size_t> order = LiveWriteOrder(clip, {from});
    ASSERT_EQ(PayloadsDiffer(got, clip, order), "") << Log();
    int64_t earliest = INT64_MAX;
    for (const RealClipPacket& k : got.Packets) earliest = std::min<int64_t>(earliest, k.Timestamp);
    EXPECT_EQ(earliest, 0);
    // One offset, the earliest packet's: every packet (with no server times every picture and the
    // first audio packet) lies as far from its time in the clip.
    const int64_t offset = -int64_t{std::min(clip.Packets[picture].Timestamp, clip.Packets[audio].Timestamp)};
    for (size_t k = 0; k < got.Packets.size(); ++k) {
      if (c.Level != 9 && !IsVideoPacket(got, k) && order[k] != audio) continue;
      const int64_t off = int64_t{got.Packets[k].Timestamp} - clip.Packets[order[k]].Timestamp;
      if (off == offset) continue;
      ADD_FAILURE() << "packet " << k << " at " << got.Packets[k].Timestamp << " ms lies " << off
                    << " ms from the clip's, the earliest " << offset << " ms";
      break;
    }
    std::vector<size_t> pictures;
    for (size_t k = 0; k < got.Packets.size() && pictures.size() < 2; ++k)
      if (IsVideoPacket(got, k)) pictures.push_back(k);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(int64_t{got.Packets[pictures[1]].Timestamp} - got.Packets[pictures[0]].Timestamp,
              int64_t{clip.Packets[order[pictures[1]]].Timestamp} - clip.Packets[order[pictures[0]]].Timestamp)
        << "the first two pictures";
    for (const bool isVideo : {false, true}) {
      const int64_t step = LeastStepOf(clip, isVideo);
      int64_t last = -1;
      for (size_t k = 0; k < got.Packets.size(); ++k) {
        if (IsVideoPacket(got, k) != isVideo) continue;
        const int64_t at = got.Packets[k].Timestamp;
        if (last >= 0 && at - last < step) {
          ADD_FAILURE() << (isVideo ? "video" : "audio") << " packet " << k << " at " << at << " ms, the one before at "
                        << last << " ms";
          break;
        }
        last = at;
      }
    }
    EXPECT_EQ(FfmpegWarnings(t.LocalPath), "") << "decoding";
    EXPECT_EQ(FfmpegWarnings(t.LocalPath, true), "") << "copying the packets";
    std::remove(t.LocalPath.c_str());
  }
}

}  // namespace
}  // namespace sqtest
