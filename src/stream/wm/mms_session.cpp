#include "stream/wm/mms_session.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "actions/add_task.h"
#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "platform/wsocket.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/asf_time_rebase.h"
#include "stream/wm/mms_first_output.h"
#include "stream/wm/wm_station_continue.h"
#include "stream/wm/mms_frames.h"
#include "stream/wm/mms_messages.h"
#include "stream/wm/wm_handler_failure.h"
#include "stream/wm/wm_header_commit.h"
#include "stream/wm/wms_result_text.h"
#include "stream/wm/wm_started_conns.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/system_helpers.h"
#include "tasks/task_globals.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/thread_slots.h"
#include "view/main_messages.h"

namespace {

// The fields of one field set (A or B) of a task.
struct TSetRefs {
  std::vector<TDownSegmentInfo>* Segs;
  int32_t* SegQuan;
  uint32_t* PacketQuan;
  int32_t* PacketSize;
  int32_t* HeaderSize;
  int32_t* PacketsReceived;
  int64_t* BytesReceived;
  int64_t* TotalSize;
  int64_t* Duration;
  int64_t* LastTimestamp;
  int32_t* Preroll;
};

TSetRefs SetOf(DownTaskInfo& t, int32_t setNo) {
  if (setNo == 2)
    return {&t.Set2().Segments2,       &t.Set2().SegmentQuan2,   &t.Set2().AsfPacketQuan2, &t.Set2().AsfPacketSize2,
            &t.Set2().AsfHeaderSize2,  &t.Set2().PacketsReceived2, &t.Set2().BytesReceived2, &t.Set2().TotalSize2,
            &t.Set2().Duration2,       &t.Set2().LastTimestamp2, &t.Set2().AsfPreroll2};
  return {&t.Segments.Edit(), &t.SegmentQuan,     &t.Asf().AsfPacketQuan, &t.Asf().AsfPacketSize, &t.Asf().AsfHeaderSize,
          &t.Stream().PacketsReceived, &t.BytesReceived, &t.TotalSize,     &t.Duration,      &t.Stream().LastTimestamp,
          &t.Asf().AsfPreroll};
}

bool IsLeader(const TVoskThread& th) {
  return th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume || th.ConnNo == 1;
}

// The connection's segment of a set, range-checked; nullptr when it has none.
TDownSegmentInfo* SegmentOf(DownTaskInfo& t, int32_t connNo, int32_t setNo) {
  const SavePimDownLog* c = ConnOf(&t, connNo);
  if (c == nullptr) return nullptr;
  std::vector<TDownSegmentInfo>& segs = setNo == 2 ? t.Set2().Segments2 : t.Segments.Edit();
  const int32_t quan = setNo == 2 ? t.Set2().SegmentQuan2 : t.SegmentQuan;
  const int32_t j = c->SegmentNo - 1;
  if (j < 0 || j >= quan || j >= static_cast<int32_t>(segs.size())) return nullptr;
  return &segs[static_cast<size_t>(j)];
}

void EndWait(TMmsSession& s) {
  s.Mms.QuitPosted = true;
  s.PostQuitToThread();
}

void EndWaitSocket(TMmsSession& s) {
  s.Mms.QuitPosted = true;
  s.PostQuitToSocket();
}

void Fail(TMmsSession& s) {
  s.SetConnState(ConnStateValues::Error);
  EndWait(s);
}

// A header block that cannot be taken: a size that does not fit it, or no header at all.
void FailHeader(TMmsSession& s) {
  s.Thread.Log(TaskLogKind::Error, "file is invalid or Corrupted");
  Fail(s);
}

void FailWithResult(TMmsSession& s, uint32_t result) {
  s.Thread.Log(TaskLogKind::Error, GetWmsErrorText(s.Thread.TaskNo, WmsResultCode(result)));
  Fail(s);
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// ---- Set-up replies ----

size_t OnSetupReply(TMmsSession& s, TMmsPhase phase, const uint8_t* d, size_t n) {
  TMmsRunState& m = s.Mms;
  size_t used = 0;
  while (used < n) {
    const TMmsItem item = NextMmsItem(d + used, n - used);
    if (item.Kind == TMmsItemKind::NeedMore) return used;
    if (item.Kind == TMmsItemKind::Broken) return n;
    if (item.Kind == TMmsItemKind::Packet) {
      used += item.Size;
      continue;
    }
    const TMmsReplyOutcome o = JudgeMmsReply(phase, m.AuthScheme, s.AuthRound, d + used, item.Size);
    used += item.Size;
    switch (o.Verdict) {
      case TMmsVerdict::Ignore:
        if (item.Id == 0x1B) SendMmsPong(s);
        continue;
      case TMmsVerdict::Error:
        s.MarkReply(false);
        FailWithResult(s, o.Result);
        return n;
      case TMmsVerdict::NoVerdict:
        EndWait(s);
        return n;
      case TMmsVerdict::Success:
        break;
    }
    if (o.AuthScheme != 0) m.AuthScheme = o.AuthScheme;
    if (o.AuthRequired) s.AuthRequired = 1;
    // The task learns of the broadcast only once the header shows it is the recording's.
    if (o.Broadcast) m.PassBroadcast = 1;
    s.MarkReply(true);
    EndWait(s);
    return n;
  }
  return used;
}

// Phase "07": the start-playing reply; bytes behind it are the data phase's.
size_t OnStartPlayingReply(TMmsSession& s, const uint8_t* d, size_t n) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  size_t used = 0;
  while (used < n) {
    const TMmsStartStep step = NextMmsStartStep(d + used, n - used);
    switch (step.Kind) {
      case TMmsStartKind::NeedMore:
        return used;
      case TMmsStartKind::Skip:
        used += step.Size;
        continue;
      case TMmsStartKind::Ping:
        SendMmsPong(s);
        used += step.Size;
        continue;
      case TMmsStartKind::Broken:
        th.StampLastTick();
        th.Waiting = WaitingValues::None;
        Fail(s);
        return n;
      case TMmsStartKind::Reply:
        break;
    }
    used += step.Size;
    if (step.Result != 0) {
      th.Log(TaskLogKind::Error, GetWmsErrorText(th.TaskNo, WmsResultCode(step.Result)));
      EndWait(s);
      return used;
    }
    s.MarkReply(true);
    EnterMmsPhase(s, TMmsPhase::Data);
    if (m.Broadcast == 0 && (th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume)) {
      WithTask(th.TaskNo, [&](DownTaskInfo* t) {
        TSetRefs set = SetOf(*t, t->StreamSetNo == 2 ? 2 : 1);
        for (size_t k = 1; k < set.Segs->size() && static_cast<int32_t>(k) < *set.SegQuan; ++k) {
          const TDownSegmentInfo& seg = (*set.Segs)[k];
          if (seg.SegEnd > 0 && seg.SegEnd >= seg.SegStart && seg.SegConnNo > 0 && seg.SegConnNo != th.ConnNo) {
            const SavePimDownLog* owner = ConnOf(t, seg.SegConnNo);
            m.StartedConns.emplace_back(seg.SegConnNo, owner != nullptr ? owner->ThreadSlot : 0);
            MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, th.TaskNo,
                                                    EncodeConnStart(seg.SegConnNo, StartModeValues::Extra));
          }
        }
      });
    }
    EndWait(s);
    return used;
  }
  return used;
}

