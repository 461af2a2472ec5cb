// The HTTP download driver's pieces without a network: reply lines, the body-begin checks of a
// resume, the segment writer and hand-over, and the completion's naming.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/download_completion.h"
#include "engine/http_download.h"
#include "engine/http_reply.h"
#include "engine/http_segments.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/file_stream.h"
#include "platform/main_window_queue.h"
#include "platform/utf8_text.h"
#include "stations/id3v1.h"
#include "tasks/options.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "test_env.h"
#include "view/main_messages.h"
#include "view/main_view.h"

namespace {

using sqtest::MakeTempDir;
using sqtest::ReadFile;
using sqtest::WriteFile;

using sqtest::Exists;

// ---- Reply lines ----

TEST(EngineHttpReply, LineHelpers) {
  // The second argument decides how a length is read. With false, 220000000 is an ordinary size,
  // while 2147483647 and 221183499 are taken as the fixed lengths that live servers state. With
  // true, even 5000000 counts as live.
  EXPECT_TRUE(IsLiveLengthText("Content-Length: 2147483647", false));
  EXPECT_FALSE(IsLiveLengthText("Content-Length: 220000000", false));
  EXPECT_TRUE(IsLiveLengthText("Content-Length: 220000000", true));
  EXPECT_TRUE(IsLiveLengthText("Content-Length: 5000000", true));
  EXPECT_TRUE(IsLiveLengthText("Content-Length: 221183499", false));
  // The whole number is compared, not its first digits: 2211834990 begins with 221183499 but is a
  // real size of about 2.2 GB.
  EXPECT_FALSE(IsLiveLengthText("Content-Length: 2211834990", false));
  // The status is the number after the protocol word. A line whose second word is not a number, or
  // that has no second word, gives 0 instead of failing, so a caller has to treat 0 as no status.
  EXPECT_EQ(HttpStatusOfLine("HTTP/1.1 206 Partial Content"), 206);
  EXPECT_EQ(HttpStatusOfLine("HTTP/1.0 abc"), 0);
  EXPECT_EQ(HttpStatusOfLine("HTTP/1.0"), 0);
  EXPECT_TRUE(IsHttpErrorStatusLine("HTTP/1.1 404 NOT FOUND"));
  // A redirect is not an error: 302 has to get through so that the Location line after it can be
  // handled.
  EXPECT_FALSE(IsHttpErrorStatusLine("HTTP/1.1 302 FOUND"));

  // Sizes use the full range of a signed 64-bit number. 9223372036854775807 is accepted and one
  // more is refused instead of wrapping, as are a sign, trailing letters and an empty text.
  struct SizeCase {
    const char* text;
    bool ok;
    int64_t value;
  } sizes[] = {{"0", true, 0},          {"1200000000", true, 1200000000}, {"9223372036854775807", true, INT64_MAX},
               {"9223372036854775808", false, 0}, {"-5", false, 0}, {"12a", false, 0}, {"", false, 0}};
  for (const auto& c : sizes) {
    // Starting from -1 makes the "0" case meaningful: a parser that reported success without
    // storing anything would leave -1 here, not 0.
    int64_t v = -1;
    EXPECT_EQ(ParseReplySize(c.text, v), c.ok) << c.text;
    // After a refusal the table says nothing about the output value, so callers have to look at
    // the result before they use it.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Blanks around the number are dropped. Text that is no number gives 0, so this helper can't
  // tell a stated 0 from a bad value, unlike ParseReplySize.
  EXPECT_EQ(ReplyIntOrZero(" 16000 "), 16000);
  EXPECT_EQ(ReplyIntOrZero("x"), 0);

  // Surrounding quotes stay in the result here; MakeSafeReplyName takes them off later, as its
  // first case shows. An unquoted name ends at the next semicolon and is trimmed, so "= x.bin ;
  // size=3" gives "x.bin".
  EXPECT_EQ(DispositionNameOf("Content-Disposition: attachment; filename=\"a b.mp3\""), "\"a b.mp3\"");
  EXPECT_EQ(DispositionNameOf("Content-Disposition: attachment; filename= x.bin ; size=3"), "x.bin");
  // A disposition without a filename gives an empty text, not the word "inline".
  EXPECT_EQ(DispositionNameOf("Content-Disposition: inline"), "");

  EXPECT_EQ(GetBaseUrl("http://h:81/a/b/c.mp3"), "http://h/a/b");
  EXPECT_EQ(GetBaseUrl("http://h/c.mp3"), "http://h");
  EXPECT_EQ(GetBaseUrl("http://h"), "http://h");
  // The extension comes back with its dot and in upper case, the form that IsMetafileExtension and
  // LooksLikeMetafile are given further down.
  EXPECT_EQ(UpperExtOf("clip.flv"), ".FLV");
  // A dot counts only after the last slash; otherwise "dir.x/clip" would get the extension
  // ".X/CLIP".
  EXPECT_EQ(UpperExtOf("dir.x/clip"), "");
}

// A name chosen by the server must end up as one plain file name inside the save folder.
// Separators are removed, not replaced, so "../../etc/passwd" becomes "etcpasswd". Leading dots
// go, an inner ".." shrinks to one dot, and a "?" cuts off the rest. A name made of dots alone
// becomes empty.
TEST(EngineHttpReply, NamesFromRepliesAreMadeSafe) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"a b.mp3\"", "a b.mp3"},
      // Never hidden: the leading dots go.
      {"../../etc/passwd", "etcpasswd"},
      {"..", ""},
      {".", ""},
      {"..hidden..name", "hidden.name"},
      {"\".38 Special - Caught Up.mp3\"", "38 Special - Caught Up.mp3"},
      {" ../../x - y.mp3", "x - y.mp3"},
      {".mp3", "mp3"},
      {"a\x01\x1f" "b\x7f.bin", "ab.bin"},
      {"x?query=1", "x"},
      {"c:\\win\\f;ile.txt", "cwinfile.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeSafeReplyName(c.in), c.out) << c.in;

  // Long names are cut to 200 bytes on a character boundary, the extension kept; a byte that
  // starts no UTF-8 character is read as its Windows-1252 character.
  for (size_t chars : {300u, 5000u}) {
    // 300 characters make 900 bytes and 5000 make 15000, both far over the limit, so the result
    // must have the same size for both.
    std::string wide;
    for (size_t i = 0; i < chars; ++i) wide += "\xE2\x82\xAC";  // three bytes each
    for (const std::string& ext : {std::string(".mp3"), std::string()}) {
      // 200 is not a multiple of 3, so the cut falls back to 66 whole characters, 198 bytes.
      // Cutting at 200 exactly would leave two bytes of a broken character.
      const std::string got = MakeSafeReplyName(wide + ext);
      EXPECT_TRUE(sqtext::IsValidUtf8(got));
      EXPECT_EQ(got.size(), 198u + ext.size()) << chars;
      // Without an extension the text is exactly 198 bytes long; substr(198) is still valid there
      // and gives an empty string, which equals the empty extension.
      EXPECT_EQ(got.substr(198), ext);
    }
  }
  // FF and C0 start no valid UTF-8 sequence here, so each is read as one Windows-1252 character
  // and becomes two bytes: C3 BF and C3 80.
  EXPECT_EQ(MakeSafeReplyName("bad\xFF\xC0name.bin"), "bad\xC3\xBF\xC3\x80name.bin");
  // One name may mix both encodings. E9 and 96 stand alone and are converted, while C3 A8 is
  // already a valid pair and must not be converted a second time.
  EXPECT_EQ(MakeSafeReplyName("Caf\xE9 \x96 Cr\xC3\xA8me.mp3"), "Caf\xC3\xA9 \xE2\x80\x93 Cr\xC3\xA8me.mp3");
  // 300 letters after the dot are too many for an extension, so the whole text is treated as base
  // and cut to 200 bytes.
  const std::string longExt = "n." + std::string(300, 'e');
  EXPECT_EQ(MakeSafeReplyName(longExt).size(), 200u);
  // An extension that outgrows its 16 bytes once its bytes are read as characters is no extension:
  // the name keeps within the base's room.
  const std::string badExt = MakeSafeReplyName(std::string(300, 'n') + "." + std::string(16, '\xA8'));
  EXPECT_TRUE(sqtext::IsValidUtf8(badExt));
  // Each A8 byte becomes two bytes, so the 16 after the dot would take 32. The extension is
  // therefore judged by its converted length, not by the length received.
  EXPECT_EQ(badExt.size(), 200u);

  // Whatever bytes a name holds, with "[n]" and a part file's ".kaplo" + number behind it it
  // stays within 255 bytes; an extension kept is the one given, read as characters.
  const std::string longBase(300, 'a');
  // Each row gives a raw name and the raw extension that should survive. The loop converts that
  // extension to UTF-8 before comparing, since the kept one is converted too.
  struct Bound {
    const char* Name;
    std::string In;
    std::string Ext;  // the extension the name keeps ("" when none)
  } bounds[] = {
      {"16 bad bytes after the dot", longBase + "." + std::string(16, '\xFF'), ""},
      {"5 bad bytes after the dot", longBase + "." + std::string(5, '\xFF'), "." + std::string(5, '\xFF')},
      {"bad bytes in the base", std::string(300, '\xC0') + ".mp3", ".mp3"},
      {"a 16-byte extension", longBase + "." + std::string(16, 'x'), "." + std::string(16, 'x')},
  };
  for (const Bound& b : bounds) {
    const std::string got = MakeSafeReplyName(b.In);
    EXPECT_TRUE(sqtext::IsValidUtf8(got)) << b.Name;
    // The 17 extra bytes are the dot and an extension of up to 16 bytes; the base has its own
    // limit.
    EXPECT_LE(got.size(), sqtext::kMaxNameBaseBytes + 17) << b.Name;
    // These suffixes add 12 bytes, 4 for "[99]" and 8 for ".kaplo12", so the name itself may take
    // at most 243. If it took more, creating a numbered part file could fail on file systems with
    // a 255-byte limit.
    EXPECT_LE((got + "[99]" + ".kaplo12").size(), 255u) << b.Name;
    // Five FF bytes become ten, eleven with the dot, which still fits, so that extension is kept.
    // Sixteen of them become 32 and are not.
    const std::string ext = sqtext::UndeclaredToUtf8(b.Ext);
    // The min keeps the start position inside the string when the result is shorter than the
    // extension; substr would throw otherwise. With no extension expected, an empty tail is
    // compared with an empty text and this check passes by itself.
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), ext.size())), ext) << b.Name;
  }

  // std::tm counts years from 1900 and months from 0, so 112, 2 and 4 mean 4 March 2012, which the
  // prefixes then show as "2012-03-04".
  std::tm t{};
  t.tm_year = 112;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  // Of the two flags the first adds the time and the second the date. The date comes first in the
  // name, so names sort by time.
  EXPECT_EQ(AddTimeDatePrefixes("b.mp3", t, true, true), "2012-03-04-05-06-07-b.mp3");
  EXPECT_EQ(AddTimeDatePrefixes("b.mp3", t, false, true), "2012-03-04-b.mp3");
  EXPECT_EQ(AddTimeDatePrefixes("b.mp3", t, false, false), "b.mp3");
}

