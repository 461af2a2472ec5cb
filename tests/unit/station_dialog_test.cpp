// The station properties dialog's logic: fill, checks, write-back, schedule text, rule
// preview, field clean-ups and "Save as default"; and the group, search, recorded-file and
// log windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/stations/station_dialog.h"
#include "app/stations/station_windows.h"
#include "fake_station_page.h"
#include "platform/ini_profile_file.h"
#include "task_flow_fixture.h"
#include "tasks/language_texts.h"
#include "tasks/task_queues.h"
#include "tasks/url_parse.h"

namespace {

using sqtest::FakeStationPage;

// Tuesday, 5 March 2024, 19:30.
const TLocalNow kNow{2024, 3, 5, 19, 30, 2};

// Fixture for the dialogs that edit the station table. Each test starts from the built-in entries,
// a fake tree page filled from them and an empty list of today's recordings, so expected entry
// numbers can be counted from a known table.
class StationDialogTest : public sqtest::TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    // The table has to be built before the tree, because the page gets its nodes from the entries
    // present at the time of the fill.
    MakeBuiltinLiveBroadcasts();
    FillLiveBroadcastTree(page);
    LiveTodaySchedule.Clear();
  }
  // Entry numbers count from 1. The pointer is dereferenced unchecked, so a test must pass the
  // number of an existing entry.
  static TLiveBroadcaseInfo& E(int32_t entryNo) { return *LiveBroadcast(entryNo); }

  // Add mode shown and filled with a valid station.
  TStationForm Filled(const std::string& url = "http://127.0.0.1:1/live") {
    // A fresh state means add mode and drops what an earlier dialog in the same test left behind,
    // such as EditMode or PrevStreamKind. The presets must be in place before StationFormShow,
    // which copies them into the form.
    state = TStationDialogState{};
    state.PresetName = "Name";
    state.PresetURL = url;
    TStationForm f;
    StationFormShow(f, state, kNow);
    // Times are minutes since midnight, so 20 * 60 is stored as "20:00:00". The end lies after the
    // start because a same-day recording is refused otherwise.
    f.StartMinutes = 20 * 60;
    f.EndMinutes = 22 * 60;
    return f;
  }

  FakeStationPage page;
  TStationDialogState state;
};

TEST_F(StationDialogTest, AddModeShowsTheDefaults) {
  // These are program-wide defaults that StationFormShow reads, so they must be set before Filled
  // runs.
  DefaultPimsQuan = 3;
  SplitTagSongs = true;
  Defaultauthentication = 1;
  DefaultAuthName = "me";
  const TStationForm f = Filled("mms://127.0.0.1/live");
  EXPECT_EQ(f.Name, "Name");
  EXPECT_EQ(f.StreamKind, 1);  // from the address
  EXPECT_EQ(f.SaveFolder, DownloadFolder + "LiveBroadcast/");
  EXPECT_EQ(f.PimsQuan, 3);
  EXPECT_TRUE(f.SplitTagSongs);
  EXPECT_TRUE(f.Login);
  EXPECT_EQ(f.User, "me");
  EXPECT_EQ(f.Week, (std::array<bool, 7>{true, true, true, true, true, true, true}));
  EXPECT_EQ(f.RulePattern, "YYYYMMDD");
  EXPECT_EQ(f.RulePreview, "");  // no prefix
  // Packs the date into one number to compare it at once: 2024 * 10000 + 3 * 100 + 5 = 20240305.
  EXPECT_EQ(f.OnceYear * 10000 + f.OnceMonth * 100 + f.OnceDay, 20240305);
}

