// The QuickTime recording around its capture, without a network: the driver installed for
// QuickTime tasks, a round over a real exchange with gst-rtsp-server cut or changed in its data
// phase, the completion that queues a capture for the build (one message for any number of
// queued tasks), and the build queue's failure ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/path_policy.h"
#include "stream/drivers/download_drivers.h"
#include "stream/quicktime/qt_build_queue.h"
#include "stream/quicktime/qt_data_split.h"
#include "stream/quicktime/qt_file_builder.h"
#include "stream/quicktime/qt_frame_file.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_session.h"
#include "peer_server.h"
#include "qt_media_check.h"
#include "task_flow_fixture.h"
#include "tasks/task_queues.h"
#include "view/main_messages.h"

namespace {

using sqtest::TaskFlowTest;

TEST(QtRecordingDriver, QuickTimeTasksGoToTheQuickTimeDriver) {
  ClearStreamDrivers();
  InstallDownloadDrivers();
  const auto qt = FindStreamDriver(StreamKindValues::QuickTime, SchemeClassValues::Rtsp);
  ASSERT_NE(qt, nullptr);
  EXPECT_EQ(qt->Close(), TAttemptClose::Stream);
  EXPECT_NE(qt, FindStreamDriver(StreamKindValues::WindowsMedia, SchemeClassValues::Rtsp));
  EXPECT_NE(qt, FindStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::Rtsp));
  ClearStreamDrivers();
  SetVoskHooks(DefaultVoskHooks());
}

class QtRecordingFlow : public TaskFlowTest {
 protected:
  int32_t AddQtTask(const std::string& name) {
    EXPECT_TRUE(AddDownTask({.Url = "rtsp://h/" + name}));
    const int32_t n = DownTaskQuan.load();
    TaskAt(n)->StreamKind = StreamKindValues::QuickTime;
    return n;
  }
  // The completion of the task's only connection.
  void Complete(int32_t n) {
    auto th = TVoskThread::Create();
    th->TaskNo = n;
    th->ConnNo = 1;
    TaskAt(n)->State = StateValues::Running;
    TaskAt(n)->RunningPimsQuan = 0;
    CompleteQtAttempt(*th);
  }
  int CountPosted(uint32_t msg) {
    MainWindowQueue::Instance().WaitAndDrain(0);
    int k = 0;
    for (const TMessage& m : posted) k += m.Msg == msg ? 1 : 0;
    return k;
  }
};

// A whole exchange with gst-rtsp-server for a 1 s clip ("a=range:npt=now-1"): its replies, then
// the data phase (the frames, each track's closing RTCP BYE last).
struct Exchange {
  std::string Replies;
  std::vector<std::string> Frames;
  std::string Data() const {
    std::string d;
    for (const std::string& f : Frames) d += f;
    return d;
  }
};

Exchange RealExchange() {
  Exchange e;
  const std::string all = sqtest::ReadFile(std::string(SQ_FIXTURE_DIR) + "/quicktime/gst_exchange.bin");
  const size_t play = all.find("CSeq: 4\r\n");
  const size_t head = all.find("\r\n\r\n", play);
  EXPECT_NE(head, std::string::npos);
  e.Replies = all.substr(0, head + 4);
  const std::string data = all.substr(head + 4);
  size_t pos = 0;
  while (pos + 4 <= data.size()) {
    const size_t n = 4 + (static_cast<uint8_t>(data[pos + 2]) << 8 | static_cast<uint8_t>(data[pos + 3]));
    e.Frames.push_back(data.substr(pos, n));
    pos += n;
  }
  EXPECT_EQ(pos, data.size());
  return e;
}

// The exchange's replies with a piece of the description changed (its Content-Length with it).
std::string Edited(std::string replies, const std::string& from, const std::string& to) {
  const size_t at = replies.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  replies.replace(at, from.size(), to);
  const std::string length = "Content-Length: ";
  const size_t cl = replies.find(length) + length.size();
  const size_t end = replies.find("\r\n", cl);
  const size_t n = std::stoul(replies.substr(cl, end - cl)) + to.size() - from.size();
  return replies.replace(cl, end - cl, std::to_string(n));
}

// The same with the description announcing another range.
std::string WithRange(const std::string& replies, const std::string& range) {
  return Edited(replies, "npt=now-1\r", range + "\r");
}

