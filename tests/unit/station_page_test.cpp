// The station page's commands over an in-memory tree: fill, selection, drag rules, delete,
// start record, favourites and the recordings list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/shell/main_window_globals.h"
#include "app/stations/station_page.h"
#include "fake_station_page.h"
#include "task_flow_fixture.h"
#include "tasks/language_texts.h"
#include "view/main_messages.h"

namespace {

using sqtest::FakeStationPage;
using Node = LiveBroadcastTree::Node;

// Runs the page commands against a fake page that records what they do. Stations live in the
// program's global entry list and recordings in its task table; tests change both through the
// helpers here, fill the tree, select nodes, then call a command as a click would.
class StationPageTest : public sqtest::TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    // Creates the built-in entries that the tests rely on: entry 1 is the "Live Broadcast Manager"
    // group and entry 2 the favourites group.
    MakeBuiltinLiveBroadcasts();
    SetStationPage(&page, &actions);
  }
  // The page and its actions are members of this fixture, so the global pointers to them are
  // cleared before they go away.
  void TearDown() override {
    SetStationPage(nullptr, nullptr);
    TaskFlowTest::TearDown();
  }

  // Appends an entry under the parent id and returns its entry number.
  int32_t Add(uint8_t kind, int32_t parentId, const std::string& name, const std::string& url = "") {
    // Kind 0 makes a group and kind 1 a station. A parent id of 0 puts the entry at the root.
    TLiveBroadcaseInfo e;
    e.LBKind = kind;
    e.LBParentID = parentId;
    // The id is one above the highest in use and is not the entry number. Parents and category
    // keys use ids, while the tree and the commands' checks use entry numbers, so convert with
    // Id().
    e.LBID = MaxLiveBroadcastId() + 1;
    e.LBName = name;
    e.LBURL = url;
    e.LBPimsQuan = 1;
    e.LBSaveFolder = DownloadFolder;
    e.LBStreamKind = 4;
    return AppendLiveBroadcast(e);
  }
  // Dereferences the lookup without a check, so the entry number must exist.
  static TLiveBroadcaseInfo& E(int32_t entryNo) { return *LiveBroadcast(entryNo); }
  static int32_t Id(int32_t entryNo) { return E(entryNo).LBID; }

  // Appends a recording task of a station in a state.
  int32_t Recording(int32_t entryNo, int32_t state) {
    // The category "!" plus the station's id is what ties a task to its station.
    EXPECT_TRUE(AddDownTask(
        {.Url = "http://127.0.0.1:1/live", .Category = "!" + std::to_string(Id(entryNo)), .Comment = "memo"}));
    // The new task is the last one, so the count is also its number.
    const int32_t n = DownTaskQuan.load();
    // Set directly, so a test can have a recording in any state without a real download.
    TaskAt(n)->State = state;
    E(entryNo).LBState = 0;  // as after the recording ended
    return n;
  }

  FakeStationPage page;
  StationPageActions actions;
};

TEST_F(StationPageTest, TreeShowsFavouritesFirstAndCopiesFavouriteStationsOfGroups) {
  const int32_t rock = Add(0, 1, "Rock");
  const int32_t a = Add(1, Id(rock), "A", "http://a/");
  const int32_t top = Add(1, 0, "Top", "http://top/");
  // Both stations are favourites, but only the one inside a group gets a copy below the favourites
  // node. The one at the root is already visible there and appears once.
  E(a).LBFavorite = 1;
  E(top).LBFavorite = 1;
  FillLiveBroadcastTree(page);
  // Favourites node (entry 2), then "Live Broadcast Manager"; the unnamed groups are left out.
  EXPECT_EQ(page.ChildrenText(nullptr), (std::vector<std::string>{"2", "1", std::to_string(top)}));
  // The star marks a favourite copy; the original stays in its group without one.
  EXPECT_EQ(page.ChildrenText(page.NodeOf(2)), (std::vector<std::string>{std::to_string(a) + "*"}));
  EXPECT_EQ(page.ChildrenText(page.NodeOf(rock)), (std::vector<std::string>{std::to_string(a)}));
  EXPECT_EQ(StationTreeImage(2), 9);
  EXPECT_EQ(StationTreeImage(rock), 0);
  EXPECT_EQ(StationTreeImage(a), 10);  // an MP3 stream
}

