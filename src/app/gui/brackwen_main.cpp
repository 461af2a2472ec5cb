#include "app/gui/brackwen_main.h"

TBrackwenmain::TBrackwenmain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("Quennix_Sonorquill");
  setWindowTitle("Sonorquill");
  setFixedSize(250, 500);
}