class QtSessionRound : public QtRecordingFlow {
 protected:
  struct Round {
    int32_t ConnState = -1;
    std::string Frames;  // what the frame file got
    std::string Sent;
    std::string Log;
    int32_t Task = 0;
  };
  // One round of a fresh start of a task for name over the server's bytes, in reads of piece bytes.
  Round Run(const std::string& server, size_t piece = 1000, const std::string& name = "clip.mov") {
    TQtKeptCapture kept;
    return RunRound(AddQtTask(name), kept, server, true, piece);
  }
  // A round of task n that the run's earlier rounds left kept as they kept it.
  Round RunRound(int32_t n, TQtKeptCapture& kept, const std::string& server, bool first, size_t piece = 1000,
                 int32_t rate = 97) {
    std::string log;
    std::mutex lock;
    SetTaskLogSink([&](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(lock);
      log += l.Text + "\n";
    });
    auto th = TVoskThread::Create();
    th->TaskNo = n;
    th->ConnNo = 1;
    th->StartMode = StartModeValues::Fresh;
    th->RunOptions.StreamMediaFinishRate = rate;
    const std::string out = sqtest::MakeTempDir("qt-round") + "/frames";
    TQtScript script;
    script.Data = reinterpret_cast<const uint8_t*>(server.data());
    script.Size = server.size();
    script.Piece = piece;
    script.Frames = TFileStream::Open(out, TFileStream::Mode::Create);
    TQtSession(*th, first, kept, &script).Run();
    script.Frames.reset();
    SetTaskLogSink(nullptr);
    return {th->GetConnState(), sqtest::ReadFile(out), script.Sent, log, n};
  }
};

