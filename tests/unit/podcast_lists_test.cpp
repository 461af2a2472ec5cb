// Podcast directory, tree, finished-episode list, look-ups, page commands, subscription
// dialog, scheduled checks and the podcast search, over the task table without widgets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/stations/podcast_page.h"
#include "app/stations/podcast_property.h"
#include "engine/podcast_feed.h"
#include "stations/podcast_directory.h"
#include "stations/podcast_find.h"
#include "stations/podcast_lists.h"
#include "stations/podcast_schedule.h"
#include "task_flow_fixture.h"
#include "tasks/categories.h"
#include "tasks/format_settings.h"
#include "tasks/task_status.h"
#include "view/main_messages.h"

namespace {

std::tm Day(int y, int mo, int d, int h = 12, int mi = 0) {
  std::tm t = sqtest::LocalTime(y, mo, d, h, mi);
  // Leaves it to the C library to find out whether daylight saving applies on that day, so
  // converting the time does not shift it by an hour.
  t.tm_isdst = -1;
  return t;
}

// Derives the URL from the title, so different titles give different episodes, while the feed's
// date text is the same for all. An empty pubDate makes an episode without a readable date.
TPodcastItemInfo Item(const std::string& title, uint8_t state = 0, const std::string& pubDate = "") {
  TPodcastItemInfo e;
  e.ItemTitle = title;
  e.EnclosureURL = "http://127.0.0.1/" + title + ".mp3";
  e.PubDateText = "Tue, 01 Dec 2026 10:00:00 GMT";
  e.PubDate = pubDate;
  e.ItemState = state;
  return e;
}

// Stands in for the podcast page's windows: it records each request and answers questions with a
// preset value, so the commands run without any user interface.
struct PageView : PodcastPageView {
  bool answer = true;
  std::vector<std::string> asked, messages, opened, explored;
  int repaints = 0;
  std::vector<std::string> dialogs;
  PodcastInfoFields info;
  bool pageShown = false, categorySelected = false;
  bool AskYesNo(const std::string& t) override {
    asked.push_back(t);
    return answer;
  }
  void ShowMessage(const std::string& t) override { messages.push_back(t); }
  void RepaintPodcastTree() override { ++repaints; }
  bool ShowPodcastPropertyWin(uint8_t mode, int32_t n, const std::string& url, const std::string& name,
                              const std::string&) override {
    // Written as mode, task number, URL and name with blanks between, the form the tests compare.
    // Empty texts still leave their blanks.
    dialogs.push_back(std::to_string(mode) + " " + std::to_string(n) + " " + url + " " + name);
    return true;
  }
  void ShowPodcastInfoWin(const PodcastInfoFields& f) override { info = f; }
  void ShowPodcastPropertiesWin(int32_t pos) override { dialogs.push_back("props " + std::to_string(pos)); }
  void OpenFile(const std::string& p) override { opened.push_back(p); }
  void ExploreFolder(const std::string& f) override { explored.push_back(f); }
  void SelectPodcastCategory() override { categorySelected = true; }
  void ShowPodcastPage() override { pageShown = true; }
  void ScrollToPodcastNode(uint64_t) override {}
};

class PodcastTest : public sqtest::TaskFlowTest {
 protected:
  // The filter and the sample feeds are globals that outlive a test. Clearing the URLs is enough
  // for the feeds, since the directory leaves out entries without one.
  void TearDown() override {
    FinishedEpisodeFilter = 0;
    for (auto& f : PodcastSampleFeeds) f.URL.clear();
    TaskFlowTest::TearDown();
  }

  // A subscription with the given episodes; returns its task number.
  int32_t Subscription(const std::vector<TPodcastItemInfo>& items, int32_t state = 0) {
    int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    // "16" is the category under which the podcast functions find their tasks; GotoPodcastNode
    // selects the same number.
    t->CategoryKey = "16";
    t->State = state;
    t->SourceURL = "http://127.0.0.1/feed.xml";
    t->Podcast().EpisodeTitle = "Show";
    t->Podcast().PodcastItems = items;
    t->Podcast().PodcastItemQuan = static_cast<int32_t>(items.size());
    // Counts the episodes that are not deleted. Three items of which one has state 4 give 2.
    for (const auto& e : items) t->Podcast().EpisodeQuan += e.ItemState == 4 ? 0 : 1;
    return n;
  }

  // An episode download task for item k of the subscription, linked both ways.
  int32_t Episode(int32_t sub, int32_t k, int32_t state, const std::string& taskTime = "") {
    int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    DownTaskInfo* s = TaskAt(sub);
    t->CategoryKey = "16";
    t->Podcast().PodcastTaskID = s->TaskID;
    // Item numbers start at 1, so item k is found at index k - 1 of the list.
    t->Podcast().PodcastItemNo = k;
    t->State = state;
    t->TaskTime = taskTime;
    t->Podcast().EpisodeTitle = s->Podcast().PodcastItems[static_cast<size_t>(k - 1)].ItemTitle;
    TPodcastItemInfo& e = s->Podcast().PodcastItems[static_cast<size_t>(k - 1)];
    // The link back from the item to its download. Page commands start from an item's node and
    // need it to reach the task.
    e.ItemTaskID = t->TaskID;
    e.ItemTaskIndex = n;
    // A waiting task must also stand in the queue and in the counter, as it would in real use;
    // otherwise the checks that both end up empty would prove nothing. The item's own state is
    // left to the caller.
    if (state == StateValues::Waiting || state == StateValues::WaitingQueued) {
      WaitingTasks.Add(n);
      WaitingTaskQuan += 1;
    }
    return n;
  }

