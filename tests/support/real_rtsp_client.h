#pragma once
// A small blocking RealMedia RTSP client for tests, made of the product's request builders,
// reply and SDP readers, RDT frame loop and packet rules, and RealMedia file writer: it records
// one connection's stream into a .rm file (header, data packets, header fix-up, final header
// values and index chunks). It stands in for the session while that does not exist.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stream/real/real_stream_info.h"

namespace sqtest {

struct RealTestOptions {
  std::string User, Password;  // credentials offered when the server asks
  size_t ReadSize = 65536;     // bytes per receive
  size_t FramesPerPass = 500;
  bool WriteIndex = true;      // INDX chunks after the packets (on demand)
  int TimeoutMs = 20000;       // for each wait on the server
  // Asked while nothing is to be read: true ends the wait as its time-out would (a test that
  // knows the server went quiet on purpose).
  std::function<bool()> Quiet;
};

struct RealTestRecording {
  std::string Error;  // empty when the stream was recorded to its end
  TRealPresentation Presentation;
  int ServerLevel = 0;
  int64_t Packets = 0;        // data packets written
  int64_t Skipped = 0;        // frames that carried no packet of the session
  int64_t LastTimestamp = 0;  // ms
  int Passes = 0;             // frame-loop passes
  size_t MostFramesInPass = 0;
  int ServerRequests = 0;     // requests of the server answered
  std::vector<std::string> Sent;  // every request and answer sent
};

// Records url (its port on 127.0.0.1) into outPath.
RealTestRecording RecordRealStream(const std::string& url, int port, const std::string& outPath,
                                   const RealTestOptions& options = {});

}  // namespace sqtest
