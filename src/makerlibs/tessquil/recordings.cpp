/*
 * Records RTMP streams, one thread each, and keeps their results under a capture id. Start names
 * the temporary part and launches Run, which transfers, waits for Announce, then builds the final
 * file and reports each state. Cancel requests the stop, wakes the thread and joins it without
 * holding lock_, because Run needs that lock to finish. Entries stay in the map after their
 * recording ends, so figures, names and Covers still answer for them.
 */
#include "makerlibs/tessquil/recordings.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "makerlibs/brenthaze/rtmp_transfer.h"
#include "makerlibs/brenthaze/transfer_table.h"
#include "makerlibs/velmorra/rtmp_file_builder.h"
#include "platform/temp_names.h"
#include "platform/capture_records.h"
#include "platform/maker_libraries.h"

namespace tessquil {

namespace fs = std::filesystem;

// Shared between the map, the thread and a running Cancel. Start fills in the names and Report
// before the thread exists and nothing writes them later, so Run reads them without the lock.
struct RecordingTable::Recording {
  int32_t Id = 0;
  brenthaze::RtmpRequest Req;
  std::string SaveFolder, FileName, TempName;
  RecordStateReport Report;
  brenthaze::TransferState State;
  std::thread Thread;
  // True from the start, so Covers knows the recording before its thread has connected.
  bool Transferring = true;  // under the table's lock
  bool Ended = false;        // the thread's work is done (under the table's lock)
  bool Announced = false;    // under the table's lock
  std::string LocalName;     // under the table's lock
};

namespace {

std::string WithSeparator(const std::string& folder) {
  // An empty folder stays empty; adding the separator would turn it into the root folder.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

void RemoveParts(const std::string& base) {
  // Counts up from part 0 and stops at the first number that is missing or cannot be removed.
  std::error_code ec;
  for (int n = 0; fs::remove(fs::path(PartPathOf(base, n)), ec); ++n) {
  }
}

}  // namespace

std::string RecordingTempBase(const std::string& saveFolder, const std::string& tempName) {
  return WithSeparator(saveFolder) + "temp/" + tempName;
}

std::string UnusedFileName(const std::string& folder, const std::string& name) {
  const fs::path p(name);
  const std::string stem = p.stem().string(), ext = p.extension().string();
  std::error_code ec;
  std::string candidate = name;
  // With "clip.flv" and "clip_1.flv" taken the result is "clip_2.flv"; ext keeps its dot. An error
  // from exists counts as not there and ends the search.
  for (int n = 1; fs::exists(fs::path(WithSeparator(folder) + candidate), ec) && n < 100000; ++n)
    candidate = stem + "_" + std::to_string(n) + ext;
  return candidate;
}

RecordingTable::~RecordingTable() { CancelAll(); }

int32_t RecordingTable::Start(brenthaze::RtmpRequest req, const std::string& saveFolder,
                              const std::string& fileName, RecordStateReport report) {
  if (saveFolder.empty()) return 0;
  std::error_code ec;
  fs::create_directories(fs::path(WithSeparator(saveFolder) + "temp"), ec);
  if (ec) return 0;
  ReapEnded();
  auto r = std::make_shared<Recording>();
  {
    std::lock_guard<std::mutex> g(lock_);
    r->Id = next_id_++;
  }
  // Unique across runs: parts an earlier run left behind are never continued.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // For "clip.flv" in process 4242 at millisecond 1000 with id 3 this gives "clip.4242.1000.3".
  // The id tells apart recordings started in the same millisecond.
  r->TempName = fs::path(fileName).stem().string() + "." + std::to_string(getpid()) + "." +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "." +
                std::to_string(r->Id);
  req.OutputPath = PartPathOf(RecordingTempBase(saveFolder, r->TempName), 0);
  req.Resume = false;
  r->Req = std::move(req);
  r->SaveFolder = saveFolder;
  r->FileName = fileName;
  r->Report = std::move(report);
  if (!r->State.Begin()) return 0;
  // Held until Thread is assigned: CancelAll could find the new entry at once, and Cancel moves
  // the thread out under this same lock.
  std::lock_guard<std::mutex> g(lock_);
  recs_[r->Id] = r;
  try {
    r->Thread = std::thread([this, r] { Run(r); });
  } catch (...) {
    // Without a thread nothing would ever clear Transferring, and Covers would go on claiming the
    // stream.
    recs_.erase(r->Id);
    return 0;
  }
  return r->Id;
}

void RecordingTable::Run(const std::shared_ptr<Recording>& r) {
  brenthaze::RunTransfer(r->Req, r->State);
  r->State.End();
  {
    std::lock_guard<std::mutex> g(lock_);
    r->Transferring = false;
    if (r->State.StopRequested()) {
      // Cancelled: the program builds the file from the part.
      r->Ended = true;
      return;
    }
  }
  {
    std::unique_lock<std::mutex> g(lock_);
    // The condition is tested before sleeping, so an Announce made during the transfer is not
    // lost. If the recording is both announced and stopped by now, the announcement wins and the
    // file is built.
    announced_.wait(g, [&] { return r->Announced || r->State.StopRequested(); });
    if (!r->Announced) {
      r->Ended = true;  // never handed on: nobody waits for its file
      return;
    }
  }
  // Reports run on this thread without lock_, so the receiver may call Figures or LocalName. It
  // must not cancel this same id, as the thread would then join itself.
  if (r->Report) r->Report(r->Id, LibRecordState::Processing);
  // The name is chosen only now, so files that appeared in the folder during the recording are
  // taken into account.
  const std::string name = UnusedFileName(r->SaveFolder, r->FileName);
  const std::string path = WithSeparator(r->SaveFolder) + name;
  const velmorra::RtmpFileBuild built =
      velmorra::BuildRtmpFile(RecordingTempBase(r->SaveFolder, r->TempName), path);
  {
    std::lock_guard<std::mutex> g(lock_);
    // Set before the Finished report, so a receiver can ask for LocalName at once.
    if (built.Result == RtmpFileResult::Built) r->LocalName = path;
  }
  // Parts without a single tag are of no use to anyone; parts a failed write left are kept.
  if (built.Result == RtmpFileResult::NothingRecorded) RemoveParts(RecordingTempBase(r->SaveFolder, r->TempName));
  if (r->Report)
    r->Report(r->Id, built.Result == RtmpFileResult::Built ? LibRecordState::Finished : LibRecordState::Failed);
  std::lock_guard<std::mutex> g(lock_);
  r->Ended = true;
}

// Ended is the last thing Run sets, so these joins wait only for threads about to return. A thread
// that was already moved out is not joinable and is skipped.
void RecordingTable::ReapEnded() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [id, r] : recs_)
      if (r->Ended && r->Thread.joinable()) done.push_back(std::move(r->Thread));
  }
  for (std::thread& t : done) t.join();
}

