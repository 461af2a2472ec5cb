// The end of a Windows Media recording: the header fixed from the file itself, the index, the
// rename that never replaces a file, a failed write that ends the recording in error, and a
// WM-RTSP recording with an open segment judged by its packet count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/download_completion.h"
#include "engine_wm_fixture.h"
#include "platform/file_stream.h"
#include "tasks/temp_paths.h"
#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/asf_packet_layout.h"
#include "stream/wm/mmsh_session.h"
#include "stream/wm/wm_completion.h"
#include "stream/wm/wm_session.h"
#include "test_env.h"
#include "wm_asf_fixture.h"

namespace {

using sqtest::Bytes;

struct Source {
  std::string Header;
  std::vector<std::string> Packets;
  TAsfHeaderInfo Info;
};

Source FromFixture(const char* name) {
  const Bytes b = sqtest::ReadFixture(name);
  Source s;
  TAsfHeaderRequest req;
  s.Info = ParseAsfHeaderBytes(b.data(), b.size(), req);
  const size_t hs = static_cast<size_t>(ReadLe64(b.data() + 16)) + 50;
  const uint64_t count = ReadLe64(b.data() + hs - 10);
  s.Header.assign(b.begin(), b.begin() + static_cast<long>(hs));
  for (uint64_t k = 0; k < count; ++k) {
    const size_t at = hs + k * s.Info.PacketSize;
    s.Packets.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + s.Info.PacketSize));
  }
  return s;
}

// The header and every packet of the source, as one part file holds them.
std::string WholePart(const Source& src) {
  std::string part = src.Header;
  for (const std::string& p : src.Packets) part += p;
  return part;
}

// Where a packet's stream ends: its send time plus its duration (ms).
uint64_t PacketEndMs(const std::string& packet) {
  const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
  const TAsfPacketLayout l = AsfPacketLayoutOf(p[3], p[4]);
  return uint64_t{ReadLe32(p + l.SendTimePos)} + ReadLe16(p + l.DurationPos);
}

