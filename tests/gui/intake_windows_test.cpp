// The batch, find, Message and Update windows on the main window.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

#include "actions/add_task.h"
#include "app/shell/address_intake.h"
#include "app/shell/batch_urls.h"
#include "app/gui/brackwen_main.h"
#include "app/gui/main_window_intake.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/version_check.h"
#include "app/shell/gui/batch_urls_win.h"
#include "app/shell/gui/check_new_version_win.h"
#include "app/tasks/gui/find_win.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/notify_win.h"
#include "fake_services.h"
#include "platform/ini_profile_file.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/podcast_item.h"
#include "tasks/settings_file.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

// Both notices and questions go into one list in call order, and a question is answered at once
// with `answer`, No by default, so a test never waits at a message box.
struct RecordingMessages : TMessageService {
  QStringList shown;
  bool answer = false;
  void Inform(QWidget*, const QString& text) override { shown << text; }
  bool AskYesNo(QWidget*, const QString& text) override {
    shown << text;
    return answer;
  }
};

}  // namespace

// Each test makes its own TBrackwenmain and reaches the windows through Intake(). The task table,
// the options and the message queue are shared by the whole process, so init() resets them before
// every test; what a test changes beyond that, such as MakerWebHost, it sets back itself.
class IntakeWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    MainWindowQueue::Instance().Reset();
    DownTasks.Clear();
    InitDefaultOptions();
    DefaultDownToPath = sqtest::MakeTempDir("save") + "/";
    DefaultCategoryTree = "30";
    RButDefaultDown = 0;
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    opened_.clear();
    // Takes the place of the add dialog and keeps the requests. The lambda holds `this`, which is
    // why cleanup() takes the hook out again.
    OpenAddTaskDialog = [this](const TAddDialogRequest& r) { opened_.push_back(r); };
  }
  void cleanup() {
    OpenAddTaskDialog = nullptr;
    SetMessageService(nullptr);
  }

  // The series runs from 8 to 11 with a width of 2, so 8 and 9 are padded to 08 and 09 while 10
  // and 11 stay as they are. The blanks before the first part and after the end part must not show
  // up in the rows.
  void batchSeriesReachTheAddDialog() {
    TBrackwenmain win;
    TAddPatchTasksWin* w = win.Intake().BatchWin();
    w->show();
    QVERIFY(BatchAddMode);
    w->FirstUrl()->setText("  http://127.0.0.1/a");
    w->EndUrl()->setText(".mp3 ");
    w->StartNumber()->setText("8");
    w->EndNumber()->setText("11");
    w->NumberLong()->setValue(2);
    // Returns only when the whole series is made, so the rows can be compared right away. Stop is
    // disabled again by then.
    w->ButtGeneUrlClick();
    QCOMPARE(w->Rows(), (std::vector<std::string>{"http://127.0.0.1/a08.mp3", "http://127.0.0.1/a09.mp3",
                                                  "http://127.0.0.1/a10.mp3", "http://127.0.0.1/a11.mp3"}));
    QCOMPARE(w->LabelRate()->text(), QString("4/4 (100%)"));
    QVERIFY(w->DownloadButton()->isEnabled());
    QVERIFY(!w->StopButton()->isEnabled());

    w->ButtAddTasksClick();
    QVERIFY(!w->isVisible());
    QVERIFY(!BatchAddMode);
    // The request is looked for only after the queue is drained, so whatever the click posted has
    // been handled by then.
    MainWindowQueue::Instance().Drain();
    QCOMPARE(opened_.size(), size_t(1));
    QCOMPARE(opened_[0].SourceMode, 2);
    QCOMPARE(opened_[0].Addresses.size(), size_t(4));
    QCOMPARE(opened_[0].Addresses[3].URL, std::string("http://127.0.0.1/a11.mp3"));
    // The window only hands addresses over. The recorder adds no task, so the table's count stays
    // 0.
    QCOMPARE(DownTaskQuan.load(), 0);
  }

  // The steps share one window and build on its fields: a case changes only what differs from the
  // case before it.
  void batchRefusesBadInputAndCapsLongSeries() {
    TBrackwenmain win;
    TAddPatchTasksWin* w = win.Intake().BatchWin();
    w->show();
    w->FirstUrl()->setText("https://127.0.0.1/a");
    w->ButtGeneUrlClick();
    QCOMPARE(messages_->shown, QStringList{QString::fromStdString(TxtAddURLErrorNowSupportHTTPFTP)});
    // To 0 with From below it: the rate comes from the row count.
    w->FirstUrl()->setText("http://127.0.0.1/a");
    // -3, -2, -1 and 0 make four rows, hence 4/4. A rate worked out from the To value would divide
    // by zero here.
    w->StartNumber()->setText("-3");
    w->EndNumber()->setText("0");
    w->ButtGeneUrlClick();
    QCOMPARE(w->LabelRate()->text(), QString("4/4 (100%)"));
    // Now From is 5 and To is still 0, which is refused with a message instead of giving an empty
    // series.
    w->StartNumber()->setText("5");
    w->ButtGeneUrlClick();
    QCOMPARE(messages_->shown.last(), QString::fromStdString(TxtAddFromCanNotBeBiggerThan));

    // Emptied so that the comparison below sees the cap notice alone, and sees it exactly once.
    messages_->shown.clear();
    w->StartNumber()->setText("1");
    // This number does not fit in 32 bits. The series ends at exactly MaxBatchRows rows instead of
    // running to it.
    w->EndNumber()->setText("999999999999");
    w->ButtGeneUrlClick();
    QCOMPARE(int64_t(w->Rows().size()), MaxBatchRows);
    QCOMPARE(messages_->shown, QStringList{BatchCappedText});

    // Stop during a series keeps the rows made so far and enables Download.
    int stopsAfter = 0;
    QTimer stopper;
    connect(&stopper, &QTimer::timeout, w, [&] {
      if (++stopsAfter == 3) w->StopButton()->click();
    });
    // A timer with interval 0 fires only when events are handled, so its ticks arrive because
    // ButtGeneUrlClick lets events through while it makes rows. The third tick presses Stop. The
    // fields still ask for the capped series, so fewer than MaxBatchRows rows prove that Stop
    // ended it.
    stopper.start(0);
    w->ButtGeneUrlClick();
    stopper.stop();
    QVERIFY(!w->Rows().empty());
    QVERIFY(int64_t(w->Rows().size()) < MaxBatchRows);
    QVERIFY(w->DownloadButton()->isEnabled());

    // Input mode: no accepted line closes the window without opening the add dialog.
    w->InputMode()->setChecked(true);
    // Blanks at the start of a line are not trimmed in this mode, unlike in the series fields, so
    // the first line is not accepted; the second is refused for its https.
    w->MultiUrls()->setPlainText("  http://127.0.0.1/blank-first\nhttps://127.0.0.1/x\n");
    w->ButtAddTasksClick();
    QVERIFY(!w->isVisible());
    MainWindowQueue::Instance().Drain();
    QVERIFY(opened_.empty());
  }

  void findInPodcastModeListsEpisodesAndGoesToThePodcastPage() {
    TBrackwenmain win;
    QVERIFY(AddDownTask({.Url = "http://127.0.0.1/jazz.mp3"}));
    const int32_t sub = DownTasks.Append();
    {
      // The lock covers only the filling of the entry and is released before the find window is
      // used.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      DownTaskInfo* t = TaskAtLocked(sub);
      t->CategoryKey = "16";
      t->SourceURL = "http://127.0.0.1/feed.xml";
      t->Podcast().EpisodeTitle = "Evening show";
      TPodcastItemInfo e;
      e.ItemTitle = "Jazz hour";
      e.EnclosureURL = "http://127.0.0.1/ep1.mp3";
      t->Podcast().PodcastItems = {e};
      // The count is kept beside the vector and has to be set by hand to match it.
      t->Podcast().PodcastItemQuan = 1;
    }
    TFindWin* w = win.Intake().FindWin();
    // Set before show(); the caption and the third column are checked right after it, before any
    // search.
    w->FindMode = 16;
    w->show();
    QCOMPARE(w->findChild<QCheckBox*>("RButURL")->text(), QString("Podcast URL"));
    QVERIFY(!w->ResultTree()->isColumnHidden(2));
    // Upper case on purpose: it must still match "Jazz hour". The hit is the number of the
    // subscription's task, and the episode's title stands in column 2 of the row.
    w->SetKeyword("JAZZ");
    w->findChild<QCheckBox*>("RButFileName")->setChecked(true);
    w->Search();
    // The plain task holding the word is not a podcast hit; the episode is.
    QCOMPARE(w->Hits(), (std::vector<int32_t>{sub}));
    QCOMPARE(w->ResultTree()->topLevelItem(0)->text(2), QString("Jazz hour"));
    std::vector<int32_t> went;
    w->GotoPodcast = [&](int32_t n) { went.push_back(n); };
    // Emitting the signal by hand skips the mouse handling that would select the row, so the row
    // is selected first.
    w->ResultTree()->topLevelItem(0)->setSelected(true);
    emit w->ResultTree()->itemDoubleClicked(w->ResultTree()->topLevelItem(0), 0);
    QCOMPARE(went, (std::vector<int32_t>{sub}));
    w->FindMode = 0;
    w->hide();
  }

  void findDisablesOkWhileItSearches() {
    TBrackwenmain win;
    for (const char* url : {"http://127.0.0.1/Music/a.mp3", "http://127.0.0.1/b.mp3", "http://127.0.0.1/music/c.mp3"})
      QVERIFY(AddDownTask({.Url = url}));
    TFindWin* w = win.Intake().FindWin();
    w->show();
    w->SetKeyword("MUSIC");
    QList<bool> okDuring;
    QTimer probe;
    // The probe ticks only if Search() handles events while it runs. The check for an empty list
    // below keeps the test from passing when no tick came at all.
    connect(&probe, &QTimer::timeout, w, [&] { okDuring << w->OkButton()->isEnabled(); });
    probe.start(0);
    w->Search();
    probe.stop();
    QVERIFY(!okDuring.isEmpty());
    QVERIFY(!okDuring.contains(true));
    QVERIFY(w->OkButton()->isEnabled());
    // Task numbers start at 1 in the order of adding. "MUSIC" matches both "/Music/" and
    // "/music/", so tasks 1 and 3 are hits and 2 is not.
    QCOMPARE(w->Hits(), (std::vector<int32_t>{1, 3}));
    QCOMPARE(w->ProgressLabel()->text(), QString("100 % Find: 2"));

    // A keyword of blanks counts as empty: the label asks for keywords and no search replaces the
    // hits.
    w->SetKeyword("   ");
    w->Search();
    QCOMPARE(w->ProgressLabel()->text(), QString::fromStdString(TxtFindPleaseInputSearchKeywords));
    // An empty keyword keeps the last hits.
    QCOMPARE(w->Hits(), (std::vector<int32_t>{1, 3}));
  }

  void messageWindowWritesItsSwitchOnClose() {
    const std::string path = IniProfileFile::ResolveName(SettingsFileName);
    // With the file gone, the value read at the end can only have been written during this test.
    std::remove(path.c_str());
    TBrackwenmain win;
    // Set to 0 before the window is made, so that the one click on the box turns it to 1.
    NeedDispNotify = 0;
    win.Intake().ToggleNotifyWin();
    TNotifyWin* w = win.Intake().NotifyWin();
    QVERIFY(w->isVisible());
    QCOMPARE(OpenWaitingWindowQuan.load(), 1);  // the clipboard watch rests
    QVERIFY(win.MenuAction("MM_NotifyWin")->isChecked());
    QCOMPARE(w->NotifyList()->topLevelItemCount(), 0);
    w->NeedDispNotifyBox()->click();
    QCOMPARE(NeedDispNotify.load(), 1);
    win.Intake().ToggleNotifyWin();
    QVERIFY(!w->isVisible());
    QCOMPARE(OpenWaitingWindowQuan.load(), 0);
    QVERIFY(!win.MenuAction("MM_NotifyWin")->isChecked());
    // The default "?" is neither "0" nor "1", so a key that was not written cannot pass for a
    // value.
    QCOMPARE(IniProfileFile(SettingsFileName).ReadString("General", "NeedDispNotify", "?"), std::string("1"));
    std::remove(path.c_str());
  }

  void updateDialogClaimsNothingWithoutAHost() {
    auto shell = sqtest::InstallFakeShell();
    TBrackwenmain win;
    MakerWebHost.clear();
    TCheckNewVersionWin* w = win.Intake().CheckNewVersionWin();
    w->show();
    QCOMPARE(w->CheckInfo(), QString(VersionNoServerText));
    QVERIFY(!w->DownloadButton()->isVisible());
    // Without a host, showing the dialog posts nothing to the queue, neither a result nor a
    // failure.
    QCOMPARE(MainWindowQueue::Instance().Pending(), size_t(0));
    // The dialog is closed, not destroyed: the results posted below still change its text.
    w->close();

    // Results arrive as messages on the main thread.
    MainWindowQueue::Instance().PostMessage(WM_VERSIONCHECKDONE, int64_t(TVersionOutcome::Failed), 0, "");
    MainWindowQueue::Instance().Drain();
    QCOMPARE(w->CheckInfo(), QString(VersionFailedText));
    MainWindowQueue::Instance().PostMessage(WM_VERSIONCHECKDONE, int64_t(TVersionOutcome::Latest), 0, "1.1");
    MainWindowQueue::Instance().Drain();
    QCOMPARE(w->CheckInfo(), QString(VersionLatestText));

    // "Yes" opens the configured page only, whatever the reply said.
    QStringList asked;
    win.SetQuestionBox([&](const QString& t) {
      asked << t;
      return true;
    });
    MainWindowQueue::Instance().PostMessage(WM_NEWVERSIONFOUND, 0, 0, "2.0");
    MainWindowQueue::Instance().Drain();
    QCOMPARE(asked, QStringList{"Find the latest version: 2.0\r\nDo you want to download it?"});
    QVERIFY(shell->Opened().empty());  // no host, no page
    MakerWebHost = "127.0.0.1:8080";
    // The message text is itself an address here. The page opened is still built from MakerWebHost
    // and "/download", and the text has no part in it.
    MainWindowQueue::Instance().PostMessage(WM_NEWVERSIONFOUND, 0, 0, "http://evil.invalid/");
    MainWindowQueue::Instance().Drain();
    QCOMPARE(shell->Opened(), std::vector<std::string>{"http://127.0.0.1:8080/download"});
    // With the answer No, the count stays at the one page opened before.
    win.SetQuestionBox([](const QString&) { return false; });
    MainWindowQueue::Instance().PostMessage(WM_NEWVERSIONFOUND, 0, 0, "2.0");
    MainWindowQueue::Instance().Drain();
    QCOMPARE(shell->Opened().size(), size_t(1));
    MakerWebHost.clear();
  }

 private:
  // Shared with the message service, so a test reads the same object that the windows write to.
  std::shared_ptr<RecordingMessages> messages_;
  std::vector<TAddDialogRequest> opened_;
};

SQ_QTEST_MAIN(IntakeWindowsTest)
#include "intake_windows_test.moc"
