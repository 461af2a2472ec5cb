#include "stream/wm/wm_header_commit.h"

#include <mutex>

#include "view/main_messages.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "stream/wm/wm_session.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

void CommitFields(DownTaskInfo& t, const TAsfHeaderInfo& h, int setNo) {
  const bool a = setNo == 1;
  if (h.HaveFileFields) {
    if (h.IsLive) t.IsLive = 1;
    (a ? t.AsfPacketQuan : t.AsfPacketQuan2) = h.PacketQuan;
    (a ? t.AsfPacketSize : t.AsfPacketSize2) = static_cast<int32_t>(h.PacketSize);
    (a ? t.AsfFileID : t.AsfFileID2) = h.FileID;
    (a ? t.Duration : t.Duration2) = h.DurationMs;
    (a ? t.AsfPreroll : t.AsfPreroll2) = h.Preroll;
    (a ? t.AsfMaxBitrate : t.AsfMaxBitrate2) = h.MaxBitrate;
  }
  (a ? t.AsfAudioQuan : t.AsfAudioQuan2) += h.AudioQuan;
  (a ? t.AsfVideoQuan : t.AsfVideoQuan2) += h.VideoQuan;
  if (h.HaveBitrates) {
    (a ? t.AsfBitrates : t.AsfBitrates2) = h.Bitrates;
    (a ? t.AsfBitrateQuan : t.AsfBitrateQuan2) = static_cast<int32_t>(h.Bitrates.size());
  }
}

}  // namespace

TAsfHeaderInfo ParseAsfHeader(TWmSession& s, const uint8_t* buf, size_t len, int setNo) {
  TVoskThread& th = s.Thread;
  TAsfHeaderRequest req;
  req.SetNo = setNo;
  req.ReadFields = th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume;
  req.Stopped = [&th] { return th.GetConnState() == ConnStateValues::Stopped; };
  TAsfHeaderInfo h = ParseAsfHeaderBytes(buf, len, req);
  if (h.Error == TAsfHeaderError::NoHeader) return h;

  const bool refused = h.Error != TAsfHeaderError::None && h.Error != TAsfHeaderError::PacketCountTooLarge &&
                       h.Error != TAsfHeaderError::Stopped;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    if (h.FilePropsPos >= 0) {
      s.AsfFilePropsPos = h.FilePropsPos;
      s.AsfFileSizePos = h.FileSizePos;
      s.HaveFileProps = 1;
    }
    if (h.PacketQuanPos >= 0) s.AsfPacketQuanPos = h.PacketQuanPos;
    DownTaskInfo* t = TaskAt(th.TaskNo);
    if (t != nullptr && !refused && h.Error != TAsfHeaderError::PacketCountTooLarge) CommitFields(*t, h, setNo);
    if (refused) {
      if (SavePimDownLog* c = ConnOf(t, th.ConnNo)) c->ConnState = ConnStateValues::Error;
    }
  }
  if (h.Error == TAsfHeaderError::PacketSizeTooLarge)
    th.Log(TaskLogKind::Error, setNo == 1 ? "Packet size is too large,download cancel"
                                          : "packet size is too large,download cancel");
  else if (refused)
    th.Log(TaskLogKind::Error, "file is invalid or Corrupted");
  if (h.Error == TAsfHeaderError::PacketCountTooLarge) throw EAsfHeaderConvert();
  return h;
}
