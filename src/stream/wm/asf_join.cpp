#include "stream/wm/asf_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/task_log.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/asf_packet_layout.h"
#include "stream/wm/wm_completion.h"
#include "tasks/language_texts.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"

namespace {

constexpr int64_t DataObjectHead = 50;
// Packets of one send time at the end of the output that a part's packets are compared with.
constexpr int64_t SeamLookBack = 501;
// Bytes copied in one step (the stop flag is looked at between steps).
constexpr int64_t CopyStep = 8 << 20;
// Bytes read at once where packets are looked at or copied through memory.
constexpr size_t ReadBatch = 1 << 20;

const char* const TxtCanNotFindFile = "can not find File ";

// A part file opened for reading.
class TPartFile {
 public:
  explicit TPartFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~TPartFile() {
    if (fd_ >= 0) close(fd_);
  }
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  int64_t Size() const {
    struct stat st {};
    return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  // Reads exactly len bytes at pos.
  bool ReadAt(int64_t pos, void* buf, size_t len) const {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
      const ssize_t n = pread(fd_, p, len, static_cast<off_t>(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      pos += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

bool IsDataPacket(const uint8_t* p) { return p[0] == 0x82 && p[1] == 0x00 && p[2] == 0x00; }

// The join's own padding: 0x82 and zeros.
bool IsPaddingPacket(const uint8_t* p, size_t ps) {
  if (p[0] != 0x82) return false;
  for (size_t i = 1; i < ps; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Every packet size the join takes holds the send time (it lies within the first 21 bytes).
uint32_t SendTimeOf(const uint8_t* p) { return ReadLe32(p + AsfPacketLayoutOf(p[3]).SendTimePos); }

class TJoiner {
 public:
  explicit TJoiner(const TAsfJoinRequest& r) : req_(r), ps_(r.PacketSize) {}

  TAsfJoinResult Run() {
    if (ps_ < AsfMinPacketSize || ps_ > AsfMaxPacketSize)
      return Fail(TAsfJoinStatus::BadPacketSize, "packet size " + std::to_string(ps_) + " cannot be joined");
    std::vector<TDownPartInfo> list;
    for (const TDownPartInfo& p : req_.Parts)
      if (p.PartDone == 0) list.push_back(p);
    // Start order; equal starts keep their record order.
    std::stable_sort(list.begin(), list.end(),
                     [](const TDownPartInfo& a, const TDownPartInfo& b) { return a.PartStart < b.PartStart; });
    if (list.empty()) return Fail(TAsfJoinStatus::NoPart, "no part to join");
    packet_.resize(ps_);

    // Everything that can be known before the first byte is written.
    if (!AllPartsThere(list) || !NoGap(list)) return Restore();
    // Batches of whole packets, as large as the largest part needs, at least two packets.
    const int64_t need = std::min<int64_t>(largest_, ReadBatch) / ps_ + 1;
    batch_.resize(static_cast<size_t>(std::max<int64_t>(need, 2)) * ps_);
    if (!OpenHead(list[0])) return Restore();
    Joined(1);
    for (size_t i = 1; i < list.size(); ++i) {
      const std::string path = PartPath(list[i]);
      if (!AppendPart(path)) return Restore();
      res_.LaterParts.push_back(path);
      Joined(static_cast<int32_t>(i) + 1);
    }
    if (!Pad()) return Restore();
    if (!out_->SetSize(end_) || !FinishAsfFile(*out_, -1)) {
      SetFail(TAsfJoinStatus::IoError, "cannot write " + res_.OutputPath);
      return Restore();
    }
    res_.Status = TAsfJoinStatus::Joined;
    res_.Packets = static_cast<uint64_t>((end_ - hs_) / ps_);
    res_.Output = out_;
    return res_;
  }

 private:
  std::string PartPath(const TDownPartInfo& p) const { return PartPathOf(req_.LocalPath, p.PartID); }

  void Log(const std::string& line) const {
    if (req_.OnLog) req_.OnLog(line);
  }
  void Joined(int32_t n) {
    res_.PartsJoined = n;
    if (req_.OnPartJoined) req_.OnPartJoined(n);
  }
  void SetFail(TAsfJoinStatus status, const std::string& text) {
    res_.Status = status;
    res_.Text = text;
  }
  bool Stopped() {
    if (req_.Stop == nullptr || !req_.Stop->load()) return false;
    SetFail(TAsfJoinStatus::Stopped, "the join was stopped");
    return true;
  }
  TAsfJoinResult Fail(TAsfJoinStatus status, const std::string& text) {
    SetFail(status, text);
    return res_;
  }
  bool Missing(const std::string& path) {
    Log(TxtCanNotFindFile + path);
    SetFail(TAsfJoinStatus::PartMissing, TxtCanNotFindFile + path);
    return false;
  }

  // Every listed part file exists, and each later part begins with a data packet.
  bool AllPartsThere(const std::vector<TDownPartInfo>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string path = PartPath(list[i]);
      if (!PathExists(path)) return Missing(path);
      TPartFile in(path);
      const int64_t size = in.IsOpen() ? in.Size() : -1;
      if (size < 0) {
        SetFail(TAsfJoinStatus::IoError, "cannot open " + path);
        return false;
      }
      largest_ = std::max(largest_, size);
      // The head's packets are counted behind its header (OpenHead).
      if (i > 0 && !HoldsItsRecord(list[i], size / ps_, path)) return false;
      if (i == 0 || size < static_cast<int64_t>(ps_)) continue;
      if (!in.ReadAt(0, packet_.data(), ps_)) {
        SetFail(TAsfJoinStatus::IoError, "cannot read " + path);
        return false;
      }
      if (!IsDataPacket(packet_.data())) {
        SetFail(TAsfJoinStatus::NotAPacket, "no data packet at the start of " + path);
        return false;
      }
    }
    return true;
  }

  // A part file that lost packets its record counts (cut short on disk) has a hole the join
  // cannot fill.
  bool HoldsItsRecord(const TDownPartInfo& part, int64_t packets, const std::string& path) {
    if (packets >= part.PartPacketQuan) return true;
    const std::string text = path + " holds " + std::to_string(packets) + " of the " +
                             std::to_string(part.PartPacketQuan) + " packets recorded into it";
    Log(text);
    SetFail(TAsfJoinStatus::PartShort, text);
    return false;
  }

  // The parts, in start order, must each begin where those before them reached.
  bool NoGap(const std::vector<TDownPartInfo>& list) {
    int64_t reached = list[0].PartEnd;
    for (size_t i = 1; i < list.size(); ++i) {
      if (list[i].PartStart > reached + 1) {
        const std::string text = "no part holds the stream from " + std::to_string(reached + 1) + " to " +
                                 std::to_string(static_cast<int64_t>(list[i].PartStart) - 1);
        Log(text);
        SetFail(TAsfJoinStatus::PartGap, text);
        return false;
      }
      reached = std::max<int64_t>(reached, list[i].PartEnd);
    }
    return true;
  }

  // The head part: a readable ASF header (Header Object and the Data Object's head) with the
  // task's packet size, then packets. Padding a former join left at its end is taken off and
  // made again.
  bool OpenHead(const TDownPartInfo& head) {
    const std::string path = PartPath(head);
    res_.OutputPath = path;
    out_ = TFileStream::Open(path, TFileStream::Mode::OpenWrite);
    if (!out_) {
      SetFail(TAsfJoinStatus::IoError, "cannot open " + path);
      return false;
    }
    const int64_t size = out_->Size();
    if (!ReadHeader(path, size)) {
      out_.reset();
      return false;
    }
    if (!HoldsItsRecord(head, (size - hs_) / ps_, path)) {
      out_.reset();
      return false;
    }
    headEnd_ = hs_ + (size - hs_) / ps_ * ps_;
    if (headEnd_ != size) {
      // Kept to put back should the join fail.
      headTail_.resize(static_cast<size_t>(size - headEnd_));
      if (out_->ReadAt(headEnd_, headTail_.data(), headTail_.size()) != static_cast<int64_t>(headTail_.size())) {
        SetFail(TAsfJoinStatus::IoError, "cannot read " + path);
        out_.reset();
        return false;
      }
      Log("Dropped " + std::to_string(headTail_.size()) + " bytes of a cut packet at the end of " + path);
    }
    if (!FindRealEnd(path)) {
      out_.reset();
      return false;
    }
    end_ = realEnd_;
    return ReadTail();
  }

  bool ReadHeader(const std::string& path, int64_t size) {
    const std::string broken = "no readable ASF header at the start of " + path;
    uint8_t head[24];
    if (out_->ReadAt(0, head, sizeof(head)) != static_cast<int64_t>(sizeof(head)) ||
        !AsfGuidAt(head, AsfHeaderObjectGuid)) {
      SetFail(TAsfJoinStatus::HeadWithoutHeader, broken);
      return false;
    }
    const uint64_t declared = ReadLe64(head + 16);
    if (declared > AsfHeaderSizeCap - static_cast<uint64_t>(DataObjectHead) ||
        static_cast<int64_t>(declared) + DataObjectHead > size) {
      SetFail(TAsfJoinStatus::HeadWithoutHeader, broken);
      return false;
    }
    hs_ = static_cast<int64_t>(declared) + DataObjectHead;
    std::string hdr(static_cast<size_t>(hs_), '\0');
    if (out_->ReadAt(0, hdr.data(), hdr.size()) != hs_) {
      SetFail(TAsfJoinStatus::IoError, "cannot read " + path);
      return false;
    }
    const auto* h = reinterpret_cast<const uint8_t*>(hdr.data());
    TAsfHeaderRequest hreq;
    const TAsfHeaderInfo info = ParseAsfHeaderBytes(h, hdr.size(), hreq);
    // What the header fix at the end needs must be there before anything is copied.
    if (info.Error != TAsfHeaderError::None || !info.HaveFileFields || info.PacketQuanPos < 0 ||
        info.FileSizePos < 0 || !AsfGuidAt(h + hs_ - DataObjectHead, AsfDataObjectGuid)) {
      SetFail(TAsfJoinStatus::HeadWithoutHeader, broken);
      return false;
    }
    if (info.PacketSize != ps_) {
      SetFail(TAsfJoinStatus::BadPacketSize, "the header's packet size differs in " + path);
      return false;
    }
    if (!info.IsLive) announced_ = info.PacketQuan;
    return true;
  }

  // realEnd_: the end of the head's packets without the padding packets at its end.
  bool FindRealEnd(const std::string& path) {
    realEnd_ = headEnd_;
    const int64_t perBatch = static_cast<int64_t>(batch_.size() / ps_);
    while (realEnd_ > hs_) {
      const int64_t n = std::min(perBatch, (realEnd_ - hs_) / ps_);
      const int64_t from = realEnd_ - n * ps_;
      if (out_->ReadAt(from, batch_.data(), static_cast<size_t>(n * ps_)) != n * ps_) {
        SetFail(TAsfJoinStatus::IoError, "cannot read " + path);
        return false;
      }
      for (int64_t k = n - 1; k >= 0; --k) {
        if (!IsPaddingPacket(batch_.data() + k * ps_, ps_)) {
          realEnd_ = from + (k + 1) * ps_;
          return true;
        }
      }
      realEnd_ = from;
    }
    return true;
  }

  // The send time of the output's last packet and the packets at its end that share it.
  bool ReadTail() {
    tail_.clear();
    haveLast_ = false;
    for (int64_t at = end_ - ps_; at >= hs_ && static_cast<int64_t>(tail_.size() / ps_) < SeamLookBack; at -= ps_) {
      if (out_->ReadAt(at, packet_.data(), ps_) != static_cast<int64_t>(ps_)) {
        SetFail(TAsfJoinStatus::IoError, "cannot read " + res_.OutputPath);
        return false;
      }
      const uint32_t t = SendTimeOf(packet_.data());
      if (haveLast_ && t != lastTime_) break;
      lastTime_ = t;
      haveLast_ = true;
      tail_.insert(tail_.end(), packet_.begin(), packet_.end());
    }
    return true;
  }

  // True when the output holds the packet already: it was sent before the output's last
  // packet, or at the same time and equals one sent then.
  bool InOutput(const uint8_t* p) const {
    if (!haveLast_) return false;
    const uint32_t t = SendTimeOf(p);
    if (t != lastTime_) return t < lastTime_;
    for (size_t at = 0; at < tail_.size(); at += ps_)
      if (std::memcmp(tail_.data() + at, p, ps_) == 0) return true;
    return false;
  }

  bool AppendPart(const std::string& path) {
    TPartFile in(path);
    const int64_t size = in.IsOpen() ? in.Size() : -1;
    if (size < 0) {
      SetFail(TAsfJoinStatus::IoError, "cannot open " + path);
      return false;
    }
    const int64_t packets = size / ps_;
    if (size % ps_ != 0)
      Log("Dropped " + std::to_string(size % ps_) + " bytes of a cut packet at the end of " + path);
    // The overlap: the packets at the part's start that the output holds already.
    const int64_t perBatch = static_cast<int64_t>(batch_.size() / ps_);
    int64_t k = 0;
    bool found = false;
    while (k < packets && !found) {
      if (Stopped()) return false;
      const int64_t n = std::min(perBatch, packets - k);
      if (!in.ReadAt(k * ps_, batch_.data(), static_cast<size_t>(n * ps_))) {
        SetFail(TAsfJoinStatus::IoError, "cannot read " + path);
        return false;
      }
      for (int64_t i = 0; i < n; ++i, ++k) {
        // Judged by its send time alone (its first packet was checked), as when it was copied.
        const uint8_t* p = batch_.data() + i * ps_;
        if (!InOutput(p)) {
          found = true;
          break;
        }
        res_.Repeated += 1;
      }
    }
    // The rest is copied as it stands.
    if (k < packets) {
      if (!CopyRange(in, path, k * ps_, (packets - k) * ps_)) return false;
      return ReadTail();
    }
    return true;
  }

  // Copies len bytes of the part from pos to the output's end: in the kernel where it can.
  bool CopyRange(const TPartFile& in, const std::string& path, int64_t pos, int64_t len) {
    while (len > 0) {
      if (Stopped()) return false;
      const int64_t step = std::min(len, CopyStep);
      int64_t done = 0;
      if (kernelCopy_) {
        loff_t from = pos;
        loff_t to = end_;
        const ssize_t n = copy_file_range(in.Fd(), &from, out_->Handle(), &to, static_cast<size_t>(step), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
          kernelCopy_ = false;  // through memory from here on
          continue;
        }
        if (n <= 0) {
          // 0: the part ended early.
          SetFail(TAsfJoinStatus::IoError, n == 0 ? "cannot read " + path : "cannot write " + res_.OutputPath);
          return false;
        }
        done = n;
      } else {
        done = std::min<int64_t>(step, static_cast<int64_t>(batch_.size()));
        if (!in.ReadAt(pos, batch_.data(), static_cast<size_t>(done))) {
          SetFail(TAsfJoinStatus::IoError, "cannot read " + path);
          return false;
        }
        if (!out_->WriteAt(end_, batch_.data(), static_cast<size_t>(done))) {
          SetFail(TAsfJoinStatus::IoError, "cannot write " + res_.OutputPath);
          return false;
        }
      }
      pos += done;
      end_ += done;
      len -= done;
    }
    return true;
  }

  // Writes padding packets over [from, to).
  bool WritePadding(int64_t from, int64_t to) {
    FillPadding();
    while (from < to) {
      const int64_t n = std::min<int64_t>(to - from, static_cast<int64_t>(batch_.size()));
      if (!out_->WriteAt(from, batch_.data(), static_cast<size_t>(n))) return false;
      from += n;
    }
    return true;
  }
  void FillPadding() {
    std::fill(batch_.begin(), batch_.end(), 0);
    for (size_t at = 0; at < batch_.size(); at += ps_) batch_[at] = 0x82;
  }

  // Empty packets up to the header's count, but never more packets than were received.
  bool Pad() {
    const int64_t have = (end_ - hs_) / ps_;
    const int64_t announced = req_.AnnouncedPackets > 0 ? req_.AnnouncedPackets : announced_;
    const int64_t target = std::min<int64_t>(announced, std::max<int64_t>(req_.ReceivedPackets, 0));
    if (target <= have) return true;
    FillPadding();
    const int64_t perBatch = static_cast<int64_t>(batch_.size() / ps_);
    for (int64_t left = target - have; left > 0;) {
      if (Stopped()) return false;
      const int64_t n = std::min(perBatch, left);
      if (!out_->WriteAt(end_, batch_.data(), static_cast<size_t>(n * ps_))) {
        SetFail(TAsfJoinStatus::IoError, "cannot write " + res_.OutputPath);
        return false;
      }
      end_ += n * ps_;
      left -= n;
      res_.Padding += static_cast<uint64_t>(n);
    }
    return true;
  }

  // A failed join leaves the head part as it was.
  TAsfJoinResult Restore() {
    if (out_) {
      bool ok = out_->SetSize(headEnd_);
      // Padding of a former join that was written over.
      if (ok && end_ > realEnd_) ok = WritePadding(realEnd_, std::min(end_, headEnd_));
      if (ok && !headTail_.empty()) ok = out_->WriteAt(headEnd_, headTail_.data(), headTail_.size());
      if (!ok) Log("Could not cut " + res_.OutputPath + " back to its recorded length");
      out_.reset();
    }
    res_.LaterParts.clear();
    res_.Output.reset();
    return res_;
  }

  const TAsfJoinRequest& req_;
  const uint32_t ps_;
  TAsfJoinResult res_;
  std::shared_ptr<TFileStream> out_;
  int64_t hs_ = 0;
  int64_t announced_ = 0;  // the head header's packet count
  int64_t headEnd_ = 0;    // end of the head's whole packets
  int64_t realEnd_ = 0;    // the same without padding at its end
  int64_t end_ = 0;        // end of the output's packets
  std::string headTail_;
  bool haveLast_ = false;      // the output holds a packet
  uint32_t lastTime_ = 0;      // its last packet's send time
  std::vector<uint8_t> tail_;  // the packets at its end sent at lastTime_
  bool kernelCopy_ = true;
  int64_t largest_ = 0;  // the largest part file's size
  std::vector<uint8_t> packet_;
  std::vector<uint8_t> batch_;
};

}  // namespace

TAsfJoinResult JoinAsfPartFiles(const TAsfJoinRequest& request) { return TJoiner(request).Run(); }

bool JoinAsfTaskParts(int32_t taskNo, const std::atomic<bool>* stop, std::string& failure) {
  failure.clear();
  TAsfJoinRequest req;
  req.Stop = stop;
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    req.LocalPath = t->LocalPath;
    const size_t n = ListedPartCount(*t);
    req.Parts.assign(t->PartFiles().PartRecs.begin(), t->PartFiles().PartRecs.begin() + static_cast<std::ptrdiff_t>(n));
    req.PacketSize = static_cast<uint32_t>(std::max(t->Asf().AsfPacketSize, 0));
    // A resumed run counts its packets from 0 again: the parts' own counts cover the runs.
    int64_t inParts = 0;
    for (const TDownPartInfo& p : req.Parts)
      if (p.PartDone == 0) inParts += std::max(p.PartPacketQuan, 0);
    // Those counts take in packets sent again at a seam; the padding never goes past the packets
    // the recording holds, each once (BytesReceived, beyond the header over RTSP), so a recording
    // the server sent fewer packets of than its header counts gets no empty packets.
    const int64_t held = AsfPacketsHeld(*t);
    req.ReceivedPackets = std::min(std::max<int64_t>(t->ReadStream().PacketsReceived, inParts), held);
    t->PartFiles().PartsJoined = 0;
  });
  if (!known) {
    failure = "no such task";
    return false;
  }
  req.OnPartJoined = [taskNo](int32_t joined) {
    WithTask(taskNo, [joined](DownTaskInfo& t) { t.PartFiles().PartsJoined = joined; });
  };
  req.OnLog = [taskNo](const std::string& line) { EmitTaskLogLine(taskNo - 1, 0, TaskLogKind::Info, line); };
  TAsfJoinResult r = JoinAsfPartFiles(req);
  if (r.Status == TAsfJoinStatus::Stopped) return false;
  if (!r.Ok()) {
    failure = r.Text;
    EmitTaskLogLine(taskNo - 1, 0, TaskLogKind::Error, failure);
    return false;
  }
  r.Output.reset();

  // The final name: numbered when taken, and never a replaced file.
  if (!KeepJoinedFile(taskNo, r.OutputPath, r.LaterParts, TxtConnFailedToRenameFilename, failure)) return false;
  WithTask(taskNo, [](DownTaskInfo& t) {
    for (TDownPartInfo& p : t.PartFiles().PartRecs) p.PartDone = 1;
  });
  EmitTaskLogLine(taskNo - 1, 0, TaskLogKind::Success, TxtConnDownloadComplete);
  return true;
}