TEST_F(StationPageTest, RecordsColumnCountsNewRecordings) {
  const int32_t s = Add(1, 1, "S", "http://s/");
  struct Case { int32_t rec, fresh; const char* text; };
  // The new count appears in brackets only when it is above zero and the total is too: 12 with 1
  // new gives "12(1)", while a total of -2 shows as "0" and hides its 3 new ones.
  for (const Case& c : {Case{0, 0, "0"}, Case{-2, 3, "0"}, Case{12, 0, "12"}, Case{12, 1, "12(1)"}}) {
    E(s).LBRecQuan = c.rec;
    E(s).LBNewRecQuan = c.fresh;
    EXPECT_EQ(StationTreeCellText(s, 1), c.text) << c.rec << "/" << c.fresh;
  }
  EXPECT_EQ(StationTreeCellText(1, 1), "");  // a group
  // A station's hint has a URL line; the group's hint below ends after the comment.
  EXPECT_EQ(StationTreeHint(s), "Name: S\r\nComment: \r\nURL: http://s/");
  EXPECT_EQ(StationTreeHint(1), "Name: Live Broadcast Manager\r\nComment: ");
}

TEST_F(StationPageTest, SelectingAStationListsItsRecordingsAndSetsTheKey) {
  const int32_t s = Add(1, 1, "S", "http://s/");
  const int32_t other = Add(1, 1, "O", "http://o/");
  // The two recordings of this station have different states and another station's recording lies
  // between them. The list must hold both, in task order, and skip the other.
  const int32_t r1 = Recording(s, 2);
  Recording(other, 2);
  const int32_t r2 = Recording(s, 0);
  FillLiveBroadcastTree(page);

  page.Select({page.NodeOf(s)});
  LiveBroadcaseVSTChange(page);
  // The key has the same form as the category of the station's recordings.
  EXPECT_EQ(SelLiveBroadcaseKey, "!" + std::to_string(Id(s)));
  EXPECT_EQ(page.records, (std::vector<int32_t>{r1, r2}));
  EXPECT_TRUE(page.IsEnabled("TButDeleteLive"));
  // The jump to the original is only for a favourite copy, and this node is the original.
  EXPECT_FALSE(page.IsEnabled("PMenuGotoLiveBroadcastNode"));

  // A built-in group: key set, empty list, not deletable.
  page.Select({page.NodeOf(1)});
  LiveBroadcaseVSTChange(page);
  EXPECT_TRUE(page.records.empty());
  EXPECT_FALSE(page.IsEnabled("TButDeleteLive"));

  // Several nodes: no key; deletable unless one of the first two roots is among them.
  page.Select({page.NodeOf(s), page.NodeOf(other)});
  LiveBroadcaseVSTChange(page);
  EXPECT_EQ(SelLiveBroadcaseKey, "");
  EXPECT_TRUE(page.IsEnabled("TButDeleteLive"));
  // One built-in group in the selection is enough to switch deleting off for all of it.
  page.Select({page.NodeOf(s), page.NodeOf(1)});
  LiveBroadcaseVSTChange(page);
  EXPECT_FALSE(page.IsEnabled("TButDeleteLive"));
}

