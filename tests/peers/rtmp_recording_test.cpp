// RTMP recordings through the main window's hub and the workers, with the program's RTMP library
// against nginx's RTMP module (on demand and live; rtmpdump proves both in rtmp_library_test);
// ffprobe checks every file written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/shell/address_intake.h"
#include "app/tasks/task_commands.h"
#include "app/tasks/task_ordering.h"
#include "engine/task_log.h"
#include "fault_proxy.h"
#include "hub_peer_fixture.h"
#include "mmsh_peers.h"
#include "option_globals.h"
#include "peer_server.h"
#include "platform/capture_records.h"
#include "platform/file_util.h"
#include "platform/main_window_queue.h"
#include "platform/temp_names.h"
#include "rtmp_peers.h"
#include "scripted_peer.h"
#include "stream/rtmp/rtmp_recording.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/rtmp_library.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace {

constexpr int kVodSeconds = 6;

class RtmpRecordingPeer : public sqtest::HubPeerTest {
 protected:
  void SetUp() override {
    ResetModel();
    InitDefaultOptions();
    save_ = sqtest::MakeTempDir("rtmp-rec") + "/";
    sqtest::UseRecordingTestOptions(save_);
    NeedConvert = false;
    MaxReConnQuan = 2;
    ResetRunSlots();  // the window's first show does this
    // The library's reports reach the task log through the main window's intake.
    MakeBuiltinCategories();
    StartHub([this](const TMessage& m) {
      int64_t r = 0;
      if (m.Msg == WM_COPYDATA) intake_.HandleMessage(m, r);
      if (m.Msg == WM_CONVERTTASKFILE) converted_.push_back(int32_t(m.WParam));
    });
    InstallRtmpRecording();
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }
  void TearDown() override {
    StopHub();
    UnloadRtmpLibrary();
    FileCategories.Clear();
  }

  static void LoadLibrary() {
    ASSERT_EQ(LoadRtmpLibrary(sqtest::MakeTempDirWith(SQ_BRENTHAZE, BrenthazeFileName)), LibraryLoad::Loaded);
  }

  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }
  int LogCount(const std::string& text) {
    const std::string all = Log() + "\n";
    int n = 0;
    for (size_t at = all.find("\n  " + text + "\n"); at != std::string::npos; at = all.find("\n  " + text + "\n", at + 1))
      n += 1;
    return n;
  }

  int32_t StartTask(const std::string& url, bool live) {
    EXPECT_TRUE(AddDownTask({.Url = url}));
    const int32_t n = DownTaskQuan.load();
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      DownTaskInfo* t = TaskAt(n);
      t->StreamKind = StreamKindValues::Rtmp;
      t->Stream().IsLive = live ? 1 : 0;
      t->State = StateValues::WaitingQueued;
    }
    WaitingTaskQuan += 1;
    WaitingTasks.Add(n);
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
    return n;
  }

  DownTaskInfo Snapshot(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return *TaskAt(n);
  }
  bool Ended(int32_t n) {
    const DownTaskInfo t = Snapshot(n);
    return t.State != StateValues::Running && t.State != StateValues::WaitingQueued &&
           t.State != StateValues::Waiting && !WorkersAlive();
  }
  // Pumps the queue with the statistics timer ticking until pred holds.
  bool TickUntil(const std::function<bool()>& pred, int ms = 60000) {
    return PumpUntil(
        [&] {
          hub_->StatTimerTimer();
          return pred();
        },
        ms);
  }
  void WaitForEnd(int32_t n, int ms = 60000) { ASSERT_TRUE(PumpUntil([&] { return Ended(n); }, ms)) << Log(); }

  // Starts task n again as the start command does and waits for its end, the file it holds given
  // a second link first (which shows whether the start continues that file or begins a new one);
  // the link.
  std::string StartAgainLinked(int32_t n, const std::string& file, int ms = 60000) {
    const std::string link = sqtest::MakeTempDir("rtmp-held") + "/held";
    std::error_code error;
    std::filesystem::create_hard_link(file, link, error);
    EXPECT_FALSE(error) << error.message();
    ClearLog();
    PMNStartDownClick({n});
    WaitForEnd(n, ms);
    return link;
  }

  // The task's address through the proxy, for an application of nginx and a play path.
  static std::string ProxyUrl(const sqtest::FaultProxy& proxy, const std::string& app, const std::string& playpath) {
    return "rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/" + app + "/<playpath>" + playpath;
  }

  // Finished tasks counted in the built-in category "Finished" (the tests' default category).
  static int32_t FinishedCount() {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const int32_t pos = FindCategoryById(30);
    return pos > 0 ? FileCategories.At(pos)->TaskQuan : -1;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> g(log_lock_);
    log_.clear();
  }
  // The temporary files (".kaplo") in the save folder.
  std::vector<std::string> TempFilesLeft() const {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(save_))
      if (e.path().extension() == ".kaplo") left.push_back(e.path().filename().string());
    return left;
  }

  std::string save_;
  std::mutex log_lock_;
  std::string log_;
  TAddressIntake intake_;
  std::vector<int32_t> converted_;  // WM_CONVERTTASKFILE's tasks (on the test's thread)
};