TEST_F(StationDialogTest, OkChecksInOrderAndKeepsTheDialogOpen) {
  struct Case {
    const char* what;
    std::function<void(TStationForm&)> change;
    std::string message;
    std::string focus;
  };
  // Each case spoils one part of a valid form, so the message and the focused field can be put
  // down to that part. A bad rule prefix gives the same text as a bad address and differs only in
  // the focus; a name of blanks counts as empty; equal start and end times are already refused on
  // the same day.
  const std::vector<Case> cases = {
      {"address", [](TStationForm& f) { f.Url = "nothing"; }, UrlProtocolErrorText, "LiveBroadcaseLocation"},
      {"rule", [](TStationForm& f) { f.RuleOn = true; f.RulePrefix = "x"; }, UrlProtocolErrorText,
       "LiveBroadcaseLocationRule1"},
      {"name", [](TStationForm& f) { f.Name = "   "; }, TxtStaPleaseInputName, "LiveBroadcaseName"},
      {"same day", [](TStationForm& f) { f.EndMinutes = f.StartMinutes; }, EndBeforeStartText,
       "SchedulerEndTimer"},
  };
  for (const Case& c : cases) {
    TStationForm f = Filled();
    c.change(f);
    const TStationOkResult r = StationFormOk(f, state, &page, kNow);
    EXPECT_FALSE(r.Closed) << c.what;
    EXPECT_EQ(r.Message, c.message) << c.what;
    EXPECT_EQ(r.Focus, c.focus) << c.what;
  }
  // The refused attempts appended nothing: the table still holds its 11 built-in entries.
  EXPECT_EQ(LiveBroadcaseQuan(), 11);

  // The next day accepts any times.
  TStationForm f = Filled();
  // Minute 60 is 01:00, earlier than the 20:00 start, and is accepted because EndDay 1 moves the
  // end to the following day.
  f.EndMinutes = 60;
  f.EndDay = 1;
  EXPECT_TRUE(StationFormOk(f, state, &page, kNow).Closed);

  // An empty table (program start) refuses adds.
  ResizeLiveBroadcasts(0);
  // A second page is needed here, since the fixture's page still shows nodes of entries that the
  // resize has just removed.
  FakeStationPage empty;
  FillLiveBroadcastTree(empty);
  f = Filled();
  EXPECT_EQ(StationFormOk(f, state, &empty, kNow).Message, CanNotCreateGroupText);
  EXPECT_EQ(LiveBroadcaseQuan(), 0);
}

TEST_F(StationDialogTest, AddFilesTheStationBesideTheSelectedOneAndSelectsIt) {
  // Ids are never given twice in one run: the next one follows the highest ever taken.
  const int32_t nextId = MaxLiveBroadcastId() + 1;
  // The exact id depends on which tests ran earlier in the same process, so a lower bound is
  // checked here and the later checks are relative to nextId.
  EXPECT_GE(nextId, 11);
  TStationForm f = Filled();
  ASSERT_TRUE(StationFormOk(f, state, &page, kNow).Closed);
  const int32_t first = LiveBroadcaseQuan();
  EXPECT_EQ(E(first).LBParentID, 1);
  EXPECT_EQ(E(first).LBKind, 1);
  EXPECT_EQ(E(first).LBID, nextId);
  EXPECT_EQ(page.SelectedNodes().size(), 1u);
  EXPECT_EQ(page.GetNodeData(page.SelectedNodes()[0]).EntryNo, first);

  // A group of its own, then a station added while a station of it is selected.
  TLiveBroadcaseInfo g;
  g.LBKind = 0;
  g.LBParentID = 1;
  g.LBID = MaxLiveBroadcastId() + 1;
  g.LBName = "G";
  const int32_t group = AppendLiveBroadcast(g);
  // Parents are linked by LBID, not by entry number. Writing the field directly does not move the
  // node, so the tree is filled again before the station's node is looked up and selected.
  E(first).LBParentID = g.LBID;
  FillLiveBroadcastTree(page);
  page.Select({page.NodeOf(first)});
  f = Filled();
  ASSERT_TRUE(StationFormOk(f, state, &page, kNow).Closed);
  const int32_t second = LiveBroadcaseQuan();
  EXPECT_EQ(E(second).LBParentID, g.LBID);
  // The fake page lists child nodes by their entry numbers, so this checks both the parent and the
  // order: the new station comes after the selected one.
  EXPECT_EQ(page.ChildrenText(page.NodeOf(group)),
            (std::vector<std::string>{std::to_string(first), std::to_string(second)}));
}

