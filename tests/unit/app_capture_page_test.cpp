#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/capture/capture_page.h"
#include "app/shell/main_window_globals.h"
#include "stations/capture_tables.h"
#include "stations/captured_urls.h"
#include "task_flow_fixture.h"
#include "tasks/task_table.h"
#include "view/capture_view.h"

namespace {

struct FakeCapturePage : CapturePageView, CapturePageRequests {
  std::vector<int32_t> selected;
  std::vector<std::string> calls;
  bool answer = true;
  bool clipWatchDuringCopy = true;
  std::vector<int32_t> SelectedRows() const override { return selected; }
  void RefreshRows() override { calls.push_back("refresh"); }
  void SetClipboardText(const std::string& text) override {
    clipWatchDuringCopy = ClipWatchReady.load();
    calls.push_back("clipboard " + text);
  }
  bool AskYesNo(const std::string& text) override {
    calls.push_back("ask " + text);
    return answer;
  }
  void ShowMessage(const std::string& text) override { calls.push_back("message " + text); }
  void ShowUrlProperties(const std::string& memo) override { calls.push_back("properties " + memo); }
  void ShowHowToDownloadRtmpe() override { calls.push_back("rtmpe"); }
  void CapturedUrlsChanged() override { calls.push_back("changed"); }
};

class CapturePage : public sqtest::TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    AllUrlsList.Clear();
    IgnoreWebsites.Clear();
    InstallView<CapturePageRequests>(&page);
    AddCapturedUrlRow({.Url = "http://a.test/clip.mp4", .ContentType = "video/mp4", .Referer = " http://p.test/ ",
                       .Location = "http://cdn.test/clip.mp4", .Cookie = " k=v "});
    AddCapturedUrlRow({.Url = "http://radio.test:8000/live", .ContentType = "ICY", .Referer = "http://p.test/r"});
    AddCapturedUrlRow({.Url = "http://A.TEST/other.flv", .ContentType = "video/x-flv"});
    AddCapturedUrlRow({.Url = "rtmpe://s.test/app<playpath>x", .ContentType = "rtmp"});
    actions.AddTask = [](const TCapturedUrlRow& row) { return AddCapturedRowTask(row); };
    actions.ShowTask = [this](int32_t n) { page.calls.push_back("show " + std::to_string(n)); };
    actions.SaveIgnoredWebsites = [this] { return saveWorks; };
    actions.OpenMailLink = [this](const std::string& link) { page.calls.push_back("mail " + link); };
  }
  void TearDown() override {
    InstallView<CapturePageRequests>(nullptr);
    AllUrlsList.Clear();
    IgnoreWebsites.Clear();
    TaskFlowTest::TearDown();
  }
  FakeCapturePage page;
  CapturePageActions actions;
  bool saveWorks = true;
};

TEST_F(CapturePage, RowsArriveThroughTheViewRequestOncePerAddress) {
  EXPECT_EQ(page.calls, (std::vector<std::string>(4, "changed")));
  AddCapturedUrlRow({.Url = "http://a.test/clip.mp4", .ContentType = "video/mp4"});
  EXPECT_EQ(page.calls.size(), 4u);
  EXPECT_EQ(AllUrlsList.Count(), 4);
}

TEST_F(CapturePage, ThePopupFollowsTheSelection) {
  const struct {
    size_t selected;
    bool rowItems, properties;
  } cases[] = {{0, false, false}, {1, true, true}, {2, true, false}};
  for (const auto& c : cases) {
    const CapturePopupState s = CapturePopupFor(c.selected);
    EXPECT_EQ(s.Copy, c.rowItems);
    EXPECT_EQ(s.Download, c.rowItems);
    EXPECT_EQ(s.GoTo, c.rowItems);
    EXPECT_EQ(s.IgnoreWebsites, c.rowItems);
    EXPECT_EQ(s.Delete, c.rowItems);
    EXPECT_EQ(s.Properties, c.properties);
    EXPECT_TRUE(s.Clear);
  }
}

TEST_F(CapturePage, CopyPutsTheSelectedAddressesOnTheClipboardInListOrder) {
  page.calls.clear();
  page.selected = {2, 0};
  CaptureCopyClick(page);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"clipboard http://a.test/clip.mp4\r\nhttp://A.TEST/other.flv\r\n"}));
  EXPECT_FALSE(page.clipWatchDuringCopy);
  EXPECT_TRUE(ClipWatchReady.load());
}

TEST_F(CapturePage, DownloadAddsATaskPerSelectedRowWithItsRefererCookieOrPlayer) {
  page.selected = {0, 1};
  CaptureDownloadClick(page, actions);
  ASSERT_EQ(DownTaskQuan.load(), 2);
  EXPECT_EQ(TaskAt(1)->SourceURL, "http://a.test/clip.mp4");
  EXPECT_EQ(TaskAt(1)->Headers().Referer, "http://p.test/");
  EXPECT_EQ(TaskAt(1)->Headers().Cookie, "k=v");
  EXPECT_EQ(TaskAt(2)->Headers().UserAgent, "WinampMPEG/5.0");
  EXPECT_EQ(TaskAt(2)->Headers().Referer, "http://p.test/r");
  EXPECT_EQ(TaskAt(2)->Headers().Cookie, "");
}

