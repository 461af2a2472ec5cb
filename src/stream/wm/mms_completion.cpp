/*
 * Ends a recording when its last connection goes. One WithTask call takes the connection off the
 * task and, if no other runs, copies what is needed into a TOutput. The file work (index, header,
 * delete, rename) then runs on that copy, outside WithTask. A last WithTask call writes the
 * outcome back. The order matters: whether the file was completed and whether it was renamed
 * decide the state the task gets.
 */
#include "stream/wm/mms_completion.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "engine/conversion_handoff.h"
#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "stream/wm/asf_file_objects.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/wm_completion.h"
#include "stream/wm/wm_session.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "view/task_view.h"

namespace {

// A copy of the field set being recorded. SetNo 1 is filled from the task's first set of fields
// and SetNo 2 from those ending in 2, while Live and File come from the same task fields for both.
struct TOutput {
  bool Live = false;
  bool Finished = false;
  int32_t SetNo = 1;
  std::shared_ptr<TFileStream> File;
  std::string Path;
  std::string FileId;
  int32_t VideoQuan = 0;
  int64_t HeaderSize = 0;
  int64_t PacketSize = 0;
  int64_t Packets = 0;
  int64_t DurationMs = 0;
  int64_t TotalSize = 0;
};

// Patches a live recording's header from the positions its own header gives.
void PatchLiveHeader(const TOutput& o) {
  // A size of zero or less leaves nothing to parse, and a negative one would turn into a huge
  // buffer size below.
  if (o.HeaderSize <= 0) return;
  std::vector<uint8_t> hdr(static_cast<size_t>(o.HeaderSize));
  const int64_t got = o.File->ReadAt(0, hdr.data(), hdr.size());
  // A short read is accepted: the parser is given just the bytes that were read.
  if (got <= 0) return;
  // The parse supplies positions alone; the values written there come from the copied task fields.
  TAsfHeaderRequest req;
  req.SetNo = 1;
  req.ReadFields = false;
  const TAsfHeaderInfo h = ParseAsfHeaderBytes(hdr.data(), static_cast<size_t>(got), req);
  TAsfLivePatch patch;
  patch.FilePropsPos = h.FilePropsPos;
  patch.PacketQuanPos = h.PacketQuanPos;
  patch.FileSizePos = h.FileSizePos;
  patch.HeaderSize = o.HeaderSize;
  patch.PacketsReceived = static_cast<uint64_t>(o.Packets);
  patch.PacketSize = static_cast<uint64_t>(o.PacketSize);
  patch.DurationMs = o.DurationMs;
  patch.TotalSize = o.TotalSize;
  PatchLiveAsfFile(*o.File, patch);
}

}  // namespace

// The confirmed protocol alone does not settle it: both transport fields must be 0 as well. When
// WithTask gives no value the answer is false.
bool IsMmsRecording(int32_t taskNo) {
  return WithTask(taskNo, [](const DownTaskInfo* t) {
    return t->StreamKind == StreamKindValues::WindowsMedia && t->ConfirmedProtocol == ProtocolValues::Mms &&
           t->ReadStream().MmshTransport == 0 && t->ReadStream().WmRtspTransport == 0;
  }).value_or(false);
}

