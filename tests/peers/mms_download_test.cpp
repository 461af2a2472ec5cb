// MMS over TCP end to end: the scripted MMS server is first read by an independent client
// (ffprobe over mmst://), then Windows Media tasks record from it through the main window's hub
// and the workers; ffprobe checks every file written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/stations/radio_panel.h"
#include "asf_file_check.h"
#include "asf_header_faults.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "hub_peer_fixture.h"
#include "mms_peer.h"
#include "option_globals.h"
#include "peer_server.h"
#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "stream/wm/mms_session.h"
#include "stream/wm/wm_driver.h"
#include "stream/wm/wm_header_commit.h"
#include "stream/wm/wm_session.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "test_env.h"
#include "view/main_messages.h"
#include "wm_recording_fixture.h"

namespace {

using sqtest::MakeTempDir;
using sqtest::ReadFile;

// Packets ffprobe reads per stream ("video=n audio=m"), or the failure.
// With a limit, ffprobe stops after that many packets (its network client does not see the end
// of an on-demand stream by itself).
std::string CountPackets(const std::string& ffprobe, const std::string& input, int limit = 0) {
  const std::string out = MakeTempDir("count") + "/out.txt";
  std::vector<std::string> argv = {ffprobe, "-v", "error", "-count_packets", "-show_entries",
                                   "stream=codec_type,nb_read_packets", "-of", "csv=p=0"};
  if (limit > 0) {
    argv.emplace_back("-read_intervals");
    argv.push_back("%+#" + std::to_string(limit));
  }
  argv.push_back(input);
  const int rc = sqtest::RunProgram(argv, "", out);
  if (rc != 0) return "ffprobe failed: " + std::to_string(rc) + " " + ReadFile(out);
  std::istringstream in(ReadFile(out));
  std::string line, summary;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    if (!summary.empty()) summary += " ";
    summary += line.substr(0, comma) + "=" + line.substr(comma + 1);
  }
  return summary;
}

// An ASF clip made by ffmpeg: video and audio (or audio only), a fixed packet size.
std::string MakeClip(const std::string& ffmpeg, const std::string& dir, const std::string& name, double seconds,
                     bool video, const std::string& packetSize = "1000") {
  const std::string path = dir + "/" + name;
  std::vector<std::string> argv = {ffmpeg, "-v", "error", "-y"};
  const std::string t = std::to_string(seconds);
  if (video) {
    for (const char* a : {"-f", "lavfi", "-i"}) argv.emplace_back(a);
    argv.push_back("testsrc=size=96x64:rate=10:duration=" + t);
  }
  for (const char* a : {"-f", "lavfi", "-i"}) argv.emplace_back(a);
  argv.push_back("sine=frequency=330:sample_rate=22050:duration=" + t);
  if (video) {
    for (const char* a : {"-c:v", "wmv2"}) argv.emplace_back(a);
  }
  for (const char* a : {"-c:a", "wmav2", "-ac", "1", "-packet_size"}) argv.emplace_back(a);
  argv.push_back(packetSize);
  argv.push_back(path);
  EXPECT_EQ(sqtest::RunProgram(argv, "", dir + "/ffmpeg.txt"), 0) << ReadFile(dir + "/ffmpeg.txt");
  return path;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Presentation times (s) of a file's packets per stream index, in file order.
std::vector<std::vector<double>> PacketTimes(const std::string& ffprobe, const std::string& file) {
  const std::string out = MakeTempDir("times") + "/out.txt";
  const int rc = sqtest::RunProgram({ffprobe, "-v", "error", "-show_entries", "packet=stream_index,pts_time", "-of",
                                     "csv=p=0", "file:" + file},
                                    "", out);
  std::vector<std::vector<double>> times;
  if (rc != 0) return times;
  std::istringstream in(ReadFile(out));
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const size_t k = static_cast<size_t>(std::atoi(line.c_str()));
    if (k >= times.size()) times.resize(k + 1);
    times[k].push_back(std::atof(line.c_str() + comma + 1));
  }
  return times;
}

