#include "stream/real/rm_join.h"

#include <algorithm>
#include <cstring>

#include "engine/merge_thread.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/big_endian.h"
#include "platform/file_stream.h"
#include "platform/file_util.h"
#include "stream/real/rdt_packet.h"
#include "stream/real/rm_file.h"
#include "stream/wm/wm_completion.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"

namespace {

// Bytes of the head file read to find its header.
constexpr int64_t HeaderReadCap = 4 * 1024 * 1024;
// Bytes behind the head's last whole packet that a join cuts off (and puts back on a failure).
constexpr int64_t CutTailCap = 1 << 20;
// Side files of the index: streams 0, 1 and 2.
constexpr size_t IndexStreams = 3;
// Payload bytes compared when a frame is looked for in the output.
constexpr size_t CompareBytes = 6;
// Bytes of an output packet read by the search: its head and the compared payload.
constexpr size_t ProbeBytes = RealPacketHeadSize + CompareBytes;
constexpr int64_t PacketHeadBytes = static_cast<int64_t>(RealPacketHeadSize);

const char* const TxtTaskFinished = "The download task is finished";
const char* const TxtRenameFailed = "Changing filename failed";

std::string FfiPath(const std::string& base) { return base + ".ffi"; }
std::string StrmPath(const std::string& base, size_t stream) { return base + ".strm" + std::to_string(stream); }

// The whole content of a file of at most cap bytes; false when it is missing or larger.
bool ReadSmallFile(const std::string& path, int64_t cap, std::string& out) {
  std::shared_ptr<TFileStream> f = TFileStream::Open(path, TFileStream::Mode::OpenWrite);
  if (!f) return false;
  const int64_t size = f->Size();
  if (size < 0 || size > cap) return false;
  out.assign(static_cast<size_t>(size), '\0');
  return f->ReadAt(0, out.data(), out.size()) == size;
}

class TRealJoiner {
 public:
  explicit TRealJoiner(const TRealJoinRequest& r)
      : req_(r), p_(r.Presentation), markers_(RdtMarkersOf(r.Presentation, r.ContentKind)) {
    markers_.PlainOnly = true;
    for (TRealStreamInfo& s : p_.Streams) s.StrmStream.reset();
  }

  TRealJoinResult Run() {
    std::vector<TDownPartInfo> list;
    for (const TDownPartInfo& p : req_.Parts)
      if (p.PartDone == 0) list.push_back(p);
    // Start order; equal starts keep their record order.
    std::stable_sort(list.begin(), list.end(),
                     [](const TDownPartInfo& a, const TDownPartInfo& b) { return a.PartStart < b.PartStart; });
    if (list.empty()) return Fail(TRealJoinStatus::NoPart, "no part to join");
    res_.OutputPath = PartPathOf(req_.LocalPath, list[0].PartID);
    // Every part is there before anything is written.
    for (size_t i = 1; i < list.size(); ++i) {
      const std::string path = PartPathOf(req_.LocalPath, list[i].PartID);
      if (!PathExists(path)) return Fail(TRealJoinStatus::PartMissing, "can not find File " + path);
    }
    if (!OpenHead() || !ReadIndexFiles()) return Restore();
    frame_.resize(RealJoinFrameCap);
    res_.PartsJoined = 1;
    Progress(0);
    for (size_t i = 1; i < list.size(); ++i) {
      const std::string path = PartPathOf(req_.LocalPath, list[i].PartID);
      if (!AppendPart(path)) return Restore();
      res_.Consumed.push_back(path);
      res_.PartsJoined = static_cast<int32_t>(i) + 1;
      Progress(static_cast<int32_t>(i * 100 / (list.size() - 1)));
    }
    if (!Finish()) return Restore();
    res_.Status = TRealJoinStatus::Joined;
    res_.Packets = static_cast<int64_t>(sizes_.size());
    for (const TRealStreamInfo& s : p_.Streams) res_.Streams.push_back({s.PacketQuan, s.Duration, s.IndexRecQuan});
    res_.Output = out_;
    return res_;
  }

 private:
  TRealJoinResult Fail(TRealJoinStatus status, const std::string& text) {
    SetFail(status, text);
    return res_;
  }
  bool SetFail(TRealJoinStatus status, const std::string& text) {
    if (res_.Status == TRealJoinStatus::NoPart || res_.Status == TRealJoinStatus::Joined) {
      res_.Status = status;
      res_.Text = text;
    }
    return false;
  }
  bool Stopped() {
    if (req_.Stop == nullptr || !req_.Stop->load()) return false;
    SetFail(TRealJoinStatus::Stopped, "");
    return true;
  }
  void Progress(int32_t percent) {
    if (percent == lastPercent_ && res_.PartsJoined == lastJoined_) return;
    lastPercent_ = percent;
    lastJoined_ = res_.PartsJoined;
    if (req_.OnProgress) req_.OnProgress(res_.PartsJoined, percent);
  }

