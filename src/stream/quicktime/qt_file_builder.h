#pragma once
// The QuickTime file builder: turns a capture (the ".hdr" dump and the ".kaplo" frame files of
// every round) into a playable target file. The recorded description and frames are replayed to
// libavformat's RTSP reader through TQtReplayServer over a loopback connection of its own, with
// RTP over TCP so nothing is lost, and every packet is copied without re-encoding into the
// target (its container chosen by the target's extension; QuickTime when it names none known),
// with the presentation time the stream gave it (qt_packet_times.h).
// The target is written under a temporary name beside it and renamed at the end, never over a
// file: when the target's name is taken, to the next free numbered name (TargetPath of the
// result). The capture's files are never touched.
//
// Every round of a capture plays the presentation from its start, so when the presentation
// announces its length the capture keeps one round (qt_kept_capture.h), the first round file,
// and the target is built from it only when it finished the capture: the same verdict as the
// capture's (JudgeQtRound, with the end and finish rate of the dump's END block); otherwise
// nothing is built (Short). A live presentation (no length) joins its rounds.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/quicktime/qt_hdr_dump.h"

struct TQtBuildRequest {
  std::string HdrPath;
  std::string KaploPath;   // the first round's frame file; later rounds follow as KaploPath + "1", ...
  std::string TargetPath;
  const std::atomic<bool>* Stop = nullptr;  // ends the build early (a failure)
};

struct TQtBuildResult {
  bool Ok = false;         // only when the target exists and is not empty
  std::string Error;       // why not
  int32_t Streams = 0;     // streams written
  int64_t Packets = 0;     // packets written
  int64_t FramesSent = 0;  // frames replayed
  int64_t FramesDropped = 0;
  std::string TargetPath;  // the file written: the request's target, or the next free name
  int64_t TargetSize = 0;
  // The capture stops short of the presentation's announced length: how far it got, of what.
  bool Short = false;
  int64_t ReachMs = 0, LengthMs = 0;
};

TQtBuildResult BuildQuickTimeFile(const TQtBuildRequest& request);

// The frame files a build replays: every round of a presentation without a length, else the
// kept round (the first file) when it finished the capture; otherwise Short, with how far the
// kept round got.
struct TQtRoundChoice {
  std::vector<std::string> Files;
  bool Short = false;
  int64_t ReachMs = 0;
  std::string Reach;  // "12.30 s of 20.00 s"
};
TQtRoundChoice ChooseQtRounds(const TQtHdrPlan& plan, const std::vector<std::string>& files,
                              const std::atomic<bool>* stop);