class MmsDownloadPeer : public sqtest::HubPeerTest {
 protected:
  void SetUp() override {
    ResetModel();
    InitDefaultOptions();
    save_ = MakeTempDir("mms") + "/";
    sqtest::UseRecordingTestOptions(save_);
    MaxReConnQuan = 3;
    MinDataBlock = 1;
    ConnectTimeout = 20;
    GetDataTimeOut = 20;
    WMProtocolList = "231";
    WMProtocolUsed = "100";
    StartHub();
    SetWmProtocols(TWmProtocols{});
    InstallWmStreamDriver();
    InstallMmsProtocol();
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }
  void TearDown() override {
    StopHub();
    SetWmProtocols(TWmProtocols{});
  }

  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }
  int LogCount(const std::string& line) {
    const std::string all = Log();
    int c = 0;
    for (size_t at = all.find("\n  " + line + "\n"); at != std::string::npos;
         at = all.find("\n  " + line + "\n", at + 1))
      c += 1;
    if (all.size() >= line.size() + 3 && all.compare(all.size() - line.size() - 3, std::string::npos, "\n  " + line) == 0)
      c += 1;
    return c;
  }

  // Adds and starts a task for the address with the number of connections.
  int32_t StartTask(const std::string& url, int32_t connections = 1) {
    DefaultPimsQuan = connections;
    EXPECT_TRUE(AddDownTask({.Url = url}));
    const int32_t n = DownTaskQuan.load();
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      DownTaskInfo* t = TaskAt(n);
      t->StreamKind = StreamKindValues::WindowsMedia;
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
  void WaitForEnd(int32_t n, int ms = 60000) {
    ASSERT_TRUE(PumpUntil([&] { return Ended(n); }, ms)) << Log();
  }

  // An on-demand task whose passes brought `held` packets in all: unfinished once its reconnects
  // are spent after `connections` connections, its file kept under the temporary name for a
  // later resume.
  void ExpectUnfinishedAfterTheReconnects(const DownTaskInfo& t, const sqtest::MmsPeer& peer, int held,
                                          int connections) {
    EXPECT_EQ(t.State, StateValues::Stopped) << t.StatusText << Log();
    EXPECT_FALSE(FileExists(t.LocalPath)) << t.LocalPath;
    EXPECT_TRUE(FileExists(TempPathOf(t.LocalPath))) << Log();
    EXPECT_EQ(t.ReadStream().PacketsReceived, held);
    EXPECT_EQ(peer.Connections(), connections) << Log();
    EXPECT_EQ(LogCount(TxtConnFailedToConnectHostEncounteredMaximum), 1) << Log();
  }

  std::string save_;
  std::mutex log_lock_;
  std::string log_;
};

TEST_F(MmsDownloadPeer, FfprobeReadsTheScriptedServer) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  struct Case {
    const char* Name;
    bool Video;
    bool Split;
    int Ping;
  };
  for (const Case& c : {Case{"av.wmv", true, false, -1}, Case{"audio.wma", false, true, 5}}) {
    SCOPED_TRACE(c.Name);
    const std::string clip = MakeClip(ffmpeg, dir, c.Name, 3, c.Video);
    sqtest::MmsPeerScript script;
    ASSERT_TRUE(script.First.Load(clip));
    script.SplitMessages = c.Split;
    script.PingBeforePacket = c.Ping;
    // A second round of the packets: ffprobe reads ahead of the packets it counts.
    script.Rounds = 2;
    sqtest::MmsPeer peer(script);
    const std::string want = CountPackets(ffprobe, "file:" + clip);
    ASSERT_NE(want.find("audio="), std::string::npos) << want;
    int total = 0;
    for (size_t at = want.find('='); at != std::string::npos; at = want.find('=', at + 1))
      total += std::atoi(want.c_str() + at + 1);
    EXPECT_EQ(CountPackets(ffprobe, "mmst://127.0.0.1:" + std::to_string(peer.Port()) + "/" + c.Name, total), want);
    EXPECT_GE(peer.PlayRequests(), 1);
  }
}

