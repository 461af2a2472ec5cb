#include "stream/wm/rtsp_session.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/download_completion.h"
#include "engine/part_ledger.h"
#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "platform/tick.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/asf_packet_layout.h"
#include "stream/wm/asf_time_rebase.h"
#include "stream/wm/mmsh_session.h"
#include "stream/wm/rtsp_request.h"
#include "stream/wm/rtsp_sdp.h"
#include "stream/wm/wm_completion.h"
#include "stream/wm/wm_header_commit.h"
#include "tasks/base64.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"

namespace {

constexpr const char* EndOfStreamText = "end-of-stream reached";

TDownSegmentInfo* SegmentOf(DownTaskInfo& t, int32_t connNo) {
  const SavePimDownLog* c = ConnOf(&t, connNo);
  if (c == nullptr || c->SegmentNo < 1 || c->SegmentNo > static_cast<int32_t>(t.Segments.size())) return nullptr;
  return &t.Segments[static_cast<size_t>(c->SegmentNo - 1)];
}

void SetConnStateLocked(DownTaskInfo* t, int32_t connNo, int32_t state) {
  if (SavePimDownLog* c = ConnOf(t, connNo)) c->ConnState = state;
}

bool IsStart(const TVoskThread& th, int32_t mode) { return th.StartMode == mode; }
bool FirstOrResumed(const TVoskThread& th) {
  return th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume;
}

// A write that did not store every byte ends the recording in error.
void FailWrite(TWmRtspSession& s, DownTaskInfo* t) {
  TVoskThread& th = s.Thread;
  const std::string text =
      TxtConnErrorOccuredRecordedDataSize + ": " + std::to_string(t != nullptr ? t->BytesReceived : 0);
  th.Log(TaskLogKind::Error, text);
  SetTaskFailure(th.TaskNo, text);
  s.MarkFatal();
  SetConnStateLocked(t, th.ConnNo, ConnStateValues::Error);
  s.PostQuitToSocket();
}

void FailLocked(TWmRtspSession& s, DownTaskInfo* t) {
  SetConnStateLocked(t, s.Thread.ConnNo, ConnStateValues::Error);
  s.PostQuitToSocket();
}

TWmRtspAddresses AddressesOf(const DownTaskInfo& t) {
  TWmRtspAddresses a;
  a.RedirectURL = t.RedirectURL;
  a.SourceURL = t.SourceURL;
  a.StationURL = t.StationURL;
  a.CategoryKey = t.CategoryKey;
  a.SdpControlURL = t.Sdp().SdpControlURL;
  return a;
}

// ---- Replies ----

// The status verdict; false after a failure (the wait is ended).
bool JudgeStatus(TWmRtspSession& s, TWmRtspPhase phase, const TRtspMessage& m) {
  if (m.Status >= 400) {
    s.MarkReply(false);
    s.SetConnState(ConnStateValues::Error);
    s.PostQuitToSocket();
    return false;
  }
  if (m.Status == 200) s.MarkReply(true);
  else if (m.Status == 0) s.MarkReply(false);
  else if (phase != TWmRtspPhase::Describe) s.MarkReply(true);
  return true;
}

// The description: the SDP record (first and resumed connections), the ASF header, the size.
void TakeDescription(TWmRtspSession& s, const TRtspMessage& m) {
  TVoskThread& th = s.Thread;
  TRtspRunState& st = s.Rtsp;
  const TWmSdp sdp = ReadWmSdp(m.Body);
  const bool broadcastHeader = sqtext::LowerCase(m.Header("Cache-Control")).find("x-wms-stream-type=\"broadcast\"") !=
                               std::string::npos;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (FirstOrResumed(th)) {
      // Replaced whole under the lock: other connections only read them.
      if (!sdp.ControlURL.empty()) t->Sdp().SdpControlURL = sdp.ControlURL;
      t->Sdp().SdpControls.clear();
      t->Sdp().SdpMediaTypes.clear();
      t->Sdp().SdpAsBitrates.clear();
      t->Sdp().SdpAvBitrates.clear();
      for (const TWmSdpMedium& md : sdp.Media) {
        t->Sdp().SdpControls.push_back(md.Control);
        t->Sdp().SdpMediaTypes.push_back(md.Type);
        t->Sdp().SdpAsBitrates.push_back(md.AsBitrate);
        t->Sdp().SdpAvBitrates.push_back(md.AvBitrate);
      }
      t->Sdp().SdpMediaQuan = static_cast<int32_t>(sdp.Media.size());
      t->Asf().AsfAudioQuan = 0;
      t->Asf().AsfVideoQuan = 0;
    }
  });
  if (!known) return;
  if (!sdp.HaveAsfHeader) return;
  std::string header;
  const Base64DecodeResult d = Base64DecodeToBuffer(sdp.AsfHeaderBase64, header);
  if (d.Status != Base64Status::Ok || header.size() < 30 || header.size() > AsfHeaderSizeCap ||
      !AsfGuidAt(reinterpret_cast<const uint8_t*>(header.data()), AsfHeaderObjectGuid)) {
    th.Log(TaskLogKind::Error, "file is invalid or Corrupted");
    return;
  }
  const TAsfHeaderInfo h = ParseAsfHeader(s, reinterpret_cast<const uint8_t*>(header.data()), header.size(), 1);
  if (h.Error != TAsfHeaderError::None) return;
  st.AsfHeader = header;
  st.HeaderSeen = true;
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (FirstOrResumed(th)) t->Asf().AsfHeaderSize = static_cast<int32_t>(header.size());
    if (!IsStart(th, StartModeValues::Fresh)) return;
    if (sdp.Broadcast || broadcastHeader) t->Stream().IsLive = 1;
    if (sdp.HaveRange && !sdp.RangeOpen) t->Duration = sdp.RangeEndMs;
    // Without a length there are no segments to plan: recorded like a live stream.
    if (t->ReadStream().IsLive != 1 && t->Duration <= 0) t->Stream().IsLive = 1;
    if (t->ReadStream().IsLive == 1) {
      t->TotalSize = t->Asf().AsfHeaderSize;
    } else {
      t->TotalSize = static_cast<int64_t>(t->Asf().AsfPacketQuan) * t->Asf().AsfPacketSize + t->Asf().AsfHeaderSize;
    }
    t->BytesReceived = t->Asf().AsfHeaderSize;
    t->FileAllocSize = t->TotalSize;
  });
}

