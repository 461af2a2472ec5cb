#pragma once
// What the capture sees in the TCP traffic of an adapter, turned into the records the main
// window takes: the head of each HTTP request (GET or HEAD) with what its reply's head says
// (code 107), and the play commands of RTMP connections with what their connect said (code
// 108). Frames go in one at a time; no I/O. Flow tables are bounded and forget what has waited
// too long.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "makerlibs/tessquil/http_heads.h"
#include "makerlibs/tessquil/packet_frames.h"
#include "makerlibs/tessquil/rtmp_commands.h"

namespace tessquil {

struct CaptureCounts {
  uint64_t Frames = 0;       // fed
  uint64_t Segments = 0;     // TCP segments among them
  uint64_t HttpRecords = 0;  // code 107 records made
  uint64_t RtmpRecords = 0;  // code 108 records made
  uint64_t Ignored = 0;      // requests and plays of ignored hosts
  uint64_t Unfit = 0;        // requests and plays whose address does not fit its record or
                             // holds a control byte
};

// Host names, one a line: a host matches itself and its sub-domains, case-blind, with or
// without a port. Blank and empty lines are passed over; at most MaxHosts are kept.
class HostList {
 public:
  static constexpr size_t MaxHosts = 10000;
  void Assign(std::string_view linesOfHosts);
  bool Matches(std::string_view host) const;
  bool Empty() const { return hosts_.empty(); }

 private:
  std::vector<std::string> hosts_;  // lower case
};

// An RTMP play the watch is about to report, for the recorder.
struct RtmpStreamFound {
  std::string Server;  // the server's address text ("[...]" for IPv6)
  bool V6 = false;
  uint16_t ServerPort = 0;
  uint16_t ClientPort = 0;
  std::string Host;  // of the stream's address
  std::string Url;   // tcUrl, or one made from the server and the app
  const RtmpConnectInfo* Connect = nullptr;
  const RtmpPlayInfo* Play = nullptr;
  std::string FileName;
};

class CaptureWatch {
 public:
  // code (107 or 108) and the whole record.
  using Sink = std::function<void(int32_t code, const std::string& record)>;

  static constexpr size_t MaxPendingRequests = 1024;
  static constexpr size_t MaxRtmpFlows = 256;
  static constexpr double RequestWaitSeconds = 60;  // a reply later than this is not matched

  explicit CaptureWatch(Sink sink) : sink_(std::move(sink)) {}

  // Hosts whose requests and streams are not reported (see HostList).
  void SetIgnoredHosts(std::string_view linesOfHosts) { ignored_.Assign(linesOfHosts); }
  bool IsIgnoredHost(std::string_view host) const { return ignored_.Matches(host); }
  // Asked for every RTMP play about to be reported: a capture id above 0 when the stream is
  // being recorded (the record then carries the record flag and that id), else 0.
  using Recorder = std::function<int32_t(const RtmpStreamFound&)>;
  // announced: told the capture id once the stream's record has gone to the sink.
  void SetRecorder(Recorder recorder, std::function<void(int32_t id)> announced = {}) {
    recorder_ = std::move(recorder);
    announced_ = std::move(announced);
  }

  // One captured frame: its link type, capture time (seconds), the bytes captured and its
  // length on the wire.
  void Feed(int linkType, double time, std::string_view frame, uint32_t wireLength);

  const CaptureCounts& Counts() const { return counts_; }
  size_t PendingRequests() const { return requests_.size(); }
  size_t RtmpFlows() const { return rtmp_.size(); }

 private:
  struct PendingRequest {
    HttpRequestHead Head;  // Host is the server's address when the request named none
    uint16_t ServerPort = 0;
    double Time = 0;
  };
  struct RtmpFlow {
    RtmpClientReader Reader;
    uint32_t NextSeq = 0;
    bool Started = false;  // a payload byte was read
    std::string Server;    // address text of the server
    uint16_t ServerPort = 0;
    uint16_t ClientPort = 0;
    double Time = 0;
  };

  void ClientSegment(const TcpSegment& s, double time);
  void ServerSegment(const TcpSegment& s, double time);
  void RtmpPayload(const std::string& key, RtmpFlow& flow, const TcpSegment& s, double time);
  void EmitHttp(const PendingRequest& req, const HttpReplyHead& reply);
  void EmitRtmp(const RtmpFlow& flow, const RtmpPlayInfo& play);
  void Forget(double now);

  Sink sink_;
  Recorder recorder_;
  std::function<void(int32_t id)> announced_;
  HostList ignored_;
  std::unordered_map<std::string, PendingRequest> requests_;  // by client-to-server flow
  std::unordered_map<std::string, RtmpFlow> rtmp_;            // by client-to-server flow
  CaptureCounts counts_;
};

// The record of a captured request; empty when host or path do not fit their fields or hold
// a control byte (the other texts are cut to fit).
// port is the server's TCP port.
std::string MakeHttpRecord(uint16_t port, const HttpRequestHead& req, const HttpReplyHead& reply);
// The record of a captured RTMP play; empty when an address part does not fit its field.
// A captureId above 0 sets the record flag.
std::string MakeRtmpRecord(const RtmpConnectInfo& connect, const RtmpPlayInfo& play,
                           const std::string& fallbackUrl, int32_t captureId = 0);
// The local file name of a play path: its last part without a "type:" prefix or extension,
// made safe, ending in ".flv".
std::string RtmpFileName(std::string_view playPath);

}  // namespace tessquil
