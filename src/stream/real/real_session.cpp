#include "stream/real/real_session.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/part_ledger.h"
#include "engine/segment_planning.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "platform/hidden_window.h"
#include "platform/tick.h"
#include "platform/wsocket.h"
#include "stream/real/rdt_frame_loop.h"
#include "stream/real/rdt_packet.h"
#include "stream/real/real_media_check.h"
#include "stream/real/real_reply.h"
#include "stream/real/real_sdp.h"
#include "stream/real/real_smil_tasks.h"
#include "stream/real/rm_file.h"
#include "stream/real/rm_header_fixup.h"
#include "stream/real/rm_join.h"
#include "stream/wm/wm_completion.h"
#include "stream/wm/wm_connection.h"
#include "tasks/language_texts.h"
#include "tasks/run_options.h"
#include "engine/download_completion.h"
#include "tasks/categories.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_status.h"
#include "view/main_messages.h"
#include "view/task_view.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/url_parse.h"

namespace {

// Frames one pass of the data phase takes before the socket is served again.
constexpr size_t RealFramesPerPass = 500;
// Largest receive.
constexpr size_t RealReadChunk = 65536;

const std::string& ProtocolText(uint8_t protocol) {
  static const std::string none;
  switch (protocol) {
    case ProtocolValues::Http: return TxtConnUseHTTPProtocolToDownload;
    case ProtocolValues::Rtsp: return TxtConnUseRTSPProtocolToDownload;
    case ProtocolValues::Pnm: return TxtConnUsePNMProtocolToDownload;
    default: return none;
  }
}

// The index file of one stream, beside the header part of the recording at local.
std::string StrmPathOf(const std::string& local, size_t stream) { return local + ".strm" + std::to_string(stream); }

void DeleteStrmFiles(const std::string& local, size_t streams) {
  for (size_t i = 0; i < streams; ++i) DeleteFileIfExists(StrmPathOf(local, i));
}

// Where a clip range's recording begins (ms).
int64_t ClipFirstMs(const TRealClipRange& clip) { return std::max<int64_t>(0, clip.Start - 1); }

uint32_t WaitMs(int32_t seconds) { return seconds > 0 ? static_cast<uint32_t>(seconds) * 1000 : 60000; }

}  // namespace

std::atomic<size_t> RealHeldPeak{0};

TRealClipRange ClipRangeOf(const DownTaskInfo& t) {
  const TTaskStreamPart& s = t.ReadStream();
  return {s.ClipRange != 0, s.ClipStart, s.ClipEnd};
}

// The data phase's side of the frame loop: each RDT data packet becomes a RealMedia data packet
// of the file; the server's requests get their 200 OK.
class TRealRecorder : public TRdtFrameSink {
 public:
  explicit TRealRecorder(TRealSession& s)
      : s_(s),
        markers_(RdtMarkersOf(s.p_, s.req_.ContentKind)),
        clock_(LiveClockOf(s)),
        seam_(s.p_.IsLive == 1 ? s.liveReach_ : TRdtReach{}, s.p_.IsLive == 1 ? RdtLiveRecords(markers_) : 0),
        streamEnded_(s.p_.Streams.size(), false) {}

  bool OnFrame(const uint8_t* f, size_t size) override {
    if (const std::optional<uint16_t> id = RdtStreamEndOf(f, size)) {
      // Each stream ends with a packet of its own; the server ends the stream with the last.
      if (*id < streamEnded_.size()) streamEnded_[*id] = true;
      ended_ = std::find(streamEnded_.begin(), streamEnded_.end(), false) == streamEnded_.end();
      return !ended_;
    }
    TRealPresentation& p = s_.p_;
    const TRdtPacket k = RecognizeRdtPacket(f, size, markers_, expected_);
    if (k.Kind == TRdtKind::None) return true;
    const bool live = p.IsLive == 1;
    const bool first = k.Kind == TRdtKind::FirstStream || k.Kind == TRdtKind::Application;
    // Live, skipped sequence numbers are logged and the stream goes on from this packet.
    if (k.Skipped > 0 && live) LogGap("Packets missing", k.Record, k.Seq, k.Skipped, "");
    if (!k.Fits() || k.Record >= p.Streams.size()) return true;
    const TRdtGapVerdict gap = RdtGapEndsPass(tracks_, s_.gaps_, k, live);
    if (gap.Step == TRdtGapStep::EndsPass) {
      // Lost on this connection, maybe: the next one asks again from the time reached.
      LogGap("Packets lost", k.Record, k.Seq, gap.Gap.Missing, "; asking for them again");
      gap_ = true;
      return false;
    }
    if (gap.Step == TRdtGapStep::Hole) {
      // Asked for again and still missing: the source has none. A known hole goes by unsaid.
      LogGap("Packets missing", k.Record, k.Seq, gap.Gap.Missing, "");
      s_.holesTaken_ += 1;
    }
    if (!live) return OnDemand(f, size, k, p.Streams[k.Record], k.Timestamp);
    const TRdtLoss& loss = tracks_.First;
    if (!first) {
      if (!loss.HaveFirst) return HoldEarly(f, size, k);
      return PlaceLive(f, size, k, SinceFirst(loss, k));
    }
    // The clock counts this connection's packets as they come (the time reached before it is the
    // seam's), so those held at the seam keep their own times.
    const int64_t t = RdtLiveFirstStreamComes(clock_, loss, k.Timestamp);
    if (!PlaceLive(f, size, k, t)) return false;
    // The first stream's first packet has come: the packets held before it follow.
    for (const TRdtEarlyPackets::TEarly& e : early_.Take())
      if (!PlaceLive(e.Frame.data(), e.Frame.size(), e.Packet, SinceFirst(loss, e.Packet))) return false;
    return true;
  }

  // The first stream's clock of a live connection: nothing counted yet.
  static TRdtLiveClock LiveClockOf(const TRealSession& s) {
    TRdtLiveClock c;
    c.ServerLevel = s.serverLevel_;
    if (!s.p_.Streams.empty()) {
      c.AvgPacketSize = s.p_.Streams[0].AvgPacketSize;
      c.AvgBitRate = s.p_.Streams[0].AvgBitRate;
    }
    return c;
  }

  // A live video or data packet's time on this connection's clock: its RDT time since the first
  // stream's first packet, below 0 for one before it.
  static int64_t SinceFirst(const TRdtLoss& loss, const TRdtPacket& k) {
    return int64_t{k.Timestamp} - int64_t{loss.FirstTime};
  }

  // A live packet at time t of this connection: written at t and the seam's offset once that is
  // known, held until then.
  bool PlaceLive(const uint8_t* f, size_t size, const TRdtPacket& k, int64_t t) {
    if (seam_.Fixed()) return WriteLive(f, k, seam_.Place(k.Record, t));
    seam_.Hold(f, size, k, t);
    return !seam_.Fixed() || WriteSeam();
  }

  // The packets held at the seam, now that its offset is fixed.
  bool WriteSeam() {
    for (const TRdtSeam::THeld& h : seam_.Take())
      if (!WriteLive(h.Frame.data(), h.Packet, seam_.Place(h.Packet.Record, h.Time))) return false;
    return true;
  }

  // The end of the pass: the packets held at the seam are written with the offset what came
  // gives (none when a write failed).
  bool FinishSeam() {
    seam_.Finish();
    return WriteSeam();
  }

  // A live packet at time t (ms of the recording, never below 0) into the live file, in the next
  // file when it would take this one past its limit.
  bool WriteLive(const uint8_t* f, const TRdtPacket& k, int64_t t) {
    TRealPresentation& p = s_.p_;
    TRealStreamInfo& st = p.Streams[k.Record];
    t = std::max<int64_t>(0, t);
    s_.lastTimestamp_ = std::max(s_.lastTimestamp_, t);
    s_.liveReach_.Add(k.Record, t);
    st.PacketQuan += 1;
    const TRdtKeyIndex ki = RdtPacketMarks(k, f, st, p.FirstIsVideo == 1);
    if (s_.LiveFileFull(k.RmLength()) && !s_.SplitLiveFile()) return false;
    t = std::max<int64_t>(0, t - s_.splitTime_);
    return WritePacket(f, k, t, ki.Flags);
  }

