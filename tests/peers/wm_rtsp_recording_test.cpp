// Windows Media over RTSP end to end: a scripted WM-RTSP server (first checked with ffprobe as
// an independent client) and tasks run through the main window's hub against it. Every file
// written is judged by ffprobe's packet counts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/stations/radio_panel.h"
#include "asf_file_check.h"
#include "asf_header_faults.h"
#include "hub_peer_fixture.h"
#include "peer_server.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_packet_layout.h"
#include "stream/wm/wm_completion.h"
#include "stream/wm/wm_header_commit.h"
#include "tasks/base64.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"
#include "test_env.h"
#include "wm_recording_fixture.h"
#include "wm_rtsp_peer.h"

namespace {

using sqtest::MmshClip;
using sqtest::WmRtspMedia;
using sqtest::WmRtspScript;
using sqtest::WmRtspServer;

const MmshClip& AudioClip() {
  static MmshClip clip;
  static std::string error = clip.Make(6, 1000, false);
  EXPECT_EQ(error, "");
  return clip;
}

const MmshClip& AvClip() {
  static MmshClip clip;
  static std::string error = clip.Make(6, 1000);
  EXPECT_EQ(error, "");
  return clip;
}

WmRtspScript AvScript() {
  WmRtspScript s;
  s.Media = {{"video", 1, 200}, {"audio", 2, 32}};
  return s;
}

// A server whose Session and X-Playlist-Gen-Id values hold a control byte and a bare LF.
WmRtspScript ControlValuesScript() {
  WmRtspScript s = AvScript();
  s.Session = "7431\x01" "9005\n25";
  s.PlaylistGenId = "7\x01" "1\n3";
  return s;
}

TEST(PeerWmRtspScriptedServer, FfprobeReadsTheSourceFromIt) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  struct Case {
    const char* Name;
    const MmshClip* Clip;
    WmRtspScript Script;
    const MmshClip* Want;  // what ffprobe reads
  };
  WmRtspScript audio;
  audio.Media = {{"audio", 1, 32}};
  WmRtspScript leaveOut = AvScript();
  leaveOut.LeaveOutEvery = 10;
  const MmshClip sent = AvClip().LeavingOut(10);
  ASSERT_LT(sent.Packets.size(), AvClip().Packets.size());
  const Case cases[] = {{"audio", &AudioClip(), audio, &AudioClip()},
                        {"video and audio", &AvClip(), AvScript(), &AvClip()},
                        {"video and audio, every 10th packet left out", &AvClip(), leaveOut, &sent},
                        {"control bytes in its session and playlist values", &AvClip(), ControlValuesScript(),
                         &AvClip()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(c.Clip->Counts.empty());
    WmRtspServer server(*c.Clip, c.Script);
    const std::string out = sqtest::MakeTempDir("probe") + "/out.txt";
    ASSERT_EQ(sqtest::RunProgram({ffprobe, "-v", "error", "-rtsp_transport", "tcp", "-count_packets", "-show_entries",
                                  "stream=codec_name,nb_read_packets", "-of", "compact", server.Url()},
                                 "", out),
              0)
        << sqtest::ReadFile(out);
    const std::string text = sqtest::ReadFile(out);
    for (const auto& [codec, count] : c.Want->Counts)
      EXPECT_NE(text.find("codec_name=" + codec + "|nb_read_packets=" + std::to_string(count)), std::string::npos)
          << text << " want " << codec << " " << count;
    EXPECT_GE(server.Plays(), 1);
    // ffmpeg asks OPTIONS first.
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests()[0].rfind("OPTIONS ", 0), 0u);
  }
}