TEST(EngineWmMmshCompletion, FinishAsfFileFixesTheHeaderFromTheFile) {
  struct Case {
    const char* Name;
    const char* Fixture;
    size_t Packets;
    size_t TailBytes;  // a packet cut short behind them
    int64_t DurationMs;  // -1: on demand, durations kept
    int Indexes;
  };
  const Case cases[] = {
      {"live, audio and video", "av.asf", 5, 0, 4321, 1},
      {"live with a cut packet", "av.asf", 4, 77, 2000, 1},
      {"on demand cut short", "av.asf", 3, 0, -1, 1},
      {"audio only has no index", "audio_p100.asf", 6, 0, 1500, 0},
  };
  const std::string dir = sqtest::MakeTempDir("finish");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Source src = FromFixture(c.Fixture);
    ASSERT_GE(src.Packets.size(), c.Packets);
    std::string bytes = src.Header;
    for (size_t i = 0; i < c.Packets; ++i) bytes += src.Packets[i];
    bytes += src.Packets[c.Packets].substr(0, c.TailBytes);
    const std::string path = dir + "/f.asf";
    sqtest::WriteFile(path, bytes);
    auto f = TFileStream::Open(path, TFileStream::Mode::OpenWrite);
    ASSERT_TRUE(f);
    ASSERT_TRUE(FinishAsfFile(*f, c.DurationMs));
    f.reset();
    const std::string out = sqtest::ReadFile(path);
    const auto* p = reinterpret_cast<const uint8_t*>(out.data());
    const size_t hs = src.Header.size();
    const size_t dataEnd = hs + c.Packets * src.Info.PacketSize;
    ASSERT_EQ(out.size(), dataEnd + 62 * static_cast<size_t>(c.Indexes));
    const int64_t fp = src.Info.FilePropsPos;
    EXPECT_EQ(ReadLe64(p + fp + 40), out.size());                // file size
    EXPECT_EQ(ReadLe64(p + fp + 56), c.Packets);                 // packet count, all 8 bytes
    EXPECT_EQ(ReadLe64(p + hs - 50 + 16), c.Packets * src.Info.PacketSize + 50);  // Data Object size
    EXPECT_EQ(ReadLe64(p + hs - 10), c.Packets);                 // Data Object packets
    const auto* orig = reinterpret_cast<const uint8_t*>(src.Header.data());
    if (c.DurationMs >= 0) {
      EXPECT_EQ(ReadLe64(p + fp + 64), static_cast<uint64_t>(c.DurationMs) * 10000);
      EXPECT_EQ(ReadLe64(p + fp + 72), static_cast<uint64_t>(c.DurationMs) * 10000);
      EXPECT_EQ(p[fp + 88], 0x02);
    } else {
      // Fewer packets than the source: the durations are those of the packets it holds.
      ASSERT_LT(c.Packets, src.Packets.size());
      uint64_t end = 0;
      for (size_t i = 0; i < c.Packets; ++i) end = std::max<uint64_t>(end, PacketEndMs(src.Packets[i]));
      EXPECT_LT(ReadLe64(p + fp + 72), ReadLe64(orig + fp + 72));
      EXPECT_EQ(ReadLe64(p + fp + 72), end * 10000);
      EXPECT_EQ(ReadLe64(p + fp + 64), (end + ReadLe64(orig + fp + 80)) * 10000);
    }
    EXPECT_EQ(out.compare(hs, dataEnd - hs, bytes, hs, dataEnd - hs), 0);  // packets untouched
    for (int i = 0; i < c.Indexes; ++i) {
      const uint8_t* idx = p + dataEnd + 62 * static_cast<size_t>(i);
      EXPECT_TRUE(AsfGuidAt(idx, AsfSimpleIndexGuid));
      EXPECT_EQ(ReadLe64(idx + 16), 62u);
      EXPECT_EQ(AsfFileIdText(idx + 24), src.Info.FileID);
    }
  }
  sqtest::WriteFile(dir + "/text", "not an asf file at all, not at all");
  auto f = TFileStream::Open(dir + "/text", TFileStream::Mode::OpenWrite);
  ASSERT_TRUE(f);
  EXPECT_FALSE(FinishAsfFile(*f, 10));
}

// A file made at its full size with packets placed in their slots: slots never written are
// zeros. Those behind the last packet are cut off, those before it become padding packets; a
// whole file keeps the source's durations.
TEST(EngineWmMmshCompletion, FinishAsfFileSealsEmptySlots) {
  const Source src = FromFixture("av.asf");
  const size_t ps = src.Info.PacketSize;
  ASSERT_GE(src.Packets.size(), 4u);
  const std::string dir = sqtest::MakeTempDir("slots");
  struct Case {
    const char* Name;
    std::vector<bool> Written;  // per slot of the whole source
  };
  std::vector<bool> all(src.Packets.size(), true);
  std::vector<bool> holes = all;
  holes[1] = false;
  holes[holes.size() - 1] = false;
  for (const Case& c : {Case{"whole", all}, Case{"holes and a missing end", holes}}) {
    SCOPED_TRACE(c.Name);
    std::string bytes = src.Header;
    size_t keep = 0;
    for (size_t i = 0; i < c.Written.size(); ++i) {
      bytes += c.Written[i] ? src.Packets[i] : std::string(ps, '\0');
      if (c.Written[i]) keep = i + 1;
    }
    const std::string path = dir + "/f.asf";
    sqtest::WriteFile(path, bytes);
    auto f = TFileStream::Open(path, TFileStream::Mode::OpenWrite);
    ASSERT_TRUE(f);
    ASSERT_TRUE(FinishAsfFile(*f, -1, true));
    f.reset();
    const std::string out = sqtest::ReadFile(path);
    const auto* p = reinterpret_cast<const uint8_t*>(out.data());
    const auto* orig = reinterpret_cast<const uint8_t*>(src.Header.data());
    const size_t hs = src.Header.size();
    const int64_t fp = src.Info.FilePropsPos;
    ASSERT_EQ(out.size(), hs + keep * ps + 62);
    EXPECT_EQ(ReadLe64(p + fp + 56), keep);
    EXPECT_EQ(ReadLe64(p + hs - 10), keep);
    uint32_t lastSend = 0;
    for (size_t i = 0; i < keep; ++i) {
      SCOPED_TRACE(i);
      const uint8_t* slot = p + hs + i * ps;
      if (c.Written[i]) {
        EXPECT_EQ(out.compare(hs + i * ps, ps, src.Packets[i]), 0);
        lastSend = ReadLe32(slot + AsfPacketLayoutOf(slot[3], slot[4]).SendTimePos);
        continue;
      }
      // A padding packet: no payload, the send time of the packet before it.
      ASSERT_EQ(slot[0], AsfErrorCorrectionByte);
      const TAsfPacketLayout l = AsfPacketLayoutOf(slot[3], slot[4]);
      ASSERT_TRUE(l.Valid && l.Multiple);
      EXPECT_EQ(slot[l.PayloadFlagsPos] & 0x3F, 0);
      EXPECT_EQ(ReadLe32(slot + l.SendTimePos), lastSend);
      EXPECT_EQ(static_cast<size_t>(ReadLe16(slot + l.PaddingLengthPos)) + l.PayloadFlagsPos + 1, ps);
    }
    if (keep == src.Packets.size()) {
      EXPECT_EQ(ReadLe64(p + fp + 64), ReadLe64(orig + fp + 64));
    } else {
      EXPECT_LT(ReadLe64(p + fp + 64), ReadLe64(orig + fp + 64));
    }
  }
}

