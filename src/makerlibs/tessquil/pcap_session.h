#pragma once
// An adapter (or a saved capture file) read through libpcap, each frame handed to a
// CaptureWatch. Also the adapter list and the default adapter as the library reports them.
#include <atomic>
#include <cstdint>
#include <string>

#include "makerlibs/tessquil/capture_watch.h"

struct pcap;

namespace tessquil {

class PcapSession {
 public:
  PcapSession() = default;
  PcapSession(const PcapSession&) = delete;
  PcapSession& operator=(const PcapSession&) = delete;
  ~PcapSession();

  // Opens an adapter for its TCP traffic: whole frames, not promiscuous, delivered at once.
  // A TessquilStart value: Stopped (0) when open, NoRight or Failed with the reason in error.
  int32_t OpenLive(const std::string& device, std::string& error);
  // Opens a capture file made by tcpdump.
  bool OpenFile(const std::string& path, std::string& error);
  // Hands every frame to watch until Stop, the end of a file, or a read error (false).
  bool Run(CaptureWatch& watch, std::string& error);
  // Ends Run; callable from any thread while the session exists.
  void Stop();

 private:
  bool SetTcpFilter(std::string& error);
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
