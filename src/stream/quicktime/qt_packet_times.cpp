#include "stream/quicktime/qt_packet_times.h"

#include <algorithm>
#include <vector>

namespace {

// Times beyond this are taken for missing, so that no difference of two of them overflows.
constexpr int64_t kTimeLimit = int64_t{1} << 60;

// The time of a stream's first packet that came without one (libavformat gives the first H.264
// picture of an RTSP stream none): one step before the earliest presentation time of the packets
// around it, where a key picture (the first of a closed group) or the first packet of a stream
// that does not reorder is shown. Only a picture of a reordering stream that is no key picture
// can be shown after pictures sent behind it (an open group): it takes the first gap of one step
// among the earliest times. The step is the smallest rise between those times.
int64_t FirstTime(const std::vector<int64_t>& sorted, size_t certain, bool openGroup) {
  if (sorted.empty()) return 0;
  const size_t m = std::clamp<size_t>(certain, 1, sorted.size());
  int64_t step = 0;
  for (size_t k = 1; k < m; ++k) {
    const int64_t d = sorted[k] - sorted[k - 1];
    if (d > 0 && (step == 0 || d < step)) step = d;
  }
  if (step == 0) step = 1;
  for (size_t k = 1; openGroup && k < m; ++k)
    if (sorted[k] - sorted[k - 1] >= 2 * step) return sorted[k - 1] + step;
  return sorted[0] - step;
}

}  // namespace

void TQtPacketTimes::Push(int64_t pts, bool key) {
  if (pts != QtNoTime && (pts > kTimeLimit || pts < -kTimeLimit)) pts = QtNoTime;
  if (!started_ && pending_.empty()) first_key_ = key;
  pending_.push_back(pts);
  if (pts != QtNoTime && reorders_) unsorted_.insert(pts);
}

void TQtPacketTimes::Start() {
  started_ = true;
  std::vector<int64_t> known;
  for (int64_t p : pending_)
    if (p != QtNoTime) known.push_back(p);
  std::sort(known.begin(), known.end());
  // The smallest times that no later packet can undercut.
  size_t certain = finished_ ? known.size() : known.size() - std::min(known.size(), QtReorderWindow);
  if (pending_.front() == QtNoTime) {
    // Whether the stream shows reordering: a presentation time below the one sent before it.
    bool falls = false;
    int64_t before = QtNoTime;
    for (int64_t p : pending_) {
      if (p == QtNoTime) continue;
      falls = falls || (before != QtNoTime && p < before);
      before = p;
    }
    const int64_t first = FirstTime(known, certain, reorders_ && !first_key_ && falls);
    pending_.front() = first;
    ++mended_;
    if (reorders_) unsorted_.insert(first);
    known.insert(std::upper_bound(known.begin(), known.end(), first), first);
    ++certain;
  }
  if (!reorders_) return;
  size_t k = 0;
  for (int64_t p : pending_) {
    if (p == QtNoTime) continue;
    if (k >= certain) break;
    shift_ = std::max(shift_, known[k] - p);
    ++k;
  }
}

bool TQtPacketTimes::Pop(int64_t& pts, int64_t& dts) {
  if (pending_.empty()) return false;
  if (!started_) {
    if (pending_.size() < 2 * QtReorderWindow && !finished_) return false;
    Start();
  } else if (reorders_ && pending_.size() <= QtReorderWindow && !finished_) {
    return false;
  }
  pts = pending_.front();
  pending_.pop_front();
  if (pts == QtNoTime) {
    // Only the first packet's time is guessed; a later one without a time follows the one before.
    dts = pts = last_dts_ == QtNoTime ? 0 : last_dts_ + 1;
    ++mended_;
    last_dts_ = dts;
    return true;
  }
  dts = pts;
  if (reorders_) {
    dts = *unsorted_.begin() - shift_;
    unsorted_.erase(unsorted_.begin());
  }
  if (last_dts_ != QtNoTime && dts <= last_dts_) dts = last_dts_ + 1;
  if (dts > pts) {
    if (last_dts_ == QtNoTime || pts > last_dts_) {
      dts = pts;  // reordered further than the start showed: decoded when presented
    } else {
      dts = pts = last_dts_ + 1;
      ++mended_;
    }
  }
  last_dts_ = dts;
  return true;
}
