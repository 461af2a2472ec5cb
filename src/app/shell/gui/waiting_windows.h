#pragma once
// The program's windows that wait for the user: every dialog, message box and question, modal
// or not. One filter on the application sees each of them show and hide, so that no window has
// to report itself: while any is open the clipboard watch rests (OpenWaitingWindowQuan), and
// the exit on a termination signal closes them all unanswered. Main thread only.
#include <QObject>

#include <set>

class TWaitingWindows : public QObject {
  Q_OBJECT
 public:
  // The application's filter, installed on first use (the application must exist).
  static TWaitingWindows& Installed();

  // Dialogs shown and not yet closed (a minimised one is still open).
  int OpenQuan() const { return static_cast<int>(open_.size()); }
  // Closes every open dialog as its Cancel or close box would (rejected: a question is not
  // answered Yes), the innermost modal one first, and any open pop-up menu.
  void CloseAll();
  // While on, each dialog that opens is closed again as soon as its own loop runs.
  void SetClosing(bool closing) { closing_ = closing; }
  bool Closing() const { return closing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit TWaitingWindows(QObject* parent);
  void Forget(QObject* window);
  void Publish();

  std::set<QObject*> open_;
  bool closing_ = false;
};
