#pragma once
// An adapter (or a saved capture file) read through libpcap, each frame handed to a
// CaptureWatch. Also the adapter list and the default adapter as the library reports them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "makerlibs/tessquil/capture_watch.h"

struct pcap;

namespace tessquil {

// Packets the kernel dropped because the capture buffer was full (pcap_stats' count, 32 bits
// that wrap), and when to say so: at the first drop, then at most once per ReportSeconds while
// the count grows, and at the end for what was dropped since the last report.
class DroppedPackets {
 public:
  static constexpr double ReportSeconds = 10;
  // The kernel's count at a time (seconds on any steady clock): true when a report is due.
  bool Update(uint32_t kernelCount, double now);
  // At the end: true when packets were dropped since the last report.
  bool Final();
  uint64_t Total() const { return total_; }

 private:
  uint32_t last_count_ = 0;
  uint64_t total_ = 0;
  uint64_t reported_ = 0;
  double reported_at_ = 0;
};

// "Capture on <device>: <n> packets dropped ..." for a report of DroppedPackets.
std::string DroppedPacketsText(const std::string& device, uint64_t total);

// The kernel filter of every capture: TCP segments that open or end a connection, that begin
// an HTTP request or reply head ("GET ", "HEAD", "HTTP", "ICY "), or whose IP packet is at most
// MaxKeptPacket bytes long and carries payload (an RTMP client's commands). Bulk data and bare
// acknowledgements, which the watch never reads, stay out of the buffer.
inline constexpr int MaxKeptPacket = 16384;
std::string CaptureFilterText();

class PcapSession {
 public:
  // Bytes of the kernel's capture buffer.
  static constexpr int BufferBytes = 32 * 1024 * 1024;

  PcapSession() = default;
  PcapSession(const PcapSession&) = delete;
  PcapSession& operator=(const PcapSession&) = delete;
  ~PcapSession();

  // Opens an adapter for its TCP traffic (CaptureFilterText): whole frames, not promiscuous,
  // in blocks handed over when full or after 100 ms.
  // A TessquilStart value: Stopped (0) when open, NoRight or Failed with the reason in error.
  int32_t OpenLive(const std::string& device, std::string& error);
  // Opens a capture file made by tcpdump (the same filter).
  bool OpenFile(const std::string& path, std::string& error);
  // Hands every frame to watch until Stop, the end of a file, or a read error (false). On an
  // adapter, dropped (when set) is told the total of dropped packets whenever DroppedPackets
  // says a report is due.
  using DropReport = std::function<void(uint64_t total)>;
  bool Run(CaptureWatch& watch, std::string& error, const DropReport& dropped = {});
  // Ends Run; callable from any thread while the session exists.
  void Stop();

 private:
  bool SetFilter(std::string& error);
  // Reads the kernel's drop count into drops; false when it cannot be read.
  bool ReadDrops(uint32_t& drops);
  struct pcap* p_ = nullptr;
  bool file_ = false;
  std::atomic<bool> stop_{false};
};

// "ID|description|number|IP" for every adapter with an IPv4 address (the "any" pseudo adapter
// left out), each followed by "<|>"; "|" in a text becomes "/". Empty when none or on error.
std::string AdapterListText();
// "|" + the IPv4 address of the one adapter that is up and not a loopback one; "|" alone when
// there is no such adapter or more than one (the user then chooses).
std::string DefaultAdapterText();

}  // namespace tessquil
