// The podcast page and its windows offscreen: the tree's commands through the menu, the
// subscription dialog's checks, the finished list's filter and the directory views.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/gui/message_service.h"
#include "platform/main_window_queue.h"
#include "platform/services.h"
#include "gui_test_fakes.h"
#include "qtest_main.h"
#include "app/stations/gui/podcast_page.h"
#include "app/stations/gui/podcast_windows.h"
#include "stations/podcast_directory.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"

namespace {

using sqgui::Find;
using sqgui::RecordingMessages;
using sqgui::RecordingShell;

// Drives a TPodcastPage through its menus, commands and dialog hook, then compares the views with
// the global task table behind them. The free helpers build subscriptions and finished episodes
// directly in DownTasks, and select rows and click menu items as a user would. Test functions fill
// the table first and call FirstShow after that, because the page builds its tree and lists from
// what the table holds then. Dialogs never run a modal loop: page.ExecDialog is replaced by a
// lambda that fills in and closes the window. Table, options, clock and services are process-wide,
// so they are set again around every test.
TPodcastItemInfo Item(const std::string& title, uint8_t state = 0) {
  TPodcastItemInfo e;
  e.ItemTitle = title;
  e.EnclosureURL = "http://127.0.0.1/" + title + ".mp3";
  e.ItemState = state;
  e.ItemDescription = "About " + title;
  e.PubDateText = "Tue, 01 Dec 2026 10:00:00 GMT";
  return e;
}

// Appends a subscription task and returns its index for TaskAt, which counts from 1.
// PodcastItemQuan counts the whole item vector, while EpisodeQuan leaves out items in state 4, the
// state that Delete gives an item. For items in states 0, 4 and 0 they become 3 and 2.
// PodcastTaskID is not set here; a non-zero value there is what marks a task as an episode.
int32_t Subscription(const std::string& name, const std::vector<TPodcastItemInfo>& items) {
  int32_t n = DownTasks.Append();
  DownTaskInfo* t = TaskAt(n);
  t->CategoryKey = "16";
  t->Podcast().EpisodeTitle = name;
  t->SourceURL = "http://127.0.0.1/" + name + ".xml";
  t->Podcast().PodcastItems = items;
  t->Podcast().PodcastItemQuan = static_cast<int32_t>(items.size());
  for (const auto& e : items) t->Podcast().EpisodeQuan += e.ItemState == 4 ? 0 : 1;
  return n;
}

// Appends a finished download for episode k of subscription sub and links the two both ways: the
// task carries the subscription's TaskID, the item carries the new task's ID and index. k counts
// from 1, so k = 3 is PodcastItems[2]. There is no range check, so sub must be a valid index and k
// must lie between 1 and the number of items.
int32_t FinishedEpisode(int32_t sub, int32_t k, const std::string& time) {
  int32_t n = DownTasks.Append();
  DownTaskInfo* t = TaskAt(n);
  DownTaskInfo* s = TaskAt(sub);
  t->CategoryKey = "16";
  t->Podcast().PodcastTaskID = s->TaskID;
  t->State = StateValues::Finished;
  t->TaskTime = time;
  // 1536 bytes are 1.5 times 1024, which the tree shows as "1.50K".
  t->TotalSize = 1536;
  t->Podcast().EpisodeTitle = s->Podcast().PodcastItems[static_cast<size_t>(k - 1)].ItemTitle;
  s->Podcast().PodcastItems[static_cast<size_t>(k - 1)].ItemTaskID = t->TaskID;
  s->Podcast().PodcastItems[static_cast<size_t>(k - 1)].ItemTaskIndex = n;
  s->Podcast().PodcastItems[static_cast<size_t>(k - 1)].ItemState = 2;
  return n;
}

// Looks through the menu's own actions for an exact text and takes the first match; submenus are
// not entered. A missing item ends the whole test program through qFatal, so callers use the
// result without a null check. The filter entries are fetched with Find by object name instead.
QAction* MenuAction(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) return a;
  qFatal("no menu item");
  return nullptr;
}

// Opens the menu (its enabling runs) and clicks the item.
void Trigger(QMenu* menu, const QString& text) {
  // QAction::trigger() does nothing on a disabled action, so the enabling has to be brought up to
  // date with the present selection before the click.
  emit menu->aboutToShow();
  MenuAction(menu, text)->trigger();
}

