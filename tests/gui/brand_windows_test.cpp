/*
 * Drives the program's about boxes, address entry, address choice, settings and info windows as
 * real widgets and checks what each leaves behind in the options, the task table and the window
 * flags. Before each test, recorders take the place of the message service and the shell, so a
 * refusal or an opened page shows up as an entry in a list. The windows work on process-wide
 * state; what the common reset does not cover, such as adapters, folders and the capture flag, is
 * put back by the test that changes it.
 */
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/batch_urls.h"
#include "app/shell/brand_layout.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/small_dialogs.h"
#include "app/shell/support_mail.h"
#include "app/shell/gui/about_wins.h"
#include "app/tasks/gui/add_url_win.h"
#include "app/shell/gui/brand_wins.h"
#include "app/shell/gui/dialog_skin.h"
#include "app/shell/gui/info_wins.h"
#include "app/shell/gui/message_service.h"
#include "engine/stream_page_scan.h"
#include "fake_services.h"
#include "platform/main_window_queue.h"
#include "qtest_main.h"
#include "stations/capture_adapters.h"
#include "stations/capture_tables.h"
#include "tasks/app_folders.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace {

// Keeps the text of each notice instead of opening a box, and answers every question with yes, so
// no test blocks on a modal window.
class RecordingMessages : public TMessageService {
 public:
  // In call order. The recorder is new for each test, so comparing the whole list also proves that
  // no further notice came.
  QStringList informed;
  void Inform(QWidget*, const QString& text) override { informed << text; }
  bool AskYesNo(QWidget*, const QString&) override { return true; }
};

// The skin's buttons are labels, which have no click() of their own, so a real mouse click is sent
// to the middle of the widget.
void ClickImage(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

}  // namespace

class BrandWindowsTest : public QObject {
  Q_OBJECT
  std::shared_ptr<RecordingMessages> messages_;
  std::shared_ptr<sqtest::RecordingShell> shell_;

 private slots:
  // Qt Test calls this before every test function. Both page addresses are set afresh because the
  // link tests compare the opened address with these same globals.
  void init() {
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    shell_ = sqtest::InstallFakeShell();
    MakerHomePageUrl = "http://maker.invalid/";
    ProductSupportPageUrl = "http://maker.invalid/support";
    MainWindowQueue::Instance().Reset();
    DownTasks.Clear();
    WaitingTasks.Clear();
  }
  void cleanup() {
    SetMessageService(nullptr);
    MakerHomePageUrl.clear();
    ProductSupportPageUrl.clear();
    DownTasks.Clear();
    WaitingTasks.Clear();
  }

  // The website image is not visible here, yet a click on it still opens the home page. Comparing
  // the whole list shows that exactly one page was opened.
  void ambriskAboutBoxIsSkinned() {
    TAboutAmbriskWin w;
    w.show();
    QCOMPARE(w.findChild<QLabel*>("VerLabel")->text(), QString("Ambrisk - Version: 1.1"));
    QCOMPARE(w.size(), QSize(376, 294));
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    auto* bg = w.findChild<QLabel*>("BackgroundImage");
    QVERIFY(bg->isVisible());
    QCOMPARE(bg->property("skinBitmap").toString(), QString("AboutWin"));
    auto* site = w.findChild<QLabel*>("Image_WebsiteButton");
    QCOMPARE(site->pos(), QPoint(162, 265));
    QVERIFY(!site->isVisible());  // kind 1 leaves the images as they are
    ClickImage(site);
    QCOMPARE(shell_->Opened(), std::vector<std::string>{MakerHomePageUrl});
  }