TEST_F(StationPageTest, DeleteAskesThenMarksStationAndItsFinishedRecordings) {
  const int32_t s = Add(1, 1, "S", "http://s/");
  const int32_t done = Recording(s, StateValues::Finished);
  const int32_t failed = Recording(s, StateValues::Error);
  // Read after both recordings were added, so the check below can expect exactly two fewer.
  const int32_t added = AddedTaskQuan.load();
  FillLiveBroadcastTree(page);

  // The user answers no first, and the station must stay untouched.
  page.answer = false;
  page.Select({page.NodeOf(s)});
  TButDeleteLiveClick(page);
  EXPECT_EQ(E(s).LBState, 0);

  page.answer = true;
  page.Select({page.NodeOf(s)});
  TButDeleteLiveClick(page);
  EXPECT_EQ(page.questions.back(), TxtMainAreYouSureToDelete);
  // Deleting only marks: the entry stays in the list with state 3, which is why it can still be
  // read here.
  EXPECT_EQ(E(s).LBState, 3);
  EXPECT_EQ(TaskAt(done)->State, StateValues::Deleted);
  EXPECT_EQ(TaskAt(failed)->State, StateValues::Deleted);
  // The finished and the failed recording both leave the count of added tasks.
  EXPECT_EQ(AddedTaskQuan.load(), added - 2);
  EXPECT_EQ(page.NodeOf(s), nullptr);  // the tree was filled again

  // A single built-in entry is refused with a message and no question.
  page.questions.clear();
  page.Select({page.NodeOf(1)});
  // The refusal comes before the question, so the user is not asked about something that cannot be
  // done.
  TButDeleteLiveClick(page);
  EXPECT_EQ(page.messages.back(), TxtMainCanNotDeleteTheGroup);
  EXPECT_TRUE(page.questions.empty());
}

TEST_F(StationPageTest, DeletingAGroupMovesRunningRecordingsOutButARecordingStationAloneStays) {
  const int32_t g = Add(0, 1, "G");
  const int32_t s = Add(1, Id(g), "S", "http://s/");
  const int32_t run = Recording(s, StateValues::Running);
  // State 1 marks the station as recording. It has to be set after Recording(), which resets the
  // state to 0.
  E(s).LBState = 1;
  FillLiveBroadcastTree(page);

  page.Select({page.NodeOf(s)});
  TButDeleteLiveClick(page);
  EXPECT_EQ(E(s).LBState, 1);  // recording: left as it is
  EXPECT_EQ(TaskAt(run)->CategoryKey, "!" + std::to_string(Id(s)));

  page.Select({page.NodeOf(g)});
  // Deleting the group takes the station along even while it records. The task keeps running, but
  // its key would name a deleted station, so it moves to "DOWNLOADED" and a line is added below
  // its old comment.
  TButDeleteLiveClick(page);
  EXPECT_EQ(E(g).LBState, 3);
  EXPECT_EQ(E(s).LBState, 3);
  EXPECT_EQ(TaskAt(run)->State, StateValues::Running);
  EXPECT_EQ(TaskAt(run)->CategoryKey, "DOWNLOADED");
  EXPECT_EQ(TaskAt(run)->Comment, std::string("memo\r\n") + StationGroupDeletedLine);
}

TEST_F(StationPageTest, FavouriteCopyDeleteOnlyClearsTheFlag) {
  const int32_t g = Add(0, 1, "G");
  const int32_t s = Add(1, Id(g), "S", "http://s/");
  E(s).LBFavorite = 1;
  FillLiveBroadcastTree(page);
  // The second argument asks for the copy below the favourites node, not the station's own node.
  page.Select({page.NodeOf(s, true)});
  TButDeleteLiveClick(page);
  EXPECT_EQ(E(s).LBFavorite, 0);
  EXPECT_EQ(E(s).LBState, 0);
  // With the flag cleared, the refilled tree has no copy any more, while the station itself keeps
  // state 0.
  EXPECT_EQ(page.NodeOf(s, true), nullptr);
}