void HandleReply(TWmRtspSession& s, TWmRtspPhase phase, const TRtspMessage& m) {
  TVoskThread& th = s.Thread;
  TRtspRunState& st = s.Rtsp;
  if (!JudgeStatus(s, phase, m)) return;
  if (phase == TWmRtspPhase::Describe) {
    const std::string location = m.Header("Location");
    if (!location.empty()) {
      WithTask(th.TaskNo, [&](DownTaskInfo& t) { t.RedirectURL = LowerUrlScheme(location); });
      s.RedirectKind = 4;
      s.MarkReply(false);
      s.SetConnState(ConnStateValues::Finished);
      s.PostQuitToSocket();
      return;
    }
    if (m.HasHeader("X-Playlist-Gen-Id")) st.PlaylistGenId = m.Header("X-Playlist-Gen-Id");
    TakeDescription(s, m);
  } else if (phase == TWmRtspPhase::Setup) {
    const std::string session = m.Header("Session");
    if (!session.empty()) st.Session = session.substr(0, session.find(';'));
  } else if (phase == TWmRtspPhase::Play) {
    const std::string session = m.Header("Session");
    const size_t eq = session.find("timeout=");
    if (eq != std::string::npos) {
      int32_t secs = 0;
      const std::string v = session.substr(eq + 8);
      try {
        secs = std::stoi(v);
      } catch (...) {
        secs = 0;  // no number: the default below
      }
      st.SessionTimeout = secs > 0 ? secs : 60;
    }
    EnterWmRtspPhase(s, TWmRtspPhase::Data);
    if (IsStart(th, StartModeValues::Fresh))
      WithTask(th.TaskNo, [](DownTaskInfo& t) { t.ConfirmedProtocol = t.CurrentProtocol; });
    th.Log(TaskLogKind::Info, TxtConnStartReceivingData);
    if (FirstOrResumed(th)) StartSegmentOwners(th, st.StartedConns);
    return;  // the data phase runs inside the same wait
  }
  s.PostQuitToSocket();
}

// ---- Data phase ----

