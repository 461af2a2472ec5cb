// The Windows Media driver's protocol rotation and the MMS/RTSP control loop frame, with test
// sessions in the protocol table and real sockets on loopback.
#include <gtest/gtest.h>

#include <unistd.h>

#include "engine_wm_fixture.h"
#include "scripted_peer.h"
#include "engine/stream_driver.h"
#include "stream/wm/mms_session.h"
#include "stream/wm/mmsh_session.h"
#include "stream/wm/rtsp_session.h"
#include "stream/wm/wm_control_loop.h"
#include "stream/wm/wm_driver.h"

namespace {

using sqtest::EngineWmTest;

// A loopback port with nothing listening.
int ClosedPort() {
  // The port is read before the peer is destroyed at the end of the function, so the caller gets a
  // number whose listener is gone.
  sqtest::ScriptedPeer p([](int) {});
  return p.Port();
}

// A peer that accepts and holds each connection until the client goes.
std::unique_ptr<sqtest::ScriptedPeer> HoldingPeer() {
  return std::make_unique<sqtest::ScriptedPeer>([](int fd) { sqtest::ReadToClose(fd, 10000); });
}

// MMS and RTSP find nothing listening; the MMS-over-HTTP test session fails at once.
TWmProtocols FailingHttp(std::atomic<int>& httpRuns) {
  // The MMS and RTSP entries stay unset because those attempts already fail at the connect. The
  // HTTP entry holds a reference to the caller's counter, which must therefore outlive the run.
  TWmProtocols p;
  p.RunMmshSession = [&httpRuns](TMmshSession& s) {
    httpRuns += 1;
    s.SetConnState(ConnStateValues::Error);
  };
  return p;
}

// The mask switches protocols on by position: "100" leaves MMS, "010" RTSP and "001" HTTP. With
// all three on, ten attempts go round three times and start a fourth round, giving MRHMRHMRHM.
TEST_F(EngineWmTest, RotationTriesEachEnabledProtocolUntilTheLimit) {
  struct Case {
    const char* Mask;
    // Counts attempts, not repeats, so it equals the length of Trail.
    int32_t MaxReConn;
    const char* Trail;
  };
  const Case cases[] = {
      {"111", 10, "MRHMRHMRHM"},
      {"100", 3, "MMM"},
      {"010", 3, "RRR"},
      {"001", 2, "HH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mask);
    // The log and the pause counter belong to the fixture and would otherwise carry over from the
    // row before.
    log.clear();
    pauses = 0;
    std::atomic<int> httpRuns{0};
    SetWmProtocols(FailingHttp(httpRuns));
    WMProtocolList = "231";
    WMProtocolUsed = c.Mask;
    MaxReConnQuan = c.MaxReConn;
    RetryWaitTime = 5;
    const int32_t n = AddWmTask("mms://127.0.0.1:" + std::to_string(ClosedPort()) + "/live");
    // Returns only after the worker and the waker have been joined, so the log and the counters no
    // longer change when they are checked.
    RunOnConnection(n, StartModeValues::Fresh, [](TVoskThread& t) { DownloadWMStream(t); });
    EXPECT_EQ(ProtocolTrail(), c.Trail);
    // A pause after every attempt but the last.
    EXPECT_EQ(LogCount("Failed to connect host, wait 5 seconds, reconnect"), c.MaxReConn - 1);
    EXPECT_GT(pauses, 0);
    // With no protocol confirmed, the driver leaves none set once it gives up.
    EXPECT_EQ(Snapshot(n).CurrentProtocol, 0);
    EXPECT_EQ(ConnState(n), ConnStateValues::Error);
    EXPECT_FALSE(th->HasSocket);
    // Every MMS or RTSP attempt ended at its connect, before any protocol was confirmed.
    int socketAttempts = 0;
    // HTTP attempts never reach a socket here. In MRHMRHMRHM seven letters are not H, which gives
    // seven refused connects and 10 - 7 = 3 runs of the HTTP session.
    for (const char* x = c.Trail; *x; ++x) socketAttempts += *x != 'H';
    EXPECT_EQ(LogCount("Socket Error #10061, Connection refused by server"), socketAttempts);
    EXPECT_EQ(httpRuns, static_cast<int>(std::string(c.Trail).size()) - socketAttempts);
  }
}

// The wait line is still logged between attempts, three times for four attempts, but the thread
// never enters the retry wait that the waker looks for.
TEST_F(EngineWmTest, RetryWaitOfOneSecondDoesNotPause) {
  std::atomic<int> httpRuns{0};
  SetWmProtocols(FailingHttp(httpRuns));
  RetryWaitTime = 1;
  MaxReConnQuan = 4;
  const int32_t n = AddWmTask("mms://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
  RunOnConnection(n, StartModeValues::Fresh, [](TVoskThread& t) { DownloadWMStream(t); });
  EXPECT_EQ(ProtocolTrail(), "MRHM");
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(LogCount("Failed to connect host, wait 1 seconds, reconnect"), 3);
}

// An Extra connection does not choose a protocol itself. Without a confirmed one it uses up its
// attempts: a limit of 3 gives two wait lines and no protocol line.
TEST_F(EngineWmTest, LaterConnectionWithoutConfirmedProtocolRunsNothing) {
  MaxReConnQuan = 3;
  const int32_t n = AddWmTask("mms://127.0.0.1:1/x");
  RunOnConnection(n, StartModeValues::Extra, [](TVoskThread& t) { DownloadWMStream(t); });
  EXPECT_EQ(ProtocolTrail(), "");
  EXPECT_EQ(LogCount("Failed to connect host, wait 5 seconds, reconnect"), 2);
  EXPECT_GT(pauses, 0);
  EXPECT_EQ(Snapshot(n).CurrentProtocol, 0);
}

TEST_F(EngineWmTest, Mp3StreamOverHttpGoesToTheHttpRecorder) {
  std::atomic<int> httpRuns{0}, recorderRuns{0};
  SetWmProtocols(FailingHttp(httpRuns));
  // Takes the place of the real recorder, so the test can tell whether the driver handed the
  // connection over or ran the MMS-over-HTTP session.
  RegisterStreamDriver(StreamKindValues::Mp3Stream, SchemeClassValues::Http,
                       MakeFunctionDriver(TAttemptClose::Download, [&recorderRuns](TVoskThread&) { recorderRuns += 1; }));
  // A resumed connection of a task that turned out to be an MP3 stream over HTTP.
  const int32_t n = AddWmTask("http://127.0.0.1:1/radio", StreamKindValues::Mp3Stream);
  {
    // The inner block releases the lock before the connection's thread starts.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAt(n)->ConfirmedProtocol = ProtocolValues::Http;
    // A value left from an earlier ASF attempt; the driver must have set it to 0 by the end of the
    // run.
    TaskAt(n)->Asf().AsfPacketSize = 3200;
  }
  RunOnConnection(n, StartModeValues::Resume, [](TVoskThread& t) { DownloadWMStream(t); });
  EXPECT_EQ(recorderRuns, 1);
  EXPECT_EQ(httpRuns, 0);
  EXPECT_EQ(ProtocolTrail(), "H");
  EXPECT_EQ(Snapshot(n).ReadStream().MmshTransport, 1);
  EXPECT_EQ(Snapshot(n).Asf().AsfPacketSize, 0);
  EXPECT_EQ(Snapshot(n).CurrentProtocol, ProtocolValues::Http);
}

TEST_F(EngineWmTest, ConfirmedProtocolEndsTheDriverWithoutRotating) {
  // The connect has to succeed here, otherwise the steps function below would not be reached.
  auto peer = HoldingPeer();
  TWmProtocols p;
  int runs = 0;
  p.RunMmsSteps = [&runs](TMmsSession& s) {
    runs += 1;
    {
      // This runs on the worker thread, so the change to the task table needs the lock.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAt(s.Thread.TaskNo)->ConfirmedProtocol = ProtocolValues::Mms;
    }
    // The session fails after its protocol was confirmed. The driver then stops with this error,
    // without a pause or a second protocol, and keeps CurrentProtocol at MMS instead of clearing
    // it.
    s.SetConnState(ConnStateValues::Error);
    return TWmStepResult{TWmStepEnd::End};
  };
  SetWmProtocols(p);
  const int32_t n = AddWmTask("mms://127.0.0.1:" + std::to_string(peer->Port()) + "/x");
  RunOnConnection(n, StartModeValues::Fresh, [](TVoskThread& t) { DownloadWMStream(t); });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(ProtocolTrail(), "M");
  EXPECT_EQ(Snapshot(n).CurrentProtocol, ProtocolValues::Mms);
  EXPECT_EQ(Snapshot(n).ReadStream().WmRtspTransport, 0);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
}

TEST_F(EngineWmTest, StopDuringTheDriversPauseCancels) {
  std::atomic<int> httpRuns{0};
  SetWmProtocols(FailingHttp(httpRuns));
  const int32_t n = AddWmTask("mms://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
  // StopConnection runs on the waker thread as soon as the first pause is seen. That pause is the
  // only one, so its count can be checked exactly.
  RunOnConnection(n, StartModeValues::Fresh, [](TVoskThread& t) { DownloadWMStream(t); }, StopConnection);
  EXPECT_EQ(ProtocolTrail(), "M");
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(LogCount("Download canceled"), 1);
  EXPECT_EQ(ConnState(n), ConnStateValues::Stopped);
}

// ---- The control loop frame ----

struct ScriptedSteps {
  // Stands in for the protocol steps: pass i returns script entry i, and the loop under test
  // reacts to it. The script must not be empty, since the last index is size() - 1. The table's
  // functions hold a pointer to this object, so it has to outlive the run.
  explicit ScriptedSteps(std::vector<TWmStepResult> s) : script(std::move(s)) {}
  std::vector<TWmStepResult> script;  // the last entry repeats
  int passes = 0;
  std::vector<int32_t> startModes;
  TWmProtocols Table() {
    TWmProtocols p;
    // The generic parameter lets one function serve both the MMS and the RTSP session type.
    auto run = [this](auto& s) {
      startModes.push_back(s.Thread.StartMode);
      // A script of one entry run for three passes returns entry 0 each time.
      const size_t i = static_cast<size_t>(passes) < script.size() ? static_cast<size_t>(passes) : script.size() - 1;
      passes += 1;
      // Only an End sets a connection state; after other results the state is whatever the loop
      // makes of it.
      if (script[i].End == TWmStepEnd::End) s.SetConnState(ConnStateValues::Finished);
      return script[i];
    };
    p.RunMmsSteps = run;
    p.RunRtspSteps = run;
    return p;
  }
};

TWmStepResult Retry(TWmRetryRow row, bool afterChange = false) {
  return TWmStepResult{TWmStepEnd::Retry, row, afterChange};
}

class EngineWmLoopTest : public EngineWmTest {
 protected:
  // Calls the control loop directly, without the driver's rotation, so the protocol fields a
  // driver would have set are filled in here. The loop's result is 0 when it gave up and 1 when a
  // step or the user ended it.
  int32_t RunLoop(ScriptedSteps& steps, uint8_t confirmed, uint8_t rtsp = 0,
                  const std::function<void(TVoskThread&)>& onPause = {}) {
    // Made once and kept in the fixture, so a test that runs several loops connects to the same
    // port each time.
    if (!peer) peer = HoldingPeer();
    SetWmProtocols(steps.Table());
    n = AddWmTask("mms://127.0.0.1:" + std::to_string(peer->Port()) + "/show");
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAt(n)->ConfirmedProtocol = confirmed;
      TaskAt(n)->CurrentProtocol = rtsp ? ProtocolValues::Rtsp : ProtocolValues::Mms;
      TaskAt(n)->Stream().WmRtspTransport = rtsp;
    }
    // Neither of the loop's results, so a run that never reached the loop cannot pass for one.
    int32_t result = -1;
    RunOnConnection(
        n, StartModeValues::Fresh,
        [&result, rtsp](TVoskThread& t) {
          // The session type has to match the CurrentProtocol and WmRtspTransport set above.
          if (rtsp == 1) {
            TWmRtspSession s(t);
            result = RunMmsRtspSession(s);
          } else {
            TMmsSession s(t);
            result = RunMmsRtspSession(s);
          }
        },
        onPause);
    return result;
  }
  std::unique_ptr<sqtest::ScriptedPeer> peer;
  int32_t n = 0;
};

// A confirmed value of 0 means no protocol has worked yet. The loop then gives up without a retry,
// which leaves the driver free to try another one.
TEST_F(EngineWmLoopTest, UnconfirmedProtocolGivesUpAtTheFirstFailure) {
  ScriptedSteps steps{{Retry(TWmRetryRow::Mms01)}};
  EXPECT_EQ(RunLoop(steps, 0), 0);
  EXPECT_EQ(steps.passes, 1);
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
  EXPECT_EQ(LogCount("Failed to connect host, Encountered maximum errors, Download stopped"), 1);
}

TEST_F(EngineWmLoopTest, LimitedRetriesStopAtMaxReConnQuan) {
  // Despite its name, 1 makes MaxReConnQuan apply: three passes with two waits between them. With
  // 0 the retries go on past it.
  NoLimitRetryQuan = 1;
  MaxReConnQuan = 3;
  ScriptedSteps steps{{Retry(TWmRetryRow::Mms15)}};
  EXPECT_EQ(RunLoop(steps, ProtocolValues::Mms), 0);
  EXPECT_EQ(steps.passes, 3);
  EXPECT_GT(pauses, 0);
  EXPECT_EQ(LogCount("15 command failed, wait 5 seconds, retry"), 2);
  EXPECT_EQ(ConnState(n), ConnStateValues::Error);
}

TEST_F(EngineWmLoopTest, UnlimitedRetriesGoOnUntilAStepEnds) {
  NoLimitRetryQuan = 0;
  MaxReConnQuan = 2;
  // Four failures are twice the limit of 2; the fifth pass ends the loop through its own End.
  ScriptedSteps steps{{Retry(TWmRetryRow::Mms02), Retry(TWmRetryRow::Mms02), Retry(TWmRetryRow::Mms02),
                       Retry(TWmRetryRow::Mms02), TWmStepResult{TWmStepEnd::End}}};
  EXPECT_EQ(RunLoop(steps, ProtocolValues::Mms), 1);
  EXPECT_EQ(steps.passes, 5);
  EXPECT_EQ(LogCount("02 command failed, wait 5 seconds, retry"), 4);
  EXPECT_EQ(ConnState(n), ConnStateValues::Finished);
}

TEST_F(EngineWmLoopTest, StopDuringAPauseEndsTheLoop) {
  ScriptedSteps steps{{Retry(TWmRetryRow::Mms05)}};
  // A stop by the user counts as a proper end, so the result is 1 and not 0.
  EXPECT_EQ(RunLoop(steps, ProtocolValues::Mms, 0, StopConnection), 1);
  EXPECT_EQ(steps.passes, 1);
  EXPECT_EQ(LogCount("Download canceled"), 1);
  EXPECT_EQ(ConnState(n), ConnStateValues::Stopped);
}

TEST_F(EngineWmLoopTest, RowActionsAndPauses) {
  struct Case {
    TWmRetryRow Row;
    int32_t RetryWait;
    // A limit of two passes leaves one gap between them, so this is 0 or 1. At a wait of 1 second
    // the two RTSP rows still pause, while Mms01 does not.
    int Pauses;              // in two failed passes
    int32_t NextStartMode;   // start mode of the second pass
  };
  const Case cases[] = {
      {TWmRetryRow::RtspRequest, 1, 1, StartModeValues::Fresh},
      {TWmRetryRow::RtspPlay, 1, 1, StartModeValues::Extra},
      {TWmRetryRow::Mms01, 1, 0, StartModeValues::Fresh},
      {TWmRetryRow::Mms33, 2, 1, StartModeValues::Extra},
      {TWmRetryRow::Mms07, 2, 1, StartModeValues::Extra},
      {TWmRetryRow::MmsHeaderWithoutPackets, 2, 1, StartModeValues::Fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Row));
    pauses = 0;
    NoLimitRetryQuan = 1;
    MaxReConnQuan = 2;
    RetryWaitTime = c.RetryWait;
    ScriptedSteps steps{{Retry(c.Row)}};
    // The MMS rows run on an RTSP session too, because the row comes from the script and not from
    // the session.
    RunLoop(steps, ProtocolValues::Rtsp, 1);
    EXPECT_EQ(steps.passes, 2);
    EXPECT_EQ(pauses, c.Pauses);
    // Stops the test here if a pass is absent, since the next line reads the second entry.
    ASSERT_EQ(steps.startModes.size(), 2u);
    EXPECT_EQ(steps.startModes[1], c.NextStartMode);
  }
}

TEST_F(EngineWmLoopTest, ReconnectPreparesAgainWithAFreshPassCount) {
  NoLimitRetryQuan = 1;
  MaxReConnQuan = 2;
  // The first failure uses one of two passes. After the Reconnect both are available again, so two
  // more failures fit, four passes in all. A count carried over would have ended the loop at the
  // third.
  ScriptedSteps steps{{Retry(TWmRetryRow::Mms18), TWmStepResult{TWmStepEnd::Reconnect}, Retry(TWmRetryRow::Mms18),
                       Retry(TWmRetryRow::Mms18)}};
  EXPECT_EQ(RunLoop(steps, ProtocolValues::Mms), 0);
  EXPECT_EQ(steps.passes, 4);
}

TEST_F(EngineWmLoopTest, DataPhaseReconnectsAtOnce) {
  // NextPass goes straight on without a pause, unlike Retry.
  ScriptedSteps steps{{TWmStepResult{TWmStepEnd::NextPass}, TWmStepResult{TWmStepEnd::NextPass},
                       TWmStepResult{TWmStepEnd::End}}};
  EXPECT_EQ(RunLoop(steps, ProtocolValues::Mms), 1);
  EXPECT_EQ(steps.passes, 3);
  EXPECT_EQ(pauses, 0);
}

TEST_F(EngineWmLoopTest, OutputNameGetsTheAsfExtension) {
  ScriptedSteps steps{{TWmStepResult{TWmStepEnd::End}}};
  RunLoop(steps, ProtocolValues::Mms);
  const DownTaskInfo t = Snapshot(n);
  EXPECT_EQ(t.FileName, "show.asf");
  EXPECT_EQ(t.LocalPath, saveFolder + "show.asf");
  // A name that already ends in wmv or wma is kept, whatever its case. Any other ending stays and
  // gets .asf added, so a.mp3 becomes a.mp3.asf.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"clip", "clip.asf"}, {"clip.WMV", "clip.WMV"}, {"a.wma", "a.wma"}, {"a.mp3", "a.mp3.asf"}})
    EXPECT_EQ(WmOutputFileName(in), out);
}

TEST(EngineWmRetryText, RowTexts) {
  const int32_t wait = 5;
  const std::pair<TWmRetryRow, const char*> cases[] = {
      {TWmRetryRow::Connect, "Failed to connect host, wait 5 seconds, reconnect"},
      {TWmRetryRow::RtspRequest, "Failed to connect host, wait 5 seconds, reconnect"},
      {TWmRetryRow::Mms01, "01 command failed, wait 5 seconds, retry"},
      {TWmRetryRow::Mms1A, "1A command failed, wait 5 seconds, retry"},
      {TWmRetryRow::Mms07, "07 command failed, wait 5 seconds, retry"},
      {TWmRetryRow::MmsHeaderWithoutPackets, "the base info of object is unknown, cannot download, 5 seconds, retry"},
  };
  for (const auto& [row, text] : cases) EXPECT_EQ(WmRetryText(row, false, wait), text);
  // The flag for a failure after a change shortens this row's text to the wait alone.
  EXPECT_EQ(WmRetryText(TWmRetryRow::MmsHeaderWithoutPackets, true, wait), "5 second, retry");
}

}  // namespace
