/*
 * Drives the options, site, category and small dialogs inside the test process, finding their
 * controls by name and clicking them, then reads back the globals, the models and the settings
 * file that the clicks changed. A recording message service takes the place of real message boxes:
 * texts land in a list, and the test sets the answer to a question beforehand. Dialogs are mostly
 * opened with show(), so the test code goes on at once; the main window's Options command goes
 * through a modal loop, which a timer ends. Much of the state is process-wide, so init() puts it
 * back before each function.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/batch_urls.h"
#include "app/gui/brackwen_main.h"
#include "app/shell/gui/index_tree_model.h"
#include "app/shell/main_window_globals.h"
#include "app/tasks/gui/category_tree_menu.h"
#include "app/tasks/gui/category_wins.h"
#include "app/shell/gui/message_service.h"
#include "app/tasks/gui/options_win.h"
#include "app/tasks/gui/site_win.h"
#include "app/shell/gui/small_windows.h"
#include "platform/ini_profile_file.h"
#include "platform/services.h"
#include "gui_test_fakes.h"
#include "qtest_main.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/settings_file.h"
#include "app/tasks/site_form.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

using sqgui::Find;
using sqgui::RecordingMessages;
using sqgui::RecordingShell;

// click() runs directly connected slots before it returns, so a test can check the result on the
// next line. On a disabled button it does nothing.
void Click(QWidget* w, const char* name) { Find<QPushButton>(w, name)->click(); }

}  // namespace

class SettingsDialogsTest : public QObject {
  Q_OBJECT
  std::shared_ptr<RecordingMessages> messages_;

 private slots:
  // Qt Test calls this before each test function. The settings file is removed as well as the
  // globals reset, so values saved by one function cannot be loaded by the next.
  void init() {
    // A new recorder each time starts with no texts from the function before. The test keeps its
    // own shared pointer to read the texts the dialogs send through the installed service.
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    InitDefaultOptions();
    MakeBuiltinCategories();
    SiteInfos.Clear();
    DownTasks.Clear();
    RunningTaskQuan = 0;
    SelCategoryId = 1;
    ::unlink(IniProfileFile::ResolveName(SettingsFileName).c_str());
  }

  void optionsDialogLoadsEditsAndSaves() {
    sqtest::WriteFile(IniProfileFile::ResolveName(SettingsFileName), "");
    MaxDownTaskLimit = 10;
    TQKPropertiesWin dlg;
    std::vector<std::string> asked;
    TOptionsOkActions actions;
    // Both callbacks only note that they were called, so the check on asked after OK covers which
    // ones ran and how often.
    actions.ApplyFont = [&](int32_t, const std::string&, int32_t) { asked.push_back("font"); };
    actions.PostStartQueuedTasks = [&] { asked.push_back("start"); };
    dlg.SetOkActions(actions);
    // Set before show(), because the first page checked right after it depends on this value. OK
    // puts it back to 0, as the last check here verifies.
    dlg.OpenMode = 4;
    dlg.show();
    QCOMPARE(dlg.CurrentPage(), 9);  // Podcast
    QCOMPARE(Find<QLabel>(&dlg, "OptionTitle")->text(), QString("    Podcast"));
    QCOMPARE(Find<QLabel>(&dlg, "FontLabel")->text(),
             QString::fromStdString(FontLabelText(Charset, FontName, FontSize)));
    QCOMPARE(Find<QLineEdit>(&dlg, "HTTPProxyPass")->echoMode(), QLineEdit::Password);
    QCOMPARE(Find<QLineEdit>(&dlg, "DefaultAuthPassword")->echoMode(), QLineEdit::Password);
    QVERIFY(Find<QComboBox>(&dlg, "DefaultCategoryNewTree")->count() >= 1);
    QCOMPARE(Find<QCheckBox>(&dlg, "StartQKWhenWindowsStart")->text(),
             QString("Start Glintorf when windows start"));

    // Retry wait typed as 0 and confirmed with OK at once: clamped on OK all the same.
    Find<QSpinBox>(&dlg, "RetryWaitTime")->setValue(0);
    // One more than the current limit makes this a real change. The font is left alone, so asked
    // must end up holding "start" and no "font".
    Find<QSpinBox>(&dlg, "MaxDownTaskQuan")->setValue(MaxDownTaskQuan + 1);
    Find<QLineEdit>(&dlg, "HTTPProxyPass")->setText("secret");
    auto* wm = Find<QListWidget>(&dlg, "WMProtocolsList");
    QCOMPARE(wm->item(2)->text(), QString("HTTP"));
    // Moving up acts on the current row: HTTP goes from row 2 to row 1 and the selection goes with
    // it, so a second click would move the same item again.
    wm->setCurrentRow(2);
    Click(&dlg, "ButtWMUP");
    QCOMPARE(wm->item(1)->text(), QString("HTTP"));
    QCOMPARE(wm->currentRow(), 1);
    // Unchecking every protocol: the message, and the first item checked again.
    for (int i = 0; i < 3; ++i) wm->item(i)->setCheckState(Qt::Unchecked);
    // The uncheck that leaves no protocol checked brings the message and checks row 0 again. The
    // loop has already passed row 0 by then, so that check is still there when OK saves.
    SQ_COMPARE_LAST(messages_->shown, QString("You must select a protocol to record windows media"));
    QCOMPARE(wm->item(0)->checkState(), Qt::Checked);

    Click(&dlg, "ButtOK");
    QVERIFY(!dlg.isVisible());
    QCOMPARE(RetryWaitTime, 1);
    QCOMPARE(WMProtocolList, std::string("213"));
    // The single 1 stands for the one item left checked, the first row.
    QCOMPARE(WMProtocolUsed, std::string("100"));
    QCOMPARE(asked, (std::vector<std::string>{"start"}));
    // Opened anew under the same resolved name, so these checks see what OK wrote to the file and
    // not the globals.
    IniProfileFile ini(IniProfileFile::ResolveName(SettingsFileName));
    QCOMPARE(ini.ReadString("StreamMedia", "WMProtocolList", "?"), std::string("213"));
    // The password typed above is "secret", yet the file gives back an empty text.
    QCOMPARE(ini.ReadString("Proxy", "HTTPProxyPass", "?"), std::string(""));
    QCOMPARE(dlg.OpenMode, 0);
  }

  void optionsDialogRefusesBadPortAndCancelDiscards() {
    TQKPropertiesWin dlg;
    dlg.show();
    // A port has 16 bits, so 65535 is the highest and 70000 is out of range. OK must then keep the
    // dialog open and turn to the page with the field.
    Find<QLineEdit>(&dlg, "FTPProxyPort")->setText("70000");
    Click(&dlg, "ButtOK");
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.CurrentPage(), 5);  // the Proxy page, with the port field
    QVERIFY(!messages_->shown.empty() && messages_->shown.back().contains("FTP"));
    // Read after the refused OK, so the last checks cover both ways out: neither the refused port
    // nor the cancelled timeout has reached its global.
    const int32_t before = ConnectTimeout;
    Find<QSpinBox>(&dlg, "ConnectTimeout")->setValue(before + 50);
    Click(&dlg, "ButtCancel");
    QVERIFY(!dlg.isVisible());
    QCOMPARE(ConnectTimeout, before);
    QCOMPARE(FTPProxyPort, std::string(""));
  }

  void siteManagerPageAddsEditsAndDeletes() {
    TQKPropertiesWin dlg;
    std::vector<std::pair<bool, int32_t>> opened;
    // Stands in for opening the site dialog: it notes the mode and index asked for, and the test
    // then shows the dialog itself without blocking.
    dlg.OpenSiteDialog = [&](bool edit, int32_t index) { opened.emplace_back(edit, index); };
    SiteWinUrl = "Files.Example";
    dlg.OpenMode = 3;
    dlg.OpenSiteWin = 1;
    dlg.show();
    QCOMPARE(dlg.CurrentPage(), 8);
    // The request may come only once the event loop runs after show(), so this check polls instead
    // of comparing once.
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), size_t(1), sqtest::kWaitMs);
    QCOMPARE(opened[0].first, false);

    // The site dialog in add mode, shown without a modal loop.
    TSiteWin* site = dlg.SiteWin();
    // The mode, and for an edit the index too, is set before show(), since the fields are checked
    // as soon as the dialog is up.
    site->EditMode = false;
    site->show();
    QCOMPARE(Find<QLineEdit>(site, "SiteURL")->text(), QString("Files.Example"));
    QCOMPARE(Find<QLineEdit>(site, "SitePassword")->echoMode(), QLineEdit::Password);
    Find<QLineEdit>(site, "SiteUsername")->setText("me");
    Find<QLineEdit>(site, "SitePassword")->setText("pw");
    Click(site, "ButtOK");
    QVERIFY(!site->isVisible());
    // The address handed over for the new site is used up by OK; left in place, it could fill in a
    // later add.
    QVERIFY(SiteWinUrl.empty());
    auto* list = Find<QTreeWidget>(&dlg, "SiteList");
    QCOMPARE(list->topLevelItemCount(), 1);
    // The host is stored in lower case: "Files.Example" becomes "files.example". That is why
    // "FILES.EXAMPLE" below counts as the same site.
    QCOMPARE(list->topLevelItem(0)->text(0), QString("files.example"));
    // Seven stars for the two-character password "pw": the column does not give away its length.
    QCOMPARE(list->topLevelItem(0)->text(3), QString("*******"));

    // The same host again is refused and the dialog stays.
    site->show();
    Find<QLineEdit>(site, "SiteURL")->setText("FILES.EXAMPLE");
    Click(site, "ButtOK");
    QVERIFY(site->isVisible());
    SQ_COMPARE_LAST(messages_->shown, QString("The site information is exists"));
    site->reject();

    list->setCurrentItem(list->topLevelItem(0));
    Click(&dlg, "ButtSiteEdit");
    // Site indexes count from 1 while tree rows count from 0, so row 0 is reported as site 1.
    SQ_COMPARE_LAST(opened, std::make_pair(true, 1));
    site->EditMode = true;
    site->SiteIndex = 1;
    site->show();
    QCOMPARE(Find<QLineEdit>(site, "SiteUsername")->text(), QString("me"));
    Find<QCheckBox>(site, "SiteUnlimitedThrds")->setChecked(true);
    Find<QSpinBox>(site, "SiteNumberOfThrdsEachFile")->setValue(4);
    Click(site, "ButtOK");
    QCOMPARE(list->topLevelItem(0)->text(1), QString("4"));

    // First the question is answered No and the row must stay, then Yes and it must go.
    messages_->answer = false;
    Click(&dlg, "ButtSiteDelete");
    QCOMPARE(list->topLevelItemCount(), 1);
    messages_->answer = true;
    Click(&dlg, "ButtSiteDelete");
    QCOMPARE(list->topLevelItemCount(), 0);
    // Deleting takes the row out of the list but keeps the entry in SiteInfos, marked by its
    // state, so SiteAt(1) still finds it.
    QCOMPARE(SiteAt(1)->SiteState, 4);
    Click(&dlg, "ButtCancel");
    QCOMPARE(SiteAt(1)->SiteState, 4);  // site changes stay after Cancel
  }

  void categoryMenuNewPropertiesAndDelete() {
    const std::string dir = sqtest::MakeTempDir("catgui");
    DefaultDownToPath = dir + "/save/";
    QWidget owner;
    // The owner widget deletes the tree and the model. The menu is declared after the owner, so it
    // is destroyed first, while both still exist.
    auto* tree = new QTreeView(&owner);
    auto* model = new TIndexTreeModel({"Category"}, &owner);
    tree->setModel(model);
    // Tree nodes carry a category's index, as found from its id, and not the id itself.
    // CategoryAt() takes that index; SelCategoryId takes the id.
    const int32_t finished = FindCategoryById(30);
    TIndexTreeModel::Node* root = model->AddChild(nullptr, finished);
    TCategoryTreeMenu menu(tree, model, &owner);
    std::vector<int> stops;
    menu.StopDownTasks = [&](uint8_t scope) { stops.push_back(scope); };
    int cleared = 0;
    menu.ClearTaskList = [&] { ++cleared; };
    // show() returns at once; a modal exec() here would hold up trigger() until somebody closed
    // the dialog.
    menu.ShowModal = [](QDialog* d) { d->show(); };
    owner.show();

    // First run: "Finished" selected, "New Category" works at once.
    tree->setCurrentIndex(model->IndexOf(root));
    // No main window keeps the selected id in step with the tree here, so the test sets both
    // before UpdateMenu() works out which actions are enabled.
    SelCategoryId = 30;
    menu.UpdateMenu();
    QVERIFY(menu.Action("PMenuCateNew")->isEnabled());
    QVERIFY(!menu.Action("PMenuCateDelete")->isEnabled());
    QVERIFY(!menu.Action("PMStopAllOfCategory")->isEnabled());
    menu.Action("PMenuCateNew")->trigger();
    TCategoryWin* win = menu.CategoryWin();
    QVERIFY(win->isVisible());
    QCOMPARE(Find<QLineEdit>(win, "CategoryFolder")->text(), QString::fromStdString(DefaultDownToPath));
    QTest::keyClicks(Find<QLineEdit>(win, "CategoryName"), "Music");
    // The folder follows the name as it is typed: ".../save/" becomes ".../save/Music". OK then
    // stores it with a closing slash, ".../save/Music/".
    QCOMPARE(Find<QLineEdit>(win, "CategoryFolder")->text(),
             QString::fromStdString(DefaultDownToPath + "Music"));
    Click(win, "ButtOK");
    QVERIFY(!win->isVisible());
    QCOMPARE(int(root->Children.size()), 1);
    const int32_t music = root->Children[0]->Data;
    QCOMPARE(CategoryAt(music)->CategoryName, std::string("Music"));
    QCOMPARE(CategoryAt(music)->CategoryFolder, DefaultDownToPath + "Music/");

    // Properties of the new category; an empty name is refused.
    tree->setCurrentIndex(model->IndexOf(root->Children[0].get()));
    SelCategoryId = CategoryAt(music)->CategoryID;
    menu.UpdateMenu();
    QVERIFY(menu.Action("PMenuCateDelete")->isEnabled());
    menu.Action("PMenuCateProperties")->trigger();
    QVERIFY(win->isVisible());
    QCOMPARE(Find<QLineEdit>(win, "CategoryName")->text(), QString("Music"));
    // A name of one blank counts as empty, so the dialog must stay open.
    Find<QLineEdit>(win, "CategoryName")->setText(" ");
    Click(win, "ButtOK");
    QVERIFY(win->isVisible());
    SQ_COMPARE_LAST(messages_->shown, QString("Category name error"));
    Click(win, "ButtCancel");

    // Delete while a task runs: the message only.
    RunningTaskQuan = 1;
    menu.Action("PMenuCateDelete")->trigger();
    SQ_COMPARE_LAST(messages_->shown, QString("Downloading, can not delete categories."));
    RunningTaskQuan = 0;
    menu.Action("PMenuCateDelete")->trigger();
    TDeleteCategoriesWin* del = menu.DeleteCategoriesWin();
    QVERIFY(del->isVisible());
    Click(del, "ButtOK");
    // The category is marked as deleted and its node removed, but the entry keeps its index, so
    // CategoryAt(music) can still be read.
    QCOMPARE(CategoryAt(music)->DeleteFlag, 1);
    QCOMPARE(int(root->Children.size()), 0);
    QCOMPARE(cleared, 1);

    // "Stop All": disabled on "Finished", scope 1 on "Downloading".
    tree->setCurrentIndex(model->IndexOf(root));
    menu.UpdateMenu();
    // This trigger must not reach StopDownTasks: the last check expects a single 1 in stops, which
    // comes from the "Downloading" trigger below.
    menu.Action("PMStopAllOfCategory")->trigger();
    TIndexTreeModel::Node* running = model->AddChild(nullptr, FindCategoryById(3));
    tree->setCurrentIndex(model->IndexOf(running));
    menu.UpdateMenu();
    QCOMPARE(menu.Action("PMStopAllOfCategory")->text(), QString("Stop All (Downloading)"));
    menu.Action("PMStopAllOfCategory")->trigger();
    QCOMPARE(stops, (std::vector<int>{1}));
  }

  void mainWindowOptionsCommandAndCategoryMenu() {
    TBrackwenmain win;
    QVERIFY(win.CategoryMenu() != nullptr);
    QCOMPARE(win.CategoryMenu()->Menu()->actions().size(), 5);
    win.FillCategoryTreeRoots();
    QVERIFY(win.CategoryTreeModel()->FindNode(FindCategoryById(30)) != nullptr);

    // From the podcast view the dialog opens on the Podcast page; its modal loop is ended here.
    CurViewPage = 2;
    int page = -1;
    // Queued before the trigger, because the trigger does not return until the dialog closes. The
    // modal loop runs this, which reads the page and ends the loop; a page still at -1 would mean
    // it never ran.
    QTimer::singleShot(0, &win, [&] {
      page = win.OptionsWin()->CurrentPage();
      win.OptionsWin()->reject();
    });
    win.findChild<QAction*>("PMenuOptions")->trigger();
    QCOMPARE(page, 9);
    QCOMPARE(win.OptionsWin()->OpenMode, 0);
    // init() does not assign this global itself, so the view is put back by hand for the functions
    // that follow.
    CurViewPage = 0;
  }

  void smallWindows() {
    TPleaseWaitWin wait;
    wait.show();
    QCOMPARE(wait.windowTitle(), QString("Please wait"));
    QCOMPARE(wait.ProcessInfo()->text(), QString("Processing..."));
    QCOMPARE(wait.PrecentGauge()->maximum(), 100);
    QVERIFY(wait.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!wait.isModal());

    // The recording shell notes the address the Help button opens, so no browser has to start.
    auto shell = std::make_shared<RecordingShell>();
    SetShellService(shell);
    TPromptWin prompt;
    prompt.SetPrompt("Read this", "https://help.example/x");
    prompt.show();
    QCOMPARE(Find<QPlainTextEdit>(&prompt, "PromptMemo")->toPlainText(), QString("Read this"));
    QVERIFY(Find<QPlainTextEdit>(&prompt, "PromptMemo")->isReadOnly());
    Click(&prompt, "ButtHelp");
    QCOMPARE(shell->opened, (std::vector<std::string>{"https://help.example/x"}));

    TDeleteWin del;
    del.show();
    QVERIFY(Find<QCheckBox>(&del, "chkDeleteFile")->isChecked());
    Find<QCheckBox>(&del, "chkDeleteFile")->setChecked(false);
    Click(&del, "ButtOK");
    QVERIFY(del.Confirmed);
    QVERIFY(!del.DeleteLocalFiles);
    del.show();  // shown again: both reset, the box checked
    QVERIFY(!del.Confirmed);
    QVERIFY(Find<QCheckBox>(&del, "chkDeleteFile")->isChecked());
    del.close();  // the title bar's close box
    QVERIFY(!del.Confirmed);
    del.show();
    // Both flags start opposite to what Cancel must leave, true to false and false to true, so the
    // checks cannot pass unless Cancel changes them.
    BatchAddMode = true;
    ClipWatchReady = false;
    Click(&del, "ButtCancel");
    QVERIFY(!del.Confirmed);
    QVERIFY(!BatchAddMode.load());
    QVERIFY(ClipWatchReady.load());
  }
};

SQ_QTEST_MAIN(SettingsDialogsTest)
#include "settings_dialogs_test.moc"
