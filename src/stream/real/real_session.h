#pragma once
// One run of the RealMedia driver on a connection thread. TRealSession owns the run's protocol
// state (split address, socket, reply reader, request state, RDT reception, the open .rm file)
// and runs on the worker thread only; other threads reach it by posting WM_QUIT to the thread or
// setting its WaitEvent.
//
// - RunDriver: the protocol rotation (RMProtocolList / RMProtocolUsed; a resumed or extra
//   connection keeps the task's confirmed protocol), at most MaxReConnQuan failed rounds with
//   RetryWaitTime between them. RTSP and PNM run the RTSP control loop (PNM addresses speak the
//   same RTSP), HTTP the engine's HTTP driver.
// - RunRtspSession: rounds of attempts (OPTIONS, DESCRIBE, SETUP per stream, the answer to a
//   server's request, SET_PARAMETER, PLAY, the data phase), then the end evaluation: a cut
//   connection reconnects with start mode 3 for the rest of its segment; one that finished its
//   segment takes over a free one.
//
// On demand, the task's duration is cut into time segments (ms) over PimsQuan connections: the
// first connection plans them and asks the main window for the others. Each pass of a
// connection records its segment into a part file of its own (PartPathOf): the part that starts
// at 0 holds the RealMedia header and data packets, with the ".ffi" packet-size list and the
// ".strm<i>" index files beside it; every other part holds the RDT frames as received. The
// last connection hands several parts to the join (FinishTask 3); one part is the file.
// A live recording goes on in one file (TempPathOf(LocalPath)) across reconnects, split into
// numbered files before its 32-bit sizes would overflow. A SMIL presentation records no file:
// its references become child tasks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_address.h"
#include "stream/real/rdt_frame_loop.h"
#include "stream/real/rdt_packet.h"
#include "stream/real/real_request.h"
#include "stream/real/real_sdp.h"
#include "stream/real/real_stream_info.h"
#include "stream/rtsp/rtsp_reply.h"
#include "stream/wm/wm_started_conns.h"

class TVoskThread;
class TWSocket;
class TFileStream;
struct TRealReply;
struct DownTaskInfo;
struct TDownSegmentInfo;

class TRealSession {
 public:
  explicit TRealSession(TVoskThread& th);
  ~TRealSession();
  TRealSession(const TRealSession&) = delete;
  TRealSession& operator=(const TRealSession&) = delete;

  void RunDriver();
  void RunRtspSession();

 private:
  friend class TRealRecorder;
  enum class TAttempt { Data, Retry, Cancel, GiveUp, EndEvaluation };

  TAttempt RunAttempt(int32_t& attempts);
  TAttempt Failed(int32_t attempts, const std::string& waitText, int32_t waitKind, bool connectWait);
  bool LimitReached(int32_t attempts) const;
  bool Confirmed() const;
  void GiveUp();
  void ReleaseSegment();
  void EndEvaluation();
  // After a pass that failed in or after its data phase; false when the connection ends.
  bool WaitAfterFailedPass(int32_t attempts);

  // Socket: open (lookup, connect, wait); false on a failed connect (state 3).
  bool OpenSocket();
  void ReleaseSocket();
  bool Send(const std::string& bytes);
  // Runs the thread's messages until more bytes arrived; false on a close, a quit or a time-out.
  bool WaitForBytes();
  bool NextMessage(TRtspMessage& m);
  // Sends a request and reads its reply; requests of the server on the way are answered.
  bool Ask(const std::string& request, std::string_view phase, TRealReply& reply, TRtspMessage& m);
  bool Describe(TRealReply& reply, TRtspMessage& m);
  bool StartFile();
  // The data phase begins: logged, phase "99", the data time-out applies.
  void EnterDataPhase();
  // On demand: the task's fields and its first segment (fresh start), the plan and the other
  // connections (fresh or resumed start).
  bool TakePresentation();
  void PlanSegments();
  // The connection's segment for this pass; false when it has none left to record.
  bool LoadSegment();
  bool OpenPart();
  void ClosePart();
  // This connection's segment (DownTaskLock held).
  TDownSegmentInfo* OwnSegment(DownTaskInfo* t) const;
  void RoundAgainAsExtra();
  void EndOnDemand();
  // Gives this connection the first free segment of the table; false when there is none.
  bool TakeOverFreeSegment();
  void DataPhase();
  // Every stream of the session has ended: the pass's end by the server, judged.
  void ServerEnded(const TRdtReach& reach);
  // The data phase of a SMIL presentation: read whole, its references become child tasks.
  void SmilPhase();
  void FixHeader();
  void Publish();
  // A live file that the next bytes would take past RealLiveFileLimit: fixed, closed and named
  // (LocalPath, numbered when taken); the recording goes on in a new temporary file.
  bool LiveFileFull(size_t nextBytes) const;
  bool SplitLiveFile();
  // After a description (real_session_steps.cpp): a redirection is followed by the next attempt;
  // an ALERT to a child task asks once for its parent to be fetched again; a live stream is named
  // ".rm" and cannot be resumed; a fresh or resumed recording needs room for 1.2 times the
  // expected size (false: the task fails, fatal).
  void TakeReplyHints(const TRealReply& r);
  void NameLiveRecording();
  bool RoomForRecording();
  // In the data phase: an OPTIONS to a server that times its sessions out (its ETag holds ";"),
  // every RealKeepAliveInterval ms from PLAY on.
  void KeepAlive();

