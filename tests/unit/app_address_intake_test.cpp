#include <gtest/gtest.h>

#include <cstring>

#include "actions/add_task.h"
#include "app/shell/address_intake.h"
#include "app/shell/main_window_globals.h"
#include "engine/task_log.h"
#include "task_flow_fixture.h"
#include "test_env.h"
#include "tasks/outside_sites.h"
#include "tasks/pending_addresses.h"
#include "tasks/task_lookups.h"

namespace {

using sqtest::TaskFlowTest;

// A record of `size` zero bytes with fields written at their offsets.
struct Record {
  std::string bytes;
  explicit Record(size_t size) : bytes(size, '\0') {}
  Record& Int(size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((uint32_t(v) >> (8 * i)) & 0xFF);
    return *this;
  }
  // Text without its zero when it fills the width.
  Record& Text(size_t at, const std::string& s) {
    std::memcpy(&bytes[at], s.data(), s.size());
    return *this;
  }
};

Record HttpRecord(int32_t port, const std::string& host, const std::string& path,
                  const std::string& type = "", const std::string& name = "") {
  Record r(CapturedHttpRecordSize);
  r.Int(0, port).Text(12, host).Text(312, path).Text(1612, type).Text(1812, "http://ref/").Text(2312, name);
  return r;
}

TEST(AppIntakeRecords, FixedTextFieldsAreCutAtZeroWidthOrDataEnd) {
  struct Case {
    const char* what;
    std::string data;
    size_t offset, width;
    const char* want;
  } cases[] = {
      {"terminated", std::string("ab\0cd", 5), 0, 5, "ab"},
      {"blanks trimmed", std::string("  ab \0", 6), 0, 6, "ab"},
      {"no terminator: cut at the width", "abcdefgh", 2, 3, "cde"},
      {"field runs past the data", "abcdef", 4, 10, "ef"},
      {"field starts past the data", "abc", 5, 4, ""},
      {"empty field", std::string(4, '\0'), 0, 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadRecordText(c.data, c.offset, c.width), c.want) << c.what;
  EXPECT_EQ(ReadRecordInt32(std::string("\x01\x02\x00\x80", 4), 0), int32_t(0x80000201u));
  EXPECT_EQ(ReadRecordInt32("abc", 0), 0);
  EXPECT_EQ(ReadRecordInt32("abcd", 1), 0);
}

TEST(AppIntakeRecords, ShortRecordsAreRefusedAndLongFieldsCut) {
  // One byte short of each record: refused.
  TCapturedHttpRequest h;
  TCapturedRtmpStream r;
  TRecordingStatus s;
  THandOverBlock b;
  EXPECT_FALSE(ParseCapturedHttpRequest(std::string(CapturedHttpRecordSize - 1, 'x'), h));
  EXPECT_FALSE(ParseCapturedRtmpStream(std::string(CapturedRtmpRecordSize - 1, 'x'), r));
  EXPECT_FALSE(ParseRecordingStatus(std::string(RecordingStatusRecordSize - 1, 'x'), s));
  EXPECT_FALSE(ParseHandOverBlock(std::string(HandOverBlockSize - 1, 'x'), b));
  EXPECT_FALSE(ParseCapturedHttpRequest("", h));

  // Every field without its zero: each is cut at its own width, none runs into the next.
  Record full(CapturedHttpRecordSize);
  full.Text(12, std::string(300, 'h')).Text(312, std::string(1300, 'p')).Text(1612, std::string(200, 't'));
  full.Text(1812, std::string(500, 'r')).Text(2312, std::string(500, 'n')).Text(2812, std::string(100, 'z'));
  ASSERT_TRUE(ParseCapturedHttpRequest(full.bytes, h));
  EXPECT_EQ(h.Host, std::string(300, 'h'));
  EXPECT_EQ(h.Path, std::string(1300, 'p'));
  EXPECT_EQ(h.ContentType, std::string(200, 't'));
  EXPECT_EQ(h.Referer, std::string(500, 'r'));
  EXPECT_EQ(h.Name, std::string(500, 'n'));

  Record st(RecordingStatusRecordSize);
  st.Int(0, 2).Int(4, 4).Int(8, 7).Text(16, std::string(300, 's'));
  ASSERT_TRUE(ParseRecordingStatus(st.bytes + "trailing", s));
  EXPECT_EQ(s.Kind, 2);
  EXPECT_EQ(s.Level, 4);
  EXPECT_EQ(s.Task, 7);
  EXPECT_EQ(s.Text, std::string(300, 's'));

  Record blk(HandOverBlockSize);
  blk.Text(0, std::string(500, 'u')).Text(500, "ref");
  ASSERT_TRUE(ParseHandOverBlock(blk.bytes, b));
  EXPECT_EQ(b.Url, std::string(500, 'u'));
  EXPECT_EQ(b.Referer, "ref");
}

TEST(AppIntakeRecords, CapturedHttpAddresses) {
  const std::string programHost = VideoSiteHost;  // put back at the end for the other tests
  VideoSiteHost = "video.test";
  struct Case {
    const char* what;
    int32_t port;
    const char* host;
    const char* path;
    const char* want;
  } cases[] = {
      {"port 80 never shown", 80, "h.test", "/a.mp3", "http://h.test/a.mp3"},
      {"other port added", 8080, "h.test", "/a.mp3", "http://h.test:8080/a.mp3"},
      {"host names the port already", 8080, "h.test:8080", "/a.mp3", "http://h.test:8080/a.mp3"},
      {"the path keeps its escapes but those of unreserved characters", 80, "h.test",
       "/a%2Fb%3Fc%3Dd%25%7E%2D.flv?x=%26", "http://h.test/a%2Fb%3Fc%3Dd%25~-.flv?x=%26"},
      {"reserved escapes of the host decoded", 8080, "h%2Etest%3A8080", "/a.mp3", "http://h.test:8080/a.mp3"},
      {"video range cut up to its &", 80, "video.test", "/v?id=1&range=0-99&x=2",
       "http://video.test/v?id=1&x=2"},
      {"video range without & kept", 80, "video.test", "/v?id=1&range=0-99",
       "http://video.test/v?id=1&range=0-99"},
      {"range elsewhere kept", 80, "other.test", "/v?range=1-2&x=1", "http://other.test/v?range=1-2&x=1"},
  };
  for (const Case& c : cases) {
    TCapturedHttpRequest r;
    ASSERT_TRUE(ParseCapturedHttpRequest(HttpRecord(c.port, c.host, c.path).bytes, r)) << c.what;
    EXPECT_EQ(CapturedHttpAddress(r), c.want) << c.what;
  }
  VideoSiteHost.clear();
  TCapturedHttpRequest r;
  ASSERT_TRUE(ParseCapturedHttpRequest(HttpRecord(80, "video.test", "/v?range=1-2&x=1").bytes, r));
  EXPECT_EQ(CapturedHttpAddress(r), "http://video.test/v?range=1-2&x=1") << "no host set: no cut";
  VideoSiteHost = programHost;
}

TEST(AppIntakeRecords, CapturedRtmpAddressAndSafeFileName) {
  struct Case {
    const char* name;
    const char* want;
  } names[] = {
      {"clip.flv", "clip.flv"},
      {"../../.bashrc", "bashrc"},  // never hidden
      {"../.38 Special.flv", "38 Special.flv"},
      {"/etc/passwd", "passwd"},
      {"..", ""},
      {"dir\\x.flv", "x.flv"},
      {"a\x01\x1f" "b.flv", "ab.flv"},
  };
  for (const Case& c : names) {
    Record rec(CapturedRtmpRecordSize);
    rec.Int(4, 0x101).Int(8, 3).Int(12, 9);
    rec.Text(16, "rtmp://h.test/app").Text(1016, "mp4:x").Text(1516, "http://h.test/p.swf");
    rec.Text(2516, "http://h.test/page").Text(3016, "3").Text(3316, c.name);
    TCapturedRtmpStream r;
    ASSERT_TRUE(ParseCapturedRtmpStream(rec.bytes, r));
    EXPECT_EQ(r.FileName, c.want) << c.name;
    EXPECT_EQ(r.Live, 1);
    EXPECT_EQ(r.RecordFlag, 3);
    EXPECT_EQ(r.CaptureID, 9);
    EXPECT_EQ(CapturedRtmpAddress(r),
              "rtmp://h.test/app<playpath>mp4:x <swfUrl>http://h.test/p.swf <pageUrl>"
              "http://h.test/page <objectEncoding>3");
  }
}

// The capture library hands over a reply's file name and a stream's name with no character set:
// they are read as the HTTP driver reads a reply's name, valid UTF-8 as it stands and any other
// byte as its Windows-1252 character, and a stream's name keeps no control character.
TEST(AppIntakeRecords, CapturedNamesAreReadAsUtf8) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  } cases[] = {
      {"Windows-1252 bytes", "caf\xE9 \x96 cr\xE8me.flv", "caf\xC3\xA9 \xE2\x80\x93 cr\xC3\xA8me.flv"},
      {"UTF-8 as it stands", "caf\xC3\xA9 \xE2\x80\x93 cr\xC3\xA8me.flv", "caf\xC3\xA9 \xE2\x80\x93 cr\xC3\xA8me.flv"},
      {"both in one name", "\xC3\xA9t\xE9.flv", "\xC3\xA9t\xC3\xA9.flv"},
      {"a stray lead byte", "a\xC3.flv", "a\xC3\x83.flv"},
  };
  for (const Case& c : cases) {
    TCapturedHttpRequest h;
    ASSERT_TRUE(ParseCapturedHttpRequest(HttpRecord(80, "h.test", "/a.flv", "video/x-flv", c.in).bytes, h));
    EXPECT_EQ(h.Name, c.want) << c.what;
    Record rec(CapturedRtmpRecordSize);
    rec.Text(16, "rtmp://h.test/app").Text(1016, "x").Text(3316, c.in);
    TCapturedRtmpStream r;
    ASSERT_TRUE(ParseCapturedRtmpStream(rec.bytes, r));
    EXPECT_EQ(r.FileName, c.want) << c.what;
  }
  // Bytes that Windows-1252 leaves without a character, and C1 controls written as UTF-8, leave
  // no control character in the stream's name.
  for (const char* in : {"a\x81\x8D\x8F\x90\x9D" "b.flv", "a\xC2\x85\xC2\x9F" "b.flv", "a\xC2\x80" "b.flv"}) {
    Record rec(CapturedRtmpRecordSize);
    rec.Text(16, "rtmp://h.test/app").Text(1016, "x").Text(3316, in);
    TCapturedRtmpStream r;
    ASSERT_TRUE(ParseCapturedRtmpStream(rec.bytes, r));
    EXPECT_EQ(r.FileName, "ab.flv") << in;
  }
}

