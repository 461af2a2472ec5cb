/*
 * Checks ApplyLanguageToForm on dialogs built in memory. Each test creates a QDialog, gives it
 * children through Add with placeholder captions, passes it in with a form name, then reads back
 * fonts, title and captions. The form name decides which texts change, so the same button name can
 * end up with different captions in different tests. The expected font comes from the globals that
 * init sets.
 */
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

#include "qtest_main.h"
#include "app/shell/gui/language_form.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"

namespace {

// T needs a constructor taking a QString and a parent widget, as labels, check boxes and buttons
// have.
template <typename T>
T* Add(QWidget* parent, const char* name, const char* text) {
  // The parent owns the widget, so it goes when the test's stack dialog does and is never deleted
  // by hand.
  auto* w = new T(QString::fromLatin1(text), parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

}  // namespace

class TaskLanguageFormTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test runs this before each test function, so a test can't inherit a font that another one
  // left in these globals.
  void init() {
    FontName = "Tahoma";
    FontSize = 10;
  }

  void deleteDialogGetsFontCaptionsAndTreeHeaderFont() {
    QDialog dlg;
    dlg.setWindowTitle("designed");
    auto* tree = new QTreeView(&dlg);
    auto* label = Add<QLabel>(&dlg, "DeleteFileCount", "designed");
    auto* box = Add<QCheckBox>(&dlg, "chkDeleteFile", "designed");
    auto* ok = Add<QPushButton>(&dlg, "ButtOK", "designed");
    auto* cancel = Add<QPushButton>(&dlg, "ButtCancel", "designed");
    // Unlike the "designed" children, this one must read the same before and after the call.
    auto* other = Add<QPushButton>(&dlg, "ButtHelp", "Help");

    ApplyLanguageToForm(&dlg, "DeleteWin");

    QCOMPARE(dlg.font().family(), QString("Tahoma"));
    QCOMPARE(dlg.font().pointSize(), 10);
    QCOMPARE(tree->header()->font().family(), QString("Tahoma"));
    QCOMPARE(tree->header()->font().pointSize(), 10);
    QCOMPARE(dlg.windowTitle(), QString("Delete"));
    QCOMPARE(label->text(), QString("Do you want to permanently delete these items?"));
    QCOMPARE(box->text(), QString("Delete local file(s)"));
    QCOMPARE(ok->text(), QString("OK"));
    QCOMPARE(cancel->text(), QString("Cancel"));
    QCOMPARE(other->text(), QString("Help"));
  }

  void newVersionWindowCaptions() {
    QDialog dlg;
    auto* dl = Add<QPushButton>(&dlg, "ButtDownloadNewVersion", "x");
    auto* news = Add<QPushButton>(&dlg, "ButtWhatIsNew", "x");
    auto* close = Add<QPushButton>(&dlg, "ButtClose", "x");
    ApplyLanguageToForm(&dlg, "CheckNewVersionWin");
    QCOMPARE(dlg.windowTitle(), QString("Update"));
    QCOMPARE(dl->text(), QString("New version is available, Download it."));
    QCOMPARE(news->text(), QString("What is New"));
    QCOMPARE(close->text(), QString("Close"));
  }

  // The title set here must survive, while ButtOK on the same dialog goes from "x" to "OK".
  void ipDialogKeepsItsDesignedTitleAndHelp() {
    QDialog dlg;
    dlg.setWindowTitle("Select a IP to monitor");
    auto* ok = Add<QPushButton>(&dlg, "ButtOK", "x");
    auto* help = Add<QPushButton>(&dlg, "ButtHelp", "Help");
    ApplyLanguageToForm(&dlg, "SelIPWin");
    QCOMPARE(dlg.windowTitle(), QString("Select a IP to monitor"));
    QCOMPARE(ok->text(), QString("OK"));
    QCOMPARE(help->text(), QString("Help"));
  }

  void otherFormsGetTheFontOnly() {
    QDialog dlg;
    dlg.setWindowTitle("designed");
    // The same object name gets "OK" under "DeleteWin"; under "OptionsWin" its caption must stay.
    auto* ok = Add<QPushButton>(&dlg, "ButtOK", "designed");
    ApplyLanguageToForm(&dlg, "OptionsWin");
    QCOMPARE(dlg.font().family(), QString("Tahoma"));
    QCOMPARE(dlg.windowTitle(), QString("designed"));
    QCOMPARE(ok->text(), QString("designed"));
    ApplyLanguageToForm(nullptr, "DeleteWin");  // nothing to do, no crash
  }
};

SQ_QTEST_MAIN(TaskLanguageFormTest)
#include "task_language_form_test.moc"
