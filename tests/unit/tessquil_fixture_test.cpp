// Captures kept as files (tests/fixtures/capture, made once with tcpdump by make_fixtures.sh),
// read through the capture library's own reading path, then judged by the main window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/address_intake.h"
#include "capture_frames.h"
#include "makerlibs/tessquil/pcap_session.h"
#include "platform/capture_records.h"
#include "stations/capture_tables.h"
#include "task_flow_fixture.h"
#include "tasks/options.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace {

const std::string kHttpFixture = std::string(SQ_FIXTURE_DIR) + "/capture/http_media.pcap";
const std::string kRtmpFixture = std::string(SQ_FIXTURE_DIR) + "/capture/rtmp_play.pcap";

struct Record {
  int32_t code;
  std::string bytes;
};

std::vector<Record> ReadFixture(const std::string& path, const std::string& ignored = "",
                                tessquil::CaptureWatch::Recorder recorder = {}) {
  std::vector<Record> out;
  tessquil::CaptureWatch watch([&out](int32_t code, const std::string& rec) { out.push_back({code, rec}); });
  watch.SetIgnoredHosts(ignored);
  watch.SetRecorder(std::move(recorder));
  tessquil::PcapSession session;
  std::string error;
  EXPECT_TRUE(session.OpenFile(path, error)) << error;
  EXPECT_TRUE(session.Run(watch, error)) << error;
  return out;
}

TEST(TessquilFixtures, EveryAnsweredRequestIsReportedWithItsReply) {
  const std::vector<Record> recs = ReadFixture(kHttpFixture);
  struct Want {
    const char* path;
    int32_t port;
    const char* host;
    const char* type;
    const char* referer;
    const char* name;
    const char* location;
  } want[] = {
      {"/media/clip.mp4", 18080, "127.0.0.1:18080", "video/mp4", "http://page.test/watch", "", ""},
      {"/media/page.html", 18080, "127.0.0.1:18080", "text/html", "http://page.test/watch", "", ""},
      {"/media/pic.jpg", 18080, "127.0.0.1:18080", "image/jpeg", "", "", ""},
      {"/media/anim.swf", 18080, "127.0.0.1:18080", "application/x-shockwave-flash", "", "", ""},
      {"/old.flv", 18080, "127.0.0.1:18080", "text/html", "", "", "http://127.0.0.1:18080/media/clip.flv"},
      {"/media/get.php?id=7", 18080, "127.0.0.1:18080", "application/octet-stream", "", "tune.mp3", ""},
      {"/media/clip.flv", 18080, "cdn.ads.example:18080", "video/x-flv", "", "", ""},
      {"/stream", 18081, "127.0.0.1:18081", "ICY", "", "", ""},
  };
  ASSERT_EQ(recs.size(), std::size(want));
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    ASSERT_EQ(recs[i].code, CopyDataCode::CapturedHttp);
    ASSERT_EQ(recs[i].bytes.size(), CapturedHttpRecordSize);
    TCapturedHttpRequest h;
    ASSERT_TRUE(ParseCapturedHttpRequest(recs[i].bytes, h));
    EXPECT_EQ(h.Path, want[i].path);
    EXPECT_EQ(h.Host, want[i].host);
    EXPECT_EQ(h.Port, want[i].port);
    EXPECT_EQ(h.ContentType, want[i].type);
    EXPECT_EQ(h.Referer, want[i].referer);
    EXPECT_EQ(h.Name, want[i].name);
    EXPECT_EQ(ReadRecordText(recs[i].bytes, CapturedHttpField::Text.Offset, CapturedHttpField::Text.Width),
              want[i].location);
  }
  // The advertising host's request is left out when its site is ignored.
  EXPECT_EQ(ReadFixture(kHttpFixture, "ads.example\n").size(), std::size(want) - 1);
}

