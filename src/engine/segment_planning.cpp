/*
 * Shares a download out among connections by keeping a table of ranges inside the task record. The
 * planners hand existing ranges to connections, halve a long one for each further connection, and
 * for HTTP and MMS extend the temporary file when no range is long enough. AdvanceSegment and
 * CompactBlockTable fold progress back into the range starts, and this has to happen before
 * planning, because planning zeroes SegCurPos. StartPlannedConnections then posts a start message
 * for the owners of the later ranges. Segment and connection numbers count from 1, with 0 meaning
 * none.
 */
#include "engine/segment_planning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/task_log.h"
#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "platform/path_policy.h"
#include "platform/temp_names.h"
#include "tasks/language_texts.h"
#include "tasks/system_helpers.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "view/main_messages.h"

namespace {

constexpr int32_t MaxMmsConnections = 20;
constexpr int64_t StreamSplitUnits = 30000;  // 30 s of a time range

// The fields of one segment set (A or B) of a task.
struct TSegmentSet {
  // These pointers lead into the task record and own nothing, so each function builds its set
  // inside its WithTask callback and does not keep it afterwards.
  std::vector<TDownSegmentInfo>* Segs = nullptr;
  int32_t* Quan = nullptr;
  int64_t* TotalSize = nullptr;
  int64_t* FileAllocSize = nullptr;
  uint32_t* PacketQuan = nullptr;
  int32_t* PacketSize = nullptr;
  std::string* LocalPath = nullptr;

  // The stored count and the vector can disagree, so the count is limited to 0..size: a count of 5
  // over 3 entries gives 3, and -1 gives 0.
  int32_t Count() const {
    int32_t n = static_cast<int32_t>(Segs->size());
    return *Quan < n ? (*Quan < 0 ? 0 : *Quan) : n;
  }
  // There is no range check: segNo must lie in 1..Count(). The reference is lost when Append makes
  // the vector reallocate.
  TDownSegmentInfo& At(int32_t segNo) { return (*Segs)[static_cast<size_t>(segNo - 1)]; }
  // Appends a zeroed segment; returns its 1-based number.
  int32_t Append() {
    // Entries beyond the stored count are cut off first, so the new segment lands directly after
    // the last counted one.
    Segs->resize(static_cast<size_t>(Count()));
    Segs->emplace_back();
    *Quan = static_cast<int32_t>(Segs->size());
    return *Quan;
  }
};

// The initialisers are matched to the fields by position. TotalSize and FileAllocSize have the
// same pointer type, so swapping them would still compile.
TSegmentSet SetA(DownTaskInfo& t) {
  return {&t.Segments.Edit(), &t.SegmentQuan, &t.TotalSize, &t.FileAllocSize,
          &t.Asf().AsfPacketQuan, &t.Asf().AsfPacketSize, &t.LocalPath};
}

TSegmentSet SetB(DownTaskInfo& t) {
  return {&t.Set2().Segments2, &t.Set2().SegmentQuan2, &t.Set2().TotalSize2, &t.Set2().FileAllocSize2,
          &t.Set2().AsfPacketQuan2, &t.Set2().AsfPacketSize2, &t.Set2().LocalPath2};
}

// The set that StreamSetNo selects; false for any other value.
bool SelectedSet(DownTaskInfo& t, TSegmentSet& set) {
  if (t.StreamSetNo == 1) {
    set = SetA(t);
    return true;
  }
  if (t.StreamSetNo == 2) {
    set = SetB(t);
    return true;
  }
  return false;
}

// Returns nullptr for a connection number outside the list, which turns SetSegmentNo and
// SetConnState into no-ops for such a number.
SavePimDownLog* Conn(DownTaskInfo& t, int32_t connNo) {
  if (connNo < 1 || connNo > static_cast<int32_t>(t.PimDownLogs.size())) return nullptr;
  return &t.PimDownLogs[static_cast<size_t>(connNo - 1)];
}

void SetSegmentNo(DownTaskInfo& t, int32_t connNo, int32_t segNo) {
  if (SavePimDownLog* c = Conn(t, connNo)) c->SegmentNo = segNo;
}

void SetConnState(DownTaskInfo& t, int32_t connNo, int32_t state) {
  if (SavePimDownLog* c = Conn(t, connNo)) c->ConnState = state;
}

// Smallest range in bytes that is still split.
int64_t MinSplitBytes(const TRunOptions& o) { return static_cast<int64_t>(o.MinDataBlock) * 1024; }

// Existing segment i goes to connection i.
void GiveExisting(DownTaskInfo& t, TSegmentSet& set, int32_t i) {
  // Progress still held in SegCurPos is discarded here, not added to SegStart; fold it in
  // beforehand or those units are fetched again.
  set.At(i).SegConnNo = i;
  set.At(i).SegCurPos = 0;
  SetSegmentNo(t, i, i);
}

// Halves segment e: the owner keeps the first R div 2 units, a new segment for connection i
// gets the rest. Returns the new segment's number.
int32_t SplitSegment(TSegmentSet& set, int32_t e, int32_t i) {
  // Both ends are read before Append, which may move the table. Bytes 0..999 become 0..499 for the
  // owner and 500..999 for connection i; with an odd length such as 0..4 the owner keeps 0..1 and
  // the new segment gets 2..4. The range needs at least two units for both parts to hold
  // something.
  const int64_t start = set.At(e).SegStart;
  const int64_t end = set.At(e).SegEnd;
  const int64_t half = (end - start + 1) / 2;
  int32_t n = set.Append();
  TDownSegmentInfo& seg = set.At(n);
  seg.SegStart = start + half;
  seg.SegEnd = end;
  seg.SegConnNo = i;
  seg.SegCurPos = 0;
  set.At(e).SegEnd = seg.SegStart - 1;
  return n;
}

// Keeps the trailing separator, so a file directly under the root still yields the root. A bare
// file name yields an empty string, which callers treat as the current folder.
std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind(PathPolicy::Separator);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool SizeFile(const std::string& path, int64_t size, bool keepContent) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keepContent ? 0 : O_TRUNC);
  int fd = open(path.c_str(), flags, NewFileMode);
  if (fd < 0) return false;
  bool ok = true;
  struct stat st {};
  if (fstat(fd, &st) != 0) ok = false;
  // The file only ever grows here. One that is already larger, possible only with keepContent, is
  // left as it is.
  if (ok && st.st_size < size) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) ok = false;
    // Reserve the blocks where the file system can; a sparse file is the fallback.
    if (ok) {
      // posix_fallocate returns its error code instead of setting errno. When it is unsupported,
      // the size set by ftruncate already stands; other errors, such as a full disk, fail the
      // call.
      int r = posix_fallocate(fd, 0, static_cast<off_t>(size));
      if (r != 0 && r != EOPNOTSUPP && r != EINVAL) ok = false;
    }
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

