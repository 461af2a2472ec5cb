/*
 * Records a QuickTime presentation over RTSP: DownloadQuickTimeStream picks a protocol per round
 * and runs a TQtSession, whose Steps goes through the requests in turn and then enters Capture.
 * Socket events and scripted bytes both end up in Take, which appends to held_ and passes them on
 * by await_, to the reply reader or to the frame walk. A waiting step sets await_ and clears
 * done_, then sits in Wait until a handler sets done_. blocks_ gathers the exchange in order,
 * because Capture plans the tracks from it and KeepRound hands it on with the frames.
 * CompleteQtAttempt comes after the driver and queues the build.
 */
#include "stream/quicktime/qt_session.h"

#include <algorithm>
#include <mutex>

#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "platform/wsocket.h"
#include "stream/quicktime/qt_describe.h"
#include "stream/quicktime/qt_frame_file.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_requests.h"
#include "stream/wm/wm_session.h"
#include "tasks/language_texts.h"
#include "tasks/run_options.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"
#include "view/task_view.h"

namespace {

// Size of one socket read. OnData checks held_ against HeldCap before it reads, so held_ can pass
// the cap by almost one chunk: 4194303 held bytes plus 512000 make 4706303.
constexpr size_t ReadChunk = 512000;
// Held bytes above this leave further reads until the walks caught up.
constexpr size_t HeldCap = 4 * 1024 * 1024;

// A setting of 30 gives 30000; 0 and -5 both give 60000.
uint32_t SecondsMs(int32_t seconds) {
  // A wait always ends: without a setting it falls back to a minute.
  return seconds > 0 ? static_cast<uint32_t>(seconds) * 1000 : 60000;
}

// InDataPhase follows the phase text, so entering another phase, the empty one at the end of Run
// included, also ends the data phase.
void EnterQtPhase(TVoskThread& th, const char* phase) {
  th.Phase = phase;
  th.InDataPhase = std::string(phase) == "88";
}

// A task that is gone reads as 0, the same as a task with nothing confirmed.
uint8_t ConfirmedProtocolOf(int32_t taskNo) {
  return WithTask(taskNo, [](const DownTaskInfo& t) { return t.ConfirmedProtocol; }).value_or(uint8_t{0});
}

void SetCurrentProtocol(int32_t taskNo, uint8_t protocol) {
  WithTask(taskNo, [&](DownTaskInfo& t) { t.CurrentProtocol = protocol; });
}

}  // namespace

TQtSession::TQtSession(TVoskThread& th, bool firstRound, TQtKeptCapture& kept, TQtScript* script)
    : th_(th), first_round_(firstRound), kept_(kept), script_(script) {}

// The socket's handlers capture this, so the socket is let go before the members they use are
// destroyed.
TQtSession::~TQtSession() { ReleaseSocket(); }

void TQtSession::ReleaseSocket() {
  // A close of our own reports nothing.
  if (socket_) socket_->Release();
  socket_.reset();
  th_.HasSocket = false;
}

// Sets Error whatever the state was, a stop included, which is why Run asks for Stopped before it
// calls this after Steps.
void TQtSession::Fail() {
  th_.Log(TaskLogKind::Error, TxtConnFailedToConnectHostEncounteredMaximum);
  th_.SetConnState(ConnStateValues::Error);
}

