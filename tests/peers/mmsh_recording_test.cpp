// Windows Media over HTTP end to end: tasks added with AddDownTask and run through the main
// window's hub against VLC's live MMSH output and a scripted MMSH server that replays an
// ffmpeg-made chunked stream. Every file written is judged by ffprobe's packet counts.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "asf_file_check.h"
#include "asf_header_faults.h"
#include "engine/task_log.h"
#include "hub_peer_fixture.h"
#include "mmsh_peers.h"
#include "peer_server.h"
#include "scripted_peer.h"
#include "platform/file_stream.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/asf_join.h"
#include "stations/podcast_lists.h"
#include "stream/wm/wm_completion.h"
#include "stream/wm/wm_header_commit.h"
#include "tasks/options.h"
#include "tasks/task_table.h"
#include "test_env.h"
#include "wm_recording_fixture.h"
#include "view/main_messages.h"

namespace {

using sqtest::MmshClip;
using sqtest::MmshScript;
using sqtest::ProbeCounts;
using sqtest::ScriptedMmshServer;

// What the written file says about itself.
struct FileFacts {
  std::string Error;
  uint64_t HeaderSize = 0;
  uint32_t PacketSize = 0;
  uint64_t PacketsInFile = 0;     // whole packets between header and index
  uint64_t HeaderPacketCount = 0;  // File Properties Data Packets Count
  uint64_t FileSizeField = 0;
  uint64_t DataObjectSize = 0;
  uint64_t DataObjectPackets = 0;
  uint64_t PlayDurationMs = 0;
  int IndexObjects = 0;
  bool IndexFileIdMatches = true;
  int Video = 0;
  uint64_t FileSize = 0;
};

FileFacts ReadFacts(const std::string& path) {
  FileFacts f;
  const std::string b = sqtest::ReadFile(path);
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  if (b.size() < 30 || !AsfGuidAt(p, AsfHeaderObjectGuid)) {
    f.Error = "no header object";
    return f;
  }
  f.FileSize = b.size();
  f.HeaderSize = ReadLe64(p + 16) + 50;
  TAsfHeaderRequest req;
  const TAsfHeaderInfo info = ParseAsfHeaderBytes(p, static_cast<size_t>(f.HeaderSize), req);
  if (info.Error != TAsfHeaderError::None || info.FilePropsPos < 0) {
    f.Error = "header does not parse";
    return f;
  }
  f.PacketSize = info.PacketSize;
  f.Video = info.VideoQuan;
  f.HeaderPacketCount = ReadLe64(p + info.PacketQuanPos);
  f.FileSizeField = ReadLe64(p + info.FileSizePos);
  f.PlayDurationMs = ReadLe64(p + info.FilePropsPos + 64) / 10000;
  const uint8_t* data = p + f.HeaderSize - 50;
  f.DataObjectSize = ReadLe64(data + 16);
  f.DataObjectPackets = ReadLe64(data + 40);
  // Index objects from the end of the file back.
  size_t end = b.size();
  while (end >= 62 + f.HeaderSize && AsfGuidAt(p + end - 62, AsfSimpleIndexGuid)) {
    f.IndexObjects += 1;
    f.IndexFileIdMatches = f.IndexFileIdMatches && AsfFileIdText(p + end - 62 + 24) == info.FileID;
    end -= 62;
  }
  f.PacketsInFile = (end - f.HeaderSize) / f.PacketSize;
  if ((end - f.HeaderSize) % f.PacketSize != 0) f.Error = "data is not whole packets";
  return f;
}

// The header fields must describe the file as it is.
void ExpectConsistent(const FileFacts& f) {
  EXPECT_EQ(f.Error, "");
  EXPECT_EQ(f.HeaderPacketCount, f.PacketsInFile);
  EXPECT_EQ(f.DataObjectPackets, f.PacketsInFile);
  EXPECT_EQ(f.DataObjectSize, f.PacketsInFile * f.PacketSize + 50);
  EXPECT_EQ(f.FileSizeField, f.FileSize);
  EXPECT_EQ(f.IndexObjects, f.Video);
  EXPECT_TRUE(f.IndexFileIdMatches);
}

// The file is sound and holds every packet of source, byte for byte, which ffprobe reads as
// source's; gives the file's facts.
FileFacts ExpectHoldsThePacketsOf(const std::string& path, const MmshClip& source, const std::string& log) {
  const FileFacts f = ReadFacts(path);
  ExpectConsistent(f);
  EXPECT_EQ(f.PacketsInFile, source.Packets.size()) << log;
  if (f.PacketsInFile != source.Packets.size()) return f;
  const std::string b = sqtest::ReadFile(path);
  const std::string plain = source.PlainFile();
  EXPECT_TRUE(b.compare(f.HeaderSize, plain.size() - f.HeaderSize, plain, f.HeaderSize) == 0)
      << "the packets differ from the source's";
  EXPECT_EQ(sqtest::ProbeFile(path).Counts, source.Counts);
  return f;
}

class MmshRecordingPeer : public sqtest::WmRecordingPeerTest {
 protected:
  void SetUp() override { StartWmRecording("mmsh", "001"); }  // HTTP only
};

// Made once: the clips of the scripted server.
const MmshClip& Clip() {
  static MmshClip clip;
  static std::string error = clip.Make(6, 1000);
  EXPECT_EQ(error, "");
  return clip;
}
const MmshClip& ShortClip() {
  static MmshClip clip;
  static std::string error = clip.Make(2, 600);
  EXPECT_EQ(error, "");
  return clip;
}

// The 60-second clip of the on-demand part tests.
const MmshClip& LongClip() {
  static MmshClip clip;
  static std::string error = clip.Make(60, 1000);
  EXPECT_EQ(error, "");
  return clip;
}

// ffmpeg seeks an MMS-over-HTTP stream with a streaming request at the stream time: the server
// starts at the first packet whose send time is at least that time.
TEST(PeerMmshScriptedServer, AStreamTimeRequestStartsAtThatSendTime) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = LongClip();
  ASSERT_FALSE(clip.Counts.empty());
  ScriptedMmshServer server(clip, {});
  const std::string out = sqtest::MakeTempDir("seek") + "/tail.asf";
  ASSERT_EQ(sqtest::RunProgram({ffmpeg, "-nostdin", "-v", "error", "-y", "-ss", "30", "-i",
                                "mmsh://127.0.0.1:" + std::to_string(server.Port()) + "/clip.asf", "-c", "copy",
                                "-f", "asf", "file:" + out}),
            0);
  EXPECT_EQ(server.StreamTimes(), (std::vector<int64_t>{0, 30000}));
  size_t first = 0;
  while (clip.SendTime(first) < 30000) ++first;
  std::string tail = clip.Header;
  for (size_t k = first; k < clip.Packets.size(); ++k) tail += clip.Packets[k];
  const std::string tailPath = sqtest::MakeTempDir("seek") + "/source-tail.asf";
  sqtest::WriteFile(tailPath, tail);
  const ProbeCounts got = sqtest::ProbeFile(out);
  const ProbeCounts want = sqtest::ProbeFile(tailPath);
  // What ffmpeg copied is the source from that packet on (its remux may leave out the first
  // packet of a stream), and only that.
  ASSERT_EQ(got.Error, "");
  ASSERT_EQ(got.Counts.size(), clip.Counts.size());
  for (const auto& [codec, all] : clip.Counts) {
    SCOPED_TRACE(codec);
    EXPECT_NEAR(got.Counts.at(codec), want.Counts.at(codec), 1);
    EXPECT_LT(want.Counts.at(codec), all * 2 / 3);
  }
}