// Selects the rows of the given (subscription row, episode row or -1) pairs.
void SelectRows(QTreeView* view, std::vector<std::pair<int, int>> rows) {
  // The Select flag below adds to what is already selected, so rows of an earlier call would stay
  // without this.
  view->selectionModel()->clearSelection();
  auto* model = view->model();
  for (auto [r, c] : rows) {
    QModelIndex i = model->index(r, 0);
    // An episode is a child row of its subscription: the pair {0, 1} is the second child of the
    // first subscription, {1, -1} the second subscription itself.
    if (c >= 0) i = model->index(c, 0, i);
    view->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

}  // namespace

// Each test builds its own page on the state that init() prepares. Qt Test calls init() before and
// cleanup() after every test function, also when a comparison failed, so tests do not depend on
// their order.
class PodcastPageTest : public QObject {
  Q_OBJECT
  std::shared_ptr<RecordingMessages> messages_;
  std::shared_ptr<RecordingShell> shell_;

 private slots:
  void init() {
    DownTasks.Clear();
    WaitingTasks.Clear();
    WaitingTaskQuan = 0;
    InitDefaultOptions();
    DefaultDownToPath = "/tmp/sq-podcast-page/";
    MainWindowQueue::Instance().Reset();
    // Answers every message with 0, so code that sends to the main window gets a reply although no
    // main window exists here.
    MainWindowQueue::Instance().SetHandler([](const TMessage&) { return int64_t{0}; });
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    shell_ = std::make_shared<RecordingShell>();
    SetShellService(shell_);
    // Fixes the clock at noon on 14 December 2026, because the Today and Lastweek filters depend
    // on the current day. std::tm counts years from 1900 and months from 0, hence 126 and 11.
    std::tm day{};
    day.tm_year = 126;
    day.tm_mon = 11;
    day.tm_mday = 14;
    day.tm_hour = 12;
    SetTaskClockForTests(&day);
  }
  void cleanup() {
    SetTaskClockForTests(nullptr);
    // The sample feeds are a global table that the directory test writes to. Clearing the
    // addresses keeps that test's feeds from reaching a later one.
    for (auto& f : PodcastSampleFeeds) f.URL.clear();
    DownTasks.Clear();
    WaitingTasks.Clear();
  }

  void firstShowFillsTheTreeTheListAndTheDirectory() {
    // The second item is in state 4, so it gets no node: alpha shows two children and its caption
    // says 2 episodes. Child row 1 is therefore "three", although that item has index 2 in the
    // vector.
    int32_t a = Subscription("alpha", {Item("one"), Item("two", 4), Item("three")});
    Subscription("beta", {});
    FinishedEpisode(a, 1, "2026-12-14 08:00:00");
    FinishedEpisode(a, 3, "2026-12-01 08:00:00");
    TPodcastPage page;
    page.FirstShow();
    auto* model = page.PodcastListVST()->model();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->rowCount(model->index(0, 0)), 2);
    QCOMPARE(model->index(0, 0).data().toString(), QString("alpha"));
    QCOMPARE(model->index(0, 1).data().toString(), QString("2 episode(s) (Checked: )"));
    QCOMPARE(model->index(1, 0, model->index(0, 0)).data().toString(), QString("three"));
    QCOMPARE(model->index(0, 1, model->index(0, 0)).data().toString(), QString("1.50K"));
    QCOMPARE(page.FinishedEpisodesList()->topLevelItemCount(), 2);
    QCOMPARE(page.PodTabSet()->tabText(1), QString("Finished Episodes (All) - 2"));
    QCOMPARE(page.PodcastCategoryVST()->topLevelItemCount(), 24);

    // Filter items: Today lists one row, and the same item again changes nothing.
    QMenu* menu = page.PMenuFinishedEpisodesList();
    // Of the finish days 14 and 1 December only the first is the fixed clock's day, which leaves
    // one row.
    Find<QAction>(menu, "PMenuShowFinishedEpisodes_Today")->trigger();
    QCOMPARE(page.FinishedEpisodesList()->topLevelItemCount(), 1);
    QCOMPARE(page.PodTabSet()->tabText(1), QString("Finished Episodes (Today) - 1"));
    // Emptying the list by hand makes a refill visible: if choosing the filter already in force
    // rebuilt the list, a row would come back and the count would not stay 0.
    page.FinishedEpisodesList()->clear();
    Find<QAction>(menu, "PMenuShowFinishedEpisodes_Today")->trigger();
    QCOMPARE(page.FinishedEpisodesList()->topLevelItemCount(), 0);
    Find<QAction>(menu, "PMenuShowFinishedEpisodes_Lastweek")->trigger();
    QCOMPARE(page.FinishedEpisodesList()->topLevelItemCount(), 1);

    // Two rows selected: the row commands are off.
    Find<QAction>(menu, "PMenuShowFinishedEpisodes_All")->trigger();
    QCOMPARE(page.FinishedEpisodesList()->topLevelItemCount(), 2);
    page.FinishedEpisodesList()->selectAll();
    emit menu->aboutToShow();
    QVERIFY(!MenuAction(menu, "Show in Podcast")->isEnabled());
    QVERIFY(!MenuAction(menu, "Open Containing Folder")->isEnabled());
  }

  // A finished episode's row captions the tab with the finished episodes the table holds (of the
  // filter shown), in the language texts.
  void aFinishedRowCaptionsTheTabWithTheCount() {
    // Leads to three counted episodes after the first added row: tasks 1, 2 and 4. Episode 3 is
    // set to Deleted and the subscription itself has no PodcastTaskID, so neither counts, although
    // episode 3 also carries today's date.
    int32_t a = Subscription("alpha", {Item("one"), Item("two"), Item("three"), Item("four"), Item("five")});
    FinishedEpisode(a, 1, "2026-12-14 08:00:00");
    FinishedEpisode(a, 2, "2026-12-01 08:00:00");
    TaskAt(FinishedEpisode(a, 3, "2026-12-14 09:00:00"))->State = StateValues::Deleted;
    TaskAt(a)->State = StateValues::Finished;  // the subscription is no episode
    TPodcastPage page;
    page.FirstShow();
    // What the table holds: finished podcast tasks linked to a subscription, by finish day.
    auto finishedEpisodes = [](const std::string& day) {
      int count = 0;
      // Recounts from the table, independently of the page, so the caption is checked against the
      // data and not against the list's rows. Task indexes run from 1 to Count() inclusive. An
      // empty day is a prefix of any time and so counts all days; "2026-12-14" counts that day
      // alone.
      for (int32_t n = 1; n <= DownTasks.Count(); ++n) {
        const DownTaskInfo* t = TaskAt(n);
        count += t->State == StateValues::Finished && t->CategoryKey == "16" && t->ReadPodcast().PodcastTaskID != 0 &&
                 t->TaskTime.view().starts_with(day);
      }
      return count;
    };
    // The argument is evaluated first, so the table already holds the new episode when the page
    // adds its row and writes the caption.
    page.AddFinishedEpisodeRow(FinishedEpisode(a, 4, "2026-12-14 10:00:00"));
    QCOMPARE(page.FinishedEpisodesList()->topLevelItemCount(), 3);
    QCOMPARE(page.PodTabSet()->tabText(1), QString("Finished Episodes (All) - %1").arg(finishedEpisodes("")));

    Find<QAction>(page.PMenuFinishedEpisodesList(), "PMenuShowFinishedEpisodes_Today")->trigger();
    // The language texts are globals. They are copied here and put back before the comparisons,
    // because a failing QCOMPARE returns from the function at once and would leave the changed
    // texts to later tests. The caption is read while they are still changed.
    const std::string finishedText = TxtMenuFinishedEpisodes, todayText = TxtViewToday;
    TxtMenuFinishedEpisodes = "Fertige Folgen";
    TxtViewToday = "Heute";
    page.AddFinishedEpisodeRow(FinishedEpisode(a, 5, "2026-12-14 11:00:00"));
    const QString caption = page.PodTabSet()->tabText(1);
    TxtMenuFinishedEpisodes = finishedText;
    TxtViewToday = todayText;
    // Episodes 1, 4 and 5 finished on the 14th, so both the caption and the list come to 3.
    QCOMPARE(caption, QString("Fertige Folgen (Heute) - %1").arg(finishedEpisodes("2026-12-14")));
    QCOMPARE(page.FinishedEpisodesList()->topLevelItemCount(), finishedEpisodes("2026-12-14"));
  }

  void menuCommandsChangeTheTree() {
    int32_t a = Subscription("alpha", {Item("one"), Item("two")});
    int32_t b = Subscription("beta", {Item("x")});
    TPodcastPage page;
    page.FirstShow();
    QTreeView* view = page.PodcastListVST();
    QMenu* menu = page.PMPodcastManager();

    // A subscription together with one of its own episodes: Delete accepts several rows, while
    // Properties and Show description must be off.
    SelectRows(view, {{0, -1}, {0, 1}});
    emit menu->aboutToShow();
    QVERIFY(MenuAction(menu, "Delete")->isEnabled());
    QVERIFY(!MenuAction(menu, "Properties")->isEnabled());
    QVERIFY(!MenuAction(menu, "Show description")->isEnabled());

    // Show description of an episode fills the information window.
    int shown = 0;
    QString infoEpisode, infoDesc;
    // Stands in for running the dialog. The window's fields are read during the call, after the
    // page has filled them, and the counter proves that exactly one dialog was opened.
    page.ExecDialog = [&](QDialog* d) -> int {
      ++shown;
      if (d == page.InfoWin()) {
        infoEpisode = Find<QLineEdit>(d, "EditPodEpisode")->text();
        infoDesc = Find<QPlainTextEdit>(d, "DescMemo")->toPlainText();
      }
      return 0;
    };
    SelectRows(view, {{0, 1}});
    Trigger(menu, "Show description");
    QCOMPARE(infoEpisode, QString("two"));
    QCOMPARE(infoDesc, QString("About two"));
    QCOMPARE(shown, 1);

    // Delete answered Yes removes the episode node and marks the item.
    messages_->answer = true;
    SelectRows(view, {{0, 0}});
    Trigger(menu, "Delete");
    SQ_COMPARE_LAST(messages_->shown, QString("Are you sure to delete?"));
    QCOMPARE(view->model()->rowCount(view->model()->index(0, 0)), 1);
    // The item stays in the vector and is only marked with 4, so the remaining child row 0, "two",
    // is still PodcastItems[1].
    QCOMPARE(int(TaskAt(a)->Podcast().PodcastItems[0].ItemState), 4);

    // Update on the second subscription queues its feed.
    SelectRows(view, {{1, -1}});
    Trigger(menu, "Update podcast");
    QCOMPARE(TaskAt(b)->State, StateValues::WaitingQueued);
    QCOMPARE(WaitingTasks.Count(), 1);
    QCOMPARE(view->model()->index(1, 1).data().toString(), QString("1 episode(s) (wait for updating)"));

    // Collapsing a subscription whose child was selected leaves only it selected.
    Trigger(menu, "Full Expand");
    QVERIFY(view->isExpanded(view->model()->index(0, 0)));
    QCOMPARE(TaskAt(a)->NodeExpanded, uint8_t(1));
    // Child row 0 is now "two", since "one" was deleted above. Its selection would be hidden by
    // the collapse, so the selection has to move to the parent row.
    SelectRows(view, {{0, 0}});
    view->collapse(view->model()->index(0, 0));
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(view->selectionModel()->selectedRows().first(), view->model()->index(0, 0));
    QCOMPARE(TaskAt(a)->NodeExpanded, uint8_t(0));
  }

  void addDialogChecksTheAddressAndAppendsTheNode() {
    TPodcastPage page;
    page.FirstShow();
    int runs = 0;
    bool sheetsHidden = false;
    QString saveTo, message;
    int tabAfterRefusal = -1;
    // 9 is neither 0 nor 1, and the tab index above starts at -1, so the later checks for 0 can
    // pass only if the lambda really stored the values.
    uint8_t acceptedAfterRefusal = 9;
    page.ExecDialog = [&](QDialog* d) -> int {
      ++runs;
      auto* win = static_cast<TPodcastPropertyWin*>(d);
      // The dialog is not shown on screen, so the code that fills its fields is called by hand
      // before they are read or changed.
      win->FormShow();
      QTabWidget* tabs = Find<QTabWidget>(win, "PodcastPage");
      sheetsHidden = !tabs->isTabVisible(2) && !tabs->isTabVisible(3);
      saveTo = Find<QLineEdit>(win, "PodcastSaveto")->text();
      Find<QLineEdit>(win, "PodcastURL")->setText("https://127.0.0.1/feed.xml");
      // Moves away from the address tab first. Finding tab 0 current after the refusal then shows
      // that the dialog went back to it.
      tabs->setCurrentIndex(1);
      Find<QPushButton>(win, "ButtOK")->click();
      message = messages_->shown.empty() ? QString() : messages_->shown.back();
      tabAfterRefusal = tabs->currentIndex();
      acceptedAfterRefusal = win->Fields.Accepted;
      Find<QLineEdit>(win, "PodcastURL")->setText(" Http://127.0.0.1/feed.xml ");
      Find<QLineEdit>(win, "PodcastName")->setText("Loop");
      Find<QPushButton>(win, "ButtOK")->click();
      return win->result();
    };
    // The command runs the lambda before it returns, so the captured values can be compared right
    // after it.
    page.RunCommand("Add");
    QCOMPARE(runs, 1);
    QVERIFY(sheetsHidden);
    QCOMPARE(saveTo, QString("/tmp/sq-podcast-page/Podcast/"));
    QCOMPARE(message, QString("The wrong podcast URL, only http:// and ftp:// is allowed"));
    QCOMPARE(tabAfterRefusal, 0);
    QCOMPARE(acceptedAfterRefusal, uint8_t(0));
    QCOMPARE(DownTaskQuan.load(), 1);
    QCOMPARE(TaskAt(1)->SourceURL, std::string("http://127.0.0.1/feed.xml"));  // the scheme in lower case
    QCOMPARE(page.PodcastListVST()->model()->rowCount(), 1);
    QCOMPARE(page.PodcastListVST()->model()->index(0, 0).data().toString(), QString("Loop"));
    QVERIFY(page.PropertyWin()->Fields.PresetURL.empty());

    // Properties of a running subscription refuses the change.
    TaskAt(1)->State = StateValues::Running;
    QString shownName;
    // Replaces the lambda of the Add case, since Properties opens the same window with the task's
    // present values and expects a refusal.
    page.ExecDialog = [&](QDialog* d) -> int {
      auto* win = static_cast<TPodcastPropertyWin*>(d);
      win->FormShow();
      shownName = Find<QLineEdit>(win, "PodcastName")->text();
      Find<QLineEdit>(win, "PodcastName")->setText("Other");
      Find<QPushButton>(win, "ButtOK")->click();
      // OK is refused while the task runs, so the window is closed by rejecting it. The title in
      // the table must still be "Loop" afterwards.
      win->reject();
      return 0;
    };
    SelectRows(page.PodcastListVST(), {{0, -1}});
    page.RunCommand("Properties");
    QCOMPARE(shownName, QString("Loop"));
    SQ_COMPARE_LAST(messages_->shown, QString("Downloading, can not update the podcast information"));
    QCOMPARE(TaskAt(1)->Podcast().EpisodeTitle, std::string("Loop"));
  }

  void directoryListsSampleFeedsUnderArts() {
    // Entry 0 keeps the name already in the table, which is the row text expected below; entry 1
    // is replaced as a whole.
    PodcastSampleFeeds[0].URL = "http://127.0.0.1/a.xml";
    PodcastSampleFeeds[0].Description = "First feed.";
    PodcastSampleFeeds[1] = {"http://127.0.0.1/b.xml", "Second", "Second feed."};
    TPodcastPage page;
    page.FirstShow();
    QTreeWidget* cats = page.PodcastCategoryVST();
    // Category 1 must list nothing, so the two rows found after choosing category 0 come from that
    // choice.
    cats->setCurrentItem(cats->topLevelItem(1));
    QCOMPARE(page.PodcastItemsVST()->topLevelItemCount(), 0);
    cats->setCurrentItem(cats->topLevelItem(0));
    QCOMPARE(page.PodcastItemsVST()->topLevelItemCount(), 2);
    QCOMPARE(page.PodcastItemsVST()->topLevelItem(0)->text(0), QString("Data diets and visual stimuli"));

    // Properties shows the feed; its add button opens the subscription dialog with the presets.
    QString presetUrl, rssLink;
    // Serves two windows, one inside the other: clicking ButtAddSubscribed in the feed's
    // properties makes the page call ExecDialog again while the first call is still running. The
    // second call takes the path below the if, where the cast holds because the window is the
    // subscription dialog.
    page.ExecDialog = [&](QDialog* d) -> int {
      if (d == page.PropertiesWin()) {
        auto* win = page.PropertiesWin();
        win->FormShow();
        rssLink = Find<QLineEdit>(win, "RssLink")->text();
        Find<QPushButton>(win, "ButtAddSubscribed")->click();
        return 0;
      }
      auto* win = static_cast<TPodcastPropertyWin*>(d);
      win->FormShow();
      presetUrl = Find<QLineEdit>(win, "PodcastURL")->text();
      Find<QPushButton>(win, "ButtOK")->click();
      return win->result();
    };
    page.PodcastItemsVST()->topLevelItem(1)->setSelected(true);
    QMenu* menu = page.PMPrePodcastList();
    emit menu->aboutToShow();
    QVERIFY(MenuAction(menu, "Properties")->isEnabled());
    Trigger(menu, "Properties");
    QCOMPARE(rssLink, QString("http://127.0.0.1/b.xml"));
    QCOMPARE(presetUrl, QString("http://127.0.0.1/b.xml"));
    QCOMPARE(DownTaskQuan.load(), 1);
    // The test typed no name, so "Second" was carried over from the chosen feed together with its
    // address.
    QCOMPARE(TaskAt(1)->Podcast().EpisodeTitle, std::string("Second"));
    QCOMPARE(page.PodcastListVST()->model()->rowCount(), 1);
  }
};

SQ_QTEST_MAIN(PodcastPageTest)
#include "podcast_page_test.moc"
