/*
 * Follows one task through the RTMP library's life: load the module, attach it to a task, resolve
 * its functions, release it. The fixture keeps a single entry in the global task table, and the
 * tests judge the outcome by that entry's handle and by how many of its function pointers are set.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/maker_libraries.h"
#include "tasks/rtmp_library.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace {

class TaskModelRtmpLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    DownTasks.Clear();
    task_ = DownTasks.Append();
  }
  void TearDown() override {
    // The task gives its reference back while its table entry still exists, then the program drops
    // its own. A task that holds no handle may be released too, as after the first test.
    ReleaseTaskRtmpLibrary(task_);
    UnloadRtmpLibrary();
    DownTasks.Clear();
  }

  DownTaskInfo& Task() { return *TaskAt(task_); }
  // Both steps run under one hold of DownTaskLock, so other holders of the lock never see a handle
  // whose functions are still unresolved.
  void AttachAndResolve() {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    AttachRtmpLibrary(Task());
    ResolveRtmpEntryPoints(Task());
  }
  int EntryPoints() {
    const TTaskLibsPart& l = std::as_const(Task()).Libs();
    int n = 0;
    for (void* p : {l.RtmpGetProc, l.RtmpStopProc, l.RtmpSizeProc, l.RtmpTimestampProc, l.RtmpPercentProc,
                    l.RtmpStatusProc, l.RtmpDurationProc})
      n += p != nullptr;
    return n;
  }

  int32_t task_ = 0;
};

TEST_F(TaskModelRtmpLibrary, WithoutTheLibraryATaskGetsNothingToCall) {
  EXPECT_EQ(LoadRtmpLibrary(sqtest::MakeTempDir("app")), LibraryLoad::Missing);
  EXPECT_FALSE(RtmpLibraryLoaded());
  AttachAndResolve();
  EXPECT_EQ(Task().Libs().RtmpDllHandle, nullptr);
  EXPECT_EQ(EntryPoints(), 0);
  ReleaseTaskRtmpLibrary(task_);  // nothing to give back
  EXPECT_EQ(Task().Libs().RtmpDllHandle, nullptr);
}

TEST_F(TaskModelRtmpLibrary, ATaskHoldsItsOwnReferenceUntilItsRecordingEnds) {
  ASSERT_EQ(LoadRtmpLibrary(sqtest::MakeTempDirWith(SQ_FAKE_BRENTHAZE, BrenthazeFileName)), LibraryLoad::Loaded);
  ASSERT_TRUE(RtmpLibraryLoaded());

  AttachAndResolve();
  void* handle = Task().Libs().RtmpDllHandle;
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(EntryPoints(), 2);  // getrtmp and the stop; this library reports no progress
  auto get = reinterpret_cast<decltype(BrenthazeLibrary::getrtmp)>(Task().Libs().RtmpGetProc);
  // The fake returns its third argument plus the port, 1940 here, which shows that the resolved
  // pointer is callable with this signature.
  EXPECT_EQ(get(0, 0, 5, 0, 0, "127.0.0.1", 1935, "", "", "", "", "", "", "", 0, 0), 5 + 1935);

  AttachAndResolve();  // a second attach keeps the handle it has
  EXPECT_EQ(Task().Libs().RtmpDllHandle, handle);

  ReleaseTaskRtmpLibrary(task_);
  EXPECT_EQ(Task().Libs().RtmpDllHandle, nullptr);
  EXPECT_EQ(EntryPoints(), 0);
  // The program's own reference keeps the module for the next recording.
  EXPECT_TRUE(RtmpLibraryLoaded());
  AttachAndResolve();
  EXPECT_EQ(Task().Libs().RtmpDllHandle, handle);
  EXPECT_EQ(EntryPoints(), 2);
}

}  // namespace