  // Replaces the selection with the nodes named by task and item number, where item 0 is the
  // subscription itself. A pair that is not in the tree is passed over silently, so a wrong number
  // selects less than expected.
  static void SelectOnly(TPodcastTree& tree, std::vector<std::pair<int32_t, int32_t>> nodes) {
    tree.ClearSelection();
    for (const auto& n : tree.Nodes())
      for (const auto& w : nodes)
        if (n.Data.PNTaskNo == w.first && n.Data.PNItemNo == w.second) tree.Select(n.Id);
  }

  // New for each test, as the fixture is. Within one test the lists keep growing, which is why
  // many checks look at the last entry only.
  PageView page;
};

TEST_F(PodcastTest, DirectoryHoldsTheCategoriesAndOnlyConfiguredSampleFeeds) {
  FillPodcastDirectory();
  ASSERT_EQ(PodcastCategoryQuan, 24);
  EXPECT_EQ(PodcastCategorys.size(), 24u);
  EXPECT_EQ(PodcastCategoryAt(1)->PCName, "Arts");
  EXPECT_EQ(PodcastCategoryAt(24)->PCName, "Travel");
  EXPECT_EQ(FillPodcastCategoryTree().size(), 24u);
  EXPECT_TRUE(FillPodcastFeedList(1).empty());

  // Only the URL decides whether a sample feed appears. This entry keeps its built-in name, which
  // is checked below.
  PodcastSampleFeeds[0].URL = "http://127.0.0.1/a.xml";
  PodcastSampleFeeds[0].Description = "  Two sentences.  ";
  PodcastSampleFeeds[1] = {"http://127.0.0.1/b.xml", "Presenter", "One sentence."};
  FillPodcastDirectory();
  // 24 categories and two feeds. Feeds share the numbering and follow the categories, so they
  // stand at 25 and 26.
  ASSERT_EQ(PodcastCategoryQuan, 26);
  EXPECT_EQ(FillPodcastFeedList(1), (std::vector<int32_t>{25, 26}));
  for (int32_t c = 2; c <= 24; ++c) EXPECT_TRUE(FillPodcastFeedList(c).empty()) << c;
  EXPECT_EQ(PodcastCategoryAt(25)->PCID, 25);
  EXPECT_EQ(PodcastCategoryAt(25)->PCName, "Data diets and visual stimuli");
  // The directory's text is trimmed for display, unlike the stored description compared further
  // down.
  EXPECT_EQ(PodcastDirectoryText(25, 1), "Two sentences.");
  EXPECT_EQ(FillPodcastCategoryTree().size(), 24u);

  EXPECT_TRUE(PodcastDirectoryAddClick(26, page));
  // Mode 0 with task 0 opens the dialog for a new subscription, filled with the feed's URL and
  // name.
  EXPECT_EQ(page.dialogs.back(), "0 0 http://127.0.0.1/b.xml Presenter");
  const size_t shown = page.dialogs.size();
  // 27 lies one past the end: the click is refused and no dialog opens.
  EXPECT_FALSE(PodcastDirectoryAddClick(27, page));
  EXPECT_EQ(page.dialogs.size(), shown);
  // The windows' view of an entry keeps its texts as stored; positions outside give none.
  const std::optional<PodcastDirectoryFeed> feed = PodcastDirectoryFeedAt(25);
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->URL, "http://127.0.0.1/a.xml");
  EXPECT_EQ(feed->Description, "  Two sentences.  ");
  EXPECT_FALSE(PodcastDirectoryFeedAt(0));
  EXPECT_FALSE(PodcastDirectoryFeedAt(27));
  // The page's first show loads the directory afresh.
  EXPECT_EQ(LoadPodcastDirectory().size(), 24u);
  // Loading again replaces the entries; if it added to them, the count would have risen to 50.
  EXPECT_EQ(PodcastCategoryQuan, 26);
  EXPECT_EQ(PodcastDirectoryFeeds(1), (std::vector<int32_t>{25, 26}));
  EXPECT_EQ(PodcastDirectoryMenuPopup(2).Properties, false);
  EXPECT_EQ(PodcastDirectoryMenuPopup(2).AddToSubscribed, true);
}

TEST_F(PodcastTest, TreeLeavesOutDeletedSubscriptionsEpisodeTasksAndDeletedItems) {
  int32_t a = Subscription({Item("one"), Item("two", 4), Item("three")});
  int32_t gone = Subscription({Item("x")}, StateValues::Deleted);
  // A subscription whose only episode is deleted still keeps its own node, unlike a deleted
  // subscription.
  int32_t empty = Subscription({Item("y", 4)});
  Episode(a, 1, StateValues::Finished);
  TPodcastTree tree;
  FillPodcastList(tree);
  std::vector<std::pair<int32_t, int32_t>> got;
  for (const auto& n : tree.Nodes()) got.push_back({n.Data.PNTaskNo, n.Data.PNItemNo});
  // The missing item 2 leaves a gap: "three" keeps number 3, because nodes refer to positions in
  // the subscription's list and not to rows in the tree.
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{a, 0}, {a, 1}, {a, 3}, {empty, 0}}));
  (void)gone;
  // A new episode's node goes under its subscription, after the others.
  AppendPodcastNode(tree, a, 4);
  // Index 3 comes right after the subscription's nodes 0, 1 and 3 and before the next
  // subscription. The node is built from the numbers alone, as the list has no fourth item.
  EXPECT_EQ(tree.Nodes()[3].Data.PNItemNo, 4);
  EXPECT_EQ(tree.Nodes()[3].Parent, tree.RootOfTask(a));
}