TEST(PeerMmshScriptedServer, FfprobeReadsTheSourceFromIt) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = Clip();
  ASSERT_FALSE(clip.Counts.empty());
  struct Case {
    const char* Name;
    MmshScript Script;
  };
  MmshScript lengthScript;
  lengthScript.ContentLength = true;
  MmshScript leaveOut;
  leaveOut.LeaveOutEvery = 10;
  const MmshClip sent = clip.LeavingOut(10);
  ASSERT_LT(sent.Packets.size(), clip.Packets.size());
  const Case cases[] = {{"plain", MmshScript{}}, {"content-length", lengthScript}, {"every 10th packet left out", leaveOut}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const MmshClip& want = c.Script.LeaveOutEvery > 0 ? sent : clip;
    ScriptedMmshServer server(clip, c.Script);
    const std::string out = sqtest::MakeTempDir("probe") + "/out.txt";
    ASSERT_EQ(sqtest::RunProgram({ffprobe, "-v", "error", "-count_packets", "-show_entries",
                                  "stream=codec_name,nb_read_packets", "-of", "compact",
                                  "mmsh://127.0.0.1:" + std::to_string(server.Port()) + "/clip.asf"},
                                 "", out),
              0);
    const std::string text = sqtest::ReadFile(out);
    for (const auto& [codec, count] : want.Counts)
      EXPECT_NE(text.find("codec_name=" + codec + "|nb_read_packets=" + std::to_string(count)), std::string::npos)
          << text;
  }
}

TEST_F(MmshRecordingPeer, OnDemandStreamsRecordTheSourcePackets) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = Clip();
  const MmshClip& small = ShortClip();
  ASSERT_FALSE(clip.Counts.empty());
  ASSERT_FALSE(small.Counts.empty());
  struct Case {
    const char* Name;
    const MmshClip* Source;
    MmshScript Script;
  };
  std::vector<Case> cases;
  cases.push_back({"one header chunk", &clip, {}});
  {
    MmshScript s;
    s.ContentLength = true;
    cases.push_back({"header reply with Content-Length", &clip, s});
  }
  {
    MmshScript s;
    s.HeaderPieces = 3;
    cases.push_back({"header in three chunks", &clip, s});
  }
  {
    MmshScript s;
    s.ExtraAfter = 5;
    s.Extra = sqtest::MmshChunk('M', "metadata text") + sqtest::MmshChunk('P', std::string(16, '\x01')) +
              sqtest::MmshChunk('X', "unknown") + sqtest::MmshChunk('D', "");
    cases.push_back({"metadata, pair, unknown and empty chunks skipped", &clip, s});
  }
  {
    MmshScript s;
    s.RawPackets = true;
    cases.push_back({"bare packets", &clip, s});
  }
  {
    MmshScript s;
    s.ByteByByte = true;
    s.HeaderPieces = 2;
    s.ContentLength = true;
    cases.push_back({"every byte in its own read", &small, s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedMmshServer server(*c.Source, c.Script);
    const int32_t n = AddWmTask(server.Url());
    Start(n);
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.ReadStream().IsLive, 0);
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
    const ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
    EXPECT_EQ(p.Counts, c.Source->Counts) << Log();
    const FileFacts f = ReadFacts(t.LocalPath);
    ExpectConsistent(f);
    EXPECT_EQ(f.PacketsInFile, c.Source->Packets.size());
    EXPECT_EQ(server.HeaderRequests(), 1);
    EXPECT_EQ(server.StreamRequests(), 1);
  }
}

