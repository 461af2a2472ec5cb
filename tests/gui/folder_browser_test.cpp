/*
 * Checks the folder choice on a real QFileDialog, once accepted and once cancelled. The browse
 * call blocks until the dialog closes, so each test first sets a timer that will answer it and
 * only then opens the dialog; the other way round the call would never return.
 */
#include <QFileDialog>
#include <QTimer>

#include "app/shell/gui/qt_folder_browser.h"
#include "qtest_main.h"
#include "tasks/system_helpers.h"

class FolderBrowserTest : public QObject {
  Q_OBJECT

  // Once the dialog is up, moves it to `dir` and accepts, or cancels when dir is empty.
  static void AnswerDialog(const QString& dir) {
    // Fires inside the dialog's own event loop, which runs while the browse call is waiting.
    QTimer::singleShot(50, [dir] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        if (dlg == nullptr || !dlg->isVisible()) continue;
        if (dir.isEmpty()) {
          dlg->reject();
        } else {
          dlg->setDirectory(dir);
          // accept is protected in QFileDialog, so it is called by name.
          QMetaObject::invokeMethod(dlg, "accept");
        }
        return;
      }
      // Sets a new timer and looks again 50 ms later.
      AnswerDialog(dir);  // not shown yet
    });
  }

 private slots:
  void choosingAFolderReplacesTheText() {
    const std::string start = sqtest::MakeTempDir("start");
    const std::string target = sqtest::MakeTempDir("target");
    SetFolderBrowser(std::make_shared<QtFolderBrowser>());
    std::string folder = start;
    AnswerDialog(QString::fromStdString(target));
    QVERIFY(BrowseForFolder(nullptr, folder, "Select the Folder"));
    QCOMPARE(QString::fromStdString(folder), QString::fromStdString(target));
  }

  void cancellingKeepsTheText() {
    SetFolderBrowser(std::make_shared<QtFolderBrowser>());
    std::string folder = sqtest::MakeTempDir("start");
    const std::string before = folder;
    // The empty name makes the helper cancel.
    AnswerDialog(QString());
    QVERIFY(!BrowseForFolder(nullptr, folder, "Select the Folder"));
    QCOMPARE(QString::fromStdString(folder), QString::fromStdString(before));
  }
};

SQ_QTEST_MAIN(FolderBrowserTest)
#include "folder_browser_test.moc"
