/*
 * Finishes one output file while the task goes on recording into another. Both functions take the
 * same path: use the stream passed in or open the temporary file, let FinishAsfFile fix it, close
 * it, then rename it and log the result. The first reads path and duration from the task, the
 * second gets them from its caller.
 */
#include "stream/wm/mms_first_output.h"

#include <sys/stat.h>

#include <unistd.h>

#include <string>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "stream/wm/wm_completion.h"
#include "tasks/language_texts.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"

bool FinishFirstMmsOutput(TVoskThread& th, std::shared_ptr<TFileStream> file) {
  std::string from;
  bool live = false;
  int64_t duration = 0;
  const bool known = WithTask(th.TaskNo, [&](const DownTaskInfo& t) {
    from = TempPathOf(t.LocalPath);
    live = t.ReadStream().IsLive == 1;
    duration = t.Duration;
  });
  if (!known) return false;
  if (!file) file = TFileStream::Open(from, TFileStream::Mode::OpenWrite);
  // On demand passes -1 instead of a duration. A file that could not be opened counts as not
  // fixed.
  const bool fixed = file && FinishAsfFile(*file, live ? duration : -1, !live);
  file.reset();
  if (!fixed) {
    th.Log(TaskLogKind::Error, TxtConnFailedToRenameFilename + ": " + from + " (file is invalid or Corrupted)");
    return false;
  }
  std::string to;
  WithTask(th.TaskNo, [&](const DownTaskInfo& t) { to = t.LocalPath; });
  struct stat st {};
  // A taken name is changed beforehand; RenameNoReplace still refuses if a file appears under the
  // new name after this test.
  if (stat(to.c_str(), &st) == 0) MakeUniqueLocalName(th.TaskNo, to);
  std::string error;
  if (!RenameNoReplace(from, to, error)) {
    th.Log(TaskLogKind::Error, TxtConnFailedToRenameFilename + ": " + from + " (" + error + ")");
    return false;
  }
  th.Log(TaskLogKind::Success, TxtConnDownloadComplete);
  return true;
}

bool FinishSwitchedMmsOutput(TVoskThread& th, std::shared_ptr<TFileStream> file, const TSwitchedMmsOutput& out) {
  const std::string from = TempPathOf(out.Path);
  // An output without packets is a success, and the result of unlink is not looked at.
  if (out.Packets <= 0) {
    // Nothing was recorded into it: no file is left behind.
    file.reset();
    unlink(from.c_str());
    return true;
  }
  if (!file) file = TFileStream::Open(from, TFileStream::Mode::OpenWrite);
  const bool fixed = file && FinishAsfFile(*file, out.Live ? out.DurationMs : -1, !out.Live);
  file.reset();
  if (!fixed) {
    th.Log(TaskLogKind::Error, TxtConnFailedToRenameFilename + ": " + from + " (file is invalid or Corrupted)");
    return false;
  }
  std::string error;
  // An empty result means that the rename failed, with the reason in error. The name chosen is not
  // handed back to the caller.
  if (!RenameToFreeName(from, out.Path, error).empty()) {
    th.Log(TaskLogKind::Success, TxtConnDownloadComplete);
    return true;
  }
  th.Log(TaskLogKind::Error, TxtConnFailedToRenameFilename + ": " + from + " (" + error + ")");
  return false;
}