// The video frames of an FLV file by session: a live recording continued after a reconnect
// starts each session with the decoder configurations again.
struct Sessions {
  std::vector<int> Frames;  // per session
  int All() const {
    int n = 0;
    for (int f : Frames) n += f;
    return n;
  }
};
Sessions SessionsOf(const std::string& path) {
  Sessions s;
  for (const sqtest::FlvFileTag& t : sqtest::ReadFlvTags(path)) {
    if (t.Type != 9 || t.Body.size() < 2) continue;
    if (t.Body[1] == 0) s.Frames.push_back(0);
    if (t.Body[1] == 1 && !s.Frames.empty()) s.Frames.back() += 1;
  }
  return s;
}

#define SQ_REQUIRE_RTMP_RECORDING()                                                   \
  SQ_REQUIRE_PEER(nginxBin, "nginx");                                                 \
  SQ_REQUIRE_PEER(ffmpegBin, "ffmpeg");                                               \
  SQ_REQUIRE_PEER(ffprobeBin, "ffprobe");                                             \
  SQ_REQUIRE_SYSTEM_PART(!sqtest::NginxRtmpModule().empty(), "nginx's RTMP module")

TEST_F(RtmpRecordingPeer, OnDemandRecordingEndsAsFlvOfTheSourcesDuration) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  const std::string clips = sqtest::MakeTempDir("rtmp-clips");
  ASSERT_EQ(sqtest::MakeRtmpClip(clips + "/clip.mp4", kVodSeconds), "");
  const double source = sqtest::ProbeFile(clips + "/clip.mp4").Duration;
  sqtest::NginxRtmpPeer peer(clips);
  ASSERT_EQ(peer.Start(), "");
  const int32_t n = StartTask(peer.AppUrl("vod") + "/<playpath>mp4:clip.mp4", false);
  const DownTaskInfo added = Snapshot(n);
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << peer.Log();
  EXPECT_EQ(t.Percent, 100);
  // The recorded file takes the ".flv" extension.
  EXPECT_EQ(t.LocalPath, added.LocalPath + ".flv");
  EXPECT_EQ(t.FileName, added.FileName + ".flv");
  EXPECT_FALSE(PathExists(added.LocalPath));
  EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{});
  EXPECT_EQ(LogCount("Download complete"), 1) << Log();
  const sqtest::ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
  EXPECT_NEAR(p.Duration, source, 0.5);
  EXPECT_GT(p.Counts.at("h264"), 0);
  EXPECT_GT(p.Counts.at("aac"), 0);
  EXPECT_EQ(Snapshot(n).Libs().RtmpDllHandle, nullptr);
}

// "RTMP://" is read as "rtmp://": the task keeps the lower-case scheme, the play path as written,
// and records the clip.
TEST_F(RtmpRecordingPeer, ACapitalSchemeRecordsTheClip) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  const std::string clips = sqtest::MakeTempDir("rtmp-clips");
  ASSERT_EQ(sqtest::MakeRtmpClip(clips + "/Clip.mp4", kVodSeconds), "");
  const double source = sqtest::ProbeFile(clips + "/Clip.mp4").Duration;
  sqtest::NginxRtmpPeer peer(clips);
  ASSERT_EQ(peer.Start(), "");
  const std::string address = peer.AppUrl("vod") + "/<playpath>mp4:Clip.mp4";
  const int32_t n = StartTask("RTMP" + address.substr(4), false);
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << peer.Log();
  EXPECT_EQ(t.SourceURL, address);
  EXPECT_NEAR(sqtest::ProbeFile(t.LocalPath).Duration, source, 0.5);
}

// An RTMP connect and play carry the address's parts with no escapes: an address holding a control
// byte (in its play path, its application, a decoration, an undecorated path) is refused at its
// start with the address error, and nginx sees no connection; the address without it records.
TEST_F(RtmpRecordingPeer, AnAddressWithAControlByteIsRefusedBeforeAnyConnection) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  const std::string clips = sqtest::MakeTempDir("rtmp-clips");
  ASSERT_EQ(sqtest::MakeRtmpClip(clips + "/clip.mp4", kVodSeconds), "");
  sqtest::NginxRtmpPeer peer(clips);
  ASSERT_EQ(peer.Start(), "");
  const std::string vod = peer.AppUrl("vod");
  for (const std::string& url : {vod + "/<playpath>mp4:cl\r\nip.mp4", peer.AppUrl("v\tod") + "/<playpath>mp4:clip.mp4",
                                 vod + "/<playpath>mp4:clip.mp4<pageUrl>http://page/\x01x", vod + "/cl\x7Fip.mp4",
                                 vod + std::string("/<playpath>mp4:cl\0ip.mp4", 24)}) {
    SCOPED_TRACE(url);
    const int32_t n = StartTask(url, false);
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.State, StateValues::Error) << Log();
    EXPECT_EQ(t.StatusText, "Error. " + TxtAddURLErrorNowSupportHTTPFTP);
    EXPECT_EQ(BusyRunSlotQuan.load(), 0);
  }
  EXPECT_EQ(peer.Log().find("connect: "), std::string::npos) << peer.Log();
  const int32_t n = StartTask(vod + "/<playpath>mp4:clip.mp4", false);
  WaitForEnd(n);
  EXPECT_EQ(Snapshot(n).State, StateValues::Finished) << Snapshot(n).StatusText << Log() << peer.Log();
  EXPECT_NE(peer.Log().find("connect: "), std::string::npos) << peer.Log();
}

