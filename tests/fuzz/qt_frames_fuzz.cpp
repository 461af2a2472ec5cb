// The QuickTime builder's input: a capture's ".hdr" dump and the frame files of its rounds. The
// frame-file reader is held against a plain reading of the same bytes; the rounds are judged
// (which one is built) and replayed as the replay sends them. An input is a line "<rounds>
// <tiles>", the dump up to a NUL byte, then the frames, cut into that many rounds; each round's
// bytes go tiles times into its file (longer than the reader's buffer). No thread or file per
// input: every round has one memory file of the process.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stream/quicktime/qt_capture_reach.h"
#include "stream/quicktime/qt_file_builder.h"
#include "stream/quicktime/qt_frame_file.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_replay_feed.h"

namespace {

constexpr size_t kRounds = 3;

// The path of a round's memory file, filled with bytes.
std::string RoundFile(size_t round, const std::string& bytes) {
  static int fds[kRounds] = {memfd_create("qt-round-0", 0), memfd_create("qt-round-1", 0),
                             memfd_create("qt-round-2", 0)};
  const int fd = fds[round];
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

// The reader against a plain reading of the bytes.
void CheckReader(const std::string& path, const std::string& bytes) {
  TQtFrameFileReader reader;
  if (!reader.Open(path)) std::abort();
  size_t pos = 0;
  for (;;) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const TQtFrameFileReader::Result r = reader.Next(data, size);
    TQtFrameFileReader::Result want = TQtFrameFileReader::Result::Frame;
    size_t frame = 0;
    if (pos == bytes.size()) {
      want = TQtFrameFileReader::Result::End;
    } else if (bytes[pos] != '$') {
      want = TQtFrameFileReader::Result::Damaged;
    } else if (bytes.size() - pos < 4) {
      want = TQtFrameFileReader::Result::Cut;
    } else {
      frame = 4 + (static_cast<uint8_t>(bytes[pos + 2]) << 8 | static_cast<uint8_t>(bytes[pos + 3]));
      if (bytes.size() - pos < frame) want = TQtFrameFileReader::Result::Cut;
    }
    if (r != want) std::abort();
    if (r != TQtFrameFileReader::Result::Frame) {
      if (r == TQtFrameFileReader::Result::Damaged && reader.Offset() != static_cast<int64_t>(pos)) std::abort();
      return;
    }
    if (size != frame || reader.Offset() != static_cast<int64_t>(pos) ||
        std::memcmp(data, bytes.data() + pos, size) != 0)
      std::abort();
    pos += size;
  }
}

// The replay of the chosen rounds, in pieces of room bytes: whole frames on the client's
// channels only, the recorded ones and the opening sender reports.
void CheckReplay(const TQtHdrPlan& plan, const std::vector<std::string>& files, size_t room) {
  TQtReplayFeed feed(plan, files);
  std::vector<bool> channel(256, false);
  // The client sets up every track but the last of three.
  for (size_t k = 0; k < plan.Tracks.size() && k < 2; ++k) {
    feed.SetChannels(k, static_cast<int>(2 * k), static_cast<int>(2 * k + 1));
    channel[2 * k] = channel[2 * k + 1] = true;
  }
  std::string out;
  while (!feed.Done() && feed.Fill(out, room)) {
  }
  size_t pos = 0;
  int64_t frames = 0;
  while (pos < out.size()) {
    if (out.size() - pos < 4 || out[pos] != '$' || !channel[static_cast<uint8_t>(out[pos + 1])]) std::abort();
    pos += 4 + (static_cast<uint8_t>(out[pos + 2]) << 8 | static_cast<uint8_t>(out[pos + 3]));
    ++frames;
  }
  if (pos != out.size() || frames != feed.FramesSent() + feed.ReportsAdded()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t eol = in.find('\n');
  if (eol == std::string::npos || eol > 8) return 0;
  const size_t rounds = 1 + static_cast<size_t>(std::atoi(in.substr(0, eol).c_str())) % kRounds;
  const size_t space = in.find(' ');
  const size_t tiles = space < eol ? 1 + static_cast<size_t>(std::atoi(in.c_str() + space + 1)) % 16 : 1;
  const size_t nul = in.find('\0', eol);
  const std::string dump = in.substr(eol + 1, nul == std::string::npos ? std::string::npos : nul - eol - 1);
  const std::string frames = nul == std::string::npos ? std::string() : in.substr(nul + 1);

  std::vector<std::string> files;
  for (size_t r = 0; r < rounds; ++r) {
    const size_t from = frames.size() * r / rounds, to = frames.size() * (r + 1) / rounds;
    const std::string part = frames.substr(from, to - from);
    std::string bytes;
    for (size_t t = 0; t < tiles; ++t) bytes += part;
    files.push_back(RoundFile(r, bytes));
    CheckReader(files.back(), bytes);
  }
  const TQtHdrPlan plan = PlanQtBuild(ReadQtHdr(dump));
  if (!plan.Error.empty()) return 0;
  const TQtRoundChoice choice = ChooseQtRounds(plan, files, nullptr);
  if (plan.Sdp.LengthMs <= 0 && (choice.Short || choice.Files != files)) std::abort();
  if (!choice.Short && plan.Sdp.LengthMs > 0 && choice.Files.size() != 1) std::abort();
  if (choice.Short && (!choice.Files.empty() || choice.Reach.empty())) std::abort();
  CheckReplay(plan, choice.Short ? files : choice.Files, 1 + frames.size() % 70000);
  return 0;
}