TEST(AppIntakeRecords, ClipboardAndPlainAddressRules) {
  struct Case {
    const char* text;
    bool clip, plain;
  } cases[] = {
      {"mms://h/a", true, true},       {"HTTP://h/a", true, true},   {" http://h/a", false, false},
      {"ftp://", false, true},         {"rtmp://h/a", false, true},  {"https://h/a", false, false},
      {"rtmpe://h/a", false, true},    {"pnm://h/x", true, true},    {"file:///etc", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsClipboardAddress(c.text), c.clip) << c.text;
    EXPECT_EQ(IsPlainAddressScheme(c.text), c.plain) << c.text;
  }
}

TEST(AppIntakeRecords, AddressListOfASecondStart) {
  EXPECT_EQ(DecodeAddressList(EncodeAddressList({"http://a/1", "  http://a/2  ", "", "ftp://b/"})),
            (std::vector<std::string>{"http://a/1", "http://a/2", "ftp://b/"}));
  // A control byte inside a line is the address's own (the family escapes or refuses it); one at
  // an end is trimmed as a blank is.
  EXPECT_EQ(DecodeAddressList(std::string("http://a/\x01x\nhttp://ok/\r\n\thttp://s/1\tTitle one\t\r"
                                          "http://d/\x7F\x7F\nhttp://z/\0z\n",
                                          71)),
            (std::vector<std::string>{"http://a/\x01x", "http://ok/", "http://s/1\tTitle one", "http://d/\x7F\x7F",
                                      std::string("http://z/\0z", 11)}));
  // CR LF, LF and CR each end a line, in any mix; a line never carries a CR of its own.
  EXPECT_EQ(DecodeAddressList("http://a/1\rhttp://a/2\r\n\r\nhttp://a/3\n\rhttp://a/4\r"),
            (std::vector<std::string>{"http://a/1", "http://a/2", "http://a/3", "http://a/4"}));
  EXPECT_FALSE(HoldsLineBreak("http://a/1 "));
  EXPECT_TRUE(HoldsLineBreak("http://a/1\r"));
  EXPECT_TRUE(HoldsLineBreak("\nhttp://a/1"));
  std::string many;
  for (size_t i = 0; i < MaxHandedAddresses + 5; ++i) many += "http://h/" + std::to_string(i) + "\n";
  EXPECT_EQ(DecodeAddressList(many).size(), MaxHandedAddresses);
}