  void enterAddressWindowWithAndWithoutSkin() {
    TAddURLWin w;
    w.show();
    w.URLEdit()->setText("HTTPS://h/a.mp3");
    w.ButtOKClick();
    QCOMPARE(messages_->informed, QStringList{"Invalid URL"});
    QVERIFY(w.isVisible());
    QCOMPARE(DownTaskQuan.load(), 0);

    ApplyDialogSkin(&w, 2);
    QVERIFY(!w.findChild<QPushButton*>("ButtOK")->isVisible());
    QVERIFY(!w.findChild<QPushButton*>("Buttcancel")->isVisible());
    auto* ok = w.findChild<QLabel*>("Image_OKButton");
    QVERIFY(ok->isVisible());
    QCOMPARE(ok->pos(), QPoint(303, 107));
    QCOMPARE(w.findChild<QLineEdit*>("URLEdit")->y(), 50);
    w.URLEdit()->setText("  rtmp://h/live/a  ");
    ClickImage(ok);
    QCOMPARE(DownTaskQuan.load(), 1);
    QCOMPARE(TaskAt(1)->SourceURL, std::string("rtmp://h/live/a"));
    QCOMPARE(w.result(), int(QDialog::Accepted));
    // Showing again empties the address.
    w.show();
    QVERIFY(w.URLEdit()->text().isEmpty());
  }

  // For a kind without a layout, such as 3, the window must stay usable: its push buttons remain
  // and no background appears.
  void unknownSkinKindChangesNothing() {
    TAddURLWin w;
    w.show();
    ApplyDialogSkin(&w, 3);
    QVERIFY(w.findChild<QPushButton*>("ButtOK")->isVisible());
    QVERIFY(!w.findChild<QLabel*>("BackgroundImage")->isVisible());
  }

  void captureAddressChoice() {
    AdapterInfos.Assign(ParseAdapterList("eth0|Card A|1|10.0.0.2<|>eth1|Card B|2|192.168.1.4"));
    AdapterNo = 0;
    TSelIPWin w;
    // Has to be set before show(), which fills the rows from it. The blank after the second
    // address stays in the row's text, and the choice must work all the same.
    w.AddressList = "10.0.0.2|192.168.1.4 |127.0.0.1";
    w.show();
    QCOMPARE(w.IpListView()->count(), 3);
    QCOMPARE(w.IpListView()->itemText(1), QString("192.168.1.4 "));
    QVERIFY(!w.ButtOK()->isEnabled());
    // Called directly, since a click on the disabled button would do nothing. Without a choice it
    // must only give the notice.
    w.ButtOKClick();
    QCOMPARE(messages_->informed, QStringList{TxtSelectIp});
    w.IpListView()->setCurrentIndex(1);
    // Qt emits activated() for a choice by the user, not for setCurrentIndex(), so the test sends
    // it itself to get OK enabled.
    emit w.IpListView()->activated(1);
    QVERIFY(w.ButtOK()->isEnabled());
    w.ButtOKClick();
    QCOMPARE(AdapterNo.load(), 2);
    QCOMPARE(w.result(), int(QDialog::Accepted));
    AdapterInfos.Clear();
    AdapterNo = 0;
    w.AddressList.clear();
    w.show();
    QCOMPARE(w.IpListView()->count(), 0);
    QVERIFY(!w.ButtOK()->isEnabled());
  }

  // Showing the window clears Confirmed, so a yes from an earlier use cannot count for the next
  // deletion. Leaving it by reject() must also end batch adding and set the clipboard watch ready
  // again; both flags are first set the other way round to make that visible.
  void rippersDeleteWindow() {
    TGlintorfDeleteWin w;
    w.Confirmed = true;
    w.show();
    QVERIFY(!w.Confirmed);
    w.findChild<QCheckBox*>("chkDeleteFile")->setChecked(true);
    w.ButtOKClick();
    QVERIFY(w.Confirmed);
    QVERIFY(w.DeleteFiles);
    w.show();
    BatchAddMode = true;
    ClipWatchReady = false;
    w.reject();
    QVERIFY(!w.Confirmed);
    QVERIFY(!BatchAddMode.load());
    QVERIFY(ClipWatchReady.load());
  }

