#include <gtest/gtest.h>

#include <string>

#include "platform/byte_digest.h"

namespace {

// Task files keep listing and header digests between sessions: the values must not move.
TEST(ByteDigest, KnownValuesAndPiecewiseEqualsWhole) {
  EXPECT_EQ(sqtext::DigestAdd(sqtext::kDigestStart, ""), 0xcbf29ce484222325ull);
  EXPECT_EQ(sqtext::DigestAdd(sqtext::kDigestStart, "a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(sqtext::DigestAdd(sqtext::kDigestStart, "foobar"), 0x85944171f73967e8ull);
  const std::string bytes("ab\0\xff" "cd", 6);
  uint64_t piecewise = sqtext::kDigestStart;
  for (char c : bytes) piecewise = sqtext::DigestAdd(piecewise, static_cast<uint8_t>(c));
  EXPECT_EQ(piecewise, sqtext::DigestAdd(sqtext::kDigestStart, bytes));
}

}  // namespace
