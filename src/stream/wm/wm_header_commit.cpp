/*
 * Checks whether a received ASF header belongs to the stream a set already records, and writes its
 * fields to the task if it does. ParseAsfHeader parses the bytes first, then compares and commits
 * inside one WithTask call, so nothing can change the task between the two. HeaderOfRecording
 * makes the comparison alone. Both rely on the prints in g_recorded, reached through
 * OtherStreamLocked. Log lines and the exception follow after WithTask has returned.
 */
#include "stream/wm/wm_header_commit.h"

#include <map>
#include <string>
#include <utility>

#include "view/main_messages.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "stream/wm/asf_header_print.h"
#include "stream/wm/wm_session.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

// A setNo of 1 writes the first set and any other value the second. File fields and bitrates
// replace the old values, while stream counts are added. IsLive is shared by both sets and only
// ever raised here.
void CommitFields(DownTaskInfo& t, const TAsfHeaderInfo& h, int setNo) {
  const bool a = setNo == 1;
  if (h.HaveFileFields) {
    if (h.IsLive) t.Stream().IsLive = 1;
    (a ? t.Asf().AsfPacketQuan : t.Set2().AsfPacketQuan2) = h.PacketQuan;
    (a ? t.Asf().AsfPacketSize : t.Set2().AsfPacketSize2) = static_cast<int32_t>(h.PacketSize);
    (a ? t.Asf().AsfFileID : t.Set2().AsfFileID2) = h.FileID;
    (a ? t.Duration : t.Set2().Duration2) = h.DurationMs;
    (a ? t.Asf().AsfPreroll : t.Set2().AsfPreroll2) = h.Preroll;
    (a ? t.Asf().AsfMaxBitrate : t.Set2().AsfMaxBitrate2) = h.MaxBitrate;
  }
  (a ? t.Asf().AsfAudioQuan : t.Set2().AsfAudioQuan2) += h.AudioQuan;
  (a ? t.Asf().AsfVideoQuan : t.Set2().AsfVideoQuan2) += h.VideoQuan;
  if (h.HaveBitrates) {
    (a ? t.Asf().AsfBitrates : t.Set2().AsfBitrates2) = h.Bitrates;
    (a ? t.Asf().AsfBitrateQuan : t.Set2().AsfBitrateQuan2) = static_cast<int32_t>(h.Bitrates.size());
  }
}

// The header each task's set is recorded under, by TaskID and set; memory only, under
// DownTaskLock. An entry counts only while the set's committed File ID and packet size are still
// the ones it was taken with, so a task made anew under the same number starts without one.
struct TRecordedHeader {
  std::string FileID;
  int32_t PacketSize = 0;
  uint64_t Print = 0;
};
std::map<std::pair<int32_t, int>, TRecordedHeader> g_recorded;

// Returns 0 for "no print known", both without an entry and when the entry no longer fits the
// set's File ID or packet size.
uint64_t RecordedPrintLocked(const DownTaskInfo& t, int setNo) {
  const auto it = g_recorded.find({t.TaskID, setNo});
  if (it == g_recorded.end()) return 0;
  const bool a = setNo == 1;
  const TRecordedHeader& r = it->second;
  if (r.FileID != (a ? t.Asf().AsfFileID : t.Set2().AsfFileID2) || r.PacketSize != (a ? t.Asf().AsfPacketSize : t.Set2().AsfPacketSize2)) return 0;
  return r.Print;
}

// Call it after CommitFields: it copies the File ID and packet size from the task, and older
// values would make RecordedPrintLocked reject the entry later.
void KeepRecordedPrintLocked(const DownTaskInfo& t, int setNo, uint64_t print) {
  const bool a = setNo == 1;
  g_recorded[{t.TaskID, setNo}] = {a ? t.Asf().AsfFileID : t.Set2().AsfFileID2, a ? t.Asf().AsfPacketSize : t.Set2().AsfPacketSize2, print};
}

// Under DownTaskLock: true when the connection serves another stream than the set records; the
// connection is then in state 3.
bool OtherStreamLocked(const TVoskThread& th, DownTaskInfo* t, uint64_t print, int setNo) {
  if (t == nullptr) return false;
  if (MatchAsfHeader(RecordedPrintLocked(*t, setNo), print, th.StartMode == StartModeValues::Fresh) !=
      TAsfHeaderMatch::Other)
    return false;
  if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->ConnState = ConnStateValues::Error;
  return true;
}