TEST_F(MmsDownloadPeer, OnDemandRecordingsWithOneAndFourConnections) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "clip.wmv", 8, true);
  const std::string want = CountPackets(ffprobe, "file:" + clip);
  struct Case {
    int32_t Connections;
    bool StripPadding;
    bool Split;
    int Ping;
  };
  for (const Case& c : {Case{1, false, false, 7}, Case{4, true, true, -1}}) {
    SCOPED_TRACE("connections " + std::to_string(c.Connections));
    sqtest::MmsPeerScript script;
    ASSERT_TRUE(script.First.Load(clip));
    script.StripPadding = c.StripPadding;
    script.SplitMessages = c.Split;
    script.PingBeforePacket = c.Ping;
    sqtest::MmsPeer peer(script);
    const std::string name = "rec" + std::to_string(c.Connections) + ".wmv";
    const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/" + name, c.Connections);
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.ConfirmedProtocol, ProtocolValues::Mms);
    EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(script.First.Packets.size()));
    EXPECT_EQ(t.LocalPath, save_ + name);
    EXPECT_FALSE(FileExists(t.LocalPath + ".kaplo"));
    EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), want);
    EXPECT_EQ(peer.OpenedFiles().front(), name);
    const std::vector<uint32_t> starts = peer.PlayStarts();
    EXPECT_EQ(static_cast<int32_t>(starts.size()), c.Connections);
    if (c.Ping >= 0) {
      EXPECT_EQ(peer.Pongs(), 1);
    }
    // The file is the header, one slot per packet and one index object per video stream.
    EXPECT_EQ(static_cast<int64_t>(ReadFile(t.LocalPath).size()),
              static_cast<int64_t>(script.First.HeaderBlock.size()) +
                  static_cast<int64_t>(script.First.Packets.size()) * script.First.PacketSize + 62);
  }
}

// A capital scheme typed into the radio panel ("Mms://", "MMST://") is read as "mms://": the
// server is asked for the file as written and the recording holds the clip.
TEST_F(MmsDownloadPeer, ThePanelRecordsAnAddressWithACapitalScheme) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "clip.wmv", 4, true);
  const std::string want = CountPackets(ffprobe, "file:" + clip);
  RButDefaultDown = 1;  // the panel's task starts at once
  for (const char* scheme : {"Mms", "MMST"}) {
    SCOPED_TRACE(scheme);
    sqtest::MmsPeerScript script;
    ASSERT_TRUE(script.First.Load(clip));
    sqtest::MmsPeer peer(script);
    const std::string name = std::string("Rec") + scheme + ".WMV";
    const std::string rest = "://127.0.0.1:" + std::to_string(peer.Port()) + "/Live/" + name;
    const int32_t n = AddRadioDownTask(scheme + rest);
    ASSERT_GT(n, 0);
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.SourceURL, sqtext::LowerCase(scheme) + rest);
    EXPECT_EQ(t.ConfirmedProtocol, ProtocolValues::Mms);
    EXPECT_EQ(t.LocalPath, save_ + name);
    EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), want);
    EXPECT_EQ(peer.OpenedFiles(), std::vector<std::string>{"Live/" + name});
  }
}

// The server is asked for the address path without the "/" it begins with, and only that: a bare
// query is asked for whole ("mms://h:p?x=1" opens "?x=1"), a path keeps its query, an address
// without a path asks for nothing, a fragment is never asked for (an escaped "#" is a character
// of the path). A port written with a leading zero reaches the same server.
TEST_F(MmsDownloadPeer, OpensThePathWithoutItsLeadingSlashOnly) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const std::string clip = MakeClip(ffmpeg, MakeTempDir("clip"), "clip.wma", 2, false);
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(clip));
  sqtest::MmsPeer peer(script);
  const std::string server = "mms://127.0.0.1:" + std::to_string(peer.Port());
  const struct {
    std::string url;
    const char* opened;
  } cases[] = {
      {server + "?x=1", "?x=1"},
      {server + "/clip.wmv?x=1", "clip.wmv?x=1"},
      {server + "/?x=1", "?x=1"},
      {server, ""},
      {"mms://127.0.0.1:0" + std::to_string(peer.Port()) + "/Live/a.wma", "Live/a.wma"},
      {server + "/clip.wmv?x=1#part2/b", "clip.wmv?x=1"},
      {server + "/a%23b.wmv#c", "a%23b.wmv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const size_t before = peer.OpenedFiles().size();
    const int32_t n = StartTask(c.url);
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(script.First.Packets.size()));
    const std::vector<std::string> opened = peer.OpenedFiles();
    ASSERT_EQ(opened.size(), before + 1);
    EXPECT_EQ(opened.back(), c.opened);
  }
}

TEST_F(MmsDownloadPeer, LiveBroadcastIsRebasedPatchedAndIndexed) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "live.wmv", 4, true);
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(clip));
  script.Broadcast = true;
  sqtest::MmsPeer peer(script);
  const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/live");
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(t.ReadStream().IsLive, 1);
  EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(script.First.Packets.size()));
  EXPECT_EQ(t.LocalPath, save_ + "live.asf");
  EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), CountPackets(ffprobe, "file:" + clip));
  EXPECT_GE(LogCount("End stream media"), 1);
}