// A list file's lines: the same line ends as any text of addresses, but each line as it stands
// (untrimmed, empty ones kept, as the dialog lists them).
TEST(AppIntakeRecords, ListFileLinesEndAtCrLfLfOrCr) {
  const std::string dir = sqtest::MakeTempDir("lists");
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
    bool readsEmpty;
  } cases[] = {
      {"", {}, true},
      {"\xEF\xBB\xBF", {}, true},
      {"\n", {""}, true},
      {" \t\r\n\r", {" \t", ""}, true},
      {"http://a/1\rhttp://a/2\r", {"http://a/1", "http://a/2"}, false},
      {"http://a/1\r\nhttp://a/2", {"http://a/1", "http://a/2"}, false},
      {"\xEF\xBB\xBFhttp://a/1\r\n\nhttp://a/2\n\rhttp://a/3\r", {"http://a/1", "", "http://a/2", "", "http://a/3"}, false},
      {"http://s/1\tTitle one\r\n http://d/\x7F \n", {"http://s/1\tTitle one", " http://d/\x7F "}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    sqtest::WriteFile(dir + "/list.txt", c.bytes);
    EXPECT_EQ(ReadListFileLines(dir + "/list.txt"), c.lines);
    EXPECT_EQ(ListFileReadsEmpty(dir + "/list.txt"), c.readsEmpty);
  }
  EXPECT_TRUE(ReadListFileLines(dir + "/missing.txt").empty());
  EXPECT_FALSE(ListFileReadsEmpty(dir + "/missing.txt"));
  EXPECT_FALSE(ListFileReadsEmpty(dir));
}

// ------------------------------------------------------------- the handlers

class AppIntake : public TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    NotifyWinInfos.clear();
    NotifyWinInfoQuan = 0;
    CmdLineListFile.clear();
    IpcAddUrl.clear();
    IpcAddMemo.clear();
    ClipWatchReady = true;
    MonitorClip = 1;
    ConfirmWhenDropURL = true;
    TIntakeHooks& h = intake_.Hooks();
    h.OpenAddTaskDialog = [this](const TAddDialogRequest& r) { opened_.push_back(r); };
    h.ToggleMainWindow = [this] { ++toggled_; };
    h.BringToFront = [this] { ++raised_; };
    h.ShowDebugText = [this](const std::string& t) { debug_.push_back(t); };
    h.CapturedHttp = [this](const TCapturedHttpRequest&, const std::string& url) { http_.push_back(url); };
    h.CapturedRtmp = [this](const TCapturedRtmpStream&, const std::string& url) { rtmp_.push_back(url); };
    h.RecordingStatus = [this](const TRecordingStatus& s) { status_.push_back(s.Task); };
    h.AddDialogBusy = [this] { return busy_; };
  }
  void TearDown() override {
    ClipWatchReady = false;
    OpenWaitingWindowQuan = 0;
    MonitorClip = 0;
    TaskFlowTest::TearDown();
  }
  int64_t Send(uint32_t msg, int64_t w, const std::string& payload) {
    TMessage m;
    m.Msg = msg;
    m.WParam = w;
    m.Payload = payload;
    int64_t result = -1;
    EXPECT_TRUE(intake_.HandleMessage(m, result));
    return result;
  }
  static std::string Block(const std::string& url, const std::string& ref) {
    Record r(HandOverBlockSize);
    r.Text(0, url).Text(500, ref);
    return r.bytes;
  }
  static std::vector<std::string> Urls(const TAddDialogRequest& r) {
    std::vector<std::string> out;
    for (const NotifyWinInfo& i : r.Addresses) out.push_back(i.URL + "|" + i.Referer);
    return out;
  }

  TAddressIntake intake_;
  std::vector<TAddDialogRequest> opened_;
  int toggled_ = 0, raised_ = 0;
  std::vector<std::string> debug_, http_, rtmp_;
  std::vector<int32_t> status_;
  bool busy_ = false;
};