// ---- A task and an unstarted worker object ----

class EngineHttpTask : public ::testing::Test {
 protected:
  // Puts the global tables, options, message queue and log sink into a known state. The code under
  // test works on process-wide globals, so whatever an earlier test left there would show up in
  // this one.
  void SetUp() override {
    Reset();
    InitDefaultOptions();
    // Both prefixes are switched off because most tests compare exact file names; a test that
    // wants one switches it on itself.
    CBoxAddDateToLocalFileName = false;
    CBoxAddTimeToLocalFileName = false;
    // The trailing slash is needed: paths are built throughout as folder_ plus name, with nothing
    // put between them.
    folder_ = MakeTempDir("dl") + "/";
    MainWindowQueue& q = MainWindowQueue::Instance();
    q.Reset();
    // The test's own thread is declared the main thread, so a message sent to the main window is
    // handled within the call and its effects can be checked right after.
    q.SetMainThread(std::this_thread::get_id());
    // The handler notes only the message number and answers 0. It captures this, so it may not
    // outlive the fixture; TearDown resets the queue for that reason.
    q.SetHandler([this](const TMessage& m) {
      posted_.push_back(m.Msg);
      return int64_t{0};
    });
    SetTaskLogSink([this](const TTaskLogLine& l) {
      // The sink and Logged both take this lock, so a line logged from another thread can't
      // disturb a search.
      std::lock_guard<std::mutex> g(lock_);
      log_.push_back(l.Text);
    });
  }
  // The sink and the message handler hold a pointer to this fixture, so they are removed before it
  // is destroyed. The clock goes back to its default as well, because a test may have given it a
  // local std::tm.
  void TearDown() override {
    SetTaskLogSink(nullptr);
    MainWindowQueue::Instance().Reset();
    SetTaskClockForTests(nullptr);
    Reset();
    InitDefaultOptions();
  }
  // Empties the task, thread and queue globals so that the next MakeTask makes task 1 again.
  // Table-driven tests call it at the start of each case. It does not clear log_ or posted_, nor
  // does it choose a new folder.
  static void Reset() {
    DownTasks.Clear();
    VoskThreads.Clear();
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks, &ConvertAddQueue}) l->Clear();
    RunningTaskQuan = 0;
    WaitingTaskQuan = 0;
    TotalRecvBytes = 0;
    // A failure is recorded by task number, apart from the task table, so clearing the table would
    // not remove one left for task 1.
    ClearTaskFailure(1);
  }

  // Task 1: a running general download of the given name with conns connections.
  DownTaskInfo& MakeTask(const std::string& name, int32_t conns = 1) {
    // The lock covers only the setup. The reference returned outlives it, so tests take the lock
    // again before they change the task further.
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // Task numbers start at 1. After Reset this call gives 1, the number that Worker and the
    // checks use directly.
    int32_t n = DownTasks.Append();
    DownTaskInfo& t = *TaskAt(n);
    t.SourceURL = "http://h.test/" + name;
    t.SaveFolder = folder_;
    t.FileName = name;
    t.RenameText = name;
    t.LocalPath = folder_ + name;
    t.State = StateValues::Running;
    t.Resumable = 1;
    // A server size of -1 means that no reply has stated one yet; 0 could not serve because it is
    // a possible size.
    t.SetReply(&TTaskReplyPart::ServerSize, -1);
    t.PimsQuan = conns;
    // Each connection needs its own entry, found at its number minus one. Fewer entries than conns
    // would make the segment tests index past the end.
    t.PimDownLogs.assign(static_cast<size_t>(conns), SavePimDownLog{});
    t.StreamSetNo = 1;
    t.ConfirmedProtocol = ProtocolValues::Http;
    return t;
  }

  // Creates the worker object without starting a thread. The test then calls the driver on its own
  // thread, step by step, so there is nothing to wait for. The caller still has to set the
  // connection state, as header lines count only while it is Starting.
  std::shared_ptr<TVoskThread> Worker(int32_t mode, int32_t conn = 1) {
    auto th = TVoskThread::Create();
    th->TaskNo = 1;
    th->ConnNo = conn;
    th->StartMode = mode;
    return th;
  }

  void SetConn(int32_t conn, int32_t state, int32_t segNo) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(1)->PimDownLogs[static_cast<size_t>(conn - 1)].ConnState = state;
    TaskAt(1)->PimDownLogs[static_cast<size_t>(conn - 1)].SegmentNo = segNo;
  }

  // Looks for the text anywhere in any line logged since the fixture was set up. Since Reset keeps
  // the log, a hit inside a table-driven test may come from an earlier case.
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::string folder_;
  // Numbers of the messages that reached the main window handler, in the order they came.
  std::vector<uint32_t> posted_;
  std::mutex lock_;
  std::vector<std::string> log_;
};

using EngineHttpHeaders = EngineHttpTask;

// Follows one ordinary reply line by line and checks what the driver keeps for itself and what it
// writes to the task.
TEST_F(EngineHttpHeaders, SizesCookiesAndNames) {
  MakeTask("x.bin");
  CBoxAddDateToLocalFileName = true;
  std::tm now{};
  now.tm_year = 112;
  now.tm_mon = 2;
  now.tm_mday = 4;
  // A fixed clock makes the date prefix predictable: 4 March 2012 gives "2012-03-04-".
  SetTaskClockForTests(&now);
  auto th = Worker(StartModeValues::Fresh);
  THttpDownload dl(*th);
  // The state has to be Starting before the first line arrives, since HandleHeaderLine ignores
  // lines in other states.
  th->SetConnState(ConnStateValues::Starting);
  dl.HandleHeaderLine("HTTP/1.1 200 OK");
  dl.HandleHeaderLine("Content-Length: 1000");
  // Only "id=5" is kept for later requests; the path attribute after the semicolon is not part of
  // the cookie.
  dl.HandleHeaderLine("Set-Cookie: id=5; path=/");
  // The type is stored in lower case. IsMetafileContentType depends on that, as it matches
  // "text/html" but not "TEXT/HTML".
  dl.HandleHeaderLine("Content-Type: Audio/MPEG");
  dl.HandleHeaderLine("Content-Disposition: attachment; filename=\"a b.mp3\"");
  EXPECT_EQ(dl.ContentLength, 1000);
  EXPECT_EQ(dl.ObjectSize, 1000);
  EXPECT_EQ(dl.ZeroLength, 0);
  // Taken after the last header line, so the driver itself does not run while the test holds the
  // task lock.
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  DownTaskInfo& t = *TaskAt(1);
  EXPECT_EQ(t.ReadReply().HttpStatus, 200);
  EXPECT_EQ(t.ReadReply().ServerSize, 1000);
  EXPECT_EQ(t.Headers().Cookie, "id=5");
  EXPECT_EQ(t.ContentType, "audio/mpeg");
  EXPECT_EQ(t.FileName, "2012-03-04-a b.mp3");
  // The path has to change along with the name. If it kept "x.bin", the data would be saved under
  // a name the task no longer shows.
  EXPECT_EQ(t.LocalPath, folder_ + "2012-03-04-a b.mp3");
  EXPECT_EQ(dl.AbortCount(), 0);
}

// Runs three awkward lengths through one driver: a live one, which gives no object size, a stated
// zero, which sets its own flag, and a malformed one, which ends the connection. The malformed one
// must be last, because it leaves the Starting state.
TEST_F(EngineHttpHeaders, LiveLengthsZeroLengthAndBadNumbers) {
  MakeTask("x.bin");
  auto th = Worker(StartModeValues::Fresh);
  THttpDownload dl(*th);
  th->SetConnState(ConnStateValues::Starting);
  dl.HandleHeaderLine("Content-Length: 2147483647");
  EXPECT_EQ(dl.ObjectSize, 0);
  dl.HandleHeaderLine("Content-Length: 0");
  EXPECT_EQ(dl.ZeroLength, 1);
  dl.HandleHeaderLine("Content-Length: 12x");
  EXPECT_EQ(th->GetConnState(), ConnStateValues::Error);
  EXPECT_EQ(dl.AbortCount(), 1);
  EXPECT_TRUE(Logged("Error occured"));
  // Once the connection is no longer starting, lines change nothing.
  dl.HandleHeaderLine("Content-Length: 77");
  // Still 0 and not 77: the state is Error by now, so the last line was not read.
  EXPECT_EQ(dl.ContentLength, 0);
}

TEST_F(EngineHttpHeaders, IcyRepliesAreStreams) {
  MakeTask("radio");
  // Both drivers below share this worker, so the state left by the first has to be put back before
  // the second starts.
  auto th = Worker(StartModeValues::Fresh);
  {
    THttpDownload dl(*th);
    th->SetConnState(ConnStateValues::Starting);
    // A bit rate on a general task: asked again as an MP3 stream.
    dl.HandleHeaderLine("icy-br:128");
    // The request was made as a general download, so it is ended here and the task is marked as a
    // stream for the next attempt. The state Error belongs to this connection and records no loss
    // of the task.
    EXPECT_EQ(dl.AbortCount(), 1);
    EXPECT_EQ(th->GetConnState(), ConnStateValues::Error);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(1)->StreamKind, StreamKindValues::Mp3Stream);
  }
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // Undoes the change to a stream made by the first driver; otherwise the second part would not
    // start from a general task.
    TaskAt(1)->StreamKind = StreamKindValues::GeneralFile;
  }
  THttpDownload dl(*th);
  // The worker is still in the Error state from the first part, and without this the three lines
  // below would be skipped.
  th->SetConnState(ConnStateValues::Starting);
  dl.HandleHeaderLine("HTTP/1.0 200 OK");
  dl.HandleHeaderLine("icy-metaint: 16000");
  dl.HandleHeaderLine("Content-Length: 5000000");
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  DownTaskInfo& t = *TaskAt(1);
  // Metadata in the body makes the reply an ICY stream, whatever else it says.
  EXPECT_EQ(t.Icy().IcyMetaInt, 16000);
  EXPECT_EQ(t.Icy().IcyReply, 1);
  // A live stream can't be taken up again at an offset, so the task stops being resumable even
  // though the reply states a length of 5000000.
  EXPECT_EQ(t.Resumable, 0);
  EXPECT_EQ(t.StreamKind, StreamKindValues::Mp3Stream);
}

