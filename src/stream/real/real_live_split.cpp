// A live RealMedia recording that would pass what its 32-bit header sizes can hold goes on in
// a new file; the full one is fixed and named beside the task's final name.
#include <mutex>
#include <string>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "stream/real/real_session.h"
#include "stream/real/rm_file.h"
#include "stream/wm/wm_completion.h"
#include "tasks/language_texts.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"

std::atomic<int64_t> RealLiveFileLimit{RealLiveFileCap};

bool TRealSession::LiveFileFull(size_t nextBytes) const {
  return file_ && file_->Size() + static_cast<int64_t>(nextBytes) > RealLiveFileLimit.load();
}

bool TRealSession::SplitLiveFile() {
  std::string local;
  if (!WithTask(th_.TaskNo, [&](const DownTaskInfo& t) { local = t.LocalPath; })) return false;
  const std::string temp = TempPathOf(local);
  FixHeader();
  const int64_t closedBytes = file_->Size();
  const bool flushed = file_->Flush();
  file_.reset();
  WithTask(th_.TaskNo, [&](DownTaskInfo& t) { t.LiveStream.reset(); });
  // The full file takes the final name (numbered when taken); the task keeps its LocalPath, so
  // the last file is named by the completion after it.
  std::string error;
  const std::string named = flushed ? RenameToFreeName(temp, local, error) : std::string();
  if (named.empty()) {
    failure_ = RenameFailureText(TxtConnFailedToRenameFilename, temp, error);
    return false;
  }
  th_.Log(TaskLogKind::Info, TxtConnDownloadComplete + ": " + named);
  file_ = TFileStream::Open(temp, TFileStream::Mode::Create);
  const std::string header = BuildRealHeader(p_);
  if (!file_ || !file_->Write(header.data(), header.size())) {
    file_.reset();
    failure_ = TxtConnErrorOccuredRecordedDataSize + ": " + temp;
    return false;
  }
  splitBytes_ += closedBytes;
  splitTime_ = lastTimestamp_;
  packets_ = 0;
  headerFixed_ = false;
  WithTask(th_.TaskNo, [&](DownTaskInfo& t) { t.LiveStream = file_; });
  return true;
}