// ---- Header block ----

enum class THeaderStep { NeedMore, Complete, Failed };

THeaderStep CollectHeader(TMmsSession& s, std::vector<uint8_t>& buf, int64_t& fill, int64_t& size, const uint8_t* d,
                          size_t n, size_t& used) {
  while (used < n) {
    const TMmsItem item = NextMmsItem(d + used, n - used);
    if (item.Kind == TMmsItemKind::NeedMore) return THeaderStep::NeedMore;
    if (item.Kind == TMmsItemKind::Broken) return THeaderStep::Failed;
    if (item.Kind == TMmsItemKind::Command) {
      if (item.Id == 0x1B) SendMmsPong(s);
      used += item.Size;
      continue;
    }
    const uint8_t* payload = d + used + item.PayloadOffset;
    const size_t len = item.PayloadSize;
    if (IsMmsHeaderBlockStart(payload, len)) {
      size = static_cast<int64_t>(MmsHeaderBlockSize(payload, len, AsfHeaderSizeCap));
      if (size == 0) return THeaderStep::Failed;
      fill = 0;
      buf.assign(static_cast<size_t>(size), 0);
    }
    if (size <= 0 || fill + static_cast<int64_t>(len) > size) return THeaderStep::Failed;
    std::memcpy(buf.data() + fill, payload, len);
    fill += static_cast<int64_t>(len);
    used += item.Size;
    s.Thread.StampLastTick();
    if (fill == size) return THeaderStep::Complete;
  }
  return THeaderStep::NeedMore;
}

// Creates the output file for a header block: pre-sized on demand, the header size for a
// broadcast; the header is written at 0. False with the connection failed.
bool CreateOutput(TMmsSession& s, const std::string& path, bool broadcast, int64_t presize, const uint8_t* header,
                  int64_t headerSize, int64_t* allocOut) {
  TVoskThread& th = s.Thread;
  if (!ForceFolderPath(FolderOf(path))) {
    Fail(s);
    return false;
  }
  th.Waiting = WaitingValues::CreatingFile;
  std::shared_ptr<TFileStream> file;
  if (broadcast) {
    if (PrepareLocalFile(th.TaskNo, th.ConnNo, TempPathOf(path), headerSize, th.RunOptions))
      file = TFileStream::Open(TempPathOf(path), TFileStream::Mode::OpenWrite);
  } else {
    file = TFileStream::Open(TempPathOf(path), TFileStream::Mode::Create);
    if (file && !file->Allocate(presize)) file.reset();
  }
  th.StampLastTick();
  th.Waiting = WaitingValues::None;
  if (!file) {
    s.MarkFatal();
    Fail(s);
    return false;
  }
  if (!file->WriteAt(0, header, static_cast<size_t>(headerSize))) {
    s.MarkFatal();
    Fail(s);
    return false;
  }
  WithTask(th.TaskNo, [&](DownTaskInfo& t) {
    t.LiveStream = file;
    if (allocOut != nullptr) *allocOut = broadcast ? headerSize : presize;
  });
  return true;
}

bool OpenExistingOutput(TMmsSession& s, const std::string& path) {
  auto file = PathExists(TempPathOf(path)) ? TFileStream::Open(TempPathOf(path), TFileStream::Mode::OpenWrite) : nullptr;
  if (!file) {
    Fail(s);
    return false;
  }
  file->Seek(file->Size());
  WithTask(s.Thread.TaskNo, [&](DownTaskInfo& t) { t.LiveStream = file; });
  return true;
}

// Parses a complete header block into the field set; false when that ended the connection's
// wait (a refused header, or a stop during the parse).
bool ParseHeaderBlock(TMmsSession& s, const std::vector<uint8_t>& block, int64_t size, int setNo) {
  try {
    ParseAsfHeader(s, block.data(), static_cast<size_t>(size), setNo);
  } catch (const EAsfHeaderConvert&) {
    s.Thread.Log(TaskLogKind::Error, WmsResultText("C00D002F"));
    Fail(s);
    return false;
  }
  if (s.ConnState() != ConnStateValues::Running) {
    EndWait(s);
    return false;
  }
  return true;
}

// A broadcast announced by the open-file reply makes the task live, once the connection's
// header is known to be the recording's.
void MarkBroadcast(TMmsSession& s) {
  TMmsRunState& m = s.Mms;
  if (m.PassBroadcast != 1) return;
  m.Broadcast = 1;
  WithTask(s.Thread.TaskNo, [](DownTaskInfo& t) {
    t.Stream().IsLive = 1;
    t.Resumable = 0;
  });
}

// A live recording that goes on in its file after a drop: its times start behind what the
// set already recorded.
void ContinueLiveTimes(TMmsSession& s, int32_t setNo) {
  WithTask(s.Thread.TaskNo, [&](DownTaskInfo* t) {
    if (t->ReadStream().IsLive != 1) return;
    const TSetRefs set = SetOf(*t, setNo);
    if (*set.PacketsReceived <= 0) return;
    s.Rebase.TimeOffset = LiveContinuationOffset(*set.Duration, *set.Preroll);
  });
}

