// The post-processing of cancelled captured RTMP recordings: one build at a time, later
// requests queued, the builder and the capture library reached only when they are there.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/recorded_data_thread.h"
#include "platform/maker_libraries.h"
#include "task_flow_fixture.h"
#include "tasks/app_folders.h"
#include "test_env.h"

namespace {

// The fake builder's own controls, from the module the thread loads (dlopen gives the same one).
struct FakeBuilder {
  void* handle = nullptr;
  void (*Hold)(int32_t) = nullptr;
  int32_t (*WaitInside)() = nullptr;
  const char* (*Calls)() = nullptr;
};

const char* TempNameOf(LibWindowHandle, int32_t id) {
  static thread_local std::string name;
  name = id == 7 ? "../up/clip" : "rec" + std::to_string(id);
  return name.c_str();
}

bool WaitIdle() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (RtmpProcessBusy.load() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RecordedDataThread : public sqtest::TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    keep_folder_ = AppFolder;
    keep_capture_ = CaptureLibrary;
    AppFolder = sqtest::MakeTempDirWith(SQ_FAKE_VELMORRA, VelmorraFileName) + "/";
    fake_.handle = dlopen((AppFolder + VelmorraFileName).c_str(), RTLD_NOW);
    ASSERT_NE(fake_.handle, nullptr);
    fake_.Hold = reinterpret_cast<void (*)(int32_t)>(dlsym(fake_.handle, "FakeVelmorraHold"));
    fake_.WaitInside = reinterpret_cast<int32_t (*)()>(dlsym(fake_.handle, "FakeVelmorraWaitInside"));
    fake_.Calls = reinterpret_cast<const char* (*)()>(dlsym(fake_.handle, "FakeVelmorraCalls"));
    ASSERT_TRUE(fake_.Hold && fake_.WaitInside && fake_.Calls);
    fake_.Calls();
    SetRecordedDataWindow(77);
    for (int i = 1; i <= 3; ++i) {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAt(DownTasks.Append())->Stream().CaptureID = 4 + i;  // 5, 6, 7
    }
  }
  void TearDown() override {
    if (fake_.Hold) fake_.Hold(0);
    StopAndJoinRecordedDataThread();
    if (fake_.handle) dlclose(fake_.handle);
    CaptureLibrary = keep_capture_;
    AppFolder = keep_folder_;
    SetRecordedDataWindow(MainWindowLibHandle());
    TaskFlowTest::TearDown();
  }
  std::string Call(int32_t task, const std::string& base) const {
    return std::to_string(DefaultRtmpLibraryGuard) + " 77 " + std::to_string(task) + " 0 0 [" + base + "] [" +
           base + ".flv] 1\n";
  }

  FakeBuilder fake_;
  std::string keep_folder_;
  TessquilLibrary keep_capture_;
};

TEST_F(RecordedDataThread, QueuesRequestsThatComeWhileOneRuns) {
  CaptureLibrary.GetTempFileNameViaIdinDll = TempNameOf;
  const std::string temp = DefaultDownToPath.Get() + "temp/";
  fake_.Hold(1);
  EXPECT_TRUE(OnProcessRecordedData(1));
  ASSERT_EQ(fake_.WaitInside(), 1);
  EXPECT_EQ(RtmpProcessBusy.load(), 1);
  EXPECT_TRUE(OnProcessRecordedData(3));
  EXPECT_TRUE(OnProcessRecordedData(2));
  EXPECT_TRUE(OnProcessRecordedData(3));  // once in the queue
  EXPECT_EQ(QueuedRecordedData(), (std::vector<int32_t>{3, 2}));
  fake_.Hold(0);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(QueuedRecordedData().empty());
  // The capture library's name stays a name inside the temporary folder.
  EXPECT_EQ(fake_.Calls(), Call(1, temp + "rec5") + Call(3, temp + ".._up_clip") + Call(2, temp + "rec6"));

  // Idle again: the next request starts at once.
  EXPECT_TRUE(OnProcessRecordedData(2));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(fake_.Calls(), Call(2, temp + "rec6"));
}

TEST_F(RecordedDataThread, IgnoresTaskNumbersOutsideTheTable) {
  for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{4}, int64_t{INT32_MAX} + 1}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(OnProcessRecordedData(n));
    EXPECT_EQ(RtmpProcessBusy.load(), 0);
  }
  EXPECT_STREQ(fake_.Calls(), "");
}

// The empty paths: without the capture library's entry point the builder gets empty names;
// without the builder in the program folder nothing is called and the flag clears.
TEST_F(RecordedDataThread, RunsWithoutTheLibraries) {
  CaptureLibrary = TessquilLibrary{};
  EXPECT_TRUE(OnProcessRecordedData(1));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(fake_.Calls(), Call(1, ""));

  AppFolder = sqtest::MakeTempDir("app") + "/";
  EXPECT_TRUE(OnProcessRecordedData(1));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(RtmpProcessBusy.load(), 0);
  EXPECT_STREQ(fake_.Calls(), "");

  // A module without the entry point is no builder either.
  AppFolder = sqtest::MakeTempDirWith(SQ_FAKE_OTHER_LIB, VelmorraFileName) + "/";
  EXPECT_TRUE(OnProcessRecordedData(1));
  ASSERT_TRUE(WaitIdle());
  EXPECT_STREQ(fake_.Calls(), "");
}

}  // namespace
