// The RTMP transfer's intake over any stream: what a transfer gives out must read back as whole
// FLV, the stamp it reports must be what that output holds, and junk, whether its tags show it or
// the chunks below them, must be taken back. Also the buffer announcements.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "flv_check.h"
#include "makerlibs/brenthaze/buffer_pacing.h"
#include "makerlibs/brenthaze/flv_splice.h"
#include "makerlibs/brenthaze/flv_tags.h"
#include "makerlibs/brenthaze/stream_intake.h"

// Byte 0: bit 0 live, bit 1 damage found in the chunks of a piece, bits 2-7 the share of the
// stream an earlier recording holds; bytes 1-2: the duration in tenths of a second (0: none);
// byte 3: piece size (and the damaged piece); the rest: an FLV stream as the RTMP library hands it
// out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool live = (data[0] & 1) != 0;
  const bool chunkDamage = (data[0] & 2) != 0;
  const int64_t duration = int64_t((data[1] << 8) | data[2]) * 100;
  const size_t piece = 1 + data[3];
  const uint64_t damagedPiece = 1 + data[3] % 16;
  const std::string_view stream(reinterpret_cast<const char*>(data + 4), size - 4);
  const size_t held = stream.size() * (data[0] >> 2) / 63;

  brenthaze::FlvTailScanner scanner(64);
  scanner.Feed(stream.substr(0, held));
  const brenthaze::FlvFileTail& tail = scanner.Tail();
  brenthaze::StreamIntake intake(live, tail, tail.LastStamp);
  brenthaze::BufferPacing pacing;
  int64_t announced = 0;
  std::string out;
  bool junkFound = false;
  uint64_t pieces = 0;
  for (size_t at = 0; at < stream.size(); at += piece) {
    ++pieces;
    // Each piece as the chunks of one message, the next one's first chunk shared with it.
    const bool taking = intake.Feed(stream.substr(at, piece), live ? 0 : duration, out, {2 * pieces, 2 * pieces + 1});
    if (intake.OutputKept() > out.size()) __builtin_trap();
    if (intake.MediaSeen()) {
      // Time runs at a pace of its own, a tenth of the stream's bytes in ms.
      const int64_t elapsed = int64_t(at / 10);
      if (const auto next = pacing.Next(intake.LatestServerStamp() - intake.FirstServerStamp(), elapsed)) {
        if (int64_t(*next) <= announced) __builtin_trap();
        announced = *next;
      }
    }
    if (!taking) break;
    if (chunkDamage && pieces == damagedPiece) {
      junkFound = true;
      intake.JunkAt(2 * pieces + 1);
      break;
    }
  }
  intake.Finish(out);
  if (intake.OutputKept() > out.size()) __builtin_trap();
  out.resize(intake.OutputKept());
  const int64_t latest = CheckWholeFlv(out, tail.Tags == 0).Latest;
  // A new on-demand recording keeps the server's stamps: the stamp reported is the output's.
  if (!live && tail.Tags == 0 && latest >= 0 && intake.LastStamp() != latest) __builtin_trap();
  if (intake.Gate().Dropped() > 0 && !intake.Damaged()) __builtin_trap();
  if (junkFound && !intake.Broken() && !intake.Damaged()) __builtin_trap();
  if (intake.Damaged() && !junkFound && intake.Gate().Dropped() == 0) __builtin_trap();
  return 0;
}