// The longest segment of set whose bytes (its length in units of unitBytes) exceed minBytes; 0
// for none.
int32_t LongestSplittable(TSegmentSet& set, int64_t unitBytes, int64_t minBytes) {
  // Both comparisons are strict: a range of exactly minBytes is not split, and the first of
  // equally long ranges wins. With a minimum of 65,536 bytes, 50 packets of 1,460 bytes (73,000)
  // qualify, while 44 (64,240) do not.
  int32_t best = 0;
  int64_t bestLen = 0;
  for (int32_t s = 1; s <= set.Count(); ++s) {
    const int64_t r = set.At(s).SegEnd - set.At(s).SegStart + 1;
    if (r * unitBytes > minBytes && r > bestLen) {
      best = s;
      bestLen = r;
    }
  }
  return best;
}

}  // namespace

void PlanHttpSegments(int32_t taskNo, int32_t callerConnNo, int32_t count, const TRunOptions& o) {
  WithTask(taskNo, [&](DownTaskInfo* t) {
    TSegmentSet set = SetA(*t);
    for (int32_t i = 1; i <= count; ++i) {
      if (i <= set.Count()) {
        GiveExisting(*t, set, i);
        continue;
      }
      // The unit is one byte here, so range length and minimum compare directly.
      const int32_t best = LongestSplittable(set, 1, MinSplitBytes(o));
      if (best > 0) {
        SplitSegment(set, best, i);
        // Each pass that gets this far has added exactly one segment per connection, so the new
        // segment's number equals i.
        SetSegmentNo(*t, i, i);
        continue;
      }
      // Nothing to split: grow the file when the object is larger than it.
      const TTaskStreamPart& clip = t->ReadStream();
      // A nonzero ClipStart means only a part of the object is wanted, and its inclusive length
      // replaces the total size.
      int64_t wanted = clip.ClipStart != 0 ? clip.ClipEnd - clip.ClipStart + 1 : t->TotalSize;
      if (t->FileAllocSize >= wanted) break;
      int64_t expected = GetExpectedTaskSize(taskNo);
      if (expected <= 0) break;
      // The file is extended before the table is touched, so a failure leaves no range without
      // file space behind it. Passing true for keepContent preserves the bytes already written.
      if (!PrepareLocalFile(taskNo, callerConnNo, TempPathOf(t->LocalPath), t->FileAllocSize + expected, o, true)) {
        SetConnState(*t, callerConnNo, ConnStateValues::Error);
        return;
      }
      int32_t n = set.Append();
      TDownSegmentInfo& seg = set.At(n);
      // The new range starts where the allocated file ended: with nothing allocated and 1,000
      // bytes expected it is 0..999, and FileAllocSize becomes 1,000.
      seg.SegStart = t->FileAllocSize;
      seg.SegEnd = t->FileAllocSize + expected - 1;
      seg.SegConnNo = i;
      SetSegmentNo(*t, i, n);
      t->FileAllocSize += expected;
      // At most one extension happens per call; connections after i get no range from this pass.
      break;
    }
    TaskTreeDirty = true;
  });
}

