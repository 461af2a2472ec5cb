#include "stream/wm/mmsh_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/download_completion.h"
#include "engine/part_ledger.h"
#include "engine/run_address.h"
#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "platform/tick.h"
#include "platform/ascii_text.h"
#include "platform/wsocket.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/asf_packet_layout.h"
#include "stream/wm/asf_time_rebase.h"
#include "stream/wm/mmsh_raw_source.h"
#include "stream/wm/mmsh_reply.h"
#include "stream/wm/mmsh_request.h"
#include "stream/wm/wm_completion.h"
#include "stream/wm/wm_handler_failure.h"
#include "stream/wm/wm_header_commit.h"
#include "stream/wm/wm_session.h"
#include "platform/main_window_queue.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "view/main_messages.h"

namespace {

constexpr int64_t DataObjectHead = 50;

TDownSegmentInfo* SegmentOf(DownTaskInfo& t, int32_t segmentNo) {
  if (segmentNo < 1 || segmentNo > static_cast<int32_t>(t.Segments.size())) return nullptr;
  return &t.Segments[static_cast<size_t>(segmentNo - 1)];
}

int32_t SegmentNoOf(const DownTaskInfo& t, int32_t connNo) {
  if (connNo < 1 || connNo > static_cast<int32_t>(t.PimDownLogs.size())) return 0;
  return t.PimDownLogs[static_cast<size_t>(connNo - 1)].SegmentNo;
}

void SetConnStateLocked(DownTaskInfo* t, int32_t connNo, int32_t state) {
  if (SavePimDownLog* c = ConnOf(t, connNo)) c->ConnState = state;
}

// Ends the recording in error after a write that did not store every byte: the run fails with
// the recorded size as its text and no pass tries again.
void FailWrite(TMmshSession& s, DownTaskInfo* t) {
  TVoskThread& th = s.Thread;
  const int64_t received = t != nullptr ? t->BytesReceived : 0;
  const std::string text = TxtConnErrorOccuredRecordedDataSize + ": " + std::to_string(received);
  th.Log(TaskLogKind::Error, text);
  SetTaskFailure(th.TaskNo, text);
  s.MarkFatal();
  SetConnStateLocked(t, th.ConnNo, ConnStateValues::Error);
  s.PostQuitToThread();
}

// ---- Header complete ----

}  // namespace

// The existing live file of this recording, opened to go on behind its last whole packet, when
// its own header announces the same packet size; nullptr otherwise.
std::shared_ptr<TFileStream> ReopenLiveFile(const std::string& path, uint32_t packetSize) {
  auto f = TFileStream::Open(path, TFileStream::Mode::OpenWrite);
  if (!f) return nullptr;
  uint8_t head[24];
  if (f->ReadAt(0, head, sizeof(head)) != static_cast<int64_t>(sizeof(head)) || !AsfGuidAt(head, AsfHeaderObjectGuid))
    return nullptr;
  const uint64_t hdrSize = ReadLe64(head + 16) + DataObjectHead;
  if (hdrSize > AsfHeaderSizeCap) return nullptr;
  std::string hdr(static_cast<size_t>(hdrSize), '\0');
  if (f->ReadAt(0, hdr.data(), hdr.size()) != static_cast<int64_t>(hdr.size())) return nullptr;
  TAsfHeaderRequest req;
  const TAsfHeaderInfo info = ParseAsfHeaderBytes(reinterpret_cast<const uint8_t*>(hdr.data()), hdr.size(), req);
  if (info.Error != TAsfHeaderError::None || info.PacketSize != packetSize || packetSize == 0) return nullptr;
  const int64_t size = f->Size();
  if (size < static_cast<int64_t>(hdrSize)) return nullptr;
  // A packet cut short by an earlier failure is dropped.
  const int64_t whole = static_cast<int64_t>(hdrSize) + (size - static_cast<int64_t>(hdrSize)) / packetSize * packetSize;
  if (whole != size && !f->SetSize(whole)) return nullptr;
  f->Seek(whole);
  return f;
}

