#include "app/gui/brackwen_main.h"
#include "qtest_main.h"

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void opensAsStationPanel() {
    TBrackwenmain win;
    win.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win));
    QCOMPARE(win.windowTitle(), QString("Sonorquill"));
    QCOMPARE(win.size(), QSize(250, 500));
  }
};

SQ_QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
