#pragma once
// A small blocking QuickTime capture client for tests, made of the capture's own request
// builders, readers and file layouts: DESCRIBE, SETUP of each track (at most three), PLAY, then
// the data phase until the server closes, sends no RTP for IdleMs or sends what is no RTSP.
// It judges and keeps its round as the capture does (a call is one round; Kept carries the
// capture over rounds): LocalPath + ".hdr" with its END block and the kept round's frame file.
// Loopback addresses only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/quicktime/qt_data_split.h"
#include "stream/quicktime/qt_kept_capture.h"

namespace sqtest {

struct QtCaptureOptions {
  std::string Url;        // rtsp://127.0.0.1:PORT/...
  std::string LocalPath;  // the task's local path
  int32_t BandwidthIndex = 8;
  std::vector<size_t> ReadSizes;  // sizes of the reads in the data phase, in turn (empty: 64 KiB)
  size_t ItemsPerPass = QtItemsPerPass;
  int IdleMs = 15000;     // the data phase ends after this long without an RTP frame
  int32_t FinishRate = 97;
  TQtKeptCapture* Kept = nullptr;  // the capture of earlier rounds; none: a first round
};

struct QtCaptureResult {
  std::string Error;          // empty when the capture ran to its end
  std::string KaploPath;       // the frame file the round wrote (kept or not)
  std::vector<std::string> SetupTargets;  // the request targets of the SETUP requests
  int64_t Frames = 0;
  int64_t Bytes = 0;          // frame bytes written
  double Seconds = 0;         // wall time from the first frame to the last (the pace of the
                              // server and of this machine, never the media's length)
  bool ServerClosed = false;  // the server closed the connection without an error
  bool Finished = false;      // the round finished the capture
  bool KeptRound = false;     // the round is the capture now
  int Passes = 0;             // walks of the data phase
  int BudgetPasses = 0;       // walks that stopped at the item budget
  int ServerRequests = 0;     // requests of the server answered
};

QtCaptureResult CaptureQt(const QtCaptureOptions& options);

}  // namespace sqtest
