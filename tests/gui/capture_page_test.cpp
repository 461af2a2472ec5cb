// The capture page offscreen: rows that the capture's view request announces, the popup's
// items by selection, and the copy, download, delete and clear commands on the real widgets.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <thread>

#include "app/capture/gui/capture_page_widget.h"
#include "app/shell/gui/message_service.h"
#include "gui_test_fakes.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "stations/capture_tables.h"
#include "stations/captured_urls.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"

namespace {

using sqgui::Find;
using sqgui::RecordingMessages;

QAction* Item(QMenu* menu, const char* name) { return Find<QAction>(menu, name); }

}  // namespace

class CapturePageTest : public QObject {
  Q_OBJECT
  std::shared_ptr<RecordingMessages> messages_;

 private slots:
  void init() {
    DownTasks.Clear();
    WaitingTasks.Clear();
    InitDefaultOptions();
    DefaultDownToPath = "/tmp/sq-capture-page/";
    MainWindowQueue::Instance().Reset();
    MainWindowQueue::Instance().SetMainThread(std::this_thread::get_id());
    // Answers 0 to every message, so what the page sends to the main window ends here.
    MainWindowQueue::Instance().SetHandler([](const TMessage&) { return int64_t{0}; });
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    AllUrlsList.Clear();
    IgnoreWebsites.Clear();
  }
  void cleanup() {
    AllUrlsList.Clear();
    DownTasks.Clear();
    WaitingTasks.Clear();
  }

  // The page is built before the first row is added, and the rows stand in its list as soon as the
  // calls return, with no draining of the queue in between. The selection made further down then
  // serves copy, download and delete in turn, so the order of these steps matters.
  void capturedRowsShowAndTheCommandsActOnTheSelection() {
    TCapturePage page;
    QTreeWidget* list = page.List();
    QCOMPARE(list->topLevelItemCount(), 0);
    AddCapturedUrlRow({.Url = "http://a.test/clip.mp4", .ContentType = "video/mp4", .Referer = "http://p.test/"});
    AddCapturedUrlRow({.Url = "http://b.test/live", .ContentType = "ICY"});
    AddCapturedUrlRow({.Url = "http://c.test/x.flv", .ContentType = "video/x-flv"});
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(1)->text(1), QString("http://b.test/live"));
    QCOMPARE(list->topLevelItem(1)->text(2), QString("ICY"));

    // With nothing selected, copy and properties are off while clear stays on, as it needs no
    // selection. With two rows selected download is on, but properties is still off.
    page.UpdatePopup();
    QVERIFY(!Item(page.Popup(), "PMSnifferCopyURLs")->isEnabled());
    QVERIFY(!Item(page.Popup(), "PMenuUrlProperties")->isEnabled());
    QVERIFY(Item(page.Popup(), "PMSnifferClearURLs")->isEnabled());
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    page.UpdatePopup();
    QVERIFY(Item(page.Popup(), "PMSnifferDownloadURLs")->isEnabled());
    QVERIFY(!Item(page.Popup(), "PMenuUrlProperties")->isEnabled());

    // Copies rows 0 and 2 in list order, each address followed by a line break, the last one too.
    Find<QPushButton>(&page, "ButtSnifferCopy")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("http://a.test/clip.mp4\r\nhttp://c.test/x.flv\r\n"));

    Item(page.Popup(), "PMSnifferDownloadURLs")->trigger();
    QCOMPARE(DownTaskQuan.load(), 2);
    // The referer seen during capture must travel with the task. Task 1 comes from the first
    // selected row, the only one that has a referer.
    QCOMPARE(TaskAt(1)->Headers().Referer, std::string("http://p.test/"));

    Item(page.Popup(), "PMSnifferDeleteselecteditems")->trigger();
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(1), QString("http://b.test/live"));
    // Works without a selection, and must empty the table behind the list as well as the widget.
    Find<QPushButton>(&page, "ButtSnifferClear")->click();
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(AllUrlsList.Count(), 0);
  }

  void ignoringAWebsiteAsksFirst() {
    TCapturePage page;
    // Stands in for the saving step and reports success.
    page.Actions().SaveIgnoredWebsites = [] { return true; };
    AddCapturedUrlRow({.Url = "http://ads.test/a.mp4", .ContentType = "video/mp4"});
    page.List()->topLevelItem(0)->setSelected(true);
    // A no must leave the ignore list untouched. The row stays selected, so the same command with
    // a yes then adds its one site and reports that count.
    messages_->answer = false;
    Item(page.Popup(), "AddIgnoredwebsiteslist")->trigger();
    QCOMPARE(IgnoreWebsites.Count(), 0);
    messages_->answer = true;
    Item(page.Popup(), "AddIgnoredwebsiteslist")->trigger();
    QCOMPARE(IgnoreWebsites.Count(), 1);
    QVERIFY(!messages_->shown.empty() && messages_->shown.back().startsWith("1 website(s) have been added"));
  }
};

SQ_QTEST_MAIN(CapturePageTest)
#include "capture_page_test.moc"