TEST_F(CapturePage, DeleteClearPropertiesAndGoTo) {
  page.calls.clear();
  CaptureDeleteClick(page);  // nothing selected
  CapturePropertiesClick(page);
  EXPECT_TRUE(page.calls.empty());
  page.selected = {0, 1};
  CapturePropertiesClick(page);  // two rows: nothing
  CaptureGotoClick(page, actions);
  EXPECT_TRUE(page.calls.empty());
  page.selected = {0};
  CapturePropertiesClick(page);
  EXPECT_EQ(page.calls.back(), "properties URL: http://a.test/clip.mp4\r\nContent Type: video/mp4\r\nReferer: "
                               "http://p.test/\r\nLocation: http://cdn.test/clip.mp4");
  // Go to: the row's task, unless it is deleted.
  CaptureGotoClick(page, actions);
  EXPECT_EQ(page.calls.back().rfind("properties", 0), 0u);  // no task yet
  ASSERT_TRUE(AddDownTask({.Url = "http://a.test/clip.mp4"}));
  CaptureGotoClick(page, actions);
  EXPECT_EQ(page.calls.back(), "show 1");
  TaskAt(1)->State = StateValues::Deleted;
  page.calls.clear();
  CaptureGotoClick(page, actions);
  EXPECT_TRUE(page.calls.empty());

  page.selected = {1, 3};
  CaptureDeleteClick(page);
  const std::vector<TCapturedUrlRow> rows = AllUrlsList.Snapshot();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Url, "http://a.test/clip.mp4");
  EXPECT_EQ(rows[1].Url, "http://A.TEST/other.flv");
  CaptureClearClick(page);
  EXPECT_EQ(AllUrlsList.Count(), 0);
  EXPECT_EQ(page.calls.back(), "refresh");
}

TEST_F(CapturePage, IgnoringWebsitesAddsEachHostOnceAndSavesTheFile) {
  page.selected = {0, 2};
  page.answer = false;
  CaptureIgnoreWebsitesClick(page, actions);
  EXPECT_EQ(IgnoreWebsites.Count(), 0);
  page.answer = true;
  CaptureIgnoreWebsitesClick(page, actions);
  EXPECT_EQ(IgnoreWebsites.Snapshot(), (std::vector<std::string>{"a.test"}));
  EXPECT_EQ(page.calls.back(), "message 1 website(s) have been added to the ignore websites list.\r\nYou can "
                               "recover the websites by removing from \"Options -> Sniffer\"");
  // Nothing new: no file, no message; a file that cannot be written says so.
  page.calls.clear();
  CaptureIgnoreWebsitesClick(page, actions);
  EXPECT_EQ(page.calls.size(), 1u);
  saveWorks = false;
  page.selected = {1};
  CaptureIgnoreWebsitesClick(page, actions);
  EXPECT_EQ(page.calls.back(), "message Error Occured");
}

TEST_F(CapturePage, ADoubleClickOnOneRtmpeRowExplains) {
  page.calls.clear();
  page.selected = {3};
  CaptureListDblClick(page);
  page.selected = {0};
  CaptureListDblClick(page);
  page.selected = {3, 0};
  CaptureListDblClick(page);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"rtmpe"}));
}

TEST_F(CapturePage, TheFailedAddressReportCarriesNoLoginAndIsPercentEncoded) {
  page.calls.clear();
  ReportFailedUrlsClick(page, actions, {});
  EXPECT_EQ(page.calls.back(), "message Please select the URLs which you can not download.");
  ASSERT_TRUE(AddDownTask({.Url = "ftp://bob:s3cret@files.test:2121/a b.zip"}));
  ASSERT_TRUE(AddDownTask({.Url = "http://plain.test/x.mp3?a=1&b=2"}));
  ReportFailedUrlsClick(page, actions, {1, 2});
  const std::string link = page.calls.back();
  EXPECT_EQ(link.find("bob"), std::string::npos) << link;
  EXPECT_EQ(link.find("s3cret"), std::string::npos) << link;
  EXPECT_EQ(link.rfind("mail mailto:", 0), 0u);
  EXPECT_NE(link.find("?subject=Report%20Failed%20URLs%20to%20Tallowmere%20Team&body=Failed%20to%20download%3A%20%0D%0A"),
            std::string::npos)
      << link;
  EXPECT_NE(link.find("ftp%3A%2F%2Ffiles.test%3A2121%2F"), std::string::npos) << link;
  // The address's own "&" cannot end the body early.
  EXPECT_NE(link.find("x.mp3%3Fa%3D1%26b%3D2%0D%0A"), std::string::npos) << link;
}

}  // namespace
