#include "stream/wm/wm_completion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/conversion_handoff.h"
#include "engine/download_completion.h"
#include "engine/merge_thread.h"
#include "engine/part_ledger.h"
#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "stream/wm/mms_completion.h"
#include "stream/wm/mms_session.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_file_objects.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/asf_join.h"
#include "stream/wm/asf_packet_layout.h"
#include "stream/wm/mmsh_session.h"
#include "stream/wm/rtsp_session.h"
#include "stream/wm/wm_driver.h"
#include "tasks/categories.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_clock.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "view/task_view.h"

namespace {

constexpr int64_t DataObjectHead = 50;

enum class TWmFinish { None, Live, Mms, SinglePart, Merge };

// Renames the recorded file to the task's local path (numbered when taken); the failure text
// when it fails.
bool RenameToFinal(TVoskThread& th, const std::string& from, std::string& failure) {
  std::string error;
  if (RenameToTaskName(th.TaskNo, from, error)) {
    th.Log(TaskLogKind::Success, TxtConnDownloadComplete);
    return true;
  }
  failure = RenameFailureText(TxtConnFailedToRenameFilename, from, error);
  th.Log(TaskLogKind::Error, failure);
  return false;
}

// The segments of an MMS-over-HTTP recording are send times: what is left of each runs from its
// start, which the control loop moved behind the part it kept.
void CompactMmshSegments(DownTaskInfo& t) {
  std::vector<TDownSegmentInfo> kept;
  for (TDownSegmentInfo& seg : t.Segments) {
    if (seg.SegState == 2 || seg.SegStart > seg.SegEnd) continue;
    seg.SegConnNo = 0;
    seg.SegState = 0;
    seg.SegCurPos = 0;
    seg.SegPacketQuan = 0;
    seg.SegByteQuan = 0;
    seg.SegID = 0;
    seg.SegStream.reset();
    kept.push_back(std::move(seg));
  }
  t.Segments = std::move(kept);
  t.SegmentQuan = static_cast<int32_t>(t.Segments.size());
}

void RefreshTree() {
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
}

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, std::string& error) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int e = errno;
  if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
    // A file system without the flag: a new link never replaces either.
    if (link(from.c_str(), to.c_str()) == 0) {
      if (unlink(from.c_str()) == 0) return true;
      e = errno;
      unlink(to.c_str());
    } else {
      e = errno;
    }
  }
  error = std::strerror(e);
  return false;
}

std::string RenameFailureText(const std::string& text, const std::string& from, const std::string& error) {
  return text + ": " + from + (error.empty() ? "" : " (" + error + ")");
}

std::string RenameToFreeName(const std::string& from, const std::string& to, std::string& error) {
  std::string target = to;
  // Another writer may take a free name first: a few tries, each with the next free one.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (PathExists(target)) target = UniqueNumberedPath(to);
    if (RenameNoReplace(from, target, error)) return target;
    if (error != std::strerror(EEXIST)) return {};
  }
  return {};
}

bool RenameToTaskName(int32_t taskNo, const std::string& from, std::string& error) {
  error.clear();
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string to;
    if (!WithTask(taskNo, [&](const DownTaskInfo& t) { to = t.LocalPath; })) return false;
    if (to.empty()) return false;
    if (PathExists(to)) {
      std::string numbered;
      MakeUniqueLocalName(taskNo, numbered);
      to = numbered.empty() ? to : numbered;
    }
    if (RenameNoReplace(from, to, error)) return true;
    if (error != std::strerror(EEXIST)) return false;
  }
  return false;
}

bool KeepJoinedFile(int32_t taskNo, const std::string& from, const std::vector<std::string>& consumed,
                    const std::string& renameFailedText, std::string& failure) {
  if (std::string error; !RenameToTaskName(taskNo, from, error)) {
    failure = RenameFailureText(renameFailedText, from, error);
    EmitTaskLogLine(taskNo - 1, 0, TaskLogKind::Error, failure);
    return false;
  }
  for (const std::string& path : consumed) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return true;
}

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Send time and duration of a packet with error-correction data; false for any other.
bool PacketTimes(const uint8_t* p, size_t ps, uint32_t& send, uint16_t& duration) {
  if (ps < AsfMinPacketSize || p[0] != AsfErrorCorrectionByte) return false;
  const TAsfPacketLayout l = AsfPacketLayoutOf(p[3], p[4]);
  if (!l.Valid || static_cast<size_t>(l.DurationPos) + 2 > ps) return false;
  send = ReadLe32(p + l.SendTimePos);
  duration = ReadLe16(p + l.DurationPos);
  return true;
}