// Steps after the first stream's header block: checks, the output file, the end of the wait.
void FinishHeader(TMmsSession& s) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  bool live = false;
  uint32_t quan = 0;
  uint8_t kind = 0;
  std::string path;
  int64_t packetSize = 0, headerSize = 0;
  const bool known = WithTask(th.TaskNo, [&](const DownTaskInfo* t) {
    live = t->ReadStream().IsLive == 1;
    quan = t->Asf().AsfPacketQuan;
    kind = t->TaskKind;
    path = t->LocalPath;
    packetSize = t->Asf().AsfPacketSize;
    headerSize = t->Asf().AsfHeaderSize;
  });
  if (!known) return;
  if (!live && quan == 0) {
    Fail(s);
    return;
  }
  s.MarkReply(true);
  if (kind == 2) {
    s.SetConnState(ConnStateValues::Stopped);
    EndWait(s);
    return;
  }
  if (th.StartMode == StartModeValues::Fresh) {
    const bool broadcast = m.Broadcast == 1 || live;
    const int64_t total = broadcast ? headerSize : static_cast<int64_t>(quan) * packetSize + headerSize;
    WithTask(th.TaskNo, [&](DownTaskInfo& t) { t.TotalSize = total; });
    th.RefreshTaskRow();
    int64_t alloc = 0;
    if (!CreateOutput(s, path, broadcast, total, m.Header.data(), headerSize, &alloc)) return;
    WithTask(th.TaskNo, [&](DownTaskInfo& t) { t.FileAllocSize = alloc; });
  } else if (th.StartMode == StartModeValues::Resume) {
    if (!OpenExistingOutput(s, path)) return;
  }
  EndWait(s);
}

size_t OnHeaderPhase(TMmsSession& s, const uint8_t* d, size_t n) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  if (th.StartMode == StartModeValues::Fresh)
    WithTask(th.TaskNo, [](DownTaskInfo& t) { t.ConfirmedProtocol = t.CurrentProtocol; });
  size_t used = 0;
  while (s.HeaderState == 0) {
    const TMmsItem item = NextMmsItem(d + used, n - used);
    if (item.Kind == TMmsItemKind::NeedMore) return used;
    if (item.Kind != TMmsItemKind::Command) {
      // Not the reply: the header is taken as known from before.
      MarkBroadcast(s);
      FinishHeader(s);
      return n;
    }
    used += item.Size;
    if (item.Id == 0x11 && item.Size >= MmsMinReplySize) {
      if (item.Result != 0) {
        FailWithResult(s, item.Result);
        return n;
      }
      s.HeaderState = 1;
    } else if (item.Id == 0x1B) {
      SendMmsPong(s);
    }
  }
  switch (CollectHeader(s, m.Header, m.HeaderFill, m.HeaderSize, d, n, used)) {
    case THeaderStep::NeedMore:
      return used;
    case THeaderStep::Failed:
      FailHeader(s);
      return n;
    case THeaderStep::Complete:
      break;
  }
  if (m.RecordingSet == 2) {
    // A reconnect after a stream change goes on with the second output, if it is its stream.
    if (!HeaderOfRecording(s, m.Header.data(), static_cast<size_t>(m.HeaderSize), 2)) {
      EndWait(s);
      return n;
    }
    MarkBroadcast(s);
    std::string path2;
    bool open = false;
    WithTask(th.TaskNo, [&](const DownTaskInfo* t) {
      path2 = t->Set2().LocalPath2;
      open = t->LiveStream != nullptr;
    });
    if (!open && !OpenExistingOutput(s, path2)) return n;
    ContinueLiveTimes(s, 2);
    s.MarkReply(true);
    EndWait(s);
    return n;
  }
  // A live recording that goes on after a drop keeps the time it recorded (the header knows none).
  bool goesOn = false;
  int64_t recorded = 0;
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    t->StreamSetNo = 1;
    goesOn = th.StartMode != StartModeValues::Fresh && (t->ReadStream().IsLive == 1 || m.PassBroadcast == 1) && t->ReadStream().PacketsReceived > 0;
    recorded = t->Duration;
  });
  if (!ParseHeaderBlock(s, m.Header, m.HeaderSize, 1)) return n;
  MarkBroadcast(s);
  // Only once the header is the recording's: the other connections place packets by it.
  WithTask(th.TaskNo, [&](DownTaskInfo& t) { t.Asf().AsfHeaderSize = static_cast<int32_t>(m.HeaderSize); });
  if (goesOn) {
    WithTask(th.TaskNo, [&](DownTaskInfo& t) { t.Duration = recorded; });
    ContinueLiveTimes(s, 1);
  }
  if (th.StartMode == StartModeValues::Fresh) {
    WithTask(th.TaskNo, [&](DownTaskInfo* t) {
      if (t->Asf().AsfPacketQuan == 0) {
        t->Stream().IsLive = 1;
        m.Broadcast = 1;
      }
      // A live recording's duration is what it records, not what the header says.
      if (t->ReadStream().IsLive == 1) {
        t->Duration = 0;
        t->Stream().LastTimestamp = 0;
      }
    });
  }
  FinishHeader(s);
  return n;
}

