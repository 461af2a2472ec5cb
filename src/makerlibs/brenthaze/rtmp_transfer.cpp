#include "makerlibs/brenthaze/rtmp_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "makerlibs/brenthaze/buffer_pacing.h"
#include "makerlibs/brenthaze/flv_messages.h"
#include "makerlibs/brenthaze/flv_splice.h"
#include "makerlibs/brenthaze/message_reader.h"
#include "makerlibs/brenthaze/stream_intake.h"
#include "platform/capture_records.h"
#include "platform/lib_window.h"
#include "platform/maker_libraries.h"
#include "platform/temp_names.h"

namespace brenthaze {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// The percent shown while a stream arrives: whether it came whole is the program's to judge.
constexpr int64_t kMaxPercent = 98;
// Seconds a read waits while tags past a jump are held.
constexpr int kHeldRunWaitSeconds = 3;
// The log kind of a step that failed.
constexpr int32_t kLogKindFailed = 4;

// The RTMP library sends without MSG_NOSIGNAL: a peer that goes away must not end the program,
// so SIGPIPE stays blocked on this thread while the transfer runs and any it raised is dropped.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalBlock() {
    const timespec none{};
    while (sigtimedwait(&pipe_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
};

class OutputFile {
 public:
  // A file the transfer leaves empty (nothing came: a refusal, no such stream, a stop) is removed.
  ~OutputFile() {
    if (fd_ < 0) return;
    struct stat st {};
    if (fstat(fd_, &st) == 0 && st.st_size == 0) unlink(path_.c_str());
    close(fd_);
  }
  // Opens path for a new recording (emptied) or, with resume, to continue the FLV it holds,
  // cut after its last complete tag. False when it cannot be opened or holds something else.
  bool Open(const std::string& path, bool resume, FlvFileTail& tail) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, NewFileMode);
    if (fd_ < 0) return false;
    path_ = path;
    tail = FlvFileTail{};
    if (resume) {
      FlvTailScanner scanner;
      std::string chunk(kReadChunk, '\0');
      bool readable = true;
      for (;;) {
        const ssize_t n = read(fd_, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!scanner.Feed(std::string_view(chunk.data(), size_t(n)))) {
          readable = false;
          break;
        }
      }
      tail = scanner.Tail();
      if (!readable && !tail.HasHeader) return false;  // not ours to overwrite
      if (tail.Tags == 0) tail = FlvFileTail{};
    }
    if (ftruncate(fd_, off_t(tail.KeepBytes)) != 0) return false;
    return lseek(fd_, 0, SEEK_END) >= 0;
  }

  // Cuts the file back to size bytes.
  bool CutTo(uint64_t size) { return ftruncate(fd_, off_t(size)) == 0 && lseek(fd_, 0, SEEK_END) >= 0; }

