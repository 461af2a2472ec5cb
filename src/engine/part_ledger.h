#pragma once
// The part ledger: the pieces of a recording cut by time. Segments count milliseconds of the
// stream; each stretch one connection records without a break goes into a part file of its own
// (PartPathOf) with a record in the task's PartRecs. After each pass the piece is kept, and its
// segment goes on behind it, or discarded, and that stretch is recorded again. One routine for
// every time-cut recording; TPartRules holds what a protocol does its own way.
#include <cstdint>
#include <string>

struct DownTaskInfo;
struct TDownPartInfo;
struct TDownSegmentInfo;

// A piece not longer than this is discarded, and a segment left with no more than this to its
// end counts as complete (ms).
inline constexpr int64_t ShortPieceMs = 5000;

struct TPartRules {
  // A live recording is not booked: its one file goes on with the next pass.
  bool LiveUnbooked = false;
  // A segment that is no longer open (state other than 0 and 3) keeps its piece.
  bool SettledSegmentKept = false;
  // A piece that did not get past its start is discarded even where its segment is empty.
  bool EmptyBeforeFull = false;
  // Any piece of the task's last segment is kept.
  bool LastSegmentKept = false;
  // A kept piece of the last segment with no more than ShortPieceMs to go completes it.
  bool LastSegmentCompletesNearEnd = false;
  // A kept piece leaves its segment open with the count from 0, unless complete (else the
  // position stays and a complete segment stays complete).
  bool KeptPieceRestartsCount = false;
};

// MMS over HTTP and RTSP of Windows Media.
TPartRules MmshPartRules();
TPartRules WmRtspPartRules();

struct TPieceOutcome {
  bool Booked = false;  // the rules booked the pass (not a live one left alone)
  bool Kept = false;    // the piece stays; else its part file is gone and its bytes given back
  // The piece completed the segment: the connection is finished.
  bool CompletedSegment = false;
};

// The packets of a pass sent at its latest time so far. A segment that goes on behind a kept
// piece is asked from that piece's last time and gets the packets of that time again: the piece
// holds the first TDownSegmentInfo::SegTailQuan of them.
struct TSendTimeRun {
  bool Have = false;
  int64_t Time = 0;
  int32_t Quan = 0;  // packets of the pass sent at Time
  // Counts a packet sent at time.
  void Note(int64_t time);
};

// Whether a packet sent at time (the last one noted in run) is new to the recording: sent at or
// after the segment's start, or sent at the last time of the piece kept before it beyond the
// packets that piece holds of that time.
bool NewToSegment(const TDownSegmentInfo& seg, int64_t time, const TSendTimeRun& run);

// Books what the pass of segment seg recorded: a kept piece goes into its part record and the
// segment starts behind it; a discarded one loses its part file (a live one the temporary file)
// and what it counted. The segment's part file is closed. With run (the pass's packets at its
// latest time), a kept piece notes how many packets it holds of its last time (SegTailQuan;
// -1 when not known). The caller holds DownTaskLock.
// A part never ends before it starts, and a segment's start never moves back. On demand, a pass
// that brought nothing new and nothing from the segment's start on (SegCurPos before SegStart,
// SegByteQuan 0) leaves no piece whatever the rules: its part file goes, and a settled segment
// (complete) stays as it is, an open one as a discarded piece leaves it. A kept piece that got no
// further than the last time of the piece before it (SegStart - 1, packets of that time beyond
// those that piece held) starts at that time.
TPieceOutcome BookPiece(DownTaskInfo& t, TDownSegmentInfo& seg, const TPartRules& rules,
                        const TSendTimeRun* run = nullptr);

// A live recording that got no packet holds its header alone: its temporary file goes, so the
// run leaves no file. Any other recording's file stays. The caller holds DownTaskLock.
void RemoveHeaderOnlyLiveFile(const DownTaskInfo& t);

// The part record partId (1-based); nullptr when there is none.
TDownPartInfo* PartRecOf(DownTaskInfo& t, int32_t partId);

// Adds the next part record for the segment, names the segment after it and creates the
// part's file; a part that starts at 0 begins with the stream's header, whichever connection
// records it. False when the file cannot be made or the header not written. The caller holds
// DownTaskLock.
bool StartPartFile(DownTaskInfo& t, TDownSegmentInfo& seg, const std::string& header);

// The parts not dropped or joined away; lastId is the id of the last of them.
int32_t KeptParts(const DownTaskInfo& t, int32_t& lastId);

// A recording in several parts waits for its join: state 10 with its status text, and a merge
// queue entry (AddMergeEntry). The caller holds DownTaskLock and then runs the join (FinishTask).
void QueueForJoin(DownTaskInfo& t, int32_t taskNo);
