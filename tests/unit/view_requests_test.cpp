// The main window's narrow views: which installed view a request reaches, and on which thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/main_window_queue.h"
#include "view/main_view.h"
#include "view/quiet_main_view.h"

namespace {

struct Tray : TrayRequests {
  std::vector<std::string> calls;
  std::thread::id calledOn;
  void StartTrayAnimation() override { Note("start"); }
  void StopTrayAnimation() override { Note("stop"); }
  void ShowTrayBalloon(const std::string& title, const std::string& text, int32_t seconds) override {
    Note(title + "|" + text + "|" + std::to_string(seconds));
  }
  void Note(const std::string& c) {
    calls.push_back(c);
    calledOn = std::this_thread::get_id();
  }
};

struct Whole : QuietMainView {
  std::vector<std::string> calls;
  void StopTrayAnimation() override { calls.push_back("stop"); }
  void SetSpeedText(const std::string& t) override { calls.push_back("speed " + t); }
};

// A view that leaves one request of its subject out cannot be made.
struct ThreeOfFour : SongListRequests {
  void AddMp3SongRow(int32_t, int32_t, const std::string&) override {}
  void SetMp3SongRowImage(int32_t, int32_t, int32_t) override {}
  void RemoveMp3SongRow(int32_t, int32_t) override {}
};
static_assert(std::is_abstract_v<ThreeOfFour>);
static_assert(std::is_abstract_v<MainView>);

class ViewRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindowQueue::Instance().Reset();
    MainWindowQueue::Instance().SetMainThread(std::this_thread::get_id());
  }
  void TearDown() override {
    SetMainView(nullptr);
    MainWindowQueue::Instance().Reset();
  }
};

TEST_F(ViewRequests, WorkerRequestRunsOnTheMainThreadWhenTheQueueIsDrained) {
  Tray tray;
  InstallViews(&tray);
  std::thread([] {
    ViewRequest([](TrayRequests& v) { v.ShowTrayBalloon("Download Finished", "a.mp3", 5); });
    ViewRequest([](StatusBarRequests& v) { v.SetSpeedText("1.0k/s"); });  // nothing installed
  }).join();
  EXPECT_TRUE(tray.calls.empty());
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"Download Finished|a.mp3|5"}));
  EXPECT_EQ(tray.calledOn, std::this_thread::get_id());
  // On the main thread the call is made at once.
  ViewRequest([](TrayRequests& v) { v.StopTrayAnimation(); });
  EXPECT_EQ(tray.calls.back(), "stop");
}

TEST_F(ViewRequests, NarrowViewTakesOnlyItsSubjectFromTheMainView) {
  Whole whole;
  SetMainView(&whole);
  EXPECT_EQ(GetMainView(), &whole);
  Tray tray;
  InstallViews(&tray);
  ViewRequest([](TrayRequests& v) { v.StopTrayAnimation(); });
  ViewRequest([](StatusBarRequests& v) { v.SetSpeedText("2.0k/s"); });
  ViewRequest([](MainView& v) { v.SetSpeedText(""); });  // the whole view, as installed
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"stop"}));
  EXPECT_EQ(whole.calls, (std::vector<std::string>{"speed 2.0k/s", "speed "}));

  // No view at all: every request is dropped.
  SetMainView(nullptr);
  EXPECT_EQ(InstalledView<TrayRequests>(), nullptr);
  EXPECT_EQ(GetMainView(), nullptr);
  ViewRequest([](TrayRequests& v) { v.StartTrayAnimation(); });
  EXPECT_EQ(tray.calls.size(), 1u);
}

}  // namespace