// Where the connection finds the header's fields it rewrites later.
void KeepHeaderPositions(TWmConnection& s, const TAsfHeaderInfo& h) {
  // A negative position means the parse did not find the field; the position from an earlier
  // header then stays.
  if (h.FilePropsPos >= 0) {
    s.AsfFilePropsPos = h.FilePropsPos;
    s.AsfFileSizePos = h.FileSizePos;
    s.HaveFileProps = 1;
  }
  if (h.PacketQuanPos >= 0) s.AsfPacketQuanPos = h.PacketQuanPos;
}

}  // namespace

bool HeaderOfRecording(TWmConnection& s, const uint8_t* buf, size_t len, int setNo) {
  TVoskThread& th = s.Thread;
  TAsfHeaderRequest req;
  req.ReadFields = false;
  const TAsfHeaderInfo h = ParseAsfHeaderBytes(buf, len, req);
  const uint64_t print = AsfHeaderPrint(buf, len, h);
  // A task that is gone gives false here, so the function returns true and logs nothing.
  const bool other =
      WithTask(th.TaskNo, [&](DownTaskInfo* t) { return OtherStreamLocked(th, t, print, setNo); }).value_or(false);
  if (other) th.Log(TaskLogKind::Error, AsfOtherStreamText);
  return !other;
}

TAsfHeaderInfo ParseAsfHeader(TWmConnection& s, const uint8_t* buf, size_t len, int setNo) {
  TVoskThread& th = s.Thread;
  TAsfHeaderRequest req;
  req.SetNo = setNo;
  // An Extra connection joins a set whose fields are already committed, so it does not ask for
  // them again.
  req.ReadFields = th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume;
  req.Stopped = [&th] { return th.GetConnState() == ConnStateValues::Stopped; };
  TAsfHeaderInfo h = ParseAsfHeaderBytes(buf, len, req);
  // Without a header nothing is committed or logged and the state stays as it is; the caller
  // learns it from Error.
  if (h.Error == TAsfHeaderError::NoHeader) return h;

  // An oversized packet count and a stop are errors too, but not refusals: neither puts the
  // connection in state 3 here.
  const bool refused = h.Error != TAsfHeaderError::None && h.Error != TAsfHeaderError::PacketCountTooLarge &&
                       h.Error != TAsfHeaderError::Stopped;
  // Print 0 skips the comparison below, as a refused or stopped parse has no whole header to
  // compare. If a stopped parse stores it, it reads back as no print known.
  const uint64_t print = refused || h.Error == TAsfHeaderError::Stopped ? 0 : AsfHeaderPrint(buf, len, h);
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    // Another stream's header changes nothing: not the task, not the positions.
    if (print != 0 && OtherStreamLocked(th, t, print, setNo)) {
      h.Error = TAsfHeaderError::OtherStream;
    } else {
      KeepHeaderPositions(s, h);
      // An oversized packet count keeps the positions saved just above but commits no task field.
      if (!refused && h.Error != TAsfHeaderError::PacketCountTooLarge) {
        CommitFields(*t, h, setNo);
        if (req.ReadFields && h.HaveFileFields) KeepRecordedPrintLocked(*t, setNo, print);
      }
      if (refused) {
        if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->ConnState = ConnStateValues::Error;
      }
    }
  });
  // With the task gone the lambda's work was not done, yet the connection still gets its
  // positions.
  if (!known) KeepHeaderPositions(s, h);
  if (h.Error == TAsfHeaderError::OtherStream)
    th.Log(TaskLogKind::Error, AsfOtherStreamText);
  else if (h.Error == TAsfHeaderError::PacketSizeTooLarge)
    th.Log(TaskLogKind::Error, setNo == 1 ? "Packet size is too large,download cancel"
                                          : "packet size is too large,download cancel");
  else if (refused)
    th.Log(TaskLogKind::Error, "file is invalid or Corrupted");
  // Thrown last, after the positions are stored and the lock is released. OnMmsRtspStreamData
  // catches what escapes a phase handler, logs its text and drops the held bytes.
  if (h.Error == TAsfHeaderError::PacketCountTooLarge) throw EAsfHeaderConvert();
  return h;
}