// The replies carry the script's Session and X-Playlist-Gen-Id values byte for byte, as a plain
// socket reads them.
TEST(PeerWmRtspScriptedServer, ItsSessionAndPlaylistValuesGoOutAsTheyStand) {
  const WmRtspScript script = ControlValuesScript();
  WmRtspServer server(AvClip(), script);
  const int fd = sqtest::ConnectTo(server.Port());
  ASSERT_GE(fd, 0);
  std::string held, reply;
  ASSERT_TRUE(sqtest::SendAll(fd, "DESCRIBE " + server.Url() + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  ASSERT_TRUE(sqtest::ReadRtspMessage(fd, held, reply, 10000));
  EXPECT_NE(reply.find("\r\nX-Playlist-Gen-Id: " + script.PlaylistGenId + "\r\n"), std::string::npos) << reply;
  ASSERT_TRUE(sqtest::SendAll(fd, "SETUP " + server.Url() + "/audio2 RTSP/1.0\r\nCSeq: 2\r\n"
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
  ASSERT_TRUE(sqtest::ReadRtspMessage(fd, held, reply, 10000));
  EXPECT_NE(reply.find("\r\nSession: " + script.Session + ";timeout=60\r\n"), std::string::npos) << reply;
  close(fd);
}

}  // namespace

namespace {

class WmRtspRecordingPeer : public sqtest::WmRecordingPeerTest {
 protected:
  void SetUp() override { StartWmRecording("wmrtsp", "010"); }  // RTSP only
};

// The packets of a recorded file behind its header, each of the packet size.
std::vector<std::string> PacketsOf(const std::string& path, size_t packetSize, size_t headerSize) {
  const std::string b = sqtest::ReadFile(path);
  std::vector<std::string> out;
  for (size_t at = headerSize; at + packetSize <= b.size(); at += packetSize) out.push_back(b.substr(at, packetSize));
  return out;
}

// The finished file holds the very packets of the source, padded back to the packet size, and
// ffprobe reads it as the source.
void ExpectTheSource(const std::string& path, const MmshClip& clip, const std::string& log) {
  const std::vector<std::string> got = PacketsOf(path, static_cast<size_t>(clip.PacketSize), clip.Header.size());
  ASSERT_EQ(got.size(), clip.Packets.size()) << log;
  for (size_t i = 0; i < clip.Packets.size(); ++i) EXPECT_EQ(got[i], WmRtspServer::RecordedForm(clip.Packets[i])) << i;
  EXPECT_EQ(sqtest::ProbeFile(path).Counts, clip.Counts) << log;
}

// The finished file holds the first n packets of the clip (all: the source) and passes the ASF
// file check.
void ExpectTheFirstPackets(const std::string& ffprobe, const std::string& path, const MmshClip& clip, size_t n,
                           const std::string& log) {
  const std::vector<std::string> got = PacketsOf(path, static_cast<size_t>(clip.PacketSize), clip.Header.size());
  ASSERT_EQ(got.size(), n) << log;
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(got[i], WmRtspServer::RecordedForm(clip.Packets[i])) << i;
  if (n == clip.Packets.size()) ExpectTheSource(path, clip, log);
  EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, path), "");
}

TEST_F(WmRtspRecordingPeer, OnDemandStreamsRecordTheSourcePackets) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = AvClip();
  ASSERT_FALSE(clip.Counts.empty());
  struct Case {
    const char* Name;
    WmRtspScript Script;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", AvScript()});
  {
    WmRtspScript s = AvScript();
    s.ByteByByte = true;
    cases.push_back({"every byte in its own send", s});
  }
  {
    WmRtspScript s = AvScript();
    s.GlueReplies = true;
    cases.push_back({"replies glued to what follows", s});
  }
  {
    WmRtspScript s = AvScript();
    s.RtcpEvery = 7;
    s.Csrc = 2;
    cases.push_back({"RTCP frames and CSRC entries", s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WmRtspServer server(clip, c.Script);
    const int32_t n = AddWmTask(server.Url());
    Start(n);
    ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.ReadStream().IsLive, 0);
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
    EXPECT_EQ(sqtest::ProbeFile(t.LocalPath).Counts, clip.Counts) << Log();
    // The very packets the server sent, padded back to the packet size.
    const std::vector<std::string> got = PacketsOf(t.LocalPath, static_cast<size_t>(clip.PacketSize), clip.Header.size());
    ASSERT_EQ(got.size(), clip.Packets.size());
    for (size_t i = 0; i < clip.Packets.size(); ++i) EXPECT_EQ(got[i], WmRtspServer::RecordedForm(clip.Packets[i])) << i;
    EXPECT_EQ(server.Plays(), 1);
  }
}

// A server's Session and X-Playlist-Gen-Id values holding a control byte and a bare LF go back in
// SETUP, PLAY and the keep-alives with those bytes as "%XX", as an address's own do: every request
// the server reads ends its lines at CR LF alone, and the recording holds the source.
TEST_F(WmRtspRecordingPeer, TheServersSessionAndPlaylistValuesGoBackEscaped) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = AvClip();
  WmRtspServer server(clip, ControlValuesScript());
  const int32_t n = AddWmTask(server.Url());
  Start(n);
  ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  ExpectTheSource(t.LocalPath, clip, Log());
  const std::vector<std::string> requests = server.Requests();
  std::map<std::string, int> escaped;
  for (const std::string& r : requests) {
    EXPECT_TRUE(sqtest::OnlyLineEnds(r)) << r;
    const std::string method = r.substr(0, r.find(' '));
    escaped[method + " Session"] += r.find("\r\nSession: 7431%019005%0A25\r\n") != std::string::npos;
    escaped[method + " Gen-Id"] += r.find("\r\nX-Playlist-Gen-Id: 7%011%0A3\r\n") != std::string::npos;
    escaped[method + " Seek-Id"] += r.find("\r\nX-Playlist-Seek-Id: 7%011%0A3\r\n") != std::string::npos;
  }
  // The first SETUP has no session yet, the second one has.
  EXPECT_EQ(escaped["SETUP Session"], 1) << requests.size() << " requests";
  EXPECT_EQ(escaped["SETUP Gen-Id"], 2);
  EXPECT_EQ(escaped["PLAY Session"], 1);
  EXPECT_EQ(escaped["PLAY Seek-Id"], 1);
}

// "RTSP://" typed into the radio panel is read as "rtsp://": every request names the clip by
// that address, and the recording holds the source's packets.
TEST_F(WmRtspRecordingPeer, ThePanelRecordsAnAddressWithACapitalScheme) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = AvClip();
  ASSERT_FALSE(clip.Counts.empty());
  WmRtspServer server(clip, AvScript());
  const std::string address = server.Url();  // "rtsp://127.0.0.1:P/clip"
  RButDefaultDown = 1;                        // the panel's task starts at once
  const int32_t n = AddRadioDownTask("RTSP" + address.substr(4));
  ASSERT_GT(n, 0);
  ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(t.SourceURL, address);
  ExpectTheSource(t.LocalPath, clip, Log());
  const std::vector<std::string> requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  for (const std::string& r : requests) {
    const std::string line = r.substr(0, r.find("\r\n"));
    EXPECT_EQ(line.substr(line.find(' ') + 1, address.size()), address) << line;
  }
}

// A live stream: one file, the times rebased to start at 0, every packet kept; a drop goes on
// in the same file after the reconnect.
TEST_F(WmRtspRecordingPeer, LiveStreamsRecordIntoOneFileAndAReconnectAppends) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = AvClip();
  struct Case {
    const char* Name;
    int DropAfter;
    size_t Packets;
    int32_t Conns;  // a live stream is recorded by one connection however many the task has
  };
  const Case cases[] = {{"whole stream", -1, clip.Packets.size(), 1},
                        {"four connections asked", -1, clip.Packets.size(), 4},
                        {"drop after 60", 60, 60 + clip.Packets.size(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WmRtspScript s = AvScript();
    s.Live = true;
    s.DropAfter = c.DropAfter;
    WmRtspServer server(clip, s);
    const int32_t n = AddWmTask(server.Url(), c.Conns);
    Start(n);
    ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.ReadStream().IsLive, 1);
    EXPECT_EQ(server.Requests().size(), c.DropAfter < 0 ? 5u : 10u);
    EXPECT_EQ(server.Plays(), c.DropAfter < 0 ? 1 : 2);
    const std::vector<std::string> got = PacketsOf(t.LocalPath, static_cast<size_t>(clip.PacketSize), clip.Header.size());
    ASSERT_GE(got.size(), c.Packets);
    // The first packet is sent at 0.
    EXPECT_EQ(WmRtspServer::SendTimeOf(got[0]), 0u);
    // Send times never run backwards, also across the reconnect (for the packet layouts that
    // are rebased).
    uint32_t last = 0;
    for (size_t i = 0; i < c.Packets; ++i) {
      if (!IsRebasedLayout(static_cast<uint8_t>(got[i][3]))) continue;
      EXPECT_GE(WmRtspServer::SendTimeOf(got[i]), last) << i;
      last = WmRtspServer::SendTimeOf(got[i]);
    }
    sqtest::ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
    EXPECT_EQ(p.Error, "");
    for (const auto& [codec, count] : clip.Counts) {
      if (c.DropAfter < 0) EXPECT_EQ(p.Counts.at(codec), count) << codec;
      else EXPECT_GT(p.Counts[codec], count) << codec;
    }
    // The clip's length by its send times, and after a drop the first pass's part of it again.
    const double sent = clip.SentSeconds(clip.Packets.size());
    EXPECT_NEAR(p.Duration, c.DropAfter < 0 ? sent : clip.SentSeconds(static_cast<size_t>(c.DropAfter)) + sent, 0.5);
  }
}

// A connection cut inside a data frame: the next connection starts with nothing of that frame,
// so its DESCRIBE is answered at once and one reconnect records the rest (the half frame read in
// front of the new replies would cost that connection and the data time-out).
TEST_F(WmRtspRecordingPeer, ACutInsideAFrameLeavesNothingForTheNextConnection) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = AvClip();
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "on demand");
    WmRtspScript s = AvScript();
    s.Live = live;
    s.DropAfter = 40;
    s.CutFrameAt = 9;  // inside the RTP header
    WmRtspServer server(clip, s);
    const int32_t n = AddWmTask(server.Url());
    Start(n);
    ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    int describes = 0;
    for (const std::string& r : server.Requests()) describes += r.rfind("DESCRIBE ", 0) == 0;
    EXPECT_EQ(describes, 2) << Log();
    EXPECT_EQ(server.Plays(), 2);
    sqtest::ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
    EXPECT_EQ(p.Error, "");
    for (const auto& [codec, count] : clip.Counts) {
      if (live) EXPECT_GT(p.Counts[codec], count) << codec;
      else EXPECT_EQ(p.Counts[codec], count) << codec;
    }
  }
}