// Ends the wait with the connection's state.
void EndWith(TWmRtspSession& s, DownTaskInfo* t, int32_t state) {
  SetConnStateLocked(t, s.Thread.ConnNo, state);
  s.PostQuitToSocket();
}

// The time from the stream's start the recording reaches on the segment (ms): through the
// latest packet of the pass when it brought one from the segment's start on, else up to that
// start (what the pieces before it hold; the pass brought nothing, or packets sent again, or
// more of the last time of the piece kept before it).
int64_t ReachedMs(const TDownSegmentInfo& seg) {
  return seg.SegByteQuan > 0 && seg.SegCurPos >= seg.SegStart ? seg.SegCurPos + 1 : seg.SegStart;
}

// The segment ends where the recording got (ReachedMs), complete; the last one takes the
// stream's duration with it, which so never falls below what the recording holds.
void CompleteSegmentHere(TWmRtspSession& s, DownTaskInfo& t, TDownSegmentInfo& seg) {
  const int64_t reached = ReachedMs(seg);
  if (t.Duration - 1 == seg.SegEnd) t.Duration = reached;
  seg.SegEnd = reached - 1;
  seg.SegState = 2;
  EndWith(s, &t, ConnStateValues::Finished);
}

// The server's end-of-stream notice (in a request of its own or in a reply). A live stream ends
// there. On demand a segment is complete when the recording holds every packet the header
// announced or, where the header gives no count, when the segment reached its end. Short of
// that, on the segment that runs to the stream's end, the recording is finished when it holds
// the finish rate of the announced packets, or without a count when it reaches the finish rate
// of the announced length; while other connections still record (their packets are still to
// come) the connection ends, its segment stays open and the completion judges the recording. On
// a segment that another one follows the stream ended inside it: an early end. An early end
// fails the pass, and the next asks for the rest. A pass that brought nothing from the
// segment's start on is judged by what the recording holds before that start.
void EndOfStreamNotice(TWmRtspSession& s, DownTaskInfo& t, TDownSegmentInfo& seg) {
  if (t.ReadStream().IsLive == 1) {
    EndWith(s, &t, ConnStateValues::Finished);
    return;
  }
  const int64_t announced = t.Asf().AsfPacketQuan;
  const int64_t held = AsfPacketsHeld(t);
  if (announced > 0 ? held >= announced : ReachedMs(seg) > seg.SegEnd) {
    CompleteSegmentHere(s, t, seg);
    return;
  }
  if (seg.SegEnd != t.Duration - 1) {
    LogEarlySegmentEnd(s.Thread, TStreamMeasure::Milliseconds, seg.SegCurPos - seg.SegStart, seg.SegEnd - seg.SegStart);
    EndWith(s, &t, ConnStateValues::Error);
    return;
  }
  if (t.RunningPimsQuan > 1) {
    seg.SegServerEnded = 1;
    EndWith(s, &t, ConnStateValues::Finished);
    return;
  }
  const bool counted = announced > 0;
  const TStreamMeasure measure = counted ? TStreamMeasure::Packets : TStreamMeasure::Milliseconds;
  if (JudgeWmStreamEnd(s.Thread, TStreamEndKind::ServerEnd, measure, counted ? held : ReachedMs(seg),
                       counted ? announced : t.Duration)
          .Finished())
    CompleteSegmentHere(s, t, seg);
  else
    EndWith(s, &t, ConnStateValues::Error);
}

// A whole message inside the stream; false when the data phase ends.
bool HandleStreamMessage(TWmRtspSession& s, DownTaskInfo& t, TDownSegmentInfo& seg, const TRtspMessage& m) {
  for (const std::string& line : m.Lines) s.Thread.Log(TaskLogKind::Reply, line);
  if (!m.Mentions(EndOfStreamText)) return true;
  EndOfStreamNotice(s, t, seg);
  return false;
}

// Rebases a live packet: send and presentation times both from the connection's first send
// time, so the recording starts at 0 (and goes on behind TimeOffset after a reconnect).
void RebaseLive(TWmRtspSession& s, DownTaskInfo& t, uint8_t* pkt, size_t n) {
  TAsfRebaseState& r = s.Rebase;
  if (!r.HaveFirstSendTime && n >= 4 && IsRebasedLayout(pkt[3])) {
    const TAsfPacketLayout l = AsfPacketLayoutOf(pkt[3]);
    if (static_cast<size_t>(l.SendTimePos) + 4 <= n) {
      r.FirstSendTime = ReadLe32(pkt + l.SendTimePos);
      r.HaveFirstSendTime = 1;
      r.FirstPresTime = r.FirstSendTime;
      r.HaveFirstPresTime = 1;
    }
  }
  RebaseLiveAsfPacket(pkt, n, 0, t.Duration, r);
  t.Stream().LastTimestamp = t.Duration;
}

