#pragma once
// The segment ledger: bytes a connection received for its segment are counted into the segment
// and the task, and a segment they complete is handed over. The range runs on into the segment
// right after it, else takes a range nobody works on, else the back half of the largest range
// left to another connection, else the connection is done. One routine for every driver that
// fetches an object in byte ranges; TLedgerRules holds what a protocol does its own way.
//
// Counting base: SegCurPos counts bytes from SegStart; a hand-over folds them in, so a handed
// over segment's SegStart is its next byte and its SegCurPos is 0.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct DownTaskInfo;

struct TLedgerRules {
  int64_t SplitThreshold = 0;        // a range longer than this is halved, not taken whole
  bool OwnedOnly = false;            // bytes count only while the connection owns its segment
  bool FollowerOwnerMayRun = false;  // the following segment is taken even while its owner runs
  // The own segment grows over the following one, its owner stopped (else the connection moves
  // onto the following segment, its owner told to fetch again or stop).
  bool GrowIntoFollower = false;
  bool FreeRangeOpenOnly = false;      // a free range must be in state 0; it then becomes running
  bool ReleaseDoneSegment = false;     // the own segment loses its owner once its range is done
  bool PercentAfterCompletion = true;  // the block that completes a segment updates the percent
  bool TreeOnEveryBlock = false;       // every counted block marks the task tree for a refresh
};

// HTTP: the connection moves onto a following segment whatever its owner does. Ranges longer
// than minDataBlockKb KB are halved.
TLedgerRules HttpLedgerRules(int32_t minDataBlockKb);
// FTP: the own segment grows over a following segment whose owner does not run.
TLedgerRules FtpLedgerRules(int32_t minDataBlockKb);

struct TSegmentOutcome {
  bool Counted = false;    // the bytes were counted
  bool Completed = false;  // they completed the segment and a hand-over ran
  // The range runs on into the following segment: keep receiving.
  bool TookFollower = false;
  // No follower: this transfer ends, and the connection fetches a new range (start mode 3) or
  // is done (its range may have ended at the object's last byte).
  bool RangeEnded = false;
  bool NewRange = false;
  bool AtObjectEnd = false;
  // (TaskLogKind, text) for the connection's log.
  std::vector<std::pair<int32_t, std::string>> Log;
  // Connections that lost their range: for InterruptConnections.
  std::vector<int32_t> Interrupt;
  // The file refused the bytes (nothing counted), with this errno.
  bool WriteFailed = false;
  int WriteError = 0;

  // Done: no new range for the connection.
  bool Done() const { return RangeEnded && !NewRange; }
  // The transfer must stop now (a server ends one that reached the object's last byte itself).
  bool StopTransfer() const { return RangeEnded && !AtObjectEnd; }
};

// Counts n bytes received by connection connNo of task t and runs the hand-over when they
// complete its segment. Nothing is counted when the connection is not running, AppClosing is
// set or n is not positive. The caller holds DownTaskLock.
TSegmentOutcome CountSegmentBytes(DownTaskInfo& t, int32_t connNo, int64_t n, const TLedgerRules& rules);

// The next byte connection connNo writes and whether it still owns a range to write it into;
// -1 when it has none. The caller holds DownTaskLock.
int64_t SegmentWritePos(const DownTaskInfo& t, int32_t connNo);

// Wakes each connection from its retry wait, or aborts its running request. Without
// DownTaskLock.
void InterruptConnections(int32_t taskNo, const std::vector<int32_t>& conns);