TEST_F(MmsDownloadPeer, StreamChangeWritesTheSecondOutput) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string first = MakeClip(ffmpeg, dir, "first.wmv", 3, true);
  const std::string second = MakeClip(ffmpeg, dir, "second.wma", 2, false, "800");
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(first));
  ASSERT_TRUE(script.Second.Load(second));
  script.ChangeStream = true;
  // The first stream's end arrives without its last packets, so the end of stream is read.
  script.First.Packets.pop_back();
  sqtest::MmsPeer peer(script);
  const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/clip.wmv");
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  EXPECT_EQ(t.StreamSet, 2);
  EXPECT_EQ(t.StreamSetNo, 2);
  EXPECT_EQ(t.Set2().FileName2, "2_clip.wmv");
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(t.Set2().State2, StateValues::Finished);
  EXPECT_EQ(t.Set2().LocalPath2, save_ + "2_clip.wmv");
  EXPECT_EQ(t.Set2().PacketsReceived2, static_cast<int32_t>(script.Second.Packets.size()));
  EXPECT_EQ(CountPackets(ffprobe, "file:" + t.Set2().LocalPath2), CountPackets(ffprobe, "file:" + second));
  EXPECT_EQ(peer.PlayRequests(), 2);
  // The first output was finished at the change: final name, counts, index.
  EXPECT_EQ(t.LocalPath, save_ + "clip.wmv");
  EXPECT_FALSE(FileExists(t.LocalPath + ".kaplo"));
  // The first output ends at its last packet: the slot it never got is no zero packet.
  const std::string firstFile = ReadFile(t.LocalPath);
  const size_t slots = script.First.Packets.size();
  ASSERT_EQ(firstFile.size(), script.First.HeaderBlock.size() + slots * script.First.PacketSize + 62);
  // The Data Object's packet count (its last 8 bytes but two) holds every packet of the file.
  const size_t dataCount = script.First.HeaderBlock.size() - 10;
  uint64_t count = 0;
  for (int k = 7; k >= 0; --k) count = count << 8 | static_cast<uint8_t>(firstFile[dataCount + static_cast<size_t>(k)]);
  EXPECT_EQ(count, slots);
  EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
  EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.Set2().LocalPath2), "");
  const std::string got = CountPackets(ffprobe, "file:" + t.LocalPath);
  EXPECT_NE(got.find("video="), std::string::npos) << got;
  EXPECT_NE(got.find("audio="), std::string::npos) << got;
  EXPECT_EQ(LogCount("Download complete"), 2);
}

TEST_F(MmsDownloadPeer, ALiveDropGoesOnInTheFileWithTimesBehindIt) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "live.wmv", 3, true);
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(clip));
  script.Broadcast = true;
  script.DropAfterPackets = 10;
  sqtest::MmsPeer peer(script);
  const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/live");
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  // The second pass asks from the packet after the first pass's; both passes' packets stay.
  EXPECT_EQ(peer.PlayStarts(), (std::vector<uint32_t>{0, 10}));
  EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(script.First.Packets.size()));
  const auto source = PacketTimes(ffprobe, clip);
  const auto times = PacketTimes(ffprobe, t.LocalPath);
  ASSERT_EQ(times.size(), source.size());
  for (size_t k = 0; k < times.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_FALSE(times[k].empty());
    // No step back in time where the second pass begins.
    for (size_t i = 1; i < times[k].size(); ++i) EXPECT_GE(times[k][i] + 0.2, times[k][i - 1]) << i;
    // The whole clip's time, not the second pass's alone.
    EXPECT_NEAR(times[k].back() - times[k].front(), source[k].back() - source[k].front(), 0.25);
  }
}

// A stream that changes again and again: every output is finished with a header that says what
// it holds, the one cut short by a change too, and no temporary file is left.
TEST_F(MmsDownloadPeer, RepeatedStreamChangesFinishEveryOutput) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(MakeClip(ffmpeg, dir, "first.wmv", 6, true)));
  ASSERT_TRUE(script.Second.Load(MakeClip(ffmpeg, dir, "second.wma", 4, false, "800")));
  ASSERT_GT(script.Second.Packets.size(), 12u);
  script.ChangeStream = true;
  script.Changes = 3;
  script.ChangeAfterPackets = 10;
  sqtest::MmsPeer peer(script);
  const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/clip.wmv");
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(peer.PlayRequests(), 4);
  const std::vector<std::string> files = sqtest::FilesUnder(save_);
  EXPECT_EQ(files.size(), 4u);
  std::vector<size_t> sizes;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    EXPECT_EQ(f.find(".kaplo"), std::string::npos);
    EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, f), "");
    sizes.push_back(ReadFile(f).size());
  }
  // The two second outputs cut by a change hold their 10 packets, the last one all; the first
  // output its 10 packets and an index.
  const size_t cut2 = script.Second.HeaderBlock.size() + 10 * script.Second.PacketSize;
  const size_t full2 = script.Second.HeaderBlock.size() + script.Second.Packets.size() * script.Second.PacketSize;
  const size_t cut1 = script.First.HeaderBlock.size() + 10 * script.First.PacketSize + 62;
  std::vector<size_t> want = {cut1, cut2, cut2, full2};
  std::sort(sizes.begin(), sizes.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sizes, want);
  EXPECT_EQ(LogCount("Download complete"), 4);
}