  bool Append(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// The RTMP library's session, closed and freed with the object. Its first set-up also sets up
// the library's TLS state, which is not guarded: one set-up at a time.
class Session {
 public:
  Session() : r_(RTMP_Alloc()) {
    static std::mutex setUp;
    std::lock_guard<std::mutex> lock(setUp);
    if (r_ != nullptr) RTMP_Init(r_);
  }
  ~Session() {
    if (r_ == nullptr) return;
    RTMP_Close(r_);
    RTMP_Free(r_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  RTMP* get() const { return r_; }

 private:
  RTMP* r_;
};

AVal Text(const std::string& s) { return AVal{const_cast<char*>(s.data()), int(s.size())}; }

int Protocol(RtmpScheme s) {
  switch (s) {
    case RtmpScheme::Rtmpt: return RTMP_PROTOCOL_RTMPT;
    case RtmpScheme::Rtmpe: return RTMP_PROTOCOL_RTMPE;
    case RtmpScheme::Rtmp: break;
  }
  return RTMP_PROTOCOL_RTMP;
}

void SetReadTimeout(int fd, int seconds) {
  const timeval wait{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
}

enum class Connect { Connected, Failed, Stopped };

// A TCP connection to the server, given up on a stop or after the time-out.
int ConnectTcp(const RtmpRequest& req, const TransferState& st, Connect& outcome) {
  outcome = Connect::Failed;
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (inet_pton(AF_INET, req.Host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(uint16_t(req.Port));
    addrLen = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, req.Host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(uint16_t(req.Port));
    addrLen = sizeof(sockaddr_in6);
  } else {
    return -1;
  }
  const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    pollfd waits[2] = {{fd, POLLOUT, 0}, {st.StopEvent(), POLLIN, 0}};
    int n;
    do {
      n = poll(waits, st.StopEvent() >= 0 ? 2 : 1, kServerTimeoutSeconds * 1000);
    } while (n < 0 && errno == EINTR);
    if (waits[1].revents != 0 || st.StopRequested()) outcome = Connect::Stopped;
    int err = 0;
    socklen_t len = sizeof(err);
    if (outcome == Connect::Stopped || n <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
        err != 0) {
      close(fd);
      return -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SetReadTimeout(fd, kServerTimeoutSeconds);
  const timeval wait{kServerTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  outcome = Connect::Connected;
  return fd;
}

// The file's stamps against the duration, below 99: a recording stopped or ended short is never
// taken for a whole one by its percent.
void UpdatePercent(const RtmpRequest& req, TransferState& st) {
  const int64_t duration = st.DurationMs;
  if (req.Live || duration <= 0) return;
  st.Percent = int32_t(std::clamp<int64_t>(st.Stamp * 100 / duration, 0, kMaxPercent));
}

// Announces the buffer lengths BufferPacing asks for (on demand only; a live stream keeps the
// RTMP library's buffer).
class PacedBuffer {
 public:
  PacedBuffer(RTMP* r, bool onDemand) : r_(r), on_(onDemand) {
    if (on_) RTMP_SetBufferMS(r_, int(BufferPacing::kSendAheadMs));
  }
  void Follow(const StreamIntake& intake) {
    if (!on_ || !intake.MediaSeen()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      first_at_ = now;
    }
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - first_at_).count();
    const std::optional<uint32_t> next = pacing_.Next(intake.LatestServerStamp() - intake.FirstServerStamp(), elapsed);
    if (!next || ServerClosed()) return;
    RTMP_SetBufferMS(r_, int(*next));
    RTMP_UpdateBufferMS(r_);
  }

 private:
  // Nothing goes to a server that has closed its side: the reset it answers with would drop
  // what has not been read yet.
  bool ServerClosed() const {
    pollfd p{r_->m_sb.sb_socket, POLLRDHUP, 0};
    return poll(&p, 1, 0) != 0;
  }
  RTMP* r_;
  bool on_;
  BufferPacing pacing_;
  bool started_ = false;
  std::chrono::steady_clock::time_point first_at_;
};

// What junk cost goes to the task's log.
void ReportJunk(const RtmpRequest& req, const StampGate& gate, const char* outOfStep) {
  std::string text;
  if (outOfStep != nullptr)
    text = std::string("Damaged data on the connection (") + outOfStep + "): the rest of it is dropped";
  if (gate.Dropped() > 0)
    text = "Dropped " + std::to_string(gate.Dropped()) + " tags whose time stamps do not follow on (the first at " +
           std::to_string(gate.FirstDroppedStamp()) + " ms)";
  if (text.empty()) return;
  std::string rec(RecordingStatusRecordSize, '\0');
  PutRecordInt32(rec, RecordingStatusField::Kind, 1);
  PutRecordInt32(rec, RecordingStatusField::Level, kLogKindFailed);
  PutRecordInt32(rec, RecordingStatusField::Task, req.Task);
  PutRecordText(rec, RecordingStatusField::Text, text);
  PostToLibWindow(req.Window, WM_COPYDATA, CopyDataCode::RecordingStatus, 0, rec.data(), uint32_t(rec.size()));
}

}  // namespace

int32_t RunTransfer(const RtmpRequest& req, TransferState& st) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { RTMP_LogSetLevel(RTMP_LOGCRIT); });
  PipeSignalBlock pipeSignal;

  FlvFileTail tail;
  OutputFile file;
  if (!file.Open(req.OutputPath, req.Resume, tail)) return RtmpResult::OutputFailed;
  st.Size = int64_t(tail.KeepBytes);
  st.Stamp = tail.LastStamp;
  if (st.StopRequested()) return RtmpResult::Cancelled;

  const int64_t seek = !req.Live && tail.Tags > 0 ? ResumeSeekPoint(tail, req.ResumeStamp) : 0;

  Session session;
  RTMP* r = session.get();
  if (r == nullptr) return RtmpResult::TryAgain;
  AVal host = Text(req.Host), playpath = Text(req.Playpath), tcUrl = Text(req.TcUrl),
       swfUrl = Text(req.SwfUrl), pageUrl = Text(req.PageUrl), app = Text(req.App), none{nullptr, 0};
  AVal sockshost = none, auth = none, swfHash = none, flashVer = none, subscribe = none, usher = none;
  RTMP_SetupStream(r, Protocol(req.Scheme), &host, unsigned(req.Port), &sockshost, &playpath, &tcUrl,
                   &swfUrl, &pageUrl, &app, &auth, &swfHash, 0, &flashVer, &subscribe, &usher,
                   int(seek), 0, req.Live ? 1 : 0, kServerTimeoutSeconds);
  if (req.ObjectEncoding) {
    r->m_fEncoding = *req.ObjectEncoding;
    r->m_bSendEncoding = 1;
  }
  // Keeps an on-demand stream flowing on servers that pause it when the client's buffer is full.
  if (!req.Live && req.Scheme != RtmpScheme::Rtmpt) r->Link.lFlags |= RTMP_LF_BUFX;

  Connect connected;
  const int fd = ConnectTcp(req, st, connected);
  if (connected == Connect::Stopped) return RtmpResult::Cancelled;
  if (fd < 0) return RtmpResult::TryAgain;
  st.Publish(fd);
  struct Withdrawal {
    TransferState& st;
    ~Withdrawal() { st.Withdraw(); }
  } withdrawal{st};  // before the session closes the socket
  r->m_sb.sb_socket = fd;
  r->m_bSendCounter = 1;  // the server expects byte-count reports
  PacedBuffer pacing(r, !req.Live);
  MessageReader reader(r);
  if (!RTMP_Connect1(r, nullptr) || !reader.StartPlay())
    return st.StopRequested() ? RtmpResult::Cancelled : RtmpResult::TryAgain;

  StreamIntake intake(req.Live, tail, seek);
  FlvFromMessages flv;
  std::string tags;
  std::string out;
  bool writeFailed = false;
  bool shortWait = false;
  bool serverEnd = false;
  const char* outOfStep = nullptr;
  while (!st.StopRequested()) {
    const MessageReader::Outcome got = reader.Next();
    if (got == MessageReader::Outcome::ServerEnd) serverEnd = true;
    if (got == MessageReader::Outcome::OutOfStep) {
      outOfStep = reader.OutOfStepWhy();
      intake.JunkAt(reader.OutOfStepChunk());
    }
    if (got != MessageReader::Outcome::Message) break;
    const RTMPPacket& m = reader.Message();
    st.Receiving = true;
    const int64_t duration = int64_t(RTMP_GetDuration(r) * 1000.0);
    tags.clear();
    if (!flv.Take(m.m_packetType, m.m_nTimeStamp, std::string_view(m.m_body, m.m_nBodySize),
                  uint8_t(r->m_read.dataType), tags)) {
      outOfStep = "an aggregate message whose tags do not fit in it";
      intake.JunkAt(reader.FirstChunk());
      break;
    }
    out.clear();
    const bool readable = intake.Feed(tags, req.Live ? 0 : duration, out, {reader.FirstChunk(), reader.LastChunk()});
    if (!out.empty()) {
      if (!file.Append(out)) {
        writeFailed = true;
        break;
      }
      st.Size += int64_t(out.size());
    }
    st.Stamp = intake.LastStamp();
    st.DurationMs = duration;
    UpdatePercent(req, st);
    if (!readable) break;
    pacing.Follow(intake);
    // Tags past a jump wait for the run that proves it real: junk that desynchronised the
    // connection brings nothing more, and is not waited for as long as a server is.
    if (intake.Gate().Holding() != shortWait) {
      shortWait = !shortWait;
      SetReadTimeout(fd, shortWait ? kHeldRunWaitSeconds : kServerTimeoutSeconds);
    }
  }
  out.clear();
  intake.Finish(out);
  if (!writeFailed && !out.empty()) {
    if (file.Append(out)) {
      st.Size += int64_t(out.size());
      st.Stamp = intake.LastStamp();
      UpdatePercent(req, st);
    } else {
      writeFailed = true;
    }
  }
  st.Receiving = false;
  ReportJunk(req, intake.Gate(), outOfStep);
  if (intake.Damaged() && !writeFailed) {
    // Every tag the damage may have reached goes: a resume brings them again.
    const uint64_t kept = tail.KeepBytes + intake.OutputKept();
    if (!file.CutTo(kept)) writeFailed = true;
    st.Size = int64_t(kept);
    st.Stamp = intake.LastStamp();
    UpdatePercent(req, st);
  }

  if (st.StopRequested()) return RtmpResult::Cancelled;
  if (writeFailed) return RtmpResult::OutputFailed;
  if (intake.FramesSeen() == 0) return RtmpResult::TryAgain;
  // Only the server's own end of a stream that nothing broke is its end; a cut, reset, stall or
  // junk is the network's.
  return serverEnd && !intake.Broken() && !intake.Damaged() ? RtmpResult::Ended : RtmpResult::EndedEarly;
}

}  // namespace brenthaze