  // A live video or data packet before the first stream's first packet: held until that packet
  // gives it its time.
  bool HoldEarly(const uint8_t* f, size_t size, const TRdtPacket& k) {
    if (early_.Hold(f, size, k) == TRdtEarlyPackets::TStep::PastBound)
      s_.th_.Log(TaskLogKind::Error, std::string(EarlyPacketsText) + " pass what is held (" +
                                         std::to_string(RdtEarlyPacketCap) + " packets, " +
                                         std::to_string(RdtEarlyPayloadCap >> 20) + " MiB, " +
                                         std::to_string(RdtEarlySpanCap / 1000) + " s): dropped until it comes");
    return true;
  }

  // The end of the pass (the server's end, a cut, a stop): packets still held are not written,
  // as nothing places them in time.
  void DropEarly() {
    const size_t held = early_.Take().size();
    if (held > 0)
      s_.th_.Log(TaskLogKind::Error, std::string(EarlyPacketsText) + " dropped as the pass ended: " +
                                         std::to_string(held) + " held");
  }

  // An on-demand packet: into the header part as a RealMedia data packet (with its index record
  // when one is due), into any other part as the frame received; the segment's end ends the pass.
  bool OnDemand(const uint8_t* f, size_t size, const TRdtPacket& k, TRealStreamInfo& st, int64_t t) {
    reach_.Add(k.Record, t);
    const TRdtSegmentStep step = RdtOnDemandStep(s_.segStart_, s_.segEnd_, s_.segCurPos_, t);
    if (s_.headerPart_) {
      if (step.BeforeStart) return true;
      st.PacketQuan += 1;
      const TRealPresentation& p = s_.p_;
      const TRdtKeyIndex ki = RdtPacketMarks(k, f, st, p.FirstIsVideo == 1);
      // The index record points at the packet's start, and is written once the packet is whole in
      // the part.
      const int64_t at = ki.IndexDue ? s_.file_->Size() : 0;
      if (!WritePacket(f, k, t, ki.Flags)) return false;
      s_.sizes_.push_back(static_cast<uint32_t>(k.RmLength()));
      if (ki.IndexDue) {
        st.IndexRecQuan += 1;
        const std::string rec =
            BuildRealIndexRecord(static_cast<uint32_t>(t), static_cast<uint32_t>(at), RdtIndexPacketCount(p));
        if (k.Record < s_.strm_.size() && s_.strm_[k.Record] && !s_.strm_[k.Record]->Write(rec.data(), rec.size()))
          return WriteFailed();
      }
    } else {
      if (!s_.file_->Write(f, size)) return WriteFailed();
      bytes_ += static_cast<int64_t>(size);
    }
    s_.partPackets_ += 1;
    s_.timeAdd_ += step.LastTimestampAdd;
    if (step.MoveCurPos) s_.segCurPos_ = t;
    if (step.Complete && s_.segEnd_ >= s_.segStart_) {
      s_.segmentDone_ = true;
      return false;
    }
    return true;
  }

  bool WritePacket(const uint8_t* f, const TRdtPacket& k, int64_t t, uint8_t flags) {
    const std::string head =
        BuildRealPacketHead(static_cast<uint16_t>(k.RmLength()), k.RmStream, static_cast<uint32_t>(t), flags);
    if (!s_.file_->Write(head.data(), head.size()) || !s_.file_->Write(f + k.PayloadPos, k.PayloadLen))
      return WriteFailed();
    s_.packets_ += 1;
    bytes_ += static_cast<int64_t>(head.size() + k.PayloadLen);
    return true;
  }

  // A write to the part or an index file failed: the pass ends with the size the part reached.
  bool WriteFailed() {
    s_.failure_ = TxtConnErrorOccuredRecordedDataSize + ": " + std::to_string(s_.file_->Size());
    return false;
  }

  bool OnServerMessage(const TRtspMessage& m) override {
    if (m.IsReply) return true;  // a late reply
    const TRealReply r = ReadRealReply(m, RealPhaseData);
    return s_.Send(BuildRealOkReply(r.ServerCSeq, r.ServerSession, ""));
  }

  // "<what> in stream r: sequence numbers a to b<tail>", for the skipped numbers before seq.
  void LogGap(const char* what, size_t record, uint16_t seq, uint32_t skipped, const char* tail) {
    const uint32_t from = (seq + RdtSeqSpace - skipped) % RdtSeqSpace;
    s_.th_.Log(TaskLogKind::Error, std::string(what) + " in stream " + std::to_string(record) + ": sequence numbers " +
                                       std::to_string(from) + " to " +
                                       std::to_string((seq + RdtSeqSpace - 1) % RdtSeqSpace) + tail);
  }

  bool Ended() const { return ended_; }
  bool Gap() const { return gap_; }
  int64_t TakeBytes() { return std::exchange(bytes_, 0); }
  // On demand: the packet times of the pass.
  const TRdtReach& Reach() const { return reach_; }

 private:
  static constexpr const char* EarlyPacketsText = "Packets before the first of stream 0";

  TRealSession& s_;
  TRdtMarkers markers_;
  TRdtExpected expected_;
  TRdtTracks tracks_;
  TRdtReach reach_;
  TRdtLiveClock clock_;            // live: the first stream's times, from its packets on this connection
  TRdtEarlyPackets early_;         // live: video and data packets before the first stream's first one
  TRdtSeam seam_;                  // live: where this connection's packets go on in the recording
  std::vector<bool> streamEnded_;  // by stream: its end-of-stream packet came
  bool ended_ = false;
  bool gap_ = false;
  int64_t bytes_ = 0;
};

TRealSession::TRealSession(TVoskThread& th) : th_(th), reader_(RealRtspBodyCap) {}

TRealSession::~TRealSession() { ReleaseSocket(); }

// ---- Socket ----

void TRealSession::ReleaseSocket() {
  std::shared_ptr<TWSocket> s = std::move(socket_);
  socket_ = nullptr;
  th_.HasSocket = false;
  if (s) s->Release();
}

bool TRealSession::OpenSocket() {
  ReleaseSocket();
  held_.clear();
  reader_.Reset();
  connected_ = false;
  closed_ = false;
  auto s = std::make_shared<TWSocket>();
  s->MultiThreaded = true;
  s->LocalPort = std::to_string(TakeNextLocalPort(th_.RunOptions.LocalPortBase));
  // One read per event, at most the room left, so a server that sends without end never gets
  // more than RealHeldCap held; the readers take the bytes between events.
  s->OnDataAvailable = [this](TWSocket& sock, uint16_t) {
    const size_t room = RealReadRoom(held_.size(), RealReadChunk);
    if (room == 0) {
      th_.Log(TaskLogKind::Error, RealTextReplyTooLong);
      th_.SetConnState(ConnStateValues::Error);
      closed_ = true;
      return;
    }
    char buf[RealReadChunk];
    const int got = sock.Receive(buf, static_cast<int>(room));
    if (got <= 0) return;
    TotalRecvBytes += got;
    held_.append(buf, static_cast<size_t>(got));
    size_t peak = RealHeldPeak.load();
    while (held_.size() > peak && !RealHeldPeak.compare_exchange_weak(peak, held_.size())) {
    }
    lastActivity_ = GetTickCount64();
  };
  s->OnDnsLookupDone = [this](TWSocket& sock, uint16_t error) {
    if (error != 0) {
      th_.Log(TaskLogKind::Error, TxtConnDNSFailureError + std::to_string(error));
      th_.SetConnState(ConnStateValues::Error);
      closed_ = true;
      return;
    }
    sock.Addr = sock.DnsResult();
    th_.Phase = "00";
    th_.Log(TaskLogKind::Info, TxtConnStartConnectingHost + "(" + address_.Host + ":" + sock.Port + ")");
    try {
      sock.Connect();
    } catch (const ESocketException&) {
      th_.Log(TaskLogKind::Error, TxtConnSocketError10061ConnectionRefusedBy);
      th_.SetConnState(ConnStateValues::Error);
      closed_ = true;
    }
  };
  s->OnSessionConnected = [this](TWSocket&, uint16_t error) {
    if (error == 0) {
      th_.Log(TaskLogKind::Success, TxtConnSucceedInConnectingServer + "(" + address_.Host + ":" + address_.Port + ")");
      connected_ = true;
      return;
    }
    th_.Log(TaskLogKind::Error, ConnectErrorText(error));
    th_.SetConnState(ConnStateValues::Error);
    closed_ = true;
  };
  s->OnSessionClosed = [this](TWSocket&, uint16_t) {
    if (th_.GetConnState() == ConnStateValues::Running) {
      th_.Log(TaskLogKind::Error, TxtConnErrorDisconnect);
      th_.SetConnState(ConnStateValues::Error);
    }
    closed_ = true;
  };
  socket_ = s;
  th_.HasSocket = true;
  try {
    const TRunOptions& o = th_.RunOptions;
    if (o.UseProxyInRTSP) {
      s->Port = o.RTSPProxyPort;
      th_.Log(TaskLogKind::Info, TxtConnConnectingProxyServer + "(" + o.RTSPProxyServer + ":" + o.RTSPProxyPort +
                                     (o.RTSPProxyUser.empty() ? ")" : ") - (" + o.RTSPProxyUser + ": ******)"));
      s->DnsLookup(o.RTSPProxyServer);
    } else {
      s->Port = address_.Port;
      s->DnsLookup(address_.Host);
    }
  } catch (const ESocketException&) {
    th_.Log(TaskLogKind::Error, TxtConnDNSFailureError + std::to_string(WSAHOST_NOT_FOUND));
    th_.SetConnState(ConnStateValues::Error);
    return false;
  }
  lastActivity_ = GetTickCount64();
  const uint32_t limit = WaitMs(th_.RunOptions.ConnectTimeout);
  while (!connected_ && !closed_) {
    if (TWSocket::ProcessMessages(200)) break;  // stopped, or the watchdog
    if (GetTickCount64() - lastActivity_ >= limit) {
      th_.Log(TaskLogKind::Error, TxtConnSocketError10060ConnectTimeout);
      th_.SetConnState(ConnStateValues::Error);
      break;
    }
  }
  const int32_t state = th_.GetConnState();
  if (state == ConnStateValues::Stopped) return true;
  if (!connected_ && state == ConnStateValues::Running) th_.SetConnState(ConnStateValues::Error);
  return connected_ && state == ConnStateValues::Running;
}

