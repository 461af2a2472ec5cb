/*
 * Shows a dialog through the installed opener or else exec(); a null dialog gives 0, the value of
 * QDialog::Rejected.
 */
#include "app/shell/gui/modal_opener.h"

#include <QDialog>

namespace {
std::function<int(QDialog*)>& Opener() {
  static std::function<int(QDialog*)> opener;
  return opener;
}
}  // namespace

int ShowModalDialog(QDialog* dialog) {
  if (dialog == nullptr) return 0;
  if (Opener()) return Opener()(dialog);
  return dialog->exec();
}

void SetModalOpener(std::function<int(QDialog*)> opener) { Opener() = std::move(opener); }
