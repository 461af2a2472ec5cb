#pragma once
// Stream drivers: the one seam between the worker (TVoskThread) and the protocols. A driver is
// registered by stream kind and scheme class; for each download attempt the worker looks the
// driver up, has it make a session, runs the session and closes the attempt the way the driver
// names. The session owns the run's protocol state (client, socket, reply fields, counters of
// the protocol) and lives for one attempt; the worker keeps only what every driver shares
// (task and connection numbers, start mode, the split address, buffers, retry waits, the
// connection's state and log).
//
// Threads: registration happens on the main thread (at start-up, in tests between runs); the
// worker takes a snapshot of a driver, so a later registration never changes a running one.
// NewSession, Run and the session's destructor run on the worker thread. Another thread never
// touches a session: it asks the worker (TVoskThread::AbortClient, PostQuit), which runs the
// abort the session installed with SetClientAbort.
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
inline constexpr int32_t AnyScheme = -1;  // a registration for every scheme of the kind
}  // namespace SchemeClassValues

// How the session's run ended.
enum class TSessionEnd {
  Ended,     // finished, stopped or given up; the worker closes the attempt
  HandedOn,  // the run was handed to a new connection (a redirect to another protocol)
};

// How the worker closes an attempt after the run.
enum class TAttemptClose {
  // Gives the connection back; the task's last connection runs the download completion.
  Download,
  // The driver kept the task's running counters itself (it may take further tasks over on its
  // connection); the worker only drops the connection's key and recounts the category.
  SelfCounted,
  // The stream completion runs, then the connection is given back.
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
  virtual std::unique_ptr<TDriverSession> NewSession(TVoskThread& th) const = 0;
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

// A driver whose sessions run one function (small drivers and tests); the run ends Ended.
std::shared_ptr<const TStreamDriver> MakeFunctionDriver(TAttemptClose close, std::function<void(TVoskThread&)> run);

// A driver of one session class: Session(th) makes the session.
template <class Session>
class TSessionDriver : public TStreamDriver {
 public:
  explicit TSessionDriver(TAttemptClose close) : close_(close) {}
  TAttemptClose Close() const override { return close_; }
  std::unique_ptr<TDriverSession> NewSession(TVoskThread& th) const override { return std::make_unique<Session>(th); }

 private:
  TAttemptClose close_;
};
