#include <cstdint>
#include <string>

#include "loopback_peer.h"

// A server's whole reply (status line, header lines, body) as the HTTP client reads it from a
// socket, in whatever pieces the stream delivers. Relocations are followed a few times.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzLoopbackPeer* peer = new TFuzzLoopbackPeer;
  peer->SetScript(std::string(reinterpret_cast<const char*>(data), size));
  THttpCli c;
  c.URL = "http://127.0.0.1:" + std::to_string(peer->Port()) + "/a.bin";
  RunFuzzGet(c, size);
  return 0;
}