bool TRealSession::Send(const std::string& bytes) {
  if (!socket_ || socket_->State() != wsConnected) return false;
  th_.Log(TaskLogKind::Request, bytes);
  return socket_->Send(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

bool TRealSession::WaitForBytes() {
  const size_t before = held_.size();
  const uint32_t limit = WaitMs(th_.InDataPhase ? th_.RunOptions.GetDataTimeOut : th_.RunOptions.ConnectTimeout);
  lastActivity_ = GetTickCount64();
  for (;;) {
    if (held_.size() > before) return true;
    if (closed_ || th_.GetConnState() != ConnStateValues::Running) return false;
    if (TWSocket::ProcessMessages(200)) {
      // A quit: the user's stop or the watchdog (each sets the state first).
      if (th_.GetConnState() == ConnStateValues::Running) th_.SetConnState(ConnStateValues::Error);
      return false;
    }
    if (held_.size() == before && GetTickCount64() - lastActivity_ >= limit) {
      th_.Log(TaskLogKind::Error, th_.InDataPhase ? TxtMainReceivingDataTimeout : TxtConnSocketError10060ConnectTimeout);
      th_.SetConnState(ConnStateValues::Error);
      return false;
    }
  }
}

bool TRealSession::NextMessage(TRtspMessage& m) {
  for (;;) {
    size_t used = 0;
    const TRtspRead r = reader_.Feed(reinterpret_cast<const uint8_t*>(held_.data()), held_.size(), used);
    held_.erase(0, used);
    if (r == TRtspRead::Invalid) {
      th_.Log(TaskLogKind::Error, RealTextReplyTooLong);
      th_.SetConnState(ConnStateValues::Error);
      return false;
    }
    if (r == TRtspRead::Message) {
      m = reader_.Message();
      return true;
    }
    if (!WaitForBytes()) return false;
  }
}

bool TRealSession::Ask(const std::string& request, std::string_view phase, TRealReply& reply, TRtspMessage& m) {
  th_.Phase = std::string(phase);
  if (!request.empty() && !Send(request)) {
    if (th_.GetConnState() == ConnStateValues::Running) th_.SetConnState(ConnStateValues::Error);
    return false;
  }
  for (;;) {
    if (!NextMessage(m)) return false;
    th_.StampLastTick();
    reply = ReadRealReply(m, phase);
    if (reply.End != TRealReplyEnd::ServerRequest) break;
    if (!Send(BuildRealOkReply(reply.ServerCSeq, reply.ServerSession, ""))) return false;
  }
  if (!reply.ServerLine.empty()) th_.Log(TaskLogKind::Error, reply.ServerLine);
  if (!reply.Text.empty()) th_.Log(TaskLogKind::Error, reply.Text);
  if (reply.End == TRealReplyEnd::Stop) {
    th_.SetConnState(ConnStateValues::Stopped);
    return false;
  }
  if (reply.End != TRealReplyEnd::Good) {
    th_.SetConnState(ConnStateValues::Error);
    return false;
  }
  return true;
}

// ---- The driver ----

void TRealSession::RunDriver() {
  int32_t rounds = 0;
  for (;;) {
    uint8_t protocol = 0;
    if (th_.StartMode == StartModeValues::Fresh) {
      protocol = SelectNextStreamProtocol(th_.TaskNo);
    } else {
      WithTask(th_.TaskNo, [&](DownTaskInfo& t) { protocol = t.CurrentProtocol = t.ConfirmedProtocol; });
    }
    if (!ProtocolText(protocol).empty()) th_.Log(TaskLogKind::Info, ProtocolText(protocol));
    if (protocol == ProtocolValues::Http) {
      WithTask(th_.TaskNo, [&](DownTaskInfo& t) { t.Stream().HttpStreamMode = 1; });
      th_.CurActivity = ActivityValues::HttpTransfer;
      if (const auto http = FindStreamDriver(StreamKindValues::GeneralFile, SchemeClassValues::Http))
        http->NewSession(th_)->Run();
      th_.CurActivity = ActivityValues::Idle;
    } else if (protocol == ProtocolValues::Rtsp || protocol == ProtocolValues::Pnm) {
      WithTask(th_.TaskNo, [&](DownTaskInfo& t) { t.Stream().HttpStreamMode = 0; });
      th_.CurActivity = ActivityValues::StreamSession;
      RunRtspSession();
      th_.CurActivity = ActivityValues::Idle;
    }
    // A fatal failure (no room for the recording) is not mended by another protocol.
    if (Confirmed() || fatal_) return;
    ReleaseSocket();
    rounds += 1;
    if (rounds >= th_.RunOptions.MaxReConnQuan || th_.GetConnState() == ConnStateValues::Stopped) {
      WithTask(th_.TaskNo, [](DownTaskInfo& t) { t.CurrentProtocol = 0; });
      return;
    }
    if (IsMediaCheckTask(th_.TaskNo)) {
      th_.AnswerCheck(TxtChkFailedToGetTheStreamingMedia);
      return;
    }
    th_.Log(TaskLogKind::Info,
            RetryWaitText(TxtConnFailedToConnectHostWait, th_.RunOptions.RetryWaitTime, TxtConnReconnect));
    th_.StampLastTick();
    if (th_.RunOptions.RetryWaitTime > 1) th_.RetryWaitDefault();
    if (th_.GetConnState() == ConnStateValues::Stopped) {
      th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
      return;
    }
  }
}

bool TRealSession::Confirmed() const {
  return WithTask(th_.TaskNo, [](const DownTaskInfo& t) { return t.ConfirmedProtocol != 0; }).value_or(false);
}

bool TRealSession::LimitReached(int32_t attempts) const {
  return (th_.RunOptions.NoLimitRetryQuan != 0 && attempts >= th_.RunOptions.MaxReConnQuan) || !Confirmed();
}

// The connection's segment becomes free for another connection to take over.
TDownSegmentInfo* TRealSession::OwnSegment(DownTaskInfo* t) const {
  SavePimDownLog* c = ConnOf(t, th_.ConnNo);
  return c != nullptr ? SegmentAt(*t, c->SegmentNo) : nullptr;
}

// The next round runs on this connection as an extra one, in a new RTSP session.
void TRealSession::RoundAgainAsExtra() {
  th_.StartMode = StartModeValues::Extra;
  req_.RtspSession.clear();
  th_.ReConnFlag = 1;
}

void TRealSession::ReleaseSegment() {
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    SavePimDownLog* c = ConnOf(t, th_.ConnNo);
    if (c == nullptr) return;
    if (TDownSegmentInfo* seg = SegmentAt(*t, c->SegmentNo)) {
      seg->SegConnNo = 0;
      if (seg->SegState != 2) seg->SegState = 0;
    }
    c->SegmentNo = 0;
  });
}