  // The head: its header, and its packets as the size list gives them, checked one by one
  // against the packet heads in the file.
  bool OpenHead() {
    const std::string& path = res_.OutputPath;
    if (!PathExists(path)) return SetFail(TRealJoinStatus::HeadMissing, "can not find File " + path);
    out_ = TFileStream::Open(path, TFileStream::Mode::OpenWrite);
    if (!out_) return SetFail(TRealJoinStatus::IoError, "cannot open " + path);
    headSize_ = out_->Size();
    std::string head(static_cast<size_t>(std::clamp<int64_t>(headSize_, 0, HeaderReadCap)), '\0');
    if (out_->ReadAt(0, head.data(), head.size()) != static_cast<int64_t>(head.size()))
      return SetFail(TRealJoinStatus::IoError, "cannot read " + path);
    TRealFileHeader h;
    // Without PROP the joined file could not say where its index lies or how many packets it has.
    if (ReadRealFileHeader(BytesOf(head), head.size(), h) != TRealRead::Ok || !h.HaveProp)
      return SetFail(TRealJoinStatus::HeadMissing, path + " holds no RealMedia header");
    const int64_t dataStart = h.DataChunkAt + static_cast<int64_t>(RealDataHeadSize);
    headBytes_ = head.substr(0, static_cast<size_t>(dataStart));

    std::string ffi;
    if (!ReadSmallFile(FfiPath(req_.LocalPath), RealFileSizeLimit, ffi))
      return SetFail(TRealJoinStatus::SizeList, "can not read the packet size list " + FfiPath(req_.LocalPath));
    if (!ReadRealPacketSizeList(BytesOf(ffi), ffi.size(), sizes_))
      return SetFail(TRealJoinStatus::SizeList, FfiPath(req_.LocalPath) + " is shorter than its count");
    int64_t at = dataStart;
    uint8_t ph[RealPacketHeadSize];
    TRealPacketHead pk;
    for (const uint32_t v : sizes_) {
      if (v < RealPacketHeadSize || at + v > headSize_ || out_->ReadAt(at, ph, sizeof ph) != PacketHeadBytes ||
          ReadRealPacketHead(ph, sizeof ph, pk) != TRealRead::Ok || pk.Length != v)
        return SetFail(TRealJoinStatus::SizeList,
                       FfiPath(req_.LocalPath) + " does not fit the packets of " + path + " at " + std::to_string(at));
      at += v;
    }
    // Whole packets written after the list was saved belong to the head too; a cut one goes.
    while (at + static_cast<int64_t>(RealPacketHeadSize) <= headSize_ &&
           out_->ReadAt(at, ph, sizeof ph) == PacketHeadBytes && ReadRealPacketHead(ph, sizeof ph, pk) == TRealRead::Ok &&
           ph[0] == 0 && ph[1] == 0 && at + pk.Length <= headSize_) {
      sizes_.push_back(pk.Length);
      at += pk.Length;
    }
    if (headSize_ - at > CutTailCap)
      return SetFail(TRealJoinStatus::SizeList, path + " holds unknown bytes behind its packets");
    cutTail_.assign(static_cast<size_t>(headSize_ - at), '\0');
    if (!cutTail_.empty() && out_->ReadAt(at, cutTail_.data(), cutTail_.size()) != static_cast<int64_t>(cutTail_.size()))
      return SetFail(TRealJoinStatus::IoError, "cannot read " + path);
    outLen_ = at;
    headEnd_ = at;
    return true;
  }

  // The index records of the head's packets, whole records only.
  bool ReadIndexFiles() {
    for (size_t i = 0; i < IndexStreams && i < p_.Streams.size(); ++i) {
      const std::string path = StrmPath(req_.LocalPath, i);
      if (!PathExists(path)) continue;
      if (!ReadSmallFile(path, RealFileSizeLimit, index_[i]))
        return SetFail(TRealJoinStatus::IoError, "cannot read " + path);
      index_[i].resize(index_[i].size() / RealIndexRecordSize * RealIndexRecordSize);
      p_.Streams[i].IndexRecQuan = static_cast<int32_t>(index_[i].size() / RealIndexRecordSize);
      res_.Consumed.push_back(path);
    }
    res_.Consumed.push_back(FfiPath(req_.LocalPath));
    return true;
  }