void PlanMmsSegments(int32_t taskNo, int32_t callerConnNo, int32_t count, const TRunOptions& o) {
  WithTask(taskNo, [&](DownTaskInfo* t) {
    TSegmentSet set;
    if (!SelectedSet(*t, set)) return;
    for (int32_t i = 1; i <= count; ++i) {
      // The ranges planned for the first 20 connections stay in the table when this limit stops
      // the loop.
      if (i > MaxMmsConnections) {
        SetConnState(*t, callerConnNo, ConnStateValues::Error);
        MainWindowQueue::Instance().PostMessage(WM_QUITTHREADSOCKET, taskNo, callerConnNo);
        return;
      }
      if (i <= set.Count()) {
        GiveExisting(*t, set, i);
        continue;
      }
      const int64_t packetSize = *set.PacketSize;
      const int32_t best = packetSize > 0 ? LongestSplittable(set, packetSize, MinSplitBytes(o)) : 0;
      if (best > 0) {
        SplitSegment(set, best, i);
        SetSegmentNo(*t, i, i);
        continue;
      }
      // Without a packet size, bytes cannot be turned into packet numbers, and the divisions below
      // would divide by zero.
      if (packetSize <= 0) continue;
      if (static_cast<int64_t>(*set.PacketQuan) * packetSize <= *set.FileAllocSize) continue;
      int64_t expected = GetExpectedTaskSize(taskNo);
      if (expected <= 0) continue;
      if (!PrepareLocalFile(taskNo, callerConnNo, TempPathOf(*set.LocalPath), *set.FileAllocSize + expected, o, true)) {
        SetConnState(*t, callerConnNo, ConnStateValues::Error);
        return;
      }
      int32_t n = set.Append();
      TDownSegmentInfo& seg = set.At(n);
      // Converts the byte extension into packet numbers: nothing allocated, 80,000 bytes expected
      // and packets of 1,000 bytes give 0..79. Unlike the HTTP plan, the loop goes on, so the next
      // connection can halve this range.
      seg.SegStart = *set.FileAllocSize / packetSize;
      seg.SegEnd = (*set.FileAllocSize + expected) / packetSize - 1;
      seg.SegConnNo = i;
      SetSegmentNo(*t, i, n);
      *set.FileAllocSize += expected;
    }
    TaskTreeDirty = true;
  });
}