// Phase "97": the new header after a stream change; the first connection switches to set B.
size_t OnNewHeaderPhase(TMmsSession& s, const uint8_t* d, size_t n) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  size_t used = 0;
  switch (CollectHeader(s, m.NewHeader, m.NewHeaderFill, m.NewHeaderSize, d, n, used)) {
    case THeaderStep::NeedMore:
      return used;
    case THeaderStep::Failed:
      FailHeader(s);
      return n;
    case THeaderStep::Complete:
      break;
  }
  m.StreamChangeState = 2;
  m.NewHeaderReady = true;
  if (!IsLeader(th)) {
    s.SetConnState(ConnStateValues::Stopped);
    EndWait(s);
    return n;
  }
  // The next stream is a fresh recording into the second output.
  th.StartMode = StartModeValues::Fresh;
  std::shared_ptr<TFileStream> first;
  std::shared_ptr<TFileStream> switched;
  std::optional<TSwitchedMmsOutput> previous;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (t->StreamSetNo == 1) {
      first = t->LiveStream;
    } else if (!std::as_const(*t).Set2().LocalPath2.empty()) {
      // The second output ends here too; the next stream gets a fresh one.
      TTaskSet2Part& b = t->Set2();
      switched = t->LiveStream;
      previous = TSwitchedMmsOutput{b.LocalPath2, t->ReadStream().IsLive == 1, b.PacketsReceived2, b.Duration2};
      b.Segments2.clear();
      b.SegmentQuan2 = 0;
      b.PacketsReceived2 = 0;
      b.BytesReceived2 = 0;
      b.Duration2 = 0;
      b.LastTimestamp2 = 0;
    }
    t->LiveStream.reset();
    t->StreamSetNo = 2;
    t->Set2().AsfAudioQuan2 = 0;
    t->Set2().AsfVideoQuan2 = 0;
    t->Set2().AsfHeaderSize2 = static_cast<int32_t>(m.NewHeaderSize);
  });
  if (!known) return n;
  m.RecordingSet = 2;
  // The first output is done: it gets its final form and name now, the task goes on.
  if (first) FinishFirstMmsOutput(th, std::move(first));
  if (previous) FinishSwitchedMmsOutput(th, std::move(switched), *previous);
  s.Rebase.TimeOffset = 0;
  if (!ParseHeaderBlock(s, m.NewHeader, m.NewHeaderSize, 2)) return n;
  bool live = false;
  uint32_t quan = 0;
  int32_t segQuan = 0;
  int64_t packetSize = 0;
  std::string path;
  const bool known2 = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (t->Set2().AsfPacketQuan2 == 0) {
      t->Stream().IsLive = 1;
      m.Broadcast = 1;
    }
    live = t->ReadStream().IsLive == 1;
    quan = t->Set2().AsfPacketQuan2;
    segQuan = t->Set2().SegmentQuan2;
    packetSize = t->Set2().AsfPacketSize2;
    path = t->Set2().LocalPath2;
  });
  if (!known2) return n;
  if (!live && quan == 0) {
    Fail(s);
    return n;
  }
  s.MarkReply(true);
  const int64_t total = live ? m.NewHeaderSize : static_cast<int64_t>(quan) * packetSize + m.NewHeaderSize;
  WithTask(th.TaskNo, [&](DownTaskInfo& t) { t.Set2().TotalSize2 = total; });
  th.RefreshTaskRow();
  if (!live && segQuan > 0) {
    if (!OpenExistingOutput(s, path)) return n;
  } else {
    int64_t alloc = 0;
    if (!CreateOutput(s, path, live, total, m.NewHeader.data(), m.NewHeaderSize, &alloc)) return n;
    WithTask(th.TaskNo, [&](DownTaskInfo& t) { t.Set2().FileAllocSize2 = alloc; });
  }
  EndWait(s);
  return n;
}

// ---- Data phase ----

// A stream change: names the second output at the first one, stops the other connections and
// switches to collecting the new header. False when this connection stops instead.
bool EnterStreamChange(TMmsSession& s) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  const bool leader = IsLeader(th);
  int32_t pims = 0;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (t->StreamSet != 2 && (t->StreamSetNo != 2 || th.StartMode == StartModeValues::Fresh)) {
      t->StreamSet = 2;
      if (t->Set2().FileName2.empty()) {
        t->Set2().FileName2 = "2_" + t->FileName;
        t->Set2().LocalPath2 = ComposeLocalPath(t->SaveFolder, t->SiteSubFolder == 1, t->SourceURL, t->Set2().FileName2);
      }
    }
    pims = t->PimsQuan;
  });
  if (!known) return false;
  if (!leader) {
    s.SetConnState(ConnStateValues::Stopped);
    EndWaitSocket(s);
    return false;
  }
  for (int32_t k = 2; k <= pims; ++k)
    if (k != th.ConnNo) MainWindowQueue::Instance().PostMessage(WM_STOPDOWNTHREAD, th.TaskNo, k);
  EnterMmsPhase(s, TMmsPhase::NewHeader);
  m.StreamChangeState = 1;
  m.NewHeaderFill = 0;
  m.NewHeaderSize = 0;
  return true;
}

// The end of a stream with nothing more to wait for (final), or with a message behind it that
// is no stream change. On demand a final end is the server's: on the segment that runs to the
// stream's end it finishes the output when the output holds the finish rate of the packets its
// header announced (while other connections still record, the segment is left open and the
// completion judges the whole output); on another segment, or below the rate, it is an early end
// and fails the pass, whose reconnect asks for the rest. Any other end finishes an output only
// when it holds every packet. Live, set A: the last segment above the finish rate counts as full
// (state 2), else state 3; set B: at or above the rate the output is full.
void EndOfStreamVerdict(TMmsSession& s, bool finalVerdict, bool endWait = true) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  bool finished = false;
  bool leftOpen = false;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    const int32_t setNo = m.RecordingSet;
    TSetRefs set = SetOf(*t, setNo);
    TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo, setNo);
    if (seg == nullptr) return;
    if (t->ReadStream().IsLive != 1) {
      const int64_t held = std::max(*set.PacketsReceived, 0);
      const int64_t announced = *set.PacketQuan;
      const bool whole = held >= announced;
      if (!finalVerdict || whole) {
        finished = whole;
      } else if (seg->SegEnd != announced - 1) {
        // The stream ended inside a segment that another one follows.
        LogEarlySegmentEnd(th, TStreamMeasure::Packets, seg->SegPacketQuan, seg->SegEnd - seg->SegStart + 1);
      } else if (t->RunningPimsQuan > 1) {
        // The connection is done; its segment stays open for the completion's verdict.
        seg->SegServerEnded = 1;
        leftOpen = true;
      } else {
        finished = JudgeWmStreamEnd(th, TStreamEndKind::ServerEnd, TStreamMeasure::Packets, held, announced).Finished();
      }
      m.EndedEarly = finalVerdict && !finished && !leftOpen;
      if (finished) seg->SegState = 2;
    } else if (setNo == 1) {
      if (seg->SegEnd == static_cast<int64_t>(*set.PacketQuan) - 1 && t->Percent > th.RunOptions.StreamMediaFinishRate) {
        const int64_t full = seg->SegEnd - seg->SegStart + 1;
        if (full > seg->SegPacketQuan) *set.PacketsReceived += static_cast<int32_t>(full - seg->SegPacketQuan);
        seg->SegPacketQuan = static_cast<int32_t>(std::max<int64_t>(full, seg->SegPacketQuan));
        seg->SegState = 2;
        finished = true;
      }
    } else if (t->Percent >= th.RunOptions.StreamMediaFinishRate) {
      *set.PacketsReceived = static_cast<int32_t>(*set.PacketQuan);
      seg->SegPacketQuan = static_cast<int32_t>(std::max<int64_t>(seg->SegEnd - seg->SegStart + 1, 0));
      *set.BytesReceived = static_cast<int64_t>(*set.PacketQuan) * *set.PacketSize + *set.HeaderSize;
      t->Percent = 100;
      finished = true;
    }
  });
  if (!known) return;
  m.EosPending = false;
  if (finished || leftOpen) {
    s.SetConnState(ConnStateValues::Finished);
    if (endWait) EndWaitSocket(s);
  } else if (finalVerdict) {
    s.SetConnState(ConnStateValues::Error);
    if (endWait) EndWaitSocket(s);
  } else {
    EnterMmsPhase(s, TMmsPhase::NextStream);
  }
}

