// The streaming checker's decisions without widgets: its records, the split into files, the
// range rules, the check and cancel clicks and the metafile address window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/main_window_globals.h"
#include "app/stations/media_checker.h"
#include "engine/download_completion.h"
#include "platform/ascii_text.h"
#include "stations/checker_globals.h"
#include "tasks/app_folders.h"
#include "tasks/language_texts.h"
#include "test_env.h"

namespace {

// Stands in for the window: setters keep the last value and getters return what the test stored,
// so a test plays the user by writing fields such as url, start and end. The flags begin visible
// and enabled, so a hide or disable by the code under test shows up as a change. Assigning {} to
// the view brings these starting values back.
struct FakeCheckerView : MediaCheckerView {
  std::string url, caption = "Check", status, statusBox, time, size, live, average, rangeBox, message;
  bool checkEnabled = true, urlsVisible = true, panelVisible = true, addEnabled = true, rangesEnabled = true;
  bool now = false, closed = false;
  int32_t files = 1;
  int64_t start = 0, end = 0;
  std::vector<TCheckerRange> rows;

  std::string DownUrlText() const override { return url; }
  void SetDownUrlText(const std::string& t) override { url = t; }
  void SetCheckCaption(const std::string& c) override { caption = c; }
  void SetCheckEnabled(bool e) override { checkEnabled = e; }
  void SetStatusText(const std::string& t) override { status = t; }
  void SetStatusBoxCaption(const std::string& t) override { statusBox = t; }
  void SetUrlsButtonVisible(bool v) override { urlsVisible = v; }
  void SetFileCountPanelVisible(bool v) override { panelVisible = v; }
  void SetInfoTexts(const std::string& t, const std::string& s, const std::string& l) override {
    time = t;
    size = s;
    live = l;
  }
  void SetAverageText(const std::string& t) override { average = t; }
  int32_t FilesCount() const override { return files; }
  void SetFilesCount(int32_t c) override { files = c; }
  void SetRangeBoxCaption(const std::string& t) override { rangeBox = t; }
  int64_t StartTimeMs() const override { return start; }
  int64_t EndTimeMs() const override { return end; }
  // Both times go back to 0 together, so no half-reset range is left behind.
  void ResetTimes() override { start = end = 0; }
  void SetAddEnabled(bool e) override { addEnabled = e; }
  void ClearRanges() override { rows.clear(); }
  void AppendRange(const TCheckerRange& r) override { rows.push_back(r); }
  int32_t RangeCount() const override { return static_cast<int32_t>(rows.size()); }
  // Every row counts as checked. A test unchecks a row by erasing it from rows.
  std::vector<TCheckerRange> CheckedRanges() const override { return rows; }
  // Treats all rows as selected, so one delete empties the list. That is the state in which the
  // download button has to go dark.
  void DeleteSelectedRanges() override { rows.clear(); }
  void SetDownloadRangesEnabled(bool e) override { rangesEnabled = e; }
  bool DownloadImmediately() const override { return now; }
  void ShowMessage(const std::string& t) override { message = t; }
  void CloseWindow() override { closed = true; }
};

// Records what the checker asks the task list to do. The lambdas from Actions() hold a pointer to
// this object, so it must outlive them. Assigning {} to it clears the records but keeps the
// address, and actions handed out earlier stay valid.
struct CheckerCalls {
  std::vector<std::string> checks;
  std::vector<int32_t> stopped;
  struct Range {
    std::string url;
    int64_t from, to;
    bool now;
  };
  std::vector<Range> ranges;
  // The task number AddCheckTask reports. Any nonzero value will do for a started check; a test
  // sets 0 to play a check that could not be started.
  int32_t nextTask = 7;
  MediaCheckerActions Actions() {
    MediaCheckerActions a;
    a.AddCheckTask = [this](const std::string& u) {
      checks.push_back(u);
      return nextTask;
    };
    a.StopTask = [this](int32_t n) { stopped.push_back(n); };
    a.AddRangeTask = [this](const std::string& u, int64_t f, int64_t t, bool n) { ranges.push_back({u, f, t, n}); };
    return a;
  }
};

// The records and the number of the running check are process-wide, so they are cleared before and
// after each test. The view, state and calls need no clearing, because GoogleTest builds a new
// fixture object for every test.
class MediaCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CheckMediaInfos.Clear();
    // 0 means that no check runs. A number left over from another test would turn the next check
    // click into a cancel.
    CheckerTaskNo = 0;
  }
  void TearDown() override {
    CheckMediaInfos.Clear();
    CheckerTaskNo = 0;
  }
  // A record of the given length shown in the window, as a finished check leaves it.
  void Checked(int64_t durationMs, bool live = false) {
    // Store gives back the record's number, and that number goes into ShowCheckResult. The window
    // state and the stored record therefore speak of the same address, length and live flag, which
    // the range commands depend on.
    const int32_t no = CheckMediaInfos.Store({"rtsp://h.test/a.rm", durationMs, 1000, uint8_t(live ? 1 : 0)});
    ShowCheckResult(view, state, no, durationMs, 1000, live);
  }
  FakeCheckerView view;
  MediaCheckerState state;
  CheckerCalls calls;
};