TEST_F(StationPageTest, StartRecordQueuesOneRecordingPerSelectedStation) {
  const int32_t a = Add(1, 1, "A", "http://127.0.0.1:1/a");
  const int32_t b = Add(1, 1, "B", "http://127.0.0.1:1/b");
  const int32_t bad = Add(1, 1, "Bad", "gopher://x/");
  const int32_t g = Add(0, 1, "G");
  FillLiveBroadcastTree(page);
  // The address that cannot be recorded and the group stand between the two good stations, which
  // shows that they are passed over without ending the command.
  page.Select({page.NodeOf(a), page.NodeOf(bad), page.NodeOf(g), page.NodeOf(b)});
  TButtStartRecordClick(page);

  ASSERT_EQ(DownTaskQuan.load(), 2);
  // Tasks are queued in the order of the selection, so a is task 1 and b is task 2.
  EXPECT_EQ(TaskAt(1)->CategoryKey, "!" + std::to_string(Id(a)));
  EXPECT_EQ(TaskAt(1)->SourceURL, "http://127.0.0.1:1/a");
  EXPECT_EQ(TaskAt(2)->CategoryKey, "!" + std::to_string(Id(b)));
  // Queuing raises all three counters by one and puts the station in state 5, waiting for its
  // recording to begin.
  for (int32_t s : {a, b}) {
    EXPECT_EQ(E(s).LBRecQuan, 1);
    EXPECT_EQ(E(s).LBNewRecQuan, 1);
    EXPECT_EQ(E(s).LBRecTotal, 1);
    EXPECT_EQ(E(s).LBState, 5);
  }
  EXPECT_EQ(E(bad).LBRecQuan, 0);
  // One repaint serves the whole command, not one for each station.
  EXPECT_EQ(page.treeRepaints, 1);
}

TEST_F(StationPageTest, StartRecordWithABrokenRuleStopsTheWholeCommand) {
  const int32_t ruled = Add(1, 1, "R", "http://127.0.0.1:1/r");
  E(ruled).LBRuleOn = 1;
  // The address made from this rule starts with "nothing-", which is no usable URL.
  E(ruled).LBRulePrefix = "nothing-";
  const int32_t later = Add(1, 1, "L", "http://127.0.0.1:1/l");
  const int32_t dated = Add(1, 1, "D", "http://127.0.0.1:1/d");
  E(dated).LBRuleOn = 1;
  E(dated).LBRulePrefix = "http://127.0.0.1:1/show_";
  E(dated).LBRulePart1 = {0, 4, ""};
  E(dated).LBRuleSuffix = ".mp3";
  FillLiveBroadcastTree(page);

  // The order matters: the first station is queued before the broken rule is met, and the one
  // after it is never reached. What was queued stays, so one task remains.
  page.Select({page.NodeOf(dated), page.NodeOf(ruled), page.NodeOf(later)});
  TButtStartRecordClick(page);
  ASSERT_EQ(DownTaskQuan.load(), 1);
  // Only the start is compared, so the test does not depend on the day it runs.
  EXPECT_EQ(TaskAt(1)->SourceURL.rfind("http://127.0.0.1:1/show_20", 0), 0u) << TaskAt(1)->SourceURL;
  EXPECT_EQ(page.messages, (std::vector<std::string>{TxtMainCanNotGenerateCorrectURLPlease}));
}

TEST_F(StationPageTest, FavouritesAreAddedOnceAndTheCopyLeadsBack) {
  const int32_t g = Add(0, 1, "G");
  const int32_t s = Add(1, Id(g), "S", "http://s/");
  FillLiveBroadcastTree(page);
  // The group in the selection is ignored, hence the "1" in the message.
  page.Select({page.NodeOf(s), page.NodeOf(g)});
  PMAddtoFavoriteBroadcastsClick(page);
  // The second call finds the flag already set and adds neither a copy nor another message.
  PMAddtoFavoriteBroadcastsClick(page);
  EXPECT_EQ(page.ChildrenText(page.NodeOf(2)), (std::vector<std::string>{std::to_string(s) + "*"}));
  EXPECT_EQ(page.messages, (std::vector<std::string>{"1 " + TxtMainLiveBroadcastSHaveAddedTo}));

  // Dropping it on the favourites group again adds nothing either.
  page.Select({page.NodeOf(s)});
  LiveBroadcaseVSTDragDrop(page, page.NodeOf(2), TAttachMode::AddChildLast, TDropEffect::Move);
  EXPECT_EQ(page.ChildrenText(page.NodeOf(2)).size(), 1u);

  page.Select({page.NodeOf(s, true)});
  LiveBroadcaseVSTChange(page);
  EXPECT_TRUE(page.IsEnabled("PMenuGotoLiveBroadcastNode"));
  // From the copy, the command moves the selection to the station's own node in its group.
  PMenuGotoLiveBroadcastNodeClick(page);
  EXPECT_EQ(page.SelectedNodes(), (std::vector<Node>{page.NodeOf(s)}));
}

