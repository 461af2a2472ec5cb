// The connection watchdog on a fake clock, over connections whose threads are not started:
// what it posts to a thread shows in the thread's queue.
#include <gtest/gtest.h>

#include "engine_flow_fixture.h"
#include "tasks/language_texts.h"

namespace {

using sqtest::EngineFlowTest;

// Ties a task number to its connection's thread object. The shared pointer lets a test still read
// the thread's queue and flags after the watchdog has run.
struct Watched {
  int32_t task = 0;
  std::shared_ptr<TVoskThread> th;
};

// Tests build connections with Make, call the hub's timer check by hand, then compare the
// connection state and the messages left in the thread's queue. No real time passes: silence is
// made by backdating LastTick against the fake clock.
class EngineWatchdog : public EngineFlowTest {
 protected:
  void SetUp() override {
    EngineFlowTest::SetUp();
    // In seconds, while the cases give silence in milliseconds. The limit counts as reached at
    // equality: 60000 ms fails a connection, 59999 ms does not.
    GetDataTimeOut = 60;
    // The longer limit for a RealMedia session that is still connecting: 60000 ms of silence
    // leaves it alone, 120000 ms ends it.
    ConnectTimeout = 120;
    StreamMediaFinishRate = 97;
    clock->local = {};
    // tm_year counts from 1900 and tm_mon from 0, so the local time is 2010-05-06 12:00:00. The
    // schedule tests place their end dates around this moment.
    clock->local.tm_year = 110;
    clock->local.tm_mon = 4;
    clock->local.tm_mday = 6;
    clock->local.tm_hour = 12;
  }

  // Registers connection 1 of a new running task. The thread slot is stored in the thread, in the
  // connection's log entry and in the active key, and the three must agree. A test that calls this
  // in a loop clears ActiveConnKeys after each case, so that earlier connections do not stay
  // registered.
  Watched Make(uint8_t kind, uint8_t protocol, uint8_t activity, int32_t connState, uint64_t silentMs) {
    Watched w;
    w.task = DownTasks.Append();
    w.th = TVoskThread::Create();  // never started
    int32_t slot = VoskThreads.Append(w.th, 1);
    w.th->TaskNo = w.task;
    w.th->ConnNo = 1;
    w.th->ThreadSlot = slot;
    w.th->CurActivity = activity;
    DownTaskInfo* t = TaskAt(w.task);
    t->StreamKind = kind;
    t->CurrentProtocol = protocol;
    t->State = StateValues::Running;
    t->PimsQuan = 1;
    t->PimDownLogs.assign(1, SavePimDownLog{});
    t->PimDownLogs[0].ThreadSlot = slot;
    t->PimDownLogs[0].ConnState = connState;
    t->PimDownLogs[0].LastTick = clock->tick - silentMs;
    AddActiveConnKey(w.task, 1, slot);
    return w;
  }

  static int32_t ConnState(const Watched& w) { return TaskAt(w.task)->PimDownLogs[0].ConnState; }

  // What reached the thread: "abort", "quit", both in order, or "".
  static std::string Posted(const Watched& w) {
    // Taking the messages empties the queue, so a second call reports only what was posted in
    // between. A message's Call is noted but not run here.
    std::string r;
    TMessage m;
    while (w.th->Queue().Take(m)) {
      if (!r.empty()) r += ",";
      r += m.Msg == WM_QUIT ? "quit" : (m.Call ? "abort" : "other");
    }
    return r;
  }