// Records the radio panel lines; each call checks that no thread holds DownTaskLock.
struct RadioLinesView : RadioPanelRequests {
  std::vector<std::string> lines;
  // Stays set once a single call came while the lock was held, so a test can check it after the
  // last line.
  bool underLock = false;
  void SetRadioInfoLine(RadioInfoLine line, const std::string& text) override {
    // Indexed by the numeric value of RadioInfoLine, so the order here has to follow the enum.
    static const char* const names[] = {"Bitrate", "Genre", "Url", "StreamName"};
    lines.push_back(std::string(names[static_cast<int>(line)]) + "=" + text);
    bool free = false;
    // The try is made from a second thread because a lock that its owner may enter again would let
    // the calling thread in even while it holds it. The join comes before free is read, so the two
    // threads don't race for it.
    std::thread([&free] {
      free = DownTaskLock.TryEnter();
      if (free) DownTaskLock.Leave();
    }).join();
    // A panel update that waits for the main thread while the task lock is held could deadlock if
    // the main thread wants that lock.
    if (!free) underLock = true;
  }
  void ResetRadioPanel() override {}
};

TEST_F(EngineHttpHeaders, LiveIcyRepliesAreStreamsWhateverLengthTheyState) {
  // Replies as icecast2 gives them: to a general request (a player's agent, no metadata asked)
  // with its fixed live length, and to an MP3 stream's request.
  struct Case {
    const char* name;
    uint8_t kind;
    std::vector<const char*> lines;
    bool askedAgain;     // the request ends and the task becomes an MP3 stream
    int64_t objectSize;  // after the header lines
  } cases[] = {
      {"icecast to a general request", StreamKindValues::GeneralFile,
       {"HTTP/1.0 200 OK", "Content-Type: audio/mpeg", "icy-pub:0", "icy-metadata:1", "Content-Length: 221183499"},
       true, 0},
      {"a station name on a general task", StreamKindValues::GeneralFile, {"HTTP/1.0 200 OK", "icy-name: R"}, true, 0},
      {"icecast's live length alone", StreamKindValues::GeneralFile,
       {"HTTP/1.0 200 OK", "Content-Length: 221183499"}, false, 0},
      {"a length that only holds icecast's", StreamKindValues::GeneralFile,
       {"HTTP/1.0 200 OK", "Content-Length: 2211834990"}, false, 2211834990},
      {"icecast to an MP3 stream", StreamKindValues::Mp3Stream,
       {"HTTP/1.0 200 OK", "icy-pub:0", "icy-metadata:1", "Content-Length: 221183499", "icy-metaint:16000"}, false, 0},
      {"any length after ICY lines", StreamKindValues::Mp3Stream,
       {"HTTP/1.0 200 OK", "icy-pub:1", "Content-Length: 5000000"}, false, 0},
      {"a plain MP3 file", StreamKindValues::Mp3Stream, {"HTTP/1.1 200 OK", "Content-Length: 5000000"}, false, 5000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The kind is what the request was made as, and it decides the outcome: ICY lines on a general
    // task end the request, while on an MP3 stream they are expected and the reply goes on.
    MakeTask("live").StreamKind = c.kind;
    auto th = Worker(StartModeValues::Fresh);
    THttpDownload dl(*th);
    th->SetConnState(ConnStateValues::Starting);
    for (const char* line : c.lines) dl.HandleHeaderLine(line);
    // The icecast case has several ICY lines but one abort. The state becomes Error at the first
    // abort, and lines after that are ignored.
    EXPECT_EQ(dl.AbortCount(), c.askedAgain ? 1 : 0);
    // A value of 0 means that no size is known. 221183499 gives 0 even without ICY lines, 5000000
    // gives 0 only after "icy-pub:1", and 2211834990 stays because it merely contains the live
    // length.
    EXPECT_EQ(dl.ObjectSize, c.objectSize);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    if (c.askedAgain) {
      EXPECT_EQ(TaskAt(1)->StreamKind, StreamKindValues::Mp3Stream);
      EXPECT_EQ(th->GetConnState(), ConnStateValues::Error);
    }
  }
  // Checked once after the loop: the log is kept across Reset, so this shows that at least one of
  // the cases logged it.
  EXPECT_TRUE(Logged("Detect mp3 stream, re-download it."));
}

// Header order is up to the server. When the length comes before the first ICY line it looks like
// a file size, so HandleDocBegin has to withdraw it before the body starts.
TEST_F(EngineHttpHeaders, AnIcyReplyThatGaveItsLengthFirstIsStillAStream) {
  MakeTask("live").StreamKind = StreamKindValues::Mp3Stream;
  auto th = Worker(StartModeValues::Fresh);
  THttpDownload dl(*th);
  th->SetConnState(ConnStateValues::Starting);
  for (const char* line : {"HTTP/1.0 200 OK", "Content-Length: 5000000", "icy-pub:0"}) dl.HandleHeaderLine(line);
  // Up to this point the length is believed, which is why the zero checked after HandleDocBegin
  // proves that it was taken back.
  EXPECT_EQ(dl.ObjectSize, 5000000);
  dl.HandleDocBegin(200, "live");
  EXPECT_EQ(dl.ObjectSize, 0);
  EXPECT_EQ(dl.AbortCount(), 0);
  // Nothing is made the size of the stated length.
  EXPECT_FALSE(Exists(folder_ + "live.kaplo"));
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  // The task's copy of the length is withdrawn too, back to the -1 of an unknown size. A size left
  // here could make a later step treat the stream as a file with a known end.
  EXPECT_EQ(TaskAt(1)->ReadReply().ServerSize, -1);
  EXPECT_EQ(TaskAt(1)->Resumable, 0);
  EXPECT_EQ(TaskAt(1)->TotalSize, 0);
  // Segments describe byte ranges of a known size, so a stream has none.
  EXPECT_TRUE(TaskAt(1)->Segments.empty());
}

// The station's lines reach the panel as the text after the first ":", as the line gave it; the
// task keeps the trimmed values. A station declares no character set: its UTF-8 stays as it is,
// and a byte that starts no UTF-8 character is its Windows-1252 character, in the panel and in
// the task alike. Control characters (C0, DEL, C1 raw or as UTF-8) are dropped, as from a title.
TEST_F(EngineHttpHeaders, IcyLinesReachTheRadioPanel) {
  const struct Case {
    const char* what;
    std::string name, genre, url;  // after "icy-name:", ...
    std::string shownName, shownGenre, shownUrl;
  } cases[] = {
      {"ASCII", " Night  Radio ", "Jazz", " http://radio.test/", " Night  Radio ", "Jazz", " http://radio.test/"},
      {"UTF-8", " Radio Z\xC3\xBCrich", "Chanson fran\xC3\xA7" "aise \xE2\x80\x93 80s", "http://radio.test/\xC3\xA9t\xC3\xA9",
       " Radio Z\xC3\xBCrich", "Chanson fran\xC3\xA7" "aise \xE2\x80\x93 80s", "http://radio.test/\xC3\xA9t\xC3\xA9"},
      {"Latin-1", " Radio Z\xFCrich", "Chanson fran\xE7" "aise \x96 80s", "http://radio.test/\xE9t\xE9",
       " Radio Z\xC3\xBCrich", "Chanson fran\xC3\xA7" "aise \xE2\x80\x93 80s", "http://radio.test/\xC3\xA9t\xC3\xA9"},
      {"UTF-8 with a stray byte", " Radio Z\xC3\xBCrich \x96 Caf\xE9", "Jazz", "x",
       " Radio Z\xC3\xBCrich \xE2\x80\x93 Caf\xC3\xA9", "Jazz", "x"},
      {"control characters", " Night\tRadio\x1B[1m", "Ja\x7Fzz\xC2\x85", "http://radio.test/\x81x\x90",
       " NightRadio[1m", "Jazz", "http://radio.test/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    MakeTask("radio");
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      // As an MP3 stream the task accepts ICY lines; a general task would be stopped at "icy-br"
      // and the later lines would not reach the panel.
      TaskAt(1)->StreamKind = StreamKindValues::Mp3Stream;
    }
    RadioLinesView view;
    // The view lives on the stack of this loop pass, so it is taken out again by
    // SetMainView(nullptr) before the pass ends.
    InstallViews(&view);
    auto th = Worker(StartModeValues::Fresh);
    THttpDownload dl(*th);
    th->SetConnState(ConnStateValues::Starting);
    for (const std::string& line : {std::string("ICY 200 OK"), std::string("icy-br:128"), "icy-name:" + c.name,
                                    "icy-genre:" + c.genre, "icy-url:" + c.url, std::string("icy-pub:1"),
                                    std::string("Content-Type: audio/mpeg")})
      dl.HandleHeaderLine(line);
    SetMainView(nullptr);
    // The expected order is that of the header lines, not that of the enum. "icy-pub" and the
    // content type add no panel line, so exactly four are expected.
    EXPECT_EQ(view.lines, (std::vector<std::string>{"Bitrate=128", "StreamName=" + c.shownName,
                                                    "Genre=" + c.shownGenre, "Url=" + c.shownUrl}));
    EXPECT_FALSE(view.underLock);
    EXPECT_EQ(dl.AbortCount(), 0);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // The panel gets " Night  Radio " with its outer blanks, while the task keeps "Night  Radio".
    // The double blank inside stays in both.
    EXPECT_EQ(TaskAt(1)->Icy().IcyName, sqtext::Trim(c.shownName));
    EXPECT_EQ(TaskAt(1)->Icy().IcyGenre, sqtext::Trim(c.shownGenre));
    EXPECT_EQ(TaskAt(1)->Icy().IcyUrl, sqtext::Trim(c.shownUrl));
  }
}

// Here no recorder is installed to separate the metadata from the audio. The driver must then stop
// at the start of the body with a readable text, because writing the body as it comes would mix
// metadata blocks into the audio file.
TEST_F(EngineHttpHeaders, IcyReplyWithoutRecorderEndsWithAStatusText) {
  MakeTask("radio");
  auto th = Worker(StartModeValues::Fresh);
  THttpDownload dl(*th);
  th->SetConnState(ConnStateValues::Starting);
  dl.HandleHeaderLine("ICY 200 OK");
  dl.HandleHeaderLine("icy-metaint: 8192");
  dl.HandleDocBegin(200, "radio");
  EXPECT_EQ(dl.FatalError, 1);
  std::string text;
  // Peeking leaves the failure in place; CompleteDownload is what takes it and turns it into the
  // task's status text.
  EXPECT_TRUE(PeekTaskFailure(1, text));
  EXPECT_EQ(text, IcyRecorderMissingText);
  // Nothing reached a file.
  EXPECT_FALSE(Exists(folder_ + "radio.kaplo"));
}

// The blocks share task 1 but each has a new worker and driver. What matters is the target's
// protocol, the start mode of the connection and whether the target is the task's own address.
TEST_F(EngineHttpHeaders, Locations) {
  MakeTask("a");
  {
    auto th = Worker(StartModeValues::Fresh);
    THttpDownload dl(*th);
    th->SetConnState(ConnStateValues::Starting);
    dl.HandleHeaderLine("Location: mms://h/x");
    EXPECT_EQ(dl.RedirectKind, 3);
    // The HTTP request ends at the header line, because an HTTP client can't follow an mms
    // address; the target is saved for another driver.
    EXPECT_EQ(dl.AbortCount(), 1);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(1)->RedirectURL, "mms://h/x");
    EXPECT_EQ(TaskAt(1)->RedirectProtocol, 2);
  }
  {
    auto th = Worker(StartModeValues::Fresh);
    THttpDownload dl(*th);
    th->SetConnState(ConnStateValues::Starting);
    dl.HandleHeaderLine("Location: https://secure.test/x");
    // An unsupported protocol gives Stopped and not Error, the state used for failed passes
    // elsewhere in this test.
    EXPECT_EQ(th->GetConnState(), ConnStateValues::Stopped);
    EXPECT_TRUE(Logged("HTTPS protocol is not supported."));
  }
  {
    // An Extra connection joins a download that is already under way. Were it to follow a
    // redirect, it could fetch its range from a different object, so for this mode a relocation is
    // fatal.
    auto th = Worker(StartModeValues::Extra, 1);
    THttpDownload dl(*th);
    th->SetConnState(ConnStateValues::Starting);
    dl.HandleHeaderLine("Location: http://other.test/x");
    EXPECT_EQ(dl.FatalError, 1);
    EXPECT_EQ(th->GetConnState(), ConnStateValues::Error);
    EXPECT_TRUE(Logged("Redirect Error"));
  }
  {
    // The client follows an HTTP relocation; a fresh start renames from its address.
    ClearTaskFailure(1);
    auto th = Worker(StartModeValues::Fresh);
    THttpDownload dl(*th);
    th->SetConnState(ConnStateValues::Starting);
    // The client reports the new address after following it. The task takes the name "b.mp3" from
    // there, and the server size goes back to -1 because a size stated by the old address says
    // nothing about the new one.
    dl.HandleLocationChange("http://h:8080/b.mp3", "", "", "8080");
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(1)->RedirectURL, "http://h:8080/b.mp3");
    EXPECT_EQ(TaskAt(1)->FileName, "b.mp3");
    EXPECT_EQ(TaskAt(1)->ReadReply().ServerSize, -1);
  }
  {
    // Back to the task's own address: the redirect is dropped and the pass fails.
    auto th = Worker(StartModeValues::Fresh);
    THttpDownload dl(*th);
    th->SetConnState(ConnStateValues::Starting);
    // This is the SourceURL that MakeTask built from the name "a". Storing it as a redirect would
    // send the task round in a circle.
    dl.HandleLocationChange("http://h.test/a", "", "", "80");
    EXPECT_EQ(th->GetConnState(), ConnStateValues::Error);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_TRUE(TaskAt(1)->RedirectURL.empty());
  }
  // To FTP: the client follows it for a download, which is then handed on to the FTP driver; a
  // check ends at the header line as failed and follows nothing.
  for (const uint8_t kind : {TaskKindValues::Normal, TaskKindValues::MediaCheck}) {
    SCOPED_TRACE(int(kind));
    const bool check = kind == TaskKindValues::MediaCheck;
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(1)->TaskKind = kind;
      // Clears what an earlier block may have left, so the address checked at the end comes from
      // this pass.
      TaskAt(1)->RedirectURL.clear();
    }
    auto th = Worker(StartModeValues::Fresh);
    THttpDownload dl(*th);
    th->SetConnState(ConnStateValues::Starting);
    dl.HandleHeaderLine("Location: ftp://f.test/tree/");
    // A download sees no abort here because the client is allowed to go on to the new address;
    // HttpRelocated notes that a change of address will follow. The media check is ended at once,
    // with FatalError set.
    EXPECT_EQ(dl.AbortCount(), check ? 1 : 0);
    EXPECT_EQ(dl.HttpRelocated, check ? 0 : 1);
    EXPECT_EQ(dl.FatalError, check ? 1 : 0);
    EXPECT_EQ(th->GetConnState(), check ? ConnStateValues::Error : ConnStateValues::Starting);
    if (!check) {
      // Called only for the download, since the check was already aborted and its client would
      // report no new address.
      dl.HandleLocationChange("ftp://f.test/tree/", "", "", "");
      EXPECT_EQ(dl.RedirectKind, 1);
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      EXPECT_EQ(TaskAt(1)->RedirectURL, "ftp://f.test/tree/");
    }
  }
}