  bool AppendPart(const std::string& path) {
    std::shared_ptr<TFileStream> part = TFileStream::Open(path, TFileStream::Mode::OpenWrite);
    if (!part) return SetFail(TRealJoinStatus::IoError, "cannot open " + path);
    const int64_t size = part->Size();
    bool appending[2] = {false, false};
    TRdtExpected expected;
    for (int64_t pos = 0; pos < size;) {
      if (Stopped()) return false;
      Progress(static_cast<int32_t>(pos * 100 / size));
      uint8_t* f = frame_.data();
      if (size - pos < 4 || part->ReadAt(pos, f, 4) != 4)
        return SetFail(TRealJoinStatus::CutFrame, "a frame of " + path + " is cut at " + std::to_string(pos));
      const size_t j = 4 + static_cast<size_t>(ReadBe16(f + 2));
      if (f[0] != '$') return SetFail(TRealJoinStatus::CutFrame, "a frame of " + path + " is damaged at " + std::to_string(pos));
      if (pos + static_cast<int64_t>(j) > size)
        return SetFail(TRealJoinStatus::CutFrame, "a frame of " + path + " is cut at " + std::to_string(pos));
      if (part->ReadAt(pos, f, j) != static_cast<int64_t>(j))
        return SetFail(TRealJoinStatus::IoError, "cannot read " + path);
      pos += static_cast<int64_t>(j);
      const TRdtPacket k = RecognizeRdtPacket(f, j, markers_, expected);
      if (k.Kind == TRdtKind::None || !k.Fits()) continue;
      const int group = k.Kind == TRdtKind::Video || k.Kind == TRdtKind::Data ? 1 : 0;
      if (!appending[group]) {
        TFound found = TFound::Older;
        if (!Search(k, f, found)) return false;
        if (found == TFound::Held || found == TFound::Older) {
          ++res_.Repeated;
          continue;
        }
        // A frame of a stream the output has no packet of is kept, but the group goes on
        // looking for the seam of its other stream.
        if (found == TFound::New) appending[group] = true;
      }
      if (!Append(k, f)) return false;
    }
    return true;
  }

  enum class TFound {
    Held,      // a packet of its stream has its time and first payload bytes
    New,       // a packet of its stream with an earlier time comes first
    Older,     // no earlier packet of its stream
    NoStream,  // the output holds no packet of its stream
  };

  // Looks for the frame among the output's packets of its stream, from the last one back.
  // False on a read failure.
  bool Search(const TRdtPacket& k, const uint8_t* f, TFound& found) {
    found = TFound::NoStream;
    const auto time = static_cast<int32_t>(k.Timestamp);
    uint8_t pk[ProbeBytes];
    int64_t at = outLen_;
    for (size_t i = sizes_.size(); i-- > 0;) {
      const uint32_t v = sizes_[i];
      at -= v;
      const size_t w = std::min<size_t>(v, ProbeBytes);
      if (out_->ReadAt(at, pk, w) != static_cast<int64_t>(w))
        return SetFail(TRealJoinStatus::IoError, "cannot read " + res_.OutputPath);
      if (ReadBe16(pk + 4) != k.RmStream) continue;
      found = TFound::Older;
      const auto packetTime = static_cast<int32_t>(ReadBe32(pk + 6));
      const size_t n = std::min({CompareBytes, w - RealPacketHeadSize, k.PayloadLen});
      if (time == packetTime && std::memcmp(pk + RealPacketHeadSize, f + k.PayloadPos, n) == 0) {
        found = TFound::Held;
        return true;
      }
      if (time > packetTime) {
        found = TFound::New;
        return true;
      }
    }
    return true;
  }

