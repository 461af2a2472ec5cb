#include <gtest/gtest.h>

#include "actions/add_task.h"
#include "app/shell/address_intake.h"
#include "app/shell/batch_urls.h"
#include "app/tasks/find_tasks.h"
#include "app/tasks/task_commands.h"
#include "platform/main_window_queue.h"
#include "task_flow_fixture.h"
#include "tasks/pending_addresses.h"

namespace {

TEST(AppBatchUrls, DigitAndLetterSeries) {
  std::vector<std::string> rows;
  EXPECT_EQ(GenerateDigitSeries("  http://h/a", "b.mp3 ", 8, 11, 2, rows), TBatchResult::Done);
  EXPECT_EQ(rows, (std::vector<std::string>{"http://h/a08b.mp3", "http://h/a09b.mp3",
                                            "http://h/a10b.mp3", "http://h/a11b.mp3"}));
  EXPECT_EQ(GenerateDigitSeries("ftp://h/", "", 123, 123, 2, rows), TBatchResult::Done);
  EXPECT_EQ(rows, std::vector<std::string>{"ftp://h/123"}) << "a longer number is not cut";
  EXPECT_EQ(GenerateDigitSeries("http://h/", "", -2, 0, 1, rows), TBatchResult::Done);
  EXPECT_EQ(rows, (std::vector<std::string>{"http://h/-2", "http://h/-1", "http://h/0"}));

  rows = {"kept"};
  EXPECT_EQ(GenerateDigitSeries("https://h/", "", 1, 2, 1, rows), TBatchResult::BadHead);
  EXPECT_EQ(GenerateDigitSeries(" ", "", 1, 2, 1, rows), TBatchResult::BadHead);
  EXPECT_EQ(GenerateDigitSeries("http://h/", "", 3, 2, 1, rows), TBatchResult::FromAboveTo);
  EXPECT_EQ(rows, std::vector<std::string>{"kept"}) << "a refused series leaves the list";

  EXPECT_EQ(GenerateLetterSeries("MMS://h/", ".wma", "x", "Z", rows), TBatchResult::Done);
  EXPECT_EQ(rows, (std::vector<std::string>{"MMS://h/x.wma", "MMS://h/y.wma", "MMS://h/z.wma"}));
  EXPECT_EQ(GenerateLetterSeries("MMS://h/", "", "z", "x", rows), TBatchResult::FromAboveTo);
}

TEST(AppBatchUrls, LongSeriesAreCappedAndStopKeepsTheRowsMade) {
  std::vector<std::string> rows;
  int64_t lastTotal = 0;
  EXPECT_EQ(GenerateDigitSeries("http://h/", "", 0, INT64_MAX, 1, rows,
                                [&](int64_t, int64_t total) {
                                  lastTotal = total;
                                  return true;
                                }),
            TBatchResult::Capped);
  EXPECT_EQ(int64_t(rows.size()), MaxBatchRows);
  EXPECT_EQ(lastTotal, INT64_MAX);
  EXPECT_EQ(GenerateDigitSeries("http://h/", "", INT64_MIN, INT64_MAX, 1, rows), TBatchResult::Capped);
  EXPECT_EQ(rows.front(), "http://h/" + std::to_string(INT64_MIN));

  EXPECT_EQ(GenerateDigitSeries("http://h/", "", 1, 100, 1, rows,
                                [](int64_t done, int64_t) { return done < 5; }),
            TBatchResult::Stopped);
  EXPECT_EQ(rows.size(), 5u);
}

TEST(AppBatchUrls, RateTextCountsRowsEvenWhenToIsZero) {
  struct Case {
    int64_t done, total;
    const char* want;
  } cases[] = {{1, 3, "1/3 (33%)"}, {3, 3, "3/3 (100%)"}, {1, 1, "1/1 (100%)"}, {0, 0, "0/0 (0%)"},
               {INT64_MAX, INT64_MAX, "9223372036854775807/9223372036854775807 (100%)"}};
  for (const Case& c : cases) EXPECT_EQ(BatchRateText(c.done, c.total), c.want);
  // A series From -5 To 0: the percentage of the row count, never a division by To.
  std::vector<std::string> texts;
  std::vector<std::string> rows;
  GenerateDigitSeries("http://h/", "", -5, 0, 1, rows, [&](int64_t d, int64_t t) {
    texts.push_back(BatchRateText(d, t));
    return true;
  });
  EXPECT_EQ(texts.back(), "6/6 (100%)");
}

TEST(AppBatchUrls, InputLinesAndDeletion) {
  bool capped = true;
  EXPECT_EQ(AcceptedInputLines("http://a/1\r\n  http://a/2\nhttps://a/3\nRTSP://a/4\n\nmmsu://x", &capped),
            (std::vector<std::string>{"http://a/1", "RTSP://a/4", "mmsu://x"}));
  EXPECT_FALSE(capped);
  // Lines end as every list's do (CR alone too); a TAB or DEL inside stays in its address.
  EXPECT_EQ(AcceptedInputLines("http://a/1\rhttp://a/2\tTitle two\r\n\thttp://x/\nftp://d/\x7F\r"),
            (std::vector<std::string>{"http://a/1", "http://a/2\tTitle two", "ftp://d/\x7F"}));
  std::string many;
  for (int i = 0; i < MaxBatchRows + 3; ++i) many += "http://a/" + std::to_string(i) + "\n";
  EXPECT_EQ(int64_t(AcceptedInputLines(many, &capped).size()), MaxBatchRows);
  EXPECT_TRUE(capped);

  struct Case {
    std::vector<int32_t> selected;
    std::vector<std::string> left;
    int32_t select;
  } cases[] = {
      {{1, 3}, {"a", "c", "e"}, 1},
      {{4}, {"a", "b", "c", "d"}, 3},
      {{0, 1, 2, 3, 4}, {}, -1},
      {{9, -1}, {"a", "b", "c", "d", "e"}, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rows{"a", "b", "c", "d", "e"};
    EXPECT_EQ(DeleteBatchRows(rows, c.selected), c.select);
    EXPECT_EQ(rows, c.left);
  }
}

class AppBatchHandOver : public sqtest::TaskFlowTest {};

TEST_F(AppBatchHandOver, RowsReplaceThePendingListAndOpenTheDialog) {
  std::vector<uint32_t> posted;
  MainWindowQueue::Instance().SetHandler([&](const TMessage& m) {
    posted.push_back(m.Msg);
    return 0;
  });
  SetSinglePendingAddress("http://old/", "ref");
  EXPECT_FALSE(HandRowsToAddDialog({}));
  MainWindowQueue::Instance().Drain();
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(NotifyWinInfoQuan, 0) << "no accepted line leaves the pending list empty";
  EXPECT_TRUE(HandRowsToAddDialog({"http://a/1", "http://a/2"}));
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(posted, std::vector<uint32_t>{WM_OPENADDDIALOG});
  ASSERT_EQ(NotifyWinInfoQuan, 2);
  EXPECT_EQ(PendingAddress(2)->URL, "http://a/2");
  EXPECT_EQ(PendingAddress(1)->Referer, "");
}

class AppFindTasks : public sqtest::TaskFlowTest {};

TEST_F(AppFindTasks, SearchesTheCheckedFieldsWithoutRegardToCase) {
  ASSERT_TRUE(AddDownTask({.Url = "http://host.test/Music/a.mp3", .Comment = "note one"}));
  ASSERT_TRUE(AddDownTask({.Url = "http://other.test/b.mp3", .Comment = "MUSIC list"}));
  ASSERT_TRUE(AddDownTask({.Url = "http://host.test/music/gone.mp3"}));
  ASSERT_TRUE(AddDownTask({.Url = "http://host.test/music/ep.mp3"}));
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAtLocked(3)->State = 4;
    TaskAtLocked(4)->CategoryKey = "16";
    TaskAtLocked(2)->SaveFolder = "/data/keyword-folder/";
  }
  struct Case {
    const char* what;
    const char* key;
    TFindFields fields;
    std::vector<int32_t> want;
  } cases[] = {
      {"capitals find small letters", " MUSIC ", {true, false, false}, {1}},
      {"comment only", "music", {false, false, true}, {2}},
      {"both fields count once", "music", {true, false, true}, {1, 2}},
      {"folder, not the name", "keyword-folder", {false, true, false}, {2}},
      {"file name is not the folder", "b.mp3", {false, true, false}, {}},
      {"empty keyword", "   ", {true, true, true}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindTasks(c.key, c.fields), c.want) << c.what;

  std::vector<std::string> progress;
  FindTasks("host", {}, [&](int32_t n, int32_t total, int32_t hits) {
    progress.push_back(FindProgressText(n, total, hits));
  });
  EXPECT_EQ(progress, (std::vector<std::string>{"25 % Find: 1", "50 % Find: 1", "75 % Find: 1",
                                                "100 % Find: 1"}));
}

TEST_F(AppFindTasks, CopiedAddressesNeverCarryALogin) {
  ASSERT_TRUE(AddDownTask({.Url = "ftp://host.test:2121/pub/a.bin"}));
  ASSERT_TRUE(AddDownTask({.Url = "http://plain.test/b.bin"}));
  ASSERT_TRUE(AddDownTask({.Url = "http://u:p@host.test/c.bin"}));
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    for (int32_t n : {1, 3}) {
      TaskAtLocked(n)->Login().UseLogin = 1;
      TaskAtLocked(n)->Login().LoginUser = "me";
      TaskAtLocked(n)->Login().LoginPassword = "pw";
    }
  }
  EXPECT_EQ(CopyUrlsText({1, 2, 3, 99}),
            "ftp://host.test:2121/pub/a.bin\r\nhttp://plain.test/b.bin\r\nhttp://host.test/c.bin\r\n");
}

TEST(AppFindTasksIcons, IconsByFolderScheduleAndState) {
  struct Case {
    int32_t folder;
    const char* sche;
    int32_t state, icon;
  } cases[] = {{1, "", 3, 14}, {1, "20260101", 0, 12}, {0, "20260101", 3, 6}, {0, "", 0, 9},
               {0, "", 1, 5},  {0, "", 8, 5},          {0, "", 9, 5},         {0, "", 2, 8},
               {0, "", 3, 4},  {0, "", 5, 30},         {0, "", 6, 30},        {0, "", 10, 14},
               {0, "", 4, -1}, {0, "", 7, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(FindTaskIcon(c.folder, c.sche, c.state), c.icon) << c.folder << c.sche << c.state;
}

}  // namespace