// A cut anywhere in the data phase costs one reconnect and no data time-out: the next
// connection's replies are read from its first byte, whatever the cut left of a frame.
TEST_F(WmRtspRecordingPeer, ACutInTheDataPhaseCostsNoDataTimeout) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = AvClip();
  struct Case {
    const char* Name;
    int CutFrameAt;
  };
  const Case cases[] = {{"between frames", 0}, {"inside the frame head", 2}, {"inside the payload", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WmRtspScript s = AvScript();
    s.DropAfter = 25;
    s.CutFrameAt = c.CutFrameAt;
    WmRtspServer server(clip, s);
    WmRun r;
    ASSERT_NO_FATAL_FAILURE(RunFinished(server.Url(), r));
    const DownTaskInfo& t = r.Task;
    const std::string& lines = r.Lines;
    EXPECT_EQ(lines.find("Receiving data timeout"), std::string::npos) << lines;
    EXPECT_EQ(server.Plays(), 2) << lines;
    sqtest::ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
    EXPECT_EQ(p.Error, "");
    EXPECT_EQ(p.Counts, clip.Counts);
  }
}

// The clip of the four-connection recordings.
const MmshClip& LongAudioClip() {
  static MmshClip clip;
  static const std::string made = clip.Make(130, 1000, false);
  EXPECT_EQ(made, "");
  return clip;
}

