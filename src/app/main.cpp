#include <QApplication>

#include <memory>

#include "app/gui/brackwen_main.h"
#include "app/gui/qt_folder_browser.h"
#include "engine/download_drivers.h"
#include "platform/services.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallSystemServices();
  InstallDownloadDrivers();
  SetFolderBrowser(std::make_shared<QtFolderBrowser>());
  TBrackwenmain win;
  win.show();
  return app.exec();
}