void RecordingTable::Announce(int32_t id) {
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = recs_.find(id);
    if (it == recs_.end()) return;
    it->second->Announced = true;
  }
  // All recordings wait on one condition variable, so every waiter is woken and checks its own
  // flags.
  announced_.notify_all();
}

bool RecordingTable::Covers(const std::string& tcUrl, const std::string& playPath, uint16_t clientPort,
                            int serverPort) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [id, r] : recs_) {
    if (r->Req.TcUrl != tcUrl || r->Req.Playpath != playPath) continue;
    // While the transfer runs, address and play path are enough. Afterwards the ports must match
    // too: if the recording used local port 50000, a late segment from 50000 is covered, but
    // another player's from 50001 is not.
    if (r->Transferring || (r->State.LocalPort.load() == clientPort && r->Req.Port == serverPort)) return true;
  }
  return false;
}

void RecordingTable::Cancel(int32_t id) {
  std::shared_ptr<Recording> r;
  std::thread t;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = recs_.find(id);
    if (it == recs_.end()) return;
    r = it->second;
    // Moving the thread out under the lock leaves a second Cancel or ReapEnded nothing to join.
    t = std::move(r->Thread);
  }
  r->State.RequestStop();
  {
    std::lock_guard<std::mutex> g(lock_);  // a waiter sees the stop or gets the wake-up
  }
  announced_.notify_all();
  if (t.joinable()) t.join();
}

void RecordingTable::CancelAll() {
  // The ids are copied first because Cancel takes lock_ itself, and this mutex cannot be locked
  // twice by one thread.
  std::vector<int32_t> ids;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [id, r] : recs_) ids.push_back(id);
  }
  for (int32_t id : ids) Cancel(id);
}

RecordingFigures RecordingTable::Figures(int32_t id) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = recs_.find(id);
  if (it == recs_.end()) return {};
  const brenthaze::TransferState& st = it->second->State;
  RecordingFigures f;
  f.Size = st.Size.load();
  const int32_t percent = st.Percent.load();
  if (percent > 0) {
    f.Percent = percent;
    // An estimate from the share done: 5000000 bytes at 25 percent give 20000000. At 0 percent the
    // total stays 0, which also avoids a division by zero.
    f.Total = f.Size * 100 / percent;
  }
  return f;
}

std::string RecordingTable::LocalName(int32_t id) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = recs_.find(id);
  // Returned as a copy made under the lock, since Run may be setting the name on its own thread.
  return it == recs_.end() ? std::string() : it->second->LocalName;
}

std::string RecordingTable::TempName(int32_t id) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = recs_.find(id);
  return it == recs_.end() ? std::string() : it->second->TempName;
}

RecordingTable& Recordings() {
  static RecordingTable* table = new RecordingTable;
  return *table;
}

}  // namespace tessquil
