#include "stream/rtmp/rtmp_recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/conversion_handoff.h"
#include "engine/download_completion.h"
#include "engine/stream_end.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/file_util.h"
#include "platform/lib_window.h"
#include "platform/maker_libraries.h"
#include "platform/temp_names.h"
#include "stream/wm/wm_completion.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/run_options.h"
#include "tasks/rtmp_address.h"
#include "tasks/rtmp_library.h"
#include "tasks/task_globals.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "view/task_view.h"

namespace {

template <typename Fn>
Fn Proc(void* p) {
  return reinterpret_cast<Fn>(p);
}

// What one attempt hands to getrtmp, copied under the lock.
struct TRtmpCall {
  decltype(BrenthazeLibrary::getrtmp) Get = nullptr;
  decltype(BrenthazeLibrary::StopGetRtmpStream) Stop = nullptr;
  int32_t Resume = 0;
  int32_t Live = 0;
  std::string Output;
  int32_t ResumeStamp = 0;
};

class TRtmpSession : public TDriverSession {
 public:
  explicit TRtmpSession(TVoskThread& th) : th_(th) {}
  TSessionEnd Run() override {
    RecordRtmpStream(th_);
    return TSessionEnd::Ended;
  }

 private:
  TVoskThread& th_;
};

void PrepareRtmpAttempt(TVoskThread& th) {
  PrepareStreamAttempt(th);
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    t->Stream().FirstTimestamp = 0;
    if (SavePimDownLog* c = ConnOf(t, 1)) c->LastTick = 0;
    AttachRtmpLibrary(*t);
  });
}

// A finished recording leaves its temporary file for its name with the ".flv" extension (kept
// as it is spelt when the name has it), numbered when that name is taken. False when the rename
// failed (error says why): the data stays under the temporary name, which the task still names.
bool NameFinishedRecording(DownTaskInfo& t, std::string& error) {
  std::string name = t.FinalName.empty() ? t.FileName : t.FinalName.str();
  std::string base = t.FinalName.empty() ? t.LocalPath : t.SaveFolder.str() + t.FinalName;
  std::string ext = ".flv";
  const size_t dot = base.rfind('.');
  const size_t slash = base.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      sqtext::LowerCase(base.substr(dot)) == ext) {
    ext = base.substr(dot);
    base.resize(dot);
    name.resize(name.size() - std::min(name.size(), ext.size()));
  }
  const std::string target = RenameToFlvName(TempPathOf(t.LocalPath), base, ext, &error);
  if (target.empty()) return false;
  t.LocalPath = target;
  t.FileName = name + target.substr(base.size());
  return true;
}

void CompleteRtmpRecording(TVoskThread& th) {
  const int32_t taskNo = th.TaskNo;
  TConversionHandOff convert(th.RunOptions);
  const std::optional<bool> completes = WithTask(taskNo, [&](DownTaskInfo* t) {
    // Under the same lock as the count check below, so only the last connection completes.
    th.UnregisterConnection();
    if (t->RunningPimsQuan > 0) return false;
    std::string failure;
    const bool gaveUp = TakeTaskFailure(taskNo, failure);
    bool finished = false;
    const bool whole = t->Percent >= 99 && !gaveUp;
    if (whole) {
      finished = true;
    } else if (RtmpRecordsLikeLive(t->ReadStream().IsLive, t->Duration)) {
      // Stopped, ended by the server or its reconnects spent: it holds what the stream gave.
      finished = t->Duration > 0 || t->ReadStream().LastTimestamp > 0;
    }
    TaskTreeDirty = true;
    std::string error;
    if (finished && !NameFinishedRecording(*t, error)) {
      // The task keeps naming the final name, so a later start continues the temporary file:
      // its percent stays below 100.
      failure = RenameFailureText(TxtConnFailedToRenameFilename, TempPathOf(t->LocalPath), error);
      th.Log(TaskLogKind::Error, failure);
      finished = false;
      t->Percent = std::min(t->Percent, 99);
      t->State = StateValues::Error;
      t->StatusText = failure;
    } else if (finished) {
      if (whole) th.Log(TaskLogKind::Success, TxtConnDownloadComplete);
      t->Percent = 100;
      t->State = StateValues::Finished;
    } else {
      t->State = StateValues::Stopped;
    }
    if (t->State != StateValues::Error) GetTaskStatusText(taskNo, t->StatusText);
    ReleaseRunningTask(taskNo);
    RecountFinishedTaskCategory(*t);
    if (finished) convert.Note(taskNo, *t);
    return true;
  });
  if (!completes) th.UnregisterConnection();
  if (!completes.value_or(false)) return;
  convert.Send();
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}

}  // namespace