TEST_F(QtSessionRound, ARoundShortOfTheAnnouncedEndFailsAndALiveOneEnds) {
  const Exchange e = RealExchange();
  ASSERT_GT(e.Frames.size(), 70u);
  const std::string data = e.Data();
  const size_t half = e.Frames.size() / 2;
  size_t lastVideo = 0;
  for (size_t i = 0; i < e.Frames.size(); ++i)
    if (e.Frames[i][1] == 0) lastVideo = i;
  std::string firstHalf, rtpOnly, allButTheLastVideo;
  for (size_t i = 0; i < e.Frames.size(); ++i) {
    if (i < half) firstHalf += e.Frames[i];
    if (e.Frames[i][1] % 2 == 0) rtpOnly += e.Frames[i];
    if (i < lastVideo) allButTheLastVideo += e.Frames[i];
  }
  const std::string live = WithRange(e.Replies, "npt=now-");
  const std::string longer = WithRange(e.Replies, "npt=now-1.02");  // 2 % more than the server sends
  const std::string complete = "the recording is complete", early = "The server ended the stream early: ",
                    network = "The connection ended before the server's end of the stream: ";
  struct Case {
    const char* Name;
    std::string Server;
    int32_t ConnState;  // 0: the capture is over; 3: the round failed
    std::string Frames;
    std::string Verdict;  // a piece of the verdict's log line; empty: none (live)
    int32_t Rate = 97;
  };
  const Case cases[] = {
      // The server's end: its BYE on every track, or its close after whole frames.
      {"the whole exchange", e.Replies + data, ConnStateValues::Stopped, data, complete},
      {"every RTP packet, no closing RTCP", e.Replies + rtpOnly, ConnStateValues::Stopped, rtpOnly, complete},
      {"closed half way", e.Replies + firstHalf, ConnStateValues::Error, firstHalf, early},
      {"closed before the last video packet", e.Replies + allButTheLastVideo, ConnStateValues::Error,
       allButTheLastVideo, early},
      // A length announced a little longer than what the server sends: the finish rate decides.
      {"announced longer, no RTCP", longer + rtpOnly, ConnStateValues::Stopped, rtpOnly, "(98.0%), finish rate 97%"},
      {"announced longer, at 90", longer + data, ConnStateValues::Stopped, data, complete, 90},
      {"announced longer, at 100", longer + data, ConnStateValues::Error, data, early, 100},
      {"announced longer, closed before the last video packet", longer + allButTheLastVideo, ConnStateValues::Error,
       allButTheLastVideo, early},
      // A network end, however far it got.
      {"closed inside a frame", e.Replies + data.substr(0, data.size() / 2), ConnStateValues::Error, "", network},
      {"closed inside the last frame", e.Replies + rtpOnly.substr(0, rtpOnly.size() - 1), ConnStateValues::Error, "",
       network, 0},
      {"what is no RTSP half way",
       e.Replies + firstHalf + std::string("\0\xff\0\xff", 4) + data.substr(firstHalf.size()), ConnStateValues::Error,
       firstHalf, network},
      {"what is no RTSP after every RTP packet", e.Replies + rtpOnly + std::string("\0\xff\0\xff", 4),
       ConnStateValues::Error, rtpOnly, network, 0},
      {"a live presentation closed half way", live + firstHalf, ConnStateValues::Stopped, firstHalf, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (size_t piece : {size_t{1}, size_t{1000}, size_t{1} << 20}) {
      SCOPED_TRACE(piece);
      TQtKeptCapture kept;
      const Round r = RunRound(AddQtTask("clip.mov"), kept, c.Server, true, piece, c.Rate);
      EXPECT_EQ(r.ConnState, c.ConnState) << r.Log;
      if (!c.Frames.empty()) {
        EXPECT_TRUE(r.Frames == c.Frames) << r.Frames.size() << " bytes";
      }
      if (c.Verdict.empty()) {
        EXPECT_EQ(r.Log.find("the stream"), std::string::npos) << r.Log;
      } else {
        EXPECT_NE(r.Log.find(c.Verdict), std::string::npos) << r.Log;
      }
      EXPECT_NE(r.Sent.find("PLAY rtsp://h/clip.mov RTSP/1.0\r\n"), std::string::npos) << r.Sent;
      // The dump goes with the kept round, its END block saying how it ended.
      const TQtHdrPlan plan = PlanQtBuild(ReadQtHdr(sqtest::ReadFile(TaskAt(r.Task)->LocalPath + ".hdr")));
      EXPECT_EQ(plan.Error, "");
      EXPECT_EQ(plan.End, c.Verdict == network ? TQtRoundEnd::Network : TQtRoundEnd::Server);
      EXPECT_EQ(plan.FinishRate, c.Rate);
      EXPECT_TRUE(kept.Kept);
      EXPECT_EQ(kept.Finished, c.Verdict == complete || c.Verdict.find("finish rate") != std::string::npos);
    }
  }
}

// A later connection that describes another presentation (another picture: other parameter
// sets) keeps nothing of it: no SETUP or PLAY, no frames, the dump of the kept round stays. One
// that differs only in the session's own values is the same presentation.
TEST_F(QtSessionRound, ALaterRoundOfAnotherPresentationKeepsNothing) {
  const Exchange e = RealExchange();
  const std::string data = e.Data();
  std::string firstHalf;
  for (size_t i = 0; i < e.Frames.size() / 2; ++i) firstHalf += e.Frames[i];
  const int32_t n = AddQtTask("clip.mov");
  const std::string hdr = TaskAt(n)->LocalPath + ".hdr";
  TQtKeptCapture kept;
  const Round first = RunRound(n, kept, e.Replies + firstHalf, true);
  ASSERT_EQ(first.ConnState, ConnStateValues::Error) << first.Log;
  ASSERT_TRUE(kept.Kept);
  const std::string firstDump = sqtest::ReadFile(hdr);
  const int64_t firstReach = kept.ReachMs;

  const std::string sets = "Z2QADazZQUH7ARAAAAMAEAAAAwMg8UKZYA==";
  for (const auto& [what, from, to] :
       {std::tuple{"another picture", sets, std::string("Z2QAFqzZQUH7ARAAAAMAEAAAAwMg8UKZYA==")},
        std::tuple{"another audio rate", std::string("MPEG4-GENERIC/44100/1"), std::string("MPEG4-GENERIC/48000/1")},
        std::tuple{"another length", std::string("npt=now-1\r"), std::string("npt=now-2\r")}}) {
    SCOPED_TRACE(what);
    const Round other = RunRound(n, kept, Edited(e.Replies, from, to) + data, false);
    EXPECT_EQ(other.ConnState, ConnStateValues::Error);
    EXPECT_NE(other.Log.find("The server describes another presentation than the one recorded"), std::string::npos)
        << other.Log;
    EXPECT_EQ(other.Sent.find("SETUP"), std::string::npos);
    EXPECT_EQ(other.Frames, "");
    EXPECT_TRUE(sqtest::ReadFile(hdr) == firstDump);
    EXPECT_EQ(kept.ReachMs, firstReach);
  }

  std::string same = Edited(e.Replies, "11479529736320309515 1", "42 2");
  same = Edited(same, "a=ssrc:517866284 cname:user163334962@host-64fb8eb1", "a=ssrc:1 cname:u@h");
  const Round again = RunRound(n, kept, same + data, false);
  EXPECT_EQ(again.ConnState, ConnStateValues::Stopped) << again.Log;
  EXPECT_TRUE(again.Frames == data);
  EXPECT_TRUE(kept.Finished);
  EXPECT_NE(sqtest::ReadFile(hdr).find("o=- 42 2 IN IP4"), std::string::npos);
}

TEST_F(QtSessionRound, TheBuiltFileNeverReplacesAFileAtTheTasksName) {
  const Exchange e = RealExchange();
  struct Case {
    const char* Name;
    std::string Task;
    std::vector<std::string> Standing;  // files there before the build
    std::string Built;
  };
  const Case cases[] = {
      {"nothing there", "a.mov", {}, "a.mov"},
      {"a file at the name", "b.mov", {"b.mov"}, "b[1].mov"},
      {"the name and its first number taken", "c.mov", {"c.mov", "c[1].mov"}, "c[2].mov"},
      {"a numbered name taken", "d[4].mov", {"d[4].mov"}, "d[5].mov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Round r = Run(e.Replies + e.Data(), size_t{1} << 20, c.Task);
    ASSERT_EQ(r.ConnState, ConnStateValues::Stopped) << r.Log;
    DownTaskInfo* t = TaskAt(r.Task);
    const std::string local = t->LocalPath;
    ASSERT_EQ(PathPolicy::ExtractFileName(local), c.Task);
    const std::string folder = local.substr(0, local.size() - c.Task.size());
    sqtest::WriteFile(local + ".kaplo", r.Frames);
    for (const std::string& f : c.Standing) sqtest::WriteFile(folder + f, "kept: " + f);
    t->State = StateValues::Merging;
    QtBuildQueue.Add(r.Task);
    QtBuildRunning = true;
    RunQtBuildQueue(nullptr);
    ASSERT_EQ(t->State, StateValues::Finished) << t->StatusText;
    for (const std::string& f : c.Standing)
      EXPECT_TRUE(sqtest::ReadFile(folder + f) == "kept: " + f) << f << " was replaced";
    EXPECT_EQ(t->LocalPath, folder + c.Built);
    EXPECT_EQ(t->FileName, c.Built);
    const std::string built = sqtest::ReadFile(folder + c.Built);
    EXPECT_TRUE(built.size() > 8 && built.compare(4, 4, "ftyp") == 0) << built.size() << " bytes";
    // The capture keeps its names.
    EXPECT_TRUE(sqtest::Exists(local + ".hdr"));
    EXPECT_EQ(sqtest::ReadFile(local + ".kaplo"), r.Frames);
  }
}

// A capture keeps the name its task had while it was written, though the build numbers the file
// when one stands at that name (here an earlier run's). A second recording of the name leaves
// that capture as it is, dump and frames byte for byte, and records under a name of its own.
// What the earlier run left at the name is no task's: the first recording's start deletes its
// frame files and its round replaces the dump.
TEST_F(QtSessionRound, ASecondRecordingOfTheNameLeavesTheFirstOnesCaptureAlone) {
  const Exchange e = RealExchange();
  std::string rtpOnly;
  for (const std::string& f : e.Frames)
    if (f[1] % 2 == 0) rtpOnly += f;
  const std::string p = DownloadFolder + "clip.mov";
  for (const char* suffix : {"", ".kaplo", ".kaplo1", ".hdr"})
    sqtest::WriteFile(p + suffix, std::string("earlier run") + suffix);

  // A task of the name from its start to its build: one round over the server's bytes, its
  // frames put where the session writes them.
  struct Recorded {
    int32_t Task = 0;
    std::string Capture, Frames, Dump;
  };
  const auto record = [&](const std::string& server, Recorded& out) {
    out.Task = AddQtTask("clip.mov");
    ASSERT_TRUE(PrepareTaskFiles(out.Task));
    DownTaskInfo* t = TaskAt(out.Task);
    out.Capture = t->LocalPath;
    EXPECT_FALSE(sqtest::Exists(out.Capture + ".kaplo"));
    EXPECT_FALSE(sqtest::Exists(out.Capture + ".kaplo1"));
    TQtKeptCapture kept;
    const Round r = RunRound(out.Task, kept, server, true, size_t{1} << 20);
    ASSERT_EQ(r.ConnState, ConnStateValues::Stopped) << r.Log;
    ASSERT_EQ(t->LocalPath, out.Capture);
    out.Frames = r.Frames;
    sqtest::WriteFile(out.Capture + ".kaplo", r.Frames);
    out.Dump = sqtest::ReadFile(out.Capture + ".hdr");
    t->State = StateValues::Merging;
    QtBuildQueue.Add(out.Task);
    QtBuildRunning = true;
    RunQtBuildQueue(nullptr);
    ASSERT_EQ(t->State, StateValues::Finished) << t->StatusText;
    const std::string built = sqtest::ReadFile(t->LocalPath);
    EXPECT_TRUE(built.size() > 8 && built.compare(4, 4, "ftyp") == 0) << built.size() << " bytes";
  };

  Recorded first;
  ASSERT_NO_FATAL_FAILURE(record(e.Replies + e.Data(), first));
  EXPECT_EQ(first.Capture, p);
  EXPECT_EQ(TaskAt(first.Task)->FileName, "clip[1].mov");
  EXPECT_NE(first.Dump.find("o=- 11479529736320309515 1 IN IP4"), std::string::npos) << first.Dump;

  // Another session, fewer frames: what it writes differs from the first one's in every file.
  Recorded second;
  ASSERT_NO_FATAL_FAILURE(record(Edited(e.Replies, "11479529736320309515 1", "42 2") + rtpOnly, second));
  EXPECT_NE(second.Capture, p);
  EXPECT_EQ(TaskAt(second.Task)->LocalPath, second.Capture);
  EXPECT_EQ(TaskAt(second.Task)->FileName, "clip[2].mov");
  EXPECT_NE(second.Dump.find("o=- 42 2 IN IP4"), std::string::npos) << second.Dump;

  EXPECT_TRUE(sqtest::ReadFile(p + ".hdr") == first.Dump) << "the first capture's dump was replaced";
  EXPECT_TRUE(sqtest::Exists(p + ".kaplo"));
  EXPECT_TRUE(sqtest::ReadFile(p + ".kaplo") == first.Frames) << "the first capture's frames were replaced";
  EXPECT_EQ(sqtest::ReadFile(p), "earlier run");
  EXPECT_EQ(TaskAt(first.Task)->FileName, "clip[1].mov");
}

// The exchange's clip has B-frames: its pictures are sent in decoding order, their time stamps
// not rising. The built file presents every picture at the time the server gave it and holds
// every sound frame the server sent; decoding times rise, never after the presentation, and
// start before the first picture (the file's edit shows that one at the start).
TEST_F(QtSessionRound, TheBuiltFileKeepsTheTimesAndFramesTheServerSent) {
  const Exchange e = RealExchange();
  const Round r = Run(e.Replies + e.Data(), size_t{1} << 20);
  ASSERT_EQ(r.ConnState, ConnStateValues::Stopped) << r.Log;
  const std::string local = TaskAt(r.Task)->LocalPath;
  sqtest::WriteFile(local + ".kaplo", r.Frames);
  const std::vector<sqtest::QtSentTrack> sent = sqtest::QtSentTracks(local + ".hdr", local + ".kaplo");
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].Encoding, "H264");
  ASSERT_EQ(sent[1].Encoding, "MPEG4-GENERIC");
  const std::vector<int64_t>& units = sent[0].UnitTimes;
  ASSERT_FALSE(std::is_sorted(units.begin(), units.end()));
  ASSERT_GT(sent[1].AacFrames, 0);

  const TQtBuildResult built = BuildQuickTimeFile({local + ".hdr", local + ".kaplo", local, nullptr});
  ASSERT_TRUE(built.Ok) << built.Error;
  const sqtest::FileTimes file = sqtest::ReadPacketTimes(built.TargetPath);
  ASSERT_EQ(file.Error, "");
  ASSERT_EQ(file.Streams.size(), 2u);
  const sqtest::PacketTimes& video = file.Streams[0];
  const sqtest::PacketTimes& audio = file.Streams[1];
  ASSERT_EQ(video.Codec, "h264");
  ASSERT_EQ(video.Pts.size(), units.size());
  const double tick = 1.0 / sent[0].Clock;
  const int64_t first = *std::min_element(units.begin(), units.end());
  for (size_t k = 0; k < units.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(video.Pts[k], static_cast<double>(units[k] - first) * tick, 1.5 * tick);
    EXPECT_LE(video.Dts[k], video.Pts[k]);
    if (k > 0) {
      EXPECT_GT(video.Dts[k], video.Dts[k - 1]);
    }
  }
  EXPECT_LT(video.Dts[0], 0);
  EXPECT_EQ(static_cast<int64_t>(audio.Pts.size()), sent[1].AacFrames);
  for (size_t k = 1; k < audio.Dts.size(); ++k) EXPECT_GT(audio.Dts[k], audio.Dts[k - 1]) << k;
}