  void moreLinksOnlyForATextFile() {
    SampleLinksHost = "samples.invalid";
    const std::string dir = sqtest::MakeTempDir("links");
    int32_t n = 0;
    {
      // The lock covers the new row and its path together, and the block ends before the window is
      // used.
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      n = DownTasks.Append();
      TaskAt(n)->LocalPath = dir + "/list.asx";
    }
    TGlintorfMoreLinkInMetaFileWin w;
    w.TaskNo = n;
    w.show();
    QCOMPARE(w.LinksList()->topLevelItemCount(), 0);
    sqtest::WriteFile(dir + "/list.asx", "<asx><entry/></asx>\n");
    // The list is built on showing, and show() does nothing on a window already visible, so it is
    // hidden first. The file names no address, yet three rows appear: they are not read from its
    // contents.
    w.hide();
    w.show();
    QCOMPARE(w.LinksList()->topLevelItemCount(), 3);
    QVERIFY(w.LinksList()->topLevelItem(0)->text(0).endsWith("/1.flv"));
    SampleLinksHost.clear();
  }

  void rippersSettingsWindow() {
    const std::string keepUser = UserDataFolder;
    UserDataFolder = sqtest::MakeTempDir("ud") + "/";
    QDir().mkpath(QString::fromStdString(UserDataFolder + "Data"));
    // Two rows must come of this: the blanks around a.example are dropped, and so is the empty
    // line.
    sqtest::WriteFile(UserDataFolder + "Data/recordedsites", " a.example \n\nb.example\n");
    const std::string keepFolder = DefaultDownToPath.Get();
    const std::string keepExt = RipAutoFileExt.Get();
    TGlintorfSettingsWin w;
    w.show();
    QCOMPARE(w.SitesList()->count(), 2);
    QCOMPARE(w.SitesList()->item(0)->text(), QString("a.example"));
    QVERIFY(w.SitesList()->isEnabled());
    QCOMPARE(w.SitesList()->viewport()->backgroundRole(), QPalette::Base);
    // Saving trims the folder and ends it with a slash. The extensions lose their leading blank
    // and become upper case, but keep a blank at the end: "FLV MP4 ".
    w.SaveFolder()->setText(" /srv/rips ");
    w.findChild<QLineEdit*>("FileExtEdit")->setText(" flv mp4 ");
    w.findChild<QCheckBox*>("CBoxAllowRipswf")->setChecked(true);
    OnlineMode = true;
    w.SaveClick();
    QCOMPARE(DefaultDownToPath.Get(), std::string("/srv/rips/"));
    QCOMPARE(RipAutoFileExt.Get(), std::string("FLV MP4 "));
    SQ_COMPARE_LAST(AllowFileTypes(), std::string(".swf"));
    QVERIFY(!OnlineMode);
    // While a capture runs the recorded sites cannot be changed.
    Capturing = true;
    w.hide();
    w.show();
    QVERIFY(!w.SitesList()->isEnabled());
    QCOMPARE(w.SitesList()->viewport()->backgroundRole(), QPalette::Button);
    QCOMPARE(w.SitesList()->count(), 2);
    Capturing = false;
    w.findChild<QCheckBox*>("CBoxAllowRipswf")->setChecked(false);
    w.SaveClick();
    SQ_COMPARE_LAST(AllowFileTypes(), std::string());
    AllowRipswf = 0;
    DefaultDownToPath = keepFolder;
    RipAutoFileExt = keepExt;
    UserDataFolder = keepUser;
  }

