// The end of a recording made of parts: FinishTask with the join's result, the task join of
// ASF parts with its final name, and the merge thread's queue loop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/merge_thread.h"
#include "engine_flow_fixture.h"
#include "stream/wm/asf_join.h"
#include "wm_asf_fixture.h"

namespace {

using sqtest::EngineFlowTest;

class EngineMerge : public EngineFlowTest {
 protected:
  // Task n in the merging state, its number queued for the merge.
  int32_t MergingTask(int32_t n) {
    while (DownTasks.Count() < n) DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = StreamKindValues::WindowsMedia;
    t->State = StateValues::Merging;
    t->LocalPath = saveFolder + "rec" + std::to_string(n) + ".wmv";
    t->CategoryKey = "30";
    MergingTaskQuan += 1;
    MergeQueue.Add(n);
    return n;
  }
  // An ASF join hook that answers from a table: an empty text joins, "stop" acts as a stop.
  void JoinAnswers(std::map<int32_t, std::string> answers) {
    TVoskHooks h;
    h.JoinAsfParts = [this, answers](int32_t taskNo, const std::atomic<bool>*, std::string& failure) {
      joined_.push_back(taskNo);
      const auto it = answers.find(taskNo);
      const std::string a = it == answers.end() ? "" : it->second;
      failure = a == "stop" ? "" : a;
      return a.empty();
    };
    SetVoskHooks(h);
  }
  std::vector<int32_t> joined_;
};

TEST_F(EngineMerge, FinishTaskEndsTheTaskByTheJoinsResult) {
  struct Case {
    const char* Name;
    bool Hook;
    std::string Answer;
    int32_t State;
    std::string Status;
  };
  const Case cases[] = {
      {"joined", true, "", StateValues::Finished, ""},
      {"join failed", true, "can not find File x.kaplo2", StateValues::Error, "can not find File x.kaplo2"},
      {"no join installed", false, "", StateValues::Error, "Failed to join the parts"},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    n = MergingTask(n + 1);
    MergeQueue.Add(99);
    if (c.Hook) JoinAnswers({{n, c.Answer}});
    else SetVoskHooks(TVoskHooks{});
    auto th = TVoskThread::Create();
    th->TaskNo = n;
    th->FinishTask(2);
    EXPECT_EQ(TaskAt(n)->State, c.State);
    if (!c.Status.empty()) {
      EXPECT_EQ(TaskAt(n)->StatusText, c.Status);
    }
    // Counted down once, and out of the queue: the merge thread has nothing left of it.
    EXPECT_EQ(MergingTaskQuan.load(), 0);
    EXPECT_EQ(MergeQueue.IndexOf(n), -1);
    EXPECT_EQ(MergeQueue.IndexOf(99), 0);
    MergeQueue.Clear();
  }
}

TEST_F(EngineMerge, TheQueueLoopJoinsEachWaitingTaskOnce) {
  const int32_t ok = MergingTask(1);
  const int32_t failing = MergingTask(2);
  const int32_t running = MergingTask(3);
  RunningTasks.Add(running);
  MergeQueue.Insert(0, "x1");
  MergeQueue.Add("77");  // no such task
  JoinAnswers({{failing, "no ASF header at the start of p"}});
  TMergeDataThread merge(2);
  merge.Start();
  merge.Join();
  EXPECT_TRUE(merge.Ended());
  EXPECT_EQ(joined_, (std::vector<int32_t>{ok, failing}));
  EXPECT_EQ(TaskAt(ok)->State, StateValues::Finished);
  EXPECT_EQ(TaskAt(failing)->State, StateValues::Error);
  EXPECT_EQ(TaskAt(failing)->StatusText, "no ASF header at the start of p");
  EXPECT_EQ(MergeFailed.load(), 1);
  // The running task is its worker's; everything else has left the queue.
  EXPECT_EQ(MergeQueue.Snapshot(), std::vector<std::string>{"3"});
  EXPECT_EQ(TaskAt(running)->State, StateValues::Merging);
  EXPECT_EQ(MergingTaskQuan.load(), 1);
  EXPECT_EQ(MergeThreadBusy.load(), 0);
}

TEST_F(EngineMerge, OtherModesOnlyCountDownAndAStopKeepsTheEntry) {
  {
    const int32_t n = MergingTask(1);
    JoinAnswers({});
    TMergeDataThread merge(5);
    merge.Execute();
    EXPECT_TRUE(joined_.empty());
    EXPECT_EQ(TaskAt(n)->State, StateValues::Finished);
    EXPECT_TRUE(MergeQueue.Empty());
    EXPECT_EQ(MergingTaskQuan.load(), 0);
  }
  {
    // A join ended by the stop: its entry waits at the head for the next thread.
    const int32_t a = MergingTask(2);
    MergingTask(3);
    JoinAnswers({{a, "stop"}});
    TMergeDataThread merge(2);
    merge.Execute();
    EXPECT_EQ(joined_, std::vector<int32_t>{a});
    EXPECT_EQ(MergeQueue.Snapshot(), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(TaskAt(a)->State, StateValues::Merging);
    EXPECT_EQ(MergingTaskQuan.load(), 2);
  }
  {
    // Stopped before it began: nothing is taken.
    joined_.clear();
    TMergeDataThread merge(2);
    merge.Stop();
    merge.Execute();
    EXPECT_TRUE(joined_.empty());
    EXPECT_EQ(MergeQueue.Count(), 2);
  }
}

// The program's thread: started by mode, one at a time, and joined at the exit.
TEST_F(EngineMerge, TheProgramsMergeThreadRunsOnceAtATime) {
  const int32_t n = MergingTask(1);
  JoinAnswers({});
  MergeThreadBusy = 1;
  ASSERT_TRUE(StartMergeDataThread(2));
  ASSERT_TRUE(PumpUntil([] { return MergeThreadBusy.load() == 0; }));
  StopAndJoinMergeDataThread();
  EXPECT_EQ(TaskAt(n)->State, StateValues::Finished);
  EXPECT_EQ(joined_, std::vector<int32_t>{n});
}

// The task join on real files: the final name is numbered when taken, the later parts go, and a
// failure keeps them all.
TEST_F(EngineMerge, TheTaskJoinNamesTheFileAndDeletesOnlyJoinedParts) {
  constexpr uint32_t ps = 100;
  sqtest::FileProps fp;
  fp.PacketCount = 4;
  fp.MinPacket = ps;
  const sqtest::Bytes hb = sqtest::HeaderObject({sqtest::FilePropsObject(fp)});
  const std::string header(hb.begin(), hb.end());
  auto packet = [](int k) {
    std::string p(ps, static_cast<char>(k));
    p[0] = '\x82';
    p[1] = p[2] = '\0';
    return p;
  };
  struct Case {
    const char* Name;
    bool Missing;      // the third part file is gone
    bool Short;        // the second part file lost its second packet
    std::string Fails;  // the failure text's end, "" when it joins
  };
  const Case cases[] = {
      {"all parts there", false, false, ""},
      {"a part missing", true, false, "can not find File .kaplo3"},
      {"a part shorter than its record", false, true, ".kaplo2 holds 1 of the 2 packets recorded into it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool missing = !c.Fails.empty();
    const int32_t n = MergingTask(static_cast<int32_t>(&c - cases) + 1);
    DownTaskInfo* t = TaskAt(n);
    t->Asf().AsfPacketSize = ps;
    t->Asf().AsfPacketQuan = 4;
    t->Stream().PacketsReceived = 4;
    for (int i = 0; i < 3; ++i) {
      TDownPartInfo p;
      p.PartID = i + 1;
      p.PartStart = i * 1000;
      p.PartEnd = i * 1000 + 999;
      p.PartPacketQuan = i < 2 ? 2 : 1;
      t->PartFiles().PartRecs.push_back(p);
    }
    t->PartFiles().PartRecQuan = 3;
    const std::string base = t->LocalPath;
    sqtest::WriteFile(base, "an earlier file");
    sqtest::WriteFile(base + ".kaplo1", header + packet(1) + packet(2));
    const std::string second = c.Short ? packet(2) : packet(2) + packet(3);
    sqtest::WriteFile(base + ".kaplo2", second);
    if (!c.Missing) sqtest::WriteFile(base + ".kaplo3", packet(4));
    std::string failure;
    const bool ok = JoinAsfTaskParts(n, nullptr, failure);
    EXPECT_EQ(sqtest::ReadFile(base), "an earlier file");
    if (missing) {
      EXPECT_FALSE(ok);
      const std::string want = c.Missing ? "can not find File " + base + ".kaplo3" : base + c.Fails;
      EXPECT_EQ(failure, want);
      EXPECT_EQ(sqtest::ReadFile(base + ".kaplo1"), header + packet(1) + packet(2));
      EXPECT_EQ(sqtest::ReadFile(base + ".kaplo2"), second);
      if (!c.Missing) {
        EXPECT_EQ(sqtest::ReadFile(base + ".kaplo3"), packet(4));
      }
      EXPECT_EQ(TaskAt(n)->LocalPath, base);
      EXPECT_EQ(TaskAt(n)->PartFiles().PartRecs[0].PartDone, 0);
      continue;
    }
    ASSERT_TRUE(ok) << failure;
    const std::string final = TaskAt(n)->LocalPath;
    EXPECT_NE(final, base);
    const std::string b = sqtest::ReadFile(final);
    EXPECT_EQ(b.substr(header.size(), 4 * ps), packet(1) + packet(2) + packet(3) + packet(4));
    for (const char* p : {".kaplo1", ".kaplo2", ".kaplo3"}) EXPECT_FALSE(sqtest::Exists(base + p)) << p;
    EXPECT_EQ(TaskAt(n)->PartFiles().PartsJoined, 3);
    for (const TDownPartInfo& p : TaskAt(n)->PartFiles().PartRecs) EXPECT_EQ(p.PartDone, 1);
  }
}

}  // namespace