// ---- Resume checks ----

class EngineHttpResume : public EngineHttpTask {
 protected:
  // A task of 1000 bytes whose connection 1 owns the segment 0..999 (or from start).
  std::shared_ptr<TVoskThread> Resumed(int64_t segStart) {
    // Builds a half-done download: task, segment table and temporary file agree with each other,
    // and the worker is in Resume mode and Starting. The start given is the first byte still
    // wanted, so 400 leaves 600 bytes to fetch.
    DownTaskInfo& t = MakeTask("r.bin");
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      t.TotalSize = 1000;
      t.FileAllocSize = 1000;
      TDownSegmentInfo s;
      s.SegStart = segStart;
      // The end is inclusive: 0..999 are the 1000 bytes of the object.
      s.SegEnd = 999;
      s.SegConnNo = 1;
      t.Segments.assign(1, s);
      t.SegmentQuan = 1;
      // Ownership is kept in two places, the segment's connection number and the connection's
      // segment number, both counted from 1. The two have to match.
      t.PimDownLogs[0].SegmentNo = 1;
    }
    // The temporary file already has the full size, as it would after the first run of a segmented
    // download.
    WriteFile(folder_ + "r.bin.kaplo", std::string(1000, 'x'));
    auto th = Worker(StartModeValues::Resume);
    th->SetConnState(ConnStateValues::Starting);
    return th;
  }
};

TEST_F(EngineHttpResume, ObjectChanged) {
  auto th = Resumed(400);
  THttpDownload dl(*th);
  // Stands in for sending the request: the driver now believes that it asked for the bytes from
  // 400 on, which the checks in HandleDocBegin rely on.
  dl.SetRangeSentForTests(true, 400);
  // The range starts where it was asked to, but the total is 1200 while the task knows 1000.
  // Joining the new bytes to the old ones would mix two versions of the object.
  dl.HandleHeaderLine("Content-Range: bytes 400-1199/1200");
  dl.HandleHeaderLine("Content-Length: 800");
  dl.HandleDocBegin(206, "r.bin");
  EXPECT_EQ(dl.FatalError, 1);
  std::string text;
  // The text is compared only if a failure was recorded at all, hence the ASSERT.
  ASSERT_TRUE(PeekTaskFailure(1, text));
  EXPECT_EQ(text, "The downloaded object has changed, please download it again");
}

TEST_F(EngineHttpResume, IgnoredRangeIsRefused) {
  auto th = Resumed(400);
  THttpDownload dl(*th);
  dl.SetRangeSentForTests(true, 400);
  dl.HandleHeaderLine("Content-Length: 1000");
  // Status 200 with the full length means that the body starts at byte 0. Written at offset 400 it
  // would damage the file, so the reply is refused before any data is taken.
  dl.HandleDocBegin(200, "r.bin");
  EXPECT_EQ(dl.FatalError, 1);
  EXPECT_TRUE(Logged("The server can not resume download"));
}

TEST_F(EngineHttpResume, SegmentAtZeroAcceptsTheWholeObject) {
  auto th = Resumed(0);
  THttpDownload dl(*th);
  // No range was sent because the segment starts at 0. A plain 200 is then the correct answer,
  // unlike in the test before, although the length stated is the same.
  dl.SetRangeSentForTests(false);
  dl.HandleHeaderLine("Content-Length: 1000");
  dl.HandleDocBegin(200, "r.bin");
  EXPECT_EQ(dl.FatalError, 0);
  EXPECT_EQ(th->GetConnState(), ConnStateValues::Running);
  EXPECT_TRUE(Logged("Start receiving data..."));
}

TEST_F(EngineHttpResume, RestOfTheSegmentIsAccepted) {
  auto th = Resumed(400);
  THttpDownload dl(*th);
  dl.SetRangeSentForTests(true, 400);
  // Everything fits: the range starts at 400, 400..999 is 600 bytes as the length says, and the
  // total equals the task's 1000.
  dl.HandleHeaderLine("Content-Range: bytes 400-999/1000");
  dl.HandleHeaderLine("Content-Length: 600");
  dl.HandleDocBegin(206, "r.bin");
  EXPECT_EQ(dl.FatalError, 0);
  EXPECT_EQ(th->GetConnState(), ConnStateValues::Running);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  // Accepting the reply also opens the task's file stream, which the segment writer needs from the
  // first chunk on.
  EXPECT_TRUE(TaskAt(1)->LiveStream != nullptr);
}

// ---- Segment writer ----

class EngineHttpSegments : public EngineHttpTask {
 protected:
  int32_t minBlockKb_ = 200;  // the split threshold passed to the writer
  // Task of size bytes with the given segments (start, end, owner); connections running.
  void Table(int64_t size, const std::vector<std::array<int64_t, 3>>& segs, int32_t conns) {
    // MakeTask takes and releases the task lock itself, so it is called before the lock is taken
    // here.
    DownTaskInfo& t = MakeTask("s.bin", conns);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    t.TotalSize = size;
    t.FileAllocSize = size;
    for (const auto& s : segs) {
      TDownSegmentInfo d;
      d.SegStart = s[0];
      d.SegEnd = s[1];
      d.SegConnNo = static_cast<int32_t>(s[2]);
      t.Segments.push_back(d);
      // Owner 0 marks a range that no connection is working on; it gets no link from the
      // connection side.
      if (d.SegConnNo > 0) {
        // Read after the push_back, so the size of the list is the 1-based number of the segment
        // just added.
        t.PimDownLogs[static_cast<size_t>(d.SegConnNo - 1)].SegmentNo = static_cast<int32_t>(t.Segments.size());
        t.PimDownLogs[static_cast<size_t>(d.SegConnNo - 1)].ConnState = ConnStateValues::Running;
      }
    }
    t.SegmentQuan = static_cast<int32_t>(t.Segments.size());
    t.LiveStream = TFileStream::Open(t.LocalPath + ".kaplo", TFileStream::Mode::Create);
    // Giving the new file its full size first makes unwritten parts read as zero bytes, which the
    // overrun test uses to see where the data ends.
    t.LiveStream->SetSize(size);
  }
  // Returns a copy taken under the lock. The index counts from 0 here, while Conn takes a
  // connection number counted from 1.
  TDownSegmentInfo Seg(int i) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(1)->Segments[static_cast<size_t>(i)];
  }
  SavePimDownLog Conn(int c) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(1)->PimDownLogs[static_cast<size_t>(c - 1)];
  }
  int64_t Received() {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(1)->BytesReceived;
  }
};