TEST_F(PodcastTest, FinishedListFiltersByFinishDay) {
  // The day is passed in, so the expected lists do not depend on when the test runs.
  const std::tm today = Day(2026, 12, 14);
  int32_t s = Subscription({Item("a"), Item("b"), Item("c"), Item("d"), Item("e"), Item("f")});
  Episode(s, 1, StateValues::Finished, "2026-12-14 08:00:00");
  Episode(s, 2, StateValues::Finished, "2026-12-13 23:59:59");
  Episode(s, 3, StateValues::Finished, "2026-12-08 00:00:01");  // six days ago
  Episode(s, 4, StateValues::Finished, "2026-12-07 10:00:00");  // seven days ago
  Episode(s, 5, StateValues::Finished, "2026-11-30 10:00:00");
  // Has today's date but is still running, so it must not appear under any filter.
  Episode(s, 6, StateValues::Running, "2026-12-14 09:00:00");
  struct Case {
    // Filter 3 covers today and the six days before it, counted in calendar days: the 8th is in
    // although it lies just after midnight, the 7th is out.
    int32_t filter;
    std::vector<std::string> titles;
    std::string caption;
  } cases[] = {
      {0, {"a", "b", "c", "d", "e"}, "Finished Episodes (All) - 5"},
      {1, {"a"}, "Finished Episodes (Today) - 1"},
      {2, {"b"}, "Finished Episodes (Yesterday) - 1"},
      {3, {"a", "b", "c"}, "Finished Episodes (Last Week) - 3"},
  };
  for (const Case& c : cases) {
    // The filter is a global that the fill reads, not an argument.
    FinishedEpisodeFilter = c.filter;
    FinishedEpisodes f = FillFinishedEpisodes(today);
    std::vector<std::string> titles;
    for (const auto& r : f.Rows) titles.push_back(r.Caption);
    EXPECT_EQ(titles, c.titles) << c.filter;
    EXPECT_EQ(f.TabCaption, c.caption);
  }
  // Across a month's end.
  EXPECT_TRUE(PassesFinishedFilter("2026-11-26 10:00:00", 3, Day(2026, 12, 2)));
  // Six days before 2 December is 26 November, so the 25th drops out. A finish day in the future
  // and an empty time fail as well.
  EXPECT_FALSE(PassesFinishedFilter("2026-11-25 10:00:00", 3, Day(2026, 12, 2)));
  EXPECT_FALSE(PassesFinishedFilter("2026-12-03 10:00:00", 3, Day(2026, 12, 2)));
  EXPECT_FALSE(PassesFinishedFilter("", 3, Day(2026, 12, 2)));

  // The filter item refills only when the filter changes.
  FinishedEpisodeFilter = 0;
  EXPECT_TRUE(FinishedFilterClick(1));
  EXPECT_FALSE(FinishedFilterClick(1));
  EXPECT_EQ(FinishedEpisodeFilter.load(), 1);
}

TEST_F(PodcastTest, SizeAndStatusTexts) {
  // The units step by 1024: 1023 stays in bytes, 1536 / 1024 is 1.50K, and 3221225472 is three
  // times 1024 cubed. At size 0 the finished list shows "0" but the status stays empty.
  struct Case {
    int64_t size;
    std::string finished, status;
  } cases[] = {
      {0, "0", ""},
      {512, "512 Bytes", "512 Bytes"},
      {1023, "1023 Bytes", "1023 Bytes"},
      {1536, "1.50K", "1.50K"},
      {3 * 1048576LL, "3.00M", "3.00M"},
      {3221225472LL, "3.00G", "3.00G"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FinishedSizeText(c.size), c.finished) << c.size;
    EXPECT_EQ(EpisodeStatusText(StateValues::Finished, 100, c.size), c.status) << c.size;
  }
  // Unit 1 shows the plain number of bytes. It is set back at once because the status text below
  // relies on the scaled form.
  DispSizeUnit = 1;
  EXPECT_EQ(FinishedSizeText(1536), "1536");
  DispSizeUnit = 0;
  // An unfinished episode shows its percentage with the size in brackets.
  EXPECT_EQ(EpisodeStatusText(StateValues::Waiting, 40, 3221225472LL), "40%(3.00G)");
  EXPECT_EQ(SubscriptionStatusText(3, 0, ""), "3 episode(s) (Checked: )");
  // The time of the last check is stored as twelve digits without separators and taken apart for
  // display.
  EXPECT_EQ(SubscriptionStatusText(3, 0, "202612131705"), "3 episode(s) (Checked: 2026-12-13 17:05)");
  // The second argument is the subscription's state: 1 means that the feed is being read, 6 that
  // it waits for its turn.
  EXPECT_EQ(SubscriptionStatusText(2, 1, "202612131705"), "2 episode(s) (Updating)");
  EXPECT_EQ(SubscriptionStatusText(2, 6, ""), "2 episode(s) (wait for updating)");
}