void TRealSession::GiveUp() {
  ReleaseSegment();
  th_.SetConnState(ConnStateValues::Error);
}

// A failed step: give up when the limit is reached, else wait for the next attempt.
TRealSession::TAttempt TRealSession::Failed(int32_t attempts, const std::string& waitText, int32_t waitKind,
                                            bool connectWait) {
  if (th_.GetConnState() == ConnStateValues::Stopped) return TAttempt::Cancel;
  if (fatal_) return TAttempt::GiveUp;
  if (LimitReached(attempts)) {
    th_.Log(TaskLogKind::Error, TxtConnFailedToConnectHostEncounteredMaximum);
    return TAttempt::GiveUp;
  }
  ReleaseSocket();
  th_.Log(waitKind, RetryWaitText(waitText, th_.RunOptions.RetryWaitTime, TxtConnReconnect));
  th_.StampLastTick();
  if (!connectWait || th_.RunOptions.RetryWaitTime > 1) th_.RetryWaitDefault();
  if (th_.GetConnState() == ConnStateValues::Stopped) return TAttempt::Cancel;
  th_.StartMode = StartModeValues::Extra;
  req_.RtspSession.clear();
  passWaited_ = true;
  return TAttempt::Retry;
}

bool TRealSession::Describe(TRealReply& r, TRtspMessage& m) {
  req_.Target = RealRequestTarget({"", RunAddressOfTask(th_.TaskNo), "", "", ""}, true);
  req_.UseLogin = !address_.User.empty();
  req_.LoginUser = address_.User;
  req_.LoginPassword = address_.Password;
  req_.AuthRequired = authRequired_;
  req_.CSeq += 1;
  r = {};  // only this reply's hints are taken
  bool ok = Ask(BuildRealDescribe(req_), RealPhaseDescribe, r, m);
  TakeReplyHints(r);
  if (r.AuthRequired && !authRequired_ && th_.GetConnState() != ConnStateValues::Stopped) {
    // Asked for credentials: once more at once on the same socket.
    authRequired_ = true;
    req_.AuthRequired = true;
    req_.AuthScheme = static_cast<uint8_t>(r.AuthScheme);
    req_.Rn5Nonce = r.Rn5Nonce;
    req_.CSeq += 1;
    th_.SetConnState(ConnStateValues::Running);
    r = {};
    ok = Ask(BuildRealDescribe(req_), RealPhaseDescribe, r, m);
    TakeReplyHints(r);
  }
  if (!ok) return false;
  if (r.ContentKind >= 0 && RealKindRefused(r.ContentKind)) {
    fatal_ = true;
    th_.SetConnState(ConnStateValues::Error);
    return false;
  }
  if (r.ContentKind >= 0) req_.ContentKind = static_cast<uint8_t>(r.ContentKind);
  serverLevel_ = std::max(serverLevel_, r.ServerLevel);
  if (r.HaveETag) req_.RtspETag = r.ETag;
  TRealSdp sdp = ReadRealSdp(m.Body, serverLevel_, static_cast<uint8_t>(std::max(r.ContentKind, 0)));
  if (sdp.Broken) {
    th_.Log(TaskLogKind::Error, RealTextNoInfo);
    th_.SetConnState(ConnStateValues::Error);
    return false;
  }
  // A SMIL presentation writes no stream.
  if (req_.ContentKind != RealKindSmil)
    for (const std::string& why : KeepWritableRealStreams(sdp)) th_.Log(TaskLogKind::Error, why);
  TRealPresentation offered;
  ApplyRealSdp(sdp, StartModeValues::Fresh, offered);
  if (offered.Streams.empty()) {
    th_.Log(TaskLogKind::Error, RealTextNoInfo);
    th_.SetConnState(ConnStateValues::Error);
    return false;
  }
  if (th_.StartMode == StartModeValues::Fresh) {
    p_ = std::move(offered);
    return true;
  }
  // Any other connection records only the stream the recording began with.
  std::optional<TRealPresentation> recorded;
  if (!p_.Streams.empty()) {
    recorded = p_;
  } else {
    WithTask(th_.TaskNo, [&](const DownTaskInfo& t) {
      if (t.Real().RealStreams) recorded = *t.Real().RealStreams;
    });
  }
  if (recorded && !RealSameDescription(*recorded, offered)) {
    th_.Log(TaskLogKind::Error, RealTextOtherStream);
    th_.SetConnState(ConnStateValues::Error);
    return false;
  }
  if (p_.Streams.empty()) p_ = std::move(offered);
  else ApplyRealSdp(sdp, th_.StartMode, p_);
  return true;
}

// The file of a fresh live recording: the header at the start of TempPathOf(LocalPath), the
// task's one open-ended segment owned by this connection.
bool TRealSession::StartFile() {
  std::string path;
  if (!WithTask(th_.TaskNo, [&](DownTaskInfo& t) { path = TempPathOf(t.LocalPath); })) return false;
  MakeFolderOf(path);
  file_ = TFileStream::Open(path, TFileStream::Mode::Create);
  const std::string header = BuildRealHeader(p_);
  if (!file_ || !file_->Write(header.data(), header.size())) {
    file_.reset();
    return false;
  }
  MarkRealHeaderWritten(p_);
  packets_ = 0;
  lastTimestamp_ = 0;
  liveReach_ = {};
  segStart_ = 0;
  segCurPos_ = 0;
  segEnd_ = -3;
  headerFixed_ = false;
  splitTime_ = splitBytes_ = 0;
  shared_ = std::make_shared<TRealPresentation>(p_);
  if (!TakePresentation()) return false;
  return WithTask(th_.TaskNo, [&](DownTaskInfo* t) -> bool {
    t->Real().RealStreams = shared_;
    t->LiveStream = file_;
    t->BytesReceived = static_cast<int64_t>(header.size());
    t->Segments[0].SegID = 1;
    t->Segments[0].SegState = 1;
    t->Real().HeaderSegmentID = 1;
    return true;
  }).value_or(false);
}

// A fresh start's task fields and first segment: the whole stream (live: open-ended), owned by
// this connection.
bool TRealSession::TakePresentation() {
  return WithTask(th_.TaskNo, [&](DownTaskInfo* t) -> bool {
    t->Stream().IsLive = p_.IsLive;
    t->Duration = p_.Duration;
    t->Real().RealTitle = p_.Title;
    t->Real().RealAuthor = p_.Author;
    t->Real().RealCopyright = p_.Copyright;
    t->Real().RealFirstIsVideo = p_.FirstIsVideo;
    t->Stream().RealHasAudio = p_.HasAudio;
    t->Stream().RealHasVideo = p_.HasVideo;
    t->Stream().RealHasData = p_.HasData;
    t->Stream().RealHasApplication = p_.HasApplication;
    t->Real().RealStreamQuan = static_cast<uint8_t>(p_.Streams.size());
    t->Real().RealStreams = std::make_shared<TRealPresentation>(p_);
    t->Stream().PacketsReceived = 0;
    t->BytesReceived = 0;
    t->Stream().LastTimestamp = 0;
    TDownSegmentInfo seg;
    seg.SegEnd = p_.IsLive == 1 ? -3 : p_.Duration - 1;
    clip_ = ClipRangeOf(*t);
    // The size expected (0 live); the bytes recorded take over once they pass it.
    t->TotalSize = RealExpectedSize(p_, clip_, t->Percent);
    if (clip_.On && p_.IsLive != 1) {
      seg.SegStart = ClipFirstMs(clip_);
      seg.SegEnd = std::min<int64_t>(clip_.End, p_.Duration) - 1;
    }
    seg.SegConnNo = th_.ConnNo;
    t->Segments.assign(1, seg);
    t->SegmentQuan = 1;
    t->Real().HeaderSegmentID = 0;
    t->PartFiles().PartRecs.clear();
    t->PartFiles().PartRecQuan = 0;
    t->PartFiles().PartQuan = 0;
    if (SavePimDownLog* c = ConnOf(t, th_.ConnNo)) c->SegmentNo = 1;
    return true;
  }).value_or(false);
}