bool RtmpRecordsLikeLive(uint8_t isLive, int64_t duration) { return isLive == 1 || duration <= 0; }

TRtmpAttemptVerdict JudgeRtmpAttempt(const TRtmpAttemptFacts& f) {
  TRtmpAttemptVerdict v;
  switch (f.Result) {
    case RtmpResult::TryAgain:
      v.Next = TRtmpNext::Retry;
      return v;
    case RtmpResult::Cancelled:
      v.Next = TRtmpNext::End;
      v.LogKind = TaskLogKind::Info;
      v.Log = "User Cancelled";
      return v;
    case RtmpResult::Ended:
    case RtmpResult::EndedEarly:
      break;
    default:
      v.Next = TRtmpNext::End;
      return v;
  }
  const bool serverEnd = f.Result == RtmpResult::Ended;
  if (f.MarkedLive) {
    v.Next = serverEnd ? TRtmpNext::Finished : TRtmpNext::Retry;
    v.LogKind = serverEnd ? TaskLogKind::Success : TaskLogKind::Error;
    v.Log = serverEnd ? "The server ended the live stream" : "The connection ended before the server ended the live stream";
    return v;
  }
  // On demand, and a stream without a duration: only the server's own end finishes it.
  const TStreamEndJudgement j = JudgeStreamEnd({serverEnd ? TStreamEndKind::ServerEnd : TStreamEndKind::NetworkEnd,
                                                TStreamMeasure::Milliseconds, f.LastStampMs,
                                                f.LikeLive ? 0 : f.DurationMs, f.FinishRate});
  v.Next = j.Finished() ? TRtmpNext::Finished : TRtmpNext::Retry;
  v.LogKind = j.LogKind;
  v.Log = j.Log;
  return v;
}

TRtmpRetry NextRtmpRetry(int32_t& counter, int32_t retryWaitTime, bool limited, int32_t maxReconnects) {
  TRtmpRetry r;
  counter += 1;
  if (limited && counter > maxReconnects) {
    r.GiveUp = true;
    return r;
  }
  const int64_t seconds = retryWaitTime > 1 ? retryWaitTime : 1;
  const int64_t ms = seconds * 1000;
  r.WaitMs = static_cast<uint32_t>(ms > 0x7fffffff ? 0x7fffffff : ms);
  return r;
}

std::string RenameToFlvName(const std::string& from, const std::string& base, const std::string& ext,
                            std::string* error) {
  // A name taken meanwhile by another writer moves on to the next one.
  for (uint64_t n = 0;; ++n) {
    const std::string target = base + (n == 0 ? std::string() : "-" + std::to_string(n)) + ext;
    if (PathExists(target)) continue;
    std::string why;
    if (RenameNoReplace(from, target, why)) return target;
    if (why != std::strerror(EEXIST)) {
      if (error != nullptr) *error = why;
      return {};
    }
  }
}

void ReadRtmpProgress(DownTaskInfo& t, int32_t taskNo) {
  auto size = Proc<decltype(BrenthazeLibrary::GetReceivedSize)>(t.Libs().RtmpSizeProc);
  auto stamp = Proc<decltype(BrenthazeLibrary::GetReceivedTimestamp)>(t.Libs().RtmpTimestampProc);
  auto percent = Proc<decltype(BrenthazeLibrary::GetPercent)>(t.Libs().RtmpPercentProc);
  auto duration = Proc<decltype(BrenthazeLibrary::GetTotalDuration)>(t.Libs().RtmpDurationProc);
  t.BytesReceived = size(0, taskNo);
  t.Stream().LastTimestamp = stamp(0, taskNo);
  t.Percent = percent(0, taskNo);
  if (t.ReadStream().IsLive != 1) {
    // A connection that has not brought the duration yet leaves the one the stream gave.
    if (const int32_t d = duration(0, taskNo); d > 0 || t.Duration <= 0) t.Duration = d;
  } else {
    TTaskStreamPart& s = t.Stream();
    if (s.FirstTimestamp == 0) s.FirstTimestamp = s.LastTimestamp;
    if (s.LastTimestamp - s.FirstTimestamp > 0) t.Duration = s.LastTimestamp - s.FirstTimestamp;
  }
  t.TotalSize = t.BytesReceived;
}

bool RtmpProgressReadable(const DownTaskInfo& t) {
  return t.Libs().RtmpStatusProc && t.Libs().RtmpSizeProc && t.Libs().RtmpTimestampProc && t.Libs().RtmpPercentProc && t.Libs().RtmpDurationProc;
}

