/*
 * Asks for a directory with Qt's dialog; folder is both starting place and result, and stays
 * untouched when the user cancels and false is returned.
 */
#include "app/shell/gui/qt_folder_browser.h"

#include <QFileDialog>
#include <QWidget>

bool QtFolderBrowser::Browse(void* owner, std::string& folder, const std::string& caption,
                             const std::string& root, unsigned flags) {
  QString chosen = QFileDialog::getExistingDirectory(
      static_cast<QWidget*>(owner), QString::fromStdString(caption), QString::fromStdString(folder),
      QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return false;
  folder = chosen.toStdString();
  return true;
}
