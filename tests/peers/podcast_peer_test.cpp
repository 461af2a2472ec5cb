// Podcast subscriptions end to end: a subscription made by the subscription dialog's logic reads
// an RSS feed from nginx on loopback and downloads its episodes from there; later reads add only
// new episodes and never bring back a deleted one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/stations/podcast_page.h"
#include "app/stations/podcast_property.h"
#include "engine/http_download.h"
#include "engine/podcast_feed.h"
#include "hub_peer_fixture.h"
#include "peer_server.h"
#include "stations/podcast_lists.h"
#include "tasks/options.h"
#include "tasks/task_clock.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace {

using sqtest::Exists;
using sqtest::MakeTempDir;
using sqtest::ReadFile;
using sqtest::WriteFile;

struct Episode {
  std::string title, file, date;
};

// Builds the RSS text with one item per episode, in the order given. Titles go in unescaped, so
// they must not hold characters such as & or <. The declared length is a fixed 4096 while Audio
// makes 65539 bytes, so the file comparison in the test would show a download cut to the declared
// length.
std::string Feed(const sqtest::NginxPeer& nginx, const std::vector<Episode>& eps) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
      "<title>Loopback Radio Hour</title>\n<description>Shows served on loopback.</description>\n"
      "<link>" + nginx.Url("/") + "</link>\n";
  for (const Episode& e : eps) {
    x += "<item>\n<title>" + e.title + "</title>\n<description>About " + e.title +
         "</description>\n<enclosure url=\"" + nginx.Url("/media/" + e.file) +
         "\" length=\"4096\" type=\"audio/mpeg\"/>\n<pubDate>" + e.date + "</pubDate>\n</item>\n";
  }
  return x + "</channel>\n</rss>\n";
}

// Binary bytes, as an audio file holds (a text file would be read as a mirror list).
std::string Audio(char seed) {
  std::string b = "ID3";
  // 131 is odd, so the low byte runs through all 256 values before it repeats, and files with
  // different seeds differ at each position after the three-byte prefix.
  for (int i = 0; i < 64 * 1024; ++i) b.push_back(static_cast<char>((i * 131 + seed) & 0xff));
  return b;
}

// The page's tree as the main window keeps it: nodes appended through view requests.
struct PodcastTreeView : PodcastListRequests {
  TPodcastTree tree;
  std::vector<int32_t> finishedRows;
  std::thread::id appliedOn;
  void AppendPodcastNode(int32_t taskNo, int32_t itemNo) override {
    // Kept so the test can show that nodes are added on the thread that pumps messages. This
    // member hides the free function of the same name, which is why the call below needs the
    // leading ::.
    appliedOn = std::this_thread::get_id();
    ::AppendPodcastNode(tree, taskNo, itemNo);
  }
  void AddFinishedEpisodeRow(int32_t taskNo) override { finishedRows.push_back(taskNo); }
  void RepaintPodcastList() override {}
};

// Stands in for the page's windows so clicks run without a user. Each question is answered yes,
// which lets a delete that asks for confirmation go ahead.
struct NoDialogs : PodcastPageView {
  bool AskYesNo(const std::string&) override { return true; }
  void ShowMessage(const std::string&) override {}
  void RepaintPodcastTree() override {}
  bool ShowPodcastPropertyWin(uint8_t, int32_t, const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  void ShowPodcastInfoWin(const PodcastInfoFields&) override {}
  void ShowPodcastPropertiesWin(int32_t) override {}
  void OpenFile(const std::string&) override {}
  void ExploreFolder(const std::string&) override {}
  void SelectPodcastCategory() override {}
  void ShowPodcastPage() override {}
  void ScrollToPodcastNode(uint64_t) override {}
};

class PodcastPeer : public sqtest::HubPeerTest {
 protected:
  // The order matters: the model is cleared and the defaults loaded first, since loading them
  // later would overwrite the values set here. Options and download drivers are in place before
  // the hub starts, so no task runs with other settings.
  void SetUp() override {
    ResetModel();
    InitDefaultOptions();
    save_ = MakeTempDir("save") + "/";
    DefaultDownToPath = save_;
    RButDefaultDown = 1;
    DownloadMode = 0;  // every new episode
    CreatelocalfolderrefertoURL = false;
    CBoxAddDateToLocalFileName = false;
    CBoxAddTimeToLocalFileName = false;
    AutoShutDown = false;
    RetryWaitTime = 1;
    MaxDownTaskQuan = 4;
    MinDataBlock = 200;
    InstallHttpDownloadDrivers();
    StartHub();
    InstallViews(&tree_view_);
    // The same mutex guards the append here and the copy in Log, so a failing check can print the
    // text whichever thread is logging.
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }

  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }
  void TearDown() override { StopHub(); }