// Four connections on demand: each records its own time segment into its own part; the part
// that starts at 0 begins with the header, the others hold packets only; together they hold
// every packet of the source and nothing else.
TEST_F(WmRtspRecordingPeer, FourConnectionsRecordPartsThatJoinIntoTheSource) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = LongAudioClip();
  // Data at once, so that the first connection may end before the others have begun, and data
  // only once all four play.
  for (const int hold : {0, 4}) {
    SCOPED_TRACE(hold);
    WmRtspScript s;
    s.Media = {{"audio", 1, 32}};
    s.HoldDataUntilPlays = hold;
    WmRtspServer server(clip, s);
    const int32_t n = AddWmTask(server.Url(), 4);
    Start(n);
    ASSERT_TRUE(WaitEnded(n, 180000)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.ReadStream().IsLive, 0);
    EXPECT_EQ(server.Plays(), 4);
    ASSERT_EQ(t.Segments.size(), 4u);
    for (const TDownPartInfo& part : t.PartFiles().PartRecs)
      EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo" + std::to_string(part.PartID)));
    EXPECT_EQ(t.PartFiles().PartsJoined, 4);
    // Overlaps at the seams are gone: the file holds each packet of the source once, in order.
    const std::vector<std::string> got = PacketsOf(t.LocalPath, static_cast<size_t>(clip.PacketSize), clip.Header.size());
    ASSERT_EQ(got.size(), clip.Packets.size()) << Log();
    for (size_t i = 0; i < clip.Packets.size(); ++i) EXPECT_EQ(got[i], WmRtspServer::RecordedForm(clip.Packets[i])) << i;
    EXPECT_EQ(sqtest::ProbeFile(t.LocalPath).Counts, clip.Counts) << Log();
    EXPECT_EQ(MergeQueue.IndexOf(n), -1);
    EXPECT_EQ(MergingTaskQuan.load(), 0);
  }
}

// One connection of four is described another clip: it sets nothing up and tries again, and
// the file holds the recorded clip's packets alone.
TEST_F(WmRtspRecordingPeer, AConnectionDescribedAnotherClipWritesNothing) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = LongAudioClip();
  WmRtspScript s;
  s.Media = {{"audio", 1, 32}};
  // Another clip as long, with video: its packets would land in the part of that connection.
  static MmshClip other;
  static const std::string made = other.Make(130, 1000);
  ASSERT_EQ(made, "");
  s.Other = &other;
  s.OtherOnConnection = 3;
  WmRtspServer server(clip, s);
  const int32_t n = AddWmTask(server.Url(), 4);
  Start(n);
  ASSERT_TRUE(WaitEnded(n, 180000)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(server.Plays(), 4);
  EXPECT_NE(Log().find(AsfOtherStreamText), std::string::npos) << Log();
  const std::vector<std::string> got = PacketsOf(t.LocalPath, static_cast<size_t>(clip.PacketSize), clip.Header.size());
  ASSERT_EQ(got.size(), clip.Packets.size()) << Log();
  for (size_t i = 0; i < clip.Packets.size(); ++i) EXPECT_EQ(got[i], WmRtspServer::RecordedForm(clip.Packets[i])) << i;
  EXPECT_EQ(sqtest::ProbeFile(t.LocalPath).Counts, clip.Counts) << Log();
}

// A header that does not parse, or a Base64 text that is no header, is refused at DESCRIBE:
// nothing is set up or played, no file is made, and the log says why.
TEST_F(WmRtspRecordingPeer, ABrokenHeaderIsRefusedAtDescribe) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = AudioClip();
  ASSERT_FALSE(clip.Counts.empty());
  MaxReConnQuan = 1;
  struct Case {
    std::string Name;
    MmshClip Clip;
    std::string Text;  // the SDP's header text; empty: the clip header's Base64
  };
  std::vector<Case> cases;
  for (const sqtest::AsfHeaderFault& f : sqtest::AsfHeaderFaults(clip.Header)) {
    MmshClip broken = clip;
    broken.Header = f.Header;
    cases.push_back({f.Name, broken, ""});
  }
  const std::string text = Base64Encode(clip.Header);
  cases.push_back({"a character outside the alphabet's use", clip, text.substr(0, 40) + "=" + text.substr(41)});
  cases.push_back({"a Base64 text cut short", clip, text.substr(0, text.size() - 7)});
  cases.push_back({"four characters too many inside", clip, text.substr(0, 100) + "AAAA" + text.substr(100)});
  cases.push_back({"a text that is no header", clip, "QUJDRA=="});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WmRtspScript s;
    s.Media = {{"audio", 1, 32}};
    s.HeaderText = c.Text;
    WmRtspServer server(c.Clip, s);
    const std::string log = RunRefused(server.Url());
    EXPECT_EQ(server.Plays(), 0);
    for (const std::string& r : server.Requests()) EXPECT_NE(r.rfind("SETUP ", 0), 0u) << r;
    // The refusal's reason: a broken header, or (bytes shifted) a packet size out of range.
    EXPECT_TRUE(log.find("file is invalid or Corrupted") != std::string::npos ||
                log.find("Packet size is too large,download cancel") != std::string::npos)
        << log;
  }
}

}  // namespace