TEST(EngineWmMmshCompletion, RenameNeverReplacesAFile) {
  const std::string dir = sqtest::MakeTempDir("rename");
  sqtest::WriteFile(dir + "/a.kaplo", "new");
  sqtest::WriteFile(dir + "/a", "old");
  std::string error;
  EXPECT_FALSE(RenameNoReplace(dir + "/a.kaplo", dir + "/a", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(sqtest::ReadFile(dir + "/a"), "old");
  EXPECT_EQ(sqtest::ReadFile(dir + "/a.kaplo"), "new");
  EXPECT_TRUE(RenameNoReplace(dir + "/a.kaplo", dir + "/b", error));
  EXPECT_EQ(sqtest::ReadFile(dir + "/b"), "new");
  EXPECT_FALSE(sqtest::Exists(dir + "/a.kaplo"));
}

class EngineWmMmshSession : public sqtest::EngineWmTest {
 protected:
  // A task past its header request over HTTP, recording to name in the save folder.
  int32_t AddMmshTask(const std::string& name) {
    const int32_t n = AddWmTask("http://127.0.0.1:1/" + name);
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->LocalPath = saveFolder + name;
    t->CurrentProtocol = ProtocolValues::Http;
    t->ConfirmedProtocol = ProtocolValues::Http;
    t->Stream().MmshTransport = 1;
    t->Stream().HeaderOnlyDone = 1;
    return n;
  }
  // Hands the bytes to the connection's data handler as reads of the given size.
  void Feed(TMmshSession& s, const std::string& bytes, size_t piece) {
    for (size_t pos = 0; pos < bytes.size(); pos += piece) {
      const size_t n = std::min(piece, bytes.size() - pos);
      ASSERT_GE(s.Recv.PrepareRead(), n);
      std::memcpy(s.Recv.ReadPtr(), bytes.data() + pos, n);
      s.Recv.CommitRead(n);
      s.Recv.KeepFrom(HandleMmshBytes(s, s.Recv.Data(), s.Recv.Size()));
    }
  }
  // A WM-RTSP task recording name on demand, 60 s long, as its completion finds it: one part
  // (its file written) that holds the header and every packet of src up to partEnd ms, the
  // segment open behind it, every packet counted and the header's count that of src.
  int32_t AddRtspRecording(const std::string& name, const Source& src, int32_t partEnd, const TDownSegmentInfo& open) {
    const int32_t n = AddWmTask("rtsp://127.0.0.1:1/" + name);
    const std::string path = saveFolder + name;
    sqtest::WriteFile(PartPathOf(path, 1), WholePart(src));
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->LocalPath = path;
    t->CurrentProtocol = ProtocolValues::Rtsp;
    t->ConfirmedProtocol = ProtocolValues::Rtsp;
    t->Stream().WmRtspTransport = 1;
    t->Duration = 60000;
    const auto packets = static_cast<int64_t>(src.Packets.size());
    t->Asf().AsfPacketSize = static_cast<int32_t>(src.Info.PacketSize);
    t->Asf().AsfHeaderSize = static_cast<int32_t>(src.Header.size());
    t->Asf().AsfPacketQuan = static_cast<uint32_t>(packets);
    t->BytesReceived = t->Asf().AsfHeaderSize + packets * t->Asf().AsfPacketSize;
    t->TotalSize = t->BytesReceived;
    TDownPartInfo rec;
    rec.PartID = 1;
    rec.PartEnd = partEnd;
    rec.PartPacketQuan = static_cast<int32_t>(packets);
    t->PartFiles().PartRecs = {rec};
    t->PartFiles().PartRecQuan = 1;
    t->Segments = {open};
    t->SegmentQuan = 1;
    return n;
  }
  // After the completion of such a task: finished with the part's packets in the file, or
  // unfinished with the part and the open segment from openStart.
  void ExpectRtspCompletion(int32_t n, const Source& src, bool finished, int64_t openStart) {
    const DownTaskInfo t = Snapshot(n);
    const std::string part = WholePart(src);
    if (finished) {
      EXPECT_EQ(t.State, StateValues::Finished) << t.StatusText;
      EXPECT_EQ(sqtest::ReadFile(t.LocalPath).substr(src.Header.size(), part.size() - src.Header.size()),
                part.substr(src.Header.size()));
      return;
    }
    EXPECT_NE(t.State, StateValues::Finished);
    EXPECT_FALSE(sqtest::Exists(t.LocalPath));
    EXPECT_EQ(sqtest::ReadFile(PartPathOf(t.LocalPath, 1)), part);
    ASSERT_EQ(t.Segments.size(), 1u);
    EXPECT_EQ(t.Segments[0].SegStart, openStart);
  }
  static std::string Chunk(char type, const std::string& payload) {
    std::string c = "$";
    c += type;
    const size_t l = payload.size() + 8;
    c += static_cast<char>(l & 0xFF);
    c += static_cast<char>(l >> 8);
    c += std::string(5, '\0');
    c += '\x0C';
    c += static_cast<char>(l & 0xFF);
    c += static_cast<char>(l >> 8);
    return c + payload;
  }
};

// A recording whose output stops taking bytes (a full disk) ends in error with the recorded
// size, tries no further pass, and the completion keeps that text and the data written.
TEST_F(EngineWmMmshSession, AFailedWriteEndsTheRecordingInError) {
  const Source src = FromFixture("av.asf");
  const bool lives[] = {true, false};
  for (const bool live : lives) {
    SCOPED_TRACE(live ? "live" : "on demand");
    const std::string name = std::string("rec") + (live ? "live" : "demand") + ".asf";
    const int32_t n = AddMmshTask(name);
    const std::string path = saveFolder + name;
    std::string head = "HTTP/1.0 200 OK\r\n";
    if (live) head += "Pragma: features=\"broadcast\"\r\n";
    head += "\r\n" + Chunk('H', src.Header);
    std::string data;
    for (const std::string& p : src.Packets) data += Chunk('D', p);
    RunOnConnection(n, StartModeValues::Fresh, [&](TVoskThread& t) {
      TMmshSession s(t);
      EnterMmshPhase(s, TMmshPhase::Reply);
      Feed(s, head, 700);
      ASSERT_EQ(MmshPhaseOf(s), TMmshPhase::Data);
      {
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        DownTaskInfo* task = TaskAt(n);
        auto full = TFileStream::Open("/dev/full", TFileStream::Mode::OpenWrite);
        ASSERT_TRUE(full);
        if (live) task->LiveStream = full;
        else task->Segments[0].SegStream = full;
      }
      Feed(s, data, 5000);
      EXPECT_TRUE(s.IsFatal());
      CompleteWmStream(t);
    });
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.PimDownLogs[0].ConnState, ConnStateValues::Error);
    EXPECT_EQ(t.State, StateValues::Error);
    EXPECT_EQ(t.StatusText, "Error Occured, Recorded Data Size: 0");
    EXPECT_EQ(t.ReadStream().PacketsReceived, 0);
    EXPECT_FALSE(sqtest::Exists(path));
    EXPECT_EQ(sqtest::ReadFile(path + (live ? ".kaplo" : ".kaplo1")), src.Header);
  }
}

// Reads of one or two bytes cost work in proportion to the input: the reply head, a header
// padded by 60 KB and split over several chunks, and the packets each reach the data callback
// about once, however the reads cut them.
TEST_F(EngineWmMmshSession, TinyReadsCostWorkInProportionToTheInput) {
  const Source src = FromFixture("av.asf");
  // A padding object behind the Header Object's head; its size and count grow with it.
  std::string header = src.Header;
  const size_t pad = 60 * 1024;
  std::string padding = std::string("\x74\xD4\x06\x18\xDF\xCA\x09\x45\xA4\xBA\x9A\xAB\xCB\x96\xAA\xE8", 16);
  for (int i = 0; i < 8; ++i) padding += static_cast<char>(((pad + 24) >> (8 * i)) & 0xFF);
  padding += std::string(pad, '\0');
  header.insert(30, padding);
  auto* h = reinterpret_cast<uint8_t*>(header.data());
  const uint64_t objectSize = ReadLe64(h + 16) + padding.size();
  for (int i = 0; i < 8; ++i) h[16 + i] = static_cast<uint8_t>(objectSize >> (8 * i));
  h[24] = static_cast<uint8_t>(h[24] + 1);
  std::string reply = "HTTP/1.0 200 OK\r\nPragma: features=\"broadcast\"\r\nServer: test\r\n\r\n";
  for (size_t at = 0; at < header.size(); at += 16000) reply += Chunk('H', header.substr(at, 16000));
  for (const std::string& p : src.Packets) reply += Chunk('D', p);

  for (const size_t piece : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE(piece);
    const int32_t n = AddMmshTask("tiny" + std::to_string(piece) + ".asf");
    uint64_t offered = 0, calls = 0;
    RunOnConnection(n, StartModeValues::Fresh, [&](TVoskThread& t) {
      TMmshSession s(t);
      UseMmshDataCallback(s);
      EnterMmshPhase(s, TMmshPhase::Reply);
      for (size_t pos = 0; pos < reply.size(); pos += piece) {
        const size_t take = std::min(piece, reply.size() - pos);
        ASSERT_GE(s.Recv.PrepareRead(), take);
        std::memcpy(s.Recv.ReadPtr(), reply.data() + pos, take);
        s.Recv.CommitRead(take);
        s.RunDataCallback();
      }
      EXPECT_EQ(MmshPhaseOf(s), TMmshPhase::Data);
      offered = s.OfferedBytes;
      calls = s.DataCalls;
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAt(n)->LiveStream.reset();
    });
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(src.Packets.size()));
    EXPECT_EQ(t.Asf().AsfHeaderSize, static_cast<int32_t>(header.size()));
    // Each byte is handed over about once (a chunk's first bytes twice), never once per read.
    EXPECT_LE(offered, 2 * reply.size());
    EXPECT_LE(calls, reply.size() / piece);
  }
}