// A live recording the user stops is finished with what it holds: ".flv", counted in its
// category, handed to the converter.
TEST_F(RtmpRecordingPeer, LiveRecordingShowsProgressAndFinishesAtAStop) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  NeedConvert = true;
  ConvID = 1;
  sqtest::NginxRtmpPeer peer(sqtest::MakeTempDir("rtmp-empty"));
  ASSERT_EQ(peer.Start(), "");
  ASSERT_EQ(peer.StartLiveSource("cam", 120), "");
  const int32_t n = StartTask(peer.AppUrl("live") + "/cam", true);
  const DownTaskInfo added = Snapshot(n);
  // Size and stamps reach the task record while the transfer runs.
  ASSERT_TRUE(TickUntil([&] {
    const DownTaskInfo t = Snapshot(n);
    return t.State == StateValues::Running && t.BytesReceived > 0 && t.Duration > 1500;
  })) << Log() << peer.Log();
  EXPECT_EQ(Snapshot(n).TotalSize, Snapshot(n).BytesReceived);
  // The start kept the live mark the task was added with.
  EXPECT_EQ(Snapshot(n).ReadStream().IsLive, 1);
  EXPECT_EQ(FinishedCount(), 0);
  // Running, it is written under its temporary name only.
  EXPECT_GT(sqtest::ReadFlvTags(TempPathOf(added.LocalPath)).size(), 0u);
  EXPECT_FALSE(PathExists(added.LocalPath));
  EXPECT_FALSE(PathExists(added.LocalPath + ".flv"));

  PMNStopDownClick({n});
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(t.Percent, 100);
  EXPECT_EQ(t.LocalPath, added.LocalPath + ".flv");
  EXPECT_FALSE(PathExists(added.LocalPath));
  EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{});
  EXPECT_EQ(LogCount("Stopping to download rtmp stream ..."), 1) << Log();
  EXPECT_EQ(LogCount("User Cancelled"), 1) << Log();
  EXPECT_EQ(t.Libs().RtmpDllHandle, nullptr);
  EXPECT_EQ(FinishedCount(), 1);
  EXPECT_EQ(t.ConvertState, ConvertStateValues::Waiting);
  EXPECT_EQ(converted_, std::vector<int32_t>{n});
  const Sessions s = SessionsOf(t.LocalPath);
  ASSERT_EQ(s.Frames.size(), 1u);
  EXPECT_GT(s.All(), 0);
  const sqtest::ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
  EXPECT_EQ(p.Error, "");
  EXPECT_EQ(p.Counts.at("h264"), s.All());
  EXPECT_EQ(sqtest::DecodeErrors(t.LocalPath), "");
}

TEST_F(RtmpRecordingPeer, WithoutTheLibraryTheTaskGivesUpAfterItsAttempts) {
  ASSERT_EQ(LoadRtmpLibrary(sqtest::MakeTempDir("app")), LibraryLoad::Missing);
  const int32_t n = StartTask("rtmp://127.0.0.1:9/app/<playpath>clip", false);
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  EXPECT_EQ(t.State, StateValues::Stopped) << Log();
  // Three attempts: two waits of a second each, then the limit.
  EXPECT_EQ(LogCount("Download rtmp stream failed 1 seconds, reconnect"), 2) << Log();
  EXPECT_EQ(LogCount("Failed to download rtmp stream"), 0) << Log();
  EXPECT_FALSE(PathExists(save_ + "clip.flv"));
}

// A live recording that went on after a network fault on its first connection: a second
// connection, within the attempt limit (a busy machine may cost one more), appended a session
// of its own to the first; ffprobe reads every frame.
void ExpectSessionsAfterAFault(const std::string& path, const sqtest::FaultProxy& proxy) {
  const int connections = proxy.Connections();
  EXPECT_GE(connections, 2) << proxy.Log();
  EXPECT_LE(connections, MaxReConnQuan + 1) << proxy.Log();
  const Sessions s = SessionsOf(path);
  ASSERT_GE(s.Frames.size(), 2u);
  EXPECT_LE(int(s.Frames.size()), connections);
  EXPECT_GT(s.Frames.front(), 0);
  EXPECT_GT(s.All() - s.Frames.front(), 0);
  const sqtest::ProbeCounts p = sqtest::ProbeFile(path);
  EXPECT_EQ(p.Error, "");
  EXPECT_EQ(p.Counts.at("h264"), s.All());
  EXPECT_EQ(sqtest::DecodeErrors(path), "");
}

// rtmpdump's live recording of nginx's stream behind a proxy that puts the fault on every
// connection (rtmpdump may try again; it gives up after 5 s without data): its video frames.
int RtmpdumpLiveFrames(const sqtest::NginxRtmpPeer& peer, sqtest::ProxyFault fault, const std::string& name) {
  fault.Conn = "*";
  sqtest::FaultProxy proxy(peer.Port(), {fault});
  if (!proxy.Start().empty()) return -1;
  const std::string out = sqtest::MakeTempDir("rtmpdump") + "/live.flv";
  sqtest::RunProgram({"rtmpdump", "-q", "--live", "-m", "5", "-r",
                      "rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/" + name, "-o", out});
  return SessionsOf(out).All();
}