  // A folder of blanks counts as empty: the notice comes and the window stays open. A valid one
  // gets its closing slash, and the swf box adds .swf to the allowed types or takes it out again.
  void preferencesRefuseAnEmptyFolder() {
    const std::string keep = DefaultDownToPath.Get();
    TPreferencesWin w;
    w.show();
    QCOMPARE(w.SaveToFolder()->text(), QString::fromStdString(keep));
    w.SaveToFolder()->setText("  ");
    w.ButtOKClick();
    QCOMPARE(messages_->informed, QStringList{TxtEnterSaveFolder});
    QVERIFY(w.isVisible());
    w.SaveToFolder()->setText("/srv/music");
    w.CBoxAllowRipswf()->setChecked(true);
    w.ButtOKClick();
    QCOMPARE(DefaultDownToPath.Get(), std::string("/srv/music/"));
    SQ_COMPARE_LAST(AllowFileTypes(), std::string(".swf"));
    w.show();
    w.CBoxAllowRipswf()->setChecked(false);
    w.ButtOKClick();
    SQ_COMPARE_LAST(AllowFileTypes(), std::string());
    DefaultDownToPath = keep;
  }

  void infoWindows() {
    THowDownloadRTMPEWin rtmpe;
    const QStringList lines =
        rtmpe.findChild<QPlainTextEdit*>("InfoMemo")->toPlainText().split("\n");
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QString("The sniffer can find the rtmpe://, but Tallowmere "));
    QCOMPARE(lines[3], QString("download RTMPE requests."));
    rtmpe.findChild<QPushButton*>("ButtMoreDetails")->click();
    SQ_COMPARE_LAST(shell_->Opened(), ProductSupportPageUrl);

    std::vector<TMessage> got;
    MainWindowQueue::Instance().SetMainThread(std::this_thread::get_id());
    // The handler refers to the local list, so it must not be called after this function returns;
    // the queue is reset once the message has been checked.
    MainWindowQueue::Instance().SetHandler([&](const TMessage& m) {
      got.push_back(m);
      return int64_t{0};
    });
    TCompanionInfoWin info(SudmarrowInfo);
    QCOMPARE(info.windowTitle(), QString("About Sudmarrow"));
    info.findChild<QPushButton*>("Button2")->click();
    MainWindowQueue::Instance().Drain();
    QCOMPARE(int(got.size()), 1);
    QCOMPARE(got[0].Msg, uint32_t(0x4A));
    QCOMPARE(got[0].WParam, int64_t(0));
    // The size is checked first so that offset 500 is known to lie inside the payload. The title
    // starts there and ends at its zero byte.
    QCOMPARE(int(got[0].Payload.size()), 1000);
    QCOMPARE(std::string(got[0].Payload.c_str() + 500), std::string(SudmarrowInfo.Title));
    MainWindowQueue::Instance().Reset();

    TQKAboutWin qk;
    ClickImage(qk.findChild<QLabel*>("WebsiteLabel"));
    SQ_COMPARE_LAST(shell_->Opened(), MakerHomePageUrl);
    // The ripper layouts' about box: its site and a mail to the support address.
    TGlintorfAboutWin glintorf;
    ClickImage(glintorf.findChild<QLabel*>("WebsiteLabel"));
    SQ_COMPARE_LAST(shell_->Opened(), MakerHomePageUrl);
    QCOMPARE(glintorf.findChild<QLabel*>("EmailLabel")->text(), QString(SupportMailAddress));
    ClickImage(glintorf.findChild<QLabel*>("EmailLabel"));
    SQ_COMPARE_LAST(shell_->Opened(), std::string("mailto:") + SupportMailAddress + "?subject=About%20Glintorf");
    TAboutOstrivoWin ostrivo;
    ostrivo.show();
    QCOMPARE(ostrivo.findChild<QLabel*>("VerLabel")->text(), QString("Ostrivo - Version: 1.8"));
    // Earlier clicks have left entries, so only an unchanged count can show that this button opens
    // nothing.
    const size_t before = shell_->Opened().size();
    ostrivo.findChild<QPushButton*>("ButtVisit")->click();
    QCOMPARE(shell_->Opened().size(), before);
    TAboutMorrowtapWin morrowtap;
    morrowtap.show();
    QCOMPARE(morrowtap.findChild<QLabel*>("VerLabel")->text(), QString("Morrowtap - Version 2.4"));
  }
};

SQ_QTEST_MAIN(BrandWindowsTest)
#include "brand_windows_test.moc"