TEST_F(AppIntake, PlainAddressCodesAddTasksOnceAndOnlyForKnownSchemes) {
  Send(WM_COPYDATA, CopyDataCode::PlainAddress, std::string("  http://h.test/a.mp3  \0junk", 28));
  Send(WM_COPYDATA, CopyDataCode::PlainAddress2, "rtmp://h.test/live");  // no terminator
  Send(WM_COPYDATA, CopyDataCode::PlainAddress, "http://h.test/a.mp3");   // duplicate
  Send(WM_COPYDATA, CopyDataCode::PlainAddress, "https://h.test/b");      // unknown scheme
  Send(WM_COPYDATA, CopyDataCode::PlainAddress, "");                      // empty
  Send(WM_COPYDATA, CopyDataCode::StatusText, "http://h.test/ignored");   // 201: ignored
  Send(WM_COPYDATA, 999, "http://h.test/ignored2");
  ASSERT_EQ(DownTaskQuan.load(), 2);
  EXPECT_EQ(TaskAt(1)->SourceURL, "http://h.test/a.mp3");
  EXPECT_EQ(TaskAt(2)->SourceURL, "rtmp://h.test/live");
  EXPECT_EQ(TaskAt(1)->CategoryKey, "30");
  EXPECT_TRUE(opened_.empty());
}

// A plain address handed over twice is one task, whatever the letter case of its scheme, with
// or without a path; the task stores the scheme in lower case.
TEST_F(AppIntake, PlainAddressesInAnyCaseAreOneTaskEach) {
  for (const char* url : {"HTTP://h.test:8001/", "http://h.test:8001/", "HTTP://h.test:8001/", "MMS://h.test",
                          "mms://h.test", "MMS://h.test", "Http://h.test:8002", "http://h.test:8002",
                          "HTTP://h.test/a.mp3", "http://h.test/a.mp3", "Rtmp://h.test/live", "rtmp://h.test/live"})
    Send(WM_COPYDATA, CopyDataCode::PlainAddress, url);
  ASSERT_EQ(DownTaskQuan.load(), 5);
  EXPECT_EQ(TaskAt(1)->SourceURL, "http://h.test:8001/");
  EXPECT_EQ(TaskAt(2)->SourceURL, "mms://h.test");
  EXPECT_EQ(TaskAt(3)->SourceURL, "http://h.test:8002");
  EXPECT_EQ(TaskAt(4)->SourceURL, "http://h.test/a.mp3");
  EXPECT_EQ(TaskAt(5)->SourceURL, "rtmp://h.test/live");
}

TEST_F(AppIntake, CaptureCodesAreCheckedBeforeTheirHook) {
  Send(WM_COPYDATA, CopyDataCode::PlainAddress, "http://h.test:8080/known.flv");
  // 107: short record dropped; a known address dropped; a new one handed on.
  Send(WM_COPYDATA, CopyDataCode::CapturedHttp, HttpRecord(8080, "h.test", "/new.flv").bytes.substr(0, 100));
  Send(WM_COPYDATA, CopyDataCode::CapturedHttp, HttpRecord(8080, "h.test", "/known.flv").bytes);
  Send(WM_COPYDATA, CopyDataCode::CapturedHttp, HttpRecord(8080, "h.test", "/new.flv").bytes);
  EXPECT_EQ(http_, std::vector<std::string>{"http://h.test:8080/new.flv"});

  // 108: unknown scheme and short record dropped.
  auto rtmpRecord = [](const std::string& stream) {
    Record r(CapturedRtmpRecordSize);
    r.Text(16, stream).Text(1016, "p");
    return r.bytes;
  };
  Send(WM_COPYDATA, CopyDataCode::CapturedRtmp, rtmpRecord("rtmp://h.test/app"));
  Send(WM_COPYDATA, CopyDataCode::CapturedRtmp, rtmpRecord("gopher://h.test/app"));
  Send(WM_COPYDATA, CopyDataCode::CapturedRtmp, rtmpRecord("rtmp://h.test/x").substr(0, 3415));
  EXPECT_EQ(rtmp_.size(), 1u);

  // 200: task numbers outside the table never reach the hook.
  for (int32_t task : {0, -1, 2, 1, INT32_MAX, INT32_MIN}) {
    Record r(RecordingStatusRecordSize);
    r.Int(0, 2).Int(8, task);
    Send(WM_COPYDATA, CopyDataCode::RecordingStatus, r.bytes);
  }
  EXPECT_EQ(status_, std::vector<int32_t>{1});
  EXPECT_EQ(DownTaskQuan.load(), 1) << "no capture code adds a task by itself";
}