// The stamp (ms) of the first tag the recording dropped for stamps that do not follow on, from its
// log line; -1 without one.
long long FirstDroppedStamp(const std::string& log) {
  static const std::regex line("Dropped [0-9]+ tags whose time stamps do not follow on \\(the first at ([0-9]+) ms\\)");
  std::smatch m;
  return std::regex_search(log, m, line) ? std::stoll(m[1]) : -1;
}

// What a connection that ended short of the server's end held (ms), from its log line; -1 without
// one.
long long HeldAtANetworkEnd(const std::string& log) {
  static const std::regex line("The connection ended before the server's end of the stream: ([0-9]+)\\.([0-9]{2}) s");
  std::smatch m;
  return std::regex_search(log, m, line) ? std::stoll(m[1]) * 1000 + std::stoll(m[2]) * 10 : -1;
}

// On demand: a cut or a reset in the last second and junk (one that claims the end, others in
// the stream) each cost one reconnect; the recording then holds every packet of the source,
// decodable, under its final name only. A taken ".flv" name gives "-1.flv"; a name that ends in
// ".flv" already is kept.
TEST_F(RtmpRecordingPeer, OnDemandNetworkFaultsAreResumedIntoEveryPacketOfTheSource) {
  SQ_REQUIRE_RTMP_RECORDING();
  SQ_REQUIRE_PEER(rtmpdumpBin, "rtmpdump");
  LoadLibrary();
  const std::string clips = sqtest::MakeTempDir("rtmp-clips");
  ASSERT_EQ(sqtest::MakeRtmpClip(clips + "/clip.flv", kVodSeconds), "");
  ASSERT_EQ(sqtest::MakeRtmpClip(clips + "/clip.mp4", kVodSeconds), "");
  sqtest::NginxRtmpPeer peer(clips);
  ASSERT_EQ(peer.Start(), "");
  // What nginx serves of each file (of the MP4 it leaves out a few audio packets), and the
  // server's bytes of the MP4 stream: rtmpdump through a proxy without faults.
  sqtest::FaultProxy clean(peer.Port(), {});
  ASSERT_EQ(clean.Start(), "");
  std::map<std::string, sqtest::ProbeCounts> served;
  for (const char* playpath : {"mp4:clip.mp4", "clip.flv"}) {
    int rc = -1;
    served[playpath] = sqtest::RtmpdumpOnDemand(clean.Port(), playpath, rc);
    ASSERT_GT(served[playpath].Counts["h264"], 0) << clean.Log();
  }
  ASSERT_TRUE(PumpUntil([&] { return clean.BytesDown(1) > 0; }, 10000)) << clean.Log();
  const long long lastSecond = clean.BytesDown(1) - 3000;
  sqtest::WriteFile(save_ + "mp4clip.mp4.flv", "taken");  // the MP4 task's name + ".flv"
  // Which junk rtmpdump takes for the stream's end depends on where among the stream's chunks it
  // falls: it is found for the clip at hand.
  constexpr long long kJunkAt = 40000;
  const std::optional<sqtest::ProxyFault> claimsTheEnd =
      sqtest::JunkThatClaimsTheEnd(peer.Port(), "clip.flv", kJunkAt, sqtest::PacketCount(served["clip.flv"]));
  ASSERT_TRUE(claimsTheEnd) << "no junk at 40,000 bytes that rtmpdump takes for the end";
  const sqtest::FlvLayout clip(sqtest::ReadFlvTags(clips + "/clip.flv"));
  ASSERT_FALSE(clip.Tags.empty());

  // pastStart: the fault strikes seconds into the clip, so that the reconnect asks the server to
  // start past 0 (a start over would not). claimsTheEnd: rtmpdump took the junk for the end.
  const struct {
    const char* name;
    std::string playpath;
    sqtest::ProxyFault fault;
    bool claimsTheEnd;
    bool pastStart;
  } cases[] = {
      {"cut in the last second", "mp4:clip.mp4", sqtest::ProxyFault::Cut("1", lastSecond), false, true},
      {"reset in the last second", "mp4:clip.mp4", sqtest::ProxyFault::Reset("1", lastSecond), false, true},
      {"junk that claims the end", "clip.flv", *claimsTheEnd, true, false},
      {"junk early in the stream", "clip.flv", sqtest::ProxyFault::Insert("1", 12000, 4096, 7), false, false},
      {"junk in the middle of an MP4", "mp4:clip.mp4", sqtest::ProxyFault::Insert("1", lastSecond / 2, 4096, 5), false,
       true},
  };
  int numbered = 0;
  int flvTasks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    sqtest::FaultProxy proxy(peer.Port(), {c.fault});
    ASSERT_EQ(proxy.Start(), "");
    const size_t plays = peer.PlayStarts(c.playpath).size();
    const int32_t n = StartTask(ProxyUrl(proxy, "vod", c.playpath), false);
    const DownTaskInfo added = Snapshot(n);
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << proxy.Log();
    EXPECT_EQ(proxy.FaultsStruck(), 1) << proxy.Log();
    EXPECT_EQ(proxy.Connections(), 2) << proxy.Log();
    const std::vector<long long> starts = peer.PlayStarts(c.playpath);
    ASSERT_EQ(starts.size(), plays + 2) << peer.Log();
    EXPECT_EQ(starts[plays], 0);
    if (c.pastStart) {
      EXPECT_GT(starts.back(), 0) << "the reconnect continues the file";
    }
    EXPECT_EQ(LogCount("Download complete"), 1) << Log();
    if (c.claimsTheEnd) {
      // The recording cut the junk away (a tag stamped past the clip's last one, or the damaged
      // rest of the connection) and took the connection's end for a network end, holding no more
      // than the clip's tags before the junk.
      const long long dropped = FirstDroppedStamp(Log());
      EXPECT_TRUE(dropped > int64_t(clip.Tags.back().Stamp) ||
                  Log().find("Damaged data on the connection (") != std::string::npos)
          << Log();
      const long long held = HeldAtANetworkEnd(Log());
      EXPECT_GE(held, 0) << Log();
      EXPECT_LE(held, clip.StampWithin(kJunkAt + clip.Slack(kJunkAt))) << Log();
    }
    const sqtest::ProbeCounts got = sqtest::ProbeFile(t.LocalPath);
    EXPECT_EQ(got.Error, "");
    EXPECT_EQ(got.Counts, served[c.playpath].Counts) << t.LocalPath;
    EXPECT_EQ(sqtest::DecodeErrors(t.LocalPath), "");
    EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{});
    if (c.playpath == "mp4:clip.mp4") {
      ASSERT_EQ(added.FileName, "mp4clip.mp4");
      const std::string suffix = "-" + std::to_string(++numbered) + ".flv";
      EXPECT_EQ(t.LocalPath, added.LocalPath + suffix);
      EXPECT_EQ(t.FileName, added.FileName + suffix);
      EXPECT_FALSE(PathExists(added.LocalPath));
    } else {
      // The name keeps its ".flv"; the second task took a numbered one at its start, its name
      // being the first task's.
      EXPECT_EQ(t.FileName, ++flvTasks == 1 ? "clip.flv" : "clip[1].flv");
      EXPECT_EQ(t.LocalPath, save_ + t.FileName);
    }
  }
  EXPECT_EQ(sqtest::ReadFile(save_ + "mp4clip.mp4.flv"), "taken");
}