TEST(TessquilFixtures, RtmpConnectAndPlayMakeOneStreamRecord) {
  const std::vector<Record> recs = ReadFixture(kRtmpFixture);
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_EQ(recs[0].code, CopyDataCode::CapturedRtmp);
  TCapturedRtmpStream r;
  ASSERT_TRUE(ParseCapturedRtmpStream(recs[0].bytes, r));
  EXPECT_EQ(r.StreamUrl, "rtmp://127.0.0.1:18082/vod");
  EXPECT_EQ(r.PlayPath, "mp4:clips/clip.mp4");
  EXPECT_EQ(r.SwfUrl, "http://player.test/p.swf");
  EXPECT_EQ(r.PageUrl, "http://page.test/show");
  EXPECT_EQ(r.FileName, "clip.flv");
  EXPECT_EQ(r.Live, 0);
  EXPECT_EQ(r.RecordFlag, 0);
  EXPECT_EQ(r.CaptureID, 0);
}

TEST(TessquilFixtures, ARecordedStreamCarriesTheRecordFlagAndItsCaptureId) {
  // What the recorder was given (its connect and play live only during the call).
  struct Asked {
    tessquil::RtmpStreamFound Found;
    std::string App, PlayPath;
  };
  std::vector<Asked> asked;
  int32_t answer = 0;
  auto recorder = [&](const tessquil::RtmpStreamFound& s) {
    asked.push_back({s, s.Connect->App, s.Play->PlayPath});
    return answer;
  };
  for (int32_t id : {0, 41}) {
    SCOPED_TRACE(id);
    asked.clear();
    answer = id;
    const std::vector<Record> recs = ReadFixture(kRtmpFixture, "", recorder);
    ASSERT_EQ(recs.size(), 1u);
    TCapturedRtmpStream r;
    ASSERT_TRUE(ParseCapturedRtmpStream(recs[0].bytes, r));
    EXPECT_EQ(r.RecordFlag, id > 0 ? 1 : 0);
    EXPECT_EQ(r.CaptureID, id);
    // What the recorder needs to connect by itself.
    ASSERT_EQ(asked.size(), 1u);
    const tessquil::RtmpStreamFound& f = asked[0].Found;
    EXPECT_EQ(f.Server, "127.0.0.1");
    EXPECT_FALSE(f.V6);
    EXPECT_EQ(f.ServerPort, 18082);
    EXPECT_EQ(f.ClientPort, 36678);  // the player's: the library knows its own connections by it
    EXPECT_EQ(f.Host, "127.0.0.1:18082");
    EXPECT_EQ(f.Url, "rtmp://127.0.0.1:18082/vod");
    EXPECT_EQ(asked[0].App, "vod");
    EXPECT_EQ(asked[0].PlayPath, "mp4:clips/clip.mp4");
    EXPECT_EQ(f.FileName, "clip.flv");
  }
  // A stream of an ignored host is neither reported nor offered for recording.
  asked.clear();
  EXPECT_TRUE(ReadFixture(kRtmpFixture, "127.0.0.1\n", recorder).empty());
  EXPECT_TRUE(asked.empty());
}

TEST(TessquilFixtures, AFileThatIsNoCaptureIsRefused) {
  tessquil::PcapSession session;
  std::string error;
  EXPECT_FALSE(session.OpenFile(std::string(SQ_FIXTURE_DIR) + "/capture/make_fixtures.sh", error));
  EXPECT_FALSE(error.empty());
  tessquil::CaptureWatch watch(nullptr);
  EXPECT_FALSE(session.Run(watch, error));
}

