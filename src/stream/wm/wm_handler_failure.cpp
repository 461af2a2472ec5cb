#include "stream/wm/wm_handler_failure.h"

#include <exception>
#include <string>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "tasks/language_texts.h"

void LogHandlerFailure(const TVoskThread& th) {
  std::string what = "unknown exception";
  try {
    if (const std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    // Not a std::exception: nothing more to tell than that it happened.
  }
  th.Log(TaskLogKind::Error, TxtFindErrorOccured + ": " + what);
}