// The server's close of a running connection without "$E": on demand in the data phase it is a
// network end, finished when the recording holds every packet the header announced and a failed
// pass (logged) when it does not, however near the end; a close before the data phase fails, a
// live one keeps what it has.
TEST_F(EngineWmMmshSession, AServersCloseIsJudgedByThePacketsHeld) {
  const Source src = FromFixture("av.asf");
  ASSERT_GT(src.Packets.size(), 2u);
  const std::string all = std::to_string(src.Packets.size());
  const std::string short1 = std::to_string(src.Packets.size() - 1);
  struct Case {
    const char* Name;
    bool Live;
    bool HalfHeader;  // the close comes inside the header
    size_t Packets;
    int32_t State;
    bool Short;  // logged as ended short of the count
  };
  const Case cases[] = {
      {"on demand, every packet", false, false, src.Packets.size(), ConnStateValues::Finished, false},
      {"on demand, one packet short", false, false, src.Packets.size() - 1, ConnStateValues::Error, true},
      {"on demand, inside the header", false, true, 0, ConnStateValues::Error, false},
      {"live, after packets", true, false, 3, ConnStateValues::Finished, false},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t n = AddMmshTask("close" + std::to_string(made++) + ".asf");
    std::string reply = "HTTP/1.0 200 OK\r\n";
    if (c.Live) reply += "Pragma: features=\"broadcast\"\r\n";
    reply += "\r\n";
    if (c.HalfHeader) {
      reply += Chunk('H', src.Header).substr(0, src.Header.size() / 2);
    } else {
      reply += Chunk('H', src.Header);
      for (size_t k = 0; k < c.Packets; ++k) reply += Chunk('D', src.Packets[k]);
    }
    const size_t before = Log().size();
    RunOnConnection(n, StartModeValues::Fresh, [&](TVoskThread& t) {
      TMmshSession s(t);
      UseMmshDataCallback(s);
      EnterMmshPhase(s, TMmshPhase::Reply);
      Feed(s, reply, 4000);
      ASSERT_EQ(t.GetConnState(), ConnStateValues::Running);
      s.OnStreamSessionClosed(0);
      EXPECT_FALSE(t.Queue().Empty());  // the wait ends
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      DownTaskInfo* task = TaskAt(n);
      task->LiveStream.reset();
      if (!task->Segments.empty()) task->Segments[0].SegStream.reset();
    });
    const DownTaskInfo t = Snapshot(n);
    EXPECT_EQ(t.PimDownLogs[0].ConnState, c.State);
    if (!c.Live && c.State == ConnStateValues::Finished) {
      ASSERT_FALSE(t.Segments.empty());
      EXPECT_EQ(t.Segments[0].SegState, 2);
    }
    const std::vector<std::string> lines = Log();
    const std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
    const std::string cut = "The connection ended before the server's end of the stream: " + short1 + " of " + all;
    EXPECT_EQ(std::count_if(added.begin(), added.end(), [&](const std::string& l) { return l.rfind(cut, 0) == 0; }),
              c.Short ? 1 : 0);
  }
}

