// The capture's small windows offscreen: the adapter list, the IP list, the start prompt, the
// address properties and the memo switch, each on its real widgets.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/gui/capture_windows.h"
#include "app/shell/gui/message_service.h"
#include "gui_test_fakes.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "stations/capture_adapters.h"
#include "view/main_messages.h"

namespace {

using sqgui::Find;
using sqgui::RecordingMessages;

}  // namespace

// Qt Test runs init before each test slot and cleanup after it. The adapter list, AdapterNo,
// AdapterName and the message queue are shared by the whole process, so both slots set them back;
// without that a choice made in one test would show up in the next.
class CaptureWindowsTest : public QObject {
  Q_OBJECT
  std::shared_ptr<RecordingMessages> messages_;
  // Copies of the messages the queue's handler was given, in order of arrival.
  std::vector<TMessage> posted_;

 private slots:
  void init() {
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    posted_.clear();
    MainWindowQueue& q = MainWindowQueue::Instance();
    q.Reset();
    q.SetMainThread(std::this_thread::get_id());
    q.SetHandler([this](const TMessage& m) {
      posted_.push_back(m);
      return int64_t{0};
    });
    AdapterInfos.Assign(ParseAdapterList("e1|Card A|1|10.0.0.2<|>e2|Card B|2|192.168.1.5<|>"));
    AdapterNo = 0;
    AdapterName = "";
    AsktoStartSniffer = false;
  }
  void cleanup() {
    AdapterInfos.Clear();
    AdapterNo = 0;
    AdapterName = "";
    MainWindowQueue::Instance().Reset();
  }

  void adapterListTakesTheSelectedRowAndTheCheckBox() {
    TAdapterListWin win;
    win.show();
    auto* select = Find<QPushButton>(&win, "ButtSelect");
    QVERIFY(!select->isEnabled());
    // The test adds the rows itself, with captions equal to the names in AdapterInfos. The tree
    // named as parent owns them.
    for (const char* caption : {"Card A", "Card B"}) new QTreeWidgetItem(win.List(), QStringList{caption});
    win.List()->topLevelItem(1)->setSelected(true);
    QVERIFY(select->isEnabled());
    win.List()->clearSelection();
    QVERIFY(!select->isEnabled());
    win.List()->topLevelItem(1)->setSelected(true);
    Find<QCheckBox>(&win, "CBoxAskToStart")->setChecked(true);
    select->click();
    QCOMPARE(AdapterNo.load(), 2);
    QCOMPARE(QString::fromStdString(AdapterName.Get()), QString("Card B"));
    QVERIFY(AsktoStartSniffer.load());
    QVERIFY(!win.isVisible());
  }

  void ipListShowsItsTextsAndStartsOnlyWithASelection() {
    TIPListWin win;
    win.IpListText = "10.0.0.2| 192.168.1.5 ";
    win.show();
    QCOMPARE(win.List()->topLevelItemCount(), 2);
    auto* start = Find<QPushButton>(&win, "ButtStart");
    // With no row selected the click may only tell the user; the window has to stay open for
    // another try.
    start->click();
    QCOMPARE(messages_->shown.size(), size_t(1));
    QCOMPARE(messages_->shown[0], QString("Please select the IP which you want to monitor"));
    QVERIFY(win.isVisible());
    win.List()->topLevelItem(1)->setSelected(true);
    start->click();
    QCOMPARE(AdapterNo.load(), 2);  // the trimmed text names the second adapter
    QVERIFY(!win.isVisible());
    QVERIFY(win.IpListText.empty());
  }

  void startPromptAsksAndYesStartsTheCapture() {
    // init runs once for the whole slot, not once a pass, so posted_ is cleared here and each pass
    // gets a new window.
    for (const bool yes : {false, true}) {
      posted_.clear();
      TAskToStartSnifferWin win;
      win.show();
      QCOMPARE(win.windowTitle(), QString("Start Monitoring"));
      QCOMPARE(Find<QLabel>(&win, "LabelPrompt")->text(), QString("Would you want to start monitoring now?"));
      QVERIFY(Find<QLabel>(&win, "Image1")->isHidden());
      QVERIFY(!Find<QLabel>(&win, "Image2")->isHidden());
      QVERIFY(Find<QPushButton>(&win, "ButtHelp")->isHidden());
      Find<QPushButton>(&win, yes ? "ButtYes" : "ButtNo")->click();
      QVERIFY(!win.isVisible());
      // The click only queues the message; it reaches posted_ when the queue is drained, so the
      // count is checked after this.
      MainWindowQueue::Instance().Drain();
      QCOMPARE(posted_.size(), size_t(yes ? 1 : 0));
      if (yes) {
        QVERIFY(posted_[0].Msg == WM_STARTSNIFFER);
        QVERIFY(posted_[0].WParam == 0 && posted_[0].LParam == 0);
      }
    }
  }

  void urlPropertiesShowTheMemoReadOnly() {
    // The text goes in with "\r\n", but toPlainText gives line ends as "\n", which is why the
    // expected text below has no "\r".
    TURLPropertiesWin win("URL: http://h/a.mp4\r\nContent Type: video/mp4\r\nReferer: \r\nLocation: ");
    auto* memo = Find<QPlainTextEdit>(&win, "Memo1");
    QVERIFY(memo->isReadOnly());
    QVERIFY(memo->toPlainText().startsWith("URL: http://h/a.mp4\nContent Type: video/mp4"));
  }

  void dispMemoShowsTheMemoOrTheDownloadPanel() {
    QWidget top, memo(&top), panel(&top);
    memo.hide();
    // The parent is never shown, so isVisible would be false for both children; isHidden still
    // tells which one was switched off. The third pass checks that the switch also works back
    // again.
    for (const bool on : {true, false, true}) {
      DispMemoToggle(&memo, &panel, on);
      QCOMPARE(memo.isHidden(), !on);
      QCOMPARE(panel.isHidden(), on);
    }
    DispMemoToggle(nullptr, &panel, false);  // a layout without a memo
    QVERIFY(!panel.isHidden());
  }
};

SQ_QTEST_MAIN(CaptureWindowsTest)
#include "capture_windows_test.moc"
