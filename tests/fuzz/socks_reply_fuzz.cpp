#include <cstdint>
#include <string>

#include "loopback_peer.h"

// What a SOCKS proxy answers (method choice, login result, connect reply) and then the HTTP
// reply through the tunnel. The first byte picks SOCKS 4, 4A, 5, or 5 with a login.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static TFuzzLoopbackPeer* peer = new TFuzzLoopbackPeer;
  peer->SetScript(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  THttpCli c;
  c.URL = "http://127.0.0.1:9/a.bin";
  static const char* const levels[] = {"4", "4A", "5", "5"};
  const int mode = data[0] % 4;
  c.SocksServer() = "127.0.0.1";
  c.SocksPort() = std::to_string(peer->Port());
  c.SocksLevel() = levels[mode];
  if (mode == 3) {
    c.SocksAuthentication() = socksAuthenticateUsercode;
    c.SocksUsercode() = "user";
    c.SocksPassword() = "pass";
  }
  RunFuzzGet(c, size);
  return 0;
}
