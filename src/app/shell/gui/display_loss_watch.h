#pragma once
// The toolkit ends the process through exit() when its connection to the X server breaks (the
// X server ended, a remote session was lost), right after it says so ("The X11 connection broke
// ..."): the static objects would then be destroyed under the workers that still run. The watch
// takes that message on the main thread before the toolkit goes on and runs the program's own
// end, which ends the process itself.
#include <QString>
#include <QtGlobal>

#include <functional>

// What the program says on standard error when its display is gone, and its exit code then.
inline constexpr const char* DisplayLostText = "sonorquill: the display is gone; the tasks were stopped";
inline constexpr int DisplayLostExitCode = 1;

class TDisplayLossWatch {
 public:
  // onLoss runs once, on the main thread, after the toolkit's message has been written; it
  // must not return (it ends the process). One watch at a time.
  explicit TDisplayLossWatch(std::function<void()> onLoss);
  ~TDisplayLossWatch();
  TDisplayLossWatch(const TDisplayLossWatch&) = delete;
  TDisplayLossWatch& operator=(const TDisplayLossWatch&) = delete;

 private:
  static void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

  std::function<void()> on_loss_;
};