void RecordRtmpStream(TVoskThread& th) {
  const int32_t taskNo = th.TaskNo;
  th.SetConnState(ConnStateValues::Running);
  std::string source;
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    source = t->SourceURL;
    if (t->FileName.empty()) {
      t->FileName = GetUrlFileName(t->RedirectURL.empty() ? t->SourceURL : t->RedirectURL);
      t->LocalPath = t->SaveFolder + (t->SiteSubFolder != 0 ? GetUrlSubFolder(t->SourceURL) : std::string()) +
                     t->FileName;
    }
    MakeFolderOf(t->LocalPath);
  });
  if (!known) return;
  const TRtmpAddress a = SplitRtmpAddress(source);
  int32_t counter = 0;
  for (;;) {
    bool done = false;
    const std::string hostIp = TVoskThread::ResolveHostToIp(a.Host);
    TRtmpCall call;
    bool haveLibrary = false;
    const bool known2 = WithTask(taskNo, [&](DownTaskInfo* t) {
      if (t->Libs().RtmpDllHandle != nullptr) {
        haveLibrary = true;
        ResolveRtmpEntryPoints(*t);
        call.Get = Proc<decltype(call.Get)>(t->Libs().RtmpGetProc);
        call.Stop = Proc<decltype(call.Stop)>(t->Libs().RtmpStopProc);
        call.Resume = t->TotalSize > 0 ? 1 : 0;
        call.Live = t->ReadStream().IsLive == 1 ? 1 : 0;
        // The library writes (and resumes) the temporary file; only a finished recording is named.
        call.Output = TempPathOf(t->LocalPath);
        call.ResumeStamp = static_cast<int32_t>(static_cast<uint32_t>(t->ReadStream().LastTimestamp & 0xffffffff));
      }
    });
    if (!known2) return;
    if (haveLibrary) {
      if (call.Get == nullptr || call.Stop == nullptr || hostIp.empty()) {
        th.Log(TaskLogKind::Error, "Failed to download rtmp stream");
      } else {
        try {
          call.Stop(0, taskNo, 0);
          // A stop that came before the flag was cleared is seen here; a later one reaches getrtmp.
          if (th.GetConnState() != ConnStateValues::Stopped) {
            const int32_t result = call.Get(th.RunOptions.RtmpLibraryGuard, MainWindowLibHandle(), taskNo, call.Resume,
                                            call.Live, hostIp.c_str(), a.Port, a.UrlPart.c_str(), a.Playpath.c_str(),
                                            a.App.c_str(), a.PageUrl.c_str(), a.SwfUrl.c_str(),
                                            a.ObjectEncoding.c_str(), call.Output.c_str(), call.ResumeStamp, 0);
            TRtmpAttemptVerdict verdict;
            const bool present = WithTask(taskNo, [&](DownTaskInfo& t) {
              // The library keeps its figures after the transfer: the last ones count, not only
              // what the statistics timer saw.
              if (RtmpProgressReadable(t)) ReadRtmpProgress(t, taskNo);
              const uint8_t live = t.ReadStream().IsLive;
              verdict = JudgeRtmpAttempt({result, RtmpRecordsLikeLive(live, t.Duration), live == 1,
                                          t.ReadStream().LastTimestamp, t.Duration,
                                          th.RunOptions.StreamMediaFinishRate});
              if (verdict.Next == TRtmpNext::Finished) t.Percent = 100;
            });
            if (!present) return;
            if (!verdict.Log.empty()) th.Log(verdict.LogKind, verdict.Log);
            done = verdict.Next != TRtmpNext::Retry;
          }
        } catch (...) {
          th.Log(TaskLogKind::Error, TxtFindErrorOccured);
        }
      }
    }
    if (th.GetConnState() == ConnStateValues::Stopped || done) break;
    const TRunOptions& o = th.RunOptions;
    const TRtmpRetry retry = NextRtmpRetry(counter, o.RetryWaitTime, o.NoLimitRetryQuan == 1, o.MaxReConnQuan);
    if (retry.GiveUp) {
      // The attempts are spent: on demand, what the file holds is not the whole stream (a live
      // recording ends with what it holds).
      SetTaskFailure(taskNo, "Download rtmp stream failed");
      break;
    }
    th.Log(TaskLogKind::Info, RetryWaitText("Download rtmp stream failed", o.RetryWaitTime, TxtConnReconnect));
    if (th.RetryWait(retry.WaitMs)) break;
  }
  ReleaseTaskRtmpLibrary(taskNo);
}

void InstallRtmpRecording() {
  RegisterStreamDriver(StreamKindValues::Rtmp, SchemeClassValues::AnyScheme,
                       MakeSessionDriver<TRtmpSession>(TDriverParts{TAttemptClose::Stream, PrepareRtmpAttempt,
                                                                    CompleteRtmpRecording}));
}