// Reads the task's fields under the lock, prepares folder and files, then runs Steps. Once Steps
// has been entered, success, failure and a thrown std::exception share the same tail: frame file
// closed, socket released, phase cleared.
void TQtSession::Run() {
  address_ = SplitTaskUrl(th_.TaskNo, th_.RunOptions);
  std::string source;
  bool clearFiles = false;
  const bool known = WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    local_path_ = t->LocalPath;
    // The capture is this task's under this name, whatever name the build gives the file.
    t->QtCapturePath = t->LocalPath;
    source = t->SourceURL;
    // BytesReceived starts again with each round while TotalSize is left alone, so
    // CompleteQtAttempt still sees that an earlier round recorded something.
    t->BytesReceived = 0;
    t->SetProgress(&TTaskProgressPart::LastBytes, 0);
    const bool fresh = th_.StartMode == StartModeValues::Fresh;
    // All three must hold. A later round would otherwise delete the frames an earlier round of
    // this run recorded; a resumed task and one with a redirect address keep their files too.
    clearFiles = fresh && first_round_ && t->RedirectURL.empty();
    if (fresh) t->Real().RealStreamQuan = 0;
    if (SavePimDownLog* c = ConnOf(t, th_.ConnNo)) c->SessionQuan += 1;
  });
  if (!known) return;
  if (local_path_.empty()) {
    Fail();
    return;
  }
  // The folder has to exist before Capture opens the frame file in it.
  MakeFolderOf(local_path_);
  if (clearFiles) {
    RemoveQtFrameFiles(local_path_);
    th_.ReConnFlag = 0;
  }
  request_address_ = QtRequestAddress(source);
  try {
    // True from Steps says that the state needs no further work here, not that the round
    // succeeded: a stop and a differing presentation return true as well.
    if (!Steps() && th_.GetConnState() != ConnStateValues::Stopped) Fail();
  } catch (const std::exception& e) {
    th_.Log(TaskLogKind::Error, e.what());
    th_.SetConnState(ConnStateValues::Error);
  }
  if (th_.GetConnState() == ConnStateValues::Stopped && !closed_) th_.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
  frames_.reset();
  ReleaseSocket();
  EnterQtPhase(th_, "");
}

// The steps of a round; false when one failed (the caller reports it unless stopped).
bool TQtSession::Steps() {
  // Asked after each exchange because Connect and Exchange return true on a stop, when reply_ may
  // hold no new reply.
  const auto stopped = [&] { return th_.GetConnState() == ConnStateValues::Stopped; };
  th_.SetConnState(ConnStateValues::Running);
  th_.StampLastTick();
  if (!Connect()) return false;
  if (stopped()) return true;

  // cseq_ is raised before use and starts at 0 in each session: with two tracks DESCRIBE goes out
  // as 1, the SETUPs as 2 and 3, PLAY as 4.
  if (!Exchange("DESCRIBE", BuildQtDescribe(request_address_, ++cseq_, th_.RunOptions.StreamBandWidth), "40"))
    return false;
  if (stopped()) return true;
  const TQtDescription d = ReadQtDescribe(reply_);
  if (!d.Accepted) return false;
  DumpBlock("DESCRIBE_R", d.DumpLines);
  file_lines_ = d.FileLines;
  // Another presentation than the one recorded (a later connection served another clip): the
  // round keeps nothing of it.
  if (kept_.Kept && file_lines_ != kept_.FileLines) {
    th_.Log(TaskLogKind::Error, "The server describes another presentation than the one recorded: this connection "
                                "keeps nothing of it");
    th_.SetConnStateUnlessStopped(ConnStateValues::Error);
    // True keeps Run from adding Fail's message to the one just logged.
    return true;
  }
  const std::vector<std::string> controls = QtSetupControls(d.Sdp);
  // A description without a duration counts as live even when it does not say so, and PLAY then
  // asks for an open range.
  const bool live = d.Sdp.Live || d.Sdp.DurationMs == 0;
  WithTask(th_.TaskNo, [&](DownTaskInfo& t) {
    t.Duration = d.Sdp.DurationMs;
    if (live) t.Stream().IsLive = 1;
  });
  if (live) th_.Log(TaskLogKind::Info, TxtConnThisIsLiveBroadcast);
  // A description that names no track cannot be captured.
  if (controls.empty()) return false;

  const bool onDemand = QtOnDemandTracks(d.Sdp);
  std::string etag;
  for (size_t k = 1; k <= controls.size(); ++k) {
    const TQtRequest setup = BuildQtSetup(request_address_, controls[k - 1], static_cast<int32_t>(k), ++cseq_, etag);
    if (!Exchange("SETUP", setup, "41")) return false;
    if (stopped()) return true;
    if (reply_.Status != 200) return false;
    // The id is empty for the first SETUP. A reply without the header leaves the earlier id in use
    // for the next SETUP and for PLAY.
    if (reply_.HasHeader("Session")) etag = reply_.Header("Session");
    // For on-demand tracks the first reply stays out of the dump although its request is in it:
    // two tracks then give the blocks SETUP, SETUP, SETUP_R.
    if (k > 1 || !onDemand) DumpBlock("SETUP_R", QtReplyHeadLines(reply_));
  }

  if (!Exchange("PLAY", BuildQtPlay(request_address_, ++cseq_, etag, live, d.Sdp.DurationMs), "42")) return false;
  if (stopped()) return true;
  if (reply_.Status != 200) return false;
  DumpBlock("PLAY_R", QtReplyHeadLines(reply_));
  // From here on Capture and EndCapture set the state themselves, so the result is true even for a
  // round that went wrong.
  Capture();
  return true;
}

