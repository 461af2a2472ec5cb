/*
 * Runs one ffmpeg process per TEncoderJob and turns its progress output and exit into events.
 * SetJob stores the options, Start spawns the child and a reader thread, and that thread parses
 * the pipe, waits for the exit and posts closures to the main window's queue; ClearTasks makes
 * room for the next job. The closures hold a weak pointer to events_, so dropping or replacing
 * that object cancels those still queued. Start sets pid_, the reader zeroes it, and Stop signals
 * through it under pid_lock_.
 */
#include "convert/encoder_job.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "convert/ffmpeg_progress.h"
#include "platform/main_window_queue.h"

extern char** environ;

std::string FfmpegProgram = "ffmpeg";

namespace {

// A name with a slash is tested as a path; others are tried in each non-empty PATH folder. With
// PATH "/a:/b" the loop tries "/a", then "/b", and ends when pos is 6, past the size of 5.
bool OnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t end = p.find(':', pos);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(pos, end - pos);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// Gives -1 for a missing path or one that is not a regular file, so the caller's "> 0" test
// rejects those as well as an empty file.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

bool FfmpegAvailable() {
  // A negative answer is kept too: a program installed while this one runs is not noticed under
  // the same name.
  static std::map<std::string, bool> known;  // main thread only
  auto it = known.find(FfmpegProgram);
  if (it != known.end()) return it->second;
  bool ok = OnPath(FfmpegProgram);
  known[FfmpegProgram] = ok;
  return ok;
}

std::vector<std::string> BuildFfmpegArgv(const TInputOptions& in, const TOutputOptions& out) {
  // Order matters to ffmpeg: in.Args stand before "-i" and apply to the input, out.Args stand
  // before the output name. "-y" is needed because the output name may already exist as an empty
  // reserved file. The "file:" prefix keeps a name such as "a:b.avi" from being read as a
  // protocol.
  std::vector<std::string> argv = {FfmpegProgram, "-hide_banner", "-nostdin", "-nostats",
                                   "-loglevel", "error", "-progress", "pipe:1", "-y"};
  argv.insert(argv.end(), in.Args.begin(), in.Args.end());
  argv.push_back("-i");
  argv.push_back("file:" + in.FileName);
  argv.insert(argv.end(), out.Args.begin(), out.Args.end());
  argv.push_back("file:" + out.FileName);
  return argv;
}

TEncoderJob::TEncoderJob() = default;

TEncoderJob::~TEncoderJob() {
  // Expires the weak pointers first, so closures still queued do nothing; then the child is
  // signalled and the join waits for it to exit.
  events_.reset();
  Stop();
  JoinReader();
}

bool TEncoderJob::SetJob(const TInputOptions& in, const TOutputOptions& out, int64_t durationUs) {
  if (has_job_ || out.FileName.empty() || in.FileName.empty()) return false;
  in_ = in;
  out_ = out;
  duration_ = durationUs > 0 ? durationUs : 0;
  has_job_ = true;
  return true;
}

bool TEncoderJob::Start(Events events) {
  if (!has_job_ || pid_ > 0) return false;
  // A reader that has ended by itself is still joinable, and assigning a new thread over it would
  // terminate the program.
  JoinReader();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;

  std::vector<std::string> args = BuildFfmpegArgv(in_, out_);
  std::vector<char*> argv;
  // These pointers lead into args, which must stay alive and unchanged until the spawn has
  // returned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copy on descriptor 1 loses close-on-exec, so the child keeps just its standard output. The
  // parent closes its own write end after the spawn; otherwise the reader would not see the end of
  // the pipe.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored and blocked signals survive an exec, so both are reset; a child that inherited a
  // blocked SIGTERM would not react to Stop.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The child leads a group of its own whose id equals its pid, which is what lets Stop signal
  // -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  // The job runs one step below the program's priority: it yields to other work without being
  // starved by it on a busy machine.
  errno = 0;
  // getpriority may return -1 as a real value, so errno tells an error apart. A program at 0 gives
  // the job 1; at 19 it stays 19.
  const int own = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), std::min(own + 1, 19));
  // Must be set before the thread starts, because the reader sets it back to 0 at the end.
  pid_ = pid;
  events_ = std::make_shared<Events>(std::move(events));
  reader_ = std::thread(&TEncoderJob::Reader, this, fds[0], pid, out_.FileName, duration_,
                        std::weak_ptr<Events>(events_));
  return true;
}

void TEncoderJob::Reader(int fd, pid_t pid, std::string output, int64_t total,
                         std::weak_ptr<Events> weak) {
  TFfmpegProgressReader progress;
  std::vector<TProgressBlock> blocks;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    blocks.clear();
    progress.Feed(std::string_view(buf, static_cast<size_t>(n)), blocks);
    for (const TProgressBlock& b : blocks) {
      if (b.OutTimeUs < 0) continue;
      const int64_t cur = b.OutTimeUs;
      MainWindowQueue::Instance().PostCall([weak, cur, total] {
        if (auto e = weak.lock(); e && e->Progress) e->Progress(cur, total);
      });
    }
  }
  ::close(fd);
  // Wait for the exit without reaping, so that Stop never signals a reused id.
  siginfo_t si{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    // Zeroed before the reaping below: Stop either signals a process whose id is still reserved,
    // or sees 0 and does nothing.
    std::lock_guard<std::mutex> g(pid_lock_);
    pid_ = 0;
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && progress.SawEnd() &&
                        FileSize(output) > 0;
  MainWindowQueue::Instance().PostCall([weak, finished] {
    if (auto e = weak.lock(); e && e->Terminate) e->Terminate(finished);
  });
}

void TEncoderJob::Stop() {
  std::lock_guard<std::mutex> g(pid_lock_);
  pid_t pid = pid_.load();
  if (pid > 0) ::kill(-pid, SIGTERM);
}

void TEncoderJob::ClearTasks() {
  // A job still running is left untouched, so SetJob goes on refusing until its end.
  if (pid_ > 0) return;
  JoinReader();
  has_job_ = false;
  in_ = TInputOptions{};
  out_ = TOutputOptions{};
}

void TEncoderJob::JoinReader() {
  if (reader_.joinable()) reader_.join();
}
