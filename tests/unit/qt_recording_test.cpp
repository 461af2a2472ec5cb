// The QuickTime recording around its capture, without a network: the driver installed for
// QuickTime tasks, the completion that queues a capture for the build (one message for any
// number of queued tasks), and the build queue's failure end.
#include <gtest/gtest.h>

#include <string>

#include "actions/add_task.h"
#include "engine/stream_driver.h"
#include "engine/vosk_thread.h"
#include "stream/drivers/download_drivers.h"
#include "stream/quicktime/qt_build_queue.h"
#include "stream/quicktime/qt_session.h"
#include "task_flow_fixture.h"
#include "tasks/task_queues.h"
#include "view/main_messages.h"

namespace {

using sqtest::TaskFlowTest;

TEST(QtRecordingDriver, QuickTimeTasksGoToTheQuickTimeDriver) {
  ClearStreamDrivers();
  InstallDownloadDrivers();
  const auto qt = FindStreamDriver(StreamKindValues::QuickTime, SchemeClassValues::Rtsp);
  ASSERT_NE(qt, nullptr);
  EXPECT_EQ(qt->Close(), TAttemptClose::Stream);
  EXPECT_NE(qt, FindStreamDriver(StreamKindValues::WindowsMedia, SchemeClassValues::Rtsp));
  EXPECT_NE(qt, FindStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::Rtsp));
  ClearStreamDrivers();
  SetVoskHooks(DefaultVoskHooks());
}

class QtRecordingFlow : public TaskFlowTest {
 protected:
  int32_t AddQtTask(const std::string& name) {
    EXPECT_TRUE(AddDownTask({.Url = "rtsp://h/" + name}));
    const int32_t n = DownTaskQuan.load();
    TaskAt(n)->StreamKind = StreamKindValues::QuickTime;
    return n;
  }
  // The completion of the task's only connection.
  void Complete(int32_t n) {
    auto th = TVoskThread::Create();
    th->TaskNo = n;
    th->ConnNo = 1;
    TaskAt(n)->State = StateValues::Running;
    TaskAt(n)->RunningPimsQuan = 0;
    CompleteQtAttempt(*th);
  }
  int CountPosted(uint32_t msg) {
    MainWindowQueue::Instance().WaitAndDrain(0);
    int k = 0;
    for (const TMessage& m : posted) k += m.Msg == msg ? 1 : 0;
    return k;
  }
};

TEST_F(QtRecordingFlow, CapturesWithDataWaitForOneBuild) {
  const int32_t a = AddQtTask("a.mov"), b = AddQtTask("b.qt"), none = AddQtTask("c.mp4");
  TaskAt(a)->TotalSize = 1000;
  TaskAt(b)->TotalSize = 20;
  Complete(a);
  Complete(b);
  Complete(none);
  EXPECT_EQ(TaskAt(a)->State, StateValues::Merging);
  EXPECT_EQ(TaskAt(b)->State, StateValues::Merging);
  EXPECT_EQ(TaskAt(none)->State, StateValues::Stopped);
  EXPECT_EQ(QtBuildQueue.Snapshot(), (std::vector<std::string>{std::to_string(a), std::to_string(b)}));
  EXPECT_TRUE(QtBuildRunning.load());
  EXPECT_EQ(CountPosted(WM_BUILDQUICKTIMEFILE), 1);
}

// Captures with data count as done for their parent while they wait for the build (the parent
// is finished when all are); a build that fails takes that back.
TEST_F(QtRecordingFlow, CapturesOfChildTasksDriveTheirParent) {
  ASSERT_TRUE(AddDownTask({.Url = "http://h/list.smil"}));
  const int32_t parent = DownTaskQuan.load();
  TaskAt(parent)->IsFolder = 1;
  TaskAt(parent)->TaskTime.clear();
  int32_t kids[2] = {};
  for (int32_t& k : kids) {
    ASSERT_TRUE(AddDownTask({.Url = "rtsp://h/c.mov", .ParentNo = parent}));
    k = DownTaskQuan.load();
    TaskAt(k)->StreamKind = StreamKindValues::QuickTime;
    TaskAt(k)->TotalSize = 100;
  }
  Complete(kids[0]);
  EXPECT_EQ(TaskAt(parent)->Percent, 50);
  EXPECT_NE(TaskAt(parent)->State, StateValues::Finished);
  Complete(kids[1]);
  EXPECT_EQ(TaskAt(parent)->Percent, 100);
  EXPECT_EQ(TaskAt(parent)->State, StateValues::Finished);
  EXPECT_FALSE(TaskAt(parent)->TaskTime.empty());

  // Neither capture has files: both builds fail.
  RunQtBuildQueue(nullptr);
  EXPECT_EQ(TaskAt(kids[0])->State, StateValues::Error);
  EXPECT_EQ(TaskAt(parent)->Percent, 0);
  EXPECT_NE(TaskAt(parent)->State, StateValues::Finished);
}

TEST_F(QtRecordingFlow, FailedBuildEndsInErrorAndKeepsTheCapture) {
  const int32_t n = AddQtTask("clip.mov");
  DownTaskInfo* t = TaskAt(n);
  t->State = StateValues::Merging;
  const std::string p = t->LocalPath;
  const std::string hdr = "[DESCRIBE:0]\r\n", frames = std::string("$\0\0\1x", 5);
  sqtest::WriteFile(p + ".hdr", hdr);
  sqtest::WriteFile(p + ".kaplo", frames);
  // Entries that name no task are dropped.
  for (const char* entry : {"abc", "0", "-3"}) QtBuildQueue.Add(entry);
  QtBuildQueue.Add(n);
  QtBuildRunning = true;
  RunQtBuildQueue(nullptr);
  EXPECT_EQ(t->State, StateValues::Error);
  EXPECT_EQ(t->StatusText.rfind("Error. QuickTime file not built: ", 0), 0u) << t->StatusText;
  EXPECT_FALSE(sqtest::Exists(p));
  EXPECT_EQ(sqtest::ReadFile(p + ".hdr"), hdr);
  EXPECT_EQ(sqtest::ReadFile(p + ".kaplo"), frames);
  EXPECT_TRUE(QtBuildQueue.Empty());
  EXPECT_FALSE(QtBuildRunning.load());
}

}  // namespace