  // Pumps until nothing is running or waiting, no worker is alive and no message is pending. The
  // last condition matters because a posted message can still start work: in the scheduled test
  // both task lists are empty while the two start requests wait in the queue.
  bool PumpUntilIdle(int timeout_ms = 60000) {
    return PumpUntil(
        [] {
          return RunningTasks.Empty() && WaitingTasks.Empty() && !WorkersAlive() &&
                 MainWindowQueue::Instance().Pending() == 0;
        },
        timeout_ms);
  }

  struct Snap {
    std::vector<std::string> titles;
    std::vector<uint8_t> states;
    int32_t episodeQuan = 0;
    int32_t tasks = 0;
  };
  // Copies what the checks need while holding DownTaskLock, so they can run afterwards without it.
  // The sub argument must be the number of an existing subscription task, as the pointer is not
  // tested. The tasks field counts the whole model, the subscription included.
  Snap Look(int32_t sub) {
    Snap s;
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo* t = TaskAt(sub);
    for (const auto& e : t->Podcast().PodcastItems) {
      s.titles.push_back(e.ItemTitle);
      s.states.push_back(e.ItemState);
    }
    s.episodeQuan = t->Podcast().EpisodeQuan;
    s.tasks = DownTaskQuan.load();
    return s;
  }

  std::string save_;
  PodcastTreeView tree_view_;
  std::mutex log_lock_;
  std::string log_;
};