// The FLV file at path with the duration its metadata announces set to ms.
void AnnounceDuration(const std::string& path, int64_t ms) {
  std::string f = sqtest::ReadFile(path);
  const size_t at = f.find(std::string("\x00\x08" "duration\x00", 11));
  ASSERT_NE(at, std::string::npos);
  const double seconds = double(ms) / 1000.0;
  uint64_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof(bits));
  for (int i = 0; i < 8; ++i) f[at + 11 + size_t(i)] = char(bits >> (8 * (7 - i)));
  sqtest::WriteFile(path, f);
}

// A normal server whose announced length is a little off: its clean end (play complete) after
// every frame finishes the recording when what it holds reaches the finish rate of the length;
// below the rate each connection is an early end, and the attempts are spent: the task's ".flv"
// name stays free and the data waits under the temporary name.
TEST_F(RtmpRecordingPeer, OnDemandServerEndShortOfItsAnnouncedLengthFinishesWithinTheRate) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  const std::string clips = sqtest::MakeTempDir("rtmp-clips");
  ASSERT_EQ(sqtest::MakeRtmpClip(clips + "/clip.flv", kVodSeconds), "");
  const std::vector<sqtest::FlvFileTag> tags = sqtest::ReadFlvTags(clips + "/clip.flv");
  ASSERT_FALSE(tags.empty());
  const int64_t last = tags.back().Stamp;  // what a whole recording holds
  const sqtest::ProbeCounts source = sqtest::ProbeFile(clips + "/clip.flv");
  const struct {
    int64_t announced;
    int32_t rate;
    bool finished;
  } cases[] = {
      {last * 100 / 98, 97, true},  {last * 100 / 98, 100, false},
      {last * 100 / 93, 97, false}, {last * 100 / 93, 90, true},
  };
  int32_t clip = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("announced " + std::to_string(c.announced) + " ms, rate " + std::to_string(c.rate));
    ClearLog();
    const std::string name = "short" + std::to_string(++clip) + ".flv";
    std::filesystem::copy_file(clips + "/clip.flv", clips + "/" + name);
    AnnounceDuration(clips + "/" + name, c.announced);
    sqtest::NginxRtmpPeer peer(clips);
    ASSERT_EQ(peer.Start(), "");
    sqtest::FaultProxy proxy(peer.Port(), {});
    ASSERT_EQ(proxy.Start(), "");
    StreamMediaFinishRate = c.rate;
    const int32_t n = StartTask(ProxyUrl(proxy, "vod", name), false);
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    EXPECT_NEAR(double(t.Duration), double(c.announced), 1.0);
    EXPECT_EQ(t.State, c.finished ? StateValues::Finished : StateValues::Stopped) << t.StatusText << Log();
    EXPECT_EQ(proxy.Connections(), c.finished ? 1 : MaxReConnQuan + 1) << proxy.Log();
    EXPECT_EQ(LogCount("Download complete"), c.finished ? 1 : 0) << Log();
    EXPECT_NE(Log().find(c.finished ? "finish rate " + std::to_string(c.rate) + "%, the recording is complete"
                                    : "below the finish rate of " + std::to_string(c.rate) + "%"),
              std::string::npos)
        << Log();
    EXPECT_EQ(t.FileName, name);
    EXPECT_EQ(PathExists(t.LocalPath), c.finished);
    EXPECT_EQ(PathExists(TempPathOf(t.LocalPath)), !c.finished);
    // Every frame arrived on every connection: the file holds each once.
    const std::string file = c.finished ? t.LocalPath : TempPathOf(t.LocalPath);
    const sqtest::ProbeCounts got = sqtest::ProbeFile(file);
    EXPECT_EQ(got.Counts, source.Counts);
    EXPECT_EQ(sqtest::DecodeErrors(file), "");
  }
}