// A packet without payloads at the given send time, the rest of it padding.
void MakePaddingPacket(uint8_t* p, size_t ps, uint32_t send) {
  std::memset(p, 0, ps);
  p[0] = AsfErrorCorrectionByte;
  // Several payloads (none here), a 16-bit padding length, or a 32-bit one for large packets.
  const bool wide = ps > 0xFFFF;
  p[3] = wide ? 0x19 : 0x11;
  p[4] = AsfUsualPropertyFlags;
  const TAsfPacketLayout l = AsfPacketLayoutOf(p[3], p[4]);
  const size_t padding = ps - static_cast<size_t>(l.PayloadFlagsPos) - 1;
  if (wide)
    WriteLe32(p + l.PaddingLengthPos, static_cast<uint32_t>(padding));
  else
    WriteLe16(p + l.PaddingLengthPos, static_cast<uint16_t>(padding));
  WriteLe32(p + l.SendTimePos, send);
  p[l.PayloadFlagsPos] = 0x80;  // no payloads
}

// Slots a recording never wrote are zeros: the ones behind the last written packet are cut
// off, those before it become padding packets at the send time of the packet before them.
// Gives the packets the file keeps, or -1 when a read or write failed.
int64_t SealAsfSlots(TFileStream& file, int64_t dataStart, size_t ps, int64_t packets) {
  const int64_t perBatch = std::max<int64_t>(1, (1 << 20) / static_cast<int64_t>(ps));
  std::vector<uint8_t> batch(static_cast<size_t>(perBatch) * ps);
  std::vector<std::pair<int64_t, uint32_t>> holes;  // slot, send time before it
  int64_t keep = 0;
  uint32_t lastSend = 0;
  for (int64_t at = 0; at < packets; at += perBatch) {
    const int64_t n = std::min(perBatch, packets - at);
    const size_t bytes = static_cast<size_t>(n) * ps;
    if (file.ReadAt(dataStart + at * static_cast<int64_t>(ps), batch.data(), bytes) != static_cast<int64_t>(bytes))
      return -1;
    for (int64_t k = 0; k < n; ++k) {
      const uint8_t* p = batch.data() + static_cast<size_t>(k) * ps;
      if (AllZero(p, ps)) {
        holes.emplace_back(at + k, lastSend);
        continue;
      }
      keep = at + k + 1;
      uint16_t duration = 0;
      PacketTimes(p, ps, lastSend, duration);
    }
  }
  std::vector<uint8_t> pad(ps);
  for (const auto& [slot, send] : holes) {
    if (slot >= keep) break;
    MakePaddingPacket(pad.data(), ps, send);
    if (!file.WriteAt(dataStart + slot * static_cast<int64_t>(ps), pad.data(), ps)) return -1;
  }
  return keep;
}

// Where the stream the file holds ends (ms): the latest send time plus duration of its last
// packets; -1 when none of them can be read.
int64_t ContentEndMs(TFileStream& file, int64_t dataStart, size_t ps, int64_t packets) {
  std::vector<uint8_t> p(ps);
  int64_t end = -1;
  for (int64_t k = packets - 1; k >= 0 && k >= packets - 64; --k) {
    if (file.ReadAt(dataStart + k * static_cast<int64_t>(ps), p.data(), ps) != static_cast<int64_t>(ps)) return end;
    uint32_t send = 0;
    uint16_t duration = 0;
    if (PacketTimes(p.data(), ps, send, duration)) end = std::max<int64_t>(end, int64_t{send} + duration);
  }
  return end;
}

}  // namespace