void CompleteMmsRecording(TVoskThread& th) {
  const int32_t taskNo = th.TaskNo;
  TOutput o;
  // Three outcomes: empty when the task was not found, false while other connections still run,
  // true when this one has to complete the recording.
  const std::optional<bool> last = WithTask(taskNo, [&](DownTaskInfo* t) {
    // Under the same lock as the count check below, so only the last connection completes.
    th.UnregisterConnection();
    if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->LastTick = 0;
    if (t->RunningPimsQuan > 0) return false;
    // Any value other than 2 counts as the first output.
    o.SetNo = t->StreamSetNo == 2 ? 2 : 1;
    const bool b = o.SetNo == 2;
    o.Live = t->ReadStream().IsLive == 1;
    o.Packets = b ? t->Set2().PacketsReceived2 : t->ReadStream().PacketsReceived;
    if (o.Live) {
      // A live stream has no packet total to compare with, so one received packet is enough.
      o.Finished = o.Packets > 0;
    } else if (!b) {
      // The total is tested first, so an unknown total of 0 never counts as finished and no last
      // packet number of -1 is passed on. With 500 packets the last number is 499.
      o.Finished = t->Asf().AsfPacketQuan > 0 &&
                   WmSegmentsFinished(th, t->Segments, static_cast<size_t>(std::max(t->SegmentQuan, 0)),
                                      int64_t{t->Asf().AsfPacketQuan} - 1, t->ReadStream().PacketsReceived,
                                      t->Asf().AsfPacketQuan);
    } else {
      const TTaskSet2Part& s2 = std::as_const(*t).Set2();
      // A received count that reaches the total is enough here, without a look at the segments.
      // The count is raised to 0 before the cast, because -1 would become 4294967295 and pass as
      // complete.
      o.Finished = s2.AsfPacketQuan2 > 0 &&
                   (static_cast<uint32_t>(std::max(s2.PacketsReceived2, 0)) >= s2.AsfPacketQuan2 ||
                    WmSegmentsFinished(th, s2.Segments2, static_cast<size_t>(std::max(s2.SegmentQuan2, 0)),
                                       int64_t{s2.AsfPacketQuan2} - 1, s2.PacketsReceived2, s2.AsfPacketQuan2));
    }
    // This copy of the pointer keeps the stream open for the work below, even after the task drops
    // its own.
    o.File = t->LiveStream;
    o.Path = b ? t->Set2().LocalPath2 : t->LocalPath;
    o.FileId = b ? t->Set2().AsfFileID2 : t->Asf().AsfFileID;
    o.VideoQuan = b ? t->Set2().AsfVideoQuan2 : t->Asf().AsfVideoQuan;
    o.HeaderSize = b ? t->Set2().AsfHeaderSize2 : t->Asf().AsfHeaderSize;
    o.PacketSize = b ? t->Set2().AsfPacketSize2 : t->Asf().AsfPacketSize;
    o.DurationMs = b ? t->Set2().Duration2 : t->Duration;
    o.TotalSize = b ? t->Set2().TotalSize2 : t->TotalSize;
    return true;
  });
  // Without a task the lambda had no chance to unregister the connection, so it is done here.
  if (!last) th.UnregisterConnection();
  if (!last.value_or(false)) return;

  bool renamed = false;
  if (o.Finished && o.File && o.Live) {
    const std::string index = BuildAsfMinimalIndex(o.FileId);
    bool written = true;
    // The size is read again for each object, so each lands behind the one before: with two video
    // streams and an index of L bytes they start at S and S + L. The first failed write ends the
    // loop.
    for (int32_t k = 0; written && k < o.VideoQuan; ++k) written = o.File->WriteAt(o.File->Size(), index.data(), index.size());
    // The header's File Size is the whole file's, index objects included.
    o.TotalSize = o.File->Size();
    PatchLiveHeader(o);
    o.File->Flush();
    // A missing index object makes the recording unfinished: the file keeps its temporary name and
    // the task ends as Stopped.
    if (!written) o.Finished = false;
  } else if (o.Finished && o.File) {
    // Slots a cut or an early end left empty never stay zeros; the header counts what is there.
    if (!FinishAsfFile(*o.File, -1, true)) o.Finished = false;
  }
  // The task's pointer is cleared only if it still is the stream handled here; another one set in
  // the meantime stays.
  WithTask(taskNo, [&](DownTaskInfo& t) {
    if (t.LiveStream == o.File) t.LiveStream.reset();
  });
  // Our own reference goes before the file is deleted or renamed below.
  o.File.reset();
  // A recording that got no packet holds the header alone (on demand in a file of its full size):
  // no file is left, and a later start of the first output begins afresh, with nothing to resume.
  const bool nothing = !o.Finished && o.Packets <= 0 && (o.Live || o.SetNo == 1);
  if (nothing) DeleteFileIfExists(TempPathOf(o.Path));
  if (o.Finished) {
    std::string target = o.Path;
    if (PathExists(target)) {
      // The first output's new name is stored in the task and read back. The second one's is
      // stored only after the rename has worked.
      if (o.SetNo == 1) {
        MakeUniqueLocalName(taskNo, target);
        WithTask(taskNo, [&](const DownTaskInfo& t) { target = t.LocalPath; });
      } else {
        target = UniqueNumberedPath(target);
      }
    }
    // The source is still built from o.Path, the name the data was recorded under, even when the
    // target has changed.
    renamed = std::rename(TempPathOf(o.Path).c_str(), target.c_str()) == 0;
    if (renamed) {
      th.Log(TaskLogKind::Success, TxtConnDownloadComplete);
      if (o.SetNo == 2) WithTask(taskNo, [&](DownTaskInfo& t) { t.Set2().LocalPath2 = target; });
    } else {
      th.Log(TaskLogKind::Error, TxtConnFailedToRenameFilename + ": " + TempPathOf(o.Path));
    }
  } else if (o.SetNo == 1 && nothing) {
    WithTask(taskNo, [](DownTaskInfo& t) {
      t.Segments.clear();
      t.SegmentQuan = 0;
      t.BytesReceived = 0;
    });
  } else if (o.SetNo == 1) {
    CompactBlockTable(taskNo);
  }

  // Filled by Note inside WithTask and sent by Send after it has returned.
  TConversionHandOff convert(th.RunOptions);
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    TaskTreeDirty = true;
    if (o.Finished && renamed) {
      t->Percent = 100;
      t->State = StateValues::Finished;
      t->SeqNo = 0;
      (o.SetNo == 2 ? t->Set2().SegmentQuan2 : t->SegmentQuan) = 0;
      (o.SetNo == 2 ? t->Set2().Segments2 : t->Segments).clear();
    } else if (o.Finished) {
      // The data is whole but not under its name: an error, the file stays as it is.
      t->State = StateValues::Error;
    } else {
      t->State = StateValues::Stopped;
    }
    // The second set keeps its own copy of the state, so it has to follow State.
    if (o.SetNo == 2) t->Set2().State2 = t->State;
    GetTaskStatusText(taskNo, t->StatusText);
    if (t->ParentID > 0) UpdateParentTaskState(taskNo);
    ReleaseRunningTask(taskNo);
    RecountFinishedTaskCategory(*t);
    if (t->State == StateValues::Finished) convert.Note(taskNo, *t);
  });
  // The task went away during the file work: there is nothing to convert and no view to refresh.
  if (!known) return;
  convert.Send();
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}
