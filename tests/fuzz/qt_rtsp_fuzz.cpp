// The QuickTime capture's readers over what a server sends and what the dump holds: the RTSP
// messages and their description, the ".hdr" written from them and read back, the data phase's
// splitter (reads of any size, any item budget), a dump read as the builder reads it, and the
// replay's rewriting of its frames.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/quicktime/qt_data_split.h"
#include "stream/quicktime/qt_describe.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_replay_plan.h"
#include "stream/rtsp/rtsp_reply.h"

namespace {

void CheckPlan(const TQtHdrPlan& plan) {
  if (!plan.Error.empty()) return;
  if (plan.Tracks.empty() || plan.Tracks.size() > QtMaxTracks) std::abort();
  for (const TQtTrackPlan& t : plan.Tracks)
    if (t.MediaIndex >= plan.Sdp.Media.size() || t.RtpChannel < 0 || t.RtpChannel > 255 || t.RtcpChannel < 0 ||
        t.RtcpChannel > 255)
      std::abort();
  const std::string sdp = QtReplaySdp(plan);
  if (sdp.find("a=control:track1\r\n") == std::string::npos) std::abort();
}

// Messages as the capture reads them, and the dump it writes of them read back.
void Messages(const uint8_t* data, size_t size) {
  TRtspReader r;
  size_t pos = 0;
  std::string dump;
  std::vector<std::vector<std::string>> written;
  while (pos < size) {
    size_t used = 0;
    const TRtspRead res = r.Feed(data + pos, size - pos, used);
    if (used > size - pos) std::abort();
    pos += used;
    if (res != TRtspRead::Message) break;
    const TQtDescription d = ReadQtDescribe(r.Message());
    if (QtSetupControls(d.Sdp).size() > QtMaxTracks || d.Sdp.Media.size() > QtSdpMediaCap) std::abort();
    written.push_back(d.DumpLines);
    dump += QtHdrBlock(written.size() == 1 ? "DESCRIBE_R" : "SETUP_R", d.DumpLines);
  }
  const std::vector<TQtHdrBlock> blocks = ReadQtHdr(dump);
  if (dump.size() <= QtHdrSizeCap && written.size() <= QtHdrBlockCap) {
    if (blocks.size() != written.size()) std::abort();
    for (size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i].Lines != written[i]) std::abort();
  }
  std::vector<TQtHdrBlock> withSetups = blocks;
  withSetups.push_back({"SETUP", {"SETUP x RTSP/1.0"}});
  CheckPlan(PlanQtBuild(withSetups));
}

// The data phase in reads of one size, with one item budget (from the last two bytes).
void DataPhase(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t piece = 1 + data[size - 2] * 16;
  const size_t budget = 1 + data[size - 1] % 8;
  size -= 2;
  TQtDataSplitter s;
  std::string held;
  size_t pos = 0;
  while (true) {
    size_t items = 0;
    const TQtWalk w = s.Walk(reinterpret_cast<const uint8_t*>(held.data()), held.size(), budget,
                             [&items](const TQtItem& it) {
                               ++items;
                               if (it.Kind == TQtItemKind::Frame && (it.Size < 4 || it.Bytes[0] != '$')) std::abort();
                             });
    if (w.Used > held.size() || items != w.Items || items > budget) std::abort();
    held.erase(0, w.Used);
    if (w.End == TQtWalkEnd::Budget) continue;
    if (w.End != TQtWalkEnd::NeedMore || pos == size) break;
    const size_t n = std::min(piece, size - pos);
    held.append(reinterpret_cast<const char*>(data) + pos, n);
    pos += n;
    if (held.size() > 65539 + RtspHeadCap) std::abort();  // never more than one unfinished frame or head
  }
}

// A dump as the builder reads it, and the replay's rewriting of the input as frames.
void Dump(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TQtHdrPlan plan = PlanQtBuild(ReadQtHdr(text));
  CheckPlan(plan);
  int rtp = 0, rtcp = 0;
  QtInterleavedChannels(text.substr(0, 200), rtp, rtcp);
  TQtRoundJoin join(3, 1 + text.size() % 3);
  std::string frames = text;
  size_t pos = 0;
  while (pos + 4 <= frames.size()) {
    const size_t len = std::min<size_t>(frames.size() - pos - 4, static_cast<uint8_t>(frames[pos + 2]));
    auto* f = reinterpret_cast<uint8_t*>(frames.data() + pos);
    if (f[1] == 0xFF) join.StartRound();
    join.Rewrite(f, len + 4, f[1] % 4, (f[1] & 1) != 0);
    pos += len + 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Messages(data, size);
  DataPhase(data, size);
  Dump(data, size);
  return 0;
}