// Two asynchronous hops: the lookup's handler starts the connect, and the connect's handler sets
// ok_ and done_. An error in either sets done_ with ok_ still false, which ends the wait early. A
// scripted session needs no socket and skips all of it.
bool TQtSession::Connect() {
  if (script_) return true;
  socket_ = std::make_shared<TWSocket>();
  TWSocket& s = *socket_;
  s.Port = address_.Port;
  s.LocalPort = std::to_string(TakeNextLocalPort(th_.RunOptions.LocalPortBase));
  s.OnDnsLookupDone = [this](TWSocket& sock, uint16_t error) {
    if (error != 0) {
      th_.Log(TaskLogKind::Error, TxtConnDNSFailureError + std::to_string(error));
      done_ = true;
      return;
    }
    sock.Addr = sock.DnsResult();
    th_.Log(TaskLogKind::Info, TxtConnStartConnectingHost + "(" + address_.Host + ":" + sock.Port + ")");
    // Caught inside the handler, so the error ends the wait through done_ with a log line of its
    // own instead of leaving through the message loop.
    try {
      sock.Connect();
    } catch (const ESocketException& e) {
      th_.Log(TaskLogKind::Error, TxtConnSocketError + std::to_string(e.ErrorCode));
      done_ = true;
    }
  };
  s.OnSessionConnected = [this](TWSocket&, uint16_t error) {
    if (error != 0) th_.Log(TaskLogKind::Error, TxtConnSocketError + std::to_string(error));
    ok_ = error == 0;
    done_ = true;
  };
  s.OnDataAvailable = [this](TWSocket&, uint16_t) { OnData(); };
  s.OnSessionClosed = [this](TWSocket&, uint16_t error) { OnClosed(error); };
  th_.HasSocket = true;
  EnterQtPhase(th_, "00");
  // Cleared before the lookup starts; clearing them later could wipe out a result a handler has
  // already stored.
  ok_ = false;
  done_ = false;
  await_ = Await::Connect;
  try {
    s.DnsLookup(address_.Host);
  } catch (const ESocketException&) {
    th_.Log(TaskLogKind::Error, TxtConnDNSFailureError + std::to_string(WSAHOST_NOT_FOUND));
    return false;
  }
  // No data arrives while connecting, so last_activity_ stands still and this one limit covers the
  // lookup and the connect together.
  const bool waited = Wait(SecondsMs(th_.RunOptions.ConnectTimeout));
  await_ = Await::Nothing;
  if (waited) return ok_;
  // A stop is no failure (the caller looks at the state); silence is.
  if (th_.GetConnState() == ConnStateValues::Stopped) return true;
  th_.Log(TaskLogKind::Error, TxtConnSocketError10060ConnectTimeout);
  return false;
}

void TQtSession::DumpBlock(const char* name, const std::vector<std::string>& lines) {
  // Written with the round's frames when the run keeps them (KeepRound).
  blocks_.push_back({name, lines});
}

// True means that reply_ holds the reply or that the connection was stopped, so the caller looks
// at the state first. The reply's status is left for the caller to judge.
bool TQtSession::Exchange(const char* block, const TQtRequest& request, const char* phase) {
  // DESCRIBE opens the exchange, so the dump starts over with it.
  if (std::string(block) == "DESCRIBE") blocks_.clear();
  for (size_t i = 0; i < request.Lines.size(); ++i) {
    // Left out of the log only; the line is still dumped and sent.
    if (std::string(block) == "DESCRIBE" && request.Lines[i].rfind("Accept-Language", 0) == 0) continue;
    th_.Log(TaskLogKind::Request, request.Lines[i]);
  }
  DumpBlock(block, request.Lines);
  EnterQtPhase(th_, phase);
  reader_.Reset();
  ok_ = false;
  done_ = false;
  // Must be set before FeedReply below, which ignores the held bytes in any other mode.
  await_ = Await::Reply;
  if (!Send(request.Text())) {
    th_.Log(TaskLogKind::Error, TxtConnFailedToConnectNetwork);
    th_.SetConnState(ConnStateValues::Error);
    await_ = Await::Nothing;
    return false;
  }
  FeedReply();  // bytes already held may hold the reply
  const bool waited = Wait(SecondsMs(th_.RunOptions.ConnectTimeout));
  await_ = Await::Nothing;
  // Without an event, a stop passes as true and silence as false, which Run turns into Fail.
  if (!waited) return th_.GetConnState() == ConnStateValues::Stopped;
  if (!ok_) return false;
  for (const std::string& line : QtReplyHeadLines(reply_)) th_.Log(TaskLogKind::Reply, line);
  return true;
}