// Record numbers start at 1, which leaves 0 free to mean that no record was found.
TEST_F(MediaCheckerTest, RecordsAreFoundIgnoringCaseAndUpdatedInPlace) {
  EXPECT_EQ(CheckMediaInfos.Store({"rtsp://H.test/A.rm", 1, 2, 0}), 1);
  EXPECT_EQ(CheckMediaInfos.Store({"pnm://h.test/b.rm", 3, 4, 1}), 2);
  EXPECT_EQ(FindCheckMediaInfo("RTSP://h.TEST/a.RM"), 1);
  // Only letter case is ignored. A trailing blank makes another address, so callers have to trim
  // before they look one up, and a mere beginning of a stored address does not match either.
  EXPECT_EQ(FindCheckMediaInfo("rtsp://h.test/a.rm "), 0);
  EXPECT_EQ(FindCheckMediaInfo("rtsp://h.test/a"), 0);
  // A second check of the same address updates its record.
  EXPECT_EQ(CheckMediaInfos.Store({"rtsp://h.test/a.rm", 10, 20, 1}), 1);
  EXPECT_EQ(CheckMediaInfos.Quan(), 2);
  const auto r = CheckMediaInfos.At(1);
  ASSERT_TRUE(r);
  // The update replaces length, size and live flag but keeps the spelling of the first check.
  EXPECT_EQ(r->CheckURL, "rtsp://H.test/A.rm");
  EXPECT_EQ(r->CheckDuration, 10);
  EXPECT_EQ(r->CheckSize, 20);
  EXPECT_EQ(r->CheckLive, 1);
  // Valid numbers run from 1 to Quan(), here 2. Either side of that gives an empty result, not a
  // neighbouring record.
  EXPECT_FALSE(CheckMediaInfos.At(0));
  EXPECT_FALSE(CheckMediaInfos.At(3));
}

