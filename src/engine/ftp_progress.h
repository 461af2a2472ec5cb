#pragma once
// Progress of one FTP connection: each data block is counted into the connection's segment and
// the task, and a completed segment is handed over: it runs on into the following segment that
// has not started, takes a range nobody works on, takes half of the largest range left in
// another connection's segment, or finishes. Everything here runs under DownTaskLock, so the
// segments and connection states of the other connections change only under that lock.
#include <cstdint>
#include <string>
#include <vector>

struct TFtpProgressOutcome {
  bool Counted = false;      // the block was counted (the connection was running)
  bool Completed = false;    // the block completed the segment (a hand-over ran)
  bool AbortClient = false;  // the connection's transfer must stop now
  bool Restart = false;      // it restarts at a new range (ReConnFlag 1, start mode 3)
  bool Finished = false;     // its part is done
  bool AtObjectEnd = false;  // ... and its segment ended at the object's last byte
  std::vector<std::pair<int32_t, std::string>> Logs;  // (kind, text) for the connection's log
};

// Counts n bytes just written by connection connNo of the task and runs the hand-over when they
// complete its segment. Nothing is counted when the connection's state is not 1 (running), when
// AppClosing is set or n is not positive. Takes DownTaskLock; other connections that lose their
// range are stopped through their threads.
TFtpProgressOutcome CountFtpBlock(int32_t taskNo, int32_t connNo, int64_t n);

// True when every segment of the task's set A is complete (or empty) and the object's size is
// known. The caller holds DownTaskLock or owns the task.
struct DownTaskInfo;
bool AllFtpSegmentsComplete(const DownTaskInfo& t);