// A live recording goes on after a cut or a reset, appending to its file, and is finished when
// the publisher ends the stream.
TEST_F(RtmpRecordingPeer, LiveRecordingGoesOnAfterACutOrResetIntoTheSameFile) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  sqtest::NginxRtmpPeer peer(sqtest::MakeTempDir("rtmp-empty"));
  ASSERT_EQ(peer.Start(), "");
  for (const char* what : {"cut", "reset"}) {
    SCOPED_TRACE(what);
    const std::string name = std::string("cam-") + what;
    const long long at = 60000;  // a few seconds in
    const sqtest::ProxyFault fault =
        what == std::string("cut") ? sqtest::ProxyFault::Cut("1", at) : sqtest::ProxyFault::Reset("1", at);
    // rtmpdump's recording ends at the fault, long before the stream does.
    ASSERT_EQ(peer.StartLiveSource("proof-" + name, 12), "");
    const int dumped = RtmpdumpLiveFrames(peer, fault, "proof-" + name);
    EXPECT_GE(dumped, 0);
    EXPECT_LT(dumped, 5 * 25);
    // A source of its own for the recording, long enough for the reconnect on a busy machine.
    ASSERT_EQ(peer.StartLiveSource(name, 20), "");
    sqtest::FaultProxy proxy(peer.Port(), {fault});
    ASSERT_EQ(proxy.Start(), "");
    const int32_t n = StartTask(ProxyUrl(proxy, "live", name), true);
    WaitForEnd(n, 120000);
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << proxy.Log();
    EXPECT_EQ(proxy.FaultsStruck(), 1) << proxy.Log();
    ExpectSessionsAfterAFault(t.LocalPath, proxy);
  }
}

// A stall is a network failure too: the read gives up after the server's time-out and the live
// recording reconnects. Once the new session has brought frames the user stops it: finished.
TEST_F(RtmpRecordingPeer, LiveRecordingGoesOnAfterAStall) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  sqtest::NginxRtmpPeer peer(sqtest::MakeTempDir("rtmp-empty"));
  ASSERT_EQ(peer.Start(), "");
  ASSERT_EQ(peer.StartLiveSource("cam", 600), "");
  // rtmpdump gives up 5 s into the stall, its recording short.
  const int dumped = RtmpdumpLiveFrames(peer, sqtest::ProxyFault::Stall("1", 40000), "cam");
  EXPECT_GE(dumped, 0);
  EXPECT_LT(dumped, 5 * 25);
  sqtest::FaultProxy proxy(peer.Port(), {sqtest::ProxyFault::Stall("1", 40000)});
  ASSERT_EQ(proxy.Start(), "");
  const int32_t n = StartTask(ProxyUrl(proxy, "live", "cam"), true);
  const std::string path = TempPathOf(Snapshot(n).LocalPath);
  ASSERT_TRUE(PumpUntil(
      [&] {
        const Sessions s = SessionsOf(path);
        return s.Frames.size() >= 2 && s.Frames.back() >= 25;
      },
      180000))
      << Log() << proxy.Log();
  PMNStopDownClick({n});
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  EXPECT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << proxy.Log();
  ExpectSessionsAfterAFault(t.LocalPath, proxy);
}

// A live stream added by its address is not marked live, and its server gives no duration. Cut
// by the network 256 KB in, it reconnects and appends as a live recording does; the publisher's
// end (the server's) finishes it.
TEST_F(RtmpRecordingPeer, StreamWithoutADurationCutByTheNetworkAppendsUntilTheServerEndsIt) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  sqtest::NginxRtmpPeer peer(sqtest::MakeTempDir("rtmp-empty"));
  ASSERT_EQ(peer.Start(), "");
  ASSERT_EQ(peer.StartLiveSource("cam", 20, false), "");
  sqtest::FaultProxy proxy(peer.Port(), {sqtest::ProxyFault::Cut("1", 256 * 1024)});
  ASSERT_EQ(proxy.Start(), "");
  const int32_t n = StartTask(ProxyUrl(proxy, "live", "cam"), false);
  WaitForEnd(n, 120000);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log() << proxy.Log();
  EXPECT_EQ(t.ReadStream().IsLive, 0);
  EXPECT_EQ(t.Duration, 0);
  EXPECT_EQ(proxy.FaultsStruck(), 1) << proxy.Log();
  EXPECT_NE(Log().find("nothing announced, finish rate 97%, the recording is complete"), std::string::npos) << Log();
  ExpectSessionsAfterAFault(t.LocalPath, proxy);
  EXPECT_EQ(proxy.Connections(), 2) << proxy.Log();
}

