#pragma once
// The capture library's own recordings: a captured RTMP stream recorded by capture id through
// the RTMP library's transfer into a temporary part under the save folder's "temp" folder.
// A recording that ends by itself is reported as processing (7), built into its final FLV
// file in the save folder and reported finished (2), or failed (8) when no file came of it
// (its empty parts removed); a cancelled one leaves its part for the program's file builder. Every recording runs on a thread of its own, joined by Cancel,
// CancelAll and the start of a later recording.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "makerlibs/brenthaze/rtmp_request.h"

namespace tessquil {

// WM_LIBRECORDSTATE's report: capture id and status.
using RecordStateReport = std::function<void(int32_t id, int32_t status)>;

struct RecordingFigures {
  int64_t Size = 0;    // bytes recorded
  int64_t Total = 0;   // expected bytes, 0 unknown
  double Percent = 0;  // of the stream's duration, 0 unknown
};

class RecordingTable {
 public:
  RecordingTable() = default;
  ~RecordingTable();
  RecordingTable(const RecordingTable&) = delete;
  RecordingTable& operator=(const RecordingTable&) = delete;

  // Starts recording req (its OutputPath is set here) into saveFolder + "temp/"; the finished
  // file takes fileName (a safe name) in saveFolder, numbered when taken. The capture id, 0
  // when the folder cannot be made or the thread not started.
  int32_t Start(brenthaze::RtmpRequest req, const std::string& saveFolder, const std::string& fileName,
                RecordStateReport report);
  // The recording's capture record has been handed on: its state reports may follow (they
  // wait for this, so the main window knows the capture id before its first report).
  void Announce(int32_t id);
  // Whether a recording of that address and play path still transfers, or connected from
  // clientPort to serverPort (the library's own connection, however late the watch reads it).
  bool Covers(const std::string& tcUrl, const std::string& playPath, uint16_t clientPort, int serverPort) const;
  // Stops the transfer and waits for the thread; the part stays for the file builder.
  void Cancel(int32_t id);
  // Cancels every recording (the library's end).
  void CancelAll();

  RecordingFigures Figures(int32_t id) const;
  // The finished file (empty until built); the temporary base name (a file name, no folder).
  std::string LocalName(int32_t id) const;
  std::string TempName(int32_t id) const;

 private:
  struct Recording;
  void Run(const std::shared_ptr<Recording>& r);
  void ReapEnded();

  mutable std::mutex lock_;
  std::condition_variable announced_;  // a recording was announced or asked to stop
  std::map<int32_t, std::shared_ptr<Recording>> recs_;  // under lock_
  int32_t next_id_ = 1;                                   // under lock_
};

// The library's table (never destroyed: threads may still report while the process ends).
RecordingTable& Recordings();

// saveFolder + "temp/" + name: the temporary base path of a recording (its parts: PartPathOf).
std::string RecordingTempBase(const std::string& saveFolder, const std::string& tempName);
// The first of name, "stem_1.ext", "stem_2.ext", ... that names no file in folder.
std::string UnusedFileName(const std::string& folder, const std::string& name);

}  // namespace tessquil