// The order matters: the frame file is open, reach_ is built from the finished blocks_ and await_
// stands at Data before the first byte is walked.
void TQtSession::Capture() {
  int error = 0;
  frames_ = script_ ? script_->Frames : OpenQtFrameFile(local_path_, frame_path_, &error);
  if (!frames_) {
    th_.Log(TaskLogKind::Error, TxtConnErrorOccuredRecordedDataSize + ": 0");
    th_.SetConnState(ConnStateValues::Error);
    return;
  }
  // Judged with the tracks and channels the builder will read from the dump.
  reach_ = std::make_unique<TQtCaptureReach>(PlanQtBuild(blocks_));
  th_.Log(TaskLogKind::Info, TxtConnStartReceivingData);
  EnterQtPhase(th_, "88");
  await_ = Await::Data;
  done_ = false;
  // The bytes behind the PLAY reply are the first of the data.
  CountData(held_.size());
  // Take walks only when new bytes come in. Without this call the held ones would lie there until
  // the next data event, or until the timeout if none came.
  HandleData();
  if (!done_) Wait(SecondsMs(th_.RunOptions.GetDataTimeOut));
  await_ = Await::Nothing;
  EndCapture();
}

void TQtSession::EndCapture() {
  // Read once, before anything below changes it, so the verdict rests on how the data phase ended.
  const int32_t state = th_.GetConnState();
  const TQtRoundEnd end = RoundEnd(state);
  // Silent for too long (here or in the watchdog, which marks the connection failed).
  if (end == TQtRoundEnd::Network && !closed_ && !unrecognised_ && !failed_ && state == ConnStateValues::Running)
    th_.Log(TaskLogKind::Error, TxtConnSocketError10060ConnectTimeout);
  bool finished = false;
  // Without an announced end, a stop and a failed write or message keep the state they set, and
  // bytes that are no RTSP leave it as it is. The other endings become Stopped.
  if (reach_->HasEnd()) {
    const TStreamEndJudgement j = JudgeQtRound(*reach_, end, th_.RunOptions.StreamMediaFinishRate);
    finished = j.Finished();
    // A stopped round is judged too, since KeepRound wants to know whether it was finished, but
    // the verdict is neither logged nor put into the state.
    if (end != TQtRoundEnd::Stop) {
      th_.Log(j.LogKind, j.Log);
      // Stopped makes DownloadQuickTimeStream leave its loop, while Error lets it try another
      // round.
      th_.SetConnStateUnlessStopped(finished ? ConnStateValues::Stopped : ConnStateValues::Error);
    }
  } else if (end != TQtRoundEnd::Stop && !failed_ && !(unrecognised_ && end == TQtRoundEnd::Network)) {
    // A live presentation that ended or went silent: the capture is over. What is no RTSP
    // leaves the connection running for another round.
    th_.SetConnStateUnlessStopped(ConnStateValues::Stopped);
  }
  KeepRound(end, finished);
}

// The order of the tests decides where several hold: a stop outranks the rest, and a failed write
// or message outranks the BYEs, so such a round does not pass for the server's end.
TQtRoundEnd TQtSession::RoundEnd(int32_t state) const {
  if (state == ConnStateValues::Stopped) return TQtRoundEnd::Stop;
  if (failed_) return TQtRoundEnd::Network;
  // Once each track has its BYE, neither leftover bytes nor a close error changes the answer.
  if (reach_->AllBye()) return TQtRoundEnd::Server;
  // A close is the server's end only without an error and with nothing of a frame or message
  // left over: a cut inside the data leaves a piece behind.
  if (closed_ && !unrecognised_ && close_error_ == 0 && held_.empty() && !splitter_.InMessage())
    return TQtRoundEnd::Server;
  return TQtRoundEnd::Network;
}