// An address with a query and no path, and a fragment: both requests ask for "/" and the query,
// and Host names the server's port, so the recording finishes.
TEST_F(MmshRecordingPeer, RequestsNameThePortAndAPathBeforeTheQuery) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = ShortClip();
  ScriptedMmshServer server(clip, {});
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const int32_t n = AddWmTask("http://" + host + "?clip=1#start");
  Start(n);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(ReadFacts(t.LocalPath).PacketsInFile, clip.Packets.size());
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& r : requests) {
    EXPECT_EQ(r.rfind("GET /?clip=1 HTTP/1.", 0), 0u) << r;
    EXPECT_NE(r.find("\r\nHost: " + host + "\r\n"), std::string::npos) << r;
  }
}

// "$H" or "$C" after the header ends the output with what it holds, and writes nothing of it.
TEST_F(MmshRecordingPeer, AStreamChangeKeepsWhatWasRecorded) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = Clip();
  struct Case {
    const char* Name;
    std::string Extra;
  };
  const Case cases[] = {
      {"stream change", sqtest::MmshChunk('C', "")},
      {"new header", sqtest::MmshChunk('H', clip.Header)},
  };
  const std::string source = sqtest::MakeTempDir("source") + "/clip.asf";
  sqtest::WriteFile(source, clip.PlainFile());
  const uint64_t sourcePlayMs = ReadFacts(source).PlayDurationMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MmshScript s;
    s.ExtraAfter = 40;
    s.Extra = c.Extra;
    ScriptedMmshServer server(clip, s);
    const int32_t n = AddWmTask(server.Url());
    Start(n);
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    const FileFacts f = ReadFacts(t.LocalPath);
    ExpectConsistent(f);
    EXPECT_EQ(f.PacketsInFile, 40u);
    // Nothing of the chunk that ended it is in the file.
    const std::string b = sqtest::ReadFile(t.LocalPath);
    EXPECT_EQ(b.compare(f.HeaderSize, 40 * static_cast<size_t>(clip.PacketSize),
                        clip.PlainFile(), f.HeaderSize, 40 * static_cast<size_t>(clip.PacketSize)),
              0);
    const ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
    EXPECT_EQ(p.Error, "");
    EXPECT_FALSE(p.Counts.empty());
    // The header's play duration is that of the 40 packets, not the source's.
    EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
    EXPECT_GE(f.PlayDurationMs, static_cast<uint64_t>(clip.SendTime(39)));
    EXPECT_LT(f.PlayDurationMs, sourcePlayMs);
  }
}

// The first packet after which the clip has been sent for more than ms (so that a piece that
// ends there is kept), and the first packet past that which shares its send time with the one
// before it.
size_t PacketAfterMs(const MmshClip& clip, int64_t ms) {
  size_t k = 0;
  while (k < clip.Packets.size() && clip.SendTime(k) <= ms) ++k;
  return k;
}
size_t SharedSendTimeAfter(const MmshClip& clip, size_t k) {
  while (k + 1 < clip.Packets.size() && clip.SendTime(k) != clip.SendTime(k - 1)) ++k;
  return k;
}

// ffprobe reads the server's end, a "$E" or a close without one, as the end of the stream: what
// it reads is the source up to there.
TEST(PeerMmshScriptedServer, FfprobeStopsWhereTheServerEnds) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = LongClip();
  ASSERT_FALSE(clip.Counts.empty());
  const size_t early = PacketAfterMs(clip, 8000);
  struct Case {
    const char* Name;
    size_t Sent;
    bool SendEnd;
  };
  const Case cases[] = {
      {"$E early", early, true},
      {"a close early, without $E", early, false},
      {"a close after every packet, without $E", clip.Packets.size(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MmshScript s;
    if (c.Sent < clip.Packets.size()) s.EndAfter = static_cast<int>(c.Sent);
    s.SendEnd = c.SendEnd;
    ScriptedMmshServer server(clip, s);
    const std::string dir = sqtest::MakeTempDir("early");
    std::string head = clip.Header;
    for (size_t k = 0; k < c.Sent; ++k) head += clip.Packets[k];
    sqtest::WriteFile(dir + "/head.asf", head);
    const ProbeCounts want = sqtest::ProbeFile(dir + "/head.asf");
    ASSERT_EQ(want.Error, "");
    ASSERT_EQ(sqtest::RunProgram({ffprobe, "-v", "error", "-count_packets", "-show_entries",
                                  "stream=codec_name,nb_read_packets", "-of", "compact",
                                  "mmsh://127.0.0.1:" + std::to_string(server.Port()) + "/clip.asf"},
                                 "", dir + "/out.txt"),
              0);
    const std::string text = sqtest::ReadFile(dir + "/out.txt");
    for (const auto& [codec, count] : want.Counts) {
      SCOPED_TRACE(codec);
      if (c.Sent == early) EXPECT_LT(count, clip.Counts.at(codec) / 2);
      else EXPECT_EQ(count, clip.Counts.at(codec));
      const size_t at = text.find("codec_name=" + codec + "|nb_read_packets=");
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_NEAR(std::stoi(text.substr(text.find('=', text.find("nb_read_packets", at)) + 1)), count, 1) << text;
    }
  }
}

// An on-demand stream that the server ends ("$E" below the finish rate, or a close without it)
// before every packet its header announced: the recording asks for the rest and finishes with
// every packet; a server that ends early on every connection leaves the task unfinished within
// the attempt limit. A close after every packet ends the recording as a "$E" does.
TEST_F(MmshRecordingPeer, AnEarlyEndOnDemandIsRecordedOnOrLeftUnfinished) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = LongClip();
  ASSERT_FALSE(clip.Counts.empty());
  const size_t early = PacketAfterMs(clip, 8000);
  const size_t shared = SharedSendTimeAfter(clip, early);
  ASSERT_LT(shared + 1, clip.Packets.size()) << "no two packets share a send time";
  const std::string end = sqtest::MmshChunk('E', "");
  struct Case {
    const char* Name;
    MmshScript Script;
    bool Finished;
    int StreamRequests;
    bool Early = true;  // logged as ended early
  };
  std::vector<Case> cases;
  {
    MmshScript s;
    s.EndAfter = static_cast<int>(early);
    cases.push_back({"$E early on the first connection", s, true, 2});
  }
  {
    MmshScript s;
    s.EndAfter = static_cast<int>(shared);
    cases.push_back({"$E between two packets sent at the same time", s, true, 2});
  }
  {
    MmshScript s;
    s.ExtraAfter = static_cast<int>(early);
    s.Extra = end;
    cases.push_back({"$E at the same packet on every connection", s, false, 3});
  }
  {
    MmshScript s;
    s.ExtraAfter = 40;  // a piece too short to keep
    s.Extra = end;
    cases.push_back({"$E after 40 packets on every connection", s, false, 3});
  }
  {
    MmshScript s;
    s.SendEnd = false;
    cases.push_back({"a close without $E after every packet", s, true, 1, false});
  }
  {
    MmshScript s;
    s.SendEnd = false;
    s.EndAfter = static_cast<int>(shared);
    cases.push_back({"a close without $E early on the first connection", s, true, 2});
  }
  {
    MmshScript s;
    s.SendEnd = false;
    s.EndAfter = static_cast<int>(early);
    s.EndEvery = true;
    cases.push_back({"a close without $E at the same packet on every connection", s, false, 3});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedMmshServer server(clip, c.Script);
    const WmRun r = RunToEnd(server.Url());
    ASSERT_TRUE(r.Ended) << Log();
    const DownTaskInfo& t = r.Task;
    const std::string& log = r.Lines;
    // Each connection counts against the attempt limit, the header's included.
    EXPECT_EQ(server.StreamRequests(), c.StreamRequests) << log;
    EXPECT_LE(server.HeaderRequests() + server.StreamRequests(), MaxReConnQuan);
    // "$E" early is the server's early end; a close without it is a network end.
    const char* endLine =
        c.Script.SendEnd ? "The server ended the stream early" : "The connection ended before the server's end";
    EXPECT_EQ(log.find(endLine) != std::string::npos, c.Early) << log;
    if (!c.Finished) {
      EXPECT_NE(t.State, StateValues::Finished) << log;
      EXPECT_FALSE(sqtest::Exists(t.LocalPath));
      continue;
    }
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << log;
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo2"));
    ExpectHoldsThePacketsOf(t.LocalPath, clip, log);
  }
}