// A server that fails every connection: the attempts are spent (three connections). On demand
// the recording is not finished: nothing takes its name (here "clip.flv", the name of a finished
// one) and its data waits under the temporary name. A later start, over a sound network, goes on
// in that file to the whole clip under the final name: the server is asked to start at the
// file's last key frame, and the file keeps what it held. A live recording ends with what it
// holds, named.
TEST_F(RtmpRecordingPeer, EveryConnectionFailingSpendsTheAttempts) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  const std::string clips = sqtest::MakeTempDir("rtmp-clips");
  ASSERT_EQ(sqtest::MakeRtmpClip(clips + "/clip.flv", 2 * kVodSeconds), "");
  const sqtest::ProbeCounts source = sqtest::ProbeFile(clips + "/clip.flv");
  // On demand, each connection is cut past the clip's second key frame in the stream's bytes, so
  // that the file has a key frame besides the first to go on from; three such connections bring
  // less than the clip, whatever the server makes of a seek.
  const sqtest::FlvLayout layout(sqtest::ReadFlvTags(clips + "/clip.flv"));
  size_t second = 0;
  for (int keys = 0; second < layout.Tags.size(); ++second)
    if (sqtest::IsVideoKeyFrame(layout.Tags[second]) && ++keys == 2) break;
  ASSERT_LT(second, layout.Tags.size());
  const long long pastSecondKey = layout.Ends[second] + layout.Slack(layout.Ends[second]);
  ASSERT_LT(3 * pastSecondKey, layout.Ends.back());
  sqtest::NginxRtmpPeer peer(clips);
  ASSERT_EQ(peer.Start(), "");
  ASSERT_EQ(peer.StartLiveSource("cam", 600), "");
  const struct {
    const char* name;
    std::string app, playpath;
    bool live;
    long long cutAt;
  } cases[] = {
      {"on demand", "vod", "clip.flv", false, pastSecondKey},
      {"live", "live", "cam", true, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    // The attempts' connections are cut; a fourth would pass.
    std::vector<sqtest::ProxyFault> cuts;
    for (int conn = 1; conn <= MaxReConnQuan + 1; ++conn)
      cuts.push_back(sqtest::ProxyFault::Cut(std::to_string(conn), c.cutAt));
    sqtest::FaultProxy proxy(peer.Port(), cuts);
    ASSERT_EQ(proxy.Start(), "");
    const int32_t n = StartTask(ProxyUrl(proxy, c.app, c.playpath), c.live);
    const DownTaskInfo added = Snapshot(n);
    ASSERT_EQ(added.FileName, c.playpath);
    WaitForEnd(n, 120000);
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.State, c.live ? StateValues::Finished : StateValues::Stopped) << t.StatusText << Log() << proxy.Log();
    EXPECT_EQ(t.LocalPath, added.LocalPath + (c.live ? ".flv" : ""));
    EXPECT_EQ(proxy.Connections(), MaxReConnQuan + 1) << proxy.Log();
    EXPECT_EQ(LogCount("Download complete"), 0) << Log();
    EXPECT_EQ(LogCount("Download rtmp stream failed 1 seconds, reconnect"), MaxReConnQuan) << Log();
    // What was recorded stays: under the temporary name for a later start, or as the live
    // recording under its final one.
    EXPECT_EQ(PathExists(t.LocalPath), c.live);
    EXPECT_EQ(PathExists(TempPathOf(added.LocalPath)), !c.live);
    const std::string file = c.live ? t.LocalPath : TempPathOf(added.LocalPath);
    const std::vector<sqtest::FlvFileTag> held = sqtest::ReadFlvTags(file);
    EXPECT_GT(held.size(), 10u);
    EXPECT_EQ(sqtest::DecodeErrors(file), "");
    if (c.live) continue;

    // The start continues the file: the server is asked for the rest from the file's last key
    // frame (a start over would ask from 0), and the file keeps its tags, its second link showing
    // it is the same file.
    const long long key = sqtest::LastKeyFrameStamp(held);
    ASSERT_GT(key, int64_t(held.front().Stamp)) << "the file holds more than the clip's first key frame";
    const std::string link = StartAgainLinked(n, file, 120000);
    const DownTaskInfo resumed = Snapshot(n);
    ASSERT_EQ(resumed.State, StateValues::Finished) << resumed.StatusText << Log() << proxy.Log();
    const int resumeConn = MaxReConnQuan + 2;
    EXPECT_EQ(proxy.Connections(), resumeConn) << proxy.Log();
    const std::vector<long long> starts = peer.PlayStarts(c.playpath);
    ASSERT_EQ(starts.size(), size_t(resumeConn)) << peer.Log();
    EXPECT_EQ(starts.back(), key) << peer.Log();
    EXPECT_EQ(resumed.LocalPath, added.LocalPath);
    EXPECT_EQ(resumed.FileName, added.FileName);
    EXPECT_FALSE(PathExists(TempPathOf(added.LocalPath)));
    EXPECT_TRUE(std::filesystem::equivalent(link, resumed.LocalPath));
    const std::vector<sqtest::FlvFileTag> whole = sqtest::ReadFlvTags(resumed.LocalPath);
    ASSERT_GT(whole.size(), held.size());
    EXPECT_TRUE(std::equal(held.begin(), held.end(), whole.begin()));
    const sqtest::ProbeCounts got = sqtest::ProbeFile(resumed.LocalPath);
    EXPECT_EQ(got.Counts, source.Counts);
    EXPECT_EQ(sqtest::DecodeErrors(resumed.LocalPath), "");
  }
  EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{});
}

