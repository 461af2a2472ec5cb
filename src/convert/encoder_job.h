#pragma once
// One encoder slot: runs the installed ffmpeg as a child process with an argument vector
// (never a shell), reads its progress from a pipe on a reader thread of its own, and delivers
// the progress and end events on the main thread through the main window's queue.
//
// The job counts as finished only when ffmpeg exits with 0, its progress output ended with
// "progress=end" and the output file is not empty. Owner and events: main thread only.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/ffmpeg_options.h"

// Program run for conversions; tests may point it elsewhere.
extern std::string FfmpegProgram;
// True when FfmpegProgram can be run (looked up on PATH once per name).
bool FfmpegAvailable();

// The whole command line of a job.
std::vector<std::string> BuildFfmpegArgv(const TInputOptions& in, const TOutputOptions& out);

class TEncoderJob {
 public:
  struct Events {
    // current and total out time in microseconds (total 0 when unknown).
    std::function<void(int64_t current, int64_t total)> Progress;
    std::function<void(bool finished)> Terminate;
  };

  TEncoderJob();
  ~TEncoderJob();
  TEncoderJob(const TEncoderJob&) = delete;
  TEncoderJob& operator=(const TEncoderJob&) = delete;

  // AddTask + SetOutput: keeps the job; false when one is already held.
  bool SetJob(const TInputOptions& in, const TOutputOptions& out, int64_t durationUs);
  bool HasJob() const { return has_job_; }
  // StartTask: starts ffmpeg at a lower priority. False when it could not be started.
  bool Start(Events events);
  bool Running() const { return pid_ > 0; }
  // Stops a running job (its end event follows with finished false).
  void Stop();
  // ClearTasks: forgets the held job once it is no longer running.
  void ClearTasks();
  // Task number of the job (0 until the first).
  int32_t Tag = 0;
  const TOutputOptions& Output() const { return out_; }

 private:
  void Reader(int fd, pid_t pid, std::string output, int64_t total, std::weak_ptr<Events> weak);
  void JoinReader();

  TInputOptions in_;
  TOutputOptions out_;
  int64_t duration_ = 0;
  bool has_job_ = false;
  std::atomic<pid_t> pid_{0};
  std::mutex pid_lock_;  // Stop never signals a process that has been reaped
  std::thread reader_;
  // Events posted to the main thread check this token first, so none runs after the end.
  std::shared_ptr<Events> events_;
};
