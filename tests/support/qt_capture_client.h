#pragma once
// A small blocking QuickTime capture client for tests, made of the capture's own request
// builders, readers and file layouts: DESCRIBE, SETUP of each track (at most three), PLAY, then
// the data phase until the server closes, sends no RTP for IdleMs or sends what is no RTSP. It writes
// LocalPath + ".hdr" and the round's frame file as the capture does. Loopback addresses only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/quicktime/qt_data_split.h"

namespace sqtest {

struct QtCaptureOptions {
  std::string Url;        // rtsp://127.0.0.1:PORT/...
  std::string LocalPath;  // the task's local path
  int32_t BandwidthIndex = 8;
  std::vector<size_t> ReadSizes;  // sizes of the reads in the data phase, in turn (empty: 64 KiB)
  size_t ItemsPerPass = QtItemsPerPass;
  int IdleMs = 15000;     // the data phase ends after this long without an RTP frame
};

struct QtCaptureResult {
  std::string Error;          // empty when the capture ran to its end
  std::string KaploPath;
  std::vector<std::string> SetupTargets;  // the request targets of the SETUP requests
  int64_t Frames = 0;
  int64_t Bytes = 0;          // frame bytes written
  double Seconds = 0;         // wall time from the first frame to the last (the pace of the
                              // server and of this machine, never the media's length)
  bool ServerClosed = false;
  int Passes = 0;             // walks of the data phase
  int BudgetPasses = 0;       // walks that stopped at the item budget
  int ServerRequests = 0;     // requests of the server answered
};

QtCaptureResult CaptureQt(const QtCaptureOptions& options);

}  // namespace sqtest
