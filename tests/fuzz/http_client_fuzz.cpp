#include <cstdint>
#include <cstdlib>
#include <string>

#include "loopback_peer.h"

// A server's whole reply (status line, header lines, body) as the HTTP client reads it from a
// socket, in whatever pieces the stream delivers. Relocations are followed a few times.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzLoopbackPeer* peer = new TFuzzLoopbackPeer;
  const std::string script(reinterpret_cast<const char*>(data), size);
  peer->SetScript(script);
  THttpCli c;
  c.URL = "http://127.0.0.1:" + std::to_string(peer->Port()) + "/a.bin";
  RunFuzzGet(c, size);
  // A body is delivered only from a reply that begins with a status line or a page without a
  // header (later connections get a 404 without a body).
  std::string first = script.substr(0, script.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (c.ReceivedCount() > 0 && HttpReplyStartOf(first) == THttpReplyStart::None) std::abort();
  return 0;
}