int32_t PickSplittableSegment(int32_t taskNo) {
  const std::optional<int32_t> picked = WithTask(taskNo, [&](DownTaskInfo* t) {
    TSegmentSet set = SetA(*t);
    // The first pass takes the first idle range without an owner, in table order. The test uses
    // end minus start, so 0..30000 is too short and 0..30001 qualifies.
    for (int32_t s = 1; s <= set.Count(); ++s) {
      const TDownSegmentInfo& seg = set.At(s);
      if (seg.SegState == 0 && seg.SegConnNo == 0 && seg.SegEnd - seg.SegStart > StreamSplitUnits)
        return s;
    }
    // No unowned range qualified, so look for the longest one that can be halved; on a tie the
    // earlier one wins.
    int32_t best = 0;
    int64_t bestLen = 0;
    for (int32_t s = 1; s <= set.Count(); ++s) {
      const TDownSegmentInfo& seg = set.At(s);
      if (seg.SegState != 0 || seg.SegEnd - seg.SegStart <= StreamSplitUnits) continue;
      int64_t r = seg.SegEnd - seg.SegStart + 1;
      if (r > bestLen) {
        best = s;
        bestLen = r;
      }
    }
    return best;
  });
  return picked.value_or(0);
}

void PlanStreamSegments(int32_t taskNo, int32_t count) {
  WithTask(taskNo, [&](DownTaskInfo* t) {
    TSegmentSet set = SetA(*t);
    for (int32_t i = 1; i <= count; ++i) {
      if (i <= set.Count()) {
        GiveExisting(*t, set, i);
        continue;
      }
      int32_t a = PickSplittableSegment(taskNo);
      // The table will not change after this, so further passes could find nothing either.
      if (a == 0) break;
      if (set.At(a).SegConnNo == 0) {
        set.At(a).SegConnNo = i;
        set.At(a).SegCurPos = 0;
        SetSegmentNo(*t, i, a);
        continue;
      }
      int32_t n = SplitSegment(set, a, i);
      SetSegmentNo(*t, i, n);
      // Splitting leaves the owner's start unchanged, so it still identifies the owner's part
      // record, whose end must follow the shortened range. Splitting 0..59999 moves that end to
      // 29999.
      const int64_t aStart = set.At(a).SegStart;
      for (TDownPartInfo& part : t->PartFiles().PartRecs) {
        if (part.PartStart == static_cast<int32_t>(aStart)) {
          part.PartEnd = static_cast<int32_t>(set.At(a).SegEnd);
          break;
        }
      }
    }
    TaskTreeDirty = true;
  });
}

void AdvanceSegment(int32_t taskNo, int32_t index) {
  WithTask(taskNo, [&](DownTaskInfo* t) {
    TSegmentSet set;
    if (!SelectedSet(*t, set)) return;
    if (index < 0 || index >= set.Count()) return;
    TDownSegmentInfo& seg = set.At(index + 1);
    // What the progress field means depends on the protocol. For HTTP and FTP, SegCurPos is an
    // offset: start 1000 and position 200 give 1200. For MMS a packet count is added. For RTSP and
    // PNM, SegCurPos is itself a position on the time line and replaces the start. Zeroing the
    // field keeps a second call from applying it twice.
    switch (t->ConfirmedProtocol) {
      case ProtocolValues::Http:
      case ProtocolValues::Ftp:
        if (seg.SegCurPos > 0) {
          seg.SegStart += seg.SegCurPos;
          seg.SegCurPos = 0;
        }
        break;
      case ProtocolValues::Mms:
        if (seg.SegPacketQuan >= 1) {
          seg.SegStart += seg.SegPacketQuan;
          seg.SegPacketQuan = 0;
        }
        break;
      case ProtocolValues::Rtsp:
      case ProtocolValues::Pnm:
        if (seg.SegCurPos > 0) {
          seg.SegStart = seg.SegCurPos;
          seg.SegCurPos = 0;
        }
        break;
      default:
        break;
    }
  });
}

// Yields 0 when neither a zip entry nor stream set 1 or 2 applies, and the planners then do not
// extend the file. Clip ends are inclusive: 500..1499 is 1,000 bytes.
int64_t GetExpectedTaskSize(int32_t taskNo) {
  const std::optional<int64_t> size = WithTask(taskNo, [&](DownTaskInfo* t) -> int64_t {
    if (!t->Login().ZipEntryName.empty()) return t->ReadStream().ClipEnd - t->ReadStream().ClipStart + 1;
    if (t->StreamSetNo == 1) return t->TotalSize;
    if (t->StreamSetNo == 2) return t->Set2().TotalSize2;
    return 0;
  });
  return size.value_or(0);
}