  // The station gets ID 7; a task refers to it with the category key "!7". scheMode 0 stands for a
  // station without a schedule, 1 for one with an end time.
  int32_t AddStation(uint8_t scheMode, const std::string& endTime) {
    TLiveBroadcaseInfo st;
    st.LBKind = 1;
    st.LBID = 7;
    st.LBScheMode = scheMode;
    st.LBEndTime = endTime;
    return AppendLiveBroadcast(st);
  }
};

TEST_F(EngineWatchdog, CaseTable) {
  struct Case {
    const char* name;
    uint8_t kind, protocol, activity;
    // Only "99" sets InDataPhase. Any other text, "22" included, leaves the session before its
    // data.
    const char* phase;
    uint8_t waiting;
    int32_t connState;
    uint64_t silentMs;
    // Zero switches the silence check off: 6000000 ms of silence then changes nothing.
    int32_t getData;
    // Decides how a silent Windows Media session ends: state 3 when resumable, state 0 when not.
    int32_t resumable;
    // What the watchdog can act on: a client gets an abort, a socket session a quit. With neither,
    // the state still becomes 3 in the FTP and RealMedia rows, but nothing is posted.
    bool client, socket;
    int32_t wantConn;
    const char* wantPosted;
    uint8_t wantReConn;
  } cases[] = {
      {"http silent", 0, 1, 1, "", 0, 1, 60000, 60, 1, true, false, 3, "abort", 0},
      {"http not yet", 0, 1, 1, "", 0, 1, 59999, 60, 1, true, false, 1, "", 0},
      {"http starting", 4, 1, 1, "", 0, 4, 60000, 60, 1, true, false, 3, "abort", 0},
      {"stopped skipped", 0, 1, 1, "", 0, 0, 600000, 60, 1, true, false, 0, "", 0},
      {"finished skipped", 0, 1, 1, "", 0, 2, 600000, 60, 1, true, false, 2, "", 0},
      {"no time-out", 0, 1, 1, "", 0, 1, 6000000, 0, 1, true, false, 1, "", 0},
      {"creating file", 1, 2, 3, "99", 2, 1, 600000, 60, 1, false, true, 1, "", 0},
      {"ftp with client", 0, 5, 2, "", 0, 1, 60000, 60, 1, true, false, 3, "abort", 1},
      {"ftp without client", 0, 5, 2, "", 0, 1, 60000, 60, 1, false, false, 3, "", 0},
      {"idle activity", 0, 1, 0, "", 0, 1, 600000, 60, 1, false, false, 1, "", 0},
      {"wm resumable", 1, 2, 3, "99", 0, 1, 60000, 60, 1, false, true, 3, "quit", 0},
      {"wm live", 1, 2, 3, "99", 0, 1, 60000, 60, 0, false, true, 0, "quit", 0},
      {"real over pnm", 2, 4, 3, "99", 0, 1, 60000, 60, 1, false, true, 3, "quit", 0},
      {"real connecting", 2, 3, 3, "22", 0, 1, 60000, 60, 1, false, true, 1, "", 0},
      {"real connecting long", 2, 3, 3, "22", 0, 1, 120000, 60, 1, false, true, 3, "quit", 0},
      {"real data, no segment", 2, 3, 3, "99", 0, 1, 60000, 60, 1, false, true, 3, "quit", 0},
      {"real data, no socket", 2, 3, 3, "99", 0, 1, 60000, 60, 1, false, false, 3, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetDataTimeOut = c.getData;
    Watched w = Make(c.kind, c.protocol, c.activity, c.connState, c.silentMs);
    w.th->InDataPhase = std::string(c.phase) == "99";
    w.th->Waiting = c.waiting;
    w.th->HasSocket = c.socket;
    // The function may be empty because the test looks only at whether an abort reaches the queue.
    if (c.client) w.th->SetClientAbort([] {});
    TaskAt(w.task)->Resumable = c.resumable;
    hub->CheckTimeoutThreadIDTimer();
    EXPECT_EQ(ConnState(w), c.wantConn);
    EXPECT_EQ(Posted(w), c.wantPosted);
    EXPECT_EQ(w.th->ReConnFlag.load(), c.wantReConn);
    ActiveConnKeys.Clear();
  }
}

// Both cases post a quit although HasSocket is not set, unlike the RealMedia row without a socket.
// What differs is the outcome: before the data the whole task is stopped, in the data phase only
// the connection fails.
TEST_F(EngineWatchdog, AQuietQuickTimeCaptureStopsItsTaskOrFailsItsDataPhase) {
  struct Case {
    const char* name;
    bool dataPhase;
    int32_t wantConn, wantState;
  } cases[] = {
      {"before the data", false, 0, StateValues::Stopped},
      // The session judges whether what it captured is the whole presentation.
      {"in the data phase", true, 3, StateValues::Running},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w = Make(StreamKindValues::QuickTime, ProtocolValues::Rtsp, ActivityValues::StreamSession, 1, 60000);
    w.th->InDataPhase = c.dataPhase;
    hub->CheckTimeoutThreadIDTimer();
    EXPECT_EQ(ConnState(w), c.wantConn);
    EXPECT_EQ(TaskAt(w.task)->State, c.wantState);
    EXPECT_EQ(Posted(w), "quit");
    ActiveConnKeys.Clear();
  }
}

TEST_F(EngineWatchdog, TicksBeyondThirtyTwoBitsCompareRight) {
  clock->tick = 0x100000000ull + 20000;  // the 32-bit count would have wrapped
  // LastTick becomes 2^32 - 20000, so the last data and the present lie on either side of the
  // 32-bit limit. The silence is 40 seconds, below the limit of 60; the 20000 ms added below bring
  // it to exactly 60.
  Watched w = Make(0, 1, ActivityValues::HttpTransfer, 1, 40000);
  hub->CheckTimeoutThreadIDTimer();
  EXPECT_EQ(ConnState(w), 1);
  clock->tick += 20000;
  hub->CheckTimeoutThreadIDTimer();
  EXPECT_EQ(ConnState(w), 3);
}

// On demand a silent data phase is a failed pass however near its segment's end it came: the
// session reconnects for the rest. A quiet live recording ends with what it holds.
TEST_F(EngineWatchdog, ASilentRealMediaDataPhaseFailsOnDemandAndEndsLive) {
  struct Case {
    const char* name;
    uint8_t live;
    // Positions in milliseconds, with segEnd inclusive. The negative ends belong to the rows of
    // unknown length and of a live stream.
    int64_t segStart, segEnd, curPos;
    int32_t wantConn, wantSegState;
  } cases[] = {
      {"last segment at 97 %", 0, 0, 99999, 97000, 3, 0},
      {"last segment 1 ms short", 0, 0, 99999, 99998, 3, 0},
      {"last segment at 90 %", 0, 0, 99999, 90000, 3, 0},
      {"middle segment within 4000", 0, 0, 49999, 46000, 3, 0},
      {"segment starting at its end's 97 %", 0, 97000, 99999, 0, 3, 0},
      {"unknown length", 0, 0, -1, 5000, 3, 0},
      {"live", 1, 0, -3, 5000, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w = Make(StreamKindValues::RealMedia, ProtocolValues::Rtsp, ActivityValues::StreamSession, 1, 60000);
    w.th->InDataPhase = true;
    w.th->HasSocket = true;
    DownTaskInfo* t = TaskAt(w.task);
    // Makes 99999 the last position and 97000 exactly the 97 percent of StreamMediaFinishRate, so
    // the first row would pass as finished if that rate were applied here.
    t->TotalSize = 100000;
    t->Stream().IsLive = c.live;
    TDownSegmentInfo seg;
    seg.SegStart = c.segStart;
    seg.SegEnd = c.segEnd;
    seg.SegCurPos = c.curPos;
    t->Segments.push_back(seg);
    t->SegmentQuan = 1;
    // Segment numbers start at 1, so this names Segments[0], whose state is checked below.
    t->PimDownLogs[0].SegmentNo = 1;
    hub->CheckTimeoutThreadIDTimer();
    EXPECT_EQ(ConnState(w), c.wantConn);
    EXPECT_EQ(t->Segments[0].SegState, c.wantSegState);
    EXPECT_EQ(Posted(w), "quit");
    ActiveConnKeys.Clear();
  }
  EXPECT_TRUE(Logged(TxtMainReceivingDataTimeout));
}

TEST_F(EngineWatchdog, StationRecordingsEndAtTheirScheduledEnd) {
  // The station's own end, 11:00:00, has already passed at 12:00:00. The row ending at 12:30:00
  // still goes on, so the end date and time in the task decide.
  AddStation(1, "11:00:00");
  struct Case {
    const char* name;
    const char* endDate;
    const char* endTime;
    int32_t getData;
    uint8_t stopAtEnd;
    int32_t wantConn;
    const char* wantPosted;
  } cases[] = {
      {"past end", "20100506", "11:59:00", 60, 1, 2, "abort"},
      {"end not reached", "20100506", "12:30:00", 60, 1, 1, ""},
      {"end yesterday", "20100505", "23:00:00", 60, 1, 2, "abort"},
      {"no time-out set", "20100506", "11:59:00", 0, 1, 2, "abort"},
      {"not asked to stop", "20100506", "11:59:00", 60, 0, 1, ""},
      {"unreadable end", "2010-05-06", "11:59:00", 60, 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetDataTimeOut = c.getData;
    // One second of silence is far below the time-out, so an abort here can come only from the
    // schedule.
    Watched w = Make(StreamKindValues::Mp3Stream, ProtocolValues::Http, ActivityValues::HttpTransfer, 1, 1000);
    DownTaskInfo* t = TaskAt(w.task);
    t->CategoryKey = "!7";
    t->Icy().IcyReply = 1;
    t->Stream().StopAtScheEnd = c.stopAtEnd;
    t->Podcast().ScheEndDate = c.endDate;
    t->Podcast().ScheEndTime = c.endTime;
    hub->CheckTimeoutThreadIDTimer();
    EXPECT_EQ(ConnState(w), c.wantConn);
    EXPECT_EQ(Posted(w), c.wantPosted);
    ActiveConnKeys.Clear();
  }
}

// The task's end lies months back and it asks to be stopped there, so only the station's schedule
// mode 0 keeps the recording going.
TEST_F(EngineWatchdog, AStationWithoutScheduleIsNotEnded) {
  AddStation(0, "11:00:00");
  Watched w = Make(StreamKindValues::Mp3Stream, ProtocolValues::Http, ActivityValues::HttpTransfer, 1, 1000);
  DownTaskInfo* t = TaskAt(w.task);
  t->CategoryKey = "!7";
  t->Icy().IcyReply = 1;
  t->Stream().StopAtScheEnd = 1;
  t->Podcast().ScheEndDate = "20100101";
  t->Podcast().ScheEndTime = "00:00:00";
  hub->CheckTimeoutThreadIDTimer();
  EXPECT_EQ(ConnState(w), 1);
}

TEST_F(EngineWatchdog, ALiveRealMediaStationEndsAtItsEndTimeWhenSilent) {
  AddStation(1, "11:00:00");
  Watched w = Make(StreamKindValues::RealMedia, ProtocolValues::Rtsp, ActivityValues::StreamSession, 1, 60000);
  DownTaskInfo* t = TaskAt(w.task);
  // The task is given no end date or time of its own; the station's 11:00:00 is what has passed.
  t->CategoryKey = "!7";
  t->Stream().IsLive = 1;
  t->Stream().StopAtScheEnd = 1;
  t->Stream().ScheRecState = 1;
  hub->CheckTimeoutThreadIDTimer();
  EXPECT_EQ(ConnState(w), 2);
  // The recording state moves from 1 to 2 together with the connection's end.
  EXPECT_EQ(t->ReadStream().ScheRecState, 2);
  EXPECT_EQ(Posted(w), "quit");
  EXPECT_TRUE(Logged(TxtMainStopRecordingOnSchedulerEndTime));
}

TEST_F(EngineWatchdog, NothingHappensOnceTheExitHasStarted) {
  // Ten times the time-out, so the connection would be aborted if the exit had not started.
  Watched w = Make(0, 1, ActivityValues::HttpTransfer, 1, 600000);
  hub->WindowState.ExitStarted = true;
  hub->CheckTimeoutThreadIDTimer();
  EXPECT_EQ(ConnState(w), 1);
  EXPECT_EQ(Posted(w), "");
}

}  // namespace
