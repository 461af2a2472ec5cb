#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/main_window_queue.h"
#include "platform/thread_queue.h"
#include "platform/tick.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(PlatformThreadQueue, MessageFromAnotherThreadEndsWaitAtOnce) {
  ThreadQueue q;
  Event ev;
  auto start = Clock::now();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    q.Post(WM_USER + 1, 7, 8);
  });
  uint32_t r = q.MsgWait(&ev, 60000);
  t.join();
  EXPECT_EQ(r, WAIT_OBJECT_0 + 1);
  EXPECT_LT(MsSince(start), 60000);  // woken by the message, not at the wait's end
  // The wait does not take the message.
  TMessage m;
  ASSERT_TRUE(q.Take(m));
  EXPECT_EQ(m.Msg, WM_USER + 1);
  EXPECT_EQ(m.WParam, 7);
  EXPECT_EQ(m.LParam, 8);
}

TEST(PlatformThreadQueue, WaitEndsOnEventAndOnTimeout) {
  ThreadQueue q;
  Event ev;
  EXPECT_EQ(q.MsgWait(&ev, 20), WAIT_TIMEOUT);
  std::thread t([&] { ev.Set(); });
  EXPECT_EQ(q.MsgWait(&ev, 10000), WAIT_OBJECT_0);
  t.join();
  EXPECT_TRUE(ev.IsSet());  // manual reset: stays set
  EXPECT_TRUE(ev.Wait(0));
  ev.Reset();
  EXPECT_FALSE(ev.Wait(10));
}

TEST(PlatformThreadQueue, QuitPostedBeforeLoopEndsNextLoop) {
  ThreadQueue q;
  q.Post(WM_USER + 5);
  q.Post(WM_QUIT);
  q.Post(WM_USER + 6);
  std::vector<uint32_t> seen;
  q.RunUntilQuit([&](const TMessage& m) { seen.push_back(m.Msg); });
  EXPECT_EQ(seen, std::vector<uint32_t>{WM_USER + 5});
  // What came after the quit stays for the next loop.
  TMessage m;
  ASSERT_TRUE(q.Peek(m));
  EXPECT_EQ(m.Msg, WM_USER + 6u);
}

TEST(PlatformThreadQueue, OneSendersMessagesKeepTheirOrder) {
  ThreadQueue q;
  constexpr int kPerSender = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) q.Post(WM_USER, s, i);
    });
  }
  std::vector<int64_t> last(3, -1);
  int got = 0;
  while (got < 3 * kPerSender) {
    TMessage m;
    if (!q.Take(m)) {
      q.MsgWait(nullptr, 1000);
      continue;
    }
    ASSERT_GT(m.LParam, last[static_cast<size_t>(m.WParam)]);
    last[static_cast<size_t>(m.WParam)] = m.LParam;
    ++got;
  }
  for (auto& t : senders) t.join();
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.MsgWait(nullptr, 0), WAIT_TIMEOUT);
}

class PlatformMainQueue : public testing::Test {
 protected:
  void SetUp() override {
    MainWindowQueue::Instance().Reset();
    MainWindowQueue::Instance().SetMainThread(std::this_thread::get_id());
  }
  void TearDown() override { MainWindowQueue::Instance().Reset(); }
};

TEST_F(PlatformMainQueue, SendBlocksUntilMainThreadHandled) {
  auto& mq = MainWindowQueue::Instance();
  std::vector<uint32_t> handled;
  mq.SetHandler([&](const TMessage& m) {
    handled.push_back(m.Msg);
    return m.WParam * 2;
  });
  std::atomic<int64_t> result{0};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    mq.PostMessage(WM_USER + 1, 1, 0);
    result = mq.SendMessage(WM_USER + 2, 21, 0);
    returned = true;
  });
  // The worker cannot return before the main thread drains.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load());
  auto start = Clock::now();
  while (!returned && MsSince(start) < 10000) mq.WaitAndDrain(50);
  worker.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_EQ(handled, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 2}));
}

TEST_F(PlatformMainQueue, SynchronizeRunsOnMainThread) {
  auto& mq = MainWindowQueue::Instance();
  std::thread::id ran_on;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Synchronize([&] { ran_on = std::this_thread::get_id(); });
    done = true;
  });
  auto start = Clock::now();
  while (!done && MsSince(start) < 10000) mq.WaitAndDrain(50);
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // From the main thread itself it runs directly.
  bool direct = false;
  Synchronize([&] { direct = true; });
  EXPECT_TRUE(direct);
}

TEST(PlatformTick, DifferenceSurvivesWrap) {
  EXPECT_EQ(TickDiff(5u, 0xFFFFFFFBu), 10u);
  EXPECT_TRUE(TickElapsed(5u, 0xFFFFFFFBu, 10u));
  EXPECT_FALSE(TickElapsed(5u, 0xFFFFFFFBu, 11u));
  uint32_t a = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  EXPECT_GE(TickDiff(GetTickCount(), a), 10u);
}

}  // namespace