// The first connection of a run cuts the stream over the task's connections and asks the main
// window for the others.
void TRealSession::PlanSegments() {
  int32_t conns = 1;
  const bool known = WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    clip_ = ClipRangeOf(*t);
    // A clip range is recorded as one segment.
    conns = clip_.On ? 1 : std::max(1, t->PimsQuan);
  });
  if (!known) return;
  PlanStreamSegments(th_.TaskNo, conns);
  StartSegmentOwners(th_, started_);
  planned_ = true;
}

bool TRealSession::LoadSegment() {
  return WithTask(th_.TaskNo, [&](DownTaskInfo* t) -> bool {
    TDownSegmentInfo* seg = OwnSegment(t);
    // A stream of unknown duration is one segment ending at -1 that runs to the end of the stream.
    const bool unknownEnd = seg != nullptr && t->Duration <= 0 && seg->SegEnd < 0;
    if (seg == nullptr || seg->SegState == 2 || (seg->SegStart > seg->SegEnd && !unknownEnd)) return false;
    clip_ = ClipRangeOf(*t);
    seg->SegState = 1;
    seg->SegConnNo = th_.ConnNo;
    seg->SegCurPos = 0;
    segStart_ = seg->SegStart;
    segEnd_ = seg->SegEnd;
    segCurPos_ = 0;
    segmentDone_ = false;
    return true;
  }).value_or(false);
}

// The part file of this pass: the header part when the segment starts at 0, else a part of
// frames as received.
bool TRealSession::OpenPart() {
  std::string header;
  // The first segment's part holds the header: the one from 0, or from a clip range's start.
  headerPart_ = segStart_ == (clip_.On ? ClipFirstMs(clip_) : 0);
  if (headerPart_) {
    for (TRealStreamInfo& st : p_.Streams) {
      st.PacketQuan = 0;
      st.IndexRecQuan = 0;
      st.IndexPending = false;
    }
    header = BuildRealHeader(p_);
    MarkRealHeaderWritten(p_);
  }
  return WithTask(th_.TaskNo, [&](DownTaskInfo* t) -> bool {
    TDownSegmentInfo* seg = OwnSegment(t);
    if (seg == nullptr) return false;
    MakeFolderOf(t->LocalPath);
    th_.Log(TaskLogKind::Info, TxtConnCreatingFile);
    // StartPartFile writes the header into a part from 0 only: a clip range's part begins later.
    const bool made = StartPartFile(*t, *seg, header) &&
                      (seg->SegStart == 0 || header.empty() || seg->SegStream->Write(header.data(), header.size()));
    file_ = seg->SegStream;
    partId_ = seg->SegID;
    partPackets_ = 0;
    headerFixed_ = false;
    if (!made) return false;
    t->BytesReceived += static_cast<int64_t>(header.size());
    if (!headerPart_) return true;
    t->Real().HeaderSegmentID = partId_;
    shared_ = std::make_shared<TRealPresentation>(p_);
    t->Real().RealStreams = shared_;
    t->Stream().PacketsReceived = 0;
    t->Real().RealPacketSizes.clear();
    t->Real().RealPacketSizeQuan = 0;
    packets_ = 0;
    sizes_.clear();
    strm_.clear();
    for (size_t i = 0; i < p_.Streams.size(); ++i)
      strm_.push_back(TFileStream::Open(StrmPathOf(t->LocalPath, i), TFileStream::Mode::Create));
    t->Real().RealStrmFilesMade = 1;
    return true;
  }).value_or(false);
}

// Closes the pass's part file and, for the header part, the index files.
void TRealSession::ClosePart() {
  if (file_) file_->Flush();
  file_.reset();
  for (const std::shared_ptr<TFileStream>& f : strm_)
    if (f) f->Flush();
  const bool hadIndex = !strm_.empty();
  strm_.clear();
  headerPart_ = false;
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    if (hadIndex) t->Real().RealStrmFilesMade = 0;
    if (TDownSegmentInfo* seg = OwnSegment(t)) seg->SegStream.reset();
  });
}

// What the run has reached, into the task record for the views and the completion.
void TRealSession::Publish() {
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    if (p_.IsLive == 1) {
      if (shared_) *shared_ = p_;
      t->Stream().PacketsReceived = static_cast<int32_t>(std::min<int64_t>(packets_, INT32_MAX));
      t->Stream().LastTimestamp = lastTimestamp_;
      if (file_) t->BytesReceived = t->TotalSize = splitBytes_ + file_->Size();
      t->Duration = lastTimestamp_;
      if (!t->Segments.empty()) t->Segments[0].SegCurPos = segCurPos_;
      return;
    }
    if (headerPart_) {
      if (shared_) *shared_ = p_;
      t->Stream().PacketsReceived = static_cast<int32_t>(std::min<int64_t>(packets_, INT32_MAX));
      t->Real().RealPacketSizeQuan = static_cast<int32_t>(std::min<size_t>(sizes_.size(), INT32_MAX));
    }
    t->Stream().LastTimestamp += std::exchange(timeAdd_, 0);
    t->BytesReceived += std::exchange(bytesAdd_, 0);
    t->TotalSize = std::max(t->TotalSize, t->BytesReceived);
    t->Percent = RdtProgress(t->ReadStream().LastTimestamp, p_.Duration, clip_.On, clip_.Start, clip_.End, t->Percent);
    if (TDownSegmentInfo* seg = OwnSegment(t)) seg->SegCurPos = segCurPos_;
    if (TDownPartInfo* part = PartRecOf(*t, partId_))
      part->PartPacketQuan = static_cast<int32_t>(std::min<int64_t>(partPackets_, INT32_MAX));
  });
}

void TRealSession::EnterDataPhase() {
  th_.ReConnFlag = 0;
  th_.Log(TaskLogKind::Info, TxtConnStartReceivingData);
  th_.StampLastTick();
  th_.Phase = std::string(RealPhaseData);
  th_.InDataPhase = true;
}

void TRealSession::DataPhase() {
  EnterDataPhase();
  TRealStreamInfo& indexed = p_.Streams[p_.FirstIsVideo == 0 || p_.Streams.size() < 2 ? 0 : 1];
  if (indexed.IndexInterval == 0) indexed.IndexInterval = 10;
  TRealRecorder rec(*this);
  TRdtFrameLoop loop(RealFramesPerPass);
  loop.SetChannels(channels_);
  for (;;) {
    KeepAlive();
    const TRdtPass pass = loop.Run(reinterpret_cast<const uint8_t*>(held_.data()), held_.size(), rec);
    held_.erase(0, pass.Used);
    bytesAdd_ += rec.TakeBytes();
    if (pass.Frames > 0) {
      th_.StampLastTick();
      Publish();
    }
    if (!failure_.empty()) {
      th_.Log(TaskLogKind::Error, failure_);
      SetTaskFailure(th_.TaskNo, failure_);
      th_.SetConnState(ConnStateValues::Stopped);
      break;
    }
    if (segmentDone_) {
      th_.Log(TaskLogKind::Success, TxtConnThisThreadFinished);
      th_.SetConnStateUnlessStopped(ConnStateValues::Finished);
      break;
    }
    if (rec.Gap()) {
      // Packets of the first stream were lost: the next pass records again from the time reached.
      th_.SetConnStateUnlessStopped(ConnStateValues::Error);
      break;
    }
    if (rec.Ended()) {
      ServerEnded(rec.Reach());
      break;
    }
    if (pass.End == TRdtPassEnd::Invalid) {
      th_.SetConnState(ConnStateValues::Error);
      break;
    }
    if (pass.End == TRdtPassEnd::FrameLimit) {
      // Serve the socket and the queue between passes while the held bytes leave room for a read.
      if (RealReadBetweenPasses(held_.size(), RealReadChunk)) TWSocket::ProcessMessages(0);
      else if (th_.GetConnState() != ConnStateValues::Running) break;
      continue;
    }
    if (pass.End == TRdtPassEnd::Stopped) continue;
    if (!WaitForBytes()) break;
  }
  rec.DropEarly();
  // The packets held at the seam (the recording's start or a reconnect's) go into the file
  // whatever ended the pass.
  if (failure_.empty() && file_ && !rec.FinishSeam()) {
    th_.Log(TaskLogKind::Error, failure_);
    SetTaskFailure(th_.TaskNo, failure_);
    th_.SetConnState(ConnStateValues::Stopped);
  }
  Publish();
  th_.InDataPhase = false;
  ReleaseSocket();
}