namespace {

// A server that closes without its end-of-stream notice: ffprobe reads the whole source from it.
// A recording that holds every packet the header announced finishes at that close, on its first
// PLAY; a close before that (on the first connection) asks for the rest, which a close ends.
TEST_F(WmRtspRecordingPeer, AnOnDemandStreamEndedByACloseIsJudgedByItsPackets) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = AvClip();
  ASSERT_FALSE(clip.Counts.empty());
  WmRtspScript closes = AvScript();
  closes.SendEnd = false;
  {
    WmRtspServer server(clip, closes);
    const sqtest::ProbeCounts p = sqtest::ProbeRtsp(server.Url(), 30);
    EXPECT_EQ(p.Error, "");
    EXPECT_EQ(p.Counts, clip.Counts);
  }
  struct Case {
    const char* Name;
    int DropAfter;
    int Plays;
  };
  const Case cases[] = {{"a close after every packet", -1, 1}, {"a close early, then one after the rest", 25, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WmRtspScript s = closes;
    s.DropAfter = c.DropAfter;
    WmRtspServer server(clip, s);
    WmRun r;
    ASSERT_NO_FATAL_FAILURE(RunFinished(server.Url(), r));
    const DownTaskInfo& t = r.Task;
    const std::string& lines = r.Lines;
    EXPECT_EQ(server.Plays(), c.Plays) << lines;
    // A close without the notice is a network end, never the server's.
    EXPECT_EQ(lines.find("The connection ended before the server's end") != std::string::npos, c.DropAfter >= 0)
        << lines;
    EXPECT_EQ(lines.find("The server ended the stream"), std::string::npos) << lines;
    ExpectTheSource(t.LocalPath, clip, lines);
  }
}

}  // namespace

namespace {

// The clip with every packet sent ms later (presentation times stay).
MmshClip LaterSendTimes(const MmshClip& clip, uint32_t ms) {
  MmshClip later = clip;
  for (std::string& p : later.Packets) {
    auto* b = reinterpret_cast<uint8_t*>(p.data());
    const TAsfPacketLayout l = AsfPacketLayoutOf(b[3], b[4]);
    WriteLe32(b + l.SendTimePos, ReadLe32(b + l.SendTimePos) + ms);
  }
  return later;
}

// The PLAY requests' ranges ("npt=..."), in order.
std::vector<std::string> PlayRanges(const WmRtspServer& server) {
  std::vector<std::string> ranges;
  for (const std::string& r : server.Requests()) {
    if (r.rfind("PLAY ", 0) != 0) continue;
    const size_t at = r.find("Range: ");
    ranges.push_back(at == std::string::npos ? "" : r.substr(at + 7, r.find("\r\n", at) - at - 7));
  }
  return ranges;
}

// A cut between two packets sent at the same time: the next PLAY asks from a whole second before
// that time and gets both again; the one the kept piece holds is taken once, the other is not
// lost, also where the shared time falls on or just before a whole second (where the server
// starts that second with the packet after the cut).
TEST_F(WmRtspRecordingPeer, ACutBetweenTwoPacketsSentAtTheSameTimeLosesNeither) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& made = AvClip();
  ASSERT_FALSE(made.Counts.empty());
  // The first packet after one second that shares its send time with the one before it.
  size_t cut = 1;
  while (cut < made.Packets.size() && !(made.SendTime(cut) == made.SendTime(cut - 1) && made.SendTime(cut) > 1000))
    ++cut;
  ASSERT_LT(cut + 1, made.Packets.size()) << "no two packets share a send time";
  const int64_t shared = made.SendTime(cut);
  // The clip served again with its send times moved later, so that the shared time falls on the
  // next whole second or a millisecond before it.
  const int64_t second = (shared / 1000 + 1) * 1000;
  struct Case {
    const char* Name;
    int64_t SharedAt;  // the shared send time in the clip served
  };
  const Case cases[] = {
      {"as made", shared}, {"a millisecond before a whole second", second - 1}, {"on a whole second", second}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const MmshClip clip = LaterSendTimes(made, static_cast<uint32_t>(c.SharedAt - shared));
    ASSERT_EQ(clip.SendTime(cut - 1), c.SharedAt);
    ASSERT_EQ(clip.SendTime(cut), c.SharedAt);
    {
      // ffprobe reads the clip so served whole.
      WmRtspServer whole(clip, AvScript());
      const sqtest::ProbeCounts p = sqtest::ProbeRtsp(whole.Url(), 30);
      EXPECT_EQ(p.Error, "");
      EXPECT_EQ(p.Counts, clip.Counts);
    }
    WmRtspScript s = AvScript();
    s.DropAfter = static_cast<int>(cut);
    WmRtspServer server(clip, s);
    WmRun r;
    ASSERT_NO_FATAL_FAILURE(RunFinished(server.Url(), r));
    const DownTaskInfo& t = r.Task;
    const std::string& lines = r.Lines;
    // The whole second before the shared time.
    const std::string again = "npt=" + std::to_string((c.SharedAt - 1) / 1000) + "-";
    EXPECT_EQ(PlayRanges(server), (std::vector<std::string>{"npt=0-", again})) << lines;
    ExpectTheSource(t.LocalPath, clip, lines);
  }
}