// A live recording's packets are rebased to start at 0 and at the preroll; a later pass into the
// same file continues behind the times it holds.
TEST_F(EngineWmMmshSession, ALivePassGoesOnBehindTheFile) {
  const Source src = FromFixture("av.asf");
  const int32_t n = AddMmshTask("live.asf");
  const std::string path = saveFolder + "live.asf";
  std::string reply = "HTTP/1.0 200 OK\r\nPragma: features=\"broadcast\"\r\n\r\n" + Chunk('H', src.Header);
  for (const std::string& p : src.Packets) reply += Chunk('D', p);
  int64_t firstDuration = 0;
  RunOnConnection(n, StartModeValues::Fresh, [&](TVoskThread& t) {
    TMmshSession s(t);
    for (int pass = 0; pass < 2; ++pass) {
      s.ClearReceiveState();
      EnterMmshPhase(s, TMmshPhase::Reply);
      t.SetConnState(ConnStateValues::Running);
      Feed(s, reply, 1 + 997 * static_cast<size_t>(pass));
      ASSERT_EQ(MmshPhaseOf(s), TMmshPhase::Data);
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      if (pass == 0) firstDuration = TaskAt(n)->Duration;
      TaskAt(n)->LiveStream.reset();
    }
  });
  const DownTaskInfo t = Snapshot(n);
  EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(2 * src.Packets.size()));
  EXPECT_GT(firstDuration, 0);
  EXPECT_GT(t.Duration, 2 * firstDuration - t.Asf().AsfPreroll - 200);
  const std::string file = sqtest::ReadFile(path + ".kaplo");
  ASSERT_EQ(file.size(), src.Header.size() + 2 * src.Packets.size() * src.Info.PacketSize);
  // One header only, then the packets; the second pass's first packet is sent after the first
  // pass's last one.
  EXPECT_EQ(file.compare(0, src.Header.size(), src.Header), 0);
  const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + src.Header.size();
  uint32_t last = 0;
  for (size_t i = 0; i < 2 * src.Packets.size(); ++i) {
    const uint8_t* pkt = p + i * src.Info.PacketSize;
    const uint32_t send = ReadLe32(pkt + AsfPacketLayoutOf(pkt[3]).SendTimePos);
    if (i == 0) {
      EXPECT_EQ(send, 0u);
    }
    EXPECT_GE(send, last) << i;
    last = send;
  }
}

