/*
 * Drives the capture control through start, stop, captures that end by themselves and the messages
 * of recordings, with a fake library of static functions behind it. A start goes from
 * TCaptureControl through the fake's adapter listing and Prepare to a capture thread that sits in
 * Start until Stop raises a flag. The thread's end report comes back as a posted WM_CAPTUREENDED,
 * which the tests hand to HandleMessage themselves. The fake's state, the adapter list and the
 * capture flags are shared by the whole process, so SetUp resets them and TearDown joins the
 * thread before it clears them. One test loads a library from disk instead and runs it in a child
 * process that has given up root.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/capture/capture_control.h"
#include "platform/capture_right.h"
#include "platform/main_window_queue.h"
#include "stations/capture_adapters.h"
#include "stations/capture_tables.h"
#include "stations/capture_thread.h"
#include "task_flow_fixture.h"
#include "tasks/task_queues.h"
#include "view/main_messages.h"

namespace {

// A capture library made of functions whose answers the tests set. StartRecord either answers
// at once or watches until StopRecord.
struct FakeTessquil {
  static inline std::mutex m;
  static inline std::condition_variable cv;
  // Start and Stop meet on these flags under m: Start raises watching and sleeps on cv, Stop
  // raises stopAsked and wakes it.
  static inline bool watching = false, stopAsked = false;
  // A value other than Stopped makes Start return it at once, with an error text.
  static inline int32_t startAnswer = TessquilStart::Stopped;
  // When false, Start returns without watching even if the answer is Stopped.
  static inline bool blockUntilStop = true;
  static inline std::string adapters = "lo|Loopback|1|127.0.0.1<|>eth9|Card|2|10.0.0.2<|>";
  // A lone bar names no address and leaves the choice to the picker.
  static inline std::string defaultAdapter = "|";
  static inline int listCalls = 0, stopCalls = 0;
  static inline std::vector<std::string> log;

  static const char* List(LibWindowHandle) {
    ++listCalls;
    return adapters.c_str();
  }
  static const char* Default(LibWindowHandle) { return defaultAdapter.c_str(); }
  static void Prepare(LibWindowHandle, const char* sites, const char* save, const char* extra) {
    std::lock_guard<std::mutex> g(m);
    // Cleared here and not in Start: a Stop that comes after Prepare but before Start begins to
    // wait is then still seen, and the wait returns at once. Cleared in Start, that stop would be
    // lost and a join would hang.
    stopAsked = false;
    log.push_back(std::string("prepare ") + sites + " " + save + " [" + extra + "]");
  }
  static int32_t Start(LibWindowHandle, const char* device, const char* ignored, char* error, int32_t size) {
    std::unique_lock<std::mutex> g(m);
    // Logs just whether the line "ads.test" is in the text, so the expected entry does not depend
    // on which other hosts are passed along.
    log.push_back(std::string("start ") + device + (std::string(ignored).find("ads.test\n") != std::string::npos
                                                         ? " ignoring ads.test"
                                                         : ""));
    // This path leaves watching false, so a test that uses it must not call WaitWatching, which
    // would run out its 30 seconds.
    if (startAnswer != TessquilStart::Stopped || !blockUntilStop) {
      snprintf(error, size_t(size), "%s", "no such device");
      return startAnswer;
    }
    watching = true;
    cv.notify_all();
    // The wait releases m while it sleeps, so Stop and WaitWatching can take it. The predicate
    // also covers a stop that was asked before the wait began.
    cv.wait(g, [] { return stopAsked; });
    watching = false;
    return TessquilStart::Stopped;
  }
  static void Stop(LibWindowHandle) {
    std::lock_guard<std::mutex> g(m);
    ++stopCalls;
    stopAsked = true;
    cv.notify_all();
  }
  // Returns once Start is waiting, when both log entries of the start are written. The time limit
  // turns a start that never reaches the library into a failed check instead of a hang.
  static bool WaitWatching() {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(30), [] { return watching; });
  }
  static TessquilLibrary Library() {
    TessquilLibrary lib;
    // The address of log serves as a handle that is not null; the fake's functions ignore the
    // handle they are given.
    lib.Handle = &log;
    lib.GetAdapterList = &List;
    lib.CaptureAdapterFn = &Default;
    lib.CaptureStartProc = &Prepare;
    lib.StartRecord = &Start;
    lib.StopRecord = &Stop;
    return lib;
  }
  // Must run while no Start is waiting: it clears stopAsked without waking anyone, and a waiting
  // Start would miss its stop. The join in the fixture's TearDown sees to that between tests.
  static void Reset() {
    std::lock_guard<std::mutex> g(m);
    watching = stopAsked = false;
    startAnswer = TessquilStart::Stopped;
    blockUntilStop = true;
    adapters = "lo|Loopback|1|127.0.0.1<|>eth9|Card|2|10.0.0.2<|>";
    defaultAdapter = "|";
    listCalls = stopCalls = 0;
    log.clear();
  }
};

// Writes the different kinds of call into one list, so a test can check their order, such as
// "picker" before "started".
struct RecordingCaptureView : CaptureControlView {
  std::vector<std::string> calls;
  int32_t pick = 0;  // adapter the picker chooses (0: none)
  bool answer = true;
  void ShowNetworkCardList() override {
    calls.push_back("picker");
    // With pick 0 AdapterNo stays as the start left it, as when the user closes the picker without
    // choosing.
    if (pick > 0) AdapterNo = pick;
  }
  bool AskYesNo(const std::string& text) override {
    calls.push_back("ask " + text);
    return answer;
  }
  void ShowMessage(const std::string& text) override { calls.push_back("message " + text); }
  void CaptureStarted() override { calls.push_back("started"); }
  void CaptureStopped() override { calls.push_back("stopped"); }
};

// Gives a test one control over the fake library. Tests also change entry points in lib after the
// control is built and rely on the control seeing the change, as with StopRecord set to null.
class CaptureControl : public sqtest::TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    FakeTessquil::Reset();
    lib = FakeTessquil::Library();
    Capturing = false;
    AdapterNo = 0;
    AdapterInfos.Clear();
    FillCaptureTables();
    // Comes after FillCaptureTables, which can read saved hosts back into this list; cleared
    // later, the list holds exactly ads.test.
    IgnoreWebsites.Clear();
    IgnoreWebsites.Add("ads.test");
    folder = sqtest::MakeTempDir("app") + "/";
    sqtest::WriteFile(folder + TessquilFileName, "stands for the library");
    control = std::make_unique<TCaptureControl>(view, lib, 0);
    // Reads the member at the time of the call, so a test can withdraw the right after SetUp by
    // setting it to false.
    control->HasCaptureRight = [this] { return right; };
    control->ProgramFolder = folder;
    control->DataFolder = "/data/";
  }
  void TearDown() override {
    // Comes first because a running capture thread still uses the library and the state cleared
    // below. A test that left early through a failed ASSERT can leave such a thread behind.
    StopAndJoinCaptureThread(lib, 0);
    Capturing = false;
    AdapterNo = 0;
    AdapterInfos.Clear();
    IgnoreWebsites.Clear();
    ClearCaptureTables();
    TaskFlowTest::TearDown();
  }
  // Handles the capture's messages posted so far, as the main window would.
  void Pump() {
    for (const TMessage& m : Posted(WM_CAPTUREENDED)) {
      int64_t r = 0;
      control->HandleMessage(m, r);
    }
    // Drops messages of other kinds too, so whatever a test wants to check in posted must be
    // checked before Pump.
    posted.clear();
  }
  // Waits for the capture thread's end report and handles it.
  void WaitForCaptureEnd() {
    // Ends as soon as the report is there and gives up after 3000 rounds. The ASSERT below then
    // leaves just this helper, and the calling test goes on with its own checks.
    for (int i = 0; i < 3000 && Posted(WM_CAPTUREENDED).empty(); ++i) MainWindowQueue::Instance().WaitAndDrain(10);
    ASSERT_FALSE(Posted(WM_CAPTUREENDED).empty());
    Pump();
  }

  TessquilLibrary lib;
  RecordingCaptureView view;
  std::unique_ptr<TCaptureControl> control;
  std::string folder;
  bool right = true;
};

TEST_F(CaptureControl, StartAndStopRunThroughTheLibrary) {
  view.pick = 1;
  control->StartSniffer(0);
  // The log may be read without the mutex after this: the capture thread now sleeps in Start and
  // adds nothing until a stop.
  ASSERT_TRUE(FakeTessquil::WaitWatching());
  EXPECT_TRUE(Capturing.load());
  EXPECT_EQ(view.calls, (std::vector<std::string>{"picker", "started"}));
  EXPECT_EQ(FakeTessquil::listCalls, 1);
  ASSERT_EQ(FakeTessquil::log.size(), 2u);
  // The data folder "/data/" gives "/data/Data/recordedsites"; the empty brackets show that the
  // third text was empty.
  EXPECT_EQ(FakeTessquil::log[0], "prepare /data/Data/recordedsites " + DefaultDownToPath.Get() + " []");
  // The picker chose 1, the first entry of the listing, and the library is given that entry's id
  // "lo" as the device.
  EXPECT_EQ(FakeTessquil::log[1], "start lo ignoring ads.test");
  // A second start while capturing does nothing.
  control->StartSniffer(0);
  EXPECT_EQ(FakeTessquil::listCalls, 1);

  control->StopSniffer(1);
  EXPECT_FALSE(Capturing.load());
  EXPECT_FALSE(CaptureThreadExists());
  EXPECT_EQ(view.calls.back(), "stopped");
  EXPECT_EQ(Posted(WM_STARTSNIFFER).size(), 1u);  // WParam 1 starts again
  EXPECT_EQ(Posted(WM_STARTSNIFFER)[0].WParam, 1);
  // The end report of the stopped capture changes nothing.
  Pump();
  EXPECT_EQ(view.calls.back(), "stopped");
}

// Runs the possible answers of the library's adapter choice through one control. AdapterNo is not
// reset between cases, so the second-bar case, which follows adapter 1 and expects 0, also shows
// that a start drops the earlier choice. Cases that expect 0 without a picker still set pick to 1,
// so an unwanted picker would show up as adapter 1.
TEST_F(CaptureControl, TheLibraryOrTheUserChoosesTheAdapter) {
  struct Case {
    const char* what;
    std::string answer;
    int32_t pick;
    bool picker;
    int32_t adapter;
  } cases[] = {
      {"the library names an adapter by its address", "|10.0.0.2", 0, false, 2},
      {"blanks around it", "  |127.0.0.1 ", 0, false, 1},
      {"a lone bar lets the user choose", "|", 2, true, 2},
      {"an empty answer too", "", 1, true, 1},
      {"a second bar chooses none", "|10.0.0.2|x", 1, false, 0},
      {"an unknown address chooses none", "|10.9.9.9", 1, false, 0},
      {"the user closes the picker", "|", 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view.calls.clear();
    view.pick = c.pick;
    FakeTessquil::defaultAdapter = c.answer;
    control->StartSniffer(0);
    // Looks at the first call because "started" follows the picker when a capture begins.
    EXPECT_EQ(!view.calls.empty() && view.calls[0] == "picker", c.picker);
    EXPECT_EQ(AdapterNo.load(), c.adapter);
    EXPECT_EQ(Capturing.load(), c.adapter > 0);
    EXPECT_EQ(CaptureThreadExists(), c.adapter > 0);
    // Stopped before the next case, since a start during a capture does nothing.
    if (Capturing) {
      ASSERT_TRUE(FakeTessquil::WaitWatching());
      control->StopSniffer(0);
    }
  }
}

// The right is checked before anything else is touched: the library is not asked for its listing,
// and the adapter chosen earlier stays 2.
TEST_F(CaptureControl, WithoutTheRightTheStartSaysSoAndChangesNothing) {
  right = false;
  AdapterNo = 2;
  control->StartSniffer(0);
  ASSERT_EQ(view.calls.size(), 1u);
  // Searching backwards from position 0 can match just at the start, so the result 0 means that
  // the text begins with "message ".
  EXPECT_EQ(view.calls[0].rfind("message ", 0), 0u);
  EXPECT_NE(view.calls[0].find("setcap cap_net_raw+ep"), std::string::npos);
  EXPECT_EQ(FakeTessquil::listCalls, 0);
  EXPECT_EQ(AdapterNo.load(), 2);
  EXPECT_FALSE(Capturing.load());
  EXPECT_FALSE(CaptureThreadExists());
}

TEST_F(CaptureControl, WithoutALibraryThePickerOpensEmptyAndNothingStarts) {
  TessquilLibrary none;
  TCaptureControl c(view, none, 0);
  // Were it asked, the false answer would bring the message about the right in place of the
  // picker.
  c.HasCaptureRight = [] { return false; };  // not asked without a library
  view.pick = 0;
  c.StartSniffer(0);
  EXPECT_EQ(view.calls, std::vector<std::string>{"picker"});
  EXPECT_EQ(AdapterInfoQuan(), 0);
  EXPECT_FALSE(Capturing.load());
  EXPECT_FALSE(CaptureThreadExists());
  c.StopSniffer(0);  // nothing to stop, nothing said
  EXPECT_EQ(view.calls.size(), 1u);
}

// A null listing is taken as no adapters, and the start still goes on to the picker. The old entry
// is put in first so that a count of 0 proves the list was replaced and not merely left empty.
TEST_F(CaptureControl, AnEmptyListingStillCountsAsAnAnswer) {
  TessquilLibrary silent = lib;
  silent.GetAdapterList = [](LibWindowHandle) -> const char* {
    ++FakeTessquil::listCalls;
    return nullptr;
  };
  AdapterInfos.Assign(ParseAdapterList("old|Old|1|1.1.1.1"));
  TCaptureControl c(view, silent, 0);
  c.HasCaptureRight = [] { return true; };
  c.StartSniffer(0);
  EXPECT_EQ(FakeTessquil::listCalls, 1);
  EXPECT_EQ(AdapterInfoQuan(), 0);
  EXPECT_EQ(view.calls, std::vector<std::string>{"picker"});
  EXPECT_FALSE(Capturing.load());
}

// Start returns at once with "no such device". For Failed that text goes into the message, while
// NoRight brings the setcap advice instead.
TEST_F(CaptureControl, ACaptureThatEndsByItselfIsReported) {
  struct Case {
    int32_t answer;
    const char* says;
  } cases[] = {
      {TessquilStart::NoRight, "setcap cap_net_raw+ep"},
      {TessquilStart::Failed, "The capture has stopped: no such device."},
  };
  for (const Case& c : cases) {
    view.calls.clear();
    FakeTessquil::startAnswer = c.answer;
    FakeTessquil::defaultAdapter = "|127.0.0.1";
    control->StartSniffer(0);
    // Holds even if the thread has already ended, because Capturing falls when the main window
    // handles the end report and not when the thread returns.
    EXPECT_TRUE(Capturing.load());
    WaitForCaptureEnd();
    EXPECT_FALSE(Capturing.load());
    EXPECT_FALSE(CaptureThreadExists());
    ASSERT_GE(view.calls.size(), 2u);
    // The view hears that the capture stopped first and gets the reason afterwards, so "stopped"
    // is the last call but one.
    EXPECT_EQ(view.calls[view.calls.size() - 2], "stopped");
    EXPECT_NE(view.calls.back().find(c.says), std::string::npos) << view.calls.back();
  }
  // A library without StartRecord ends the thread at once, and the capture with it.
  lib.StartRecord = nullptr;
  view.calls.clear();
  control->StartSniffer(0);
  WaitForCaptureEnd();
  EXPECT_FALSE(Capturing.load());
}

// The three tasks get the numbers 1, 2 and 3. The second is no recording, so the question counts 2
// links and the cancels go to tasks 1 and 3.
TEST_F(CaptureControl, StoppingAsksWhileRecordingsRunAndCancelsThem) {
  FakeTessquil::defaultAdapter = "|127.0.0.1";
  control->StartSniffer(0);
  ASSERT_TRUE(FakeTessquil::WaitWatching());
  ASSERT_TRUE(AddDownTask({.RecordFlag = 1, .CaptureID = 5, .Url = "rtmp://h.test/a"}));
  ASSERT_TRUE(AddDownTask({.Url = "http://h.test/b.mp3"}));
  ASSERT_TRUE(AddDownTask({.RecordFlag = 1, .CaptureID = 6, .Url = "rtmp://h.test/c"}));
  ASSERT_EQ(CaptureRecQuan.load(), 2);
  // Drops what adding the tasks posted, so the checks below see the stop's own messages.
  posted.clear();
  view.answer = false;
  control->StopSniffer(0);
  EXPECT_EQ(view.calls.back(), "ask 2 links are recording, continue to stop?");
  EXPECT_TRUE(Capturing.load());
  // A "no" comes before any effect: the library is not stopped, no recording is cancelled and the
  // capture goes on.
  EXPECT_EQ(FakeTessquil::stopCalls, 0);
  EXPECT_TRUE(Posted(WM_CANCELLIBRECORD).empty());
  view.answer = true;
  control->StopSniffer(0);
  std::vector<int64_t> cancelled;
  for (const TMessage& m : Posted(WM_CANCELLIBRECORD)) cancelled.push_back(m.WParam);
  // The messages carry task numbers, not the capture ids 5 and 6.
  EXPECT_EQ(cancelled, (std::vector<int64_t>{1, 3}));
  EXPECT_FALSE(Capturing.load());
  EXPECT_EQ(FakeTessquil::stopCalls, 1);
}

// StopSniffer(1) stays silent when the library cannot stop, and StopSniffer(0) shows the message.
// In both cases Capturing stays true, since no stop took place and the end report was not handled.
TEST_F(CaptureControl, ALibraryWithoutStopSaysErrorOnlyForAUserStop) {
  FakeTessquil::defaultAdapter = "|127.0.0.1";
  FakeTessquil::blockUntilStop = false;  // the watch ends at once: nothing to join
  control->StartSniffer(0);
  lib.StopRecord = nullptr;
  control->StopSniffer(1);
  EXPECT_TRUE(view.calls.empty() || view.calls.back() != "message Error Occured");
  control->StopSniffer(0);
  EXPECT_EQ(view.calls.back(), "message Error Occured");
  EXPECT_TRUE(Capturing.load());
  // Put back so that the join in TearDown has a library that can stop.
  lib.StopRecord = &FakeTessquil::Stop;
}

// The return value tells whether the control took the message. WM_STARTQUEUEDTASKS is not one of
// its own, and false leaves it for others to handle.
TEST_F(CaptureControl, MessagesReachTheirHandlers) {
  FakeTessquil::defaultAdapter = "|127.0.0.1";
  int64_t r = 0;
  TMessage m;
  m.Msg = WM_STARTSNIFFER;
  EXPECT_TRUE(control->HandleMessage(m, r));
  EXPECT_TRUE(Capturing.load());
  ASSERT_TRUE(FakeTessquil::WaitWatching());
  m.Msg = WM_STOPSNIFFER;
  EXPECT_TRUE(control->HandleMessage(m, r));
  EXPECT_FALSE(Capturing.load());
  m.Msg = WM_STARTQUEUEDTASKS;
  EXPECT_FALSE(control->HandleMessage(m, r));
}

// ------------------------------------------------------------------ the right to capture

TEST(CaptureRight, EffectiveCapabilitiesAreRead) {
  uint64_t caps = 0;
  EXPECT_TRUE(ParseEffectiveCaps("Name:\tx\nCapInh:\t0\nCapEff:\t000001ffffffffff\nCapBnd:\t0\n", caps));
  EXPECT_EQ(caps, 0x1ffffffffffull);
  EXPECT_TRUE(ParseEffectiveCaps("CapEff: 0000000000002000", caps));
  EXPECT_EQ(caps, 0x2000u);
  EXPECT_FALSE(ParseEffectiveCaps("CapPrm:\t0\n", caps));
  EXPECT_FALSE(ParseEffectiveCaps("CapEff:\tzz\n", caps));
  EXPECT_FALSE(ParseEffectiveCaps("CapEff:\t\n", caps));
  EXPECT_FALSE(ParseEffectiveCaps("CapEff:\t00000000000000000\n", caps));
  const std::string text = NoCaptureRightText("/opt/sq/sonorquill");
  // The path stands in single quotes, so the command also works for a path with blanks.
  EXPECT_NE(text.find("sudo setcap cap_net_raw+ep '/opt/sq/sonorquill'"), std::string::npos);
}

// As "nobody" (a child process that gives up root) neither the check nor the library's own
// attempt to open the loopback adapter may capture; the start then only says so.
TEST(CaptureRight, NobodyIsToldHowToGetTheRight) {
  SQ_REQUIRE_SYSTEM_PART(geteuid() == 0, "root, to become nobody");
  TessquilLibrary lib;
  // Loaded before the fork, so the child inherits the library and need not open its file as
  // nobody.
  ASSERT_EQ(LoadTessquil(SQ_TESSQUIL_DIR, lib), LibraryLoad::Loaded);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    // The group goes first: once the process has given up user 0 it may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      out = "could not become nobody";
    } else {
      out += HasRawCaptureRight() ? "right\n" : "no right\n";
      char error[256] = {};
      out += "start " + std::to_string(lib.StartRecord(0, "lo", "", error, sizeof error)) + "\n";
      struct View : CaptureControlView {
        std::string said;
        int picks = 0;
        void ShowNetworkCardList() override { ++picks; }
        bool AskYesNo(const std::string&) override { return false; }
        void ShowMessage(const std::string& t) override { said += t; }
        void CaptureStarted() override { said += "started"; }
        void CaptureStopped() override {}
      } view;
      // HasCaptureRight is not replaced here, unlike in the fixture, so the start runs with the
      // control's own check.
      TCaptureControl control(view, lib, 0);
      control.StartSniffer(0);
      out += "picks " + std::to_string(view.picks) + "\n" + view.said;
    }
    (void)!write(fds[1], out.data(), out.size());
    // Leaves without the exit handlers and the test runner's reporting, which belong to the
    // parent.
    _exit(0);
  }
  // While the parent holds the write end open, read never reports the end of the pipe and the loop
  // below would not finish.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // Comes after the pipe is read to its end, so the child cannot be stuck writing while the parent
  // waits for it.
  waitpid(pid, &status, 0);
  FreeTessquil(lib);
  // The position 0 ties the text to the start of the output: no right, a refused StartRecord and a
  // start that gave up before the picker, in this order.
  EXPECT_EQ(out.rfind("no right\nstart " + std::to_string(TessquilStart::NoRight) + "\npicks 0\n", 0), 0u) << out;
  EXPECT_NE(out.find("sudo setcap cap_net_raw+ep"), std::string::npos) << out;
  EXPECT_EQ(out.find("started"), std::string::npos) << out;
}

// A library that records: the per-recording entry points answer from these.
struct FakeRecordings {
  static inline std::vector<int32_t> cancelled;
  static inline std::string localName;
  static void Cancel(LibWindowHandle, int32_t id) { cancelled.push_back(id); }
  // Answers the same name for any id. The pointer holds until a test changes localName.
  static const char* LocalName(LibWindowHandle, int32_t) { return localName.c_str(); }
};

// Adds a plain task and a recording to the capture fixture. The recording is task 2 with capture
// id 7; the two numbers differ so that a mix-up of them fails a test.
class CaptureRecordingMessages : public CaptureControl {
 protected:
  void SetUp() override {
    CaptureControl::SetUp();
    FakeRecordings::cancelled.clear();
    FakeRecordings::localName = "/save/clip.flv";
    lib.CancelRecordURL = &FakeRecordings::Cancel;
    lib.GetLocalNameViaIdinDll = &FakeRecordings::LocalName;
    CaptureLibrary = lib;  // AddDownTask takes the entry points from the program's library
    MergingTaskQuan = 0;
    ASSERT_TRUE(AddDownTask({.Url = "http://h.test/plain.mp3"}));  // capture id 0, no recording
    ASSERT_TRUE(AddDownTask({.RecordFlag = 1, .CaptureID = 7, .Url = "rtmp://h.test/a<playpath>clip"}));
    rec = DownTaskQuan.load();
    posted.clear();
  }
  void TearDown() override {
    // The entry points are copied into a global, which would otherwise carry the fake into later
    // tests.
    CaptureLibrary = TessquilLibrary{};
    NeedConvert = false;
    ConvID = 0;
    CaptureControl::TearDown();
  }
  // For WM_LIBRECORDSTATE w is the capture id and l the state; for WM_CANCELLIBRECORD w is the
  // task number.
  void Send(uint32_t msg, int64_t w, int64_t l) {
    TMessage m;
    m.Msg = msg;
    m.WParam = w;
    m.LParam = l;
    int64_t r = 0;
    ASSERT_TRUE(control->HandleMessage(m, r));
  }
  int32_t rec = 0;
};

// State 7 moves the task from the recording count to the merging count, and state 2 then takes it
// out of the merging count. The recording count has already fallen to 0 by then and must not fall
// a second time.
TEST_F(CaptureRecordingMessages, ProcessingThenFinishedEndsTheRecordingWithTheLibrarysFile) {
  ASSERT_EQ(CaptureRecQuan.load(), 1);
  ASSERT_NE(RunningTasks.IndexOf(rec), -1);
  Send(WM_LIBRECORDSTATE, 7, 7);
  EXPECT_EQ(TaskAt(rec)->State, StateValues::Merging);
  EXPECT_EQ(TaskAt(rec)->StatusText, "Processing...");
  EXPECT_EQ(CaptureRecQuan.load(), 0);
  EXPECT_EQ(MergingTaskQuan.load(), 1);
  Send(WM_LIBRECORDSTATE, 7, 2);
  const DownTaskInfo& t = *TaskAt(rec);
  EXPECT_EQ(t.State, StateValues::Finished);
  EXPECT_EQ(t.StatusText, "Record Finished.");
  EXPECT_EQ(t.Percent, 100);
  EXPECT_EQ(t.ConvertState, ConvertStateValues::None);
  // The path comes from the library's answer for the recording, and the file name is its last
  // part.
  EXPECT_EQ(t.LocalPath, "/save/clip.flv");
  EXPECT_EQ(t.FileName, "clip.flv");
  EXPECT_EQ(MergingTaskQuan.load(), 0);
  EXPECT_EQ(CaptureRecQuan.load(), 0);
  EXPECT_EQ(RunningTasks.IndexOf(rec), -1);
}

// Unknown states and ids leave the recording running. The one case that changes it stands last,
// because the cases share the same recording.
TEST_F(CaptureRecordingMessages, FinishedStraightAfterTheStartAndReportsThatChangeNothing) {
  struct Case {
    int64_t id, status;
    bool changes;
  } cases[] = {{7, 3, false}, {99, 2, false}, {0, 2, false}, {-7, 2, false}, {7, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.status));
    Send(WM_LIBRECORDSTATE, c.id, c.status);
    EXPECT_EQ(TaskAt(rec)->State, c.changes ? StateValues::Finished : StateValues::Running);
    EXPECT_EQ(CaptureRecQuan.load(), c.changes ? 0 : 1);
    EXPECT_EQ(MergingTaskQuan.load(), 0);
    // Id 0 is no recording's: the plain task is never touched.
    EXPECT_NE(TaskAt(1)->State, StateValues::Finished);
  }
}

TEST_F(CaptureRecordingMessages, AFinishedRecordingGoesToTheConverterWhenChosen) {
  NeedConvert = true;
  ConvID = 3;
  Send(WM_LIBRECORDSTATE, 7, 2);
  EXPECT_EQ(TaskAt(rec)->ConvertState, ConvertStateValues::Waiting);
  EXPECT_NE(ConvertAddQueue.IndexOf(rec), -1);
  ASSERT_EQ(Posted(WM_CONVERTTASKFILE).size(), 1u);
  EXPECT_EQ(Posted(WM_CONVERTTASKFILE)[0].WParam, rec);
  ConvertAddQueue.Clear();
}

// A recording the library ended without a file is an error, never a finished one, from a
// running or a processing state; a late failure of an ended task changes nothing.
TEST_F(CaptureRecordingMessages, AFailedRecordingEndsAsAnErrorAndIsNotConverted) {
  NeedConvert = true;
  ConvID = 3;
  for (const bool processing : {false, true}) {
    SCOPED_TRACE(processing ? "after processing" : "while running");
    ASSERT_TRUE(AddDownTask({.RecordFlag = 1, .CaptureID = 40 + int32_t(processing), .Url = "rtmp://h.test/c<playpath>y"}));
    const int32_t n = DownTaskQuan.load();
    const int32_t recording = CaptureRecQuan.load();
    if (processing) Send(WM_LIBRECORDSTATE, 40 + int32_t(processing), LibRecordState::Processing);
    Send(WM_LIBRECORDSTATE, 40 + int32_t(processing), LibRecordState::Failed);
    const DownTaskInfo& t = *TaskAt(n);
    EXPECT_EQ(t.State, StateValues::Error);
    EXPECT_EQ(t.StatusText, RecordFailedText);
    EXPECT_NE(t.Percent, 100);
    EXPECT_EQ(t.ConvertState, ConvertStateValues::Unset);  // as it was added
    EXPECT_EQ(CaptureRecQuan.load(), recording - 1);
    EXPECT_EQ(MergingTaskQuan.load(), 0);
    EXPECT_EQ(RunningTasks.IndexOf(n), -1);
  }
  EXPECT_EQ(ConvertAddQueue.IndexOf(DownTaskQuan.load()), -1);
  EXPECT_TRUE(Posted(WM_CONVERTTASKFILE).empty());
  // Finished first: the failure that follows is no news.
  Send(WM_LIBRECORDSTATE, 7, LibRecordState::Finished);
  Send(WM_LIBRECORDSTATE, 7, LibRecordState::Failed);
  EXPECT_EQ(TaskAt(rec)->State, StateValues::Finished);
  EXPECT_EQ(MergingTaskQuan.load(), 0);
  // With both options on, finishing recording 7 has queued it for the converter.
  ConvertAddQueue.Clear();
}

TEST_F(CaptureRecordingMessages, CancelStopsARunningRecordingAndHandsItToThePostProcessing) {
  Send(WM_CANCELLIBRECORD, 1, 0);   // no recording: no cancel entry point
  Send(WM_CANCELLIBRECORD, 0, 0);
  Send(WM_CANCELLIBRECORD, 99, 0);  // outside the table
  EXPECT_TRUE(FakeRecordings::cancelled.empty());
  Send(WM_CANCELLIBRECORD, rec, 0);
  // The message named task 2, but the library is given the recording's own id, 7.
  EXPECT_EQ(FakeRecordings::cancelled, (std::vector<int32_t>{7}));
  EXPECT_EQ(TaskAt(rec)->State, StateValues::Stopped);
  EXPECT_EQ(TaskAt(rec)->StatusText, "User Cancelled");
  EXPECT_EQ(CaptureRecQuan.load(), 0);
  ASSERT_EQ(Posted(WM_PROCESSRECORDEDDATA).size(), 1u);
  EXPECT_EQ(Posted(WM_PROCESSRECORDEDDATA)[0].WParam, rec);
  // A stopped (or finished) recording is not cancelled again.
  Send(WM_CANCELLIBRECORD, rec, 0);
  EXPECT_EQ(FakeRecordings::cancelled.size(), 1u);
  EXPECT_EQ(CaptureRecQuan.load(), 0);
  EXPECT_EQ(Posted(WM_PROCESSRECORDEDDATA).size(), 1u);
}

// Recording 8 has already finished and is cancelled in the library all the same, so the exit does
// not go by the task's state. The plain task with id 0 is left out.
TEST_F(CaptureRecordingMessages, TheExitCancelsEveryRecordingOfTheLibrary) {
  ASSERT_TRUE(AddDownTask({.RecordFlag = 1, .CaptureID = 8, .Url = "rtmp://h.test/b<playpath>x"}));
  Send(WM_LIBRECORDSTATE, 8, 2);
  CancelLibraryRecordings(lib, 0);
  EXPECT_EQ(FakeRecordings::cancelled, (std::vector<int32_t>{7, 8}));
}

}  // namespace