bool FinishAsfFile(TFileStream& file, int64_t durationMs, bool slotted) {
  uint8_t head[24];
  if (file.ReadAt(0, head, sizeof(head)) != static_cast<int64_t>(sizeof(head)) || !AsfGuidAt(head, AsfHeaderObjectGuid))
    return false;
  const uint64_t hdrSize = ReadLe64(head + 16) + DataObjectHead;
  if (hdrSize > AsfHeaderSizeCap) return false;
  std::string hdr(static_cast<size_t>(hdrSize), '\0');
  if (file.ReadAt(0, hdr.data(), hdr.size()) != static_cast<int64_t>(hdr.size())) return false;
  auto* h = reinterpret_cast<uint8_t*>(hdr.data());
  TAsfHeaderRequest req;
  const TAsfHeaderInfo info = ParseAsfHeaderBytes(h, hdr.size(), req);
  if (info.Error != TAsfHeaderError::None || info.PacketSize == 0 || info.FilePropsPos < 0) return false;
  const int64_t size = file.Size();
  if (size < static_cast<int64_t>(hdrSize)) return false;
  // Whole packets only: a packet cut short is no packet.
  uint64_t packets = static_cast<uint64_t>(size - static_cast<int64_t>(hdrSize)) / info.PacketSize;
  if (slotted) {
    const int64_t kept = SealAsfSlots(file, static_cast<int64_t>(hdrSize), info.PacketSize,
                                      static_cast<int64_t>(packets));
    if (kept < 0) return false;
    packets = static_cast<uint64_t>(kept);
  }
  const int64_t dataEnd = static_cast<int64_t>(hdrSize + packets * info.PacketSize);
  if (dataEnd != size && !file.SetSize(dataEnd)) return false;
  const std::string index = BuildAsfMinimalIndex(info.FileID);
  const int32_t indexCount = info.VideoQuan > 0 ? info.VideoQuan : 0;
  TAsfLivePatch p;
  p.FilePropsPos = info.FilePropsPos;
  p.PacketQuanPos = info.PacketQuanPos;
  p.FileSizePos = info.FileSizePos;
  p.HeaderSize = static_cast<int64_t>(hdrSize);
  p.PacketsReceived = packets;
  p.PacketSize = info.PacketSize;
  p.DurationMs = durationMs;
  p.TotalSize = dataEnd + static_cast<int64_t>(index.size()) * indexCount;
  if (durationMs >= 0) {
    if (!PatchLiveAsfHeader(h, hdr.size(), p)) return false;
  } else {
    // Counts only: the durations of an on-demand header are the source's, unless the file
    // holds less than the source, when they become what it holds.
    const int64_t data = p.HeaderSize - DataObjectHead;
    if (p.PacketQuanPos < 0 || p.FileSizePos < 0 || !AsfGuidAt(h + data, AsfDataObjectGuid)) return false;
    WriteLe64(h + p.PacketQuanPos, packets);
    WriteLe64(h + p.FileSizePos, static_cast<uint64_t>(p.TotalSize));
    WriteLe64(h + data + 16, packets * info.PacketSize + DataObjectHead);
    WriteLe64(h + data + 40, packets);
    if (!info.IsLive && packets < info.PacketQuan && info.FilePropsPos + 88 <= data) {
      const int64_t endMs = ContentEndMs(file, p.HeaderSize, info.PacketSize, static_cast<int64_t>(packets));
      if (endMs >= 0) {
        uint8_t* f = h + info.FilePropsPos;
        WriteLe64(f + 64, static_cast<uint64_t>(endMs + std::max(info.Preroll, 0)) * 10000);
        WriteLe64(f + 72, static_cast<uint64_t>(endMs) * 10000);
      }
    }
  }
  if (!file.WriteAt(0, hdr.data(), hdr.size())) return false;
  int64_t at = dataEnd;
  for (int32_t i = 0; i < indexCount; ++i) {
    if (!file.WriteAt(at, index.data(), index.size())) return false;
    at += static_cast<int64_t>(index.size());
  }
  return file.Flush();
}

bool RenameStreamToFinal(TVoskThread& th, const std::string& from, std::string& failure) {
  return RenameToFinal(th, from, failure);
}

