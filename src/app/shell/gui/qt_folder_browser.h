#pragma once
// The folder-browse dialog on QFileDialog.
#include "app/shell/window_services.h"

class QtFolderBrowser : public FolderBrowser {
 public:
  // owner is a QWidget* (or null). root and flags are not used: the dialog always shows
  // file-system folders only and starts at the given folder.
  bool Browse(void* owner, std::string& folder, const std::string& caption, const std::string& root,
              unsigned flags) override;
};