// One channel-0 frame; false when the data phase ends.
bool HandleFrame(TWmRtspSession& s, DownTaskInfo& t, TDownSegmentInfo& seg, const uint8_t* frame, const TRtspItem& it) {
  TVoskThread& th = s.Thread;
  TRtspRunState& st = s.Rtsp;
  const size_t ps = static_cast<size_t>(std::max(t.Asf().AsfPacketSize, 0));
  const size_t n = it.PacketPos > 0 ? it.Size - it.PacketPos : 0;
  if (n == 0 || ps == 0 || n > ps) {
    th.Log(TaskLogKind::Error, "file is invalid or Corrupted");
    FailLocked(s, &t);
    return false;
  }
  const bool live = t.ReadStream().IsLive == 1;
  // The segment that runs to the stream's end; the others hold their packets up to their end.
  const bool lastSegment = seg.SegEnd == t.Duration - 1;
  const int64_t time = static_cast<int32_t>(it.RtpTime);
  if (!live && !lastSegment && time > seg.SegEnd) {
    // The next segment's packet: this one is complete (the packets sent at its end are in).
    seg.SegCurPos = seg.SegEnd;
    seg.SegState = 2;
    EndWith(s, &t, ConnStateValues::Finished);
    return false;
  }
  st.Packet.assign(ps, 0);
  std::memcpy(st.Packet.data(), frame + it.PacketPos, n);
  bool fresh = true;
  if (live) {
    RebaseLive(s, t, st.Packet.data(), n);
    seg.SegCurPos = t.ReadStream().LastTimestamp;
  } else {
    st.SendTimes.Note(time);
    seg.SegCurPos = time;
    // A packet sent again (the range asked begins before the segment) is neither written nor
    // counted: the recording holds it.
    fresh = NewToSegment(seg, time, st.SendTimes);
  }
  if (fresh) {
    const std::shared_ptr<TFileStream>& file = live ? t.LiveStream : seg.SegStream;
    if (!file || !file->Write(st.Packet.data(), ps)) {
      FailWrite(s, &t);
      return false;
    }
    if (!live)
      if (TDownPartInfo* part = PartRecOf(t, seg.SegID)) part->PartPacketQuan += 1;
  }
  t.Stream().PacketsReceived += 1;
  if (live) {
    t.BytesReceived += static_cast<int64_t>(ps);
    t.TotalSize = t.BytesReceived;
    t.Percent = t.TotalSize > 0 ? 100 : 0;
    return true;
  }
  if (fresh) {
    t.BytesReceived += static_cast<int64_t>(ps);
    seg.SegByteQuan += static_cast<int64_t>(ps);  // given back when the piece is discarded
  }
  if (t.BytesReceived > t.TotalSize) t.TotalSize = t.BytesReceived;
  t.Percent = t.TotalSize > 0 ? static_cast<int32_t>(std::min<int64_t>(100, t.BytesReceived * 100 / t.TotalSize)) : 0;
  if (!lastSegment) return true;
  // The last segment is complete once the recording holds every packet the header announced
  // (else the server's end judges it), or, where the header gives no count, at its end.
  if (t.Asf().AsfPacketQuan > 0) {
    if (!fresh || AsfPacketsHeld(t) < t.Asf().AsfPacketQuan) return true;
    CompleteSegmentHere(s, t, seg);
    return false;
  }
  if (seg.SegCurPos < seg.SegEnd) return true;
  seg.SegState = 2;
  EndWith(s, &t, ConnStateValues::Finished);
  return false;
}

void SendKeepAlive(TWmRtspSession& s);

