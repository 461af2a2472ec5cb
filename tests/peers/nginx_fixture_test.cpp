/*
 * Checks that an nginx peer serves a 300000-byte file byte for byte, whole with 200 and in part
 * with 206, and answers 404 for a missing name. The file is written before the peer starts on its
 * directory.
 */
#include <gtest/gtest.h>

#include <random>

#include "peer_server.h"
#include "test_env.h"

namespace {

// mt19937 output is fixed by the standard, so a seed gives the same bytes in each run.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

TEST(NginxPeer, ServesWholeFilesAndRanges) {
  SQ_REQUIRE_PEER(nginx, "nginx");
  std::string root = sqtest::MakeTempDir("www");
  std::string data = RandomBytes(300000, 7);
  sqtest::WriteFile(root + "/blob.bin", data);

  sqtest::NginxPeer peer(root);
  ASSERT_EQ(peer.Start(), "");

  std::string whole = sqtest::RawHttpGet(peer.Port(), "/blob.bin");
  EXPECT_EQ(whole.rfind("HTTP/1.1 200", 0), 0u) << whole.substr(0, 200);
  EXPECT_EQ(sqtest::ReplyBody(whole), data);

  std::string part = sqtest::RawHttpGet(peer.Port(), "/blob.bin", "Range: bytes=1000-1999\r\n");
  EXPECT_EQ(part.rfind("HTTP/1.1 206", 0), 0u) << part.substr(0, 200);
  EXPECT_NE(part.find("Connection: close"), std::string::npos);
  // Both range ends are inclusive, so 1000-1999 is 1000 bytes.
  EXPECT_EQ(sqtest::ReplyBody(part), data.substr(1000, 1000));

  std::string missing = sqtest::RawHttpGet(peer.Port(), "/nothing.bin");
  EXPECT_EQ(missing.rfind("HTTP/1.1 404", 0), 0u);
}

}  // namespace