namespace {

// The streaming request's header is complete: plan the segment, open the output and switch to
// the data phase. A failure leaves the connection in state 3.
void StartDataPhase(TMmshSession& s, const std::string& header) {
  TVoskThread& th = s.Thread;
  TMmshState& st = s.Mmsh;
  std::string livePath;
  const bool freshRun = th.StartMode == StartModeValues::Fresh;
  bool live = false;
  uint32_t packetSize = 0;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (th.StartMode == StartModeValues::Fresh) {
      TDownSegmentInfo seg;
      seg.SegStart = 0;
      seg.SegEnd = t->Duration - 1;
      seg.SegID = 1;
      t->Segments.push_back(seg);
      t->SegmentQuan = static_cast<int32_t>(t->Segments.size());
      if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->SegmentNo = t->SegmentQuan;
    }
    live = t->ReadStream().IsLive == 1;
    packetSize = static_cast<uint32_t>(std::max(t->Asf().AsfPacketSize, 0));
  });
  if (!known) return;
  if (th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume) {
    if (th.StartMode == StartModeValues::Fresh) PlanStreamSegments(th.TaskNo, 1);
    WithTask(th.TaskNo, [&](DownTaskInfo* t) {
      for (size_t i = 1; i < t->Segments.size(); ++i) {
        const TDownSegmentInfo& seg = t->Segments[i];
        if (seg.SegEnd > 0 && seg.SegEnd >= seg.SegStart && seg.SegConnNo > 0)
          MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, th.TaskNo,
                                                  EncodeConnStart(seg.SegConnNo, StartModeValues::Extra));
      }
    });
    th.StartMode = StartModeValues::Extra;
  }

  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    TDownSegmentInfo* seg = SegmentOf(*t, SegmentNoOf(*t, th.ConnNo));
    MakeFolderOf(t->LocalPath);
    if (!live) {
      if (seg == nullptr) {
        SetConnStateLocked(t, th.ConnNo, ConnStateValues::Error);
        s.PostQuitToThread();
        return;
      }
      st.PartStarted = 1;
      if (!StartPartFile(*t, *seg, header)) {
        FailWrite(s, t);
        return;
      }
    } else {
      livePath = TempPathOf(t->LocalPath);
      t->LiveStream.reset();
      // A recording that already holds packets goes on in its file, behind its last time.
      std::shared_ptr<TFileStream> f;
      if (!freshRun && PathExists(livePath)) f = ReopenLiveFile(livePath, packetSize);
      if (f) {
        // Presentation times run on right after the last one, send times with them.
        s.Rebase.TimeOffset = LiveContinuationOffset(t->Duration, t->Asf().AsfPreroll);
      } else {
        if (PathExists(livePath)) {
          // Another stream's file: kept beside the new one.
          const std::string aside = UniqueNumberedPath(livePath);
          if (std::rename(livePath.c_str(), aside.c_str()) != 0) {
            FailWrite(s, t);
            return;
          }
          th.Log(TaskLogKind::Info, "Earlier data kept in " + aside);
        }
        t->Duration = 0;
        t->Stream().LastTimestamp = 0;
        s.Rebase.TimeOffset = 0;
        f = TFileStream::Open(livePath, TFileStream::Mode::Create);
        if (!f || !f->Write(header.data(), header.size())) {
          FailWrite(s, t);
          return;
        }
      }
      t->LiveStream = f;
    }
    s.HaveFileProps = 1;
    EnterMmshPhase(s, TMmshPhase::Data);
  });
}

void HeaderComplete(TMmshSession& s, const std::string& header) {
  TVoskThread& th = s.Thread;
  int64_t keptDuration = 0;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    keptDuration = t->Duration;
    if (th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume) {
      t->Asf().AsfAudioQuan = 0;
      t->Asf().AsfVideoQuan = 0;
    }
  });
  if (!known) return;
  ParseAsfHeader(s, reinterpret_cast<const uint8_t*>(header.data()), header.size(), 1);
  if (th.GetConnState() != ConnStateValues::Running) {
    s.PostQuitToThread();
    return;
  }
  bool headerOnly = false;
  bool mediaCheck = false;
  const bool present = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    t->Asf().AsfHeaderSize = static_cast<int32_t>(header.size());
    // The recorded duration of a live file is the file's own, not the header's.
    if (t->ReadStream().IsLive == 1) t->Duration = keptDuration;
    if (th.StartMode == StartModeValues::Fresh) {
      if (t->ReadStream().IsLive == 1) {
        t->Asf().AsfPacketQuan = 0;
        t->TotalSize = t->Asf().AsfHeaderSize;
      } else {
        t->TotalSize = static_cast<int64_t>(t->Asf().AsfPacketQuan) * t->Asf().AsfPacketSize + t->Asf().AsfHeaderSize;
      }
      t->FileAllocSize = t->TotalSize;
    }
    headerOnly = t->ReadStream().HeaderOnlyDone == 0;
    mediaCheck = t->TaskKind == TaskKindValues::MediaCheck;
    if (headerOnly && !mediaCheck && t->Asf().AsfAudioQuan + t->Asf().AsfVideoQuan > 0) t->Stream().HeaderOnlyDone = 1;
  });
  if (!present) return;
  th.RefreshTaskRow();
  th.StampLastTick();
  th.Waiting = WaitingValues::None;
  if (headerOnly) {
    // The header request ends here; the control loop sends the streaming request.
    th.SetConnState(mediaCheck ? ConnStateValues::Stopped : ConnStateValues::Error);
    s.PostQuitToThread();
    return;
  }
  StartDataPhase(s, header);
}