// The address lookup takes a stream of another host with the same path, or an earlier task of
// the same stream, for a known address: a stream the library records (record flag and capture
// id) becomes a task all the same, since only its task takes the recording's reports.
TEST_F(AppIntake, AStreamTheLibraryRecordsIsATaskWhateverItsAddressMatches) {
  intake_.Hooks().CapturedRtmp = nullptr;  // the program's own adding
  auto stream = [](const std::string& url, int32_t flag, int32_t id) {
    Record r(CapturedRtmpRecordSize);
    r.Int(8, flag).Int(12, id).Text(16, url).Text(1016, "clip.flv").Text(3316, "clip.flv");
    return r.bytes;
  };
  const std::string site = "rtmp://site.test:1936/vod";
  Send(WM_COPYDATA, CopyDataCode::CapturedRtmp, stream("rtmp://other.test:1935/vod", 0, 0));
  Send(WM_COPYDATA, CopyDataCode::CapturedRtmp, stream(site, 0, 0));
  ASSERT_EQ(DownTaskQuan.load(), 1) << "an unrecorded stream of the same path is a known address";

  Send(WM_COPYDATA, CopyDataCode::CapturedRtmp, stream(site, 1, 1));
  Send(WM_COPYDATA, CopyDataCode::CapturedRtmp, stream(site, 0, 0));  // the library's own play
  Send(WM_COPYDATA, CopyDataCode::CapturedRtmp, stream(site, 1, 2));  // a later recording of it
  ASSERT_EQ(DownTaskQuan.load(), 3);
  for (int32_t id : {1, 2}) {
    const int32_t n = FindTaskByCaptureId(id);
    ASSERT_EQ(n, id + 1);
    EXPECT_EQ(TaskAt(n)->SourceURL, site + "<playpath>clip.flv <swfUrl> <pageUrl> <objectEncoding>");
    EXPECT_EQ(TaskAt(n)->ReadStream().RecordFlag, 1);
    EXPECT_EQ(TaskAt(n)->State, StateValues::Running);
  }
  EXPECT_EQ(CaptureRecQuan.load(), 2);
  EXPECT_EQ(TaskAt(1)->ReadStream().RecordFlag, 0);
}

TEST_F(AppIntake, RecordingStatusMarksOnlyCaptureRecordings) {
  ASSERT_TRUE(AddDownTask({.Url = "http://h.test/plain.mp3"}));
  ASSERT_TRUE(AddDownTask({.RecordFlag = 5, .CaptureID = 1, .Url = "rtmp://h.test/rec"}));
  std::vector<TTaskLogLine> lines;
  SetTaskLogSink([&](const TTaskLogLine& l) { lines.push_back(l); });
  ApplyRecordingStatus({2, 0, 1, ""});
  ApplyRecordingStatus({2, 0, 2, ""});
  ApplyRecordingStatus({2, 0, 3, ""});  // past the table
  ApplyRecordingStatus({1, 4, 2, "NetStream.Play.StreamNotFound here"});
  ApplyRecordingStatus({0, 4, 1, "quiet"});
  SetTaskLogSink(nullptr);
  EXPECT_EQ(TaskAt(1)->Percent, 0);
  EXPECT_EQ(TaskAt(2)->Percent, 100);
  EXPECT_EQ(TaskAt(2)->ReadStream().IsLive, 1);
  EXPECT_EQ(TaskAt(1)->ReadStream().IsLive, 0);
  ASSERT_EQ(lines.size(), 1u) << "kind 0 logs nothing";
  EXPECT_EQ(lines[0].TaskIndex, 1);
  EXPECT_EQ(lines[0].Kind, 4);
}

TEST_F(AppIntake, HandOverMessagesOpenTheDialogOrKeepTheirTexts) {
  Send(WM_HANDOVERURL, 0, Block("http://h.test/a.mp3", "http://ref.test/"));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].SourceMode, 0);
  EXPECT_FALSE(opened_[0].ZipPreview);
  EXPECT_EQ(Urls(opened_[0]), std::vector<std::string>{"http://h.test/a.mp3|http://ref.test/"});
  EXPECT_EQ(toggled_, 1);

  // Confirmation off: a known scheme only toggles the window; another still opens the dialog.
  ConfirmWhenDropURL = false;
  Send(WM_HANDOVERURL, 0, Block("HTTP://h.test/b.mp3", ""));
  EXPECT_EQ(opened_.size(), 1u);
  Send(WM_HANDOVERURL, 0, Block("rtmp://h.test/c", ""));
  EXPECT_EQ(opened_.size(), 2u);
  EXPECT_EQ(toggled_, 3);
  // A short block does nothing at all.
  Send(WM_HANDOVERURL, 0, "http://h.test/short");
  EXPECT_EQ(toggled_, 3);

  Send(WM_HANDOVERSTRINGS, 0, Block("http://h.test/x", "memo"));
  EXPECT_EQ(IpcAddUrl, "http://h.test/x");
  EXPECT_EQ(IpcAddMemo, "memo");
  Send(WM_HANDOVERSTRINGS, 0, std::string(999, 'y'));
  EXPECT_EQ(IpcAddUrl, "http://h.test/x");
  Send(WM_HANDOVERTEXT, 0, std::string(HandOverTextSize, 'z'));
  Send(WM_HANDOVERTEXT, 0, "");
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(AppIntake, OpenAddDialogMessagesCarryThePendingListOrASecondStartsAddresses) {
  SetSinglePendingAddress("http://h.test/pending", "r");
  Send(WM_OPENADDDIALOG, 0, "");
  Send(WM_OPENADDDIALOG2, 0, "");
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0].SourceMode, 2);
  EXPECT_FALSE(opened_[0].ZipPreview);
  EXPECT_TRUE(opened_[1].ZipPreview);
  EXPECT_EQ(Urls(opened_[1]), std::vector<std::string>{"http://h.test/pending|r"});
  EXPECT_EQ(raised_, 0);

  CmdLineListFile = "/tmp/list.txt";
  Send(WM_OPENADDDIALOG, 0, EncodeAddressList({"http://h.test/1", "ftp://h.test/2"}));
  ASSERT_EQ(opened_.size(), 3u);
  EXPECT_EQ(Urls(opened_[2]), (std::vector<std::string>{"http://h.test/1|", "ftp://h.test/2|"}));
  EXPECT_EQ(NotifyWinInfoQuan, 2);
  EXPECT_TRUE(CmdLineListFile.empty());
  EXPECT_EQ(raised_, 1);
  // A payload with no address opens nothing.
  Send(WM_OPENADDDIALOG, 0, "\n\n  \n");
  EXPECT_EQ(opened_.size(), 3u);
  EXPECT_EQ(DownTaskQuan.load(), 0) << "nothing starts by itself";
}