// What follows an end of stream (from offset i). Returns the bytes consumed.
size_t AfterEndOfStream(TMmsSession& s, const uint8_t* d, size_t n, size_t i) {
  TMmsRunState& m = s.Mms;
  const TMmsItem next = NextMmsItem(d + i, n - i);
  if (next.Kind == TMmsItemKind::NeedMore) {
    if (!m.EosPending) {
      m.EosPending = true;
      m.EosSince = GetTickCount64();
    }
    return i;
  }
  m.EosPending = false;
  if (next.Kind == TMmsItemKind::Command && next.Id == 0x20 && next.Byte38 == 0x04) {
    if (!EnterStreamChange(s)) return n;
    return i + next.Size;
  }
  EndOfStreamVerdict(s, false);
  return i;
}

// Places one packet's ASF bytes in its slot. On demand the slot is the packet's number in the
// file (its location): packets the server leaves out stay empty slots, and a reconnect or another
// connection that asks from a packet number places what it gets where it belongs. A packet the
// segment has reached already is a repeat and is dropped; one past the segment's end completes it
// unwritten (the next segment holds it). A broadcast's packets fill the slots one after another.
// False when the connection ended.
bool WritePacket(TMmsSession& s, uint32_t location, const uint8_t* payload, size_t len, bool& segmentDone) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  if (len == 0) return true;  // nothing to place
  std::shared_ptr<TFileStream> file;
  int64_t pos = 0;
  size_t slot = 0;
  bool write = false;
  const bool placed = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    TSetRefs set = SetOf(*t, m.RecordingSet);
    TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo, m.RecordingSet);
    if (seg == nullptr || *set.PacketSize <= 0) {
      if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->ConnState = ConnStateValues::Error;
      EndWait(s);
      return false;
    }
    const bool live = t->ReadStream().IsLive == 1;
    const bool onDemand = m.Broadcast == 0 && !live;
    int64_t index = 0;
    const bool lastSegment = seg->SegEnd >= static_cast<int64_t>(*set.PacketQuan) - 1;
    if (onDemand) {
      if (location > seg->SegEnd) {
        segmentDone = !lastSegment;  // the next segment's packet; none follows the last one
        return true;
      }
      const int64_t next = seg->SegStart + seg->SegPacketQuan;
      if (location < next) return true;
      if (location > next) seg->SegGap = 1;
      index = location;
      seg->SegPacketQuan = static_cast<int32_t>(index - seg->SegStart + 1);
    } else {
      seg->SegPacketQuan += 1;
      index = seg->SegStart + seg->SegPacketQuan - 1;
    }
    slot = static_cast<size_t>(*set.PacketSize);
    *set.PacketsReceived += 1;
    *set.BytesReceived = static_cast<int64_t>(*set.PacketsReceived) * *set.PacketSize + *set.HeaderSize;
    if (live) *set.TotalSize = *set.BytesReceived;
    t->Percent = *set.TotalSize > 0
                     ? static_cast<int32_t>(std::min<int64_t>(*set.BytesReceived * 100 / *set.TotalSize, 100))
                     : 0;
    pos = index * static_cast<int64_t>(slot) + *set.HeaderSize;
    if (m.Slot.size() < slot) m.Slot.resize(slot);
    const size_t take = std::min(len, slot);
    std::memcpy(m.Slot.data(), payload, take);
    std::memset(m.Slot.data() + take, 0, slot - take);
    if (live) {
      RebaseLiveAsfPacket(m.Slot.data(), take, *set.Preroll, *set.Duration, s.Rebase);
      *set.LastTimestamp = *set.Duration;
    }
    // A segment is complete when its packets reach its end; the one that runs to the stream's
    // end only without packets left out (else the server's end is judged by the finish rate).
    segmentDone = onDemand && seg->SegEnd - seg->SegStart + 1 <= seg->SegPacketQuan &&
                  (!lastSegment || seg->SegGap == 0 || *set.PacketsReceived >= static_cast<int64_t>(*set.PacketQuan));
    file = t->LiveStream;
    write = true;
    return true;
  }).value_or(false);
  if (!placed) return false;
  if (!write) return true;
  if (!file || !file->WriteAt(pos, m.Slot.data(), slot)) {
    th.Log(TaskLogKind::Error, TxtConnFailedToConnectNetwork);
    s.MarkFatal();
    Fail(s);
    return false;
  }
  m.PassPackets += 1;
  return true;
}