// ---- Phases ----

size_t HandleHeaderBytes(TMmshSession& s, const uint8_t* data, size_t len);
size_t HandleDataBytes(TMmshSession& s, const uint8_t* data, size_t len);

size_t HandleReply(TMmshSession& s, const uint8_t* data, size_t len) {
  TVoskThread& th = s.Thread;
  TMmshState& st = s.Mmsh;
  // The head is taken as it comes and searched only where it grew.
  const size_t before = st.Head.size();
  const size_t take = std::min(len, MmshReplyHeadCap - std::min(before, MmshReplyHeadCap));
  st.Head.append(reinterpret_cast<const char*>(data), take);
  const size_t end = FindMmshReplyHeadEnd(st.Head, st.HeadScanned);
  if (end == 0) {
    if (st.Head.size() >= MmshReplyHeadCap) {
      th.SetConnState(ConnStateValues::Error);
      s.PostQuitToThread();
    }
    return len;
  }
  std::string localPath;
  WithTask(th.TaskNo, [&](const DownTaskInfo& t) { localPath = t.LocalPath; });
  MakeFolderOf(localPath);
  st.Head.resize(end);
  const TMmshReplyHead h = ReadMmshReplyHead(reinterpret_cast<const uint8_t*>(st.Head.data()), st.Head.size());
  // What follows the empty line lies in this call's bytes.
  const size_t body = end - before;
  data += body;
  len -= body;
  if (th.GetConnState() == ConnStateValues::Stopped) return body + len;
  for (const std::string& line : h.Lines)
    if (!sqtext::Trim(line).empty()) th.Log(TaskLogKind::Reply, line);
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (h.StatusOk && th.StartMode == StartModeValues::Fresh) t->ConfirmedProtocol = t->CurrentProtocol;
    if (h.Broadcast && !h.AcceptRanges) t->Stream().IsLive = 1;
    if (h.Icy404 && !h.AcceptRanges) t->StreamKind = StreamKindValues::Mp3Stream;
  });
  if (h.AcceptRanges) {
    th.Log(TaskLogKind::Info, TxtConnPleaseSelectGeneralFileDownloadDownload);
    s.MarkFatal();
    th.SetConnState(ConnStateValues::Error);
    s.PostQuitToThread();
    return body + len;
  }
  if (h.Broadcast) s.Mmsh.Broadcast = 1;
  if (h.Icy404) {
    th.SetConnState(ConnStateValues::Stopped);
    s.PostQuitToThread();
    return body + len;
  }
  if (h.BadContentLength) throw std::runtime_error("Content-Length");
  st.ContentLength = h.HaveContentLength ? h.ContentLength : 0;
  st.HaveContentLength = h.HaveContentLength && h.ContentLength > 0;
  th.Log(TaskLogKind::Info, TxtConnStartReceivingData);
  EnterMmshPhase(s, TMmshPhase::Header);
  if (!h.StatusOk) {
    th.SetConnState(ConnStateValues::Error);
    s.PostQuitToThread();
    return body + len;
  }
  return body + HandleHeaderBytes(s, data, len);
}