// A capture file (Ethernet link type) holding the given frames.
std::string PcapFileOf(const std::vector<std::string>& frames) {
  auto le = [](std::string& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string f;
  le(f, 0xA1B2C3D4, 4);
  le(f, 2, 2);
  le(f, 4, 2);
  le(f, 0, 4);
  le(f, 0, 4);
  le(f, 262144, 4);
  le(f, 1, 4);  // Ethernet
  for (const std::string& frame : frames) {
    le(f, 1, 4);
    le(f, 0, 4);
    le(f, static_cast<uint32_t>(frame.size()), 4);
    le(f, static_cast<uint32_t>(frame.size()), 4);
    f += frame;
  }
  return f;
}

// The kernel filter passes what the watch reads and keeps bulk data and bare acknowledgements
// out of the capture buffer.
TEST(TessquilFilter, OpensEndsHeadsAndSmallSegmentsPass) {
  using namespace sqtest;
  constexpr uint8_t Syn = 0x02, Fin = 0x01, Rst = 0x04, Ack = 0x10, Psh = 0x08;
  const std::string bulk(20000, 'x');
  struct Case {
    const char* Name;
    uint8_t Flags;
    std::string Payload;
    bool Kept;
  };
  const Case cases[] = {
      {"a connection's open", Syn, "", true},
      {"its answer", Syn | Ack, "", true},
      {"its end", Fin | Ack, "", true},
      {"a reset", Rst, "", true},
      {"a bare acknowledgement", Ack, "", false},
      {"three bytes", Psh | Ack, "abc", true},
      {"an RTMP client's commands", Psh | Ack, std::string(3073, '\x03'), true},
      {"bulk data", Ack, bulk, false},
      {"bulk data after the kept size", Ack, std::string(tessquil::MaxKeptPacket - 40 + 1, 'x'), false},
      {"a GET request's head", Psh | Ack, "GET " + bulk, true},
      {"a HEAD request's head", Psh | Ack, "HEAD " + bulk, true},
      {"a reply's head", Psh | Ack, "HTTP/1.1 200 OK\r\n" + bulk, true},
      {"an ICY reply's head", Psh | Ack, "ICY 200 OK\r\n" + bulk, true},
      {"a POST request", Psh | Ack, "POST " + bulk, false},
  };
  const std::string dir = MakeTempDir("filter");
  for (const Case& c : cases) {
    for (const bool v6 : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (v6 ? " over IPv6" : " over IPv4"));
      const std::string tcp = TcpHeader(40000, 80, 1000, c.Flags) + c.Payload;
      const std::string frame =
          v6 ? EthernetFrame(Ipv6Packet(1, 9, tcp), true) : EthernetFrame(Ipv4Packet(kClientIp, kServerIp, tcp));
      const std::string path = dir + "/one.pcap";
      WriteFile(path, PcapFileOf({frame}));
      tessquil::CaptureWatch watch(nullptr);
      tessquil::PcapSession session;
      std::string error;
      ASSERT_TRUE(session.OpenFile(path, error)) << error;
      ASSERT_TRUE(session.Run(watch, error)) << error;
      EXPECT_EQ(watch.Counts().Frames, c.Kept ? 1u : 0u);
    }
  }
}

TEST(TessquilFilter, DroppedPacketsAreReportedAtOnceThenAtMostEveryTenSeconds) {
  struct Step {
    uint32_t Kernel;  // the kernel's count
    double Now;
    bool Due;
    uint64_t Total;
  };
  const Step steps[] = {
      {0, 0, false, 0},            // nothing dropped
      {5, 1, true, 5},             // the first drop at once
      {9, 2, false, 9},            // more within ten seconds: later
      {9, 10.5, false, 9},
      {9, 11, true, 9},            // ten seconds after the last report
      {9, 40, false, 9},           // no more drops: nothing to say
      {0xFFFFFFFEu, 41, true, 0xFFFFFFFEull},
      {3, 60, true, 0x100000003ull},  // the kernel's 32-bit count wrapped
  };
  tessquil::DroppedPackets drops;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Now);
    EXPECT_EQ(drops.Update(s.Kernel, s.Now), s.Due);
    EXPECT_EQ(drops.Total(), s.Total);
  }
  EXPECT_FALSE(drops.Final());  // all of it reported
  EXPECT_FALSE(drops.Update(10, 61));
  EXPECT_TRUE(drops.Final());   // what came since the last report
  EXPECT_EQ(drops.Total(), 0x10000000Aull);
  EXPECT_FALSE(drops.Final());
  EXPECT_EQ(tessquil::DroppedPacketsText("lo", 1),
            "Capture on lo: 1 packet dropped (the capture buffer was full); requests or streams may have been missed");
  EXPECT_EQ(tessquil::DroppedPacketsText("eth0", 12).substr(0, 29), "Capture on eth0: 12 packets d");
}