TEST_F(StationDialogTest, SavedFieldsAndTheirCleanUps) {
  TStationForm f = Filled();
  f.Name = "  My Station ";
  f.PimsQuan = 20;
  // Separators and control characters are dropped while dots stay, which leaves
  // "..subevilname.mp3": one plain name that cannot lead into another folder.
  f.FileName = "../sub/evil\x01name.mp3";
  // Parts that are ".." are removed, not resolved, so the result is rec/x under the download
  // folder and does not climb out of it.
  f.SaveFolder = "rec/../../x";
  f.ScheMode = 2;
  // Index 0 is Monday in the schedule text, giving Mon Wed Fri. Index 1 is off and index 2 is on,
  // so the empty list expected below relies on DayOfWeekConstants being false.
  f.Week = {true, false, true, false, true, false, false};
  ASSERT_TRUE(StationFormOk(f, state, &page, kNow).Closed);
  const TLiveBroadcaseInfo& e = E(LiveBroadcaseQuan());
  EXPECT_EQ(e.LBName, "My Station");
  EXPECT_EQ(e.LBPimsQuan, 8);
  EXPECT_EQ(e.LBFileName, "..subevilname.mp3");
  EXPECT_EQ(e.LBSaveFolder, DownloadFolder + "rec/x/");
  EXPECT_EQ(e.LBStartTime, "20:00:00");
  EXPECT_EQ(e.LBScheText, "Repeating Mon Wed Fri From 20:00 To 22:00");
  // Tuesday: not due.
  EXPECT_TRUE(LiveTodaySchedule.Empty());

  struct Folder { const char* typed; std::string stored; };
  // An empty folder stays empty, an absolute path keeps its root and a relative one goes under
  // DownloadFolder. Dot parts and forbidden characters disappear, and any result that is not empty
  // ends in a slash.
  for (const Folder& c : {Folder{"", ""}, Folder{"/data/rec", "/data/rec/"},
                          Folder{"/data/../etc/./x", "/data/etc/x/"}, Folder{"rec", DownloadFolder + "rec/"},
                          Folder{"..", DownloadFolder}, Folder{"/a\x02*b?/c", "/ab/c/"}})
    EXPECT_EQ(StationSaveFolder(c.typed), c.stored) << c.typed;
  // Unlike StationSaveFolder with empty text, the clean-up of the edit field turns blank text into
  // the download folder.
  EXPECT_EQ(CleanStationFolderText("  "), DownloadFolder);
  for (const char* name : {"..", ".", "/", "a/b:c*d?e\"f<g>h|i\\j"})
    EXPECT_EQ(CleanStationFileName(name).find_first_of("/\\:*?\"<>|"), std::string::npos) << name;
  EXPECT_EQ(CleanStationFileName(".."), "");
  EXPECT_EQ(ClampStationConnections(0), 1);
  EXPECT_EQ(ClampStationConnections(9), 8);
}