size_t HandleHeaderBytes(TMmshSession& s, const uint8_t* data, size_t len) {
  TVoskThread& th = s.Thread;
  if (th.GetConnState() != ConnStateValues::Running) return len;
  if (len == 0) return 0;
  TMmshState& st = s.Mmsh;
  // The body's bytes from the header's start: what earlier calls took and these.
  const uint64_t seen = static_cast<uint64_t>(st.HeaderTaken) + len;
  size_t avail = len;
  if (st.HaveContentLength && static_cast<uint64_t>(st.ContentLength) < seen)
    avail = static_cast<uint64_t>(st.ContentLength) > static_cast<uint64_t>(st.HeaderTaken)
                ? static_cast<size_t>(st.ContentLength - st.HeaderTaken)
                : 0;
  const TMmshHeader x = st.HeaderChunks.Feed(data, avail);
  const bool bodyDone = st.HaveContentLength && seen >= static_cast<uint64_t>(st.ContentLength);
  if (x.Status == TMmshHeaderStatus::Invalid || (x.Status == TMmshHeaderStatus::NeedMore && bodyDone)) {
    th.Log(TaskLogKind::Error, "file is invalid or Corrupted");
    th.SetConnState(ConnStateValues::Error);
    s.PostQuitToThread();
    return len;
  }
  if (x.Status == TMmshHeaderStatus::NeedMore) {
    st.HeaderTaken += static_cast<int64_t>(x.Consumed);
    s.NeedBytes = st.HeaderChunks.Need();
    return x.Consumed;
  }
  HeaderComplete(s, x.Bytes);
  if (MmshPhaseOf(s) != TMmshPhase::Data) return len;
  return x.Consumed + HandleDataBytes(s, data + x.Consumed, len - x.Consumed);
}

// The end of the stream, or of this output at a stream change ("$H", "$C"), which ends it with
// what it holds. On demand the server's end ("$E") finishes the recording when it holds the
// finish rate of the packets its header announced, a close without "$E" only when it holds every
// one of them; short of that the pass failed (state 3) and the next asks for the rest, within the
// attempt limit.
void EndOfStream(TMmshSession& s, DownTaskInfo& t, TDownSegmentInfo& seg, TStreamEndKind kind,
                 bool streamChange = false) {
  if (!streamChange && t.ReadStream().IsLive != 1 &&
      !JudgeWmStreamEnd(s.Thread, kind, TStreamMeasure::Packets, AsfPacketsHeld(t), t.Asf().AsfPacketQuan).Finished()) {
    SetConnStateLocked(&t, s.Thread.ConnNo, ConnStateValues::Error);
    s.RedirectKind = 0;
    s.PostQuitToThread();
    return;
  }
  SetConnStateLocked(&t, s.Thread.ConnNo, ConnStateValues::Finished);
  t.Asf().AsfPacketQuan = static_cast<uint32_t>(t.ReadStream().PacketsReceived);
  t.TotalSize = static_cast<int64_t>(t.Asf().AsfPacketQuan) * t.Asf().AsfPacketSize + t.Asf().AsfHeaderSize;
  t.FileAllocSize = t.TotalSize;
  if (t.ReadStream().IsLive != 1) seg.SegEnd = seg.SegCurPos;
  seg.SegState = 2;
  s.RedirectKind = 0;
  s.PostQuitToThread();
}

// The server closed a running connection without "$E": in the data phase of an on-demand stream
// whose header announced its packets the close finishes the recording when it holds every one of
// them; short of that it is a network end, and the pass failed. Other closes are left to the
// connection's rule.
bool JudgeMmshClose(TMmshSession& s) {
  if (MmshPhaseOf(s) != TMmshPhase::Data) return false;
  return WithTask(s.Thread.TaskNo, [&](DownTaskInfo* t) {
           if (t->ReadStream().IsLive == 1 || t->Asf().AsfPacketQuan == 0) return false;
           TDownSegmentInfo* seg = SegmentOf(*t, SegmentNoOf(*t, s.Thread.ConnNo));
           if (seg == nullptr) return false;
           EndOfStream(s, *t, *seg, TStreamEndKind::NetworkEnd);
           return true;
         })
      .value_or(false);
}

// An on-demand segment is complete when its packets reach its end; the one that runs to the
// stream's end only with every packet the header announced (short of that the server's end
// decides).
bool ReachedSegmentEnd(const DownTaskInfo& t, const TDownSegmentInfo& seg) {
  if (seg.SegCurPos < seg.SegEnd) return false;
  return seg.SegEnd < t.Duration - 1 || AsfPacketsHeld(t) >= static_cast<int64_t>(t.Asf().AsfPacketQuan);
}