size_t OnDataPhase(TMmsSession& s, const uint8_t* d, size_t n) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  if (s.ConnState() != ConnStateValues::Running) return n;
  const bool goesOn = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    const int32_t setNo = t->StreamSetNo;
    if (setNo != 1 && setNo != 2) return false;
    if (setNo != m.RecordingSet) {
      // The task went on to the other output without this connection.
      if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->ConnState = ConnStateValues::Stopped;
      EndWait(s);
      return false;
    }
    TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo, setNo);
    if (seg == nullptr) {
      if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->ConnState = ConnStateValues::Error;
      EndWait(s);
      return false;
    }
    // Packets a segment holds already are dropped as they come (WritePacket); the server's
    // messages still count.
    return true;
  }).value_or(false);
  if (!goesOn) return n;
  th.StampLastTick();
  if (m.EosPending) return AfterEndOfStream(s, d, n, 0);

  size_t i = 0;
  while (i < n) {
    const TMmsItem item = NextMmsItem(d + i, n - i);
    if (item.Kind == TMmsItemKind::NeedMore) {
      s.NeedBytes = item.Need;  // nothing to do before the message is whole
      return i;
    }
    if (item.Kind == TMmsItemKind::Broken) {
      Fail(s);
      return n;
    }
    if (item.Kind == TMmsItemKind::Command) {
      switch (item.Id) {
        case 0x1B:
          SendMmsPong(s);
          i += item.Size;
          continue;
        case 0x1E:
          th.Log(TaskLogKind::Info, TxtConnEndStreamMedia);
          return AfterEndOfStream(s, d, n, i + item.Size);
        case 0x20:
          // A stream change without an end of stream before it.
          if (!EnterStreamChange(s)) return n;
          return i + item.Size;
        default:
          i += item.Size;
          continue;
      }
    }
    bool done = false;
    if (!WritePacket(s, item.Location, d + i + item.PayloadOffset, item.PayloadSize, done)) return n;
    i += item.Size;
    if (done) {
      th.Log(TaskLogKind::Success, TxtConnThisThreadFinished);
      s.SetConnState(ConnStateValues::Finished);
      EndWait(s);
      return n;
    }
  }
  return i;
}

// Phase "98": waiting for the next stream's announcement.
size_t OnNextStreamPhase(TMmsSession& s, const uint8_t* d, size_t n) {
  size_t used = 0;
  while (used < n) {
    const TMmsItem item = NextMmsItem(d + used, n - used);
    if (item.Kind == TMmsItemKind::NeedMore) return used;
    if (item.Kind == TMmsItemKind::Broken) {
      Fail(s);
      return n;
    }
    used += item.Size;
    if (item.Kind != TMmsItemKind::Command) continue;
    if (item.Id == 0x1B) {
      SendMmsPong(s);
    } else if (item.Id == 0x20 && item.Size >= MmsMinReplySize) {
      s.MarkReply(false);
      if (!EnterStreamChange(s)) return n;
      return used;
    }
  }
  return used;
}

size_t RunPhase(TMmsSession& s, TMmsPhase phase, const uint8_t* d, size_t n) {
  switch (phase) {
    case TMmsPhase::None:
      return n;  // nothing awaited: the bytes are dropped
    case TMmsPhase::Reply15:
      return OnHeaderPhase(s, d, n);
    case TMmsPhase::NewHeader:
      return OnNewHeaderPhase(s, d, n);
    case TMmsPhase::NextStream:
      return OnNextStreamPhase(s, d, n);
    case TMmsPhase::Data:
      return OnDataPhase(s, d, n);
    case TMmsPhase::Reply07:
      return OnStartPlayingReply(s, d, n);
    default:
      return OnSetupReply(s, phase, d, n);
  }
}

// ---- Commands ----

TWmReply SendWaiting(TMmsSession& s, TMmsPhase phase, const std::string& frame, const std::string& code) {
  if (!code.empty()) s.Thread.Log(TaskLogKind::Request, TxtConnStartToSendCommand + code);
  EnterMmsPhase(s, phase);
  if (phase == TMmsPhase::Reply15) s.HeaderState = 0;
  s.Mms.QuitPosted = false;
  static const std::string noText;
  return s.Exchange(frame, TaskLogKind::Error, phase == TMmsPhase::Reply05 ? TxtConnFailedToConnectNetwork : noText);
}

void SendNoWait(TMmsSession& s, const std::string& frame) {
  // Nobody waits for an answer: a send that fails shows as the server's close.
  (void)s.Send(frame);
}

// ---- The pass ----

// Runs the held bytes through the data callback, as a read would.
void RunHeld(TMmsSession& s) {
  if (s.Recv.Size() == 0) return;
  s.NeedBytes = 0;
  s.RunDataCallback();
}

uint32_t DataWaitMs(const TVoskThread& th) {
  const int32_t secs = th.RunOptions.GetDataTimeOut;
  return secs > 0 ? static_cast<uint32_t>(secs) * 1000 : 60000;
}

// The data phase: the socket loop until a handler ends it, an end of stream found nothing
// behind it for the grace time, or the socket stays silent too long.
void RunDataPhase(TMmsSession& s) {
  TMmsRunState& m = s.Mms;
  m.QuitPosted = false;
  RunHeld(s);
  s.LastActivity = GetTickCount64();
  for (;;) {
    if (TWSocket::ProcessMessages(200)) {
      // The server closed after an end of stream: the end decides, the wait is over already.
      if (m.EosPending && s.ConnState() == ConnStateValues::Error) EndOfStreamVerdict(s, true, false);
      return;
    }
    const uint64_t now = GetTickCount64();
    if (m.EosPending && now - m.EosSince >= MmsEndOfStreamGraceMs) {
      EndOfStreamVerdict(s, true);
      continue;
    }
    if (now - s.LastActivity >= DataWaitMs(s.Thread)) {
      s.Thread.Log(TaskLogKind::Error, TxtMainReceivingDataTimeout);
      if (s.ConnState() == ConnStateValues::Running) s.SetConnState(ConnStateValues::Error);
      return;
    }
  }
}