// Connection 1 reaches the end of its segment in the middle of a chunk and carries on into its
// neighbour. What is left there is below the split threshold of 200 KB, so connection 1 takes it
// over and the neighbour's owner is stopped.
TEST_F(EngineHttpSegments, OverrunTakesTheSmallFollowerWhole) {
  Table(2000, {{0, 999, 1}, {1000, 1999, 2}}, 2);
  std::string chunk(1000, 'a');
  TSegmentOutcome o = WriteHttpChunk(1, 1, chunk.data(), 900, minBlockKb_);
  EXPECT_TRUE(o.Counted && !o.RangeEnded);
  chunk.assign(200, 'b');
  // Of these 200 bytes, 100 fill 900..999 and 100 land in 1000..1099. The follower therefore now
  // starts at 1100, and 1100 bytes are counted in total.
  o = WriteHttpChunk(1, 1, chunk.data(), 200, minBlockKb_);  // 100 bytes past 999
  EXPECT_TRUE(o.Counted && !o.RangeEnded);
  EXPECT_TRUE(o.TookFollower);
  EXPECT_EQ(Seg(1).SegStart, 1100);
  EXPECT_EQ(Seg(1).SegConnNo, 1);
  EXPECT_EQ(Conn(1).SegmentNo, 2);
  // Connection 2 loses its whole range. Two connections writing the same bytes would count them
  // twice.
  EXPECT_EQ(Conn(2).ConnState, ConnStateValues::Stopped);
  EXPECT_EQ(Received(), 1100);
  // The former owner writes nothing more into it.
  EXPECT_FALSE(WriteHttpChunk(1, 2, chunk.data(), 10, minBlockKb_).Counted);
  // The chunk lies at its place in the file.
  std::string file = ReadFile(folder_ + "s.bin.kaplo");
  // Offset 895 is five bytes before the seam at 900 between the two chunks, so five of each letter
  // show that nothing was shifted.
  EXPECT_EQ(file.substr(895, 10), std::string(5, 'a') + std::string(5, 'b'));
  // The data stops at 1099; the zero bytes from 1100 on are still the ones from SetSize.
  EXPECT_EQ(file.substr(1095, 10), std::string(5, 'b') + std::string(5, '\0'));
}

// The follower holds 1000000 bytes, well over the threshold, so it is halved instead of taken.
// Connection 1 goes on without a new request because its data simply runs on into the first half.
TEST_F(EngineHttpSegments, LargeFollowerIsSplit) {
  minBlockKb_ = 200;
  Table(1001000, {{0, 999, 1}, {1000, 1000999, 2}}, 2);
  std::string chunk(1000, 'a');
  TSegmentOutcome o = WriteHttpChunk(1, 1, chunk.data(), 1000, minBlockKb_);  // ends exactly: O = 0
  EXPECT_TRUE(o.Counted && !o.RangeEnded);
  EXPECT_TRUE(o.TookFollower);
  EXPECT_EQ(Seg(0).SegStart, 1000);
  // The first half is 1000..500999, which is 500000 bytes, and the second starts right behind it
  // at 501000. A gap or an overlap of one byte here would damage the file.
  EXPECT_EQ(Seg(0).SegEnd, 999 + 500000);
  EXPECT_EQ(Seg(1).SegStart, 999 + 500000 + 1);
  EXPECT_EQ(Seg(1).SegConnNo, 2);
  EXPECT_EQ(Conn(1).SegmentNo, 1);
  // Connection 2 was receiving from 1000 on, which now belongs to connection 1. Its reply has the
  // wrong start, so it has to make a new request from 501000.
  EXPECT_EQ(Conn(2).ConnState, ConnStateValues::Error);  // asks for its shorter range again
}

TEST_F(EngineHttpSegments, WithoutFollowerUnownedComesBeforeOwned) {
  minBlockKb_ = 1;  // 1024-byte threshold
  // No segment starts at 1000, so the data of connection 1 can't simply run on. The free range
  // 2000..2999 is smaller than the owned 5000..9999 but is chosen first, because taking it
  // disturbs no other connection.
  Table(10000, {{0, 999, 1}, {5000, 9999, 2}, {2000, 2999, 0}}, 2);
  std::string chunk(1000, 'a');
  TSegmentOutcome o = WriteHttpChunk(1, 1, chunk.data(), 1000, minBlockKb_);
  EXPECT_TRUE(o.RangeEnded);
  // RangeEnded and NewRange together tell the caller to end this reply and ask again for the range
  // now stored in the segment.
  EXPECT_TRUE(o.NewRange);
  EXPECT_EQ(Seg(0).SegStart, 2000);
  EXPECT_EQ(Seg(0).SegEnd, 2999);
  // The free entry stays in the table but is made empty, with its start behind its end, so its
  // bytes are not handed out twice and the other segment numbers don't shift.
  EXPECT_GT(Seg(2).SegStart, Seg(2).SegEnd);
  EXPECT_EQ(Conn(1).ConnState, ConnStateValues::Finished);
  EXPECT_TRUE(Logged("Continue download, From 2000 To 2999") || o.Log.size() == 2);
  // Asserted before indexing, because the second entry is read next.
  ASSERT_EQ(o.Log.size(), 2u);
  EXPECT_EQ(o.Log[1].second, "Continue download, From 2000 To 2999");
}

TEST_F(EngineHttpSegments, WithoutFollowerTheLargestOwnedIsHalved) {
  minBlockKb_ = 1;
  Table(10000, {{0, 999, 1}, {5000, 9999, 2}}, 2);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // The position counts from the segment's start, so 1000 means that the next byte is 6000 and
    // that 6000..9999 is still missing.
    TaskAt(1)->Segments[1].SegCurPos = 1000;  // 4000 bytes left
  }
  std::string chunk(1000, 'a');
  TSegmentOutcome o = WriteHttpChunk(1, 1, chunk.data(), 1000, minBlockKb_);
  EXPECT_TRUE(o.RangeEnded);
  EXPECT_TRUE(o.NewRange);
  // Half of the 4000 missing bytes is 2000, so the cut is at 5000 + 1000 + 2000 = 8000. The new
  // range is the back half, 8000..9999.
  EXPECT_EQ(Seg(0).SegStart, 5000 + 1000 + 2000);
  EXPECT_EQ(Seg(0).SegEnd, 9999);
  EXPECT_EQ(Seg(1).SegEnd, 7999);
  // Only the end of its range moved, to 7999, and the start it is reading from is still right. So
  // connection 2 goes on running, unlike in LargeFollowerIsSplit, where the front is taken away.
  EXPECT_EQ(Conn(2).ConnState, ConnStateValues::Running);
}

// With no other segment to help with, the connection ends without a new range, the segment is
// marked done with state 2 and the task stands at 100 percent.
TEST_F(EngineHttpSegments, NothingLeftFinishesTheConnection) {
  Table(1000, {{0, 999, 1}}, 1);
  std::string chunk(1000, 'a');
  TSegmentOutcome o = WriteHttpChunk(1, 1, chunk.data(), 1000, minBlockKb_);
  EXPECT_TRUE(o.RangeEnded);
  EXPECT_FALSE(o.NewRange);
  EXPECT_EQ(Seg(0).SegState, 2);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  EXPECT_EQ(TaskAt(1)->Percent, 100);
}

// When one entry is fetched out of a remote archive, the segment offsets are positions in the
// archive, while the local file holds the entry alone.
TEST_F(EngineHttpSegments, ZipEntryWritesFromFilePositionZero) {
  Table(1000, {{5000, 5999, 1}}, 1);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(1)->Login().ZipEntryName = "inner.bin";
    // The clip bounds count from 1 and the segment from 0: 5001..6000 and 5000..5999 are the same
    // 1000 bytes.
    TaskAt(1)->Stream().ClipStart = 5001;
    TaskAt(1)->Stream().ClipEnd = 6000;
  }
  std::string chunk = "ZIPDATA";
  EXPECT_TRUE(WriteHttpChunk(1, 1, chunk.data(), 7, minBlockKb_).Counted);
  // The first byte of the range, 5000, lands at position 0 of the file. Written at its segment
  // offset it would lie far beyond the 1000 bytes of the entry.
  EXPECT_EQ(ReadFile(folder_ + "s.bin.kaplo").substr(0, 7), "ZIPDATA");
}

TEST_F(EngineHttpSegments, FailedWriteCountsNothing) {
  Table(1000, {{0, 999, 1}}, 1);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // On Linux each write to /dev/full fails as if the disk were full, which gives a real write
    // error without filling one.
    TaskAt(1)->LiveStream = TFileStream::Open("/dev/full", TFileStream::Mode::OpenWrite);
  }
  ASSERT_TRUE(Exists("/dev/full"));
  std::string chunk(100, 'a');
  TSegmentOutcome o = WriteHttpChunk(1, 1, chunk.data(), 100, minBlockKb_);
  EXPECT_TRUE(o.WriteFailed);
  EXPECT_NE(o.WriteError, 0);
  // Neither the total nor the segment position moves on a failed write, so a later resume asks for
  // these 100 bytes again and leaves no hole.
  EXPECT_EQ(Received(), 0);
  EXPECT_EQ(Seg(0).SegCurPos, 0);
}

// ---- Completion ----

