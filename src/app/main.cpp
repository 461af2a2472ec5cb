/*
 * Installs the services, download drivers, stream recorder and folder browser before the main
 * window is made, then runs Qt's event loop until it ends.
 */
#include <QApplication>

#include <memory>

#include "app/gui/brackwen_main.h"
#include "app/gui/qt_folder_browser.h"
#include "engine/http_download.h"
#include "engine/icy_recorder.h"
#include "platform/services.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallSystemServices();
  InstallHttpDownloadDrivers();
  InstallIcyStreamRecorder();
  SetFolderBrowser(std::make_shared<QtFolderBrowser>());
  TBrackwenmain win;
  win.show();
  return app.exec();
}