// Gives the connection its segment of the set; false when it has none.
bool ChooseSegment(TMmsSession& s, int32_t setNo) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  bool plan = false;
  int32_t planCount = 1;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    TSetRefs set = SetOf(*t, setNo);
    if (m.Broadcast == 1) {
      if (set.Segs->empty()) {
        TDownSegmentInfo seg;
        seg.SegStart = 0;
        seg.SegEnd = -1;  // open end: a broadcast has no last packet
        set.Segs->push_back(seg);
      }
      set.Segs->resize(1);
      *set.SegQuan = 1;
      (*set.Segs)[0].SegConnNo = th.ConnNo;
      (*set.Segs)[0].SegCurPos = 0;
      if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->SegmentNo = 1;
    } else {
      if (th.StartMode == StartModeValues::Fresh && *set.SegQuan == 0) {
        TDownSegmentInfo seg;
        seg.SegStart = 0;
        seg.SegEnd = static_cast<int64_t>(*set.PacketQuan) - 1;
        set.Segs->push_back(seg);
        *set.SegQuan = static_cast<int32_t>(set.Segs->size());
      }
      plan = true;
      planCount = setNo == 1 && t->StreamSet == 1 ? std::max<int32_t>(t->PimsQuan, 1) : 1;
    }
  });
  if (!known) return false;
  if (plan) {
    PlanMmsSegments(th.TaskNo, th.ConnNo, planCount, th.RunOptions);
    std::string status;
    GetTaskStatusText(th.TaskNo, status);
    WithTask(th.TaskNo, [&](DownTaskInfo* t) {
      if (setNo == 1) {
        t->State = StateValues::Running;
        t->StatusText = status;
      } else {
        t->Set2().State2 = 1;
      }
    });
  }
  return WithTask(th.TaskNo, [&](DownTaskInfo& t) {
    TDownSegmentInfo* seg = SegmentOf(t, th.ConnNo, setNo);
    if (seg == nullptr) return false;
    seg->SegCurPos = 0;
    seg->SegPacketQuan = 0;
    seg->SegServerEnded = 0;
    m.CurSegStart = static_cast<uint32_t>(seg->SegStart);
    m.CurSegEnd = static_cast<uint32_t>(seg->SegEnd);
    return true;
  }).value_or(false);
}

// The connections this one started must have begun before it ends, so that the task is not
// completed under them.
void WaitForStartedConnections(TMmsSession& s) { ::WaitForStartedConnections(s.Thread, s.Mms.StartedConns); }

}  // namespace

TMmsPhase MmsPhaseOf(const TMmsSession& s) { return s.PhaseAs<TMmsPhase>(); }

void EnterMmsPhase(TMmsSession& s, TMmsPhase phase) { s.EnterPhase(phase, phase == TMmsPhase::Data); }

size_t OnMmsPhaseData(TMmsSession& s, const uint8_t* data, size_t len) {
  TMmsRunState& m = s.Mms;
  m.QuitPosted = false;
  if (MmsPhaseOf(s) == TMmsPhase::Data && len > s.LastCarried) {
    TotalRecvBytes += static_cast<int64_t>(len - s.LastCarried);
    s.LastCarried = len;
  }
  size_t used = 0;
  // A handler may hand the rest on to the next phase (an end of stream to the new header).
  for (int round = 0; round < 8 && used < len; ++round) {
    const TMmsPhase phase = MmsPhaseOf(s);
    used += RunPhase(s, phase, data + used, len - used);
    if (m.QuitPosted || MmsPhaseOf(s) == phase) break;
  }
  return std::min(used, len);
}

TWmReply SendMmsConnect(TMmsSession& s) {
  return SendWaiting(s, TMmsPhase::Reply01, BuildMmsConnect(s.Thread.RunOptions.UseProxyInMMS, s.Address.Host), "01");
}

TWmReply SendMmsCommand18(TMmsSession& s) { return SendWaiting(s, TMmsPhase::Reply18, BuildMmsCommand18(), " 18"); }

TWmReply SendMmsConnectFunnel(TMmsSession& s) {
  const std::string port = s.Socket ? s.Socket->LocalPort : std::string();
  return SendWaiting(s, TMmsPhase::Reply02, BuildMmsConnectFunnel(MmsFunnelClientAddress(LocalIpv4Addresses()), port), " 02");
}

TWmReply SendMmsOpenFile(TMmsSession& s) {
  return SendWaiting(s, TMmsPhase::Reply05, BuildMmsOpenFile(s.Address.Path, s.Mms.AuthScheme), " 05");
}

TWmReply SendMmsAuthenticate(TMmsSession& s) {
  TMmsRunState& m = s.Mms;
  if (m.AuthScheme == 2 && s.AuthRound < 255) s.AuthRound += 1;
  return SendWaiting(s, TMmsPhase::Reply1A, BuildMmsAuthenticate(m.AuthScheme, s.AuthRound, s.Address.User, s.Address.Password),
                     " 1A");
}

TWmReply SendMmsReadHeader(TMmsSession& s) {
  const TWmReply r = SendWaiting(s, TMmsPhase::Reply15, BuildMmsReadHeader(s.AuthRequired == 1), " 15");
  // A header without a File Properties Object is no header.
  return r == TWmReply::Good && s.HaveFileProps != 1 ? TWmReply::Bad : r;
}

TWmReply SendMmsStreamSwitch(TMmsSession& s) {
  uint32_t streams = 0;
  WithTask(s.Thread.TaskNo, [&](const DownTaskInfo* t) {
    const bool b = t->StreamSetNo == 2;
    const int64_t n = static_cast<int64_t>(b ? t->Set2().AsfAudioQuan2 : t->Asf().AsfAudioQuan) + (b ? t->Set2().AsfVideoQuan2 : t->Asf().AsfVideoQuan);
    streams = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, 127));
  });
  return SendWaiting(s, TMmsPhase::Reply33, BuildMmsStreamSwitch(streams), "");
}

TWmReply SendMmsStartPlaying(TMmsSession& s) {
  TVoskThread& th = s.Thread;
  bool withStart = false;
  int64_t start = 0;
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (t->StreamSetNo == 1 || t->StreamSetNo == 2) {
      if (TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo, t->StreamSetNo)) {
        withStart = true;
        start = seg->SegStart;
      }
    }
  });
  if (withStart) th.Log(TaskLogKind::Info, "From " + std::to_string(start));
  return SendWaiting(s, TMmsPhase::Reply07, BuildMmsStartPlaying(s.AuthRequired == 1, withStart, start), " 07");
}

void SendMmsPong(TMmsSession& s) { SendNoWait(s, BuildMmsPong()); }

void SendMmsCommand1E(TMmsSession& s) { SendNoWait(s, BuildMmsCommand1E()); }

std::vector<std::string> LocalIpv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