TEST_F(PodcastPeer, SubscriptionDownloadsNewEpisodesOnceAndDeletedOnesStayDeleted) {
  SQ_REQUIRE_PEER(nginx_program, "nginx");
  const std::string root = MakeTempDir("www");
  ::mkdir((root + "/media").c_str(), 0755);
  sqtest::NginxPeer nginx(root, "types { application/rss+xml xml; audio/mpeg mp3; }\n");
  ASSERT_EQ(nginx.Start(), "");
  std::vector<Episode> eps = {
      {"First Light", "one.mp3", "Mon, 30 Nov 2026 08:00:00 GMT"},
      {"Second: Wind", "two.mp3", "Tue, 01 Dec 2026 08:00:00 GMT"},
      {"Third Bell", "three.mp3", "Wed, 02 Dec 2026 08:00:00 GMT"},
  };
  // The second letter is the seed because it differs in all four names (n, w, h, o); the first
  // letter would give two.mp3 and three.mp3 the same bytes and hide a mix-up between them.
  for (const char* f : {"one.mp3", "two.mp3", "three.mp3", "four.mp3"}) WriteFile(root + "/media/" + f, Audio(f[1]));
  // Feed embeds addresses from nginx.Url, so it is written once the peer has started.
  WriteFile(root + "/feed.xml", Feed(nginx, eps));

  // The subscription dialog: rename by title and add the release date, update immediately.
  PodcastPropertyFields fields;
  PodcastPropertyForm form;
  const std::tm now = TaskLocalNow();
  ShowPodcastProperty(fields, form, now);
  form.URL = nginx.Url("/feed.xml");
  form.Name = "Mine";
  form.Threads = 1;
  form.RenameByTitle = true;
  form.AddReleaseDate = true;
  form.UpdateNow = true;
  PodcastPropertyResult r = PodcastPropertyOk(fields, form, now);
  ASSERT_TRUE(r.Close) << r.Message;
  const int32_t sub = r.TargetTaskNo;
  // Item number 0 marks the subscription's own node; episodes count from 1. The root is added
  // before pumping because the episode nodes arrive during the pump, giving four nodes in all.
  AppendPodcastNode(tree_view_.tree, sub, 0);
  ASSERT_TRUE(PumpUntilIdle());

  Snap first = Look(sub);
  ASSERT_EQ(first.titles, (std::vector<std::string>{"First Light", "Second: Wind", "Third Bell"})) << Log();
  EXPECT_EQ(first.states, (std::vector<uint8_t>{2, 2, 2})) << Log();
  EXPECT_EQ(first.episodeQuan, 3);
  // One subscription plus three episodes, which take task numbers 2 to 4.
  EXPECT_EQ(first.tasks, 4);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(sub)->Podcast().EpisodeTitle, "Loopback Radio Hour");
    EXPECT_EQ(TaskAt(sub)->State, StateValues::Stopped);
    EXPECT_EQ(TaskAt(sub)->Podcast().LastCheckTime.size(), 12u);
    // Expected starts of the local names: title, then release date without its weekday, with
    // spaces and colons each turned into a dash. "Second: Wind" therefore gets two dashes in a
    // row. Only the start is compared, leaving the rest of the name open.
    const char* names[] = {"First-Light-30-Nov-2026-08-00-00-GMT", "Second--Wind-01-Dec-2026-08-00-00-GMT",
                           "Third-Bell-02-Dec-2026-08-00-00-GMT"};
    for (int32_t k = 0; k < 3; ++k) {
      const DownTaskInfo* e = TaskAt(2 + k);
      SCOPED_TRACE(names[k]);
      EXPECT_EQ(e->State, StateValues::Finished) << e->StatusText;
      EXPECT_EQ(e->ReadPodcast().PodcastTaskID, TaskAt(sub)->TaskID);
      EXPECT_EQ(e->FileName.substr(0, std::string(names[k]).size()), names[k]);
      // Compared inside EXPECT_TRUE so that a mismatch prints the path and not 64 KB of binary
      // data.
      EXPECT_TRUE(ReadFile(e->LocalPath) == ReadFile(root + "/media/" + eps[static_cast<size_t>(k)].file))
          << e->LocalPath;
    }
  }
  // The nodes came through view requests on the main thread.
  EXPECT_EQ(tree_view_.appliedOn, std::this_thread::get_id());
  EXPECT_EQ(tree_view_.tree.Nodes().size(), 4u);
  // Downloads may finish in any order, so the rows are sorted before they are compared.
  std::sort(tree_view_.finishedRows.begin(), tree_view_.finishedRows.end());
  EXPECT_EQ(tree_view_.finishedRows, (std::vector<int32_t>{2, 3, 4}));
  FinishedEpisodeFilter = 1;
  EXPECT_EQ(FillFinishedEpisodes(TaskLocalNow()).Rows.size(), 3u);
  // The filter is a global, so it is set back once the rows are counted.
  FinishedEpisodeFilter = 0;

  // The second episode is deleted on the page; the feed gains a fourth.
  NoDialogs page;
  for (const auto& n : tree_view_.tree.Nodes())
    if (n.Data.PNItemNo == 2) tree_view_.tree.Select(n.Id);
  PodcastDeleteClick(tree_view_.tree, page);
  // The new feed still lists the deleted episode along with the two kept ones, so the next read
  // must recognise all three and add only the fourth.
  eps.push_back({"Fourth Wall", "four.mp3", "Thu, 03 Dec 2026 08:00:00 GMT"});
  WriteFile(root + "/feed.xml", Feed(nginx, eps));
  // A separate tree holding just the subscription, because the deleted episode was the node
  // selected in the main one.
  TPodcastTree one;
  one.AddRoot({sub, 0, 0});
  one.Select(one.Nodes().front().Id);
  PodcastUpdateClick(one, page);
  ASSERT_TRUE(PumpUntilIdle());

  Snap second = Look(sub);
  EXPECT_EQ(second.titles,
            (std::vector<std::string>{"First Light", "Second: Wind", "Third Bell", "Fourth Wall"}));
  // The deleted episode keeps its place in the list with state 4 and its task keeps number 3, so
  // the new episode becomes task 5. episodeQuan leaves the deleted one out: four items, three
  // counted.
  EXPECT_EQ(second.states, (std::vector<uint8_t>{2, 4, 2, 2}));
  EXPECT_EQ(second.episodeQuan, 3);
  EXPECT_EQ(second.tasks, 5);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    EXPECT_EQ(TaskAt(3)->State, StateValues::Deleted);
    EXPECT_EQ(TaskAt(5)->State, StateValues::Finished) << TaskAt(5)->StatusText;
    EXPECT_EQ(TaskAt(5)->FileName.substr(0, 11), "Fourth-Wall");
  }

  // The feeds read the same in feedparser.
  const std::string python = "/usr/bin/python3";
  // Comes after the download checks, so they have already run when Python or the module is absent.
  SQ_REQUIRE_SYSTEM_PART(sqtest::RunProgram({python, "-c", "import feedparser"}) == 0, "python3-feedparser");
  const std::string out = MakeTempDir("fp") + "/summary";
  ASSERT_EQ(sqtest::RunProgram({python, std::string(SQ_TEST_SUPPORT_DIR) + "/feed_summary.py", root + "/feed.xml"}, "",
                               out),
            0);
  PodcastFeedResult ours = ReadPodcastFeed("16", root + "/feed.xml", {});
  // Must match the script's output exactly: a channel line, then one line per item in feed order,
  // with fields split by tabs. A missing channel field becomes an empty string.
  std::string mine = "channel\t" + ours.EpisodeTitle.value_or("") + "\t" + ours.Comment.value_or("") + "\n";
  for (const auto& e : ours.NewPodcastItems)
    mine += "item\t" + e.ItemTitle + "\t" + e.ItemLink + "\t" + e.EnclosureURL + "\t" + e.EnclosureLength + "\t" +
            e.PubDateText + "\n";
  EXPECT_EQ(mine, ReadFile(out));
}