// The server's end-of-stream notice before the last packet of an on-demand stream, in a request
// of its own or in a reply, at the finish rate 100: the pass failed, and the next one asks for
// the rest; a server that ends early on every PLAY leaves the task unfinished within the attempt
// limit. With two connections an early notice on the first segment fails that connection's
// pass, which asks for the rest of its segment; one on the last segment every time leaves the
// task unfinished, whether the other connection still ran at the notice or not. A finished file
// holds every packet of the source.
TEST_F(WmRtspRecordingPeer, AnEarlyEndOfStreamNoticeAsksForTheRestOrLeavesTheTaskUnfinished) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  StreamMediaFinishRate = 100;
  const MmshClip& clip = AvClip();
  const MmshClip& longClip = LongAudioClip();
  ASSERT_FALSE(clip.Counts.empty());
  ASSERT_FALSE(longClip.Counts.empty());
  {
    // ffprobe takes the early notice for the end: it reads fewer packets than the source holds.
    WmRtspScript s = AvScript();
    s.EndAt = 100;
    WmRtspServer server(clip, s);
    const sqtest::ProbeCounts p = sqtest::ProbeRtsp(server.Url(), 30);
    EXPECT_EQ(p.Error, "");
    int read = 0, source = 0;
    for (const auto& [codec, count] : p.Counts) read += count;
    for (const auto& [codec, count] : clip.Counts) source += count;
    EXPECT_GT(read, 0);
    EXPECT_LT(read, source);
  }
  const int last = static_cast<int>(clip.Packets.size()) - 1;
  const int late = static_cast<int>(longClip.Packets.size() * 9 / 10);
  struct Case {
    const char* Name;
    const MmshClip* Clip;
    int32_t Conns;
    int EndAt;
    bool Every;
    bool InReply;
    bool Finished;
    int Plays;  // 0: any within the attempts of each connection
  };
  const Case cases[] = {
      {"a notice early on the first PLAY", &clip, 1, 100, false, false, true, 2},
      {"a notice in a reply early on the first PLAY", &clip, 1, 100, false, true, true, 2},
      {"a notice in place of the last packet", &clip, 1, last, false, false, true, 2},
      {"a notice early on every PLAY", &clip, 1, 100, true, false, false, MaxReConnQuan},
      {"a notice in a reply early on every PLAY", &clip, 1, 100, true, true, false, MaxReConnQuan},
      {"two connections, early on the first segment once", &longClip, 2, 300, false, false, true, 3},
      {"two connections, early on the last segment every time", &longClip, 2, late, true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WmRtspScript s = c.Clip == &clip ? AvScript() : WmRtspScript{};
    if (c.Clip != &clip) s.Media = {{"audio", 1, 32}};
    s.EndAt = c.EndAt;
    s.EndEvery = c.Every;
    s.EndInReply = c.InReply;
    WmRtspServer server(*c.Clip, s);
    const WmRun r = RunToEnd(server.Url(), c.Conns, 180000);
    ASSERT_TRUE(r.Ended) << Log();
    const DownTaskInfo& t = r.Task;
    const std::string& lines = r.Lines;
    if (c.Plays > 0) {
      EXPECT_EQ(server.Plays(), c.Plays) << lines;
    }
    EXPECT_LE(server.Plays(), c.Conns * MaxReConnQuan) << lines;
    if (!c.Finished) {
      EXPECT_NE(t.State, StateValues::Finished) << lines;
      EXPECT_FALSE(sqtest::Exists(t.LocalPath));
      continue;
    }
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << lines;
    EXPECT_NE(lines.find("The server ended the stream early"), std::string::npos) << lines;
    ExpectTheSource(t.LocalPath, *c.Clip, lines);
  }
}

}  // namespace

namespace {

// A server that leaves out every 50th packet of the clip (as for a stream the client did not
// select) and ends with its end-of-stream notice: at the finish rate (97 by default, 90) the
// first PLAY of each connection finishes the recording, with one connection or four (the last
// segment's notice may come while the others still record: the completion judges); the file
// holds the packets sent and ffprobe reads them as those. At 100 every PLAY ends early, as for a
// server that ends at 27 % every time: the task stays unfinished within the attempt limit.
TEST_F(WmRtspRecordingPeer, TheServersEndFinishesAtTheFinishRate) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = LongAudioClip();
  ASSERT_FALSE(clip.Counts.empty());
  const MmshClip sent = clip.LeavingOut(50);
  ASSERT_GT(clip.Packets.size(), 200u);
  for (const sqtest::WmEndCase& c : sqtest::WmEndCases(true, false)) {
    SCOPED_TRACE(c.Name);
    StreamMediaFinishRate = c.Rate;
    WmRtspScript s;
    s.Media = {{"audio", 1, 32}};
    s.LeaveOutEvery = c.LeaveOutEvery;
    if (c.EndAtPercent > 0) s.EndAt = static_cast<int>(clip.Packets.size()) * c.EndAtPercent / 100;
    s.EndEvery = true;
    WmRtspServer server(clip, s);
    const WmRun r = RunToEnd(server.Url(), c.Conns, 180000);
    ASSERT_TRUE(r.Ended) << Log();
    const DownTaskInfo& t = r.Task;
    const std::string& lines = r.Lines;
    if (!c.Finished) {
      EXPECT_NE(t.State, StateValues::Finished) << lines;
      EXPECT_FALSE(sqtest::Exists(t.LocalPath));
      EXPECT_EQ(server.Plays(), MaxReConnQuan) << lines;
      EXPECT_NE(lines.find("The server ended the stream early"), std::string::npos) << lines;
      continue;
    }
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << lines;
    EXPECT_EQ(server.Plays(), c.Conns) << lines;
    EXPECT_NE(lines.find(sqtest::ServerEndText(sent.Packets.size(), clip.Packets.size())), std::string::npos) << lines;
    for (const TDownPartInfo& part : t.PartFiles().PartRecs)
      EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo" + std::to_string(part.PartID)));
    ExpectTheSource(t.LocalPath, sent, lines);
    EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
  }
}

}  // namespace