  bool Append(const TRdtPacket& k, const uint8_t* f) {
    const size_t n = p_.Streams.size();
    uint8_t flags = 0;
    bool indexDue = false;
    if (k.Record < n) {
      TRealStreamInfo& st = p_.Streams[k.Record];
      st.PacketQuan += 1;
      st.Duration = static_cast<int32_t>(k.Timestamp);
      const TRdtKeyIndex ki = RdtPacketMarks(k, f, st, p_.FirstIsVideo != 0);
      flags = ki.Flags;
      indexDue = ki.IndexDue;
    }
    const int64_t len = static_cast<int64_t>(k.RmLength());
    if (outLen_ + len > RealFileSizeLimit)
      return SetFail(TRealJoinStatus::TooLarge, res_.OutputPath + " would pass 4 GiB");
    const std::string head = BuildRealPacketHead(static_cast<uint16_t>(len), k.RmStream, k.Timestamp, flags);
    iovec pieces[2] = {{const_cast<char*>(head.data()), head.size()},
                       {const_cast<uint8_t*>(f + k.PayloadPos), k.PayloadLen}};
    out_->Seek(outLen_);
    if (!out_->WriteV(pieces, 2)) return SetFail(TRealJoinStatus::IoError, "cannot write " + res_.OutputPath);
    // The packet is in the file: its index record, pointing at its start.
    if (indexDue && k.Record < IndexStreams) {
      p_.Streams[k.Record].IndexRecQuan += 1;
      index_[k.Record] += BuildRealIndexRecord(k.Timestamp, static_cast<uint32_t>(outLen_), RdtIndexPacketCount(p_));
    }
    sizes_.push_back(static_cast<uint32_t>(len));
    outLen_ += len;
    return true;
  }

  // The index chunks behind the packets, the header's final values, the versions cleared.
  bool Finish() {
    const int64_t s = outLen_;
    const size_t n = p_.Streams.size();
    std::string tail;
    const size_t chunks = n >= 2 ? 2 : 1;
    for (size_t i = 0; i < chunks; ++i) {
      const uint32_t records = static_cast<uint32_t>(index_[i].size() / RealIndexRecordSize);
      const int64_t next = i + 1 < chunks ? s + static_cast<int64_t>(RealIndexHeadSize + index_[i].size()) : 0;
      tail += BuildRealIndexHead(records, static_cast<uint16_t>(i), static_cast<uint32_t>(next));
      tail += index_[i];
    }
    if (s + static_cast<int64_t>(tail.size()) > RealFileSizeLimit)
      return SetFail(TRealJoinStatus::TooLarge, res_.OutputPath + " would pass 4 GiB");
    if (!out_->WriteAt(s, tail.data(), tail.size()) || !out_->SetSize(s + static_cast<int64_t>(tail.size())))
      return SetFail(TRealJoinStatus::IoError, "cannot write " + res_.OutputPath);
    TRealFinish fin;
    fin.Packets = static_cast<uint32_t>(sizes_.size());
    fin.DurationMs = req_.DurationMs;
    fin.IndexOffset = static_cast<uint32_t>(s);
    for (size_t i = 0; i < 2 && i < n; ++i) fin.StreamDurations[i] = static_cast<uint32_t>(p_.Streams[i].Duration);
    fin.DataEnd = s;
    fin.DurationsFromPackets = true;
    std::string error;
    headerTouched_ = true;
    if (!FinishRealHeader(*out_, fin, &error, &res_.DurationMs))
      return SetFail(TRealJoinStatus::IoError, error + ": " + res_.OutputPath);
    uint8_t versions[16];
    if (out_->ReadAt(0, versions, sizeof versions) != static_cast<int64_t>(sizeof versions))
      return SetFail(TRealJoinStatus::IoError, "cannot read " + res_.OutputPath);
    versions[8] = versions[9] = versions[13] = 0;
    if (!out_->WriteAt(0, versions, sizeof versions) || !out_->Flush())
      return SetFail(TRealJoinStatus::IoError, "cannot write " + res_.OutputPath);
    return true;
  }

  // A failed join leaves the head as it was.
  TRealJoinResult Restore() {
    if (out_ && headEnd_ > 0) {
      bool ok = out_->SetSize(headEnd_);
      if (ok && !cutTail_.empty()) ok = out_->WriteAt(headEnd_, cutTail_.data(), cutTail_.size());
      if (ok && headerTouched_) ok = out_->WriteAt(0, headBytes_.data(), headBytes_.size());
      if (!ok) res_.Text += "; " + res_.OutputPath + " could not be put back";
    }
    out_.reset();
    res_.Consumed.clear();
    res_.Output.reset();
    return res_;
  }

  const TRealJoinRequest& req_;
  TRealPresentation p_;
  TRdtMarkers markers_;
  TRealJoinResult res_;
  std::shared_ptr<TFileStream> out_;
  int64_t headSize_ = 0;  // the head file's length as found
  int64_t headEnd_ = 0;   // end of its whole packets
  int64_t outLen_ = 0;    // end of the output's packets
  std::string headBytes_;  // the header as found
  std::string cutTail_;    // bytes behind the head's last whole packet
  bool headerTouched_ = false;
  std::vector<uint32_t> sizes_;  // length of every packet in the output, in file order
  std::string index_[IndexStreams];
  std::vector<uint8_t> frame_;  // one whole frame
  int32_t lastPercent_ = -1;
  int32_t lastJoined_ = -1;
};

}  // namespace