// A server that answers the handshake with what is no RTMP (data with a blank line inside, a
// bare page, nothing): on demand and live the attempts are spent, nothing is finished and no file
// is left, neither under the final name nor under the temporary one.
TEST_F(RtmpRecordingPeer, AServerThatSpeaksNoRtmpFinishesNothing) {
  LoadLibrary();
  std::string data = "ID3\x03 data\r\nmore\r\n\r\nafter the blank line ";
  for (int i = 0; i < 4000; ++i) data += static_cast<char>((i * 131 + 7) & 0xFF);
  const std::pair<const char*, std::string> replies[] = {
      {"data", data}, {"a page", "<!DOCTYPE html>\r\n<html><body>Not here</body></html>\r\n"}, {"nothing", ""}};
  for (const bool live : {false, true}) {
    for (const auto& [name, bytes] : replies) {
      SCOPED_TRACE(std::string(name) + (live ? ", live" : ", on demand"));
      ClearLog();
      auto peer = sqtest::AnswerEveryConnection(bytes, sqtest::AnswerTurn::AfterFirstBytes);
      const int32_t n = StartTask("rtmp://127.0.0.1:" + std::to_string(peer->Port()) + "/vod/<playpath>clip.flv", live);
      WaitForEnd(n, 120000);
      const DownTaskInfo t = Snapshot(n);
      EXPECT_EQ(t.State, StateValues::Stopped) << t.StatusText << Log();
      EXPECT_EQ(peer->Accepted(), MaxReConnQuan + 1);
      EXPECT_EQ(sqtest::FilesUnder(save_), std::vector<std::string>{});
    }
  }
}

// A finished recording whose rename fails (its final name, 255 characters long as the rename
// window allows, is too long for the file system once ".flv" is added) ends in error: it is not
// counted as finished nor handed to the converter, and its data wait under the temporary name,
// which the task still names. A later start, once the name is one the file system takes,
// continues that file and names it.
TEST_F(RtmpRecordingPeer, FinishedRecordingWhoseRenameFailsEndsInErrorAndALaterStartNamesIt) {
  SQ_REQUIRE_RTMP_RECORDING();
  LoadLibrary();
  NeedConvert = true;
  ConvID = 1;
  const std::string clips = sqtest::MakeTempDir("rtmp-clips");
  ASSERT_EQ(sqtest::MakeRtmpClip(clips + "/clip.flv", kVodSeconds), "");
  const sqtest::ProbeCounts source = sqtest::ProbeFile(clips + "/clip.flv");
  sqtest::NginxRtmpPeer peer(clips);
  ASSERT_EQ(peer.Start(), "");
  const int32_t n = StartTask(peer.AppUrl("vod") + "/<playpath>clip.flv", false);
  ASSERT_EQ(RenameLocalFile(n, std::string(255, 'x')), TRenameCheck::Ok);
  const DownTaskInfo added = Snapshot(n);
  const std::string temp = TempPathOf(added.LocalPath);
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Error) << t.StatusText << Log();
  const std::string failure = "Failed to rename filename: " + temp + " (" + std::strerror(ENAMETOOLONG) + ")";
  EXPECT_EQ(t.StatusText, failure);
  EXPECT_EQ(LogCount(failure), 1) << Log();
  EXPECT_EQ(LogCount("Download complete"), 0) << Log();
  EXPECT_LT(t.Percent, 100);
  EXPECT_EQ(t.LocalPath, added.LocalPath);
  EXPECT_EQ(t.FileName, added.FileName);
  EXPECT_EQ(FinishedCount(), 0);
  EXPECT_NE(t.ConvertState, ConvertStateValues::Waiting);
  EXPECT_EQ(converted_, std::vector<int32_t>{});
  EXPECT_FALSE(PathExists(t.LocalPath));
  const std::vector<sqtest::FlvFileTag> held = sqtest::ReadFlvTags(temp);
  EXPECT_EQ(sqtest::ProbeFile(temp).Counts, source.Counts);

  ASSERT_EQ(RenameLocalFile(n, "named"), TRenameCheck::Ok);
  const std::string link = StartAgainLinked(n, temp);
  const DownTaskInfo named = Snapshot(n);
  ASSERT_EQ(named.State, StateValues::Finished) << named.StatusText << Log();
  EXPECT_EQ(named.Percent, 100);
  EXPECT_EQ(named.LocalPath, save_ + "named.flv");
  EXPECT_EQ(named.FileName, "named.flv");
  EXPECT_EQ(LogCount("Download complete"), 1) << Log();
  EXPECT_EQ(FinishedCount(), 1);
  EXPECT_EQ(converted_, std::vector<int32_t>{n});
  EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{});
  // The server was asked only for the end of the clip, which the file held already.
  const std::vector<long long> starts = peer.PlayStarts("clip.flv");
  ASSERT_EQ(starts.size(), 2u) << peer.Log();
  EXPECT_EQ(starts[1], sqtest::LastKeyFrameStamp(held));
  EXPECT_TRUE(std::filesystem::equivalent(link, named.LocalPath));
  EXPECT_TRUE(sqtest::ReadFlvTags(named.LocalPath) == held);
  EXPECT_EQ(sqtest::DecodeErrors(named.LocalPath), "");
}

}  // namespace