TEST_F(PodcastTest, CellsImagesAndHints) {
  TPodcastItemInfo long_desc = Item("ep");
  // Ten characters longer than the 50 that are shown. The cell just cuts the text, while the hint
  // adds three dots.
  long_desc.ItemDescription = std::string(60, 'd');
  int32_t s = Subscription({long_desc, Item("two", 1)});
  // An empty title makes the tree show "[Empty]" in its place.
  TaskAt(s)->Podcast().EpisodeTitle.clear();
  TaskAt(s)->Podcast().PodcastSchedule = 1;
  int32_t e = Episode(s, 1, StateValues::Waiting);
  // The status column of an episode is read from its download task, so 40 percent of 2048 bytes
  // becomes "40%(2.00K)".
  TaskAt(e)->Percent = 40;
  TaskAt(e)->TotalSize = 2048;
  EXPECT_EQ(PodcastCellText({s, 0, 0}, ColPodcast), "[Empty]");
  EXPECT_EQ(PodcastCellText({s, 1, 0}, ColStatus), "40%(2.00K)");
  EXPECT_EQ(PodcastCellText({s, 1, 0}, ColDescription), std::string(50, 'd'));
  // Neither an item number past the end nor task 0 may fail; both give an empty cell.
  EXPECT_EQ(PodcastCellText({s, 9, 0}, ColPodcast), "");
  EXPECT_EQ(PodcastCellText({0, 0, 0}, ColPodcast), "");
  EXPECT_EQ(PodcastNodeHint({s, 1, 0}),
            "URL: http://127.0.0.1/ep.mp3\r\nDescription: " + std::string(50, 'd') + "...");
  EXPECT_EQ(PodcastCellImage({s, 0, 0}, ColSchedule, false), 37);
  EXPECT_EQ(PodcastCellImage({s, 0, 0}, ColPodcast, false), 5);  // collapsed with a running episode
  // Once expanded, the subscription drops the running image, because the episode's own node
  // carries it, as the next line checks.
  EXPECT_EQ(PodcastCellImage({s, 0, 0}, ColPodcast, true), -1);
  EXPECT_EQ(PodcastCellImage({s, 2, 0}, ColPodcast, true), 5);
  EXPECT_TRUE(PodcastNodeGrey({s, 1, 0}));
  EXPECT_FALSE(PodcastNodeGrey({s, 0, 0}));
}