TEST_F(StationPageTest, DraggingMovesEntriesIntoGroupsButNeverIntoThemselves) {
  const int32_t outer = Add(0, 1, "Outer");
  const int32_t inner = Add(0, Id(outer), "Inner");
  const int32_t s = Add(1, 1, "S", "http://s/");
  const int32_t t = Add(1, 1, "T", "http://t/");
  FillLiveBroadcastTree(page);

  struct Refused { int32_t dragged, target; };
  // A group dropped on itself or on a group inside it would cut that branch off from the root.
  for (const Refused& r : {Refused{outer, outer}, Refused{outer, inner}}) {
    page.Select({page.NodeOf(r.dragged)});
    EXPECT_FALSE(LiveBroadcaseVSTDragOver(page, page.NodeOf(r.target))) << r.dragged << "->" << r.target;
    // The drop is tried even though the drag was refused, because it has to hold the rule by
    // itself.
    LiveBroadcaseVSTDragDrop(page, page.NodeOf(r.target), TAttachMode::AddChildLast, TDropEffect::Move);
    EXPECT_EQ(E(outer).LBParentID, 1);
  }

  // Ctrl (copy) does nothing; a station target does nothing; a favourite copy is no target.
  page.Select({page.NodeOf(s)});
  LiveBroadcaseVSTDragDrop(page, page.NodeOf(inner), TAttachMode::AddChildLast, TDropEffect::Copy);
  LiveBroadcaseVSTDragDrop(page, page.NodeOf(t), TAttachMode::AddChildLast, TDropEffect::Move);
  EXPECT_EQ(E(s).LBParentID, 1);

  // A drag that holds a group above the target is refused as a whole.
  page.Select({page.NodeOf(s), page.NodeOf(outer)});
  // The station alone could move, as the next drop shows, but the outer group is above the target,
  // so neither entry moves.
  LiveBroadcaseVSTDragDrop(page, page.NodeOf(inner), TAttachMode::AddChildLast, TDropEffect::Move);
  EXPECT_EQ(E(s).LBParentID, 1);
  EXPECT_EQ(E(outer).LBParentID, 1);
  page.Select({page.NodeOf(s)});
  LiveBroadcaseVSTDragDrop(page, page.NodeOf(inner), TAttachMode::AddChildLast, TDropEffect::Move);
  // The parent is stored as the group's id, not its entry number.
  EXPECT_EQ(E(s).LBParentID, Id(inner));
  EXPECT_EQ(page.ChildrenText(page.NodeOf(inner)), (std::vector<std::string>{std::to_string(s)}));

  // Dropped below a group the node lands beside it, the entry inside it.
  page.Select({page.NodeOf(t)});
  LiveBroadcaseVSTDragDrop(page, page.NodeOf(outer), TAttachMode::InsertAfter, TDropEffect::Link);
  EXPECT_EQ(E(t).LBParentID, Id(outer));
  // Filling the tree again builds it from the entries, so the node now shows up inside the group,
  // where its parent id puts it.
  FillLiveBroadcastTree(page);
  EXPECT_EQ(page.ChildrenText(page.NodeOf(outer)),
            (std::vector<std::string>{std::to_string(inner), std::to_string(t)}));
}

