#include "engine/part_ledger.h"

#include <algorithm>

#include "engine/merge_thread.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "tasks/task_record.h"
#include "tasks/task_status.h"
#include "tasks/temp_paths.h"

TPartRules MmshPartRules() {
  TPartRules r;
  r.LiveUnbooked = true;
  r.SettledSegmentKept = true;
  r.EmptyBeforeFull = true;
  r.LastSegmentCompletesNearEnd = true;
  return r;
}

TPartRules WmRtspPartRules() {
  TPartRules r;
  r.LastSegmentKept = true;
  r.KeptPieceRestartsCount = true;
  return r;
}

namespace {

// No longer open: complete (or running).
bool Settled(const TDownSegmentInfo& seg) { return seg.SegState != 0 && seg.SegState != 3; }

bool Keeps(const TDownSegmentInfo& seg, bool lastSegment, const TPartRules& rules) {
  if (rules.SettledSegmentKept && Settled(seg)) return true;
  const bool empty = seg.SegCurPos <= seg.SegStart;
  const bool full = seg.SegCurPos >= seg.SegEnd;
  if (rules.EmptyBeforeFull && empty) return false;
  if (full) return true;
  if (empty) return false;
  return seg.SegCurPos - seg.SegStart > ShortPieceMs || (rules.LastSegmentKept && lastSegment);
}

}  // namespace

void TSendTimeRun::Note(int64_t time) {
  if (Have && Time == time) {
    Quan += 1;
    return;
  }
  Have = true;
  Time = time;
  Quan = 1;
}

bool NewToSegment(const TDownSegmentInfo& seg, int64_t time, const TSendTimeRun& run) {
  return time >= seg.SegStart || (run.Have && run.Time == time && time == seg.SegStart - 1 && seg.SegTailQuan >= 0 &&
                                  run.Quan > seg.SegTailQuan);
}

TPieceOutcome BookPiece(DownTaskInfo& t, TDownSegmentInfo& seg, const TPartRules& rules, const TSendTimeRun* run) {
  TPieceOutcome o;
  const bool live = t.ReadStream().IsLive == 1;
  if (live && rules.LiveUnbooked) return o;
  o.Booked = true;
  if (!live) seg.SegStream.reset();
  const bool lastSegment = seg.SegEnd == t.Duration - 1;
  const bool open = !Settled(seg);
  // On demand, a pass with nothing new and nothing from the segment's start on (at most packets
  // the recording holds, sent again) leaves no piece.
  const bool nothing = !live && seg.SegCurPos < seg.SegStart && seg.SegByteQuan <= 0;
  o.Kept = !nothing && Keeps(seg, lastSegment, rules);
  // The near-end rule applies to a piece kept by its length.
  if (o.Kept && rules.LastSegmentCompletesNearEnd && open && seg.SegCurPos > seg.SegStart &&
      seg.SegCurPos < seg.SegEnd && lastSegment && seg.SegEnd - seg.SegCurPos <= ShortPieceMs) {
    seg.SegEnd = seg.SegCurPos;
    seg.SegState = 2;
    o.CompletedSegment = true;
  }
  TDownPartInfo* part = live ? nullptr : PartRecOf(t, seg.SegID);
  if (o.Kept) {
    // A piece that got no further than the last time of the piece before it holds packets of
    // that time only: it starts there. A segment never starts earlier than it did.
    if (part != nullptr) {
      part->PartStart = static_cast<int32_t>(std::min(seg.SegStart, seg.SegCurPos));
      part->PartEnd = static_cast<int32_t>(seg.SegCurPos);
    }
    seg.SegTailQuan = run != nullptr && run->Have && run->Time == seg.SegCurPos ? run->Quan : -1;
    seg.SegStart = std::max(seg.SegStart, seg.SegCurPos + 1);
    seg.SegConnNo = 0;
    if (rules.KeptPieceRestartsCount) {
      if (seg.SegState != 2) seg.SegCurPos = 0;
      seg.SegState = 0;
    } else if (seg.SegState != 2) {
      seg.SegState = 0;
    }
    seg.SegID = 0;
    seg.SegByteQuan = 0;
    return o;
  }
  if (part != nullptr) {
    part->PartDone = 1;
    DeleteFileIfExists(PartPathOf(t.LocalPath, part->PartID));
  }
  if (live) {
    t.LiveStream.reset();
    DeleteFileIfExists(TempPathOf(t.LocalPath));
  }
  // A settled segment that the pass left with nothing new stays as it is: complete where its end
  // was set. Otherwise what the discarded piece counted is recorded again.
  if (!(nothing && !open)) {
    t.BytesReceived = std::max<int64_t>(0, t.BytesReceived - seg.SegByteQuan);
    if (t.TotalSize > 0) t.Percent = static_cast<int32_t>(t.BytesReceived * 100 / t.TotalSize);
    seg.SegCurPos = 0;
    seg.SegState = 0;
  }
  seg.SegConnNo = 0;
  seg.SegID = 0;
  seg.SegByteQuan = 0;
  return o;
}

void RemoveHeaderOnlyLiveFile(const DownTaskInfo& t) {
  if (t.ReadStream().IsLive == 1 && t.ReadStream().PacketsReceived == 0) DeleteFileIfExists(TempPathOf(t.LocalPath));
}

TDownPartInfo* PartRecOf(DownTaskInfo& t, int32_t partId) {
  if (partId < 1 || partId > static_cast<int32_t>(t.PartFiles().PartRecs.size())) return nullptr;
  return &t.PartFiles().PartRecs[static_cast<size_t>(partId - 1)];
}

bool StartPartFile(DownTaskInfo& t, TDownSegmentInfo& seg, const std::string& header) {
  TDownPartInfo part;
  part.PartID = static_cast<int32_t>(t.PartFiles().PartRecs.size()) + 1;
  part.PartStart = static_cast<int32_t>(seg.SegStart);
  part.PartEnd = static_cast<int32_t>(seg.SegEnd);
  t.PartFiles().PartRecs.push_back(part);
  t.PartFiles().PartRecQuan = static_cast<int32_t>(t.PartFiles().PartRecs.size());
  t.PartFiles().PartQuan += 1;
  seg.SegID = part.PartID;
  seg.SegStream = TFileStream::Open(PartPathOf(t.LocalPath, part.PartID), TFileStream::Mode::Create);
  return seg.SegStream && (seg.SegStart != 0 || seg.SegStream->Write(header.data(), header.size()));
}

int32_t KeptParts(const DownTaskInfo& t, int32_t& lastId) {
  int32_t kept = 0;
  for (const TDownPartInfo& p : t.PartFiles().PartRecs)
    if (p.PartDone == 0) {
      kept += 1;
      lastId = p.PartID;
    }
  return kept;
}

void QueueForJoin(DownTaskInfo& t, int32_t taskNo) {
  t.State = StateValues::Merging;
  GetTaskStatusText(taskNo, t.StatusText);
  AddMergeEntry(taskNo);
}