size_t DataPhase(TWmRtspSession& s, const uint8_t* data, size_t len) {
  TVoskThread& th = s.Thread;
  TRtspRunState& st = s.Rtsp;
  if (st.SessionTimeout <= 0) st.SessionTimeout = 60;
  if (GetTickCount64() - st.LastKeepAlive > static_cast<uint64_t>(st.SessionTimeout) * 1000) SendKeepAlive(s);
  th.StampLastTick();
  const std::optional<size_t> handled = WithTask(th.TaskNo, [&](DownTaskInfo* t) -> size_t {
    TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo);
    if (seg == nullptr) return len;
    size_t pos = 0;
    while (pos < len) {
      // A message begun in an earlier read goes on in the reader.
      TRtspItem it{};
      if (!st.Reader.Started()) {
        it = NextRtspItem(data + pos, len - pos);
        if (it.Kind == TRtspItemKind::NeedMore) {
          s.NeedBytes = it.Size;  // nothing to do before the frame is whole
          return pos;
        }
        if (it.Kind == TRtspItemKind::Invalid) {
          th.Log(TaskLogKind::Error, "file is invalid or Corrupted");
          s.MarkFatal();
          FailLocked(s, t);
          return len;
        }
        if (it.Kind == TRtspItemKind::Frame) {
          // Only channel 0 carries data; the RTCP reports of channel 1 are skipped.
          if (it.Channel == 0 && !HandleFrame(s, *t, *seg, data + pos, it)) return len;
          pos += it.Size;
          continue;
        }
      }
      size_t used = 0;
      const TRtspRead r = st.Reader.Feed(data + pos, len - pos, used);
      pos += used;
      // Blank lines taken and a frame behind them: the walk goes on with the frame.
      if (r == TRtspRead::NeedMore && !st.Reader.Started() && used > 0) continue;
      if (r == TRtspRead::NeedMore) return pos;
      if (r == TRtspRead::Invalid) {
        s.MarkFatal();
        FailLocked(s, t);
        return len;
      }
      if (!HandleStreamMessage(s, *t, *seg, st.Reader.Message())) return len;
    }
    return pos;
  });
  return handled.value_or(len);
}

// ---- Requests ----

// Logs a request's lines.
void LogRequest(TVoskThread& th, const std::string& text) {
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find("\r\n", from);
    if (end == from || end == std::string::npos) break;
    th.Log(TaskLogKind::Request, text.substr(from, end - from));
    from = end + 2;
  }
}

// Sends a request in its phase and waits for the reply.
TWmReply Request(TWmRtspSession& s, const std::string& text, TWmRtspPhase phase) {
  EnterWmRtspPhase(s, phase);
  s.Rtsp.Reader.Reset();
  LogRequest(s.Thread, text);
  if (phase == TWmRtspPhase::GetParameter) s.Rtsp.LastKeepAlive = GetTickCount64();
  return s.Exchange(text, TaskLogKind::Info, TxtConnFailedToConnectNetwork);
}

TWmRtspAddresses Addresses(TWmRtspSession& s) {
  return WithTask(s.Thread.TaskNo, [](const DownTaskInfo& t) { return AddressesOf(t); }).value_or(TWmRtspAddresses{});
}

TWmReply Describe(TWmRtspSession& s) {
  TRtspRunState& st = s.Rtsp;
  st.HeaderSeen = false;
  return Request(s, BuildWmRtspDescribe(WmRtspDescribeAddress(Addresses(s)), ++st.CSeq), TWmRtspPhase::Describe);
}

TWmReply GetParameter(TWmRtspSession& s) {
  TRtspRunState& st = s.Rtsp;
  return Request(s, BuildWmRtspGetParameter(WmRtspControlAddress(Addresses(s)), ++st.CSeq, false, st.Session),
                 TWmRtspPhase::GetParameter);
}

// Sent in the data phase without a wait; a failed send fails the connection.
void SendKeepAlive(TWmRtspSession& s) {
  TRtspRunState& st = s.Rtsp;
  if (!s.Send(BuildWmRtspGetParameter(WmRtspControlAddress(Addresses(s)), ++st.CSeq, true, st.Session))) {
    s.Thread.Log(TaskLogKind::Info, TxtConnFailedToConnectNetwork);
    s.SetConnState(ConnStateValues::Error);
    return;
  }
  st.LastKeepAlive = GetTickCount64();
}