// Every stream has sent its end-of-stream packet. Live, a station recording reconnects and any
// other ends; on demand the pass's packets are judged against what was announced: at the finish
// rate the segment is complete, below it the server ended early (a counted retry).
void TRealSession::ServerEnded(const TRdtReach& reach) {
  if (p_.IsLive == 1) {
    const bool station =
        WithTask(th_.TaskNo, [](const DownTaskInfo& t) { return !t.CategoryKey.empty() && t.CategoryKey[0] == '!'; })
            .value_or(false);
    th_.SetConnStateUnlessStopped(RdtLiveEndState(station));
    return;
  }
  TRdtServerEndInput in;
  in.Reach = reach;
  for (const TRealStreamInfo& st : p_.Streams) in.StreamLengths.push_back(st.Duration);
  in.FileStart = clip_.On ? ClipFirstMs(clip_) : 0;
  in.FileEnd = clip_.On && p_.Duration > 0 ? std::min<int64_t>(clip_.End, p_.Duration) : p_.Duration;
  in.SegEnd = segEnd_;
  in.FinishRate = th_.RunOptions.StreamMediaFinishRate;
  const TStreamEndJudgement j = RdtJudgeServerEnd(in);
  th_.Log(j.LogKind, j.Log);
  if (j.Finished()) {
    segCurPos_ = std::max(segCurPos_, segEnd_);
    th_.Log(TaskLogKind::Success, TxtConnThisThreadFinished);
    th_.SetConnStateUnlessStopped(ConnStateValues::Finished);
    return;
  }
  WithTask(th_.TaskNo, [](DownTaskInfo& t) { t.Real().RetryQuan += 1; });
  th_.SetConnStateUnlessStopped(ConnStateValues::Error);
}

// The header's end values, and on demand the ".ffi" packet-size list beside it; once a pass.
void TRealSession::FixHeader() {
  if (!file_ || headerFixed_) return;
  const bool live = p_.IsLive == 1;
  if (!live && !headerPart_) return;
  int64_t reached = lastTimestamp_ - splitTime_;
  std::string local;
  WithTask(th_.TaskNo, [&](const DownTaskInfo& t) {
    if (!live) reached = t.ReadStream().LastTimestamp;
    local = t.LocalPath;
  });
  std::string error;
  if (!FixRealMediaHeader(*file_, p_, {reached, packets_}, &error)) th_.Log(TaskLogKind::Error, error);
  if (!live) {
    const std::string list = BuildRealPacketSizeList(sizes_);
    auto ffi = TFileStream::Open(local + ".ffi", TFileStream::Mode::Create);
    if (!ffi || !ffi->Write(list.data(), list.size()) || !ffi->Flush())
      th_.Log(TaskLogKind::Error, TxtConnErrorOccuredRecordedDataSize + ": " + local + ".ffi");
  }
  headerFixed_ = true;
}

// ---- The control loop ----

TRealSession::TAttempt TRealSession::RunAttempt(int32_t& attempts) {
  attempts += 1;
  passWaited_ = false;
  WithTask(th_.TaskNo, [&](DownTaskInfo& t) {
    if (p_.IsLive == 1 && !t.Segments.empty() && file_) t.Segments[0].SegState = 1;
    t.Headers().Cookie.clear();
  });
  // A stop that came while the connection was between attempts (a reconnect, a take-over) ends
  // it; the first attempt of a thread starts from the state of the previous run.
  if (attempted_) {
    if (!th_.SetConnStateUnlessStopped(ConnStateValues::Running)) return TAttempt::Cancel;
  } else {
    th_.SetConnState(ConnStateValues::Running);
  }
  attempted_ = true;
  th_.StampLastTick();
  if (!OpenSocket()) {
    if (th_.GetConnState() == ConnStateValues::Stopped) return TAttempt::Cancel;
    if (th_.RunOptions.NoLimitRetryQuan != 0 && attempts >= th_.RunOptions.MaxReConnQuan) {
      th_.Log(TaskLogKind::Error, TxtConnFailedToConnectHostEncounteredMaximum);
      return TAttempt::GiveUp;
    }
    ReleaseSocket();
    th_.Log(TaskLogKind::Info,
            RetryWaitText(TxtConnFailedToConnectHostWait, th_.RunOptions.RetryWaitTime, TxtConnReconnect));
    th_.StampLastTick();
    if (th_.RunOptions.RetryWaitTime > 1) th_.RetryWaitDefault();
    if (th_.GetConnState() == ConnStateValues::Stopped) return TAttempt::Cancel;
    return Confirmed() ? TAttempt::Retry : TAttempt::GiveUp;
  }
  if (th_.GetConnState() == ConnStateValues::Stopped) return TAttempt::Cancel;

  TRealReply r;
  TRtspMessage m;
  req_.CSeq = 1;
  req_.StreamBandWidth = th_.RunOptions.StreamBandWidth;
  req_.SourceURL =
      WithTask(th_.TaskNo, [](const DownTaskInfo& t) -> std::string { return t.SourceURL; }).value_or(std::string());
  req_.Target = RealRequestTarget({"", RunAddressOfTask(th_.TaskNo), "", "", ""}, false);
  if (!Ask(BuildRealOptions(req_), RealPhaseOptions, r, m))
    return Failed(attempts, TxtConnOptionsCommandFailedWait, TaskLogKind::Error, false);
  serverLevel_ = r.ServerLevel;
  if (r.HaveSession) req_.RtspSession = r.Session;

  if (!Describe(r, m)) return Failed(attempts, TxtConnFailedToConnectHostWait, TaskLogKind::Info, true);
  if (AnswerRealMediaCheck(th_, p_)) {
    th_.SetConnState(ConnStateValues::Stopped);
    return TAttempt::Cancel;
  }
  const bool live = p_.IsLive == 1;
  const bool fresh = th_.StartMode == StartModeValues::Fresh;
  // A SMIL presentation records no file and has no segments.
  const bool smil = req_.ContentKind == RealKindSmil;
  NameLiveRecording();
  if (!smil && (fresh || th_.StartMode == StartModeValues::Resume) && !RoomForRecording()) return TAttempt::GiveUp;
  if (!smil && (live ? (fresh || !file_) : fresh && !planned_)) {
    if (!(live ? StartFile() : TakePresentation())) {
      th_.SetConnState(ConnStateValues::Error);
      return TAttempt::GiveUp;
    }
  }
  if (fresh) WithTask(th_.TaskNo, [](DownTaskInfo& t) { t.ConfirmedProtocol = t.CurrentProtocol; });
  if (!smil && !live && !planned_ && (fresh || th_.StartMode == StartModeValues::Resume)) PlanSegments();
  if (!smil && !live && !LoadSegment()) {
    // Nothing left to record here: the end evaluation looks for a free segment.
    ReleaseSocket();
    th_.SetConnStateUnlessStopped(ConnStateValues::Finished);
    return TAttempt::EndEvaluation;
  }
  if (!req_.RtspSession.empty()) req_.RtspETag = req_.RtspSession;

  req_.Target = RealRequestTarget({"", RunAddressOfTask(th_.TaskNo), "", "", ""}, false);
  req_.UseProxyInRTSP = th_.RunOptions.UseProxyInRTSP;
  serverRequestSeen_ = false;
  channels_ = DefaultRdtChannels();
  for (size_t i = 0; i < p_.Streams.size(); ++i) {
    req_.CSeq += 1;
    if (!Ask(BuildRealSetup(req_, static_cast<uint8_t>(i)), RealPhaseSetup, r, m))
      return Failed(attempts, TxtConnFailedToConnectHostWait, TaskLogKind::Info, true);
    // Frames come on the channels the replies name.
    for (int c = r.InterleavedFirst; c >= 0 && c <= r.InterleavedLast; ++c) channels_.set(static_cast<size_t>(c));
    if (r.ServerRequestSeen) {
      serverRequestSeen_ = true;
      req_.CSeq = std::max(req_.CSeq, r.ServerCSeq);
    }
  }
  if (serverRequestSeen_ && !Ask(BuildRealOkReply(r.ServerCSeq, r.ServerSession, ""), RealPhaseOkReply, r, m)) {
    const TAttempt a = Failed(attempts, TxtConnFailedToConnectHostWait, TaskLogKind::Info, true);
    return a == TAttempt::Retry ? TAttempt::EndEvaluation : a;
  }
  if (serverLevel_ != 8 && serverLevel_ != 9) return TAttempt::EndEvaluation;

  req_.RealStreamQuan = static_cast<int32_t>(p_.Streams.size());
  req_.RuleNo0 = p_.Streams[0].RuleNo;
  req_.RuleNo1 = p_.Streams.size() > 1 ? p_.Streams[1].RuleNo : 0;
  req_.FirstIsVideo = p_.FirstIsVideo;
  req_.IsLive = live;
  req_.LiveReachedMs = lastTimestamp_;
  req_.SegStart = segStart_;
  req_.CSeq += 1;
  if (!Ask(BuildRealSubscribe(req_), RealPhaseSubscribe, r, m))
    return Failed(attempts, TxtConnFailedToConnectHostWait, TaskLogKind::Info, true);
  req_.CSeq += 1;
  keepAliveTick_ = GetTickCount64();
  if (!Ask(BuildRealPlay(req_), RealPhasePlay, r, m) || !r.StartData) {
    if (th_.GetConnState() == ConnStateValues::Running) th_.SetConnState(ConnStateValues::Error);
    return Failed(attempts, TxtConnFailedToConnectHostWait, TaskLogKind::Info, true);
  }
  if (smil) {
    SmilPhase();
    return TAttempt::Data;
  }
  if (!live && !OpenPart()) {
    th_.Log(TaskLogKind::Error, TxtConnErrorOccuredRecordedDataSize);
    ClosePart();
    th_.SetConnState(ConnStateValues::Error);
    return TAttempt::GiveUp;
  }
  DataPhase();
  return TAttempt::Data;
}

