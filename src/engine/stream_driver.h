#pragma once
// Stream drivers: the one seam between the worker (TVoskThread) and the protocols. A driver is
// registered by stream kind and scheme class and owns everything about its protocol:
//   - its preparation, run before the session is made: the task fields the protocol sets at the
//     start of an attempt (protocol fields, state, the activity the stop handler reads);
//   - its session, made per attempt: the run's protocol state (client, socket, split address,
//     reply fields, counters of the protocol), run on the worker and dropped with the attempt;
//   - its completion, run after the session: the task's state, final names, files, joins and
//     the conversion hand-off.
// The worker keeps only what every driver shares (task and connection numbers, start mode, the
// queue and its waits, the connection's state and log) and closes the attempt the way the
// driver names (TAttemptClose).
//
// Threads: registration happens on the main thread (at start-up, in tests between runs); the
// worker takes a snapshot of a driver, so a later registration never changes a running one.
// Prepare, NewSession, Run, the session's destructor and Complete run on the worker thread.
// Another thread never touches a session: it asks the worker (TVoskThread::AbortClient,
// PostQuit), which runs the abort the session installed with SetClientAbort.
#include <cstdint>
#include <functional>
#include <memory>

class TVoskThread;

// TVoskThread.SchemeClass values (taken from the run's address).
namespace SchemeClassValues {
inline constexpr int32_t Http = 0;
inline constexpr int32_t Ftp = 1;
inline constexpr int32_t Mms = 2;      // mms, mmst, mmsu, mmsh
inline constexpr int32_t Rtsp = 5;     // rtsp, pnm
inline constexpr int32_t Rtmp = 7;     // rtmp, rtmpt, rtmpe
inline constexpr int32_t AnyScheme = -1;  // a registration for every scheme of the kind
}  // namespace SchemeClassValues

// How the session's run ended.
enum class TSessionEnd {
  Ended,     // finished, stopped or given up; the worker closes the attempt
  HandedOn,  // the run was handed to a new connection (a redirect to another protocol)
};

// How the worker closes an attempt after the run.
enum class TAttemptClose {
  // Gives the connection back; the task's last connection runs the driver's completion.
  Download,
  // The driver kept the task's running counters itself (it may take further tasks over on its
  // connection); the worker only drops the connection's key and recounts the category. No
  // completion runs.
  SelfCounted,
  // The driver's completion runs on every connection (it gives the connection back and decides
  // for the last one), then the worker gives back what it left counted.
  Stream,
};

// One run of a driver on one connection.
class TDriverSession {
 public:
  virtual ~TDriverSession() = default;
  // Returns when the connection is finished, stopped, handed on or given up.
  virtual TSessionEnd Run() = 0;
};

class TStreamDriver {
 public:
  virtual ~TStreamDriver() = default;
  virtual TAttemptClose Close() const = 0;
  // The task fields of an attempt of this driver, set before its session is made.
  virtual void Prepare(TVoskThread& th) const = 0;
  virtual std::unique_ptr<TDriverSession> NewSession(TVoskThread& th) const = 0;
  // The end of an attempt (Close says on which connections it runs).
  virtual void Complete(TVoskThread& th) const = 0;
};

// A preparation or completion step of a driver.
using TAttemptStep = std::function<void(TVoskThread&)>;

// What a driver does around its sessions.
struct TDriverParts {
  TAttemptClose Close = TAttemptClose::Download;
  // Empty: the attempt sets no task field of its own.
  TAttemptStep Prepare;
  // Empty: the built-in completion of Close (DefaultCompleteDownload, DefaultCompleteStream;
  // nothing for SelfCounted).
  TAttemptStep Complete;
};

// Registers (or replaces) the driver of a stream kind and scheme class. A registration for one
// scheme class wins over one for AnyScheme.
void RegisterStreamDriver(uint8_t streamKind, int32_t schemeClass, std::shared_ptr<const TStreamDriver> driver);
// The same for every general kind (file, MP3 stream, Flash video).
void RegisterGeneralDriver(int32_t schemeClass, std::shared_ptr<const TStreamDriver> driver);
// The driver for a stream kind and scheme class; nullptr when none is registered.
std::shared_ptr<const TStreamDriver> FindStreamDriver(uint8_t streamKind, int32_t schemeClass);
// Drops every registration.
void ClearStreamDrivers();

// The completion that parts.Complete names, else the built-in one of parts.Close.
TAttemptStep CompletionOf(const TDriverParts& parts);

// A driver whose sessions run one function (small drivers and tests); the run ends Ended.
std::shared_ptr<const TStreamDriver> MakeFunctionDriver(TAttemptClose close, std::function<void(TVoskThread&)> run,
                                                        TAttemptStep prepare = {});

// A driver of one session class: Session(th) makes the session.
template <class Session>
class TSessionDriver : public TStreamDriver {
 public:
  explicit TSessionDriver(TDriverParts parts) : close_(parts.Close), prepare_(std::move(parts.Prepare)),
                                                complete_(CompletionOf(parts)) {}
  explicit TSessionDriver(TAttemptClose close) : TSessionDriver(TDriverParts{close, {}, {}}) {}
  TAttemptClose Close() const override { return close_; }
  void Prepare(TVoskThread& th) const override {
    if (prepare_) prepare_(th);
  }
  std::unique_ptr<TDriverSession> NewSession(TVoskThread& th) const override { return std::make_unique<Session>(th); }
  void Complete(TVoskThread& th) const override {
    if (complete_) complete_(th);
  }

 private:
  TAttemptClose close_;
  TAttemptStep prepare_;
  TAttemptStep complete_;
};

// The driver of a session class, ready to register.
template <class Session>
std::shared_ptr<const TStreamDriver> MakeSessionDriver(TDriverParts parts) {
  return std::make_shared<TSessionDriver<Session>>(std::move(parts));
}

// ---- Preparations the drivers share ----

// HTTP for the general kinds: a fresh start takes HTTP as its protocol (not yet confirmed), a
// fresh or resumed start marks the task running; the RealMedia keep-session mark is cleared.
void PrepareHttpAttempt(TVoskThread& th);
// FTP for the general kinds: FTP is the task's protocol, confirmed; the stop handler sees an FTP
// transfer.
void PrepareFtpAttempt(TVoskThread& th);
// A stream recording (Windows Media, RealMedia, QuickTime, RTMP): a fresh start clears the task's
// current and confirmed protocol, so the driver's rotation begins anew.
void PrepareStreamAttempt(TVoskThread& th);