// Writes one packet; false when the call must end (failure or the segment complete).
bool WritePacket(TMmshSession& s, DownTaskInfo& t, TDownSegmentInfo& seg, const uint8_t* body, size_t n) {
  TMmshState& st = s.Mmsh;
  const size_t ps = static_cast<size_t>(std::max(t.Asf().AsfPacketSize, 0));
  if (ps == 0) {
    FailWrite(s, &t);
    return false;
  }
  st.Packet.assign(ps, 0);
  std::memcpy(st.Packet.data(), body, std::min(n, ps));
  uint8_t* pkt = st.Packet.data();
  // A body of zeros is no packet.
  if (std::all_of(st.Packet.begin(), st.Packet.end(), [](uint8_t b) { return b == 0; })) return true;
  const bool live = t.ReadStream().IsLive == 1;
  if (live) {
    RebaseLiveAsfPacket(pkt, ps, t.Asf().AsfPreroll, t.Duration, s.Rebase);
    const TAsfPacketLayout l = AsfPacketLayoutOf(pkt[3]);
    if (IsRebasedLayout(pkt[3]) && l.SendTimePos + 4 <= static_cast<int>(ps))
      seg.SegCurPos = static_cast<int32_t>(ReadLe32(pkt + l.SendTimePos));
    t.Stream().LastTimestamp = t.Duration;
  } else if (ps >= 4) {
    const TAsfPacketLayout l = AsfPacketLayoutOf(pkt[3]);
    if (l.Valid && l.SendTimePos + 4 <= static_cast<int>(ps)) {
      seg.SegCurPos = static_cast<int32_t>(ReadLe32(pkt + l.SendTimePos));
      st.SendTimes.Note(seg.SegCurPos);
    }
  }
  const std::shared_ptr<TFileStream>& file = live ? t.LiveStream : seg.SegStream;
  if (!file || !file->Write(pkt, ps)) {
    FailWrite(s, &t);
    return false;
  }
  seg.SegPacketQuan += 1;
  t.Stream().PacketsReceived += 1;
  if (!live)
    if (TDownPartInfo* part = PartRecOf(t, seg.SegID)) part->PartPacketQuan += 1;
  if (live) {
    t.BytesReceived += static_cast<int64_t>(ps);
    t.TotalSize = t.BytesReceived;
    t.Percent = t.TotalSize > 0 ? 100 : 0;
    return true;
  }
  // A packet sent again (the piece kept before the segment holds it) counts for nothing.
  if (NewToSegment(seg, seg.SegCurPos, st.SendTimes)) {
    t.BytesReceived += static_cast<int64_t>(ps);
    seg.SegByteQuan += static_cast<int64_t>(ps);  // given back when the pass is discarded
  }
  if (t.BytesReceived > t.TotalSize) t.TotalSize = t.BytesReceived;
  t.Percent = t.TotalSize > 0 ? static_cast<int32_t>(std::min<int64_t>(100, t.BytesReceived * 100 / t.TotalSize)) : 0;
  if (ReachedSegmentEnd(t, seg)) {
    SetConnStateLocked(&t, s.Thread.ConnNo, ConnStateValues::Finished);
    seg.SegState = 2;
    s.RedirectKind = 0;
    s.PostQuitToSocket();
    return false;
  }
  return true;
}

size_t HandleDataBytes(TMmshSession& s, const uint8_t* data, size_t len) {
  TVoskThread& th = s.Thread;
  if (len == 0) return 0;
  th.StampLastTick();
  const std::optional<size_t> handled = WithTask(th.TaskNo, [&](DownTaskInfo* t) -> size_t {
    TDownSegmentInfo* seg = SegmentOf(*t, SegmentNoOf(*t, th.ConnNo));
    if (seg == nullptr) return len;
    size_t pos = 0;
    while (pos < len) {
      TMmshChunk c;
      const TMmshNext next =
          NextMmshChunk(data + pos, len - pos, static_cast<uint32_t>(std::max(t->Asf().AsfPacketSize, 0)), c);
      if (next == TMmshNext::NeedMore) {
        s.NeedBytes = c.Size;  // nothing to do before the chunk is whole
        break;
      }
      if (next == TMmshNext::Invalid) {
        SetConnStateLocked(t, th.ConnNo, ConnStateValues::Error);
        s.PostQuitToThread();
        return len;
      }
      switch (c.Kind) {
        case TMmshChunkKind::End:
          EndOfStream(s, *t, *seg, TStreamEndKind::ServerEnd);
          return len;
        case TMmshChunkKind::Header:
          // A new header: the stream changed, and this output ends with what it holds.
          EndOfStream(s, *t, *seg, TStreamEndKind::ServerEnd, true);
          return len;
        case TMmshChunkKind::Skip:
          break;
        case TMmshChunkKind::Data:
        case TMmshChunkKind::Raw:
          if (!WritePacket(s, *t, *seg, c.Body, c.BodyLen)) return len;
          if (t->ReadStream().IsLive != 1 && t->Percent == 100) return len;
          break;
      }
      pos += c.Size;
    }
    if (t->ReadStream().IsLive != 1 && ReachedSegmentEnd(*t, *seg)) {
      SetConnStateLocked(t, th.ConnNo, ConnStateValues::Finished);
      s.RedirectKind = 0;
      s.PostQuitToThread();
    }
    return pos;
  });
  return handled.value_or(len);
}