TEST(EngineCompletionTables, MagicAndMetafiles) {
  // The result selects the extension that CompleteDownload adds: 1 for ".flv", 2 for ".swf" and 3
  // for ".mp3", while 0 leaves the name alone. A text shorter than the mark, such as "FL", must
  // give 0 without being read past its end.
  EXPECT_EQ(DetectMagic("FLV\x01"), 1);
  EXPECT_EQ(DetectMagic("CWS"), 2);
  EXPECT_EQ(DetectMagic("ID3\x03"), 3);
  EXPECT_EQ(DetectMagic("RIFF"), 0);
  EXPECT_EQ(DetectMagic("FL"), 0);
  EXPECT_TRUE(IsMetafileExtension(".ASX"));
  EXPECT_TRUE(IsMetafileExtension(".PLS"));
  EXPECT_FALSE(IsMetafileExtension(".BIN"));
  EXPECT_TRUE(IsMetafileContentType("text/html; charset=utf-8"));
  // The comparison is case-sensitive, which works because the header handler stores the type in
  // lower case.
  EXPECT_FALSE(IsMetafileContentType("TEXT/HTML"));

  // The length is given because the bytes contain zeros; built from the literal alone, the string
  // would end at the first of them.
  const std::string asfGuid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  struct Case {
    const char* ext;
    std::string head;
    const char* firstLine;
    bool meta;
  } cases[] = {
      {".MP3", "http://x", "", true},   {".MP3", "mms://x", "", true},  {".MP3", "ID3\x03", "", false},
      {".RM", ".RMF", "", false},       {".RM", "rtsp", "", true},      {".MOV", "0000moov", "", false},
      {".MOV", "0000ftyp", "", true},   {".ASP", "", "<ASX version=3>", true},
      {".ASP", "", "<html>", false},    {".WMV", asfGuid, "", false},   {".WMV", "<asx", "", true},
      {".ASX", "anything", "", true},
  };
  // What decides depends on the extension. ".MP3" is a playlist if it starts with an address,
  // ".MOV" is judged by the four letters after its first four bytes, ".ASP" by its first line, and
  // ".ASX" counts as one whatever it holds.
  for (const auto& c : cases) EXPECT_EQ(LooksLikeMetafile(c.ext, c.head, c.firstLine), c.meta) << c.ext << " " << c.head;

  // One rule names ICY recordings and their songs: every AAC type gives ".aac", every Ogg type
  // (the older x- one too) ".ogg".
  const struct {
    const char* contentType;
    const char* ext;
  } types[] = {
      {"audio/aac", ".aac"},         {"audio/aacp", ".aac"},   {"audio/x-aac", ".aac"},
      {"Audio/AACP", ".aac"},        {"AUDIO/AAC", ".aac"},    {"audio/aac; charset=x", ".aac"},
      {"audio/mpeg", ".mp3"},        {"audio/x-mpeg", ".mp3"}, {"", ".mp3"},
      {"application/ogg", ".ogg"},   {"audio/ogg", ".ogg"},    {"Application/OGG", ".ogg"},
      {"application/x-ogg", ".ogg"}, {"Audio/X-OGG", ".ogg"},  {"text/html", ".mp3"},
  };
  // Case and anything after a semicolon don't matter. An unknown or empty type falls back to
  // ".mp3", so a recording never lacks an extension.
  for (const auto& c : types) EXPECT_EQ(IcyExtension(c.contentType), c.ext) << c.contentType;
  // In a title, forbidden characters become "-" so that the words stay apart; MakeSafeReplyName
  // drops them instead.
  EXPECT_EQ(IcyTitleFileName("AC/DC: Back?", "x.mp3", ".aac"), "AC-DC- Back-.aac");
  // Nothing usable is left of this title, so the old file name serves, with its ".mp3" replaced by
  // the stream's own extension.
  EXPECT_EQ(IcyTitleFileName("..", "x.mp3", ".ogg"), "x.ogg");
  EXPECT_EQ(IcyTitleFileName(".38 Special - Caught Up", "x.mp3", ".mp3"), "38 Special - Caught Up.mp3");
  // The slashes turn into "-" and the leading dots go, leaving "-..-x - y"; the inner ".." then
  // shrinks to one dot, which gives "-.-x - y".
  EXPECT_EQ(IcyTitleFileName("../../x - y", "x.mp3", ".mp3"), "-.-x - y.mp3");
  EXPECT_EQ(IcyTitleFileName(". . .", "x.mp3", ".aac"), "x.aac");
  EXPECT_EQ(IcyTitleFileName("Björk - Jóga", "x.mp3", ".mp3"), "Björk - Jóga.mp3");
  EXPECT_EQ(IcyTitleFileName("", "stream", ".mp3"), "stream.mp3");
}

// Names from a reply or a stream title hold no control character (C0, DEL, and C1, whether
// raw bytes Windows-1252 has no character for or written as UTF-8), and the time and date
// prefixes leave a name within a file name's length.
TEST(EngineHttpNames, ReplyAndTitleNamesHoldNoControlAndFit) {
  // One input goes through both name makers: reply is expected from MakeSafeReplyName and title
  // from IcyTitleFileName.
  const struct {
    std::string in, reply, title;
  } cases[] = {
      {"a\x81" "b.mp3", "ab.mp3", "ab.mp3"},
      {"a\x8D\x8F\x90\x9D" "b.mp3", "ab.mp3", "ab.mp3"},
      {"a\xC2\x85" "b\xC2\x80\xC2\x9F.mp3", "ab.mp3", "ab.mp3"},
      {"a.\x81.b.mp3", "a.b.mp3", "a.b.mp3"},       // no ".." once the control goes
      {"\x9D.hidden.mp3", "hidden.mp3", "hidden.mp3"},  // never hidden
      {"\x80 \x96 \xC2\xA0.mp3", "\xE2\x82\xAC \xE2\x80\x93 \xC2\xA0.mp3", "\xE2\x82\xAC \xE2\x80\x93 \xC2\xA0.mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeSafeReplyName(c.in), c.reply) << c.in;
    // The last four characters, ".mp3", are cut off because IcyTitleFileName adds the extension
    // itself.
    const std::string title = c.in.substr(0, c.in.size() - 4);
    EXPECT_EQ(IcyTitleFileName(title, "x.mp3", ".mp3"), c.title) << c.in;
  }
  EXPECT_EQ(IcyTitleFileName("\xC2\x85\x81", "x.mp3", ".ogg"), "x.ogg");  // nothing left of the title

  // The 300 single bytes grow to 600 when converted, so the limit has to apply to the converted
  // text. The other title has 100 characters of four bytes, to test the cut on longer characters.
  std::string latin1(300, '\xE9'), wide;
  for (int i = 0; i < 100; ++i) wide += "\xF0\x9F\x8E\xB5";
  for (const std::string& title : {latin1, wide, std::string(300, 't')}) {
    const std::string name = IcyTitleFileName(title, "x.mp3", ".mp3");
    EXPECT_TRUE(sqtext::IsValidUtf8(name));
    // The 4 is for ".mp3"; the extension comes on top of the base's limit and is not cut.
    EXPECT_LE(name.size(), sqtext::kMaxNameBaseBytes + 4);
    EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
  }

  std::tm t{};
  t.tm_year = 112;
  t.tm_mon = 2;
  t.tm_mday = 4;
  // The longest name that MakeSafeReplyName gives: a full base, the dot and 16 extension bytes.
  // The ASSERT makes sure that the prefix test really starts from that extreme.
  const std::string longest = MakeSafeReplyName(std::string(300, 'n') + "." + std::string(16, 'x'));
  ASSERT_EQ(longest.size(), sqtext::kMaxNameBaseBytes + 17);
  for (const std::string& name : {longest, std::string(sqtext::kMaxNameBytes, 'm') + ".mp3"}) {
    const std::string prefixed = AddTimeDatePrefixes(name, t, true, true);
    // The prefix takes 20 bytes, more than these names leave free, so the result is cut to exactly
    // the limit and not further.
    EXPECT_EQ(prefixed.size(), sqtext::kMaxNameBytes) << name;
    EXPECT_EQ(prefixed.substr(0, 20), "2012-03-04-00-00-00-");
    // The room is taken from the middle of the name: the prefix in front and the last five
    // characters, extension included, stay.
    EXPECT_EQ(prefixed.substr(prefixed.size() - 5), name.substr(name.size() - 5));
  }
}

using EngineCompletion = EngineHttpTask;

// The first bytes of the file decide the extension. It is added behind the one there, as in
// "clip.bin.flv", unless the name already ends in it.
TEST_F(EngineCompletion, MagicBytesName) {
  struct Case {
    const char* name;
    const char* head;
    const char* finalName;
  } cases[] = {{"clip", "FLV\x01rest", "clip.flv"},
               {"clip.bin", "FLV\x01rest", "clip.bin.flv"},
               {"clip.flv", "FLV\x01rest", "clip.flv"},
               {"movie.x", "CWS\x09", "movie.x.swf"},
               {"song", "ID3\x03", "song.mp3"},
               {"plain.bin", "data", "plain.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    DownTaskInfo& t = MakeTask(c.name);
    WriteFile(t.LocalPath + ".kaplo", c.head);
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      t.TotalSize = static_cast<int64_t>(std::string(c.head).size());
      // Received equals total, which is what makes the completion treat the object as whole.
      t.BytesReceived = t.TotalSize;
    }
    auto th = Worker(StartModeValues::Fresh);
    CompleteDownload(*th);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(1)->State, StateValues::Finished) << TaskAt(1)->StatusText;
    EXPECT_EQ(TaskAt(1)->FileName, c.finalName);
    EXPECT_EQ(TaskAt(1)->LocalPath, folder_ + c.finalName);
    // The data is only renamed, so it must read the same. The file is then deleted because "clip"
    // and "clip.flv" both end as "clip.flv", and the second would otherwise get a number.
    EXPECT_EQ(ReadFile(folder_ + c.finalName), c.head);
    ::unlink((folder_ + c.finalName).c_str());
  }
}

// A finished download must not overwrite a file that was there before. The test asks for some
// other name without fixing its form, and checks that both files keep their contents.
TEST_F(EngineCompletion, TakenNameIsNumbered) {
  DownTaskInfo& t = MakeTask("a.bin");
  WriteFile(folder_ + "a.bin", "older");
  WriteFile(t.LocalPath + ".kaplo", "new");
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    t.TotalSize = 3;
    t.BytesReceived = 3;
  }
  auto th = Worker(StartModeValues::Fresh);
  CompleteDownload(*th);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  EXPECT_EQ(TaskAt(1)->State, StateValues::Finished);
  EXPECT_NE(TaskAt(1)->LocalPath, folder_ + "a.bin");
  EXPECT_EQ(ReadFile(TaskAt(1)->LocalPath), "new");
  EXPECT_EQ(ReadFile(folder_ + "a.bin"), "older");
}

TEST_F(EngineCompletion, FailedRenameEndsInErrorAndKeepsTheData) {
  DownTaskInfo& t = MakeTask("gone.bin");
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    t.TotalSize = 10;
    t.BytesReceived = 10;
  }
  // No temporary file: the rename cannot succeed.
  auto th = Worker(StartModeValues::Fresh);
  CompleteDownload(*th);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  EXPECT_EQ(TaskAt(1)->State, StateValues::Error);
  // The text names the temporary file, since that is where the user's data would be, while
  // LocalPath keeps the name without the suffix.
  EXPECT_EQ(TaskAt(1)->StatusText, "Failed to rename filename: " + folder_ + "gone.bin.kaplo");
  EXPECT_EQ(TaskAt(1)->LocalPath, folder_ + "gone.bin");
}

