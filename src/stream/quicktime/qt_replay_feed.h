#pragma once
// The frames a capture's replay sends, read from its frame files in round order (the builder's
// input): each frame of a track goes out on the channels the client set up for that track, with
// the rounds joined by TQtRoundJoin; frames of no track, of a track not set up, or that the join
// leaves out are counted and dropped. Before the first frame it reads the first round ahead for
// the sender reports that open the replay (qt_replay_reports.h), and the reports that go out are
// rewritten to match them. Runs on the replay's thread; no socket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stream/quicktime/qt_frame_file.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_replay_plan.h"
#include "stream/quicktime/qt_replay_reports.h"

class TQtReplayFeed {
 public:
  TQtReplayFeed(const TQtHdrPlan& plan, std::vector<std::string> files);
  // The client's channels for a track (0-based).
  void SetChannels(size_t track, int rtp, int rtcp);
  // Appends frames to out until at least room bytes went in or the last file ended; while it
  // reads ahead for the opening reports a call may append nothing. False when a frame file
  // cannot be read or is damaged (Error says which).
  bool Fill(std::string& out, size_t room);
  // Every frame of every file is out.
  bool Done() const { return file_ >= files_.size(); }
  const std::string& Error() const { return error_; }
  int64_t FramesSent() const { return sent_; }
  int64_t FramesDropped() const { return dropped_; }
  int64_t FramesCut() const { return cut_; }
  // Sender reports sent that were not recorded (the opening ones).
  int64_t ReportsAdded() const { return added_; }

 private:
  // Reads the first round ahead, a step at a time; true once the opening reports are known.
  bool LearnReports();
  const TQtHdrPlan& plan_;
  std::vector<std::string> files_;
  std::vector<std::pair<int, int>> channels_;  // per track, -1 before SETUP
  TQtRoundJoin join_;
  TQtFrameFileReader reader_;
  size_t file_ = 0;
  bool reading_ = false;
  TQtReplayReports reports_;
  TQtFrameFileReader ahead_;
  bool learning_ = false, opened_ = false;
  std::string error_;
  int64_t sent_ = 0, dropped_ = 0, cut_ = 0, added_ = 0;
};