TEST_F(StationPageTest, RecordingCommandsStopAndDeleteByState) {
  const int32_t s = Add(1, 1, "S", "http://s/");
  const int32_t run = Recording(s, StateValues::Running);
  const int32_t done = Recording(s, StateValues::Finished);
  // Set by hand so that the count after the deletion can be checked: 2 becomes 1.
  E(s).LBRecQuan = 2;
  E(s).LBRecTotal = 2;
  FillLiveBroadcastTree(page);
  page.Select({page.NodeOf(s)});
  LiveBroadcaseVSTChange(page);

  page.selectedRecords = {done};
  ButtLiveStopClick(page);
  // A finished recording has nothing to stop, so no message is posted.
  EXPECT_TRUE(Posted(WM_STOPDOWNTHREAD).empty());
  page.selectedRecords = {run};
  ButtLiveStopClick(page);
  // The command marks the task as stopped by the user and posts the task number; the state is not
  // changed here.
  EXPECT_EQ(TaskAt(run)->UserStopped, 1);
  ASSERT_EQ(Posted(WM_STOPDOWNTHREAD).size(), 1u);
  EXPECT_EQ(Posted(WM_STOPDOWNTHREAD)[0].WParam, run);
  EXPECT_EQ(Posted(WM_STOPDOWNTHREAD)[0].LParam, 0);

  PMLBRecordsVSTPopup(page);
  EXPECT_TRUE(page.IsEnabled("PMenuGotodownloadcategory"));
  // Going to the download category needs a single target, so two selected rows switch it off.
  page.selectedRecords = {run, done};
  PMLBRecordsVSTPopup(page);
  EXPECT_FALSE(page.IsEnabled("PMenuGotodownloadcategory"));

  // Both rows go; only the finished task is deleted and counted out.
  PMLBRecordsVST_DeleteClick(page);
  EXPECT_TRUE(page.records.empty());
  EXPECT_EQ(TaskAt(run)->State, StateValues::Running);
  EXPECT_EQ(TaskAt(done)->State, StateValues::Deleted);
  EXPECT_EQ(E(s).LBRecQuan, 1);
  EXPECT_EQ(E(s).LBRecTotal, 1);
}

TEST_F(StationPageTest, RecordingListTexts) {
  TStationRecordSnapshot t;
  t.Valid = true;
  t.LocalPath = "/music/show.mp3";
  t.TotalSize = 1536;
  t.UrlProtocol = 0;
  t.RedirectProtocol = -1;
  t.HttpStreamMode = 1;
  t.Duration = 65000;
  t.BytesReceived = 1536;
  t.Percent = 40;
  t.ElapsedSecs = 3725;
  t.RunningPimsQuan = 1;
  t.PimsQuan = 2;
  // The cells need a station's key: after it is cleared further down, the same record gives no
  // text.
  SelLiveBroadcaseKey = "!11";
  EXPECT_EQ(StationRecordCellText(t, 1), "show.mp3");
  // 1536 / 1024 = 1.5.
  EXPECT_EQ(StationRecordCellText(t, 2), "1.5K");
  // The duration is in milliseconds: 65000 gives 65 s.
  EXPECT_EQ(StationRecordCellText(t, 3), "65 s");
  EXPECT_EQ(StationRecordCellText(t, 4), "1536 (40%)");
  EXPECT_EQ(StationRecordCellText(t, 6), "");  // not running
  // 3725 = 1*3600 + 2*60 + 5, written without leading zeros.
  EXPECT_EQ(StationRecordCellText(t, 7), "1:2:5");
  EXPECT_EQ(StationRecordCellText(t, 10), "1/2");
  t.IsLive = 1;
  // A live stream has no final size to take a percentage of, so fixed text replaces the byte
  // count.
  EXPECT_EQ(StationRecordCellText(t, 4), "Live Broadcast");
  EXPECT_EQ(StationRecordCellText(t, 8), "");
  SelLiveBroadcaseKey.clear();
  EXPECT_EQ(StationRecordCellText(t, 1), "");

  struct Size { int64_t bytes; const char* text; };
  // The unit changes exactly at 1048576. One byte less is still counted in K and rounds up to
  // "1024.0K". The cast keeps 3 << 30 from overflowing a 32-bit int.
  for (const Size& c : {Size{0, "0"}, Size{1023, "1023B"}, Size{1048575, "1024.0K"},
                        Size{1048576, "1.0M"}, Size{int64_t(3) << 30, "3.0G"}})
    EXPECT_EQ(CompactSizeText(c.bytes), c.text) << c.bytes;

  // Folders have their own images: state 1 gives 5 for a file and 50 for a folder. An expanded
  // folder in state 0 gives 13, a closed one 12. State 4 has no image, hence -1.
  struct Image { int32_t state; int32_t folder; bool expanded; int32_t image; };
  for (const Image& c : {Image{0, 0, false, 9}, Image{1, 0, false, 5}, Image{2, 0, false, 8},
                         Image{3, 0, false, 4}, Image{6, 0, false, 30}, Image{4, 0, false, -1},
                         Image{10, 1, true, 14}, Image{1, 1, false, 50}, Image{3, 1, false, 49},
                         Image{0, 1, true, 13}, Image{0, 1, false, 12}}) {
    TStationRecordSnapshot r;
    r.Valid = true;
    r.State = c.state;
    r.IsFolder = c.folder;
    EXPECT_EQ(StationRecordImage(r, c.expanded), c.image) << c.state << "/" << c.folder;
  }
}