// A check's folder is new, private and under the temporary folder. Only a folder made for a
// check is ever removed, once, with all it holds; a link in it goes, not what it points to.
TEST(CheckFolders, OnlyAFolderMadeForACheckIsRemoved) {
  // TempFolder is a global that other tests read too, so its value is kept here and put back at
  // the end.
  const std::string temp = TempFolder;
  TempFolder = sqtest::MakeTempDir("checks");
  const std::string outside = sqtest::MakeTempDir("outside") + "/";
  sqtest::WriteFile(outside + "kept.bin", "another task's file");
  const std::string made = MakeCheckFolder();
  // rfind with position 0 can match only at the very start, which makes it a test for the prefix.
  ASSERT_EQ(made.rfind(TempFolder + "/sonorquill-check-", 0), 0u) << made;
  ASSERT_EQ(made.back(), '/');
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in the same field, leaving the permissions:
  // all for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(MakeCheckFolder(), made);
  std::filesystem::create_directory(made + "sub");
  sqtest::WriteFile(made + "sub/page.html", "<html></html>");
  // The link leads out of the check folder. A removal that followed it would delete kept.bin,
  // which is looked for after the folder has gone.
  ASSERT_EQ(::symlink(outside.c_str(), (made + "link").c_str()), 0);

  // None of these is a path MakeCheckFolder returned. The second differs from one only by its
  // missing final slash, so the path must be handed back exactly as it was given out.
  for (const std::string& other : {outside, made.substr(0, made.size() - 1), std::string(), std::string("/")})
    RemoveCheckFolder(other);
  EXPECT_TRUE(std::filesystem::exists(made + "sub/page.html"));
  RemoveCheckFolder(made);
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_EQ(sqtest::ReadFile(outside + "kept.bin"), "another task's file");
  // Once: a folder made at that path afterwards is no check's.
  std::filesystem::create_directory(made);
  // The file makes the folder non-empty and proves that the second call left the contents alone as
  // well.
  sqtest::WriteFile(made + "f", "x");
  RemoveCheckFolder(made);
  EXPECT_TRUE(std::filesystem::exists(made + "f"));
  TempFolder = temp;
}

// The milliseconds carry the exact split, while the texts are cut to whole seconds. For 10,000 ms
// in 3 a part is 3,333 ms, so the cuts lie at 3,333 and 6,666, shown as 0:0:3 and 0:0:6, and the
// last row takes 3,334 ms to reach the end.
TEST_F(MediaCheckerTest, SplitIntoFiles) {
  struct Case {
    int64_t d;
    int32_t n;
    std::vector<std::pair<int64_t, int64_t>> ms;
    std::vector<std::pair<std::string, std::string>> texts;
  };
  const Case cases[] = {
      {10000, 3, {{0, 3333}, {3333, 6666}, {6666, 10000}}, {{"0:0:0", "0:0:3"}, {"0:0:3", "0:0:6"}, {"0:0:6", "0:0:10"}}},
      {3500, 2, {{0, 1750}, {1750, 3500}}, {{"0:0:0", "0:0:1"}, {"0:0:1", "0:0:3"}}},
      {3723000, 2, {{0, 1861500}, {1861500, 3723000}}, {{"0:0:0", "0:31:1"}, {"0:31:1", "1:2:3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.d) + " / " + std::to_string(c.n));
    const std::vector<TCheckerRange> rows = SplitCheckRanges(c.d, c.n);
    // Has to stop the test on a mismatch, because the loop below uses the row index on the
    // expected lists too.
    ASSERT_EQ(rows.size(), c.ms.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].FromMs, c.ms[i].first);
      EXPECT_EQ(rows[i].ToMs, c.ms[i].second);
      EXPECT_EQ(rows[i].From, c.texts[i].first);
      EXPECT_EQ(rows[i].To, c.texts[i].second);
    }
  }
  // 10,500 ms in 10: ten rows, the last from 9,450 to the end.
  const std::vector<TCheckerRange> ten = SplitCheckRanges(10500, 10);
  // A part is 1,050 ms, so nine parts end at 9,450 and the tenth is exactly one more part. Being
  // longer than a second, it must not be merged into the ninth.
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten.back().FromMs, 9450);
  EXPECT_EQ(ten.back().ToMs, 10500);
  // Any split: rows of D / N each that join without gaps from 0 to the end, the last holding
  // the rest (at most 1,000 ms more); N of them when a part is longer than a second, fewer
  // when a shorter part's rest is merged sooner.
  for (int64_t d : {1001, 4000, 4040, 59999, 7200000})
    for (int32_t n : {2, 3, 7, 1000}) {
      SCOPED_TRACE(std::to_string(d) + " / " + std::to_string(n));
      const std::vector<TCheckerRange> rows = SplitCheckRanges(d, n);
      // Integer division, as in the split itself: 59,999 ms in 7 gives 8,571 ms, and the 2 ms left
      // over go to the last row.
      const int64_t part = d / n;
      if (part == 0) {
        EXPECT_TRUE(rows.empty());
        continue;
      }
      ASSERT_FALSE(rows.empty());
      // 4,000 ms in 3 gives parts of 1,333 ms and so exactly three rows. 1,001 ms in 2 gives 500
      // ms, where only the upper limit of two rows holds.
      if (part > 1000) {
        EXPECT_EQ(rows.size(), static_cast<size_t>(n));
      } else {
        EXPECT_LE(rows.size(), static_cast<size_t>(n));
      }
      // Leaves out the last row, which may be longer. Writing i + 1 on the left avoids subtracting
      // from an unsigned size.
      for (size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_EQ(rows[i].ToMs - rows[i].FromMs, part);
      EXPECT_LE(rows.back().ToMs - rows.back().FromMs, part + 1000);
      EXPECT_EQ(rows.front().FromMs, 0);
      EXPECT_EQ(rows.back().ToMs, d);
      for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].FromMs, rows[i - 1].ToMs);
    }
}