TEST_F(EngineCompletion, RecordedFailureEndsInErrorUnlessTheObjectIsWhole) {
  DownTaskInfo& t = MakeTask("part.bin");
  WriteFile(t.LocalPath + ".kaplo", std::string(10, 'x'));
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    t.TotalSize = 10;
    // With 4 of 10 bytes received the recorded failure counts, and the temporary file stays so
    // that the download can be resumed.
    t.BytesReceived = 4;
  }
  SetTaskFailure(1, "Failed to write file: disk full");
  auto th = Worker(StartModeValues::Fresh);
  CompleteDownload(*th);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(1)->State, StateValues::Error);
    EXPECT_EQ(TaskAt(1)->StatusText, "Failed to write file: disk full");
    EXPECT_TRUE(Exists(folder_ + "part.bin.kaplo"));
    std::string left;
    EXPECT_FALSE(PeekTaskFailure(1, left)) << left;  // the completion took it
    // Puts the same task back to Running, so that the second CompleteDownload sees the same file,
    // this time with all 10 bytes counted.
    TaskAt(1)->State = StateValues::Running;
    TaskAt(1)->BytesReceived = 10;
  }
  // Another connection completed the object after all: finished.
  SetTaskFailure(1, "The server can not resume download");
  CompleteDownload(*th);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  // A whole object outweighs the failure: the message about resuming concerned one connection, and
  // there is nothing left to resume.
  EXPECT_EQ(TaskAt(1)->State, StateValues::Finished);
  EXPECT_TRUE(Exists(folder_ + "part.bin"));
}

// The song list's images and removed rows, as "task/song image" and "task/song removed".
struct SongImages : SongListRequests {
  std::vector<std::string> images;
  void AddMp3SongRow(int32_t, int32_t, const std::string&) override {}
  void SetMp3SongRowImage(int32_t taskNo, int32_t songNo, int32_t image) override {
    images.push_back(std::to_string(taskNo) + "/" + std::to_string(songNo) + " " + std::to_string(image));
  }
  void RemoveMp3SongRow(int32_t taskNo, int32_t songNo) override {
    images.push_back(std::to_string(taskNo) + "/" + std::to_string(songNo) + " removed");
  }
  void ShowMp3StreamSizes(int32_t, int32_t, const std::string&, const std::string&) override {}
};

// Runs the completion on th and gives what it asked of the song list.
template <class Thread>
std::vector<std::string> CompletionSongImages(Thread& th) {
  SongImages rows;
  InstallViews(&rows);
  CompleteDownload(*th);
  // Requests to the song list may still wait in the main thread's queue. They have to run while
  // rows is installed, or they would be missing from the result.
  MainWindowQueue::Instance().Drain();
  // rows is a local, so the view must be gone before the function returns.
  SetMainView(nullptr);
  return rows.images;
}

TEST_F(EngineCompletion, IcyRecordingIsNamedAfterItsTitle) {
  DownTaskInfo& t = MakeTask("stream");
  WriteFile(t.LocalPath + ".kaplo", "aacdata");
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    t.StreamKind = StreamKindValues::Mp3Stream;
    t.Icy().IcyReply = 1;
    t.ContentType = "audio/aacp";
    t.Icy().StreamTitle = "Artist/Band - Song";
    t.TotalSize = 7;
    t.BytesReceived = 7;
    TMP3StreamingLocalInfo song;
    song.SongState = 1;
    t.Icy().Mp3Songs.push_back(song);
    // The count is kept apart from the list and has to be set along with it.
    t.Icy().Mp3SongQuan = 1;
  }
  // The song list is told that the last song is finished.
  auto th = Worker(StartModeValues::Fresh);
  // Reads as task 1, song 1, image 2; the image number matches the song's finished state, 2.
  EXPECT_EQ(CompletionSongImages(th), std::vector<std::string>{"1/1 2"});
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  EXPECT_EQ(TaskAt(1)->State, StateValues::Finished);
  EXPECT_EQ(TaskAt(1)->FileName, "Artist-Band - Song.aac");
  // Only the first seven bytes are compared because the last song's tag follows the audio.
  EXPECT_EQ(ReadFile(folder_ + "Artist-Band - Song.aac").substr(0, 7), "aacdata");
  EXPECT_EQ(TaskAt(1)->Icy().Mp3Songs[0].SongState, 2);
  EXPECT_EQ(TaskAt(1)->Icy().Mp3Songs[0].SongFileName, "Artist-Band - Song.aac");
}

// The last song of a recording gets its title and the stream's extension; an AAC or Ogg
// recording already named with its extension keeps the name, an MP3 one always takes the title.
TEST_F(EngineCompletion, IcyRecordingNamesFollowTheContentType) {
  const struct {
    const char* contentType;
    const char* name;
    const char* expected;
  } cases[] = {
      {"audio/aac", "stream", "A - B.aac"},       {"audio/x-aac", "stream", "A - B.aac"},
      {"audio/aacp", "stream", "A - B.aac"},      {"audio/aac", "kept.aac", "kept.aac"},
      {"audio/aacp", "kept.AAC", "kept.AAC"},     {"audio/aac", "other.mp3", "A - B.aac"},
      {"application/ogg", "stream", "A - B.ogg"}, {"audio/ogg", "kept.ogg", "kept.ogg"},
      {"audio/mpeg", "stream", "A - B.mp3"},      {"audio/mpeg", "old.mp3", "A - B.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.contentType) + " " + c.name);
    Reset();
    // Several cases end as "A - B.aac" or "A - B.mp3". In a shared folder the later ones would be
    // numbered and fail the exact comparison.
    folder_ = MakeTempDir("icyname") + "/";
    DownTaskInfo& t = MakeTask(c.name);
    WriteFile(t.LocalPath + ".kaplo", "audio");
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      t.StreamKind = StreamKindValues::Mp3Stream;
      t.Icy().IcyReply = 1;
      t.ContentType = c.contentType;
      t.Icy().StreamTitle = "A - B";
      t.TotalSize = 5;
      t.BytesReceived = 5;
      t.Icy().Mp3Songs.emplace_back();
      t.Icy().Mp3Songs.back().SongState = 1;
      t.Icy().Mp3SongQuan = 1;
    }
    auto th = Worker(StartModeValues::Fresh);
    CompleteDownload(*th);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(1)->State, StateValues::Finished);
    // The extension is compared without regard to case, so "kept.AAC" stays as it is, while
    // "other.mp3" on an AAC stream takes the title and ".aac".
    EXPECT_EQ(TaskAt(1)->FileName, c.expected);
    EXPECT_EQ(TaskAt(1)->Icy().Mp3Songs[0].SongFileName, c.expected);
    EXPECT_EQ(ReadFile(folder_ + c.expected).substr(0, 5), "audio");
  }
}

// The song that the end of the recording cuts gets its final name and its tag, as a song
// closed by the next title does: the audio as it was, then the 128-byte tag. The song names the
// file it ends in, numbered when its title's name is taken, and its size is that file's.
TEST_F(EngineCompletion, TheLastSongCarriesItsTag) {
  const struct {
    const char* name;
    const char* contentType;
    const char* fileName;   // the task's file while recording
    const char* songTitle;  // empty: a recording without songs (not split)
    const char* taken;      // a file already at the title's name
    const char* expected;   // where the audio ends up (empty: a numbered name beside the taken one)
    const char* artist;
    const char* title;
  } cases[] = {
      {"titled mp3", "audio/mpeg", "live", "Last Artist - Last Song", "", "Last Artist - Last Song.mp3", "Last Artist",
       "Last Song"},
      {"kept aac name", "audio/aacp", "Kept - Name.aac", "Kept - Name", "", "Kept - Name.aac", "Kept", "Name"},
      {"no hyphen", "audio/mpeg", "Plain.mp3", "Plain", "", "Plain.mp3", "", "Plain"},
      {"name taken", "audio/mpeg", "Taken - Name.mp3", "Taken - Name", "Taken - Name.mp3", "", "Taken", "Name"},
      {"not split", "audio/mpeg", "live", "", "", "One - Stream.mp3", "", ""},
  };
  std::string audio(300, '\0');
  // A changing pattern makes a lost, repeated or shifted byte visible, which a file full of one
  // value would hide.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7);
  audio.replace(100, 3, "TAG");  // audio bytes that look like a tag are still audio
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    folder_ = MakeTempDir("lastsong") + "/";
    DownTaskInfo& t = MakeTask(c.fileName);
    WriteFile(t.LocalPath + ".kaplo", audio);
    const std::string other = "another recording";
    if (*c.taken) WriteFile(folder_ + c.taken, other);
    const bool split = *c.songTitle != '\0';
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      t.StreamKind = StreamKindValues::Mp3Stream;
      t.Icy().IcyReply = 1;
      t.ContentType = c.contentType;
      t.Icy().StreamTitle = split ? c.songTitle : "One - Stream";
      // The received count is deliberately 40 more than the audio in the file, so a song size
      // taken from it would fail the check at the end of the loop.
      t.TotalSize = t.BytesReceived = static_cast<int64_t>(audio.size()) + 40;
      if (split) {
        TMP3StreamingLocalInfo song;
        song.SongState = 1;
        song.SongTitle = c.songTitle;
        song.SongFileName = c.fileName;
        song.SongFolder = folder_;
        song.SongSize = static_cast<int64_t>(audio.size());
        t.Icy().Mp3Songs.push_back(song);
        t.Icy().Mp3SongQuan = 1;
      }
    }
    auto th = Worker(StartModeValues::Fresh);
    CompleteDownload(*th);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(1)->State, StateValues::Finished);
    const std::string path = TaskAt(1)->LocalPath;
    if (*c.expected) {
      EXPECT_EQ(path, folder_ + c.expected);
    } else {
      // The number's form is left open; what counts is that the path differs and that the older
      // recording is untouched.
      EXPECT_NE(path, folder_ + c.taken);
      EXPECT_EQ(ReadFile(folder_ + c.taken), other) << "the other recording keeps its bytes and has no tag";
    }
    const std::string file = ReadFile(path);
    if (!split) {
      EXPECT_EQ(file, audio) << "a recording without songs is no song";
      // Without a song entry no tag is expected, so the tag checks below don't apply.
      continue;
    }
    // Asserted because the substr calls below need at least this length: 300 bytes of audio and
    // the 128-byte tag, 428 together.
    ASSERT_EQ(file.size(), audio.size() + 128);
    EXPECT_EQ(file.substr(0, audio.size()), audio);
    TId3v1Tag tag;
    ASSERT_TRUE(ReadId3v1File(path, tag));
    // The song title is split at its hyphen into artist and title. "Plain" has none, so all of it
    // becomes the title and the artist stays empty.
    EXPECT_EQ(tag.Title, c.title);
    EXPECT_EQ(tag.Artist, c.artist);
    EXPECT_EQ(tag.Comment, Id3RecorderComment);
    // Building a block from the tag just read and comparing all 128 bytes also covers padding and
    // fields that are not checked one by one.
    EXPECT_EQ(file.substr(audio.size()), BuildId3v1Block(tag)) << "the layout of every song's tag";
    const TMP3StreamingLocalInfo& song = TaskAt(1)->Icy().Mp3Songs[0];
    EXPECT_EQ(song.SongState, 2);
    EXPECT_EQ(song.SongFolder + song.SongFileName, path);
    // The size includes the tag: it was 300 while recording and must be 428 now.
    EXPECT_EQ(song.SongSize, static_cast<int64_t>(file.size()));
  }
}