TWmReply Setup(TWmRtspSession& s, int32_t medium) {
  TRtspRunState& st = s.Rtsp;
  std::string control;
  WithTask(s.Thread.TaskNo, [&](const DownTaskInfo* t) {
    if (medium >= 0 && medium < static_cast<int32_t>(t->Sdp().SdpControls.size()))
      control = t->Sdp().SdpControls[static_cast<size_t>(medium)];
  });
  s.Thread.StampLastTick();
  const std::string address = WmRtspSetupAddress(WmRtspControlAddress(Addresses(s)), control);
  return Request(s, BuildWmRtspSetup(address, ++st.CSeq, st.Session, st.PlaylistGenId), TWmRtspPhase::Setup);
}

// PLAY: its reply goes on into the data phase inside the same wait; the connection's state
// tells how the pass ended.
void Play(TWmRtspSession& s) {
  TRtspRunState& st = s.Rtsp;
  st.SessionTimeout = 60;
  int64_t rangeStart = -1;
  WithTask(s.Thread.TaskNo, [&](DownTaskInfo* t) {
    // From a whole second before the last time the piece kept before the segment holds, so that
    // the packets sent at that time come again whichever packet the server starts a second with;
    // those the recording holds are not taken again (NewToSegment).
    if (const TDownSegmentInfo* seg = SegmentOf(*t, s.Thread.ConnNo); seg != nullptr && t->ReadStream().IsLive != 1)
      rangeStart = std::max<int64_t>(0, seg->SegStart - 2);
  });
  Request(s, BuildWmRtspPlay(WmRtspControlAddress(Addresses(s)), ++st.CSeq, st.Session, st.PlaylistGenId, rangeStart,
                             s.Thread.RunOptions.StreamBandWidth),
          TWmRtspPhase::Play);
}

// ---- Steps ----

// Opens the output of the pass; false after a failure (the run ends in error).
bool OpenOutput(TWmRtspSession& s) {
  TVoskThread& th = s.Thread;
  TRtspRunState& st = s.Rtsp;
  const std::optional<bool> opened = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo);
    MakeFolderOf(t->LocalPath);
    if (t->ReadStream().IsLive == 1) {
      const std::string path = TempPathOf(t->LocalPath);
      std::shared_ptr<TFileStream> f = t->LiveStream;
      // A reconnect goes on in the file it recorded into, behind the times it holds.
      if (!f && !IsStart(th, StartModeValues::Fresh) && PathExists(path))
        f = ReopenLiveFile(path, static_cast<uint32_t>(std::max(t->Asf().AsfPacketSize, 0)));
      if (f) {
        s.Rebase.TimeOffset = t->Duration > 0 ? std::max<int64_t>(0, t->Duration - t->Asf().AsfPreroll + 1) : 0;
      } else {
        t->Duration = 0;
        t->Stream().LastTimestamp = 0;
        s.Rebase.TimeOffset = 0;
        f = TFileStream::Open(path, TFileStream::Mode::Create);
        if (!f || !f->Write(st.AsfHeader.data(), st.AsfHeader.size())) {
          FailWrite(s, t);
          return false;
        }
      }
      t->LiveStream = f;
      return true;
    }
    if (seg == nullptr) {
      FailLocked(s, t);
      return false;
    }
    if (!StartPartFile(*t, *seg, st.AsfHeader)) {
      FailWrite(s, t);
      return false;
    }
    return true;
  });
  return opened.value_or(false);
}

// The output of a pass whose SETUP failed or was stopped.
void DiscardOutput(TWmRtspSession& s) {
  TVoskThread& th = s.Thread;
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo);
    if (t->ReadStream().IsLive == 1) {
      t->LiveStream.reset();
      // Packets of earlier passes stay.
      RemoveHeaderOnlyLiveFile(*t);
    } else if (seg != nullptr) {
      seg->SegStream.reset();
      if (TDownPartInfo* part = PartRecOf(*t, seg->SegID)) {
        DeleteFileIfExists(PartPathOf(t->LocalPath, part->PartID));
        part->PartDone = 1;
      }
    }
    if (seg != nullptr) {
      seg->SegConnNo = 0;
      seg->SegCurPos = 0;
      seg->SegID = 0;
      seg->SegState = 0;
    }
  });
}