bool PrepareLocalFile(int32_t taskNo, int32_t connNo, const std::string& path, int64_t size, const TRunOptions& o,
                      bool keepContent) {
  if (sqtext::TrimOf(path, " \t").empty() || size <= 0) return false;
  const std::string folder = FolderOf(path);
  if (!folder.empty() && !ForceFolderPath(folder)) return false;
  // Held over both the space check and the sizing, so that two calls cannot count the same free
  // space. The planners call this from inside WithTask, so the lock must allow the same thread to
  // take it again.
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  int64_t have = 0;
  if (keepContent) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) have = static_cast<int64_t>(st.st_size);
  }
  // Only the growth needs room: extending a 300 MB file to 500 MB asks for 200 MB. Without
  // keepContent the full size is asked for, even if an old file is about to be replaced.
  if (!HasFreeSpaceFor(path, size - have, o)) {
    EmitTaskLogLine(taskNo - 1, connNo > 0 ? connNo - 1 : 0, TaskLogKind::Error, TxtConnDiskSpaceIsNotEnoughAnd);
    return false;
  }
  return SizeFile(path, size, keepContent);
}

bool HasFreeSpaceFor(const std::string& path, int64_t bytes, const TRunOptions& o) {
  if (o.Canceldiskspacemonitor) return true;
  const std::string folder = FolderOf(path);
  // The file system the file goes to; the save folder's own, not a guessed drive.
  return GetFreeDiskSpace(folder.empty() ? std::string(".") : folder) >= bytes;
}

void CompactBlockTable(int32_t taskNo) {
  if (taskNo < 1) return;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    TSegmentSet set;
    if (!SelectedSet(*t, set)) return;
    const uint8_t proto = t->ConfirmedProtocol;
    const bool bytes = proto == ProtocolValues::Http || proto == ProtocolValues::Ftp;
    const bool packets = proto == ProtocolValues::Mms;
    const bool times = proto == ProtocolValues::Rtsp || proto == ProtocolValues::Pnm;
    // With no known protocol the units are unknown too, so the table stays untouched.
    if (!bytes && !packets && !times) return;
    std::vector<TDownSegmentInfo> kept;
    for (int32_t s = 1; s <= set.Count(); ++s) {
      TDownSegmentInfo seg = set.At(s);
      if (bytes) {
        // Ends are inclusive, so 0..999 with 1,000 bytes done is complete and dropped, while 400
        // bytes done leaves 400..999.
        if (seg.SegStart + seg.SegCurPos > seg.SegEnd) continue;
        seg.SegStart += seg.SegCurPos;
        seg.SegCurPos = 0;
      } else if (packets) {
        if (seg.SegState == 2 || seg.SegStart + seg.SegPacketQuan > seg.SegEnd) continue;
        seg.SegStart += seg.SegPacketQuan;
        seg.SegPacketQuan = 0;
        seg.SegByteQuan = 0;
        seg.SegPacketLen = 0;
      } else {
        // A time range is judged by SegStart alone; progress in SegCurPos counts here only after
        // AdvanceSegment has folded it in.
        if (seg.SegState == 2 || seg.SegStart > seg.SegEnd) continue;
        seg.SegPacketQuan = 0;
      }
      seg.SegConnNo = 0;
      seg.SegState = 0;
      kept.push_back(std::move(seg));
    }
    *set.Segs = std::move(kept);
    *set.Quan = static_cast<int32_t>(set.Segs->size());
  });
}

int32_t StartPlannedConnections(int32_t taskNo) {
  std::vector<int32_t> conns;
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    TSegmentSet set = SetA(*t);
    for (int32_t s = 2; s <= set.Count(); ++s)
      if (set.At(s).SegEnd > 0 && set.At(s).SegConnNo > 0) conns.push_back(set.At(s).SegConnNo);
  });
  if (!known) return 0;
  // The numbers were collected inside WithTask, and the messages are posted after it returns.
  for (int32_t c : conns)
    MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, taskNo,
                                            EncodeConnStart(c, StartModeValues::Extra));
  return static_cast<int32_t>(conns.size());
}
