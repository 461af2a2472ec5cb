/*
 * A small progress window for reading file information: SetProgress moves the gauge and changes
 * the name, and the cancel handler calls CancelReadFileInfo before closing.
 */
#include "app/convert/gui/read_file_info_win.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/convert/converter_page.h"
#include "app/shell/gui/message_service.h"

TReadFileInfoWin::TReadFileInfoWin(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("ReadFileInfoWin");
  setWindowTitle("Read File information");
  resize(453, 103);
  auto* box = new QVBoxLayout(this);
  gauge_ = new QProgressBar(this);
  gauge_->setObjectName("Gauge1");
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  name_ = new QLabel(this);
  name_->setObjectName("ReadFileName");
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("ButtCancel");
  cancel_->setVisible(false);
  box->addWidget(gauge_);
  box->addWidget(name_);
  box->addWidget(cancel_);
  connect(cancel_, &QPushButton::clicked, this, [this] { ButtCancelClick(); });
}

void TReadFileInfoWin::SetProgress(int percent, const std::string& fileName) {
  // QProgressBar ignores a value outside 0 to 100, so the bar then keeps its last position.
  gauge_->setValue(percent);
  name_->setText(Qs(fileName));
}

void TReadFileInfoWin::ButtCancelClick() {
  CancelReadFileInfo();
  // close hides the window without deleting it, since no delete-on-close is set here; whoever
  // created it still frees it.
  close();
}