TEST_F(StationPageTest, DownloadListItemsAndBranchesFindTheStation) {
  const int32_t s = Add(1, 1, "S", "http://s/");
  const int32_t rec = Recording(s, StateValues::Stopped);
  // A plain download: its category has no "!" and names no station, so the station lookups below
  // must turn it down.
  ASSERT_TRUE(AddDownTask({.Url = "http://radio.example:8000/live", .Category = "30"}));
  const int32_t plain = DownTaskQuan.load();
  FillLiveBroadcastTree(page);

  std::string presetName, presetUrl;
  // The preset is caught here instead of opening a dialog. The suggested name is the host without
  // its port.
  actions.OpenStationDialogPreset = [&](const std::string& n, const std::string& u) {
    presetName = n;
    presetUrl = u;
  };
  PMAddtoLiveBroadcastmanagerClick(plain, actions);
  EXPECT_EQ(presetName, "radio.example");
  EXPECT_EQ(presetUrl, "http://radio.example:8000/live");

  int fronts = 0;
  actions.BringPageToFront = [&] { ++fronts; };
  // With the station module hidden the command returns a text to show and must not raise the page.
  DispLiveManagerModule = false;
  EXPECT_EQ(PMenuGototheiteminLBMClick(rec), StationModuleHiddenText);
  EXPECT_EQ(fronts, 0);
  DispLiveManagerModule = true;
  // Now the page is raised once, the station's node is selected and the recording's row is
  // selected in its list.
  EXPECT_EQ(PMenuGototheiteminLBMClick(rec), "");
  EXPECT_EQ(fronts, 1);
  EXPECT_EQ(page.SelectedNodes(), (std::vector<Node>{page.NodeOf(s)}));
  EXPECT_EQ(page.selectedRecords, (std::vector<int32_t>{rec}));
  EXPECT_FALSE(GoToStationRecording(plain));
  EXPECT_TRUE(GoToStationRecording(rec));

  EXPECT_TRUE(StationRecordingQueued(rec));
  EXPECT_FALSE(StationRecordingQueued(plain));
  EXPECT_EQ(E(s).LBNewRecQuan, 1);
  EXPECT_EQ(E(s).LBRecTotal, 1);
  // State 5 is what queuing leaves behind; taking the recording out of the queue must return the
  // station to 0.
  E(s).LBState = 5;
  EXPECT_TRUE(StationRecordingUnqueued(rec));
  EXPECT_EQ(E(s).LBState, 0);
}

}  // namespace