namespace {

// The video and audio clip with a header that counts no packets.
MmshClip AvClipWithoutPacketCount() {
  MmshClip clip = AvClip();
  clip.Header = sqtest::WithoutPacketCount(clip.Header);
  return clip;
}

// A length in ms as the verdict's line gives it: seconds with two decimals, cut.
std::string SecondsText(int64_t ms) {
  return std::to_string(ms / 1000) + "." + std::to_string(100 + ms % 1000 / 10).substr(1) + " s";
}

// A header that counts no packets: the server's end-of-stream notice is judged by the time the
// packets reach (the last one's send time, through its millisecond) against the length the range
// announced. The whole clip reaches its length rounded up to a second at the default rate. A
// server that ends a little short of 97 % of the length finishes the recording at the rate 90 (the
// file holds what it sent); at 100 that is an early end, and the next PLAY gets the rest, whose
// last packet reaches the length (announced as the time of that packet here).
TEST_F(WmRtspRecordingPeer, WithoutAPacketCountTheServersEndIsJudgedByTheLengthReached) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip clip = AvClipWithoutPacketCount();
  ASSERT_FALSE(clip.Counts.empty());
  {
    // ffprobe reads the source from the server all the same.
    WmRtspServer server(clip, AvScript());
    const sqtest::ProbeCounts p = sqtest::ProbeRtsp(server.Url(), 30);
    EXPECT_EQ(p.Error, "");
    EXPECT_EQ(p.Counts, clip.Counts);
  }
  const int64_t last = clip.SendTime(clip.Packets.size() - 1);
  const int64_t length = last + 1;
  size_t endAt = 0;  // the first packet that reaches 97 % of the length
  while (endAt < clip.Packets.size() && (clip.SendTime(endAt) + 1) * 100 < length * 97) ++endAt;
  ASSERT_GT(endAt, 0u);
  int64_t reached = 0;  // by the packets before it
  for (size_t k = 0; k < endAt; ++k) reached = std::max(reached, clip.SendTime(k) + 1);
  ASSERT_GE(reached * 100, length * 90);
  struct Case {
    const char* Name;
    int32_t Rate;
    int RangeEndMs;  // 0: the second after the last packet
    int EndAt;       // -1: the notice after the last packet
    int Plays;
    size_t Packets;  // the first packets of the clip the file holds
    std::string Logged;
    std::string RateText;
  };
  const Case cases[] = {
      {"the whole clip, the default rate", 97, 0, -1, 1, clip.Packets.size(),
       "The server ended the stream: " + SecondsText(length) + " of " + SecondsText((last / 1000 + 1) * 1000),
       ", finish rate 97%, the recording is complete"},
      {"an end short of 97 %, rate 90", 90, static_cast<int>(length), static_cast<int>(endAt), 1, endAt,
       "The server ended the stream: " + SecondsText(reached) + " of " + SecondsText(length),
       ", finish rate 90%, the recording is complete"},
      {"an end short of 97 %, rate 100", 100, static_cast<int>(length), static_cast<int>(endAt), 2, clip.Packets.size(),
       "The server ended the stream early: " + SecondsText(reached) + " of " + SecondsText(length),
       ", below the finish rate of 100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StreamMediaFinishRate = c.Rate;
    WmRtspScript s = AvScript();
    s.RangeEndMs = c.RangeEndMs;
    s.EndAt = c.EndAt;
    WmRtspServer server(clip, s);
    WmRun r;
    ASSERT_NO_FATAL_FAILURE(RunFinished(server.Url(), r));
    const DownTaskInfo& t = r.Task;
    const std::string& lines = r.Lines;
    EXPECT_EQ(t.Asf().AsfPacketQuan, 0u);
    EXPECT_EQ(server.Plays(), c.Plays) << lines;
    // The verdict's one line.
    const size_t at = lines.find(c.Logged + " (");
    ASSERT_NE(at, std::string::npos) << lines;
    EXPECT_NE(lines.substr(at, lines.find('\n', at) - at).find(c.RateText), std::string::npos) << lines;
    ExpectTheFirstPackets(ffprobe, t.LocalPath, clip, c.Packets, lines);
  }
}

}  // namespace