// The session lets go of the frame file before KeepQtRound gets its path, and the END block goes
// in last, so that the exchange handed over also tells how the round ended.
void TQtSession::KeepRound(TQtRoundEnd end, bool finished) {
  frames_.reset();
  blocks_.push_back({"END", QtEndLines(end, th_.RunOptions.StreamMediaFinishRate)});
  TQtRoundResult round;
  round.FramePath = frame_path_;
  // A round with an announced end is weighed against the one already kept, which is what the
  // messages below report. A round without one is marked Joined and logs neither.
  round.Joined = !reach_->HasEnd();
  round.Finished = finished;
  round.ReachMs = reach_->ReachMs();
  round.Packets = reach_->Packets();
  round.FileLines = file_lines_;
  // Taken before KeepQtRound, which may put this round into kept_.
  const bool hadCapture = kept_.Kept;
  std::string error;
  const bool kept = KeepQtRound(local_path_, blocks_, round, kept_, error);
  if (!error.empty()) th_.Log(TaskLogKind::Error, error);
  if (hadCapture && !round.Joined)
    th_.Log(TaskLogKind::Info, kept ? "This round replaces the earlier round the capture kept"
                                    : "The earlier round the capture kept got as far or further: this round is "
                                      "dropped");
}

// The limit counts from the last received bytes, not from the start: with 30000 a stream that
// delivers something every 20 seconds goes on.
bool TQtSession::Wait(uint32_t limitMs) {
  if (script_) return WaitScripted();
  last_activity_ = GetTickCount64();
  for (;;) {
    if (done_) return true;
    // With items or a read left over the loop does not sleep, so they are taken up at once. When
    // the message loop is told to end, done_ tells whether the event came before that.
    if (TWSocket::ProcessMessages(more_items_ || read_held_ ? 0 : 200)) return done_;
    if (more_items_) HandleData();
    // The data event for this read is already spent, so OnData is called by hand once the walks
    // have brought held_ below the cap.
    if (read_held_ && held_.size() < HeldCap) {
      read_held_ = false;
      OnData();
    }
    if (done_) return true;
    if (GetTickCount64() - last_activity_ >= limitMs) return false;
  }
}

// Has no time limit. Leftover items go first, then the next piece, and the end of the bytes acts
// as a close without error, also for each later wait.
bool TQtSession::WaitScripted() {
  for (;;) {
    if (done_) return true;
    if (more_items_) {
      HandleData();
      continue;
    }
    if (script_->Pos >= script_->Size) {
      OnClosed(0);
      return true;
    }
    // A Piece of 0 is raised to 1 so that Pos moves on. Size 10 with Piece 4 gives pieces of 4, 4
    // and 2.
    const size_t n = std::min(std::max<size_t>(script_->Piece, 1), script_->Size - script_->Pos);
    Take(script_->Data + script_->Pos, n);
    script_->Pos += n;
  }
}

void TQtSession::OnData() {
  if (!socket_) return;
  if (held_.size() >= HeldCap) {
    read_held_ = true;
    return;
  }
  read_buf_.resize(ReadChunk);
  const int n = socket_->Receive(read_buf_.data(), static_cast<int>(read_buf_.size()));
  if (n <= 0) return;  // nothing now, or the close event follows
  last_activity_ = GetTickCount64();
  Take(read_buf_.data(), static_cast<size_t>(n));
}

// Bytes that arrive while neither a reply nor data is awaited just stay in held_ until the next
// Exchange or Capture looks at them.
void TQtSession::Take(const uint8_t* data, size_t n) {
  held_.append(reinterpret_cast<const char*>(data), n);
  if (await_ == Await::Reply) {
    FeedReply();
  } else if (await_ == Await::Data) {
    CountData(n);
    HandleData();
  }
}

bool TQtSession::Send(const std::string& text) {
  if (!script_) return socket_ && socket_->SendStr(text) >= 0;
  script_->Sent += text;
  return true;
}