// ---- Control loop ----

// The request of a pass; its answer is the stream itself.
TWmReply Request(TMmshSession& s) {
  TVoskThread& th = s.Thread;
  TMmshRequestParams p;
  bool plain = false;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    p.SourceURL = t->SourceURL;
    p.Referer = t->Headers().Referer;
    p.HeaderOnlyDone = t->ReadStream().HeaderOnlyDone != 0;
    p.AudioQuan = t->Asf().AsfAudioQuan;
    p.VideoQuan = t->Asf().AsfVideoQuan;
    if (const TDownSegmentInfo* seg = SegmentOf(*t, SegmentNoOf(*t, th.ConnNo))) {
      p.HaveSegment = true;
      // A segment that goes on after a kept part asks from the last send time the part may
      // hold, so that packets sharing it are not lost; they come before the segment's start,
      // count for nothing, and the join drops the ones the part holds already.
      p.SegStart = seg->SegStart > 0 ? seg->SegStart - 1 : 0;
    }
    plain = IsLoopbackPlayerUrl(t->SourceURL);
  });
  if (!known) return TWmReply::Bad;
  p.UrlHost = s.Address.Host;
  p.UrlPort = s.Address.Port;
  p.UrlPath = s.Address.Path;
  p.UseProxy = th.RunOptions.UseProxyInHTTP;
  const std::vector<std::string> lines = plain ? BuildPlainStreamRequestLines(p) : BuildMmshRequestLines(p);
  for (const std::string& line : lines) th.Log(TaskLogKind::Request, line);
  EnterMmshPhase(s, TMmshPhase::Reply);
  TMmshState& st = s.Mmsh;
  st.ContentLength = 0;
  st.HaveContentLength = false;
  st.SendTimes = {};
  const TWmReply r = s.Exchange(JoinRequestLines(lines), TaskLogKind::Error, TxtConnFailedToConnectNetwork, false);
  th.StampLastTick();
  return r;
}

// Books what the pass recorded into the connection's segment and part (on demand).
void BookPass(TMmshSession& s) {
  TVoskThread& th = s.Thread;
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    TDownSegmentInfo* seg = SegmentOf(*t, SegmentNoOf(*t, th.ConnNo));
    if (seg == nullptr) return;
    TPartRules rules = MmshPartRules();
    // A cut or stopped pass is recorded on from where it ended, however near the end it was.
    const int32_t state = th.GetConnState();
    if (state == ConnStateValues::Error || state == ConnStateValues::Stopped) rules.LastSegmentCompletesNearEnd = false;
    // The next pass asks from the kept piece's last time and gets its packets of that time again.
    const TPieceOutcome o = BookPiece(*t, *seg, rules, &s.Mmsh.SendTimes);
    if (!o.Booked) return;
    s.Mmsh.KeepPart = o.Kept ? 1 : 0;
    if (o.CompletedSegment) SetConnStateLocked(t, th.ConnNo, ConnStateValues::Finished);
  });
}

void CloseOutputs(TMmshSession& s) {
  WithTask(s.Thread.TaskNo, [&](DownTaskInfo* t) {
    if (t->ReadStream().IsLive == 1) {
      t->LiveStream.reset();
    } else if (TDownSegmentInfo* seg = SegmentOf(*t, SegmentNoOf(*t, s.Thread.ConnNo))) {
      seg->SegStream.reset();
    }
  });
}