// The song whose title came last when the recording ends, finished (Stop, the stream's end) or
// failed (a write failed): a song without audio leaves no file and no row and is marked removed
// (4), and the task then names the last song still there, or nothing, never the freed name; a
// failed run's song that holds audio is closed as Stop closes it (its name, its tag, its row
// finished). The song before it is left as it was.
TEST_F(EngineCompletion, TheLastSongIsClosedOrLeavesTheListHoweverTheRunEnds) {
  const struct {
    const char* what;
    const char* temp;  // the last song's temporary file; nullptr: none
    bool failed;       // the run recorded a failure
    bool firstKept;    // the first song is listed with its file (else removed, its file deleted)
    int32_t state;     // the last song's state afterwards
  } cases[] = {
      {"finished, empty file", "", false, true, 4},
      {"finished, no file (the rename fails)", nullptr, false, true, 4},
      {"finished, empty file, no song left", "", false, false, 4},
      {"failed, empty file", "", true, true, 4},
      {"failed, no file", nullptr, true, true, 4},
      {"failed, no file, no song left", nullptr, true, false, 4},
      {"failed, audio closed", "some audio", true, true, 2},
  };
  // Reset does not touch the selected task, so it is set once for the loop and put back to 0 after
  // it.
  SelTaskNo = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    folder_ = MakeTempDir("silentsong") + "/";
    const std::string first = folder_ + "One - First.mp3";
    if (c.firstKept) WriteFile(first, "first song's audio");
    DownTaskInfo& t = MakeTask("Two - Second.mp3");
    // An empty text makes an empty file and nullptr makes none. The two differ later: without a
    // file the rename fails, while an empty one can still be renamed.
    if (c.temp) WriteFile(t.LocalPath + ".kaplo", c.temp);
    // Has to come after Reset, which clears the failure of task 1.
    if (c.failed) SetTaskFailure(1, "write failed");
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      t.StreamKind = StreamKindValues::Mp3Stream;
      t.Icy().IcyReply = 1;
      t.ContentType = "audio/mpeg";
      t.Icy().StreamTitle = "Two - Second";
      t.Resumable = 0;  // a stream: its size is never known
      t.TotalSize = t.BytesReceived = 18;
      // The first song is in state 2, finished, or in state 4, removed and without a file. It must
      // come out unchanged in both cases.
      t.Icy().Mp3Songs.push_back({"One - First.mp3", folder_, "One - First", 18, c.firstKept ? 2 : 4});
      t.Icy().Mp3Songs.push_back({"Two - Second.mp3", folder_, "Two - Second", 0, 1});
      t.Icy().Mp3SongQuan = 2;
    }
    auto th = Worker(StartModeValues::Fresh);
    const std::vector<std::string> images = CompletionSongImages(th);
    const bool dropped = c.state == 4;
    // Exactly one request is expected, for song 2. A second entry would mean that the first song's
    // row was touched as well.
    EXPECT_EQ(images, std::vector<std::string>{dropped ? "1/2 removed" : "1/2 2"});
    EXPECT_EQ(Exists(folder_ + "Two - Second.mp3"), !dropped);
    EXPECT_FALSE(Exists(folder_ + "Two - Second.mp3.kaplo"));
    EXPECT_EQ(Exists(first) ? ReadFile(first) : "", c.firstKept ? "first song's audio" : "");
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo* done = TaskAt(1);
    // Two ways lead to Error: a recorded failure, or no temporary file to rename. An empty file
    // alone still counts as a finished run.
    EXPECT_EQ(done->State, c.failed || !c.temp ? StateValues::Error : StateValues::Finished) << done->StatusText;
    if (c.failed) {
      EXPECT_EQ(done->StatusText, "write failed");
    }
    // A removed song keeps its place in the list and only changes state, so the song numbers shown
    // in the rows stay valid.
    ASSERT_EQ(done->Icy().Mp3SongQuan, 2);
    EXPECT_EQ(done->Icy().Mp3Songs[0].SongState, c.firstKept ? 2 : 4);
    EXPECT_EQ(done->Icy().Mp3Songs[0].SongSize, 18);
    const TMP3StreamingLocalInfo& last = done->Icy().Mp3Songs[1];
    EXPECT_EQ(last.SongState, c.state);
    // The task names a file of its own: the closed song, the first song, or none.
    const std::string named = !dropped ? folder_ + "Two - Second.mp3" : c.firstKept ? first : "";
    EXPECT_EQ(done->LocalPath, named);
    // With no song left the task has neither path nor name. Keeping the freed name would let it
    // point at a file that another task creates later.
    EXPECT_EQ(done->FileName, named.empty() ? "" : named.substr(folder_.size()));
    if (dropped) continue;
    const std::string file = ReadFile(named);
    // Ten bytes are "some audio" and 128 are the tag, so a failed run closes its song just as a
    // normal end does.
    ASSERT_EQ(file.size(), 10u + 128u);
    EXPECT_EQ(file.substr(0, 10), "some audio");
    TId3v1Tag tag;
    ASSERT_TRUE(ReadId3v1File(named, tag));
    EXPECT_EQ(tag.Artist, "Two");
    EXPECT_EQ(tag.Title, "Second");
    EXPECT_EQ(last.SongFolder + last.SongFileName, named);
    EXPECT_EQ(last.SongSize, static_cast<int64_t>(file.size()));
  }
  SelTaskNo = 0;
}

TEST_F(EngineCompletion, ConversionIsRequestedForAFinishedFile) {
  DownTaskInfo& t = MakeTask("c.bin");
  WriteFile(t.LocalPath + ".kaplo", "x");
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    t.TotalSize = 1;
    t.BytesReceived = 1;
  }
  NeedConvert = true;
  ConvID = 2;
  auto th = Worker(StartModeValues::Fresh);
  CompleteDownload(*th);  // the test thread is the main thread: the send runs at once
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(1)->ConvertState, ConvertStateValues::Waiting);
  }
  // Position 0 means that task 1 is first in the conversion queue; an absent task would not give
  // 0.
  EXPECT_EQ(ConvertAddQueue.IndexOf(1), 0);
  // back() on an empty vector is undefined, hence the ASSERT before it.
  ASSERT_FALSE(posted_.empty());
  EXPECT_EQ(posted_.back(), 0x438u);
}

}  // namespace

namespace {

TEST_F(EngineCompletion, SubscriptionFeedQueuesItsNewEpisodes) {
  DownTaskInfo& t = MakeTask("feed.xml");
  const std::string feed = ReadFile(std::string(SQ_FIXTURE_DIR) + "/readers/feed_basic.xml");
  WriteFile(t.LocalPath + ".kaplo", feed);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // In these tests this category together with a podcast task number of 0 marks the task as a
    // subscription, whose file is read as a feed and not kept.
    t.CategoryKey = "16";
    t.Podcast().PodcastTaskID = 0;
    t.TotalSize = static_cast<int64_t>(feed.size());
    t.BytesReceived = t.TotalSize;
  }
  DownloadMode = 0;
  RButDefaultDown = 1;
  auto th = Worker(StartModeValues::Fresh);
  CompleteDownload(*th);
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  DownTaskInfo& sub = *TaskAt(1);
  // A subscription ends as Stopped and not Finished: the feed was only a means to get its
  // episodes, and its file is gone afterwards.
  EXPECT_EQ(sub.State, StateValues::Stopped);
  EXPECT_EQ(sub.Podcast().EpisodeTitle, "Harbour Talks");
  EXPECT_FALSE(Exists(folder_ + "feed.xml"));
  ASSERT_GE(sub.Podcast().PodcastItems.size(), 2u);
  // One download task per new episode, each linked to the subscription and queued.
  ASSERT_EQ(DownTaskQuan.load(), 1 + static_cast<int32_t>(sub.Podcast().PodcastItems.size()));
  // Task 1 is the subscription, so the episode at index 0 is task 2; the ASSERT on the count makes
  // this access valid.
  EXPECT_EQ(TaskAt(2)->SourceURL, sub.Podcast().PodcastItems[0].EnclosureURL);
  EXPECT_EQ(TaskAt(2)->CategoryKey, "16");
  // The link uses the subscription's TaskID, not its position in the table.
  EXPECT_EQ(TaskAt(2)->ReadPodcast().PodcastTaskID, sub.TaskID);
  // The subscription itself is not waiting, so the queue holds one task fewer than the table.
  EXPECT_EQ(WaitingTasks.Count(), DownTaskQuan.load() - 1);
}

// A feed run that failed wrote nothing under the feed's name: a file there that another task's
// record names (it took the name meanwhile) stays; one that no task names goes, as the feed would.
TEST_F(EngineCompletion, AFailedFeedRunLeavesAFileAnotherTaskNames) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "another task names it" : "no task names it");
    Reset();
    const std::string path = MakeTask("feed.xml").LocalPath;
    WriteFile(path + ".kaplo", "<rss>");
    WriteFile(path, "a file at the feed's name");
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      DownTaskInfo& sub = *TaskAt(1);
      sub.CategoryKey = "16";
      sub.Podcast().PodcastTaskID = 0;
      sub.TotalSize = 100;
      // 5 of 100 bytes, the length of "<rss>", so the object is not whole and the failure below
      // stands.
      sub.BytesReceived = 5;
      if (named) {
        DownTaskInfo& other = *TaskAt(DownTasks.Append());
        other.State = StateValues::Finished;
        // The second task's record claims the very path of the feed; this is the one difference
        // between the two passes.
        other.LocalPath = path;
      }
    }
    SetTaskFailure(1, "Connection reset");
    auto th = Worker(StartModeValues::Fresh);
    CompleteDownload(*th);
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    // A failed feed run ends as Stopped too, not as Error.
    EXPECT_EQ(TaskAt(1)->State, StateValues::Stopped);
    // The file survives exactly when another task names it. Deleting it without looking at the
    // other tasks would destroy a finished download.
    EXPECT_EQ(Exists(path), named);
    if (named) {
      EXPECT_EQ(ReadFile(path), "a file at the feed's name");
    }
  }
}

}  // namespace