// A cut near the end of an on-demand stream is recorded again from where it broke. Where the
// server gives nothing more, the task ends unfinished once the reconnects are spent, its file
// kept under the temporary name for a later resume.
TEST_F(MmsDownloadPeer, ACutNearTheEndReconnectsForTheRest) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "e.wmv", 8, true);
  for (const bool serverGoesOn : {true, false}) {
    SCOPED_TRACE(serverGoesOn);
    sqtest::MmsPeerScript script;
    ASSERT_TRUE(script.First.Load(clip));
    const int total = static_cast<int>(script.First.Packets.size());
    ASSERT_GT(total, 100);
    script.DropAfterPackets = total - 2;
    if (!serverGoesOn) script.ClosePlaysAfter = 1;
    sqtest::MmsPeer peer(script);
    const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/e.wmv");
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    ASSERT_GE(peer.PlayStarts().size(), 2u);
    EXPECT_EQ(peer.PlayStarts()[1], static_cast<uint32_t>(total - 2));
    if (serverGoesOn) {
      ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
      EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
      EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), CountPackets(ffprobe, "file:" + clip));
      EXPECT_EQ(static_cast<int64_t>(ReadFile(t.LocalPath).size()),
                static_cast<int64_t>(script.First.HeaderBlock.size()) + int64_t{total} * script.First.PacketSize + 62);
      EXPECT_EQ(peer.Connections(), 2);
    } else {
      // The cut brought packets: its reconnect is not counted; those after it bring none.
      ExpectUnfinishedAfterTheReconnects(t, peer, total - 2, 1 + MaxReConnQuan.load());
    }
  }
}

// An on-demand server that ends the stream with about 2 % of the packets still to come, at the
// finish rate 100: the pass failed, and the next asks for the rest. Once, the file holds every
// packet; on every connection, the task ends unfinished when the reconnects are spent, each early
// end counted.
TEST_F(MmsDownloadPeer, AnEarlyEndOfStreamIsNoEnd) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  StreamMediaFinishRate = 100;
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "early.wmv", 8, true);
  const std::string want = CountPackets(ffprobe, "file:" + clip);
  for (const int times : {1, 0}) {
    SCOPED_TRACE(times == 0 ? "on every connection" : "once");
    sqtest::MmsPeerScript script;
    ASSERT_TRUE(script.First.Load(clip));
    const int total = static_cast<int>(script.First.Packets.size());
    ASSERT_GT(total, 100);
    const int at = total - std::max(2, total / 50);
    script.EndAtPacket = at;
    script.EndTimes = times;
    sqtest::MmsPeer peer(script);
    const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/early.wmv");
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    ASSERT_GE(peer.PlayStarts().size(), 2u) << Log();
    EXPECT_EQ(peer.PlayStarts()[1], static_cast<uint32_t>(at));
    EXPECT_NE(Log().find("The server ended the stream early: " + std::to_string(at) + " of " + std::to_string(total) +
                         " " + TxtConnPackets),
              std::string::npos)
        << Log();
    if (times == 1) {
      ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
      EXPECT_EQ(t.ReadStream().PacketsReceived, total);
      EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), want);
      EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
      EXPECT_EQ(peer.Connections(), 2);
    } else {
      ExpectUnfinishedAfterTheReconnects(t, peer, at, MaxReConnQuan.load());
    }
  }
}