void TQtSession::OnClosed(uint16_t error) {
  closed_ = true;
  close_error_ = error;
  if (await_ == Await::Data) {
    // Items left by the budget are still taken.
    while (more_items_ && !done_) HandleData();
    // The capture decides (EndCapture) whether this was the end of the presentation.
    th_.Log(TaskLogKind::Error, TxtConnErrorDisconnect);
  } else if (error != 0) {
    th_.Log(TaskLogKind::Error, TxtConnSocketError + std::to_string(error));
  }
  ok_ = false;
  done_ = true;
}

void TQtSession::FeedReply() {
  if (await_ != Await::Reply || held_.empty()) return;
  size_t used = 0;
  const TRtspRead r = reader_.Feed(reinterpret_cast<const uint8_t*>(held_.data()), held_.size(), used);
  // The reader keeps a partial reply itself, so the bytes it took can go even on NeedMore. What
  // follows a whole reply stays held; behind PLAY these are the first frames.
  held_.erase(0, used);
  if (r == TRtspRead::NeedMore) return;
  // Any other result here is a reply that cannot be read: done_ without ok_ makes Exchange return
  // false.
  ok_ = r == TRtspRead::Message;
  if (ok_) reply_ = reader_.Message();
  reader_.Reset();
  done_ = true;
}

void TQtSession::CountData(size_t n) {
  if (n == 0) return;
  TotalRecvBytes += static_cast<int64_t>(n);
  WithTask(th_.TaskNo, [&](DownTaskInfo* t) {
    if (SavePimDownLog* c = ConnOf(t, 1)) c->LastTick = GetTickCount64();
    t->TotalSize += static_cast<int64_t>(n);
    t->BytesReceived += static_cast<int64_t>(n);
    // With 900 bytes from a first round and 300 so far in a second, this gives 300 * 100 / 1200 =
    // 25.
    t->Percent = t->TotalSize > 0
                     ? static_cast<int32_t>(std::min<int64_t>(100, t->BytesReceived * 100 / t->TotalSize))
                     : 0;
  });
}

// One pass over held_ with a bounded number of items, so that between passes Wait gets back to its
// message loop, where a stop is noticed during a burst.
void TQtSession::HandleData() {
  more_items_ = false;
  if (done_ || held_.empty()) return;
  bool writeFailed = false;
  const TQtWalk w = splitter_.Walk(
      reinterpret_cast<const uint8_t*>(held_.data()), held_.size(), QtItemsPerPass, [&](const TQtItem& it) {
        if (it.Kind == TQtItemKind::Frame) {
          // After a failed write the remaining frames of the pass are skipped, so the file gets no
          // gap with later frames behind it.
          if (!writeFailed && frames_ && !frames_->Write(it.Bytes, it.Size)) writeFailed = true;
          // The reach follows what the frame file holds.
          if (reach_ && !writeFailed) reach_->Feed(it.Bytes, it.Size);
        } else if (it.Kind == TQtItemKind::ServerRequest) {
          Send(BuildQtServerRequestAnswer(it.Message->Header("CSeq"), it.Message->Header("Session")));
        }
      });
  // Removed only after the walk, since the items handed to the callback may point into held_.
  held_.erase(0, w.Used);
  if (writeFailed) {
    th_.Log(TaskLogKind::Error, TxtConnErrorOccuredRecordedDataSize);
    th_.SetConnStateUnlessStopped(ConnStateValues::Error);
    failed_ = done_ = true;
    return;
  }
  // Budget asks for another pass and NeedMore waits for more bytes. Unrecognised ends the round
  // with the state untouched; Invalid also sets Error and failed_, which RoundEnd reads as the
  // network's end.
  switch (w.End) {
    case TQtWalkEnd::Budget: more_items_ = true; break;
    case TQtWalkEnd::Unrecognised: unrecognised_ = done_ = true; break;  // the round ends
    case TQtWalkEnd::Invalid:
      th_.SetConnStateUnlessStopped(ConnStateValues::Error);
      failed_ = done_ = true;
      break;
    case TQtWalkEnd::NeedMore: break;
  }
  // Every track said goodbye: the server ended the round.
  if (reach_ && reach_->AllBye()) {
    // What lies behind the last BYE is not walked any more.
    more_items_ = false;
    done_ = true;
  }
}