TWmStepResult RunMmsSteps(TMmsSession& s) {
  TMmsRunState& m = s.Mms;
  TVoskThread& th = s.Thread;
  m.EosPending = false;
  m.PassBroadcast = 0;
  m.PassPackets = 0;
  m.EndedEarly = false;
  m.NewHeaderReady = false;
  m.HeaderFill = 0;
  m.HeaderSize = 0;

  using Row = TWmRetryRow;
  if (auto end = WmAfterRequest(s, SendMmsConnect(s), Row::Mms01)) return *end;
  if (auto end = WmAfterRequest(s, SendMmsCommand18(s), Row::Mms18)) return *end;
  if (auto end = WmAfterRequest(s, SendMmsConnectFunnel(s), Row::Mms02)) return *end;
  if (auto end = WmAfterRequest(s, SendMmsOpenFile(s), Row::Mms05)) return *end;
  if (s.AuthRequired == 1) {
    if (auto end = WmAfterRequest(s, SendMmsAuthenticate(s), Row::Mms1A)) return *end;
    if (m.AuthScheme == 2 && s.AuthRequired == 1) {
      if (auto end = WmAfterRequest(s, SendMmsAuthenticate(s), Row::Mms1A)) return *end;
    }
  }
  if (auto end = WmAfterRequest(s, SendMmsReadHeader(s), Row::Mms15)) return *end;
  const uint32_t quan = WithTask(th.TaskNo, [](const DownTaskInfo& t) { return t.Asf().AsfPacketQuan; }).value_or(0);
  if (m.Broadcast == 0 && quan == 0) return WmRetry(Row::MmsHeaderWithoutPackets);
  if (th.GetConnState() == ConnStateValues::Error) {
    SendMmsCommand1E(s);
    return WmEndPass();
  }
  m.RecordingSet = WithTask(th.TaskNo, [](const DownTaskInfo& t) { return t.StreamSetNo == 2; }).value_or(false) ? 2 : 1;
  if (!ChooseSegment(s, m.RecordingSet)) {
    th.SetConnState(ConnStateValues::Error);
    return WmEndPass();
  }
  if (auto end = WmAfterRequest(s, SendMmsStreamSwitch(s), Row::Mms33)) return *end;
  if (auto end = WmAfterRequest(s, SendMmsStartPlaying(s), Row::Mms07)) return *end;

  th.ReConnFlag = 0;
  th.StampLastTick();
  RunDataPhase(s);

  // Each stream change that brought a complete new header starts the next stream.
  for (int changes = 0; m.NewHeaderReady && changes < 1000; ++changes) {
    m.NewHeaderReady = false;
    const uint32_t quan2 = WithTask(th.TaskNo, [](const DownTaskInfo& t) { return t.Set2().AsfPacketQuan2; }).value_or(0);
    if (m.Broadcast == 0 && quan2 == 0) return WmRetry(Row::MmsHeaderWithoutPackets, true);
    if (WmStopped(s)) return WmEndPass();
    if (th.GetConnState() == ConnStateValues::Error) {
      SendMmsCommand1E(s);
      return WmEndPass();
    }
    if (m.RecordingSet != 2 || !ChooseSegment(s, 2)) {
      th.SetConnState(ConnStateValues::Error);
      return WmEndPass();
    }
    if (auto end = WmAfterRequest(s, SendMmsStartPlaying(s), Row::Mms07, true)) return *end;
    RunDataPhase(s);
  }
  if (s.Socket) s.Socket->Close();

  const int32_t setNo = m.RecordingSet;
  int32_t state = th.GetConnState();
  int32_t segIndex = -1;
  int64_t segStart = 0, segEnd = 0, segPackets = 0;
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo, setNo)) {
      segIndex = ConnOf(t, th.ConnNo)->SegmentNo - 1;
      segStart = seg->SegStart;
      segEnd = seg->SegEnd;
      segPackets = seg->SegPacketQuan;
      // A segment the server ended while other connections recorded is judged by the completion.
      if (state == ConnStateValues::Finished && seg->SegServerEnded == 0) seg->SegState = 2;
    }
  });
  switch (state) {
    case ConnStateValues::Stopped:
      if (segIndex >= 0) {
        th.Log(TaskLogKind::Info, TxtConnDownloadCanceled + ", " + std::to_string(segStart + segPackets) + " " +
                                      TxtConnPackets);
        AdvanceSegment(th.TaskNo, segIndex);
      }
      s.ReleaseSocket();
      return WmEndPass();
    case ConnStateValues::Error: {
      th.StartMode = StartModeValues::Extra;
      s.ReleaseSocket();
      if (segIndex >= 0) AdvanceSegment(th.TaskNo, segIndex);
      if (s.IsFatal()) return WmEndPass();
      th.ReConnFlag = 1;
      th.Log(TaskLogKind::Info, RetryWaitText(TxtConnErrorWait, th.RunOptions.RetryWaitTime, TxtConnRetry));
      s.Recv.Clear();
      if (m.PassPackets > 0 && !m.EndedEarly) {
        m.FruitlessFailures = 0;
      } else {
        // A reconnect that brought nothing, or after the server's early end, counts against the
        // limit and waits.
        m.FruitlessFailures += 1;
        if (th.RunOptions.NoLimitRetryQuan != 0 && m.FruitlessFailures >= th.RunOptions.MaxReConnQuan) {
          th.Log(TaskLogKind::Error, TxtConnFailedToConnectHostEncounteredMaximum);
          th.SetConnState(ConnStateValues::Error);
          return WmEndPass();
        }
        th.RetryWaitDefault();
      }
      if (WmStopped(s)) return WmEndPass();
      return WmReconnect();
    }
    case ConnStateValues::Finished:
      ContinueStationRecording(th.TaskNo, setNo);
      WaitForStartedConnections(s);
      if (th.ReConnFlag == 1 && segIndex >= 0 && segEnd >= segStart) {
        th.StartMode = StartModeValues::Extra;
        return WmReconnect();
      }
      return WmEndPass();
    default:
      return WmEndPass();
  }
}

void InstallMmsProtocol() {
  TWmProtocols p = *GetWmProtocols();
  p.RunMmsSteps = RunMmsSteps;
  p.MmsData = OnMmsPhaseData;
  SetWmProtocols(p);
}
