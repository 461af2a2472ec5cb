/*
 * Decides after each round whether its frames replace the kept ones, and brings the files and the
 * kept record in line with that. The caller passes the same kept object from round to round, as it
 * is what the next round is measured against.
 */
#include "stream/quicktime/qt_kept_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_util.h"
#include "stream/quicktime/qt_frame_file.h"

bool QtRoundBeats(const TQtRoundResult& round, const TQtKeptCapture& kept) {
  // A round that brought no packet is no capture: it begins none.
  if (round.Packets == 0 && !kept.Kept) return false;
  if (round.Joined || !kept.Kept) return true;
  if (round.Finished != kept.Finished) return round.Finished;
  if (round.ReachMs != kept.ReachMs) return round.ReachMs > kept.ReachMs;
  // On a full tie the earlier round stays.
  return round.Packets > kept.Packets;
}

bool KeepQtRound(const std::string& localPath, const std::vector<TQtHdrBlock>& dump, const TQtRoundResult& round,
                 TQtKeptCapture& kept, std::string& error) {
  error.clear();
  if (!QtRoundBeats(round, kept)) {
    if (!round.FramePath.empty()) DeleteFileIfExists(round.FramePath);
    return false;
  }
  const std::string first = QtFramePath(localPath, 0);
  if (!round.Joined && !round.FramePath.empty() && round.FramePath != first &&
      std::rename(round.FramePath.c_str(), first.c_str()) != 0) {
    error = "Cannot keep " + round.FramePath + " as " + first + ": " + std::strerror(errno);
    return false;
  }
  // Updated only after the rename succeeded, so a failed one leaves the old record valid. A dump
  // that cannot be written still counts as kept, with error set.
  kept = {true, round.Finished, round.ReachMs, round.Packets, round.FileLines};
  std::string text;
  for (const TQtHdrBlock& b : dump) text += QtHdrBlock(b.Name, b.Lines);
  if (!AtomicWriteFile(localPath + ".hdr", text, 0644)) error = "Cannot write " + localPath + ".hdr";
  return true;
}