// Each round gets a new TQtSession, so its flags, buffers and cseq_ start clean, while kept
// outlives the rounds and carries the capture from one to the next.
void DownloadQuickTimeStream(TVoskThread& th) {
  TQtKeptCapture kept;
  for (int32_t round = 1;; ++round) {
    uint8_t protocol = 0;
    // A fresh start asks for the next protocol each round; a resumed task sticks to the confirmed
    // one, and with none confirmed (0) it runs no session.
    if (th.StartMode == StartModeValues::Fresh) {
      protocol = SelectNextStreamProtocol(th.TaskNo);
    } else {
      protocol = ConfirmedProtocolOf(th.TaskNo);
      SetCurrentProtocol(th.TaskNo, protocol);
    }
    if (protocol == ProtocolValues::Rtsp) {
      th.Log(TaskLogKind::Info, TxtConnUseRTSPProtocolToDownload);
      WithTask(th.TaskNo, [&](DownTaskInfo& t) { t.Stream().HttpStreamMode = 0; });
      th.CurActivity = ActivityValues::StreamSession;
      TQtSession session(th, round == 1, kept);
      session.Run();
      th.CurActivity = ActivityValues::Idle;
    }
    // This way out leaves CurrentProtocol as it stands; the breaks below lead to its reset to 0.
    if (ConfirmedProtocolOf(th.TaskNo) != 0) return;
    const int32_t state = th.GetConnState();
    // The count includes the first round: a setting of 3 allows three rounds, and 0 or less still
    // allows one.
    if (round >= std::max<int32_t>(th.RunOptions.MaxReConnQuan, 1) || state == ConnStateValues::Stopped ||
        state == ConnStateValues::Finished)
      break;
    // A round that ran no session (a resumed task, nothing confirmed) costs nothing.
    if (protocol != ProtocolValues::Rtsp) continue;
    // Every further round costs a connection: it waits as every reconnect does.
    th.Log(TaskLogKind::Info,
           RetryWaitText(TxtConnFailedToConnectHostWait, th.RunOptions.RetryWaitTime, TxtConnReconnect));
    if (th.RetryWaitDefault()) {
      th.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
      break;
    }
  }
  SetCurrentProtocol(th.TaskNo, 0);
}

// The decisions are made inside WithTask and carried out through post and parent, so the message,
// the view and the parent's update come after the task has been let go.
void CompleteQtAttempt(TVoskThread& th) {
  const int32_t taskNo = th.TaskNo;
  bool post = false;
  bool parent = false;
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    // Under the same lock as the count check below, so only the last connection completes.
    th.UnregisterConnection();
    if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->LastTick = 0;
    if (t->RunningPimsQuan <= 0) {
      if (t->TotalSize > 0) {
        t->State = StateValues::Merging;
        QtBuildQueue.Add(taskNo);
        // The task is queued first. exchange returns the old flag, so of several completions only
        // the one that turns it from false to true posts the message.
        post = !QtBuildRunning.exchange(true);
        parent = t->IsFolder == 0;
      } else {
        t->State = StateValues::Stopped;
      }
      GetTaskStatusText(taskNo, t->StatusText);
      ReleaseRunningTask(taskNo);
    }
  });
  if (!known) {
    // The function above did not run for a task that is gone, so the connection is unregistered
    // here instead; either way it happens once.
    th.UnregisterConnection();
    return;
  }
  if (post) MainWindowQueue::Instance().PostMessage(WM_BUILDQUICKTIMEFILE, 0, 0);
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
  // A capture waiting for its build counts as done for its parent.
  if (parent) UpdateParentAfterRun(taskNo);
}

namespace {

// Adapts the driver function to the session interface. Run reports Ended whatever happened, as the
// outcome is in the connection's state.
class TQtDriverSession : public TDriverSession {
 public:
  explicit TQtDriverSession(TVoskThread& th) : th_(th) {}
  TSessionEnd Run() override {
    DownloadQuickTimeStream(th_);
    return TSessionEnd::Ended;
  }

 private:
  TVoskThread& th_;
};

}  // namespace

// CompleteQtAttempt is tied in here as the Complete step; DownloadQuickTimeStream itself queues no
// build.
void InstallQtRecording() {
  RegisterStreamDriver(StreamKindValues::QuickTime, SchemeClassValues::AnyScheme,
                       MakeSessionDriver<TQtDriverSession>({.Close = TAttemptClose::Stream,
                                                            .Prepare = PrepareStreamAttempt,
                                                            .Complete = CompleteQtAttempt}));
}