// A second start's list file comes as its absolute path: the dialog opens on that file, which
// it reads as the first start's, in place of the pending list. The path's bytes are kept as they
// are; a path that is not absolute or holds a zero byte opens nothing.
TEST_F(AppIntake, AListFileOfASecondStartBecomesTheCommandLineListFile) {
  SetSinglePendingAddress("http://h.test/pending", "");
  const std::string path = "/tmp/caf\xE9 dir/list.txt";
  Send(WM_OPENADDDIALOG2, OpenAddDialogListFile, path);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].SourceMode, 2);
  EXPECT_TRUE(opened_[0].ZipPreview);
  EXPECT_TRUE(opened_[0].Addresses.empty());
  EXPECT_EQ(NotifyWinInfoQuan, 0);
  EXPECT_EQ(CmdLineListFile, path);
  EXPECT_EQ(raised_, 1);

  CmdLineListFile.clear();
  for (const std::string& bad : {std::string(), std::string("list.txt"), std::string("/tmp/a\0b.txt", 12)}) {
    SCOPED_TRACE(bad);
    Send(WM_OPENADDDIALOG, OpenAddDialogListFile, bad);
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_TRUE(CmdLineListFile.empty());
  }
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(DownTaskQuan.load(), 0) << "nothing starts by itself";
}

// While the dialog is busy (shown, or its list add running) a hand-over leaves it and the
// pending list alone and waits; each waiting one opens the dialog, in the order they came, once
// a close is posted and the dialog is free. A bare request names only the shown dialog's list:
// dropped while busy.
TEST_F(AppIntake, HandOversWhileTheDialogIsBusyWaitAndOpenInTurn) {
  SetSinglePendingAddress("http://h.test/shown", "");
  busy_ = true;
  Send(WM_OPENADDDIALOG, 0, EncodeAddressList({"http://h.test/r2"}));
  Send(WM_OPENADDDIALOG2, OpenAddDialogListFile, "/tmp/list.txt");
  Send(WM_HANDOVERURL, 0, Block("http://h.test/u", "ref"));
  Send(WM_OPENADDDIALOG, 0, "");
  Send(WM_OPENADDDIALOG, OpenAddDialogListFile, "relative.txt");  // waits; refused as it opens
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(intake_.WaitingHandOvers(), 4u);
  EXPECT_EQ(NotifyWinInfoQuan, 1);
  EXPECT_EQ(NotifyWinInfos[0].URL, "http://h.test/shown");
  EXPECT_TRUE(CmdLineListFile.empty());
  EXPECT_EQ(raised_ + toggled_, 0);

  // A close while the dialog is still busy (a nested one) opens nothing.
  Send(WM_ADDDIALOGCLOSED, 0, "");
  EXPECT_TRUE(opened_.empty());

  busy_ = false;
  Send(WM_ADDDIALOGCLOSED, 0, "");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(Urls(opened_[0]), std::vector<std::string>{"http://h.test/r2|"});
  EXPECT_FALSE(opened_[0].ZipPreview);
  // A new hand-over while others wait, the dialog free: the oldest opens first.
  Send(WM_OPENADDDIALOG, 0, EncodeAddressList({"http://h.test/r3"}));
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_TRUE(opened_[1].ZipPreview);
  EXPECT_EQ(CmdLineListFile, "/tmp/list.txt");
  EXPECT_EQ(NotifyWinInfoQuan, 0);
  Send(WM_ADDDIALOGCLOSED, 0, "");
  ASSERT_EQ(opened_.size(), 3u);
  EXPECT_EQ(opened_[2].SourceMode, 0);
  EXPECT_EQ(Urls(opened_[2]), std::vector<std::string>{"http://h.test/u|ref"});
  EXPECT_EQ(toggled_, 1);
  // The relative path opens nothing: the one behind it opens at once.
  Send(WM_ADDDIALOGCLOSED, 0, "");
  ASSERT_EQ(opened_.size(), 4u);
  EXPECT_EQ(Urls(opened_[3]), std::vector<std::string>{"http://h.test/r3|"});
  EXPECT_EQ(intake_.WaitingHandOvers(), 0u);
  Send(WM_ADDDIALOGCLOSED, 0, "");
  EXPECT_EQ(opened_.size(), 4u);
  // Nothing waits: a bare request opens the pending list at once.
  Send(WM_OPENADDDIALOG, 0, "");
  EXPECT_EQ(opened_.size(), 5u);
  EXPECT_EQ(DownTaskQuan.load(), 0) << "nothing starts by itself";
}