// An RTCP sender report on a channel, framed: source, wall clock (NTP format), RTP time stamp.
std::string SenderReportFrame(uint8_t channel, uint32_t ssrc, uint64_t ntp, uint32_t time) {
  std::string f = {'$', static_cast<char>(channel), 0, 28, static_cast<char>(0x80), static_cast<char>(200), 0, 6};
  auto put = [&f](uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) f += static_cast<char>((v >> (8 * i)) & 255);
  };
  put(ssrc, 4);
  put(ntp, 8);
  put(time, 4);
  put(0, 8);
  return f;
}

uint32_t FrameBe32(const std::string& f, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(f[at + i]);
  return v;
}

// The exchange's clip replayed with sender reports of another server: every packet of a track
// keeps the time its RTP time stamp gives, one offset for the track, whatever the reports'
// rounding against their clock or when a track's first report comes; the tracks start apart
// by what the reports say (the reader has nothing to go on without them), and ffmpeg reads the
// file without a warning.
TEST_F(QtSessionRound, EveryReportGivesTheSameTimes) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const Exchange e = RealExchange();
  const Round r = Run(e.Replies + e.Data(), size_t{1} << 20);
  ASSERT_EQ(r.ConnState, ConnStateValues::Stopped) << r.Log;
  const std::string local = TaskAt(r.Task)->LocalPath;
  // Channels 0 and 2: H.264 at 90 kHz and AAC at 44.1 kHz; 1 and 3 their RTCP.
  const uint32_t clock[2] = {90000, 44100};
  uint32_t first[2] = {0, 0}, ssrc[2] = {0, 0};
  size_t packets[2] = {0, 0};
  for (const std::string& f : e.Frames) {
    const size_t k = static_cast<uint8_t>(f[1]) / 2;
    if (f[1] % 2 != 0 || k > 1) continue;
    if (packets[k]++ == 0) {
      first[k] = FrameBe32(f, 8);
      ssrc[k] = FrameBe32(f, 12);
    }
  }
  ASSERT_GT(packets[0], 20u);
  ASSERT_GT(packets[1], 20u);
  struct Case {
    const char* Name;
    bool Recorded;   // the server's own RTCP (reports only with its closing BYE)
    size_t Every;    // a report of each track before every so many of its packets; 0: one
    bool LateSound;  // the sound's only report half way through its packets
    bool Reports;    // any reports added
    double Later;    // the sound's first packet after the picture's, by the reports added
    bool Known;      // the file starts the sound that much after the picture
  };
  const Case cases[] = {
      {"as recorded", true, 0, false, false, 0, false},
      {"reports off their clock by under a tick", false, 5, false, true, 0.010, true},
      {"the sound's first report after its first packets", false, 0, true, true, 0.010, true},
      {"the sound before the picture", false, 5, false, true, -0.010, true},
      {"the picture a fraction of a millisecond after the sound", false, 5, false, true, -0.0001, true},
      {"no RTCP: every track starts at 0", false, 0, false, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Report n of a track: its clock, 0.45 tick early or late by turns.
    size_t seen[2] = {0, 0}, reports[2] = {0, 0};
    auto report = [&](size_t k, uint32_t time) {
      const double jitter = (reports[k]++ % 2 == 0 ? 0.45 : -0.45) / clock[k];
      const double at = (k == 1 ? c.Later : 0) + static_cast<int32_t>(time - first[k]) / double(clock[k]) + jitter;
      const uint64_t ntp = (uint64_t{3900000000} << 32) + static_cast<uint64_t>(std::llround(at * 4294967296.0));
      return SenderReportFrame(static_cast<uint8_t>(2 * k + 1), ssrc[k], ntp, time);
    };
    std::string frames;
    for (const std::string& f : e.Frames) {
      const size_t k = static_cast<uint8_t>(f[1]) / 2;
      if (f[1] % 2 != 0) {
        if (c.Recorded) frames += f;
        continue;
      }
      const size_t n = seen[k]++;
      if (c.Reports) {
        const bool due = c.Every > 0 ? n % c.Every == 0 : n == (k == 1 && c.LateSound ? packets[k] / 2 : 0);
        if (due) frames += report(k, FrameBe32(f, 8));
      }
      frames += f;
    }
    sqtest::WriteFile(local + ".kaplo", frames);
    const std::vector<sqtest::QtSentTrack> sent = sqtest::QtSentTracks(local + ".hdr", local + ".kaplo");
    ASSERT_EQ(sent.size(), 2u);
    const TQtBuildResult built = BuildQuickTimeFile({local + ".hdr", local + ".kaplo", local + ".built.mov", nullptr});
    ASSERT_TRUE(built.Ok) << built.Error;
    const sqtest::FileTimes file = sqtest::ReadPacketTimes(built.TargetPath);
    ASSERT_EQ(file.Error, "");
    ASSERT_EQ(file.Streams.size(), 2u);
    std::vector<double> start;
    for (size_t k = 0; k < 2; ++k) {
      const sqtest::PacketTimes& got = file.Streams[k];
      const std::vector<int64_t>& units = sent[k].UnitTimes;
      ASSERT_EQ(got.TimeNum, 1);
      ASSERT_EQ(got.TimeDen, sent[k].Clock);
      ASSERT_EQ(got.PtsTicks.size(), units.size());
      int moved = 0;
      for (size_t i = 0; i < units.size(); ++i)
        if (got.PtsTicks[i] - units[i] != got.PtsTicks[0] - units[0]) ++moved;
      EXPECT_EQ(moved, 0) << got.Codec << " of " << units.size();
      start.push_back(got.Pts[0]);
    }
    if (c.Known) {
      EXPECT_NEAR(start[1] - start[0], c.Later, 1.0 / clock[1] + 1.0 / clock[0]);
    }
    EXPECT_EQ(sqtest::FfmpegWarnings(built.TargetPath), "");
    std::filesystem::remove(built.TargetPath);
  }
}