// The unit changes exactly at 1,024 of the smaller one. 1,048,575 bytes is one short of the next
// unit, so it stays in K and rounds up to 1024.00K. A size of 0 gives no text at all, while a time
// of 0 is still written out.
TEST_F(MediaCheckerTest, TextsOfTimesAndSizes) {
  const std::pair<int64_t, const char*> sizes[] = {
      {0, ""}, {1023, "1023Bytes"}, {1024, "1.00K"}, {1048575, "1024.00K"}, {1572864, "1.50M"}, {1073741824, "1.00G"}};
  for (const auto& [size, text] : sizes) EXPECT_EQ(CheckerSizeText(size), text) << size;
  EXPECT_EQ(CheckerTimeText(0), "0:0:0");
  // 3,723 seconds are 1 hour, 2 minutes and 3 seconds. The 999 ms are dropped, not rounded up, and
  // the fields are not padded with zeros.
  EXPECT_EQ(CheckerTimeText(3723999), "1:2:3");
}

TEST_F(MediaCheckerTest, CheckTestsTheAddressThenStartsOrCancels) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"rtmp://h.test/live", CheckerTxtSchemeError},
      {"file:///a.rm", CheckerTxtSchemeError},
      {"mms://h.test/a", CheckerTxtOnlyReal},
      {"rtsp://h.test/a.wma", CheckerTxtOnlyReal},
      {"HTTPS://h.test/a.rm", ""},
      {"  rtsp://h.test/a.rm ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Every address starts from a fresh window, so a message or a hidden button from the case
    // before cannot satisfy the expectations.
    view = {};
    calls = {};
    view.url = c.url;
    // The click leaves CheckerTaskNo at 0 even after starting a check. That is why two accepted
    // addresses in a row both start one, and why the cancel case further down sets the number by
    // hand.
    ButtCheckClick(view, calls.Actions(), state);
    EXPECT_EQ(view.message, c.message);
    if (*c.message != 0) {
      EXPECT_TRUE(calls.checks.empty());
      continue;
    }
    ASSERT_EQ(calls.checks.size(), 1u);
    // The task and the status box get the address without its outer blanks but with its letter
    // case kept, as in HTTPS.
    EXPECT_EQ(calls.checks[0], sqtext::Trim(c.url));
    EXPECT_EQ(view.caption, "Cancel");
    EXPECT_EQ(view.status, TxtChkGettingTheInformationWait);
    EXPECT_EQ(view.statusBox, "Status (" + sqtext::Trim(c.url) + ")");
    EXPECT_FALSE(view.urlsVisible);
    EXPECT_FALSE(view.panelVisible);
    EXPECT_FALSE(view.rangesEnabled);
  }
  // An FTP address, each way in: no task, nothing fetched, the check fails at once.
  for (const char* url : {"ftp://h.test/tree/", " FTP://h.test/a.rm"}) {
    SCOPED_TRACE(url);
    for (bool shown : {false, true}) {
      view = {};
      calls = {};
      // The pass through MediaCheckerShow leaves StartUrl set, so the state is renewed for the
      // next address.
      state = {};
      if (shown) {
        state.StartUrl = url;
        MediaCheckerShow(view, calls.Actions(), state);
      } else {
        view.url = url;
        ButtCheckClick(view, calls.Actions(), state);
      }
      EXPECT_TRUE(calls.checks.empty());
      EXPECT_EQ(view.message, "");
      EXPECT_EQ(view.status, TxtChkFailedToGetTheStreamingMedia);
      EXPECT_EQ(view.caption, TxtChkCheck);
      EXPECT_TRUE(view.checkEnabled);
    }
  }

  // While a check runs the button cancels it.
  CheckerTaskNo = 7;
  // Empties the record, so that the one stop expected below can come only from this click.
  calls = {};
  ButtCheckClick(view, calls.Actions(), state);
  EXPECT_EQ(calls.stopped, std::vector<int32_t>{7});
  EXPECT_TRUE(calls.checks.empty());
  EXPECT_EQ(view.status, TxtChkCheckingStopped);

  // A check that could not be started leaves the window ready for another.
  CheckerTaskNo = 0;
  // With 0 from AddCheckTask the click has to undo what it did to the window, or the caption would
  // stay at Cancel with nothing to cancel.
  calls.nextTask = 0;
  view.url = "rtsp://h.test/a.rm";
  ButtCheckClick(view, calls.Actions(), state);
  EXPECT_EQ(view.caption, TxtChkCheck);
  EXPECT_TRUE(view.checkEnabled);
  EXPECT_EQ(view.status, TxtChkFailedToGetTheStreamingMedia);
}