TEST_F(PodcastTest, LookupsCountDeletedEpisodesAndReadDatesStrictly) {
  int32_t s = Subscription({Item("Alpha", 0, "2026-12-01 10:00:00"), Item("Beta", 4, "2026-12-05 10:00:00"),
                            Item("Gamma", 0, "2026-12-03 10:00:00"), Item("Delta", 0, "2026-12-03 10:00:00"),
                            Item("Bad", 0, "2026-13-09 10:00:00")});
  // The same text that Item gives all episodes, so only title and URL decide in the cases below.
  const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
  // The title is compared without regard to case, but a trailing blank makes it a different one,
  // and the URL has to match as well. Task 0 counts every episode as present.
  struct Case {
    int32_t task;
    std::string title, url;
    bool exists;
  } cases[] = {
      {s, "ALPHA", "http://127.0.0.1/Alpha.mp3", true},
      {s, "Alpha ", "http://127.0.0.1/Alpha.mp3", false},
      {s, "Beta", "http://127.0.0.1/Beta.mp3", true},  // deleted still counts
      {s, "Alpha", "http://127.0.0.1/other.mp3", false},
      {0, "anything", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(PodcastItemExists(c.task, c.title, c.url, date), c.exists) << c.title;
  // Beta is the latest but deleted; Gamma and Delta tie and the lower number wins; Bad never reads.
  EXPECT_EQ(FindNewestPodcastItem(s), 3);
  // 0 stands for no episode, as item numbers start at 1.
  EXPECT_EQ(FindNewestPodcastItem(0), 0);
  // An empty date and 30 February cannot be read, so neither episode can be the newest.
  int32_t none = Subscription({Item("x", 0, ""), Item("y", 0, "2026-02-30 10:00:00")});
  EXPECT_EQ(FindNewestPodcastItem(none), 0);
}

TEST_F(PodcastTest, FeedReadDoesNotBringBackADeletedEpisode) {
  const std::string path = sqtest::MakeTempDir("feed") + "/feed.xml";
  sqtest::WriteFile(path,
                    "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>"
                    "<item><title>One</title><enclosure url=\"http://127.0.0.1/1.mp3\" length=\"1\"/>"
                    "<pubDate>Tue, 01 Dec 2026 10:00:00 GMT</pubDate></item>"
                    "<item><title>Two</title><enclosure url=\"http://127.0.0.1/2.mp3\" length=\"1\"/>"
                    "<pubDate>Wed, 02 Dec 2026 10:00:00 GMT</pubDate></item></channel></rss>");
  // Differs from the feed's first item only in the case of title and scheme, so the match must
  // ignore both.
  TPodcastItemInfo one;
  one.ItemTitle = "one";
  one.EnclosureURL = "HTTP://127.0.0.1/1.mp3";
  one.PubDateText = "Tue, 01 Dec 2026 10:00:00 GMT";
  // The episode is passed in as known although it is deleted. Without it in the list, the reader
  // would return it as new again.
  one.ItemState = 4;
  PodcastFeedResult r = ReadPodcastFeed("16", path, {one});
  ASSERT_EQ(r.NewPodcastItems.size(), 1u);
  EXPECT_EQ(r.NewPodcastItems[0].ItemTitle, "Two");
}

TEST_F(PodcastTest, DeleteWalksFromTheLastNodeAndSparesBusyOnes) {
  // The item states are set to suit the two tasks linked below, one waiting and one finished.
  int32_t s = Subscription({Item("a", 5), Item("b", 2)});
  int32_t ea = Episode(s, 1, StateValues::Waiting);
  int32_t eb = Episode(s, 2, StateValues::Finished);
  // No task is attached here; the item's state 1 alone marks the episode as busy.
  int32_t busy = Subscription({Item("c", 1)});
  int32_t reading = Subscription({Item("d")}, StateValues::Running);
  TPodcastTree tree;
  FillPodcastList(tree);

  // The answer is no, so the question is asked but nothing may change.
  page.answer = false;
  SelectOnly(tree, {{s, 0}});
  PodcastDeleteClick(tree, page);
  EXPECT_EQ(TaskAt(s)->State, 0);
  EXPECT_EQ(page.asked.back(), PodcastDeleteQuestion);

  page.answer = true;
  // Item 1 is not selected but must go with its subscription. The other two subscriptions are
  // selected although they are busy, one through its episode and one through its own state.
  SelectOnly(tree, {{s, 0}, {s, 2}, {busy, 0}, {busy, 1}, {reading, 0}});
  PodcastDeleteClick(tree, page);
  EXPECT_EQ(TaskAt(s)->State, StateValues::Deleted);
  EXPECT_EQ(TaskAt(s)->Podcast().EpisodeQuan, 0);
  EXPECT_EQ(TaskAt(ea)->State, StateValues::Deleted);
  EXPECT_EQ(TaskAt(eb)->State, StateValues::Deleted);
  EXPECT_EQ(WaitingTasks.IndexOf(ea), -1);
  // The waiting episode has to leave the counter as well as the queue, or the two would drift
  // apart.
  EXPECT_EQ(WaitingTaskQuan.load(), 0);
  for (const auto& e : TaskAt(s)->Podcast().PodcastItems) EXPECT_EQ(e.ItemState, 4);
  EXPECT_EQ(TaskAt(busy)->State, 0);
  // The busy episode keeps its state, and its subscription stays with it.
  EXPECT_EQ(TaskAt(busy)->Podcast().PodcastItems[0].ItemState, 1);
  EXPECT_EQ(TaskAt(reading)->State, StateValues::Running);
  std::vector<std::pair<int32_t, int32_t>> left;
  for (const auto& n : tree.Nodes()) left.push_back({n.Data.PNTaskNo, n.Data.PNItemNo});
  EXPECT_EQ(left, (std::vector<std::pair<int32_t, int32_t>>{{busy, 0}, {busy, 1}, {reading, 0}, {reading, 1}}));
}

TEST_F(PodcastTest, UpdateGetRenewAndStopQueueEachTaskOnce) {
  int32_t s = Subscription({Item("new"), Item("stopped"), Item("waiting", 5)});
  int32_t stopped = Episode(s, 2, StateValues::Stopped);
  int32_t waiting = Episode(s, 3, StateValues::Waiting);
  // Sets up the stop check near the end: a task at 100 percent loses its order number when it is
  // stopped.
  TaskAt(waiting)->Percent = 100;
  TaskAt(waiting)->SeqNo = 7;
  TPodcastTree tree;
  FillPodcastList(tree);
  std::vector<std::string> added;
  PodcastPageActions actions;
  // Only records the request and creates no task, so the episode still counts as having none on
  // the next click.
  actions.AddEpisodeTask = [&](const std::string& url, int32_t sub, int32_t item) {
    added.push_back(url + " " + std::to_string(sub) + " " + std::to_string(item));
  };

  // Update on an episode, Get on the subscription: nothing.
  SelectOnly(tree, {{s, 1}});
  // Update works on subscriptions and Get on episodes, so each is tried here on the wrong kind of
  // node.
  PodcastUpdateClick(tree, page);
  SelectOnly(tree, {{s, 0}});
  PodcastGetClick(tree, page, actions);
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(WaitingTasks.Count(), 1);

  // Get: a new task for the episode without one, the stopped one queued (once).
  SelectOnly(tree, {{s, 1}, {s, 2}, {s, 3}});
  PodcastGetClick(tree, page, actions);
  PodcastGetClick(tree, page, actions);
  // The request appears twice, once per click, because the recorder above creates no task. The
  // numbers are subscription 1 and its item 1.
  EXPECT_EQ(added, (std::vector<std::string>{"http://127.0.0.1/new.mp3 1 1", "http://127.0.0.1/new.mp3 1 1"}));
  EXPECT_EQ(TaskAt(stopped)->State, StateValues::Waiting);
  // The task that was waiting keeps its place and the stopped one is added behind it, once,
  // despite two clicks.
  EXPECT_EQ(WaitingTasks.Snapshot(), (std::vector<std::string>{std::to_string(waiting), std::to_string(stopped)}));
  EXPECT_EQ(TaskAt(s)->Podcast().PodcastItems[1].ItemState, 5);

  // Renew does not queue a task that already waits.
  PodcastRenewClick(tree, page, actions);
  // Still two entries, although the renewed selection includes both waiting tasks.
  EXPECT_EQ(WaitingTasks.Count(), 2);
  EXPECT_EQ(page.asked.back(), PodcastRenewQuestion);

  // Stop on the waiting episodes: stopped, out of the queue, order number reset at 100 %.
  SelectOnly(tree, {{s, 2}, {s, 3}});
  PodcastStopClick(tree, page, actions);
  EXPECT_EQ(TaskAt(waiting)->State, StateValues::Stopped);
  EXPECT_EQ(TaskAt(waiting)->SeqNo, 0);
  EXPECT_EQ(TaskAt(stopped)->State, StateValues::Stopped);
  EXPECT_TRUE(WaitingTasks.Empty());
  EXPECT_EQ(WaitingTaskQuan.load(), 0);
  // The item returns from waiting to 0, the state of an episode that was never fetched.
  EXPECT_EQ(TaskAt(s)->Podcast().PodcastItems[2].ItemState, 0);

  // Update queues the subscription's feed with state 6 and wakes the pump.
  Posted(WM_STARTQUEUEDTASKS);
  // Drops the messages of the earlier commands, so that the count below covers only the update.
  posted.clear();
  SelectOnly(tree, {{s, 0}});
  PodcastUpdateClick(tree, page);
  PodcastUpdateClick(tree, page);
  // After the first click the subscription already waits, so the second adds neither an entry nor
  // another wake-up.
  EXPECT_EQ(TaskAt(s)->State, StateValues::WaitingQueued);
  EXPECT_EQ(WaitingTasks.Snapshot(), (std::vector<std::string>{std::to_string(s)}));
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);

  // Stop on a running task asks its connections to stop.
  std::vector<int32_t> stops;
  actions.StopConnections = [&](int32_t n) { stops.push_back(n); };
  // The state is forced, as no transfer runs here. The selection from the update is still in
  // place, so Stop acts on the subscription.
  TaskAt(s)->State = StateValues::Running;
  PodcastStopClick(tree, page, actions);
  EXPECT_EQ(stops, std::vector<int32_t>{s});
}

TEST_F(PodcastTest, MenuCollapseScheduleAndDescription) {
  int32_t s = Subscription({Item("a")});
  TPodcastTree tree;
  FillPodcastList(tree);
  // With nothing selected, the entries that need a node are off.
  PodcastMenuState none = PodcastMenuPopup(tree);
  EXPECT_FALSE(none.Delete || none.Properties || none.ShowDescription);
  SelectOnly(tree, {{s, 0}, {s, 1}});
  PodcastMenuState two = PodcastMenuPopup(tree);
  // Delete and Stop accept several nodes, while Properties and the description need exactly one.
  EXPECT_TRUE(two.Delete && two.Stop && !two.Properties && !two.ShowDescription);
  SelectOnly(tree, {{s, 1}});
  // One node is not enough for Properties if it is an episode; the subscription has to be
  // selected.
  EXPECT_FALSE(PodcastMenuPopup(tree).Properties);

  PodcastNodeExpanded(tree, tree.RootOfTask(s));
  EXPECT_EQ(TaskAt(s)->NodeExpanded, 1);
  PodcastNodeCollapsed(tree, tree.RootOfTask(s));
  EXPECT_EQ(TaskAt(s)->NodeExpanded, 0);
  // The selected episode vanishes from view on collapsing, so the selection moves up to its
  // subscription. The commands below act on that selection.
  EXPECT_EQ(tree.SelectedIds(), std::vector<uint64_t>{tree.RootOfTask(s)});

  PodcastColumnClick(tree, ColSchedule, true, page);
  EXPECT_EQ(TaskAt(s)->Podcast().PodcastSchedule, 0);
  PodcastColumnClick(tree, ColSchedule, false, page);
  // Only the call with false switches the schedule, here from 0 to 1; the call with true left it
  // alone.
  EXPECT_EQ(TaskAt(s)->Podcast().PodcastSchedule, 1);

  PodcastShowDescriptionClick(tree, page);
  EXPECT_EQ(page.info.EpisodeLabel, "URL:");
  EXPECT_EQ(page.info.Episode, "http://127.0.0.1/feed.xml");
  PodcastPropertiesClick(tree, page);
  // Mode 1 is editing, named by the task number alone. URL and name are empty, which leaves the
  // two blanks at the end.
  EXPECT_EQ(page.dialogs.back(), "1 " + std::to_string(s) + "  ");
}

TEST_F(PodcastTest, GotoSelectsTheEpisodeNodeOfADownloadTask) {
  int32_t s = Subscription({Item("a"), Item("b")});
  int32_t e = Episode(s, 2, StateValues::Finished);
  // A task without any podcast data, for which the jump must do nothing, not even show the page.
  int32_t other = DownTasks.Append();
  TPodcastTree tree;
  FillPodcastList(tree);
  GotoPodcastNode(tree, other, page);
  EXPECT_FALSE(page.pageShown);
  GotoPodcastNode(tree, e, page);
  ASSERT_EQ(tree.SelectedIds().size(), 1u);
  // The node is found through the subscription's ID and the item number stored in the download
  // task.
  EXPECT_EQ(tree.Find(tree.FirstSelected())->Data.PNItemNo, 2);
  EXPECT_TRUE(page.pageShown && page.categorySelected);
  EXPECT_EQ(SelCategoryId.load(), 16);
  GotoPodcastNode(tree, s, page);
  // Given the subscription's own task, the jump ends at its root node.
  EXPECT_EQ(tree.FirstSelected(), tree.RootOfTask(s));

  // "Show in Podcast" of the task list: only with the podcast module switched on.
  DispPodcastModule = false;
  // With the module off the user gets only a message, and the selection stays on the root.
  ShowInPodcastClick(tree, e, page);
  EXPECT_EQ(page.messages, std::vector<std::string>{PodcastModuleHiddenText});
  DispPodcastModule = true;
  ShowInPodcastClick(tree, e, page);
  EXPECT_EQ(tree.Find(tree.FirstSelected())->Data.PNItemNo, 2);
  // Selecting an episode opens its subscription, or the selected node would be hidden.
  EXPECT_TRUE(tree.Find(tree.RootOfTask(s))->Expanded);
}

TEST_F(PodcastTest, FinishedRowCommands) {
  int32_t s = Subscription({Item("a")});
  int32_t e = Episode(s, 1, StateValues::Finished);
  // The final slash is needed for joining the file name below, and the explored folder is expected
  // with it.
  const std::string folder = sqtest::MakeTempDir("eps") + "/";
  TaskAt(e)->LocalPath = folder + "a.mp3";
  EXPECT_EQ(FinishedRowTask("12"), 12);
  // A row's text that is not a number gives 0, which is no valid task, and so does an empty one.
  EXPECT_EQ(FinishedRowTask("x1"), 0);
  EXPECT_EQ(FinishedRowTask(""), 0);
  EXPECT_FALSE(FinishedRowCommandsEnabled(2));
  // The file does not exist yet, so the double click must report that and open nothing.
  FinishedDoubleClick(e, page);
  EXPECT_EQ(page.messages, std::vector<std::string>{EpisodeFileMissingText});
  sqtest::WriteFile(folder + "a.mp3", "x");
  FinishedDoubleClick(e, page);
  EXPECT_EQ(page.opened, std::vector<std::string>{folder + "a.mp3"});
  FinishedOpenFolder(e, page);
  // For a folder that does not exist, an empty path is passed on, which is the second entry
  // expected below.
  TaskAt(e)->LocalPath = "/nonexistent-folder-x/a.mp3";
  FinishedOpenFolder(e, page);
  EXPECT_EQ(page.explored, (std::vector<std::string>{folder, ""}));
}

TEST_F(PodcastTest, SubscriptionDialogAddsAndEdits) {
  const std::tm now = Day(2026, 12, 14, 9, 30);
  PodcastPropertyFields fields;
  PodcastPropertyForm form;
  fields.PresetURL = "http://127.0.0.1/f.xml";
  fields.PresetName = "Preset";
  // Showing the dialog fills in URL, folder and hours but keeps the number of threads that the
  // form already holds.
  form.Threads = 3;
  ShowPodcastProperty(fields, form, now);
  EXPECT_EQ(form.URL, "http://127.0.0.1/f.xml");
  EXPECT_EQ(form.SaveTo, DownloadFolder + "Podcast/");
  EXPECT_EQ(form.CheckHour, 12);
  EXPECT_EQ(form.Threads, 3);
  EXPECT_EQ(form.StartTime, "09:30:00");
  for (bool d : form.Week) EXPECT_TRUE(d);

  struct Bad {
    // https and rtsp are refused just like an empty or blank URL; http is accepted below, and ftp
    // when editing.
    std::string url;
  } bad[] = {{""}, {"https://127.0.0.1/f.xml"}, {"rtsp://127.0.0.1/f"}, {"   "}};
  for (const Bad& b : bad) {
    form.URL = b.url;
    PodcastPropertyResult r = PodcastPropertyOk(fields, form, now);
    EXPECT_FALSE(r.Close) << b.url;
    EXPECT_EQ(r.Message, PodcastWrongUrlText);
    EXPECT_TRUE(r.FocusUrl);
  }
  // None of the refused attempts may leave a task behind.
  EXPECT_EQ(DownTaskQuan.load(), 0);

  // The surrounding blanks are dropped and only the scheme is changed to lower case.
  form.URL = "  HtTp://127.0.0.1/f.xml ";
  // A blank folder is replaced by a default of its own, "podcast/" in lower case, which is not the
  // "Podcast/" that the dialog proposes.
  form.SaveTo = " ";
  // 0 hours is raised to 1 when the task is stored.
  form.CheckHour = 0;
  form.Name = " Name ";
  form.UpdateNow = true;
  PodcastPropertyResult r = PodcastPropertyOk(fields, form, now);
  ASSERT_TRUE(r.Close);
  EXPECT_TRUE(r.Added);
  EXPECT_EQ(fields.Accepted, 1);
  // Stays in use to the end of the test: the edits below change this same task, so later checks
  // read their effect through it.
  const DownTaskInfo* t = TaskAt(r.TargetTaskNo);
  EXPECT_EQ(t->CategoryKey, "16");
  EXPECT_EQ(t->SourceURL, "http://127.0.0.1/f.xml");  // its scheme in lower case
  EXPECT_EQ(t->Podcast().EpisodeTitle, "Name");
  EXPECT_EQ(t->SaveFolder, DownloadFolder + "podcast/");
  EXPECT_EQ(t->FileName, "f.xml");
  EXPECT_EQ(t->LocalPath, DownloadFolder + "podcast/f.xml");
  EXPECT_EQ(t->Podcast().CheckHours, 1);
  EXPECT_EQ(t->PimsQuan, 3);
  // One log entry per thread, so the list must match the number of threads.
  EXPECT_EQ(t->PimDownLogs.size(), 3u);
  EXPECT_EQ(t->TaskTime, "2026-12-14 09:30:00");
  EXPECT_EQ(t->State, StateValues::Waiting);
  EXPECT_EQ(WaitingTasks.Count(), 1);

  // Editing a waiting subscription stores the changes, keeps threads, name and path, and does
  // not queue it again.
  fields.EditMode = 1;
  fields.EditTaskNo = r.TargetTaskNo;
  ShowPodcastProperty(fields, form, now);
  EXPECT_EQ(fields.Accepted, 0);
  // Opening the dialog resets the update choice and the accepted mark, so nothing carries over
  // from the previous use.
  EXPECT_FALSE(form.UpdateNow);
  EXPECT_EQ(form.Name, "Name");
  form.URL = "ftp://127.0.0.1/g.xml";
  // Has no effect on an existing subscription, whose thread count stays at 3. Its path likewise
  // keeps f.xml although the new URL ends in g.xml.
  form.Threads = 9;
  form.CheckHour = 5;
  form.UpdateNow = true;
  ASSERT_TRUE(PodcastPropertyOk(fields, form, now).Close);
  EXPECT_EQ(t->SourceURL, "ftp://127.0.0.1/g.xml");
  EXPECT_EQ(t->Podcast().CheckHours, 5);
  EXPECT_EQ(t->PimsQuan, 3);
  EXPECT_EQ(t->LocalPath, DownloadFolder + "podcast/f.xml");
  EXPECT_EQ(WaitingTasks.Count(), 1);

  // While its feed is read it cannot be changed.
  TaskAt(r.TargetTaskNo)->State = StateValues::Running;
  // The change is refused as a whole: the dialog stays open with a message and the stored name is
  // untouched.
  form.Name = "Other";
  PodcastPropertyResult busy = PodcastPropertyOk(fields, form, now);
  EXPECT_FALSE(busy.Close);
  EXPECT_EQ(busy.Message, PodcastBusyText);
  EXPECT_EQ(t->Podcast().EpisodeTitle, "Name");
  PodcastPropertyClose(fields);
  // Closing clears the preset, so it cannot turn up when the dialog is opened next.
  EXPECT_TRUE(fields.PresetURL.empty());
}

TEST_F(PodcastTest, ScheduledChecksQueueDueSubscriptionsOnce) {
  const std::tm now = Day(2026, 12, 14, 12, 0);
  // Seen from 12:00, a check at 11:00 is not yet due in mode 0 but one at 10:59 is. In mode 1 the
  // limit lies at today's midnight, in mode 2 at the start of 7 December. Mode 3 is never due, not
  // even without an earlier check, and an unreadable time is not due while an empty one is.
  struct Due {
    uint8_t mode;
    std::string last;
    bool due;
  } dues[] = {
      {0, "", true},           {0, "202612141100", false}, {0, "202612141059", true},
      {0, "garbage", false},   {1, "202612140000", false}, {1, "202612132359", true},
      {2, "202612070000", false}, {2, "202612062359", true}, {3, "", false},
  };
  for (const Due& d : dues) EXPECT_EQ(PodcastCheckDue(d.mode, d.last, now), d.due) << int(d.mode) << d.last;

  // Of these five only the first may be queued. The others have the schedule off, are being read,
  // wait already, or belong to a subscription as an episode.
  int32_t due = Subscription({});
  int32_t off = Subscription({});
  int32_t running = Subscription({}, StateValues::Running);
  int32_t waiting = Subscription({}, StateValues::Waiting);
  int32_t episode = Subscription({});
  for (int32_t n : {due, running, waiting, episode}) TaskAt(n)->Podcast().PodcastSchedule = 1;
  // A link to a subscription makes this an episode task. The scheduler tests the link itself, so
  // no task 99 is needed.
  TaskAt(episode)->Podcast().PodcastTaskID = 99;
  TaskAt(off)->Podcast().PodcastSchedule = 0;
  // Subscription sets only the state, unlike Episode, so the queue and its counter are filled by
  // hand.
  WaitingTasks.Add(waiting);
  WaitingTaskQuan = 1;

  // The global mode 3 switches the checks off, even for subscriptions with their own schedule on.
  CheckNewEpisodes = 3;
  EXPECT_EQ(StartScheduledPodcasts(now), 0);
  CheckNewEpisodes = 0;
  posted.clear();
  EXPECT_EQ(StartScheduledPodcasts(now), 1);
  EXPECT_EQ(TaskAt(due)->State, StateValues::WaitingQueued);
  // The time is stamped when the check is queued, not when the feed has been read.
  EXPECT_EQ(TaskAt(due)->Podcast().LastCheckTime, "202612141200");
  EXPECT_EQ(WaitingTasks.Snapshot(), (std::vector<std::string>{std::to_string(waiting), std::to_string(due)}));
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);
  // Again at once: the one queued stays queued once.
  EXPECT_EQ(StartScheduledPodcasts(Day(2026, 12, 14, 14, 0)), 0);
  // Two hours later the check would be due by its time, but the subscription still waits from the
  // first run and is passed over.
  EXPECT_EQ(WaitingTasks.Count(), 2);
}