void CompleteWmStream(TVoskThread& th) {
  const int32_t taskNo = th.TaskNo;
  TWmFinish finish = TWmFinish::None;
  std::shared_ptr<TFileStream> file;
  std::string from;
  int64_t duration = 0;
  std::string failure;
  const std::optional<bool> last = WithTask(taskNo, [&](DownTaskInfo* t) {
    // Under the same lock as the count check, so only the last connection completes.
    th.UnregisterConnection();
    if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->LastTick = 0;
    if (t->RunningPimsQuan > 0) return false;
    TakeTaskFailure(taskNo, failure);
    if (failure.empty()) {
      if (t->ReadStream().IsLive == 1) {
        if (t->ReadStream().PacketsReceived > 0) {
          finish = TWmFinish::Live;
          file = t->LiveStream;
          from = TempPathOf(t->LocalPath);
          duration = t->Duration;
        }
      } else if (t->ConfirmedProtocol != ProtocolValues::Rtsp) {
        bool done = t->Asf().AsfPacketQuan > 0 && !t->Segments.empty();
        for (const TDownSegmentInfo& seg : t->Segments) done = done && seg.SegState == 2;
        if (done && t->ConfirmedProtocol == ProtocolValues::Mms) {
          finish = TWmFinish::Mms;
          file = t->LiveStream;
          from = TempPathOf(t->LocalPath);
        } else if (done) {
          int32_t id = 0;
          const int32_t kept = KeptParts(*t, id);
          if (kept == 1) {
            finish = TWmFinish::SinglePart;
            from = PartPathOf(t->LocalPath, id);
          } else if (kept > 1) {
            finish = TWmFinish::Merge;
          }
        }
      } else {
        // A recording that holds every announced packet is whole whatever ended its segments;
        // the segment the server ended while others recorded is judged by the finish rate.
        const bool done =
            WmRtspHoldsEveryPacket(*t) || WmSegmentsFinished(th, t->Segments, t->Segments.size(), t->Duration - 1,
                                                             AsfPacketsHeld(*t), t->Asf().AsfPacketQuan);
        int32_t id = 0;
        const int32_t kept = KeptParts(*t, id);
        // One piece is the whole recording already; several go to the join.
        if (done && kept == 1) {
          finish = TWmFinish::SinglePart;
          from = PartPathOf(t->LocalPath, id);
        } else if (done) {
          finish = TWmFinish::Merge;
        }
      }
    }
    for (TDownSegmentInfo& seg : t->Segments) seg.SegStream.reset();
    if (finish == TWmFinish::None) {
      t->LiveStream.reset();
      // A failed write keeps what it wrote.
      if (failure.empty()) RemoveHeaderOnlyLiveFile(*t);
      TaskTreeDirty = true;
      if (!failure.empty()) {
        t->State = StateValues::Error;
        t->StatusText = failure;
      } else {
        t->State = StateValues::Stopped;
        GetTaskStatusText(taskNo, t->StatusText);
        if (t->Percent < 100) {
          if (t->ReadStream().MmshTransport == 1) CompactMmshSegments(*t);
          else CompactBlockTable(taskNo);
        }
      }
    } else {
      t->Percent = 100;
    }
    if (finish == TWmFinish::Merge) QueueForJoin(*t, taskNo);
    return true;
  });
  if (!last.has_value()) th.UnregisterConnection();  // no such task: given back all the same
  if (!last.value_or(false)) return;

  if (finish == TWmFinish::Merge) {
    RefreshTree();
    th.FinishTask(2);
  } else if (finish != TWmFinish::None) {
    if (!file) file = TFileStream::Open(from, TFileStream::Mode::OpenWrite);
    bool ok = file && FinishAsfFile(*file, finish == TWmFinish::Live ? duration : -1);
    if (!ok) {
      int64_t received = 0;
      WithTask(taskNo, [&](const DownTaskInfo& t) { received = t.BytesReceived; });
      failure = TxtConnErrorOccuredRecordedDataSize + ": " + std::to_string(received);
      th.Log(TaskLogKind::Error, failure);
    }
    file.reset();
    WithTask(taskNo, [](DownTaskInfo& t) { t.LiveStream.reset(); });
    if (ok) ok = RenameToFinal(th, from, failure);
    WithTask(taskNo, [&](DownTaskInfo* t) {
      TaskTreeDirty = true;
      t->SeqNo = 0;
      if (ok) {
        t->State = StateValues::Finished;
        GetTaskStatusText(taskNo, t->StatusText);
        t->Segments.clear();
        t->SegmentQuan = 0;
        t->TaskTime = FormatTaskTime(TaskLocalNow());
      } else {
        t->State = StateValues::Error;
        t->StatusText = failure;
      }
    });
  }

  TConversionHandOff convert(th.RunOptions);
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    if (t->ParentID > 0) UpdateParentTaskState(taskNo);
    ReleaseRunningTask(taskNo);
    const bool finished = t->State == StateValues::Finished;
    // The join has counted a joined task into its category already.
    if (finish != TWmFinish::Merge) RecountFinishedTaskCategory(*t);
    if (finished) convert.Note(taskNo, *t);
  });
  if (!known) return;
  convert.Send();
  RefreshTree();
}

void CompleteWmAttempt(TVoskThread& th) {
  if (IsMmsRecording(th.TaskNo))
    CompleteMmsRecording(th);
  else
    CompleteWmStream(th);
}

void InstallWmRecording() {
  InstallWmStreamDriver();
  InstallMmshProtocol();
  InstallMmsProtocol();
  InstallWmRtspProtocol();
  TVoskHooks hooks = *GetVoskHooks();
  hooks.JoinAsfParts = JoinAsfTaskParts;
  SetVoskHooks(hooks);
}

int64_t AsfPacketsHeld(const DownTaskInfo& t) {
  const int64_t ps = t.Asf().AsfPacketSize;
  const int64_t head = t.ConfirmedProtocol == ProtocolValues::Rtsp ? t.Asf().AsfHeaderSize : 0;
  return ps > 0 ? std::max<int64_t>(0, t.BytesReceived - head) / ps : 0;
}