// An empty StartUrl makes the show a plain reset of the labels; a filled one is copied into the
// address box and checked. The same mms address typed by hand would be refused by the click.
TEST_F(MediaCheckerTest, ShownWithOrWithoutAnAddress) {
  MediaCheckerShow(view, calls.Actions(), state);
  EXPECT_TRUE(calls.checks.empty());
  EXPECT_EQ(view.caption, TxtChkCheck);
  EXPECT_EQ(view.statusBox, "Status");
  EXPECT_EQ(view.time, "Time Length: ");
  EXPECT_EQ(view.live, "Live Stream: ");
  // From the task list: no scheme or kind test, the check starts at once.
  state.StartUrl = "mms://h.test/a";
  MediaCheckerShow(view, calls.Actions(), state);
  EXPECT_EQ(calls.checks, std::vector<std::string>{"mms://h.test/a"});
  EXPECT_EQ(view.url, "mms://h.test/a");
  EXPECT_EQ(view.caption, "Cancel");
  // Closing forgets the address, so showing the window again with this state starts no check.
  MediaCheckerClose(state);
  EXPECT_TRUE(state.StartUrl.empty());
}

TEST_F(MediaCheckerTest, ResultFillsTheLabels) {
  // The first number is the record's and is kept in CheckNo, through which later clicks find the
  // length and live flag. 3,723,000 ms reads 1:2:3 and 1,572,864 bytes read 1.50M.
  ShowCheckResult(view, state, 3, 3723000, 1572864, false);
  EXPECT_EQ(state.CheckNo, 3);
  EXPECT_EQ(view.time, "Time Length: 1:2:3");
  EXPECT_EQ(view.size, "Size: 1.50M");
  EXPECT_EQ(view.live, "Live Stream: No");
  EXPECT_EQ(view.rangeBox, "Download Range (Max Time: 1:2:3)");
  EXPECT_TRUE(view.panelVisible);
  // An unknown length or size arrives as 0 and leaves the bare label. A live stream also hides the
  // panel for the number of files, since it cannot be split.
  ShowCheckResult(view, state, 4, 0, 0, true);
  EXPECT_EQ(view.time, "Time Length: ");
  EXPECT_EQ(view.size, "Size: ");
  EXPECT_EQ(view.live, "Live Stream: Yes");
  EXPECT_FALSE(view.panelVisible);
}