bool LimitReached(TVoskThread& th, int32_t passes) {
  uint8_t confirmed = 0;
  WithTask(th.TaskNo, [&](const DownTaskInfo& t) { confirmed = t.ConfirmedProtocol; });
  return (th.RunOptions.NoLimitRetryQuan != 0 && passes >= th.RunOptions.MaxReConnQuan) || confirmed == 0;
}

bool IsRawSource(TVoskThread& th) {
  return WithTask(th.TaskNo, [](const DownTaskInfo& t) { return t.StreamKind == StreamKindValues::Rtmp; })
      .value_or(false);
}

// A raw ASF source (the task's kind became 6): the reply head, when there is one, and the header
// are read here; the packets then go through the data phase into the one live file, as a
// broadcast's do, so a reconnect appends behind what the file holds.
size_t HandleRawSource(TMmshSession& s, const uint8_t* data, size_t len) {
  TVoskThread& th = s.Thread;
  if (th.GetConnState() != ConnStateValues::Running) return len;
  TMmshState& st = s.Mmsh;
  const TRawAsfStart r = ReadRawAsfStart(data, len);
  size_t used = 0;
  switch (r.Status) {
    case TRawAsfStatus::NeedMore:
      return 0;
    case TRawAsfStatus::NotAsf:
      return len;
    case TRawAsfStatus::Invalid:
      th.Log(TaskLogKind::Error, "file is invalid or Corrupted");
      th.SetConnState(ConnStateValues::Stopped);
      s.PostQuitToThread();
      return len;
    case TRawAsfStatus::RealMedia:
      th.Log(TaskLogKind::Info, RawRealMediaRefusedText);
      th.SetConnState(ConnStateValues::Stopped);
      s.PostQuitToThread();
      return len;
    case TRawAsfStatus::PacketFirst:
      // Packets without a header go on only behind a header this run already has.
      if (st.RawHeader.empty()) {
        th.SetConnState(ConnStateValues::Error);
        s.PostQuitToThread();
        return len;
      }
      break;
    case TRawAsfStatus::Header:
      st.RawHeader = r.Header;
      used = r.Consumed;
      break;
  }
  WithTask(th.TaskNo, [](DownTaskInfo& t) {
    t.Stream().IsLive = 1;
    t.Stream().HeaderOnlyDone = 1;
    if (t.ConfirmedProtocol == 0) t.ConfirmedProtocol = t.CurrentProtocol;
  });
  th.Log(TaskLogKind::Info, TxtConnStartReceivingData);
  const std::string header = st.RawHeader;
  HeaderComplete(s, header);
  if (MmshPhaseOf(s) != TMmshPhase::Data) return len;
  return used + HandleDataBytes(s, data + used, len - used);
}

}  // namespace

TMmshPhase MmshPhaseOf(const TMmshSession& s) { return s.PhaseAs<TMmshPhase>(); }

void EnterMmshPhase(TMmshSession& s, TMmshPhase phase) {
  TMmshState& st = s.Mmsh;
  if (phase == TMmshPhase::Reply) {
    st.Head.clear();
    st.HeadScanned = 0;
  } else if (phase == TMmshPhase::Header) {
    st.HeaderChunks.Reset();
    st.HeaderTaken = 0;
  }
  s.EnterPhase(phase, phase == TMmshPhase::Data);
}

size_t HandleMmshBytes(TMmshSession& s, const uint8_t* data, size_t len) {
  switch (MmshPhaseOf(s)) {
    case TMmshPhase::Reply:
      return IsRawSource(s.Thread) ? HandleRawSource(s, data, len) : HandleReply(s, data, len);
    case TMmshPhase::Header:
      return HandleHeaderBytes(s, data, len);
    case TMmshPhase::Data:
      return HandleDataBytes(s, data, len);
    case TMmshPhase::None:
      break;
  }
  return len;
}

