/*
 * Drives the commands behind the main window's menus and buttons and checks what they leave in the
 * task list, the waiting and merge queues, the settings file and the view. The fixture puts tasks
 * straight into the global list, a scripted view answers the questions, and recorders in the
 * global command hooks show which command ran. Page, hooks and merge state are process-wide, so
 * the fixture resets them on both sides of each test; folders and options are put back by the
 * tests that change them. The tests of the button animation and the developer menu need no tasks
 * and do without the fixture.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/shell/main_command_hooks.h"
#include "app/tasks/main_menu_commands.h"
#include "app/shell/main_window_globals.h"
#include "app/tasks/task_ordering.h"
#include "fake_services.h"
#include "platform/ini_profile_file.h"
#include "platform/maker_libraries.h"
#include "platform/registry.h"
#include "platform/system_paths.h"
#include "task_flow_fixture.h"
#include "tasks/app_folders.h"
#include "tasks/options.h"
#include "view/main_messages.h"

namespace {

// Plays the user: every question gets the same preset answer, and the texts asked and shown are
// kept apart, so a test can tell a refusal without a question from a declined one. Clipboard text
// is accepted and dropped.
struct AnsweringView : TTaskCommandView {
  bool answer = true;
  std::vector<std::string> asked, informed;
  bool AskYesNo(const std::string& text) override {
    asked.push_back(text);
    return answer;
  }
  void Inform(const std::string& text) override { informed.push_back(text); }
  bool SetClipboardText(const std::string&) override { return true; }
};

// The base class sets up first and tears down last, so the resets here run while its task list is
// in place.
class MenuCommandsTest : public sqtest::TaskFlowTest {
 protected:
  void SetUp() override {
    TaskFlowTest::SetUp();
    TaskListLock = false;
    CurViewPage = 0;
    // The recorders point into the fixture and some hooks into local variables of a test. They
    // have to be gone before the next test could call them, which is why TearDown empties the
    // hooks too.
    MainCommandHooks() = TMainCommandHooks{};
    MergeQueue.Clear();
    MergingTaskQuan = 0;
  }
  void TearDown() override {
    MainCommandHooks() = TMainCommandHooks{};
    CurViewPage = 0;
    MergeQueue.Clear();
    MergingTaskQuan = 0;
    TaskFlowTest::TearDown();
  }
  // Appends a task under the task lock and returns its number. A task in state 5 is a waiting one
  // and must also stand in WaitingTasks and be counted in WaitingTaskQuan; the three have to
  // agree, as the commands read them separately. The number goes into the address, so no two tasks
  // share one.
  int32_t Add(int32_t state, const std::string& category = "30") {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const int32_t n = DownTasks.Append();
    TaskAt(n)->State = state;
    TaskAt(n)->CategoryKey = category;
    TaskAt(n)->SourceURL = "http://h/" + std::to_string(n) + ".mp3";
    if (state == 5) {
      WaitingTasks.Add(n);
      WaitingTaskQuan.fetch_add(1);
    }
    return n;
  }
  // Fills every hook with a recorder of its name.
  std::vector<std::string> ran;
  // CountBusyConvertSlots and ShowMediaChecker stay empty here; the tests that need them set them.
  void RecordHooks() {
    TMainCommandHooks& h = MainCommandHooks();
    // Builds a hook that notes its name. Only the pointer is kept, which is enough because the
    // names are string literals and live as long as the program.
    auto note = [this](const char* name) { return [this, name] { ran.push_back(name); }; };
    h.StationStartRecording = note("StationStart");
    h.StationDelete = note("StationDelete");
    h.StationProperties = note("StationProperties");
    h.PodcastGet = note("PodcastGet");
    h.PodcastDelete = note("PodcastDelete");
    h.PodcastStop = note("PodcastStop");
    h.PodcastProperties = note("PodcastProperties");
    h.CaptureDownloadSelected = note("CaptureDownload");
    h.ConverterRestartChecked = note("ConverterRestart");
    h.ConverterRemoveFiles = note("ConverterRemove");
    h.StopBusyConvertSlots = note("ConverterStop");
    // The two hooks that get a task write its number too, so a test can see that the right task
    // was passed on.
    h.ShowRecordedFiles = [this](int32_t n) { ran.push_back("RecordedFiles " + std::to_string(n)); };
    h.ShowTaskProperties = [this](int32_t n) { ran.push_back("TaskProperties " + std::to_string(n)); };
  }
  AnsweringView ui;
};

// The queues hold task numbers as decimal text, so the expected order is turned into the same
// form.
std::vector<std::string> Names(std::initializer_list<int32_t> tasks) {
  std::vector<std::string> out;
  for (int32_t n : tasks) out.push_back(std::to_string(n));
  return out;
}

// One step up takes the neighbour above the block and puts it below: a b c d with b and c selected
// becomes b c a d. The node list is changed in place together with the queue, and the selection
// travels with the tasks.
TEST_F(MenuCommandsTest, MovingABlockUpOrDownKeepsItsOrderInListAndQueue) {
  const int32_t a = Add(5), b = Add(5), c = Add(5), d = Add(5);
  std::vector<TOrderNode> nodes = {{a, false}, {b, true}, {c, true}, {d, false}};
  ASSERT_TRUE(MoveSelectedUp(nodes));
  EXPECT_EQ(WaitingTasks.Snapshot(), Names({b, c, a, d}));
  EXPECT_EQ(nodes[0].TaskNo, b);
  EXPECT_EQ(nodes[1].TaskNo, c);
  EXPECT_TRUE(nodes[0].Selected && nodes[1].Selected && !nodes[2].Selected);
  // A block at the top stays as it is.
  EXPECT_FALSE(MoveSelectedUp(nodes));
  EXPECT_EQ(WaitingTasks.Snapshot(), Names({b, c, a, d}));
  EXPECT_EQ(nodes[1].TaskNo, c);

  // Two steps from b c a d: first a comes before the block, then d, giving a d b c.
  ASSERT_TRUE(MoveSelectedDown(nodes));
  ASSERT_TRUE(MoveSelectedDown(nodes));
  EXPECT_EQ(WaitingTasks.Snapshot(), Names({a, d, b, c}));
  EXPECT_EQ(nodes[2].TaskNo, b);
  EXPECT_EQ(nodes[3].TaskNo, c);
  EXPECT_TRUE(nodes[2].Selected && nodes[3].Selected && !nodes[1].Selected);
  EXPECT_FALSE(MoveSelectedDown(nodes));  // the last node stays last
}

// A move swaps places in the waiting queue, so both the task and the neighbour it passes must be
// waiting.
TEST_F(MenuCommandsTest, OnlyWaitingTasksMove) {
  const int32_t waiting = Add(5), running = Add(1);
  std::vector<TOrderNode> nodes = {{running, false}, {waiting, true}};
  // The neighbour above is running and has no place in the queue, so nothing moves and the node
  // list keeps its order.
  EXPECT_FALSE(MoveSelectedUp(nodes));
  EXPECT_EQ(nodes[1].TaskNo, waiting);
  EXPECT_TRUE(nodes[1].Selected);
  EXPECT_FALSE(MoveFirstSelectedToTop({{running, false}, {running, true}}));
  EXPECT_EQ(WaitingTasks.Snapshot(), Names({waiting}));
  std::vector<TOrderNode> empty;
  // An empty list must be refused before any first or last node is looked at.
  EXPECT_FALSE(MoveSelectedUp(empty));
  EXPECT_FALSE(MoveSelectedDown(empty));
}

TEST_F(MenuCommandsTest, MoveToTopAndBottomChangeOnlyTheQueue) {
  const int32_t a = Add(5), b = Add(5), c = Add(5);
  // The first node of the list is not moved, even when it is not first in the queue.
  WaitingTasks.Clear();
  // The queue now runs b a c while the node lists below run a b c, so the two orders can be told
  // apart.
  for (int32_t n : {b, a, c}) WaitingTasks.Add(n);
  EXPECT_FALSE(MoveFirstSelectedToTop({{a, true}, {b, false}, {c, false}}));
  EXPECT_EQ(WaitingTasks.Snapshot(), Names({b, a, c}));
  // c goes to the front of the queue and the others keep their order: b a c becomes c b a.
  EXPECT_TRUE(MoveFirstSelectedToTop({{a, false}, {b, false}, {c, true}}));
  EXPECT_EQ(WaitingTasks.Snapshot(), Names({c, b, a}));
  // c is the last node of the list and is refused, even though it now stands first in the queue.
  EXPECT_FALSE(MoveFirstSelectedToBottom({{a, false}, {b, false}, {c, true}}));
  // Of the two selected tasks only the first, b, is moved: c b a becomes c a b.
  EXPECT_TRUE(MoveFirstSelectedToBottom({{a, false}, {b, true}, {c, true}}));
  EXPECT_EQ(WaitingTasks.Snapshot(), Names({c, a, b}));
  EXPECT_FALSE(MoveFirstSelectedToBottom({{a, false}, {b, false}}));
}

// The name is trimmed before it is judged, so blanks alone count as empty and " .. " as a dot
// name. "../x" is reported for its slash and not for its dots. The limit is 255 characters, the
// last length accepted.
TEST_F(MenuCommandsTest, RenameRefusesUnsafeNamesAndStoresTheTrimmedOne) {
  const int32_t n = Add(2);
  struct Case {
    std::string text;
    TRenameCheck check;
  } cases[] = {
      {"song.mp3", TRenameCheck::Ok},
      {"a:b.mp3", TRenameCheck::ForbiddenCharacter},
      {"../x", TRenameCheck::ForbiddenCharacter},
      {"a|b", TRenameCheck::ForbiddenCharacter},
      {"", TRenameCheck::Empty},
      {"   ", TRenameCheck::Empty},
      {".", TRenameCheck::DotName},
      {" .. ", TRenameCheck::DotName},
      {"a\tb", TRenameCheck::ControlByte},
      {std::string("a\x7f", 2), TRenameCheck::ControlByte},
      {std::string(255, 'x'), TRenameCheck::Ok},
      {std::string(256, 'x'), TRenameCheck::TooLong},
  };
  for (const Case& c : cases) {
    // Set anew for every case, so a refused name shows by the old one still being there.
    TaskAt(n)->FinalName = "before";
    EXPECT_EQ(RenameLocalFile(n, c.text), c.check) << c.text;
    EXPECT_EQ(TaskAt(n)->FinalName, c.check == TRenameCheck::Ok ? c.text : "before") << c.text;
    // The message is empty exactly when the name was accepted, so a caller may use the text itself
    // as the sign of a refusal.
    EXPECT_EQ(RenameCheckMessage(c.check).empty(), c.check == TRenameCheck::Ok);
  }
  EXPECT_EQ(RenameLocalFile(n, " new name.mp3 "), TRenameCheck::Ok);
  EXPECT_EQ(RenameShownName(n), "new name.mp3");
  EXPECT_EQ(RenameCheckMessage(TRenameCheck::ForbiddenCharacter),
            "A file name cannot contain any of the following characters:\r\n"
            "\\ / : * ? \" < > |");
  EXPECT_EQ(RenameLocalFile(0, "x"), TRenameCheck::Ok);  // no task: nothing stored
}

// The third field of a line says whether it is selected, and lines without it are left out. The
// forms differ in what stands between the columns: four spaces, a colon and a space, or no first
// column at all. Every line ends in CR LF, and with nothing selected the text is empty.
TEST_F(MenuCommandsTest, CopyFormsOfTheDetailLists) {
  const std::vector<TListLine> lines = {
      {"10:00:01", "Connecting", true}, {"10:00:02", "Skipped", false}, {"Size", "12 KB", true}};
  EXPECT_EQ(CopyLinesText(lines, TCopyForm::LogBothColumns),
            "10:00:01    Connecting\r\nSize    12 KB\r\n");
  EXPECT_EQ(CopyLinesText(lines, TCopyForm::LogSecondColumn), "Connecting\r\n12 KB\r\n");
  EXPECT_EQ(CopyLinesText(lines, TCopyForm::InfoParameter),
            "10:00:01: Connecting\r\nSize: 12 KB\r\n");
  EXPECT_EQ(CopyLinesText({{"a", "b", false}}, TCopyForm::InfoParameter), "");
}

// The same four buttons mean different things on each page: the dispatcher looks at CurViewPage
// and calls that page's hook, or the task list's own command on page 0.
TEST_F(MenuCommandsTest, DispatchersActByThePageInFront) {
  RecordHooks();
  // Both tasks are idle; the category "!4" alone makes the second open its recorded files where
  // the first opens its properties.
  const int32_t plain = Add(0), rec = Add(0, "!4");
  const std::string props = "TaskProperties " + std::to_string(plain);
  // "" = no hook ran (the page does nothing, or the task list's own command ran).
  struct Case {
    int32_t page;
    std::string start, properties, del, stop;
  } cases[] = {
      {3, "StationStart", "StationProperties", "StationDelete", ""},
      {2, "PodcastGet", "PodcastProperties", "PodcastDelete", "PodcastStop"},
      {1, "", props, "", ""},
      {4, "", props, "", ""},
      {5, "CaptureDownload", props, "", ""},
      {8, "ConverterRestart", props, "ConverterRemove", ""},
  };
  // A name must be the one and only entry, so a click that also ran a second hook fails the case.
  auto ranOnly = [this](const std::string& expected) {
    return expected.empty() ? ran.empty() : ran == std::vector<std::string>{expected};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    CurViewPage = c.page;
    ran.clear();
    DownButStartClick({plain});
    EXPECT_TRUE(ranOnly(c.start));
    ran.clear();
    PMenuPropertiesClick({plain});
    EXPECT_TRUE(ranOnly(c.properties));
    ran.clear();
    DownButDelTaskClick({plain});
    EXPECT_TRUE(ranOnly(c.del));
    ran.clear();
    // On page 8 no count of busy slots is set yet, so the stop neither asks nor runs.
    DownButStopClick(ui, {plain});
    EXPECT_TRUE(ranOnly(c.stop));
    EXPECT_EQ(TaskAt(plain)->State, 0);  // no page but the download page starts it
  }
  // The download page: the task list's commands and the properties by kind of task.
  CurViewPage = 0;
  ran.clear();
  DownButStartClick({plain});
  // On this page start moves the idle task from state 0 to 5, waiting, and the stop below takes it
  // back to 0.
  EXPECT_EQ(TaskAt(plain)->State, 5);
  DownButStopClick(ui, {plain});
  EXPECT_EQ(TaskAt(plain)->State, 0);
  PMenuPropertiesClick({rec});
  PMenuPropertiesClick({plain});
  // 0 is no task, so this click adds nothing to the two entries expected below.
  PMenuPropertiesClick({0});
  EXPECT_EQ(ran, (std::vector<std::string>{"RecordedFiles " + std::to_string(rec),
                                           "TaskProperties " + std::to_string(plain)}));
  // The converter's stop asks only while a slot converts.
  CurViewPage = 8;
  ran.clear();
  int32_t busy = 0;
  // Captured by reference, so setting busy later changes what the hook reports without installing
  // it again.
  MainCommandHooks().CountBusyConvertSlots = [&busy] { return busy; };
  DownButStopClick(ui, {});
  EXPECT_TRUE(ui.asked.empty());
  busy = 1;
  // With a slot converting the question is asked, and a No leaves the conversion alone. Only the
  // Yes further down runs the stop.
  ui.answer = false;
  DownButStopClick(ui, {});
  EXPECT_TRUE(ran.empty());
  ui.answer = true;
  DownButStopClick(ui, {});
  EXPECT_EQ(ran, std::vector<std::string>{"ConverterStop"});
  EXPECT_EQ(ui.asked.back(), "Converting, continue to stop?");

  // Pages with options of their own lead to a fixed options page, 2 to 4 and 5 to 7. For page 0
  // the second number comes back unchanged.
  EXPECT_EQ(OptionsPageForView(2, 0), 4);
  EXPECT_EQ(OptionsPageForView(5, 0), 7);
  EXPECT_EQ(OptionsPageForView(0, 3), 3);
}

// Clearing is decided in two stages. Any sign of work refuses it with a notice and no question;
// only then is the user asked, and a Yes runs the steps.
TEST_F(MenuCommandsTest, ClearAllDataIsRefusedWhileAnythingWorks) {
  bool converter = false, worker = false;
  int cleared = 0, roots = 0, stations = 0;
  TClearAllDataSteps steps;
  // The steps only count their calls, which shows that each ran exactly once for the one accepted
  // clear and not at all before it.
  steps.ClearTrees = [&] { ++cleared; };
  steps.FillCategoryRoots = [&] { ++roots; };
  steps.FillStationTree = [&] { ++stations; };
  steps.ConverterBusy = [&] { return converter; };
  steps.WorkerAlive = [&] { return worker; };
  const int32_t t = Add(2);

  // Each case raises one sign of work and takes it back, so every sign has to be enough by itself.
  // The last one lists two tasks in RunningTasks while RunningTaskQuan is 0, and the message still
  // counts 2.
  struct Case {
    const char* what;
    std::function<void()> set, undo;
    std::string message;
  } cases[] = {
      {"running", [] { RunningTaskQuan = 1; }, [] { RunningTaskQuan = 0; },
       "1 URL(s) downloading, operation canceled"},
      {"merging", [] { MergingTaskQuan = 2; }, [] { MergingTaskQuan = 0; },
       TxtClearAllDataBusy},
      {"merge thread", [] { MergeThreadBusy = 1; }, [] { MergeThreadBusy = 0; },
       TxtClearAllDataBusy},
      {"converting", [&] { converter = true; }, [&] { converter = false; }, TxtClearAllDataBusy},
      {"worker alive", [&] { worker = true; }, [&] { worker = false; }, TxtClearAllDataBusy},
      {"listed as running", [] { RunningTasks.Add(7); RunningTasks.Add(8); },
       [] { RunningTasks.Clear(); }, "2 URL(s) downloading, operation canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    ui.informed.clear();
    ui.asked.clear();
    EXPECT_FALSE(PMenuClearAllDataClick(ui, steps));
    // Must stop the test when the notice is missing, because the next line reads the first entry.
    ASSERT_EQ(ui.informed.size(), 1u);
    EXPECT_EQ(ui.informed[0], c.message);
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_EQ(TaskAt(t)->State, 2);
    c.undo();
  }
  EXPECT_EQ(cleared, 0);

  ui.answer = false;
  EXPECT_FALSE(PMenuClearAllDataClick(ui, steps));
  EXPECT_EQ(TaskAt(t)->State, 2);
  ui.answer = true;
  EXPECT_TRUE(PMenuClearAllDataClick(ui, steps));
  EXPECT_EQ(ui.asked.back(), "Do you want to clear all data?");
  // The task that was in state 2 ends in state 4.
  EXPECT_EQ(TaskAt(t)->State, 4);
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(roots, 1);
  EXPECT_EQ(stations, 1);
}

// Three things decide the result: whether the program already runs, whether the registry names its
// folder, and whether the program file is in that folder.
TEST_F(MenuCommandsTest, CompanionProgramOpensWhenInstalledElseItsInformation) {
  auto shell = sqtest::InstallFakeShell();
  const std::string dir = sqtest::MakeTempDir("companion");
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(SudmarrowCompanion.RegistryKey, true));
  ASSERT_TRUE(reg.WriteString("Install Dir", dir));

  auto notRunning = [](const std::string&) { return false; };
  Registry r1;
  // The registry names the folder but the program file is not there yet, so the information is
  // shown. An entry alone does not count as installed.
  EXPECT_EQ(StartCompanion(SudmarrowCompanion, r1, notRunning), TCompanionStart::ShowInfo);
  sqtest::WriteFile(dir + "/Sudmarrow.exe", "x");
  Registry r2;
  EXPECT_EQ(StartCompanion(SudmarrowCompanion, r2, notRunning), TCompanionStart::Opened);
  EXPECT_EQ(shell->Opened(), std::vector<std::string>{dir + "/Sudmarrow.exe"});
  Registry r3;
  // The file is there, yet a running copy comes first and nothing is opened again; the count of
  // opened files at the end is still 1.
  EXPECT_EQ(StartCompanion(SudmarrowCompanion, r3,
                           [](const std::string& cls) { return cls == "Sudmarrow"; }),
            TCompanionStart::AlreadyRunning);
  // No install folder was written for this one, so it ends at its information.
  Registry r4;
  EXPECT_EQ(StartCompanion(HaverstrandCompanion, r4, notRunning), TCompanionStart::ShowInfo);
  EXPECT_EQ(shell->Opened().size(), 1u);
}

// The program file is looked for in AppFolder before anything is spawned. The first call finds
// none, returns false and must not reach spawn, since exactly one command line is expected in the
// end.
TEST_F(MenuCommandsTest, PendrassilStartsOnlyWhenItIsThere) {
  const std::string keep = AppFolder;
  AppFolder = sqtest::MakeTempDir("app") + "/";
  std::vector<std::vector<std::string>> spawned;
  auto spawn = [&](const std::vector<std::string>& argv) {
    spawned.push_back(argv);
    return true;
  };
  EXPECT_FALSE(StartPendrassil(spawn));
  sqtest::WriteFile(AppFolder + "Pendrassil.exe", "x");
  EXPECT_TRUE(StartPendrassil(spawn));
  ASSERT_EQ(spawned.size(), 1u);
  // Path and arguments are separate entries, so a blank in the folder name needs no quoting.
  EXPECT_EQ(spawned[0], (std::vector<std::string>{AppFolder + "Pendrassil.exe", "Tallowmere",
                                                  "flags"}));
  AppFolder = keep;
}

// A toggle changes the option in memory in any case; it reaches qk.ini only when that file is
// already there.
TEST_F(MenuCommandsTest, TogglesWriteOnlyIntoAnExistingSettingsFile) {
  const std::string file = IniProfileFile::ResolveName("qk.ini");
  std::filesystem::remove(file);
  const bool check = AutoCheckUpdate.load();
  PMenuAutocheckClick();
  EXPECT_EQ(AutoCheckUpdate.load(), !check);
  EXPECT_FALSE(sqtest::Exists(file));

  sqtest::WriteFile(file, "[General]\n");
  // The second toggle brings the option back to its starting value, so that is what the file must
  // hold: 1 if it was on at the start, 0 if not.
  PMenuAutocheckClick();
  EXPECT_EQ(IniProfileFile("qk.ini").ReadString("General", "AutoCheckNewVer", ""),
            check ? "1" : "0");
  // Set to a known value first, so the click is sure to switch it on.
  MonitorClip = 0;
  PMMonitorClipBoardClick();
  EXPECT_EQ(MonitorClip.load(), 1);
  EXPECT_EQ(IniProfileFile("qk.ini").ReadString("Monitor", "MonitorClip", ""), "1");
  PMMonitorClipBoardClick();
  EXPECT_EQ(MonitorClip.load(), 0);
  const bool shut = AutoShutDown.load();
  PMenuAutoShutDownClick();
  EXPECT_EQ(AutoShutDown.load(), !shut);
  // The default comes back, so this option was not stored: it lasts only as long as the program
  // runs.
  EXPECT_EQ(IniProfileFile("qk.ini").ReadString("General", "AutoShutDown", "none"), "none");
  AutoShutDown = shut;
  AutoCheckUpdate = check;
  std::filesystem::remove(file);
}

// The kind of address decides what happens: the rtsp task is queued for merging and can be
// checked, while the mms task only brings a notice.
TEST_F(MenuCommandsTest, MergeAndCheckerItemsOfTheTaskMenu) {
  const int32_t real = Add(2);
  TaskAt(real)->SourceURL = "rtsp://h/a.rm";
  const int32_t mms = Add(2);
  TaskAt(mms)->SourceURL = "mms://h/a.wmv";
  ui.answer = false;  // any answer goes on
  MergeRealMediaData(ui, {real});
  EXPECT_EQ(MergingTaskQuan.load(), 1);
  EXPECT_EQ(MergeQueue.Snapshot(), Names({real}));
  // The merge does not run inside the command. It queues the task, raises MergingTaskQuan and
  // posts one message whose LParam is the task number.
  auto merges = Posted(WM_STARTMERGE);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].WParam, 2);
  EXPECT_EQ(merges[0].LParam, real);

  std::vector<std::string> checked;
  // Keeps the address handed over, which shows that the hook gets the task's SourceURL and is not
  // called for the mms task.
  MainCommandHooks().ShowMediaChecker = [&](const std::string& u) { checked.push_back(u); };
  CheckUrlInformation(ui, {real});
  CheckUrlInformation(ui, {mms});
  EXPECT_EQ(checked, std::vector<std::string>{"rtsp://h/a.rm"});
  EXPECT_EQ(ui.informed, std::vector<std::string>{TxtCheckerOnlyReal});
  PMenuClearIEcacheClick(ui);
  EXPECT_EQ(ui.informed.back(), "There is no browser cache to clear.");
}

// There are 24 frames and the image is the frame number plus 3: tick 2 gives 5 and tick 24 gives
// 27. The next tick starts over at image 4, frame 1.
TEST(CaptureButtonAnimation, CyclesImagesFourToTwentySeven) {
  TCaptureButtonAnimation a;
  EXPECT_EQ(a.Tick(), 4);
  for (int i = 2; i <= 24; ++i) EXPECT_EQ(a.Tick(), i + 3);
  EXPECT_EQ(a.Tick(), 4);
  EXPECT_EQ(a.Frame(), 1);
}

TEST(DeveloperTestMenu, ReadVersionInfoWritesOnlyIntoTheProgramsOwnTmpFolder) {
  const std::string keep = UserDataFolder;
  UserDataFolder = sqtest::MakeTempDir("userdata") + "/";
  // Without a tmp folder the command fails and does not create one. The same call succeeds once
  // the folder has been made below.
  EXPECT_FALSE(ReadVersionInfo1Click());
  EXPECT_FALSE(sqtest::Exists(UserDataFolder + "tmp/betkey"));
  ASSERT_EQ(::mkdir((UserDataFolder + "tmp").c_str(), 0700), 0);
  EXPECT_TRUE(ReadVersionInfo1Click());
  EXPECT_EQ(sqtest::ReadFile(UserDataFolder + "tmp/betkey"), "sonorquillbeta\r\n");
  // The constant holds the 14 letters alone; the CR LF in the file is added when it is written.
  EXPECT_EQ(std::string(BetKeyText).size(), 14u);
  UserDataFolder = keep;
}

// The texts are compared in their original language, byte for byte, so this source and the one
// that defines them need the same encoding.
TEST(DeveloperTestMenu, MessagesOfTheOtherItems) {
  EXPECT_EQ(LocaleMessage().rfind("主编号: ", 0), 0u);
  EXPECT_NE(LocaleMessage().find("\r\n更多说明: "), std::string::npos);
  EXPECT_EQ(MonitorRtmpSocketMessage(), "分隔符是：");
  // No library: nothing; a library without the entry point: the error message.
  EXPECT_EQ(DownloadRtmpMessage(sqtest::MakeTempDir("noapp") + "/"), "");
  const std::string dir = sqtest::MakeTempDir("app") + "/";
  // Another library is copied in under the expected name. It loads, but has no CreateRtmpFile,
  // which is the one case here that gives a message.
  std::filesystem::copy_file(SQ_FAKE_OTHER_LIB, dir + VelmorraFileName);
  EXPECT_EQ(DownloadRtmpMessage(dir), "调用函数“CreateRtmpFile”时出错！");
  const std::string good = sqtest::MakeTempDir("app") + "/";
  std::filesystem::copy_file(SQ_FAKE_VELMORRA, good + VelmorraFileName);
  // Success is empty as well, just like a missing library, so the empty text alone does not tell
  // the two apart.
  EXPECT_EQ(DownloadRtmpMessage(good), "");
}

}  // namespace