namespace {

// A header that counts no packets, and PLAYs the server answers with its end-of-stream notice
// alone: such a pass brings nothing, and the notice is judged by what the recording holds, the
// time its kept piece reaches. A first PLAY cut past 97 % of the length is then finished with
// what it recorded (the stream's length that time, no empty part). One cut at half of it is an
// early end on every such PLAY, counted until the attempts run out; ended at half by a notice,
// one such PLAY fails and the next gets the rest. ffprobe takes the notice alone for the end: it
// reads nothing from a server that answers every PLAY so.
TEST_F(WmRtspRecordingPeer, WithoutAPacketCountANoticeAloneIsJudgedByWhatTheRecordingHolds) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip clip = AvClipWithoutPacketCount();
  ASSERT_FALSE(clip.Counts.empty());
  for (const bool alone : {false, true}) {
    SCOPED_TRACE(alone ? "ffprobe, every PLAY answered with the notice alone" : "ffprobe");
    WmRtspScript s = AvScript();
    // ffprobe may PLAY again to count the packets.
    if (alone) s.NoticeOnlyPlays = {1, 2, 3, 4};
    WmRtspServer server(clip, s);
    const sqtest::ProbeCounts p = sqtest::ProbeRtsp(server.Url(), 30);
    EXPECT_EQ(p.Error, "");
    int read = 0;
    for (const auto& [codec, count] : p.Counts) read += count;
    if (alone) {
      EXPECT_EQ(read, 0);
    } else {
      EXPECT_EQ(p.Counts, clip.Counts);
    }
    EXPECT_GE(server.Plays(), 1);
    EXPECT_LE(server.Plays(), 4);
  }
  const int64_t length = clip.SendTime(clip.Packets.size() - 1) + 1;
  // The time the first n packets reach.
  auto reach = [&](size_t n) {
    int64_t r = 0;
    for (size_t k = 0; k < n; ++k) r = std::max(r, clip.SendTime(k) + 1);
    return r;
  };
  size_t past = 0;  // the fewest first packets that reach 97 % of the length
  while (past < clip.Packets.size() && reach(past) * 100 < length * 97) ++past;
  ASSERT_LT(past, clip.Packets.size());
  const size_t half = clip.Packets.size() / 2;
  struct Case {
    const char* Name;
    int DropAfter;  // the first PLAY closes after this many packets
    int EndAt;      // the first PLAY's notice in place of this packet
    std::vector<int> NoticeOnly;
    bool Finished;
    int Plays;
    size_t Packets;  // the first packets of the clip the file holds
    std::string Logged;
    size_t Early;  // verdicts of an early end
  };
  const std::string earlyAtHalf =
      "The server ended the stream early: " + SecondsText(reach(half)) + " of " + SecondsText(length);
  const Case cases[] = {
      {"cut past 97 %, then the notice alone", static_cast<int>(past), -1, {2}, true, 2, past,
       "The server ended the stream: " + SecondsText(reach(past)) + " of " + SecondsText(length), 0},
      {"cut at half, then the notice alone every time", static_cast<int>(half), -1, {2, 3, 4}, false, MaxReConnQuan, 0,
       earlyAtHalf, 3},
      // The third PLAY's last packet reaches the length: complete without a verdict.
      {"ended at half by a notice, then the notice alone once", -1, static_cast<int>(half), {2}, true, 3,
       clip.Packets.size(), earlyAtHalf, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WmRtspScript s = AvScript();
    s.RangeEndMs = static_cast<int>(length);
    s.DropAfter = c.DropAfter;
    s.EndAt = c.EndAt;
    s.NoticeOnlyPlays = c.NoticeOnly;
    WmRtspServer server(clip, s);
    const WmRun r = RunToEnd(server.Url());
    ASSERT_TRUE(r.Ended) << Log();
    const DownTaskInfo& t = r.Task;
    const std::string& lines = r.Lines;
    EXPECT_EQ(server.Plays(), c.Plays) << lines;
    EXPECT_NE(lines.find(c.Logged + " ("), std::string::npos) << lines;
    // Every notice alone after a PLAY short of the rate is an early end of its own.
    size_t early = 0;
    for (size_t at = lines.find("The server ended the stream early"); at != std::string::npos;
         at = lines.find("The server ended the stream early", at + 1))
      ++early;
    EXPECT_EQ(early, c.Early) << lines;
    // No part ends before it starts.
    for (const TDownPartInfo& part : t.PartFiles().PartRecs) {
      if (part.PartDone == 0) {
        EXPECT_LE(part.PartStart, part.PartEnd) << part.PartID;
      }
    }
    if (!c.Finished) {
      EXPECT_NE(t.State, StateValues::Finished) << lines;
      EXPECT_FALSE(sqtest::Exists(t.LocalPath));
      EXPECT_EQ(t.Duration, length);
      continue;
    }
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << lines;
    // The length is that of what the recording holds, never less.
    EXPECT_EQ(t.Duration, reach(c.Packets)) << lines;
    for (const std::string& f : sqtest::FilesUnder(save_)) EXPECT_NE(f.rfind(t.LocalPath + ".kaplo", 0), 0u) << f;
    ExpectTheFirstPackets(ffprobe, t.LocalPath, clip, c.Packets, lines);
  }
}

}  // namespace