// A server that leaves out every 50th packet of the file (as for a stream the client did not
// select) and ends the stream: at the finish rate (97 by default, 90) the first play request of
// each connection finishes the recording, with one connection or four; the file holds the
// packets sent in their slots (the ones left out become padding packets) and ffprobe reads them
// as those packets. At 100 every connection ends early, as for a server that ends at 27 % every
// time: the task stays unfinished when the reconnects are spent.
TEST_F(MmsDownloadPeer, TheServersEndFinishesAtTheFinishRate) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "rate.wmv", 20, true);
  sqtest::MmsAsfSource source;
  ASSERT_TRUE(source.Load(clip));
  const int total = static_cast<int>(source.Packets.size());
  ASSERT_GT(total, 200);
  // What the server sends when it leaves packets out, as a plain file.
  std::string sentFile = source.HeaderBlock;
  int sent = 0;
  int lastSent = 0;
  for (int k = 0; k < total; ++k) {
    if (sqtest::LeftOut(50, static_cast<size_t>(k))) continue;
    sentFile += source.Packets[static_cast<size_t>(k)];
    sent += 1;
    lastSent = k;
  }
  sqtest::WriteFile(dir + "/sent.wmv", sentFile);
  const std::string want = CountPackets(ffprobe, "file:" + dir + "/sent.wmv");
  {
    // ffprobe reads from the server what it sends.
    sqtest::MmsPeerScript script;
    script.First = source;
    script.LeaveOutEvery = 50;
    script.Rounds = 2;  // ffprobe reads ahead of the packets it counts
    sqtest::MmsPeer peer(script);
    int packets = 0;
    for (size_t at = want.find('='); at != std::string::npos; at = want.find('=', at + 1))
      packets += std::atoi(want.c_str() + at + 1);
    EXPECT_EQ(CountPackets(ffprobe, "mmst://127.0.0.1:" + std::to_string(peer.Port()) + "/rate.wmv", packets), want);
  }
  int run = 0;
  for (const sqtest::WmEndCase& c : sqtest::WmEndCases(true, false)) {
    SCOPED_TRACE(c.Name);
    StreamMediaFinishRate = c.Rate;
    const std::string before = Log();
    sqtest::MmsPeerScript script;
    script.First = source;
    script.LeaveOutEvery = c.LeaveOutEvery;
    if (c.EndAtPercent > 0) script.EndAtPacket = total * c.EndAtPercent / 100;
    sqtest::MmsPeer peer(script);
    const std::string name = "rate" + std::to_string(run++) + ".wmv";
    const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/" + name, c.Conns);
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    const std::string lines = Log().substr(before.size());
    if (!c.Finished) {
      EXPECT_EQ(t.State, StateValues::Stopped) << t.StatusText << lines;
      EXPECT_FALSE(FileExists(t.LocalPath)) << t.LocalPath;
      EXPECT_TRUE(FileExists(TempPathOf(t.LocalPath))) << lines;
      // Every early end counts, the first one too.
      EXPECT_EQ(peer.Connections(), MaxReConnQuan.load()) << lines;
      EXPECT_NE(lines.find("The server ended the stream early"), std::string::npos) << lines;
      continue;
    }
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << lines;
    EXPECT_EQ(peer.Connections(), c.Conns) << lines;
    EXPECT_EQ(t.ReadStream().PacketsReceived, sent);
    EXPECT_NE(lines.find(sqtest::ServerEndText(sent, total)), std::string::npos) << lines;
    EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), want);
    EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
    // The header, a slot per packet up to the last one sent, an index object.
    EXPECT_EQ(static_cast<int64_t>(ReadFile(t.LocalPath).size()),
              static_cast<int64_t>(source.HeaderBlock.size()) + int64_t{lastSent + 1} * source.PacketSize + 62);
  }
}

TEST_F(MmsDownloadPeer, LoginsAreSentAsTheServerAsks) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "a.wma", 2, false);
  struct Case {
    uint8_t Auth;
    const char* Url;
    int AuthFrames;
  };
  for (const Case& c : {Case{1, "mms://user:secret@127.0.0.1:%d/a.wma", 1}, Case{2, "mms://127.0.0.1:%d/a.wma", 2}}) {
    SCOPED_TRACE(static_cast<int>(c.Auth));
    sqtest::MmsPeerScript script;
    ASSERT_TRUE(script.First.Load(clip));
    script.Auth = c.Auth;
    script.BasicCredentials = "dXNlcjpzZWNyZXQ=";  // user:secret
    sqtest::MmsPeer peer(script);
    char url[128];
    std::snprintf(url, sizeof url, c.Url, peer.Port());
    const int32_t n = StartTask(url);
    WaitForEnd(n);
    EXPECT_EQ(Snapshot(n).State, StateValues::Finished) << Log();
    int frames = 0;
    for (uint8_t id : peer.Commands()) frames += id == 0x1A;
    EXPECT_EQ(frames, c.AuthFrames);
    EXPECT_EQ(CountPackets(ffprobe, "file:" + Snapshot(n).LocalPath), CountPackets(ffprobe, "file:" + clip));
  }
}