TRealJoinResult JoinRealPartFiles(const TRealJoinRequest& request) { return TRealJoiner(request).Run(); }

bool JoinRealTaskParts(int32_t taskNo, const std::atomic<bool>* stop, std::string& failure) {
  failure.clear();
  TRealJoinRequest req;
  req.Stop = stop;
  bool allJoined = false;
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    req.LocalPath = t->LocalPath;
    const size_t n = ListedPartCount(*t);
    req.Parts.assign(t->PartFiles().PartRecs.begin(), t->PartFiles().PartRecs.begin() + static_cast<std::ptrdiff_t>(n));
    allJoined = n > 0 && std::all_of(req.Parts.begin(), req.Parts.end(), [](const TDownPartInfo& p) { return p.PartDone == 1; });
    if (t->Real().RealStreams) req.Presentation = *t->Real().RealStreams;
    const size_t streams = t->Real().RealStreamQuan;
    if (req.Presentation.Streams.size() > streams) req.Presentation.Streams.resize(streams);
    req.Presentation.HasAudio = t->ReadStream().RealHasAudio;
    req.Presentation.HasVideo = t->ReadStream().RealHasVideo;
    req.Presentation.HasData = t->ReadStream().RealHasData;
    req.Presentation.HasApplication = t->ReadStream().RealHasApplication;
    req.Presentation.FirstIsVideo = t->Real().RealFirstIsVideo;
    req.DurationMs = static_cast<uint32_t>(static_cast<uint64_t>(t->Duration));
    t->PartFiles().PartsJoined = 0;
  });
  if (!known) {
    failure = "no such task";
    return false;
  }
  // Joined already (by its worker, or an earlier merge): nothing to do.
  if (allJoined) return true;
  req.OnProgress = [taskNo](int32_t joined, int32_t percent) {
    WithTask(taskNo, [&](DownTaskInfo* t) {
      t->PartFiles().PartsJoined = joined;
      t->Stream().JoinPercent = percent;
    });
  };
  TRealJoinResult r = JoinRealPartFiles(req);
  if (r.Status == TRealJoinStatus::Stopped) return false;
  if (!r.Ok()) {
    failure = r.Text;
    EmitTaskLogLine(taskNo - 1, 0, TaskLogKind::Error, failure);
    return false;
  }
  r.Output.reset();
  // The index side files are closed before they go.
  WithTask(taskNo, [](DownTaskInfo* t) {
    if (t->Real().RealStreams)
      for (TRealStreamInfo& s : t->Real().RealStreams->Streams) s.StrmStream.reset();
  });
  if (!KeepJoinedFile(taskNo, r.OutputPath, r.Consumed, TxtRenameFailed, failure)) return false;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    // The first part's record counts the packets of the whole file.
    TDownPartInfo* first = nullptr;
    for (TDownPartInfo& p : t->PartFiles().PartRecs) {
      if (p.PartDone == 0 && (first == nullptr || p.PartStart < first->PartStart)) first = &p;
    }
    if (first != nullptr) first->PartPacketQuan = static_cast<int32_t>(r.Packets);
    for (TDownPartInfo& p : t->PartFiles().PartRecs) p.PartDone = 1;
    t->Real().RealPacketSizeQuan = static_cast<int32_t>(r.Packets);
    t->PartFiles().PartsJoined = r.PartsJoined;
    t->Duration = r.DurationMs;
    t->Stream().JoinPercent = 100;
    if (t->Real().RealStreams) {
      std::vector<TRealStreamInfo>& streams = t->Real().RealStreams->Streams;
      for (size_t i = 0; i < streams.size() && i < r.Streams.size(); ++i) {
        streams[i].PacketQuan = r.Streams[i].PacketQuan;
        streams[i].Duration = r.Streams[i].Duration;
        streams[i].IndexRecQuan = r.Streams[i].IndexRecQuan;
      }
    }
  });
  EmitTaskLogLine(taskNo - 1, 0, TaskLogKind::Success, TxtTaskFinished);
  return true;
}

void InstallRealJoin() {
  TVoskHooks hooks = *GetVoskHooks();
  hooks.JoinRealParts = JoinRealTaskParts;
  SetVoskHooks(hooks);
  SetMergeRealJoin(JoinRealTaskParts);
}