void TRealSession::RunRtspSession() {
  address_ = SplitTaskUrl(th_.TaskNo, th_.RunOptions);
  // Attempts since the connection began or last finished a segment: every failed pass counts,
  // the data phase's too.
  int32_t attempts = 0;
  for (int32_t round = 0; round < 1000; ++round) {
    WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
      if (SavePimDownLog* c = ConnOf(t, th_.ConnNo)) c->SessionQuan += 1;
    });
    TAttempt a = TAttempt::Retry;
    while (a == TAttempt::Retry) a = RunAttempt(attempts);
    // The pass that asked again for a hole of the source was no failure.
    attempts = std::max(0, attempts - std::exchange(holesTaken_, 0));
    if (a == TAttempt::Cancel) {
      th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
      if (p_.IsLive == 1) FixHeader();
      ReleaseSegment();
      break;
    }
    if (a == TAttempt::GiveUp) {
      if (p_.IsLive == 1) FixHeader();
      GiveUp();
      break;
    }
    tookOver_ = false;
    EndEvaluation();
    if (th_.ReConnFlag == 0) break;
    if (tookOver_) {
      attempts = 0;
      continue;
    }
    if (!WaitAfterFailedPass(attempts)) break;
  }
  // The task is not completed under connections that have not begun yet.
  WaitForStartedConnections(th_, started_);
}

// A pass that failed after its requests (cut, stalled, ended early) counts like a failed
// request: the connection gives up when the attempts are spent, else waits RetryWaitTime (at
// least a second) and reconnects.
bool TRealSession::WaitAfterFailedPass(int32_t attempts) {
  const bool waited = std::exchange(passWaited_, false);
  if (th_.GetConnState() != ConnStateValues::Stopped && !waited) {
    if (LimitReached(attempts)) {
      th_.Log(TaskLogKind::Error, TxtConnFailedToConnectHostEncounteredMaximum);
      th_.ReConnFlag = 0;
      if (p_.IsLive == 1) FixHeader();
      GiveUp();
      return false;
    }
    // At least a second, so that no setting makes a server that fails every pass a storm.
    const int32_t seconds = std::clamp<int32_t>(th_.RunOptions.RetryWaitTime, 1, 86400);
    th_.Log(TaskLogKind::Info, RetryWaitText(TxtConnFailedToConnectHostWait, seconds, TxtConnReconnect));
    th_.StampLastTick();
    th_.RetryWait(static_cast<uint32_t>(seconds) * 1000);
  }
  if (th_.GetConnState() == ConnStateValues::Stopped) {
    th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    th_.ReConnFlag = 0;
    if (p_.IsLive == 1) FixHeader();
    ReleaseSegment();
    return false;
  }
  return true;
}

// After the data phase: a live recording that finished fixes its header; a cut one reconnects
// in the same file from the time reached; a stop keeps what was recorded.
void TRealSession::EndEvaluation() {
  th_.StampLastTick();
  if (req_.ContentKind == RealKindSmil) {
    if (th_.GetConnState() == ConnStateValues::Stopped) th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    return;
  }
  if (p_.IsLive != 1) {
    EndOnDemand();
    return;
  }
  int32_t state = th_.GetConnState();
  const bool station =
      WithTask(th_.TaskNo, [](const DownTaskInfo& t) { return !t.CategoryKey.empty() && t.CategoryKey[0] == '!'; })
          .value_or(false);
  if (station && state == ConnStateValues::Error) state = ConnStateValues::Stopped;
  th_.SetConnState(state);
  if (state == ConnStateValues::Finished) {
    Publish();
    FixHeader();
    WithTask(th_.TaskNo, [](DownTaskInfo& t) {
      if (!t.Segments.empty()) {
        t.Segments[0].SegState = 2;
        t.Segments[0].SegConnNo = 0;
      }
    });
    return;
  }
  if (state == ConnStateValues::Stopped) {
    th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    FixHeader();
    return;
  }
  if (state == ConnStateValues::Error && file_) {
    Publish();
    RoundAgainAsExtra();
  }
}

// The end of an on-demand pass: the part is kept for the join, and the segment goes on behind
// it, or dropped; a cut connection reconnects for the rest of its segment, a finished one takes
// over a free segment.
void TRealSession::EndOnDemand() {
  int32_t state = th_.GetConnState();
  const bool gotSomewhere = segCurPos_ > 0;
  if (state == ConnStateValues::Error && gotSomewhere && segCurPos_ == p_.Duration - 1) {
    segEnd_ = p_.Duration - 1;
    state = ConnStateValues::Finished;
  }
  if (state == ConnStateValues::Stopped && partId_ == 0) {
    th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    return;
  }
  if (state == ConnStateValues::Stopped || state == ConnStateValues::Error) {
    if (state == ConnStateValues::Stopped) th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    bool keep = false;
    WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
      TDownSegmentInfo* seg = OwnSegment(t);
      if (seg != nullptr) {
        // A pass stopped just as it reached its segment's end has recorded the segment.
        if (gotSomewhere && segCurPos_ >= seg->SegEnd) seg->SegState = 2;
        seg->SegCurPos = segCurPos_;
        keep = segCurPos_ > 0 && (segCurPos_ - seg->SegStart > 8000 || segCurPos_ >= seg->SegEnd);
      }
    });
    if (keep && headerPart_) {
      Publish();
      FixHeader();
    }
    ClosePart();
    WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
      TDownSegmentInfo* seg = OwnSegment(t);
      if (TDownPartInfo* part = PartRecOf(*t, partId_)) {
        if (keep && seg != nullptr && segCurPos_ > seg->SegStart) {
          part->PartStart = static_cast<int32_t>(seg->SegStart);
          part->PartEnd = static_cast<int32_t>(segCurPos_);
          seg->SegStart = segCurPos_ + 1;
        } else {
          part->PartDone = 1;
          t->PartFiles().PartQuan = std::max(0, t->PartFiles().PartQuan - 1);
          DeleteFileIfExists(PartPathOf(t->LocalPath, part->PartID));
          if (part->PartID == t->Real().HeaderSegmentID) {
            t->Real().HeaderSegmentID = 0;
            // Its stream index files go with it, unless a write failed (what was written stays);
            // the next header part makes them anew.
            if (failure_.empty()) DeleteStrmFiles(t->LocalPath, p_.Streams.size());
          }
        }
      }
      if (seg == nullptr) return;
      seg->SegConnNo = 0;
      seg->SegCurPos = 0;
      seg->SegID = 0;
      if (seg->SegState != 2) seg->SegState = 0;
      if (state == ConnStateValues::Error) {
        // The segment goes back to this connection in the same step, so no other takes it over.
        seg->SegConnNo = th_.ConnNo;
        RoundAgainAsExtra();
      }
    });
    partId_ = 0;
    return;
  }
  if (state == ConnStateValues::Finished) {
    if (headerPart_ && partId_ > 0) {
      Publish();
      FixHeader();
    }
    ClosePart();
    WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
      if (TDownSegmentInfo* seg = OwnSegment(t)) {
        if (partId_ > 0) {
          if (TDownPartInfo* part = PartRecOf(*t, partId_)) {
            part->PartStart = static_cast<int32_t>(seg->SegStart);
            part->PartEnd = static_cast<int32_t>(std::max(segCurPos_, seg->SegStart));
          }
          seg->SegCurPos = std::max(segCurPos_, seg->SegEnd);
          seg->SegState = 2;
        }
        seg->SegConnNo = 0;
      }
    });
    partId_ = 0;
    if (TakeOverFreeSegment()) {
      tookOver_ = true;
      RoundAgainAsExtra();
    }
    return;
  }
  // Any other state: the next round runs only when asked for.
  ClosePart();
}