  TVoskThread& th_;
  TRunAddress address_;
  std::shared_ptr<TWSocket> socket_;
  TRtspReader reader_;
  std::string held_;
  bool connected_ = false;
  bool closed_ = false;
  uint64_t lastActivity_ = 0;
  uint64_t keepAliveTick_ = 0;

  TRealRequestState req_;
  TRealPresentation p_;
  std::shared_ptr<TRealPresentation> shared_;
  int serverLevel_ = 0;
  bool serverRequestSeen_ = false;
  TRdtChannels channels_ = DefaultRdtChannels();  // interleaved channels the SETUP replies named
  bool fatal_ = false;
  bool attempted_ = false;  // an attempt of this thread has begun
  bool authRequired_ = false;
  // On demand: the gaps in the streams' numbers met so far, and the holes of the source
  // taken in the last pass (each gives back the attempt of the pass that asked for it again).
  TRdtGapMemory gaps_;
  int32_t holesTaken_ = 0;
  bool tookOver_ = false;    // the end evaluation gave this connection a free segment
  bool passWaited_ = false;  // the last attempt's failure has counted and waited already

  std::shared_ptr<TFileStream> file_;  // the live file, or the part file of this pass
  bool headerFixed_ = false;
  int64_t packets_ = 0;        // data packets in the file with the header
  int64_t lastTimestamp_ = 0;  // live: ms reached
  TRdtReach liveReach_;        // live: the recording's packet times per stream record
  int64_t segStart_ = 0, segEnd_ = 0, segCurPos_ = 0;
  TRealClipRange clip_;  // on demand: the task's clip range (ms), recorded as one segment
  int64_t splitTime_ = 0;   // live: ms where the open file begins
  int64_t splitBytes_ = 0;  // live: bytes of the files closed before it
  std::string failure_;

  // On demand.
  bool planned_ = false;       // the plan was made and the other connections asked for
  TStartedConns started_;
  int32_t partId_ = 0;         // part of this pass, 0 none
  bool headerPart_ = false;    // the part holds the header
  int64_t partPackets_ = 0;    // packets (or frames) in the part
  int64_t timeAdd_ = 0;        // not yet added to the task's LastTimestamp
  int64_t bytesAdd_ = 0;       // not yet added to the task's BytesReceived
  bool segmentDone_ = false;   // a packet reached the segment's end
  std::vector<uint32_t> sizes_;  // header part: the packets' lengths (the ".ffi" list)
  std::vector<std::shared_ptr<TFileStream>> strm_;  // header part: index files by stream record
};

// The most bytes a RealMedia connection has held from its socket at once (never above
// RealHeldCap); a reading for tests.
extern std::atomic<size_t> RealHeldPeak;

// The size a live RealMedia file does not pass (its header holds 32-bit sizes); a setting only
// for tests.
inline constexpr int64_t RealLiveFileCap = 0xFFFFFFFFLL - 0x10000;
extern std::atomic<int64_t> RealLiveFileLimit;
// Milliseconds between the keep-alives of the data phase; a setting only for tests.
inline constexpr int64_t RealKeepAliveEvery = 50000;
extern std::atomic<int64_t> RealKeepAliveInterval;

// The RealMedia driver's completion, on every connection after its run: the last connection
// of an on-demand recording in one part writes the final header values and gives the file its
// name; a live recording with packets is renamed as it stands.
void CompleteRealAttempt(TVoskThread& th);

// Registers the driver for stream kind 2 (engine/stream_driver.h).
void InstallRealRecording();

// The clip range a task asks for (off when its ClipRange mark is 0).
TRealClipRange ClipRangeOf(const DownTaskInfo& t);