TEST_F(MmsDownloadPeer, ADropMidStreamResumesFromTheNextPacket) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "d.wmv", 4, true);
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(clip));
  script.DropAfterPackets = 10;
  sqtest::MmsPeer peer(script);
  const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/d.wmv");
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(peer.PlayStarts(), (std::vector<uint32_t>{0, 10}));
  EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(script.First.Packets.size()));
  EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), CountPackets(ffprobe, "file:" + clip));
}

TEST_F(MmsDownloadPeer, AFailedResultEndsTheTaskWithItsText) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "x.wma", 1, false);
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(clip));
  script.OpenFileResult = 0xC00D001A;
  sqtest::MmsPeer peer(script);
  const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/x.wma");
  WaitForEnd(n);
  EXPECT_NE(Snapshot(n).State, StateValues::Finished);
  EXPECT_GE(LogCount("file was not found"), 1) << Log();
  EXPECT_EQ(peer.PlayRequests(), 0);
}

// A reconnect cut inside its first reply: the connection after it starts with nothing of that
// reply, so it records the rest of the clip (the half reply read in front of the new one would
// fail every later connection's set-up).
TEST_F(MmsDownloadPeer, ACutInTheFirstReplyLeavesNothingForTheNextConnection) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "c.wmv", 3, true);
  const std::string want = CountPackets(ffprobe, "file:" + clip);
  // Inside the common header, and inside the body.
  for (const int cut : {10, 100}) {
    SCOPED_TRACE(cut);
    sqtest::MmsPeerScript script;
    ASSERT_TRUE(script.First.Load(clip));
    script.DropAfterPackets = 10;
    script.CutReplyOnConnection = 2;
    script.CutReplyAt = cut;
    sqtest::MmsPeer peer(script);
    const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/c" + std::to_string(cut) + ".wmv");
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(peer.Connections(), 3) << Log();
    EXPECT_EQ(peer.PlayStarts(), (std::vector<uint32_t>{0, 10}));
    EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(script.First.Packets.size()));
    EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), want);
  }
}

// A broadcast whose clock starts again twice (the clip sent three times over): the times go on
// across each jump back, so the file lasts as long as everything recorded.
TEST_F(MmsDownloadPeer, ALiveClockThatStartsAgainKeepsTheRecordedDuration) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "live.wmv", 6, true);
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(clip));
  script.Broadcast = true;
  script.Rounds = 3;
  sqtest::MmsPeer peer(script);
  const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/live");
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(t.ReadStream().PacketsReceived, 3 * static_cast<int32_t>(script.First.Packets.size()));
  const auto source = PacketTimes(ffprobe, clip);
  const auto times = PacketTimes(ffprobe, t.LocalPath);
  ASSERT_EQ(times.size(), source.size());
  for (size_t k = 0; k < times.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_FALSE(times[k].empty());
    EXPECT_NEAR(times[k].back() - times[k].front(), 3 * (source[k].back() - source[k].front()), 1.0);
  }
}

// One connection of four meets a server that serves another clip: its header is not the
// recording's, so it writes nothing and tries again; the file holds the first clip alone.
TEST_F(MmsDownloadPeer, AConnectionServingAnotherClipWritesNothing) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "clip.wmv", 8, true);
  const std::string want = CountPackets(ffprobe, "file:" + clip);
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(clip));
  ASSERT_TRUE(script.Second.Load(MakeClip(ffmpeg, dir, "other.wma", 8, false, "800")));
  script.OtherOnConnection = 3;
  sqtest::MmsPeer peer(script);
  const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/mixed.wmv", 4);
  WaitForEnd(n);
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_GE(peer.Connections(), 5);
  EXPECT_EQ(LogCount(AsfOtherStreamText), 1) << Log();
  EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(script.First.Packets.size()));
  EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
  EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), want);
  EXPECT_EQ(static_cast<int64_t>(ReadFile(t.LocalPath).size()),
            static_cast<int64_t>(script.First.HeaderBlock.size()) +
                static_cast<int64_t>(script.First.Packets.size()) * script.First.PacketSize + 62);
}

