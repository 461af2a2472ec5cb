/*
 * Turns the recorded frame files into one continuous run of interleaved frames for the RTSP
 * reader. SetChannels must name a track's channels before the first Fill, which opens with reports
 * made from frames read ahead. After that each frame is matched to its track, rewritten so that
 * rounds join, shown to the reports and put on the reader's channel.
 */
#include "stream/quicktime/qt_replay_feed.h"

TQtReplayFeed::TQtReplayFeed(const TQtHdrPlan& plan, std::vector<std::string> files)
    : plan_(plan),
      files_(std::move(files)),
      channels_(plan.Tracks.size(), {-1, -1}),
      join_(plan.Tracks.size(), files_.size()),
      reports_(plan) {}

void TQtReplayFeed::SetChannels(size_t track, int rtp, int rtcp) {
  if (track < channels_.size()) channels_[track] = {rtp, rtcp};
}

namespace {

constexpr int LearnStep = 4096;  // frames read ahead per call

void AppendFrame(std::string& out, int channel, const std::string& packet) {
  out += '$';
  out += static_cast<char>(channel);
  out += static_cast<char>(packet.size() >> 8);
  out += static_cast<char>(packet.size() & 255);
  out += packet;
}

}  // namespace

// Reads through a reader of its own, so the replay still starts at the first frame. False means
// the step is used up and the next call goes on from there, which keeps a single call short.
bool TQtReplayFeed::LearnReports() {
  if (files_.empty()) return true;
  if (!learning_) {
    if (!ahead_.Open(files_.front())) return true;  // the replay itself tells why
    learning_ = true;
  }
  for (int n = 0; n < LearnStep && !reports_.Learned(); ++n) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (ahead_.Next(data, size) != TQtFrameFileReader::Result::Frame) return true;  // what the round holds
    reports_.Learn(data, size);
  }
  return reports_.Learned();
}

// True with nothing appended can mean that learning still goes on, not that the replay is over.
// room is a soft limit: the frame that crosses it is still appended whole.
bool TQtReplayFeed::Fill(std::string& out, size_t room) {
  const size_t start = out.size();
  if (!opened_) {
    if (!LearnReports()) return true;
    opened_ = true;
    std::vector<bool> setUp(channels_.size());
    for (size_t k = 0; k < channels_.size(); ++k) setUp[k] = channels_[k].first >= 0;
    for (const TQtReplayReports::TReport& r : reports_.Open(setUp)) {
      AppendFrame(out, channels_[r.Track].second, r.Packet);
      ++added_;
    }
  }
  while (!Done() && out.size() - start < room) {
    if (!reading_) {
      if (!reader_.Open(files_[file_])) {
        error_ = "Cannot open the frame file " + files_[file_];
        return false;
      }
      // Only later files continue an earlier round; the first needs no joining.
      if (file_ > 0) join_.StartRound();
      reading_ = true;
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    switch (reader_.Next(data, size)) {
      case TQtFrameFileReader::Result::Frame: {
        bool rtcp = false;
        const int track = QtTrackOfChannel(plan_, data[1], rtcp);
        if (track < 0 || channels_[static_cast<size_t>(track)].first < 0) {
          ++dropped_;
          break;
        }
        // The frame is copied first and changed in place, as the reader's buffer is read-only
        // here; a refused one is cut off again.
        const size_t at = out.size();
        out.append(reinterpret_cast<const char*>(data), size);
        auto* frame = reinterpret_cast<uint8_t*>(out.data() + at);
        if (!join_.Rewrite(frame, size, static_cast<size_t>(track), rtcp)) {
          out.resize(at);
          ++dropped_;
          break;
        }
        // Comes after join_, so the reports work on the packet as it is sent.
        if (rtcp) {
          reports_.Rewrite(static_cast<size_t>(track), frame + 4, size - 4);
        } else {
          reports_.Sent(static_cast<size_t>(track), frame + 4, size - 4);
        }
        const auto& ch = channels_[static_cast<size_t>(track)];
        // A frame recorded on channel 0 goes out on 2 when the reader set its track up as 2-3.
        frame[1] = static_cast<uint8_t>(rtcp ? ch.second : ch.first);
        ++sent_;
        break;
      }
      // A round cut inside a frame loses just that piece; the replay goes on with the next file.
      case TQtFrameFileReader::Result::Cut: ++cut_; [[fallthrough]];
      case TQtFrameFileReader::Result::End:
        reading_ = false;
        ++file_;
        break;
      case TQtFrameFileReader::Result::Damaged:
        error_ = "The frame file " + files_[file_] + " is damaged at byte " + std::to_string(reader_.Offset());
        return false;
      case TQtFrameFileReader::Result::Failed: error_ = "Cannot read the frame file " + files_[file_]; return false;
    }
  }
  return true;
}