TEST_F(StationDialogTest, ScheduleTexts) {
  TLiveBroadcaseInfo e;
  e.LBStartTime = "20:00:00";
  e.LBEndTime = "01:00:00";
  e.LBOnceDate = "20240305";
  e.LBEndDayOffset = 1;
  e.LBScheMode = 1;
  EXPECT_EQ(BuildScheduleText(e), "Record Once On Mar, 05 2024 From 20:00 To Next Day 01:00");
  // Month 13 has no name, so its place in the text stays empty and the comma remains; the text is
  // still built.
  e.LBOnceDate = "20241305";
  // The offset counts days after the start day, which is itself the first, so 1 reads "Next Day"
  // and 6 reads "Seventh Day".
  e.LBEndDayOffset = 6;
  EXPECT_EQ(BuildScheduleText(e), "Record Once On , 05 2024 From 20:00 To Seventh Day 01:00");
  e.LBScheMode = 2;
  e.LBEndDayOffset = 0;
  e.LBScheWeek = {0, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(BuildScheduleText(e), "Repeating Sat Sun From 20:00 To 01:00");
  e.LBScheMode = 0;
  EXPECT_EQ(BuildScheduleText(e), "");
}

TEST_F(StationDialogTest, DueTodayFollowsTheFirstDayOfTheWeek) {
  // Tuesday: Sunday-first picks the Tuesday switch, Monday-first the Wednesday switch.
  const std::array<uint8_t, 7> tuesday{0, 1, 0, 0, 0, 0, 0};
  const std::array<uint8_t, 7> wednesday{0, 0, 1, 0, 0, 0, 0};
  // With false, Tuesday reads index 1 of the week switches; with true it reads index 2. The
  // setting is global, so it is put back to false before the dialog part below.
  DayOfWeekConstants = false;
  EXPECT_TRUE(StationDueToday(2, "", tuesday, kNow));
  EXPECT_FALSE(StationDueToday(2, "", wednesday, kNow));
  DayOfWeekConstants = true;
  EXPECT_TRUE(StationDueToday(2, "", wednesday, kNow));
  // Mode 1 compares the date with today and ignores the week switches, here all off. Mode 0 has no
  // schedule and is not due even on a matching date.
  EXPECT_TRUE(StationDueToday(1, "20240305", {}, kNow));
  EXPECT_FALSE(StationDueToday(1, "20240306", {}, kNow));
  EXPECT_FALSE(StationDueToday(0, "20240305", tuesday, kNow));

  // Saved as due, then edited to another day: the entry leaves the list.
  DayOfWeekConstants = false;
  TStationForm f = Filled();
  f.ScheMode = 1;
  ASSERT_TRUE(StationFormOk(f, state, &page, kNow).Closed);
  // The list of today's recordings holds entry numbers as text.
  const std::string key = std::to_string(LiveBroadcaseQuan());
  EXPECT_EQ(LiveTodaySchedule.Snapshot(), (std::vector<std::string>{key}));
  // Edit mode and index must be set before StationFormShow, which then loads the saved entry.
  // Changing the day afterwards makes OK update that entry and take its key off the list.
  state.EditMode = 1;
  state.EditIndex = LiveBroadcaseQuan();
  StationFormShow(f, state, kNow);
  f.OnceDay = 6;
  ASSERT_TRUE(StationFormOk(f, state, &page, kNow).Closed);
  EXPECT_TRUE(LiveTodaySchedule.Empty());
  EXPECT_EQ(E(state.EditIndex).LBOnceDate, "20240306");
}

TEST_F(StationDialogTest, RulePreviewAndStreamKindChecks) {
  TStationForm f = Filled();
  f.RulePrefix = "http://radio/show_";
  // A part is a kind, a length and a separator; kinds 0, 1 and 2 are year, month and day. The
  // preview joins the prefix, "2024-", "03-", "05" and the suffix.
  f.RuleParts = {TLBRulePart{0, 4, "-"}, TLBRulePart{1, 2, "-"}, TLBRulePart{2, 2, ""}};
  f.RuleSuffix = ".mp3";
  RefreshRulePreview(f, state, kNow);
  EXPECT_EQ(f.RulePreview, "http://radio/show_2024-03-05.mp3");
  // The offset leaves no trace in the expected text: one day from 5 March is still March 2024, and
  // the day part is replaced on the next line.
  f.RuleDayOffset = 1;
  f.RuleParts[2] = TLBRulePart{3, 0, "_x"};  // "[Empty]" still adds its separator; length 0 becomes 1
  RefreshRulePreview(f, state, kNow);
  EXPECT_EQ(f.RulePattern, "YYYY-MM-_x");
  EXPECT_EQ(f.RulePreview, "http://radio/show_2024-03-_x.mp3");
  // With PreviewReady at 0 a refresh leaves the preview as it was, so it still ends in .mp3 after
  // the suffix changed.
  state.PreviewReady = 0;
  f.RuleSuffix = ".ogg";
  RefreshRulePreview(f, state, kNow);
  EXPECT_EQ(f.RulePreview, "http://radio/show_2024-03-_x.mp3");

  // Stream kinds: general needs HTTP/FTP, MP3 streaming needs HTTP.
  f.Url = "mms://host/x";
  // A refused kind is set back to PrevStreamKind, so this must hold the last accepted kind; an
  // accepted one, such as 2 below, replaces it.
  state.PrevStreamKind = 1;
  f.StreamKind = 0;
  EXPECT_EQ(DownloadStreamFlagChange(f, state), TxtAddErrorThisURLCanNotSelectGeneral);
  EXPECT_EQ(f.StreamKind, 1);
  f.StreamKind = 4;
  EXPECT_EQ(DownloadStreamFlagChange(f, state), TxtAddErrorThisURLCanNotSelectSHOUTcast);
  EXPECT_EQ(f.StreamKind, 1);
  f.StreamKind = 2;
  EXPECT_EQ(DownloadStreamFlagChange(f, state), "");
  EXPECT_EQ(state.PrevStreamKind, 2);
  EXPECT_EQ(PageChangeRefusal(f), "");
  f.Url = "";
  EXPECT_EQ(PageChangeRefusal(f), UrlProtocolErrorText);

  // Typing an address fills name and kind in add mode only.
  f.Url = " http://host/path/song.mp3 ";
  LiveBroadcaseLocationChange(f, state);
  EXPECT_EQ(f.FileName, "song.mp3");
  state.EditMode = 1;
  f.Url = "http://host/other.mp3";
  LiveBroadcaseLocationChange(f, state);
  EXPECT_EQ(f.FileName, "song.mp3");
}

TEST_F(StationDialogTest, SaveAsDefaultWritesNoPassword) {
  TStationForm f = Filled();
  f.PimsQuan = 4;
  f.Login = true;
  f.User = " user ";
  f.Password = "secret";
  f.SplitTagSongs = true;
  ASSERT_TRUE(SaveStationDefaults(f));
  EXPECT_EQ(DefaultPimsQuan.load(), 4);
  EXPECT_EQ(DefaultAuthName.Get(), "user");
  EXPECT_EQ(DefaultAuthPassword.Get(), "secret");
  IniProfileFile ini("qk.ini");
  EXPECT_EQ(ini.ReadString("default", "DefaultPimsQuan", ""), "4");
  EXPECT_EQ(ini.ReadString("default", "Defaultauthentication", ""), "1");
  EXPECT_EQ(ini.ReadString("default", "DefaultAuthName", ""), "user");
  // The fallback "x" tells a key written empty from a missing one, which would return "x". The
  // password stays in the running program's default and is kept out of the file.
  EXPECT_EQ(ini.ReadString("default", "DefaultAuthPassword", "x"), "");
  EXPECT_EQ(ini.ReadString("default", "SplitTagSongs", ""), "1");
  f.Login = false;
  ASSERT_TRUE(SaveStationDefaults(f));
  EXPECT_EQ(DefaultAuthName.Get(), "");
  EXPECT_EQ(ini.ReadString("default", "Defaultauthentication", ""), "0");
}

// ---- group dialog, search, recorded-file and log windows ----

class SearchRecorder : public SearchLBView {
 public:
  std::string name, comment, url;
  std::vector<int32_t> results;
  std::string status;
  std::function<void()> onMessages;
  std::string NameFilter() const override { return name; }
  std::string CommentFilter() const override { return comment; }
  std::string UrlFilter() const override { return url; }
  void ClearFilters() override { name = comment = url = ""; }
  void ClearResults() override { results.clear(); }
  void AddResult(int32_t n) override { results.push_back(n); }
  void SetStatusText(const std::string& t) override { status = t; }
  void SetSearching(bool) override {}
  // The search calls this to let waiting window events through, so onMessages can click buttons
  // while a search is still running.
  void ProcessMessages() override {
    if (onMessages) onMessages();
  }
};

TEST_F(StationDialogTest, GroupDialogAddsAndRenames) {
  TGroupForm form;
  TGroupDialogState gs;
  GroupFormShow(form, gs);
  form.Name = "  ";
  EXPECT_EQ(GroupFormOk(form, gs, &page).Message, TxtStaPleaseInputName);
  form.Name = " Jazz ";
  form.Memo = " m ";
  const TGroupOkResult r = GroupFormOk(form, gs, &page);
  ASSERT_TRUE(r.Closed);
  EXPECT_EQ(E(r.EntryNo).LBName, "Jazz");
  EXPECT_EQ(E(r.EntryNo).LBKind, 0);
  EXPECT_EQ(E(r.EntryNo).LBParentID, 1);
  EXPECT_EQ(page.ChildrenText(page.NodeOf(1)), (std::vector<std::string>{std::to_string(r.EntryNo)}));
  // Adding a group leaves the selection alone, whereas adding a station selects the new node.
  EXPECT_TRUE(page.SelectedNodes().empty());

  gs.EditMode = 1;
  gs.EditIndex = r.EntryNo;
  GroupFormShow(form, gs);
  EXPECT_EQ(form.Name, "Jazz");
  form.Name = "Blues";
  EXPECT_TRUE(GroupFormOk(form, gs, &page).Closed);
  EXPECT_EQ(E(r.EntryNo).LBName, "Blues");
  form.Name = "  ";
  EXPECT_FALSE(GroupFormOk(form, gs, &page).Closed);
  EXPECT_EQ(E(r.EntryNo).LBName, "Blues");
}

TEST_F(StationDialogTest, SearchSkipsTheFirstEntryAndStopsWhenAsked) {
  // The five stations follow the 11 built-in entries as 12 to 16. Entry 14 (i = 2) has the
  // comment, and entry 16 (i = 4) is marked deleted by state 3.
  for (int i = 0; i < 5; ++i) {
    TLiveBroadcaseInfo e;
    e.LBKind = 1;
    e.LBID = MaxLiveBroadcastId() + 1;
    e.LBName = "Station " + std::to_string(i);
    e.LBComment = i == 2 ? "jazz" : "";
    e.LBState = i == 4 ? 3 : 0;
    AppendLiveBroadcast(e);
  }
  SearchRecorder view;
  view.name = "Live Broadcast";  // only entry 1 holds it
  SearchLiveBroadcasts(view);
  EXPECT_TRUE(view.results.empty());
  EXPECT_EQ(view.status, " Find: 0");

  view.name = "Station";
  SearchLiveBroadcasts(view);
  EXPECT_EQ(view.results, (std::vector<int32_t>{12, 13, 14, 15, 16}));  // the deleted one too
  // An empty filter matches everything, so the comment alone decides here, and the blanks around
  // it are ignored.
  view.name = "";
  view.comment = " jazz ";
  SearchLiveBroadcasts(view);
  EXPECT_EQ(view.results, (std::vector<int32_t>{14}));
  EXPECT_EQ(SearchResultCellText(14, 6), "0");
  EXPECT_EQ(SearchResultImage(14), 1);
  EXPECT_EQ(SearchResultImage(1), 0);

  // Stop at the first match; Clear is refused meanwhile.
  view.comment = "";
  view.name = "Station";
  // Clear is clicked before Stop so that it arrives while the search still runs. It must then
  // change neither filters nor results, and Stop takes effect before entry 13 is added.
  view.onMessages = [&] {
    ButtClearClick(view);
    ButtStopSearchLBClick();
  };
  SearchLiveBroadcasts(view);
  EXPECT_EQ(view.results, (std::vector<int32_t>{12}));
  EXPECT_EQ(view.name, "Station");
  ButtClearClick(view);
  EXPECT_EQ(view.name, "");
  EXPECT_TRUE(view.results.empty());

  page.ClearSelection();
  // The stations were appended straight to the table, so the tree is filled again before the
  // double click has to find a node.
  FillLiveBroadcastTree(page);
  FindBroadcastVSTDblClick(1, page);
  EXPECT_EQ(page.SelectedNodes(), (std::vector<LiveBroadcastTree::Node>{page.NodeOf(1)}));
}

TEST_F(StationDialogTest, RecordedFileDialogChangesConnectionsOnlyWhileStopped) {
  ASSERT_TRUE(AddDownTask({.Url = "http://127.0.0.1:1/live", .Category = "30", .Comment = "old"}));
  const int32_t n = DownTaskQuan.load();
  TRecordedFileForm form;
  TRecordedFileState rs;
  rs.RecordTaskNo = n;
  RecordedFileFormShow(form, rs);
  EXPECT_EQ(form.Url, "http://127.0.0.1:1/live");
  EXPECT_EQ(form.Memo, "old");
  EXPECT_EQ(form.Threads, 2);

  form.StreamKind = 4;
  EXPECT_EQ(RecordedFileStreamKindChange(form, rs), ShoutcastRefusedText);
  EXPECT_EQ(form.StreamKind, rs.PrevStreamKind);
  // Recorded files allow 1 to 10 connections, while stations stop at 8.
  EXPECT_EQ(ClampRecordThreads(15), 10);
  EXPECT_EQ(ClampRecordThreads(0), 1);

  form.Threads = 15;
  form.Memo = "new";
  // While the task runs, OK saves the memo but leaves the connection count and its logs alone, and
  // returns false.
  TaskAt(n)->State = StateValues::Running;
  EXPECT_FALSE(RecordedFileFormOk(form, rs));
  EXPECT_EQ(TaskAt(n)->Comment, "new");
  EXPECT_EQ(TaskAt(n)->PimsQuan, 2);
  EXPECT_EQ(TaskAt(n)->PimDownLogs.size(), 2u);

  TaskAt(n)->State = StateValues::Stopped;
  // Once stopped, the requested 15 is clamped to 10, and the logs grow with the count so that
  // there is one for each connection.
  EXPECT_TRUE(RecordedFileFormOk(form, rs));
  EXPECT_EQ(TaskAt(n)->PimsQuan, 10);
  EXPECT_EQ(TaskAt(n)->PimDownLogs.size(), 10u);

  EXPECT_EQ(CopySelectedLogText({}), "");
  // Time and text are joined by four spaces, and every row, the last included, ends in a line
  // break.
  EXPECT_EQ(CopySelectedLogText({{"10:00", "a"}, {"10:01", "b"}}), "10:00    a\r\n10:01    b\r\n");
}

}  // namespace