TEST_F(PodcastTest, SearchFindsEpisodesWithoutTheirSubscription) {
  TPodcastItemInfo e = Item("Deep Space Talk");
  e.ItemDescription = "planets";
  int32_t s = Subscription({Item("intro"), e});
  // Holds a matching title, but a deleted subscription is not searched.
  Subscription({Item("space")}, StateValues::Deleted);
  PodcastFindBoxes boxes;
  boxes.URL = false;
  boxes.Name = true;
  std::vector<int32_t> progress;
  // The search text is trimmed and compared without regard to case. The callback is told each task
  // number as the search goes on.
  auto hits = FindPodcastHits("  SPACE ", boxes, [&](int32_t n, size_t) { progress.push_back(n); });
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].TaskNo, s);
  EXPECT_EQ(hits[0].ItemNo, 2);
  // Progress covers the deleted subscription as well, so it runs through all tasks and not just
  // those searched.
  EXPECT_EQ(progress, (std::vector<int32_t>{1, 2}));
  PodcastFindTexts texts = PodcastFindHitTexts(hits[0]);
  EXPECT_EQ(texts.Name, "Deep Space Talk");
  EXPECT_EQ(texts.Description, "planets");
  boxes.URL = true;
  EXPECT_EQ(FindPodcastHits("127.0.0.1", boxes).size(), 3u);  // the feed and both episodes
  // A blank search finds nothing, rather than matching everything as an empty text would.
  EXPECT_TRUE(FindPodcastHits("  ", boxes).empty());
  TaskAt(s)->Podcast().EpisodeTitle.clear();
  // Item number 0 means that the subscription itself was hit, and its missing title is shown as in
  // the tree.
  EXPECT_EQ(PodcastFindHitTexts({s, 0}).Name, "[Empty]");
}

}  // namespace