namespace {

// The data callback: the held bytes (LastCarried of them) and the new ones behind them.
size_t OnMmshData(TMmshSession& s, const uint8_t* data, size_t len) {
  const bool rawSource = IsRawSource(s.Thread);
  // A raw source that starts over with its header: what was held before it is stale.
  const size_t held = std::min(s.LastCarried, len);
  if (rawSource && held > 0 && MmshPhaseOf(s) == TMmshPhase::Reply &&
      BeginsWithAsfHeader(data + held, len - held)) {
    s.LastCarried = 0;
    return held + HandleMmshBytes(s, data + held, len - held);
  }
  return HandleMmshBytes(s, data, len);
}

// Any failure of the handler ends this connection's pass; the control loop decides on (a raw
// source stops).
void OnMmshDataFailure(TWmConnection& c) {
  const bool rawSource = IsRawSource(c.Thread);
  c.Thread.SetConnState(rawSource ? ConnStateValues::Stopped : ConnStateValues::Error);
  c.PostQuitToThread();
}

}  // namespace

void UseMmshDataCallback(TMmshSession& s) {
  s.SetDataCallback(OnMmshData);
  s.OnDataFailure = OnMmshDataFailure;
  s.OnPeerClose = [&s](TWmConnection&) { return JudgeMmshClose(s); };
  s.ReadOnlyWhileRunning = false;
  s.CountEveryRead = true;
}

bool RunMmshSession(TMmshSession& s) {
  TVoskThread& th = s.Thread;
  UseMmshDataCallback(s);
  if (th.StartMode == StartModeValues::Fresh) {
    std::string path;
    WithTask(th.TaskNo, [&](const DownTaskInfo& t) { path = t.LocalPath; });
    if (!path.empty() && PathExists(path)) {
      std::string numbered;
      MakeUniqueLocalName(th.TaskNo, numbered);
      th.RefreshTaskRow();
    }
  }
  int32_t passes = 0;
  for (;;) {
    s.Address = SplitTaskUrl(th.TaskNo, th.RunOptions);
    s.ClearReceiveState();
    s.HaveFileProps = 0;
    WithTask(th.TaskNo, [](DownTaskInfo& t) { t.Stream().FirstTimeQuan = 0; });
    th.SetConnState(ConnStateValues::Running);
    passes += 1;
    th.StampLastTick();

    const bool connected = s.OpenStreamSocket();
    if (th.GetConnState() == ConnStateValues::Stopped) return true;
    if (s.IsFatal()) return false;
    if (!connected) {
      if (LimitReached(th, passes)) {
        th.Log(TaskLogKind::Error, TxtConnFailedToConnectHostEncounteredMaximum);
        th.SetConnState(ConnStateValues::Error);
        return false;
      }
      s.ReleaseSocket();
      th.Log(TaskLogKind::Info,
             RetryWaitText(TxtConnFailedToConnectHostWait, th.RunOptions.RetryWaitTime, TxtConnReconnect));
      th.StampLastTick();
      if (th.RunOptions.RetryWaitTime > 1) th.RetryWaitDefault();
      if (th.GetConnState() == ConnStateValues::Stopped) {
        th.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
        return true;
      }
      CloseOutputs(s);
      continue;
    }
    {
      bool plan = false;
      WithTask(th.TaskNo, [&](const DownTaskInfo& t) { plan = t.ReadStream().HeaderOnlyDone != 0; });
      if (plan && th.StartMode == StartModeValues::Resume) PlanStreamSegments(th.TaskNo, 1);
    }
    const TWmReply reply = Request(s);
    const bool requestOk = reply == TWmReply::Good || reply == TWmReply::Stopped;
    BookPass(s);
    switch (th.GetConnState()) {
      case ConnStateValues::Finished:
        return false;
      case ConnStateValues::Stopped:
        th.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
        return true;
      case ConnStateValues::Error:
        if (s.IsFatal() || requestOk) return false;
        if (LimitReached(th, passes)) {
          CloseOutputs(s);
          th.Log(TaskLogKind::Error, TxtConnFailedToConnectHostEncounteredMaximum);
          th.SetConnState(ConnStateValues::Error);
          return false;
        }
        s.ReleaseSocket();
        th.Log(TaskLogKind::Info, RetryWaitText(TxtConnErrorWait, th.RunOptions.RetryWaitTime, TxtConnReconnect));
        th.StampLastTick();
        th.RetryWaitDefault();
        if (th.GetConnState() == ConnStateValues::Stopped) {
          th.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
          return true;
        }
        CloseOutputs(s);
        break;
      default:
        if (requestOk) return false;
        break;
    }
  }
}

void InstallMmshProtocol() {
  TWmProtocols p = *GetWmProtocols();
  p.RunMmshSession = [](TMmshSession& s) { RunMmshSession(s); };
  SetWmProtocols(p);
}
