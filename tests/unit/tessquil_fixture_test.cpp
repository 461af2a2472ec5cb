// Captures kept as files (tests/fixtures/capture, made once with tcpdump by make_fixtures.sh),
// read through the capture library's own reading path, then judged by the main window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/address_intake.h"
#include "makerlibs/tessquil/pcap_session.h"
#include "platform/capture_records.h"
#include "stations/capture_tables.h"
#include "task_flow_fixture.h"
#include "tasks/task_table.h"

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

// The records as the main window takes them: the capture tables decide which become tasks.
class TessquilFixtureIntake : public sqtest::TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    FillCaptureTables();
  }
  void TearDown() override {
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