// A WM-RTSP recording whose last segment the server ended while another connection still ran:
// that segment stays open, and the last connection's completion finishes the recording only when
// it holds every packet the header announced; short of that the task stays unfinished with its
// part and the open segment, for a start again to ask for the rest.
TEST_F(EngineWmMmshSession, AnOpenWmRtspSegmentFinishesOnlyWithEveryAnnouncedPacket) {
  const Source src = FromFixture("av.asf");
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "every packet held" : "one packet short");
    const std::string name = std::string("rtsp") + (whole ? "whole" : "short") + ".asf";
    TDownSegmentInfo open;
    open.SegStart = 50001;
    open.SegEnd = 59999;
    const int32_t n = AddRtspRecording(name, src, 50000, open);
    if (!whole) {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      DownTaskInfo* t = TaskAt(n);
      t->BytesReceived -= t->Asf().AsfPacketSize;
      t->TotalSize = t->BytesReceived;
    }
    RunOnConnection(n, StartModeValues::Fresh, [&](TVoskThread& t) { CompleteWmStream(t); });
    ExpectRtspCompletion(n, src, whole, 50001);
  }
}

// Without a packet count in the header the completion judges a segment the server ended while
// another connection ran by length: the time before its start (behind the piece kept of it)
// against the stream's length, at the finish rate; below it the task stays unfinished with its
// part and the open segment.
TEST_F(EngineWmMmshSession, AnEndedWmRtspSegmentWithoutACountIsJudgedByTheTimeBeforeIt) {
  const Source src = FromFixture("av.asf");
  struct Case {
    const char* Name;
    int32_t Rate;
    bool Finished;
    const char* Logged;
  };
  const Case cases[] = {
      {"at the rate", 97, true, "The server ended the stream: 58.50 s of 60.00 s (97.5%), finish rate 97%"},
      {"below the rate", 100, false, "The server ended the stream early: 58.50 s of 60.00 s (97.5%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StreamMediaFinishRate = c.Rate;
    TDownSegmentInfo ended;
    ended.SegStart = 58500;
    ended.SegEnd = 59999;
    ended.SegServerEnded = 1;
    const int32_t n = AddRtspRecording("rtspnocount" + std::to_string(c.Rate) + ".asf", src, 58499, ended);
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAt(n)->Asf().AsfPacketQuan = 0;
    }
    RunOnConnection(n, StartModeValues::Fresh, [&](TVoskThread& t) { CompleteWmStream(t); });
    const std::vector<std::string> lines = Log();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(c.Logged) != std::string::npos; }))
        << c.Logged;
    ExpectRtspCompletion(n, src, c.Finished, 58500);
  }
}

}  // namespace