// What the pass recorded: a piece that got somewhere is kept and the segment goes on behind it;
// another is discarded and the segment is recorded again.
void BookPlay(TWmRtspSession& s) {
  TVoskThread& th = s.Thread;
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo);
    if (seg == nullptr) return;
    const bool complete = seg->SegState == 2;
    s.Rtsp.KeepPart = BookPiece(*t, *seg, WmRtspPartRules(), &s.Rtsp.SendTimes).Kept ? 1 : 0;
    // A complete segment stays so: the completion tells it from one that a failed pass took past
    // its end (the last one may lack packets then).
    if (complete && s.Rtsp.KeepPart == 1) seg->SegState = 2;
  });
}

}  // namespace

TWmRtspPhase WmRtspPhaseOf(const TWmRtspSession& s) { return s.PhaseAs<TWmRtspPhase>(); }

void EnterWmRtspPhase(TWmRtspSession& s, TWmRtspPhase phase) { s.EnterPhase(phase, phase == TWmRtspPhase::Data); }

int32_t PickWmRtspAudio(const std::vector<std::string>& types, const std::vector<int32_t>& asRates) {
  int32_t best = -1;
  for (size_t i = 0; i < types.size() && i < asRates.size(); ++i) {
    if (sqtext::LowerCase(types[i]) != "audio") continue;
    if (best < 0 || asRates[i] > asRates[static_cast<size_t>(best)]) best = static_cast<int32_t>(i);
  }
  return best;
}

int32_t PickWmRtspVideo(const std::vector<std::string>& types, const std::vector<int32_t>& avRates, bool optimal) {
  int32_t best = -1;
  for (size_t i = 0; i < types.size() && i < avRates.size(); ++i) {
    if (sqtext::LowerCase(types[i]) != "video") continue;
    if (optimal) {
      if (best < 0 || avRates[i] > avRates[static_cast<size_t>(best)]) best = static_cast<int32_t>(i);
    } else if (avRates[i] < 100000) {
      if (best < 0 || avRates[i] < avRates[static_cast<size_t>(best)]) best = static_cast<int32_t>(i);
    }
  }
  return best;
}

size_t OnWmRtspPhaseData(TWmRtspSession& s, const uint8_t* data, size_t len) {
  TVoskThread& th = s.Thread;
  TRtspRunState& st = s.Rtsp;
  if (len > s.LastCarried) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TotalRecvBytes += static_cast<int64_t>(len - s.LastCarried);
  }
  size_t pos = 0;
  while (pos < len) {
    const TWmRtspPhase phase = WmRtspPhaseOf(s);
    if (phase == TWmRtspPhase::Data) return pos + DataPhase(s, data + pos, len - pos);
    if (phase == TWmRtspPhase::None) return len;  // nothing awaited: the bytes are dropped
    if (s.ConnState() == ConnStateValues::Stopped) return len;
    size_t used = 0;
    const TRtspRead r = st.Reader.Feed(data + pos, len - pos, used);
    pos += used;
    if (r == TRtspRead::NeedMore) return pos;
    if (r == TRtspRead::Invalid) {
      th.Log(TaskLogKind::Error, "file is invalid or Corrupted");
      s.SetConnState(ConnStateValues::Error);
      s.PostQuitToSocket();
      return len;
    }
    const TRtspMessage& m = st.Reader.Message();
    if (!m.IsReply) continue;  // a request of the server: its body is skipped
    th.Log(TaskLogKind::Reply, m.StartLine);
    for (const std::string& line : m.Lines) th.Log(TaskLogKind::Reply, line);
    HandleReply(s, phase, m);
    if (WmRtspPhaseOf(s) != TWmRtspPhase::Data) return pos;  // the wait ends; what follows waits for the next request
  }
  return pos;
}

bool WmRtspHoldsEveryPacket(const DownTaskInfo& t) {
  return t.ReadStream().IsLive != 1 && t.Asf().AsfPacketQuan > 0 && AsfPacketsHeld(t) >= t.Asf().AsfPacketQuan;
}