// A server that leaves out every 50th packet its header counts (as for a stream the client did
// not select) and ends with "$E": at the finish rate (97 by default, 90) the first streaming
// request finishes the recording with every packet sent, a sound file that ffprobe reads as
// those packets, also when a cut made two parts of it that are joined; at 100 every
// connection ends early and the task stays unfinished within the attempt limit (the header
// request counts), its part kept, as for a server that ends at 27 % every time.
TEST_F(MmshRecordingPeer, TheServersEndFinishesAtTheFinishRate) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = LongClip();
  ASSERT_FALSE(clip.Counts.empty());
  const MmshClip sent = clip.LeavingOut(50);
  ASSERT_GT(clip.Packets.size(), 500u);
  for (const sqtest::WmEndCase& c : sqtest::WmEndCases(false, true)) {
    SCOPED_TRACE(c.Name);
    StreamMediaFinishRate = c.Rate;
    MmshScript s;
    s.LeaveOutEvery = c.LeaveOutEvery;
    if (c.EndAtPercent > 0) s.EndAfter = static_cast<int>(clip.Packets.size()) * c.EndAtPercent / 100;
    s.EndEvery = true;
    if (c.TwoParts) s.CutAfter = static_cast<int>(clip.Packets.size() / 3);
    ScriptedMmshServer server(clip, s);
    const WmRun r = RunToEnd(server.Url());
    ASSERT_TRUE(r.Ended) << Log();
    const DownTaskInfo& t = r.Task;
    const std::string& log = r.Lines;
    if (!c.Finished) {
      EXPECT_NE(t.State, StateValues::Finished) << log;
      EXPECT_FALSE(sqtest::Exists(t.LocalPath));
      EXPECT_TRUE(sqtest::Exists(t.LocalPath + ".kaplo1")) << log;
      EXPECT_EQ(server.HeaderRequests() + server.StreamRequests(), MaxReConnQuan) << log;
      EXPECT_NE(log.find("The server ended the stream early"), std::string::npos) << log;
      continue;
    }
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << log;
    EXPECT_EQ(server.HeaderRequests(), 1);
    EXPECT_EQ(server.StreamRequests(), c.TwoParts ? 2 : 1);
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo2"));
    EXPECT_NE(log.find(sqtest::ServerEndText(sent.Packets.size(), clip.Packets.size())), std::string::npos) << log;
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
    ExpectHoldsThePacketsOf(t.LocalPath, sent, log);
    EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
  }
}

// A cut (the server falls silent) 20 packets before the end of an on-demand stream is recorded
// on from where it broke: the finished file is the whole source.
TEST_F(MmshRecordingPeer, ACutNearTheEndIsRecordedOnToTheEnd) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  // The server sends all it has at once, so the only silence long enough is the drop's.
  GetDataTimeOut = 5;
  const MmshClip& clip = LongClip();
  MmshScript s;
  s.DropAfter = static_cast<int>(clip.Packets.size()) - 20;
  ScriptedMmshServer server(clip, s);
  const int32_t n = AddWmTask(server.Url());
  Start(n);
  ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(server.StreamRequests(), 2) << Log();
  ExpectHoldsThePacketsOf(t.LocalPath, clip, Log());
  EXPECT_EQ(sqtest::AsfFileProblems(ffprobe, t.LocalPath), "");
}