bool TRealSession::TakeOverFreeSegment() {
  return WithTask(th_.TaskNo, [&](DownTaskInfo* t) -> bool {
    SavePimDownLog* c = ConnOf(t, th_.ConnNo);
    if (c == nullptr) return false;
    for (size_t k = 0; k < t->Segments.size(); ++k) {
      TDownSegmentInfo& seg = t->Segments[k];
      const int32_t segNo = static_cast<int32_t>(k) + 1;
      // Owned segments are never taken: their owner records them or gives them back.
      if (segNo == c->SegmentNo || seg.SegEnd < seg.SegStart || seg.SegState != 0 || seg.SegConnNo != 0) continue;
      seg.SegID = 0;
      seg.SegConnNo = th_.ConnNo;
      seg.SegState = 0;
      c->SegmentNo = segNo;
      return true;
    }
    return false;
  }).value_or(false);
}

// ---- Completion ----

namespace {

bool AllSegmentsDone(const DownTaskInfo& t) {
  if (t.Segments.empty()) return false;
  for (const TDownSegmentInfo& seg : t.Segments)
    if (seg.SegState != 2 && seg.SegStart <= seg.SegEnd) return false;
  return true;
}

enum class TRealFinishKind { None, Live, OnePart, Join };

// The end of the task's run: the parent of a child task (a SMIL presentation's reference)
// follows it (a folder task is driven by its own children); then a finished task is counted in
// its category, with the parent it may have finished.
void EndRealRun(int32_t taskNo) {
  if (WithTask(taskNo, [](const DownTaskInfo& t) { return t.IsFolder == 0; }).value_or(false))
    UpdateParentAfterRun(taskNo);
  WithTask(taskNo, [](const DownTaskInfo& t) { RecountFinishedTaskCategory(t); });
}

}  // namespace

void CompleteRealAttempt(TVoskThread& th) {
  if (CompleteRealHttpRound(th)) return;
  const int32_t taskNo = th.TaskNo;
  std::shared_ptr<TFileStream> file;
  std::shared_ptr<TRealPresentation> p;
  std::string from, local, failure;
  TRealFinishKind finish = TRealFinishKind::None;
  int64_t duration = 0;
  uint32_t packets = 0;
  bool last = false;
  const std::optional<bool> goesOn = WithTask(taskNo, [&](DownTaskInfo* t) {
    th.UnregisterConnection();
    if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->LastTick = 0;
    if (t->RunningPimsQuan > 0) return false;
    last = true;
    TakeTaskFailure(taskNo, failure);
    p = t->Real().RealStreams;
    local = t->LocalPath;
    if (failure.empty() && p) {
      if (t->ReadStream().IsLive == 1) {
        if (t->LiveStream && t->ReadStream().PacketsReceived > 0) {
          finish = TRealFinishKind::Live;
          file = t->LiveStream;
          from = TempPathOf(local);
        }
      } else if (AllSegmentsDone(*t)) {
        int32_t id = 0;
        const int32_t kept = KeptParts(*t, id);
        const TDownPartInfo* part = PartRecOf(*t, id);
        if (kept == 1 && id == t->Real().HeaderSegmentID && part != nullptr && part->PartPacketQuan > 0) {
          finish = TRealFinishKind::OnePart;
          from = PartPathOf(local, id);
          packets = static_cast<uint32_t>(part->PartPacketQuan);
        } else if (kept > 1 && t->Real().HeaderSegmentID > 0) {
          finish = TRealFinishKind::Join;
        }
        if (finish != TRealFinishKind::None) t->Duration = t->ReadStream().LastTimestamp;
      }
    }
    duration = t->Duration;
    t->LiveStream.reset();
    // A failed write keeps what it wrote.
    if (finish == TRealFinishKind::None && failure.empty()) RemoveHeaderOnlyLiveFile(*t);
    for (TDownSegmentInfo& seg : t->Segments) seg.SegStream.reset();
    TaskTreeDirty = true;
    // A SMIL presentation's folder task records nothing itself: it stays stopped, and its
    // children's runs drive its progress and state.
    if (finish == TRealFinishKind::None) {
      t->State = failure.empty() ? StateValues::Stopped : StateValues::Error;
      if (failure.empty()) GetTaskStatusText(taskNo, t->StatusText);
      else t->StatusText = failure;
      return false;
    }
    t->Percent = 100;
    if (finish == TRealFinishKind::Join) QueueForJoin(*t, taskNo);
    return true;
  });
  if (!goesOn) th.UnregisterConnection();
  if (!goesOn.value_or(false)) {
    if (last) EndRealRun(taskNo);
    return;
  }
  if (finish == TRealFinishKind::Join) {
    if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
    th.FinishTask(3);
    EndRealRun(taskNo);
    return;
  }
  if (!file) file = TFileStream::Open(from, TFileStream::Mode::OpenWrite);
  bool ok = file != nullptr;
  if (ok && finish == TRealFinishKind::OnePart) {
    // One part: the final values of the header (no index chunks).
    TRealFinish fin;
    fin.Packets = packets;
    fin.DurationMs = static_cast<uint32_t>(duration);
    fin.SetPreroll = !p->Streams.empty();
    fin.Preroll = p->Streams.empty() ? 0 : static_cast<uint32_t>(p->Streams[0].Preroll);
    for (size_t i = 0; i < 2 && i < p->Streams.size(); ++i)
      fin.StreamDurations[i] = static_cast<uint32_t>(p->Streams[i].Duration);
    fin.DataEnd = file->Size();
    fin.DurationsFromPackets = true;
    std::string error;
    uint32_t written = 0;
    ok = FinishRealHeader(*file, fin, &error, &written);
    if (!ok) th.Log(TaskLogKind::Error, error);
    duration = written;
  }
  ok = ok && file->Flush();
  if (!ok) failure = TxtConnErrorOccuredRecordedDataSize + ": " + std::to_string(file ? file->Size() : 0);
  file.reset();
  if (ok) {
    DeleteFileIfExists(local + ".ffi");
    DeleteStrmFiles(local, p->Streams.size());
    ok = RenameStreamToFinal(th, from, failure);
  }
  WithTask(taskNo, [&](DownTaskInfo& t) {
    TaskTreeDirty = true;
    // The length of what the file holds.
    if (ok && finish == TRealFinishKind::OnePart) t.Duration = duration;
    t.State = ok ? StateValues::Finished : StateValues::Error;
    if (ok) GetTaskStatusText(taskNo, t.StatusText);
    else t.StatusText = failure;
  });
  EndRealRun(taskNo);
}

namespace {

class TRealDriverSession : public TDriverSession {
 public:
  explicit TRealDriverSession(TVoskThread& th) : session_(th) {}
  TSessionEnd Run() override {
    session_.RunDriver();
    return TSessionEnd::Ended;
  }

 private:
  TRealSession session_;
};

}  // namespace

void InstallRealRecording() {
  RegisterStreamDriver(StreamKindValues::RealMedia, SchemeClassValues::AnyScheme,
                       MakeSessionDriver<TRealDriverSession>({.Close = TAttemptClose::Stream,
                                                              .Prepare = PrepareStreamAttempt,
                                                              .Complete = CompleteRealAttempt}));
  InstallRealJoin();
}