// The records as the main window takes them: the capture tables decide which become tasks.
class TessquilFixtureIntake : public sqtest::TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    FillCaptureTables();
    // The built-in list, whatever an earlier test in this process left.
    keepExt_ = RipAutoFileExt.Get();
    RipAutoFileExt = DefaultRipAutoFileExt;
  }
  void TearDown() override {
    RipAutoFileExt = keepExt_;
    ClearCaptureTables();
    TaskFlowTest::TearDown();
  }
  void Deliver(const std::vector<Record>& recs) {
    for (const Record& r : recs) {
      TMessage m;
      m.Msg = WM_COPYDATA;
      m.WParam = r.code;
      m.Payload = r.bytes;
      int64_t result = 0;
      ASSERT_TRUE(intake_.HandleMessage(m, result));
    }
  }
  std::vector<std::string> Addresses() {
    std::vector<std::string> out;
    for (int32_t n = 1; n <= DownTaskQuan; ++n) out.push_back(TaskAt(n)->SourceURL);
    return out;
  }
  TAddressIntake intake_;
  std::string keepExt_;
};

TEST_F(TessquilFixtureIntake, TheTablesPickTheMediaRequests) {
  const std::vector<Record> recs = ReadFixture(kHttpFixture, CaptureIgnoredHostsText() + "ads.example\n");
  Deliver(recs);
  Deliver(recs);  // reported twice: still one task each
  // Not tasks: the page and the picture (not wanted), the ".swf" (wanted, but neither its type
  // nor ".SWF" is kept), the ignored advertising host (not reported).
  EXPECT_EQ(Addresses(), (std::vector<std::string>{
                             "http://127.0.0.1:18080/media/clip.mp4",     // its type's flag
                             "http://127.0.0.1:18080/old.flv",            // ".FLV" is kept
                             "http://127.0.0.1:18080/media/get.php?id=7",  // its reported name's ".mp3"
                             "http://127.0.0.1:18081/stream",              // "ICY"
                         }));
  ASSERT_EQ(DownTaskQuan, 4);
  EXPECT_EQ(TaskAt(1)->Headers().Referer, "http://page.test/watch");
  EXPECT_EQ(TaskAt(1)->Headers().UserAgent, "");
  EXPECT_EQ(TaskAt(4)->Headers().UserAgent, "WinampMPEG/5.0");
  EXPECT_EQ(TaskAt(4)->Headers().Referer, "");
  for (int32_t n = 1; n <= DownTaskQuan; ++n) EXPECT_EQ(TaskAt(n)->CategoryKey, "30");
  // Queued at the head, newest first.
  EXPECT_EQ(WaitingTasks.Snapshot().front(), "4");
}

TEST_F(TessquilFixtureIntake, RipSwfKeepsTheSwfRequest) {
  const std::string keep = RipAutoFileExt.Get();
  RipAutoFileExt = keep + ".SWF ";
  Deliver(ReadFixture(kHttpFixture));
  RipAutoFileExt = keep;
  bool swf = false;
  for (const std::string& a : Addresses()) swf = swf || a == "http://127.0.0.1:18080/media/anim.swf";
  EXPECT_TRUE(swf);
}

TEST_F(TessquilFixtureIntake, TheRtmpStreamBecomesATaskWithItsName) {
  Deliver(ReadFixture(kRtmpFixture));
  ASSERT_EQ(DownTaskQuan.load(), 1);
  const DownTaskInfo* t = TaskAt(1);
  // The client sent no objectEncoding.
  EXPECT_EQ(t->SourceURL,
            "rtmp://127.0.0.1:18082/vod<playpath>mp4:clips/clip.mp4 <swfUrl>http://player.test/p.swf "
            "<pageUrl>http://page.test/show <objectEncoding>");
  EXPECT_EQ(t->FileName, "clip.flv");
  EXPECT_EQ(t->ReadStream().RecordFlag, 0);
  EXPECT_EQ(t->ReadStream().IsLive, 0);
}

}  // namespace