// A live stream that drops goes on in the same file after the reconnect: both passes' packets
// are kept and their times run on.
TEST_F(MmshRecordingPeer, ALiveReconnectAppendsToTheFile) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = Clip();
  // The drop is a silence. The server sends all it has at once, so the only silence long
  // enough is the drop's.
  GetDataTimeOut = 5;
  MmshScript s;
  s.Broadcast = true;
  s.DropAfter = 60;
  ScriptedMmshServer server(clip, s);
  const int32_t n = AddWmTask(server.Url());
  Start(n);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(t.ReadStream().IsLive, 1);
  EXPECT_EQ(server.StreamRequests(), 2);
  const FileFacts f = ReadFacts(t.LocalPath);
  ExpectConsistent(f);
  EXPECT_EQ(f.PacketsInFile, 60 + clip.Packets.size());
  ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
  for (const auto& [codec, count] : clip.Counts) EXPECT_GT(p.Counts[codec], count) << codec;
  // The clip's duration once and the first pass's part of it again, not one pass alone.
  EXPECT_NEAR(p.Duration, clip.SentSeconds(60) + clip.SentSeconds(clip.Packets.size()), 0.5);
  EXPECT_EQ(f.PlayDurationMs, static_cast<uint64_t>(t.Duration));
}

// A live stream whose clock starts again twice (the clip sent three times over): the file's
// times run on across each jump back, so its duration is that of everything recorded.
TEST_F(MmshRecordingPeer, ALiveClockThatJumpsBackKeepsTheRecordedDuration) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = Clip();
  MmshScript s;
  s.Broadcast = true;
  s.Rounds = 3;
  ScriptedMmshServer server(clip, s);
  const int32_t n = AddWmTask(server.Url());
  Start(n);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(t.ReadStream().IsLive, 1);
  const FileFacts f = ReadFacts(t.LocalPath);
  ExpectConsistent(f);
  EXPECT_EQ(f.PacketsInFile, 3 * clip.Packets.size());
  const ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
  for (const auto& [codec, count] : clip.Counts) EXPECT_EQ(p.Counts.at(codec), 3 * count) << codec;
  EXPECT_NEAR(p.Duration, 3 * clip.SentSeconds(clip.Packets.size()), 1.5) << Log();
  EXPECT_EQ(f.PlayDurationMs, static_cast<uint64_t>(t.Duration));
}

// A raw ASF source as a local player serves it: an HTTP reply head, then the plain file. The
// first connection can fall silent after some packets.
class RawAsfSource {
 public:
  RawAsfSource(const MmshClip& clip, int dropAfter)
      : peer_([this, &clip, dropAfter](int fd) {
          sqtest::ReadUntil(fd, "\r\n\r\n");
          const bool drop = dropAfter >= 0 && connections_.fetch_add(1) == 0;
          std::string bytes = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + clip.Header;
          const size_t packets = drop ? static_cast<size_t>(dropAfter) : clip.Packets.size();
          for (size_t k = 0; k < packets; ++k) bytes += clip.Packets[k];
          sqtest::SendAll(fd, bytes);
          // A drop is a silence until the client gives up on it.
          if (drop) sqtest::ReadToClose(fd, 20000);
        }) {}
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(peer_.Port()) + "/" + name;
  }
  int Accepted() const { return peer_.Accepted(); }

 private:
  std::atomic<int> connections_{0};
  sqtest::ScriptedPeer peer_;
};