bool JudgeWmRtspClose(TWmRtspSession& s) {
  if (WmRtspPhaseOf(s) != TWmRtspPhase::Data) return false;
  return WithTask(s.Thread.TaskNo, [&](DownTaskInfo* t) {
           if (t->ReadStream().IsLive == 1 || t->Asf().AsfPacketQuan == 0) return false;
           TDownSegmentInfo* seg = SegmentOf(*t, s.Thread.ConnNo);
           if (seg == nullptr) return false;
           if (!JudgeWmStreamEnd(s.Thread, TStreamEndKind::NetworkEnd, TStreamMeasure::Packets, AsfPacketsHeld(*t),
                                 t->Asf().AsfPacketQuan)
                    .Finished())
             return false;
           CompleteSegmentHere(s, *t, *seg);
           return true;
         })
      .value_or(false);
}

TWmStepResult RunWmRtspSteps(TWmRtspSession& s) {
  TVoskThread& th = s.Thread;
  TRtspRunState& st = s.Rtsp;
  st.Reader.Reset();
  st.Session.clear();

  if (auto end = WmAfterRequest(s, Describe(s), TWmRetryRow::RtspRequest)) return *end;
  if (!st.HeaderSeen) {
    th.SetConnState(ConnStateValues::Error);
    return WmRetry(TWmRetryRow::RtspRequest);
  }
  bool mediaCheck = false;
  bool live = false;
  int32_t conns = 1;
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (IsStart(th, StartModeValues::Fresh)) {
      t->Segments.clear();
      t->SegmentQuan = 0;
      t->PartFiles().PartRecs.clear();
      t->PartFiles().PartRecQuan = 0;
      t->PartFiles().PartQuan = 0;
    }
    mediaCheck = t->TaskKind == TaskKindValues::MediaCheck;
    live = t->ReadStream().IsLive == 1;
    conns = std::max(1, t->PimsQuan);
  });
  if (!known) return WmEndPass();
  if (mediaCheck) {
    th.SetConnState(ConnStateValues::Stopped);
    return WmEndPass();
  }
  if (auto end = WmAfterRequest(s, GetParameter(s), TWmRetryRow::RtspRequest)) return *end;

  if (IsStart(th, StartModeValues::Fresh)) {
    const bool present = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
      TDownSegmentInfo seg;
      seg.SegID = 1;
      seg.SegStart = 0;
      seg.SegEnd = t->ReadStream().IsLive == 1 ? -1 : t->Duration - 1;
      t->Segments.push_back(seg);
      t->SegmentQuan = static_cast<int32_t>(t->Segments.size());
      if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->SegmentNo = 1;
    });
    if (!present) return WmEndPass();
  }
  if (FirstOrResumed(th)) PlanStreamSegments(th.TaskNo, live ? 1 : conns);
  if (!OpenOutput(s)) return WmEndPass();

  std::vector<std::string> types;
  std::vector<int32_t> asRates, avRates;
  bool optimal = false;
  WithTask(th.TaskNo, [&](const DownTaskInfo* t) {
    types = t->Sdp().SdpMediaTypes;
    asRates = t->Sdp().SdpAsBitrates;
    avRates = t->Sdp().SdpAvBitrates;
    optimal = t->OptimalImageQuality != 0;
  });
  for (const int32_t medium : {PickWmRtspAudio(types, asRates), PickWmRtspVideo(types, avRates, optimal)}) {
    if (medium < 0) continue;
    const TWmReply reply = Setup(s, medium);
    if (reply == TWmReply::Good) continue;
    DiscardOutput(s);
    if (reply != TWmReply::Stopped) return WmRetry(TWmRetryRow::RtspRequest);
    th.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    return WmEndPass();
  }

  st.SendTimes = {};
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (TDownSegmentInfo* seg = SegmentOf(*t, th.ConnNo)) {
      seg->SegByteQuan = 0;
      seg->SegServerEnded = 0;
    }
  });
  Play(s);
  BookPlay(s);
  switch (s.ConnState()) {
    case ConnStateValues::Stopped:
      th.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
      return WmEndPass();
    case ConnStateValues::Error:
      if (s.IsFatal()) return WmEndPass();
      return WmRetry(TWmRetryRow::RtspPlay);
    default:
      // The task is not completed under connections that have not begun yet.
      WaitForStartedConnections(th, st.StartedConns);
      return WmEndPass();
  }
}

void InstallWmRtspProtocol() {
  TWmProtocols p = *GetWmProtocols();
  p.RunRtspSteps = RunWmRtspSteps;
  p.RtspData = OnWmRtspPhaseData;
  p.RtspClose = JudgeWmRtspClose;
  SetWmProtocols(p);
}
