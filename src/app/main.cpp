#include <QApplication>

#include "app/gui/brackwen_main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TBrackwenmain win;
  win.show();
  return app.exec();
}