// A recording over HTTP whose task becomes a raw source (stream kind 6) as its first request goes
// out: one live file with the packets behind the header, completed as Windows Media.
TEST_F(MmshRecordingPeer, ARawSourceRecordsIntoOneLiveFile) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = Clip();
  // A raw source's close is its end: its drop is a silence, and the source sends all it has at
  // once, so the only silence long enough is the drop's.
  GetDataTimeOut = 5;
  for (const int dropAfter : {-1, 60}) {
    SCOPED_TRACE(dropAfter);
    RawAsfSource source(clip, dropAfter);
    const std::string name = dropAfter < 0 ? "tv.asf" : "tv-drop.asf";
    const int32_t n = AddWmTask(source.Url(name));
    SetTaskLogSink([this, n](const TTaskLogLine& l) {
      if (l.Text.rfind("GET ", 0) == 0) {
        std::lock_guard<TCriticalSection> lock(DownTaskLock);
        if (DownTaskInfo* t = TaskAt(n)) t->StreamKind = StreamKindValues::Rtmp;
      }
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
    Start(n);
    ASSERT_TRUE(WaitEnded(n)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(t.StreamKind, StreamKindValues::Rtmp);
    EXPECT_EQ(t.ReadStream().IsLive, 1);
    EXPECT_EQ(t.LocalPath, save_ + name);
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo"));
    const FileFacts f = ReadFacts(t.LocalPath);
    ExpectConsistent(f);
    const ProbeCounts p = sqtest::ProbeFile(t.LocalPath);
    if (dropAfter < 0) {
      EXPECT_EQ(source.Accepted(), 1);
      EXPECT_EQ(f.PacketsInFile, clip.Packets.size());
      for (const auto& [codec, count] : clip.Counts) EXPECT_EQ(p.Counts.at(codec), count) << codec;
      EXPECT_NEAR(p.Duration, clip.SentSeconds(clip.Packets.size()), 0.5);
    } else {
      // The second connection's packets follow the first's, with times behind them.
      EXPECT_EQ(source.Accepted(), 2);
      EXPECT_EQ(f.PacketsInFile, 60 + clip.Packets.size());
      for (const auto& [codec, count] : clip.Counts) EXPECT_GT(p.Counts.at(codec), count) << codec;
      EXPECT_NEAR(p.Duration, clip.SentSeconds(60) + clip.SentSeconds(clip.Packets.size()), 0.5);
    }
    EXPECT_EQ(f.PlayDurationMs, static_cast<uint64_t>(t.Duration));
    log_.clear();
  }
}

// A recording from VLC stopped by the user once it holds 20 seconds of the stream, and a second
// run of the same task that leaves the first file as it was. The waits are for what the recording
// holds, not for the clock: VLC serves in real time, however busy the machine.
TEST_F(MmshRecordingPeer, VlcLiveRecordingStopAndStartAgain) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(cvlc, "cvlc");
  sqtest::VlcMmshPeer vlc;
  ASSERT_EQ(vlc.Start(60), "");
  const int32_t n = AddWmTask(vlc.Url());
  Start(n);
  ASSERT_TRUE(PumpUntil([&] { return Snap(n).Duration >= 20000; }, 300000)) << Log() << vlc.Log();
  PostStopConnection(n, 0, 0);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo first = Snap(n);
  ASSERT_EQ(first.State, StateValues::Finished) << first.StatusText << Log();
  EXPECT_EQ(first.ReadStream().IsLive, 1);
  const std::string firstBytes = sqtest::ReadFile(first.LocalPath);
  ExpectConsistent(ReadFacts(first.LocalPath));
  ProbeCounts p = sqtest::ProbeFile(first.LocalPath);
  EXPECT_GT(p.Counts["wmav2"], 0);
  EXPECT_GT(p.Counts["wmv2"], 0);
  // The file's duration is what the recording held when it was stopped.
  EXPECT_EQ(ReadFacts(first.LocalPath).PlayDurationMs, static_cast<uint64_t>(first.Duration));
  EXPECT_NEAR(p.Duration, static_cast<double>(first.Duration) / 1000.0, 3.0);

  // Started again: a new file beside the first one, which keeps its packets.
  Start(n);
  ASSERT_TRUE(PumpUntil([&] { return Snap(n).ReadStream().PacketsReceived > 20; }, 300000)) << Log();
  PostStopConnection(n, 0, 0);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo second = Snap(n);
  ASSERT_EQ(second.State, StateValues::Finished) << second.StatusText << Log();
  EXPECT_NE(second.LocalPath, first.LocalPath);
  EXPECT_EQ(sqtest::ReadFile(first.LocalPath), firstBytes);
  ExpectConsistent(ReadFacts(second.LocalPath));
  EXPECT_GT(sqtest::ProbeFile(second.LocalPath).Counts["wmav2"], 0);
}

}  // namespace

namespace {

// An on-demand connection that drops within five seconds of its segment's start discards its
// part file and starts the segment again; the recording ends as one part with every packet.
TEST_F(MmshRecordingPeer, AShortOnDemandPassIsDiscardedAndStartedAgain) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = Clip();
  MmshScript s;
  s.CutAfter = 20;
  ScriptedMmshServer server(clip, s);
  const int32_t n = AddWmTask(server.Url());
  Start(n);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(server.StreamRequests(), 2);
  EXPECT_NE(server.LastRequest().find("stream-time=0\r\n"), std::string::npos);
  ASSERT_EQ(t.PartFiles().PartRecs.size(), 2u);
  EXPECT_EQ(t.PartFiles().PartRecs[0].PartDone, 1);
  EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
  EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo2"));
  EXPECT_EQ(sqtest::ProbeFile(t.LocalPath).Counts, clip.Counts);
  const FileFacts f = ReadFacts(t.LocalPath);
  ExpectConsistent(f);
  EXPECT_EQ(f.PacketsInFile, clip.Packets.size());
}

}  // namespace

namespace {

// An on-demand recording recorded in two parts, after a stop by the user and a start again, or
// after the server cut the connection mid-stream: the parts join into one file with every packet of
// the source, byte for byte, and a Simple Index Object per video stream.
TEST_F(MmshRecordingPeer, AnOnDemandRecordingInPartsEndsAsTheSource) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = LongClip();
  ASSERT_FALSE(clip.Counts.empty());
  // A cut between two packets that share their send time: the second one must not be lost.
  const size_t cut = SharedSendTimeAfter(clip, clip.Packets.size() / 3);
  ASSERT_LT(cut + 1, clip.Packets.size()) << "no two packets share a send time";
  const int64_t cutTime = clip.SendTime(cut - 1);
  for (const bool byUser : {true, false}) {
    SCOPED_TRACE(byUser ? "stopped and started again" : "the server cut the connection");
    // The user's stop comes in the server's silence.
    GetDataTimeOut = 120;
    MmshScript s;
    (byUser ? s.DropAfter : s.CutAfter) = static_cast<int>(cut);
    ScriptedMmshServer server(clip, s);
    const int32_t n = AddWmTask(server.Url());
    Start(n);
    if (byUser) {
      ASSERT_TRUE(PumpUntil([&] { return Snap(n).ReadStream().PacketsReceived >= static_cast<int32_t>(cut); }, 60000)) << Log();
      PostStopConnection(n, 0, 0);
      ASSERT_TRUE(WaitEnded(n)) << Log();
      const DownTaskInfo stopped = Snap(n);
      ASSERT_EQ(stopped.State, StateValues::Stopped) << stopped.StatusText << Log();
      ASSERT_EQ(stopped.PartFiles().PartRecs.size(), 1u);
      EXPECT_EQ(stopped.PartFiles().PartRecs[0].PartEnd, cutTime);
      EXPECT_TRUE(sqtest::Exists(stopped.LocalPath + ".kaplo1"));
      // Started again as the task list's start command does: queued as waiting, a resume.
      QueueTaskForStart(n, StateValues::Waiting, false);
    }
    ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
    const DownTaskInfo t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    // The second streaming request asks from the last send time the first part holds.
    EXPECT_EQ(server.StreamTimes(), (std::vector<int64_t>{0, cutTime})) << Log();
    ASSERT_EQ(t.PartFiles().PartRecs.size(), 2u);
    EXPECT_EQ(t.PartFiles().PartsJoined, 2);
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo1"));
    EXPECT_FALSE(sqtest::Exists(t.LocalPath + ".kaplo2"));
    EXPECT_EQ(ExpectHoldsThePacketsOf(t.LocalPath, clip, Log()).IndexObjects, 1);
    EXPECT_EQ(MergeQueue.IndexOf(n), -1);
    EXPECT_EQ(MergingTaskQuan.load(), 0);
  }
}