TEST_F(MediaCheckerTest, RangesByHandAndTheirLimits) {
  Checked(300000);  // five minutes
  // Ten minutes lies past the five-minute length, so the range is refused with a message and no
  // row is added.
  view.start = 600000;  // 00:10:00
  view.end = 660000;
  ButtAddRangeClick(view, state);
  EXPECT_EQ(view.message, TxtChkErrorDownloadRangeCanNotBigger);
  EXPECT_TRUE(view.rows.empty());
  // Emptied so that the silent refusal that follows can be told from the one with a message.
  view.message.clear();
  view.start = 120000;
  view.end = 60000;  // From later than To: nothing, and no word
  ButtAddRangeClick(view, state);
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(view.message, "");
  CheckerTimesChanged(view);
  EXPECT_FALSE(view.addEnabled);
  view.start = 60000;
  // Equal to the length of the stream, which is still allowed: the limit itself belongs to the
  // range.
  view.end = 300000;
  CheckerTimesChanged(view);
  EXPECT_TRUE(view.addEnabled);
  ButtAddRangeClick(view, state);
  ASSERT_EQ(view.rows.size(), 1u);
  // Ranges entered by hand are written with two digits per field, unlike the 0:0:3 form of the
  // split rows.
  EXPECT_EQ(view.rows[0].From, "00:01:00");
  EXPECT_EQ(view.rows[0].To, "00:05:00");
  EXPECT_TRUE(view.rangesEnabled);
  // No row is left after this, so there is nothing to download and the button goes dark.
  ButtDeleteRangeClick(view);
  EXPECT_FALSE(view.rangesEnabled);

  // Live: no ranges at all.
  Checked(0, true);
  view.start = 0;
  view.end = 1000;
  ButtAddRangeClick(view, state);
  EXPECT_EQ(view.message, TxtChkTheURLIsLiveStreamCan);
  view.message.clear();
  // More than one file, so the refusal below comes from the live flag and not from the file count.
  view.files = 3;
  ButtDownloadToMultiFileClick(view, state);
  EXPECT_EQ(view.message, TxtChkTheURLIsLiveStreamCan);
}

// Follows one stream from the split to the tasks: the file count and the stored length give the
// rows, and each row still checked becomes one range task. The address is taken from the box and
// trimmed on the way.
TEST_F(MediaCheckerTest, MultiFilesAddOneTaskPerCheckedRow) {
  Checked(10000);
  view.url = " rtsp://h.test/a.rm ";
  // The view still has its starting count of 1, which is no split at all and is refused.
  ButtDownloadToMultiFileClick(view, state);
  EXPECT_EQ(view.message, TxtChkFileCountMustBeBiggerThan);
  view.files = 3;
  // 10,000 / 3 is 3,333 ms, shown as 0:0:3. With a count of 1 there is nothing to average and only
  // the label stays.
  FilesCountChanged(view, state);
  EXPECT_EQ(view.average, "Average time length: 0:0:3");
  view.files = 1;
  FilesCountChanged(view, state);
  EXPECT_EQ(view.average, "Average time length: ");
  view.files = 3;
  ButtDownloadToMultiFileClick(view, state);
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_TRUE(view.rangesEnabled);
  view.rows.erase(view.rows.begin() + 1);  // the user unchecks the middle row
  view.now = true;
  // Takes no state: the rows carry their own milliseconds and the address comes from the view.
  ButtDownloadSelectedRangeClick(view, calls.Actions());
  ASSERT_EQ(calls.ranges.size(), 2u);
  EXPECT_EQ(calls.ranges[0].url, "rtsp://h.test/a.rm");
  EXPECT_EQ(calls.ranges[0].from, 0);
  EXPECT_EQ(calls.ranges[0].to, 3333);
  // The last row reaches the end of the stream, not its last whole second.
  EXPECT_EQ(calls.ranges[1].from, 6666);
  EXPECT_EQ(calls.ranges[1].to, 10000);
  EXPECT_TRUE(calls.ranges[1].now);
  EXPECT_TRUE(view.closed);
}

