/*
 * Turns result codes into readable texts. WmsResultCode writes the 32-bit number as the
 * eight-digit key that WmsResultText looks up in CodeTexts, and GetWmsErrorText adds the request
 * to re-fetch the parent when access was denied. The table is constant, so the lookup needs no
 * lock.
 */
#include "stream/wm/wms_result_text.h"

#include <cstdio>

#include "view/main_messages.h"
#include "platform/main_window_queue.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

struct TCodeText {
  const char* Code;
  const char* Text;
};

// Shared by the table and GetWmsErrorText, so both test the same spelling.
constexpr const char* AccessDenied = "80070005";

constexpr TCodeText CodeTexts[] = {
    {"C00D001A", "file was not found"},
    {"C00D000E", "the netware is busy"},
    {"C00D000F", "too many connected session to server exist, cannot connect"},
    {"C00D0029", "the network has failed - connection was lost"},
    {"C00D0034", "there is no more data in the stream(UDP)"},
    {AccessDenied, "You do not have access to the location or file"},
    {"C00D0013", "There was no timely response from the server"},
    {"80070057", "A parameter in the location is incorrect"},
    {"8000FFFF", "failed to open a file"},
    {"80004005", "failed to open a file"},
    {"C00D2EE6",
     "the server is currently unable to handle the request due to a temporary overloading or maintenance of the "
     "server"},
    {"C00D002B", "Please verify that the path and filename are correct and try again"},
    {"C00D002F", "file is invalid or Corrupted"},
};

}  // namespace

std::string WmsResultText(const std::string& code) {
  if (code.empty()) return {};
  for (const TCodeText& e : CodeTexts)
    if (code == e.Code) return e.Text;
  return "unknown error(" + code + ")";
}

std::string WmsResultCode(uint32_t result) {
  // Eight digits and the closing zero byte; 5 becomes "00000005", the padded form the table is
  // keyed by.
  char s[9];
  std::snprintf(s, sizeof s, "%08X", result);
  return s;
}

std::string GetWmsErrorText(int32_t taskNo, const std::string& code) {
  if (code == AccessDenied) {
    // WithTask has returned before the message is posted; an unknown task counts as having no
    // parent.
    const bool hasParent = WithTask(taskNo, [](const DownTaskInfo& t) { return t.ParentID > 0; }).value_or(false);
    if (hasParent) MainWindowQueue::Instance().PostMessage(WM_REFETCHPARENT, taskNo, 0);
  }
  return WmsResultText(code);
}