// A fresh start removes the round files of the task's earlier capture, both ways it does so (the
// start's preparation and the first round of the run), but keeps a file of that name that
// another task's record names as its own (a download saved as "clip.mov.kaplo1").
TEST_F(QtRecordingFlow, OldRoundFilesGoButOneAnotherTaskNamesStays) {
  const struct {
    const char* Name;
    std::function<void(int32_t taskNo, const std::string& path)> Remove;
  } ways[] = {
      {"the start's preparation", [](int32_t n, const std::string&) { EXPECT_TRUE(PrepareTaskFiles(n)); }},
      {"the run's first round", [](int32_t, const std::string& p) { RemoveQtFrameFiles(p); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    const int32_t n = AddQtTask("clip.mov");
    const std::string p = TaskAt(n)->LocalPath;
    for (const char* round : {".kaplo", ".kaplo1", ".kaplo2"}) sqtest::WriteFile(p + round, std::string("round") + round);
    ASSERT_TRUE(AddDownTask({.Url = "http://h/clip.mov.kaplo1"}));
    const int32_t other = DownTaskQuan.load();
    TaskAt(other)->LocalPath = p + ".kaplo1";
    TaskAt(other)->State = StateValues::Finished;
    way.Remove(n, p);
    EXPECT_FALSE(sqtest::Exists(p + ".kaplo"));
    EXPECT_EQ(sqtest::ReadFile(p + ".kaplo1"), "round.kaplo1");
    EXPECT_FALSE(sqtest::Exists(p + ".kaplo2"));
    std::filesystem::remove(p + ".kaplo1");
    TaskAt(n)->State = 4;
    TaskAt(other)->State = 4;
  }
}

TEST_F(QtRecordingFlow, AResumedTaskWithNothingConfirmedConnectsNowhereAndWaitsForNothing) {
  const int32_t n = AddQtTask("clip.mov");
  TaskAt(n)->PimDownLogs[0].ConnState = ConnStateValues::Running;
  auto th = TVoskThread::Create();
  th->TaskNo = n;
  th->ConnNo = 1;
  th->StartMode = StartModeValues::Resume;
  th->RunOptions.MaxReConnQuan = 3;
  th->RunOptions.RetryWaitTime = 0;  // a wait would show in the log
  std::string log;
  SetTaskLogSink([&](const TTaskLogLine& l) { log += l.Text + "\n"; });
  DownloadQuickTimeStream(*th);
  SetTaskLogSink(nullptr);
  EXPECT_EQ(log, "");
  EXPECT_EQ(TaskAt(n)->CurrentProtocol, 0);
}

TEST_F(QtRecordingFlow, CapturesWithDataWaitForOneBuild) {
  const int32_t a = AddQtTask("a.mov"), b = AddQtTask("b.qt"), none = AddQtTask("c.mp4");
  TaskAt(a)->TotalSize = 1000;
  TaskAt(b)->TotalSize = 20;
  Complete(a);
  Complete(b);
  Complete(none);
  EXPECT_EQ(TaskAt(a)->State, StateValues::Merging);
  EXPECT_EQ(TaskAt(b)->State, StateValues::Merging);
  EXPECT_EQ(TaskAt(none)->State, StateValues::Stopped);
  EXPECT_EQ(QtBuildQueue.Snapshot(), (std::vector<std::string>{std::to_string(a), std::to_string(b)}));
  EXPECT_TRUE(QtBuildRunning.load());
  EXPECT_EQ(CountPosted(WM_BUILDQUICKTIMEFILE), 1);
}

// Captures with data count as done for their parent while they wait for the build (the parent
// is finished when all are); a build that fails takes that back.
TEST_F(QtRecordingFlow, CapturesOfChildTasksDriveTheirParent) {
  ASSERT_TRUE(AddDownTask({.Url = "http://h/list.smil"}));
  const int32_t parent = DownTaskQuan.load();
  TaskAt(parent)->IsFolder = 1;
  TaskAt(parent)->TaskTime.clear();
  int32_t kids[2] = {};
  for (int32_t& k : kids) {
    ASSERT_TRUE(AddDownTask({.Url = "rtsp://h/c.mov", .ParentNo = parent}));
    k = DownTaskQuan.load();
    TaskAt(k)->StreamKind = StreamKindValues::QuickTime;
    TaskAt(k)->TotalSize = 100;
  }
  Complete(kids[0]);
  EXPECT_EQ(TaskAt(parent)->Percent, 50);
  EXPECT_NE(TaskAt(parent)->State, StateValues::Finished);
  Complete(kids[1]);
  EXPECT_EQ(TaskAt(parent)->Percent, 100);
  EXPECT_EQ(TaskAt(parent)->State, StateValues::Finished);
  EXPECT_FALSE(TaskAt(parent)->TaskTime.empty());

  // Neither capture has files: both builds fail.
  RunQtBuildQueue(nullptr);
  EXPECT_EQ(TaskAt(kids[0])->State, StateValues::Error);
  EXPECT_EQ(TaskAt(parent)->Percent, 0);
  EXPECT_NE(TaskAt(parent)->State, StateValues::Finished);
}

TEST_F(QtRecordingFlow, FailedOrShortBuildsKeepTheCapture) {
  // A description of a 2 s presentation (8 kHz audio); the capture holds its first second.
  std::vector<std::string> describe{"RTSP/1.0 200 OK"};
  for (const char* l :
       {"v=0\r", "a=range:npt=0-2\r", "m=audio 0 RTP/AVP 96\r", "a=rtpmap:96 L16/8000/1\r", "a=control:trackID=1\r"})
    describe.push_back(l);
  std::string second;
  for (uint16_t k = 0; k < 10; ++k) {
    const uint32_t time = 800u * k;
    second += std::string{'$',
                          0,
                          0,
                          14,
                          static_cast<char>(0x80),
                          96,
                          0,
                          static_cast<char>(k),
                          static_cast<char>(time >> 24),
                          static_cast<char>(time >> 16),
                          static_cast<char>(time >> 8),
                          static_cast<char>(time),
                          0,
                          0,
                          0,
                          1,
                          'a',
                          'b'};
  }
  struct Case {
    const char* Name;
    std::string Hdr, Frames;
    int32_t State;
    std::string Status;  // the start of the status text
    int32_t Percent;
  };
  const Case cases[] = {
      {"a dump that is no capture", "[DESCRIBE:0]\r\n", std::string("$\0\0\1x", 5), StateValues::Error,
       "Error. QuickTime file not built: ", 0},
      {"a capture short of the presentation",
       QtHdrBlock("DESCRIBE_R", describe) + QtHdrBlock("SETUP", {"SETUP x RTSP/1.0"}), second, StateValues::Stopped, "",
       50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t n = AddQtTask("clip.mov");
    DownTaskInfo* t = TaskAt(n);
    t->State = StateValues::Merging;
    const std::string p = t->LocalPath;
    sqtest::WriteFile(p + ".hdr", c.Hdr);
    sqtest::WriteFile(p + ".kaplo", c.Frames);
    // Entries that name no task are dropped.
    for (const char* entry : {"abc", "0", "-3"}) QtBuildQueue.Add(entry);
    QtBuildQueue.Add(n);
    QtBuildRunning = true;
    RunQtBuildQueue(nullptr);
    EXPECT_EQ(t->State, c.State);
    EXPECT_EQ(t->StatusText.rfind(c.Status, 0), 0u) << t->StatusText;
    EXPECT_EQ(t->Percent, c.Percent);
    EXPECT_FALSE(sqtest::Exists(p));
    EXPECT_EQ(sqtest::ReadFile(p + ".hdr"), c.Hdr);
    EXPECT_EQ(sqtest::ReadFile(p + ".kaplo"), c.Frames);
    EXPECT_TRUE(QtBuildQueue.Empty());
    EXPECT_FALSE(QtBuildRunning.load());
    RemoveQtFrameFiles(p);
  }
}

}  // namespace