// Stands in for the window that lists the addresses found in a metafile. The test fills selected
// itself and then calls the matching command, as a click would.
struct FakeMetaUrlsView : MetaUrlsView {
  std::vector<std::string> rows, selected;
  bool continueEnabled = true, closed = false;
  std::string copied, message;
  void SetRows(const std::vector<std::string>& u) override { rows = u; }
  std::vector<std::string> SelectedUrls() const override { return selected; }
  void SetContinueEnabled(bool e) override { continueEnabled = e; }
  void CopyText(const std::string& t) override {
    // MetaUrlsCopy must switch ClipWatchReady off before the text reaches the clipboard and on
    // again afterwards. The first half can be seen only from inside this call; the test checks the
    // second once the command has returned.
    EXPECT_FALSE(ClipWatchReady);
    copied = t;
  }
  void ShowMessage(const std::string& t) override { message = t; }
  void CloseWindow() override { closed = true; }
};

TEST_F(MediaCheckerTest, MetafileAddressesContinueTheCheck) {
  {
    // The block gives the lock back before MetaUrlsShow runs. A std::mutex cannot be taken twice
    // by the same thread.
    std::lock_guard<std::mutex> g(MetaFileUrlsLock);
    MetaFileUrls = {"rtsp://h.test/one.rm", "rtmp://h.test/two", "http://h.test/three.rm"};
  }
  FakeMetaUrlsView meta;
  MetaUrlsShow(meta);
  EXPECT_EQ(meta.rows.size(), 3u);
  EXPECT_FALSE(meta.continueEnabled);
  // Two addresses can be copied together but not checked together: continuing needs exactly one.
  meta.selected = {meta.rows[0], meta.rows[2]};
  MetaUrlsSelectionChanged(meta);
  EXPECT_FALSE(meta.continueEnabled);
  MetaUrlsCopy(meta);
  // Each address ends in CR LF, the last one included.
  EXPECT_EQ(meta.copied, "rtsp://h.test/one.rm\r\nhttp://h.test/three.rm\r\n");
  EXPECT_TRUE(ClipWatchReady);
  // Called directly, past the disabled button, the command still refuses two addresses and leaves
  // both windows as they are.
  MetaUrlsContinue(meta, view, calls.Actions());
  EXPECT_TRUE(calls.checks.empty());

  meta.selected = {meta.rows[1]};
  // The scheme test applies here as it does to a typed address, and the list stays open so that
  // another entry can be picked.
  MetaUrlsContinue(meta, view, calls.Actions());
  EXPECT_EQ(meta.message, CheckerTxtSchemeError);
  EXPECT_FALSE(meta.closed);

  meta.selected = {meta.rows[0]};
  MetaUrlsSelectionChanged(meta);
  EXPECT_TRUE(meta.continueEnabled);
  view.caption = "Check";
  MetaUrlsContinue(meta, view, calls.Actions());
  EXPECT_EQ(calls.checks, std::vector<std::string>{"rtsp://h.test/one.rm"});
  EXPECT_EQ(view.url, "rtsp://h.test/one.rm");
  EXPECT_EQ(view.caption, "Check");  // this path leaves the caption alone
  EXPECT_TRUE(meta.closed);

  // An FTP entry is checked as a typed FTP address is: no task, the check fails at once.
  {
    std::lock_guard<std::mutex> g(MetaFileUrlsLock);
    MetaFileUrls = {"ftp://h.test/tree/"};
  }
  meta = {};
  calls = {};
  MetaUrlsShow(meta);
  meta.selected = {meta.rows[0]};
  MetaUrlsContinue(meta, view, calls.Actions());
  EXPECT_TRUE(calls.checks.empty());
  // The address is put into the box even though the check fails at once.
  EXPECT_EQ(view.url, "ftp://h.test/tree/");
  EXPECT_EQ(view.status, TxtChkFailedToGetTheStreamingMedia);
  EXPECT_TRUE(view.checkEnabled);
  // MetaFileUrls is global and the fixture does not clear it, so the test empties it here, under
  // its lock.
  std::lock_guard<std::mutex> g(MetaFileUrlsLock);
  MetaFileUrls.clear();
}

}  // namespace