// A stop by the user 20 packets before the end of an on-demand stream is no finished recording,
// however near the end it came: the task stays stopped with its part, and a start again records
// the rest.
TEST_F(MmshRecordingPeer, AStopNearTheEndIsNoFinishedRecording) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  GetDataTimeOut = 120;
  const MmshClip& clip = LongClip();
  const size_t cut = clip.Packets.size() - 20;
  MmshScript s;
  s.DropAfter = static_cast<int>(cut);
  ScriptedMmshServer server(clip, s);
  const int32_t n = AddWmTask(server.Url());
  Start(n);
  ASSERT_TRUE(PumpUntil([&] { return Snap(n).ReadStream().PacketsReceived >= static_cast<int32_t>(cut); }, 60000))
      << Log();
  PostStopConnection(n, 0, 0);
  ASSERT_TRUE(WaitEnded(n)) << Log();
  const DownTaskInfo stopped = Snap(n);
  ASSERT_EQ(stopped.State, StateValues::Stopped) << stopped.StatusText << Log();
  EXPECT_FALSE(sqtest::Exists(stopped.LocalPath));
  QueueTaskForStart(n, StateValues::Waiting, false);
  ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(server.StreamRequests(), 2) << Log();
  ExpectHoldsThePacketsOf(t.LocalPath, clip, Log());
}

// A reconnect that meets another clip records nothing of it and tries again: the file is the
// source's, from the first part and the part of the connection after.
TEST_F(MmshRecordingPeer, AReconnectServedAnotherClipWritesNothing) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  const MmshClip& clip = LongClip();
  MaxReConnQuan = 6;
  MmshScript s;
  s.CutAfter = static_cast<int>(clip.Packets.size() / 3);
  s.Other = &ShortClip();
  s.OtherOnRequest = 2;
  ScriptedMmshServer server(clip, s);
  const int32_t n = AddWmTask(server.Url());
  Start(n);
  ASSERT_TRUE(WaitEnded(n, 120000)) << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(server.StreamRequests(), 3);
  EXPECT_NE(Log().find(AsfOtherStreamText), std::string::npos) << Log();
  ExpectHoldsThePacketsOf(t.LocalPath, clip, Log());
}

}  // namespace

namespace {

// A header whose sizes are broken is refused as it arrives: no streaming request, no file, a
// log line.
TEST_F(MmshRecordingPeer, AHeaderWithBrokenSizesIsRefusedBeforeAnyData) {
  const MmshClip& clip = ShortClip();
  ASSERT_FALSE(clip.Counts.empty());
  MaxReConnQuan = 1;
  for (const sqtest::AsfHeaderFault& f : sqtest::AsfHeaderFaults(clip.Header)) {
    SCOPED_TRACE(f.Name);
    MmshClip broken = clip;
    broken.Header = f.Header;
    ScriptedMmshServer server(broken, {});
    const std::string log = RunRefused(server.Url());
    EXPECT_GE(server.HeaderRequests(), 1);
    EXPECT_EQ(server.StreamRequests(), 0);
    EXPECT_NE(log.find("file is invalid or Corrupted"), std::string::npos) << log;
  }
}

}  // namespace

