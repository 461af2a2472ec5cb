#pragma once
// The capture a run of the QuickTime driver keeps. Every round plays a presentation with an
// announced length from its start, so a later build can use one round only: the run keeps the
// round that finished the capture, else the one that got furthest, as the first round file
// (LocalPath + ".kaplo") with its dump (LocalPath + ".hdr", its END block saying how the round
// ended). A round that does no better has its frame file deleted; a better one takes the first
// round file's place by a rename, so the best round is never lost. Rounds of a presentation
// without a length (live) are all kept, each in its own round file, to be joined. A round that
// brought no packet begins no capture: its frame file goes and no dump is written.
#include <cstdint>
#include <string>
#include <vector>

#include "stream/quicktime/qt_hdr_dump.h"

struct TQtKeptCapture {
  bool Kept = false;      // a round's frames are kept
  bool Finished = false;  // that round finished the capture
  int64_t ReachMs = 0, Packets = 0;
  std::vector<std::string> FileLines;  // what of its description belongs to the file (QtFileLines)
};

struct TQtRoundResult {
  std::string FramePath;  // the round's frame file; empty when it has none of its own
  bool Joined = false;    // a presentation without a length
  bool Finished = false;
  int64_t ReachMs = 0, Packets = 0;
  std::vector<std::string> FileLines;
};

// Whether a round's result does better than the kept capture.
bool QtRoundBeats(const TQtRoundResult& round, const TQtKeptCapture& kept);

// Keeps the round or deletes its frame file, as above; a kept round's dump (every block, END
// last) replaces the ".hdr" file. True when the round is kept; error tells a file that could not
// be renamed or written (the capture then stays as it was, as far as it can).
bool KeepQtRound(const std::string& localPath, const std::vector<TQtHdrBlock>& dump, const TQtRoundResult& round,
                 TQtKeptCapture& kept, std::string& error);