// A live recording ends with one index object per video stream behind its packets; the header's
// File Size counts them, for a clip with video and one without.
TEST_F(MmsDownloadPeer, ALiveRecordingsFileSizeIsTheWholeFile) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video);
    const std::string clip = MakeClip(ffmpeg, dir, video ? "live.wmv" : "live.wma", 2, video);
    sqtest::MmsPeerScript script;
    ASSERT_TRUE(script.First.Load(clip));
    script.Broadcast = true;
    sqtest::MmsPeer peer(script);
    const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + (video ? "/v" : "/a"));
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(static_cast<int64_t>(ReadFile(t.LocalPath).size()),
              static_cast<int64_t>(script.First.HeaderBlock.size()) +
                  static_cast<int64_t>(script.First.Packets.size()) * script.First.PacketSize + (video ? 62 : 0));
    EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
  }
}

// An extra connection whose server announces a broadcast of another clip: the on-demand task
// stays as it was (not live), its file holds the first clip alone.
TEST_F(MmsDownloadPeer, AnotherClipsBroadcastLeavesTheTaskOnDemand) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "clip.wmv", 8, true);
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(clip));
  ASSERT_TRUE(script.Second.Load(MakeClip(ffmpeg, dir, "other.wma", 8, false, "800")));
  script.OtherOnConnection = 3;
  script.OtherIsBroadcast = true;
  sqtest::MmsPeer peer(script);
  const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/mixed.wmv", 4);
  bool wentLive = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        wentLive = wentLive || Snapshot(n).ReadStream().IsLive != 0;
        return Ended(n);
      },
      60000))
      << Log();
  const DownTaskInfo t = Snapshot(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_FALSE(wentLive);
  EXPECT_EQ(t.ReadStream().IsLive, 0);
  EXPECT_EQ(LogCount(AsfOtherStreamText), 1) << Log();
  EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(script.First.Packets.size()));
  EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
  EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), CountPackets(ffprobe, "file:" + clip));
}

// A header whose sizes are broken is refused as it arrives: no play request, no file, a log line.
TEST_F(MmsDownloadPeer, AHeaderWithBrokenSizesIsRefusedBeforeAnyData) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "x.wmv", 1, true);
  sqtest::MmsPeerScript base;
  ASSERT_TRUE(base.First.Load(clip));
  MaxReConnQuan = 1;
  for (const sqtest::AsfHeaderFault& f : sqtest::AsfHeaderFaults(base.First.HeaderBlock)) {
    SCOPED_TRACE(f.Name);
    sqtest::MmsPeerScript script = base;
    script.First.HeaderBlock = f.Header;
    sqtest::MmsPeer peer(script);
    const std::string before = Log();
    const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/x.wmv");
    WaitForEnd(n);
    EXPECT_NE(Snapshot(n).State, StateValues::Finished);
    EXPECT_EQ(peer.PlayRequests(), 0);
    EXPECT_NE(Log().find("file is invalid or Corrupted", before.size()), std::string::npos) << Log();
    EXPECT_EQ(sqtest::FilesUnder(save_), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// A server that sends every packet of an on-demand stream and then closes without its end
// message (0x1E): ffprobe reads the whole source from it, and a recording with one or four
// connections finishes with every packet on its first play requests.
TEST_F(MmsDownloadPeer, ACloseAfterEveryPacketWithoutTheEndFinishes) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const std::string dir = MakeTempDir("clip");
  const std::string clip = MakeClip(ffmpeg, dir, "c.wmv", 6, true);
  const std::string want = CountPackets(ffprobe, "file:" + clip);
  sqtest::MmsPeerScript script;
  ASSERT_TRUE(script.First.Load(clip));
  script.EndWithEos = false;
  script.CloseAtEnd = true;
  {
    sqtest::MmsPeer peer(script);
    EXPECT_EQ(CountPackets(ffprobe, "mmst://127.0.0.1:" + std::to_string(peer.Port()) + "/c.wmv"), want);
  }
  for (const int32_t connections : {1, 4}) {
    SCOPED_TRACE(connections);
    sqtest::MmsPeer peer(script);
    const int32_t n = StartTask("mms://127.0.0.1:" + std::to_string(peer.Port()) + "/c.wmv", connections);
    WaitForEnd(n);
    const DownTaskInfo t = Snapshot(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(static_cast<int32_t>(peer.PlayStarts().size()), connections) << Log();
    EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
    EXPECT_EQ(CountPackets(ffprobe, "file:" + t.LocalPath), want);
  }
}

}  // namespace