namespace {

// Part files cut by hand from the ffmpeg clip, joined as a recording's parts would be (records
// from the send time behind the packet before the first to that of the last): what joins is the source as ffprobe
// reads it, each packet once and in order; what cannot be joined leaves the parts as they were.
struct ClipPiece {
  int From;  // packets [From, To) of the clip
  int To;
  std::string Header;  // in front of the packets (the head)
  bool Missing = false;
};

struct ClipParts {
  TAsfJoinRequest Req;
  std::vector<std::string> Bytes;  // of each piece, "" when missing
};

ClipParts CutClip(const MmshClip& clip, const std::vector<ClipPiece>& pieces) {
  ClipParts c;
  c.Req.LocalPath = sqtest::MakeTempDir("cut") + "/clip.wmv";
  c.Req.PacketSize = static_cast<uint32_t>(clip.PacketSize);
  c.Req.ReceivedPackets = static_cast<int64_t>(clip.Packets.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const ClipPiece& piece = pieces[i];
    TDownPartInfo p;
    p.PartID = static_cast<int32_t>(i) + 1;
    // A connection asks from the time behind the packet before its first one.
    p.PartStart = piece.From == 0 ? 0 : static_cast<int32_t>(clip.SendTime(static_cast<size_t>(piece.From - 1))) + 1;
    p.PartEnd = static_cast<int32_t>(clip.SendTime(static_cast<size_t>(piece.To - 1)));
    c.Req.Parts.push_back(p);
    std::string bytes = piece.Header;
    for (int k = piece.From; k < piece.To; ++k) bytes += clip.Packets[static_cast<size_t>(k)];
    c.Bytes.push_back(piece.Missing ? "" : bytes);
    if (!piece.Missing) sqtest::WriteFile(c.Req.LocalPath + ".kaplo" + std::to_string(p.PartID), bytes);
  }
  return c;
}

// The joined file is the source: the same packets behind a header that tells the truth.
void ExpectTheSource(const MmshClip& clip, const std::string& path) {
  const FileFacts f = ReadFacts(path);
  ExpectConsistent(f);
  EXPECT_EQ(f.PacketsInFile, clip.Packets.size());
  const std::string joined = sqtest::ReadFile(path);
  const std::string source = clip.PlainFile();
  EXPECT_TRUE(joined.compare(f.HeaderSize, source.size() - f.HeaderSize, source, f.HeaderSize) == 0);
  const ProbeCounts p = sqtest::ProbeFile(path);
  EXPECT_EQ(p.Error, "");
  EXPECT_EQ(p.Counts, clip.Counts);
}

TEST(PeerAsfJoin, PartsCutFromTheClipJoinIntoTheSource) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = LongClip();
  ASSERT_FALSE(clip.Counts.empty());
  const int total = static_cast<int>(clip.Packets.size());
  ASSERT_GT(total, 700);  // an overlap longer than 501 packets fits
  const std::string& h = clip.Header;
  const int a = total / 3;
  const int b = 2 * total / 3;
  struct Case {
    const char* Name;
    std::vector<ClipPiece> Pieces;
    TAsfJoinStatus Want;
  };
  std::vector<Case> cases = {
      {"overlapping parts", {{0, a + 4, h}, {a, b + 2, ""}, {b - 3, total, ""}}, TAsfJoinStatus::Joined},
      {"parts in the order 2, 1", {{a, total, ""}, {0, a, h}}, TAsfJoinStatus::Joined},
      {"an overlap of 600 packets", {{0, total - 100, h}, {total - 700, total, ""}}, TAsfJoinStatus::Joined},
      {"a part inside the output", {{0, b, h}, {a / 2, a, ""}, {a, total, ""}}, TAsfJoinStatus::Joined},
      {"a missing part file", {{0, a, h}, {a, b, "", true}, {b, total, ""}}, TAsfJoinStatus::PartMissing},
      {"a middle part without a record", {{0, a, h}, {b, total, ""}}, TAsfJoinStatus::PartGap},
      {"a head part without a header", {{0, a, ""}, {a, total, ""}}, TAsfJoinStatus::HeadWithoutHeader},
  };
  const std::vector<sqtest::AsfHeaderFault> faults = sqtest::AsfHeaderFaults(h);
  for (const sqtest::AsfHeaderFault& f : faults)
    cases.push_back({f.Name, {{0, a, f.Header}, {a, total, ""}}, TAsfJoinStatus::HeadWithoutHeader});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const ClipParts parts = CutClip(clip, c.Pieces);
    const TAsfJoinResult r = JoinAsfPartFiles(parts.Req);
    ASSERT_EQ(r.Status, c.Want) << r.Text;
    if (!r.Ok()) {
      for (size_t i = 0; i < c.Pieces.size(); ++i) {
        if (c.Pieces[i].Missing) continue;
        EXPECT_TRUE(sqtest::ReadFile(parts.Req.LocalPath + ".kaplo" + std::to_string(i + 1)) == parts.Bytes[i]) << i;
      }
      continue;
    }
    EXPECT_EQ(r.Packets, clip.Packets.size());
    EXPECT_EQ(r.Padding, 0u);
    ExpectTheSource(clip, r.OutputPath);
  }
}

// A join cut off (the program ended in it) left the head longer, perhaps inside a packet; the
// same join again gives the file one join gives.
TEST(PeerAsfJoin, AJoinAgainAfterABreakGivesTheSameFile) {
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  const MmshClip& clip = LongClip();
  ASSERT_FALSE(clip.Counts.empty());
  const int total = static_cast<int>(clip.Packets.size());
  const std::vector<ClipPiece> pieces = {
      {0, total / 4 + 3, clip.Header}, {total / 4, total / 2 + 5, ""}, {total / 2, total, ""}};
  const ClipParts first = CutClip(clip, pieces);
  const TAsfJoinResult once = JoinAsfPartFiles(first.Req);
  ASSERT_TRUE(once.Ok()) << once.Text;
  const std::string want = sqtest::ReadFile(once.OutputPath);
  const size_t hs = clip.Header.size();
  const size_t ps = static_cast<size_t>(clip.PacketSize);
  const size_t cuts[] = {(static_cast<size_t>(total) / 3) * ps, (static_cast<size_t>(total) * 2 / 3) * ps + ps / 2,
                         static_cast<size_t>(total) * ps};
  for (const size_t cut : cuts) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes of packets");
    const ClipParts again = CutClip(clip, pieces);
    sqtest::WriteFile(again.Req.LocalPath + ".kaplo1", clip.Header + want.substr(hs, cut));
    const TAsfJoinResult r = JoinAsfPartFiles(again.Req);
    ASSERT_TRUE(r.Ok()) << r.Text;
    EXPECT_TRUE(sqtest::ReadFile(r.OutputPath) == want) << "the file differs";
    ExpectTheSource(clip, r.OutputPath);
  }
  // The finished file itself, joined again before its rename.
  const ClipParts again = CutClip(clip, pieces);
  sqtest::WriteFile(again.Req.LocalPath + ".kaplo1", want);
  const TAsfJoinResult r = JoinAsfPartFiles(again.Req);
  ASSERT_TRUE(r.Ok()) << r.Text;
  EXPECT_TRUE(sqtest::ReadFile(r.OutputPath) == want) << "the file differs";
}

}  // namespace