// A waiting hand-over that opens nothing when its turn comes (a list path that is not absolute
// or holds a zero byte, addresses that all read empty, a browser's address taken without the
// dialog while confirmation is off, a short block) has no close to wait for: the next one opens
// at once, and one at the end leaves nothing waiting.
TEST_F(AppIntake, AHandOverThatOpensNothingLetsTheNextOneOpen) {
  const std::string dir = sqtest::MakeTempDir("lists");
  sqtest::WriteFile(dir + "/empty.txt", "");
  sqtest::WriteFile(dir + "/blank.txt", "\xEF\xBB\xBF\r\n \t\n\r\r\n");
  const struct {
    const char* what;
    uint32_t msg;
    int64_t wparam;
    std::string payload;
    bool confirm;
  } cases[] = {
      {"relative list path", WM_OPENADDDIALOG, OpenAddDialogListFile, "list.txt", true},
      {"list path with a zero byte", WM_OPENADDDIALOG2, OpenAddDialogListFile, std::string("/tmp/a\0b", 8), true},
      {"addresses that read empty", WM_OPENADDDIALOG, 0, "\r\n  \n\t\x01 \r", true},
      {"empty list file", WM_OPENADDDIALOG, OpenAddDialogListFile, dir + "/empty.txt", true},
      {"list file of blank lines", WM_OPENADDDIALOG2, OpenAddDialogListFile, dir + "/blank.txt", true},
      {"browser address, confirmation off", WM_HANDOVERURL, 0, Block("http://h.test/dropped", "ref"), false},
      {"short browser block", WM_HANDOVERURL, 0, "http://h.test/short", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.clear();
    ConfirmWhenDropURL = c.confirm;
    busy_ = true;
    Send(c.msg, c.wparam, c.payload);
    Send(WM_OPENADDDIALOG, 0, EncodeAddressList({"http://h.test/next1"}));
    Send(c.msg, c.wparam, c.payload);
    Send(c.msg, c.wparam, c.payload);
    Send(WM_OPENADDDIALOG, 0, EncodeAddressList({"http://h.test/next2"}));
    Send(c.msg, c.wparam, c.payload);
    EXPECT_EQ(intake_.WaitingHandOvers(), 6u);
    busy_ = false;
    Send(WM_ADDDIALOGCLOSED, 0, "");
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(Urls(opened_[0]), std::vector<std::string>{"http://h.test/next1|"});
    EXPECT_EQ(intake_.WaitingHandOvers(), 4u);
    Send(WM_ADDDIALOGCLOSED, 0, "");
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(Urls(opened_[1]), std::vector<std::string>{"http://h.test/next2|"});
    EXPECT_EQ(intake_.WaitingHandOvers(), 1u);
    Send(WM_ADDDIALOGCLOSED, 0, "");
    EXPECT_EQ(opened_.size(), 2u);
    EXPECT_EQ(intake_.WaitingHandOvers(), 0u);
    // With the dialog free and nothing waiting, it opens nothing either and keeps nothing.
    Send(c.msg, c.wparam, c.payload);
    EXPECT_EQ(opened_.size(), 2u);
    EXPECT_EQ(intake_.WaitingHandOvers(), 0u);
  }
}

// A first start's list file is opened by the bare request its window's first show posts: one
// that holds no address opens nothing either, and is done with. A file the dialog refuses (not
// there, not text) opens it, so that it says why.
TEST_F(AppIntake, AFirstStartsListFileOpensOnlyWithAnAddress) {
  const std::string dir = sqtest::MakeTempDir("lists");
  sqtest::WriteFile(dir + "/empty.txt", "");
  sqtest::WriteFile(dir + "/blank.txt", " \r\r\n\t\n");
  sqtest::WriteFile(dir + "/one.txt", "\n\rhttp://h.test/1\tnote\r");
  sqtest::WriteFile(dir + "/binary.bin", std::string("http://h.test/\0\n", 16));
  const struct {
    const char* name;
    bool opens;
  } cases[] = {{"empty.txt", false}, {"blank.txt", false}, {"one.txt", true}, {"binary.bin", true}, {"missing.txt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    CmdLineListFile = dir + "/" + c.name;
    Send(WM_OPENADDDIALOG, 0, "");
    EXPECT_EQ(opened_.size(), c.opens ? 1u : 0u);
    if (c.opens) EXPECT_EQ(CmdLineListFile, dir + "/" + c.name);
    else EXPECT_TRUE(CmdLineListFile.empty());
  }
  // With one that opened nothing, a hand-over opens at once.
  opened_.clear();
  CmdLineListFile = dir + "/empty.txt";
  Send(WM_OPENADDDIALOG, 0, "");
  Send(WM_OPENADDDIALOG, 0, EncodeAddressList({"http://h.test/next"}));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(Urls(opened_[0]), std::vector<std::string>{"http://h.test/next|"});
}

TEST_F(AppIntake, DebugMessagesShowOnlyTheirPayloadBytes) {
  // The parameters look like addresses; they are never read as such.
  TMessage m;
  m.Msg = WM_SHOWDEBUGTEXT;
  m.WParam = 0x7fff0000dead;
  m.LParam = 1 << 30;
  m.Payload = std::string("hello\0rest", 10);
  int64_t result = 0;
  ASSERT_TRUE(intake_.HandleMessage(m, result));
  Send(WM_SHOWHANDOVERDEBUG, 0, Block("u", "r"));
  Send(WM_SHOWHANDOVERDEBUG, 0, "short");
  EXPECT_EQ(debug_, (std::vector<std::string>{"hello\n5", "u\nr"}));
}

TEST_F(AppIntake, ClipboardOpensThePresetDialogOnlyWhenWatched) {
  struct Case {
    const char* what;
    bool ready;
    int32_t monitor;
    bool hasText;
    const char* text;
    bool opens;
  } cases[] = {
      {"mms address", true, 1, true, "mms://h.test/live ", true},
      {"leading blanks", true, 1, true, "  mms://h.test/live", false},
      {"six characters", true, 1, true, "ftp://", false},
      {"modal window open", false, 1, true, "http://h.test/a", false},
      {"monitoring off", true, 0, true, "http://h.test/a", false},
      {"no text", true, 1, false, "http://h.test/a", false},
      {"https", true, 1, true, "https://h.test/a", false},
  };
  for (const Case& c : cases) {
    opened_.clear();
    ClipWatchReady = c.ready;
    MonitorClip = c.monitor;
    intake_.ClipboardChanged(c.hasText, c.text);
    ASSERT_EQ(opened_.size(), c.opens ? 1u : 0u) << c.what;
    if (c.opens) {
      EXPECT_TRUE(opened_[0].Preset);
      EXPECT_EQ(opened_[0].PresetUrl, "mms://h.test/live");
      EXPECT_EQ(opened_[0].SourceMode, 0);
    }
  }
  EXPECT_EQ(NotifyWinInfoQuan, 0) << "the clipboard does not touch the pending list";
}

TEST_F(AppIntake, ClipboardRestsWhileAnyWaitingWindowIsOpen) {
  // However the ready flag stands (a window's own clipboard write sets it again), an open
  // window keeps the watch resting until the last one has closed.
  for (const int32_t open : {1, 2}) {
    for (const bool ready : {true, false}) {
      opened_.clear();
      ClipWatchReady = ready;
      OpenWaitingWindowQuan = open;
      intake_.ClipboardChanged(true, "http://h.test/a");
      EXPECT_TRUE(opened_.empty()) << open << " open, ready " << ready;
    }
  }
  OpenWaitingWindowQuan = 0;
  ClipWatchReady = true;
  intake_.ClipboardChanged(true, "http://h.test/a");
  EXPECT_EQ(opened_.size(), 1u);
}

// A copied text of several lines gives one address a line, split as a second start's argument
// is: the dialog opens on their list. A text whose lines leave one address opens the preset
// dialog on it; one whose lines leave none opens nothing.
TEST_F(AppIntake, ClipboardTextOfSeveralLinesOpensTheDialogOnItsList) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> list;  // empty: the preset dialog on `preset`, or nothing
    std::string preset;
  } cases[] = {
      {"LF", "http://h.test/1\nftp://h.test/2", {"http://h.test/1|", "ftp://h.test/2|"}, ""},
      {"CR LF, blanks, empty lines",
       "HTTP://h.test/1\r\n\r\n  mms://h.test/2 \r\n",
       {"HTTP://h.test/1|", "mms://h.test/2|"},
       ""},
      {"CR",
       "http://h.test/1\rhttp://h.test/2\rhttp://h.test/3",
       {"http://h.test/1|", "http://h.test/2|", "http://h.test/3|"},
       ""},
      {"one line with its end", "http://h.test/1\r\n", {}, "http://h.test/1"},
      {"a line with a control byte", "http://h.test/\x01x\nhttp://h.test/2", {"http://h.test/\x01x|", "http://h.test/2|"}, ""},
      {"spreadsheet rows",
       "http://h.test/1\tTitle one\r\nhttp://h.test/2\tTitle two\t\r\n",
       {"http://h.test/1\tTitle one|", "http://h.test/2\tTitle two|"},
       ""},
      {"one spreadsheet row with its end", "http://h.test/1\tTitle\x7F\r\n", {}, "http://h.test/1\tTitle\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.clear();
    const int raised = raised_;
    intake_.ClipboardChanged(true, c.text);
    if (c.list.empty() && c.preset.empty()) {
      EXPECT_TRUE(opened_.empty());
      EXPECT_EQ(raised_, raised);
      continue;
    }
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(raised_, raised + 1);
    if (!c.list.empty()) {
      EXPECT_FALSE(opened_[0].Preset);
      EXPECT_EQ(opened_[0].SourceMode, 2);
      EXPECT_EQ(Urls(opened_[0]), c.list);
    } else {
      EXPECT_TRUE(opened_[0].Preset);
      EXPECT_EQ(opened_[0].SourceMode, 0);
      EXPECT_EQ(opened_[0].PresetUrl, c.preset);
    }
  }
}

TEST_F(AppIntake, OtherMessagesAreNotTheIntakes) {
  TMessage m;
  m.Msg = 0x403;
  int64_t result = 0;
  EXPECT_FALSE(intake_.HandleMessage(m, result));
}

}  // namespace