TEST_F(PodcastPeer, ScheduledCheckReadsTheFeedOnce) {
  SQ_REQUIRE_PEER(nginx_program, "nginx");
  const std::string root = MakeTempDir("www");
  ::mkdir((root + "/media").c_str(), 0755);
  sqtest::NginxPeer nginx(root, "types { application/rss+xml xml; audio/mpeg mp3; }\n");
  ASSERT_EQ(nginx.Start(), "");
  WriteFile(root + "/media/one.mp3", Audio('o'));
  WriteFile(root + "/feed.xml", Feed(nginx, {{"Only", "one.mp3", "Mon, 30 Nov 2026 08:00:00 GMT"}}));
  PodcastPropertyFields fields;
  PodcastPropertyForm form;
  ShowPodcastProperty(fields, form, TaskLocalNow());
  form.URL = nginx.Url("/feed.xml");
  // Only the schedule is set on this form, and the read is then triggered by the posted messages.
  form.Schedule = true;
  PodcastPropertyResult r = PodcastPropertyOk(fields, form, TaskLocalNow());
  ASSERT_TRUE(r.Close);
  CheckNewEpisodes = 0;
  // Two requests before the pump runs: the subscription is queued once.
  MainWindowQueue::Instance().PostMessage(WM_STARTSCHEDULEDPODCASTS, 0, 0);
  MainWindowQueue::Instance().PostMessage(WM_STARTSCHEDULEDPODCASTS, 0, 0);
  ASSERT_TRUE(PumpUntilIdle());
  Snap s = Look(r.TargetTaskNo);
  EXPECT_EQ(s.titles, std::vector<std::string>{"Only"}) << Log();
  EXPECT_EQ(s.states, std::vector<uint8_t>{2});
  // The subscription and its single episode. An episode added twice would show here as a third
  // task and above as a second title.
  EXPECT_EQ(s.tasks, 2);
}

}  // namespace
