#include <gtest/gtest.h>

#include <string>

#include "tasks/url_escape.h"

namespace {

TEST(UrlEscape, NormalizeDecodesDoubleThenSingleEscapesIgnoringCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%252Fb%2fc", "a/b/c"},
      {"%253a%253F%253d%2526%2522%252c%253B", ":?=&\",;"},
      {"%2525", "%"},
      {"%252541", "%41"},  // "%2525" then "%25" is not reached again: no double decode
      {"a%20b%3f%3A%3d%26%a9", "a b?:=&@"},
      {"%2541", "%41"},  // "%25" comes last
      {"%41%7e", "%41%7e"},  // escapes outside the list stay
      {"http://h/a b?x=1&y=/", "http://h/a b?x=1&y=/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeUrlEscapes(c.in), c.out) << c.in;
}

TEST(UrlEscape, ReservedListInItsOrderWithExactCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%22%23%24%25%26%27%28%29", "\"#$%&'()"},
      {"%2A%2B%2C%2D%2E%2F%3A%3B%3C%3D%3E%3F%40", "*+,-./:;<=>?@"},
      {"%5B%5C%5D%5F%7C%7E", "[\\]_|~"},
      {"%2526", "&"},    // "%25" before "%26": decoded twice
      {"%2522", "%22"},  // "%22" before "%25": stays
      {"%2a%3f", "%2a%3f"},  // lower case is not decoded
      {"%20%41", "%20%41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnescapeUrlReserved(c.in), c.out) << c.in;
    EXPECT_EQ(EncodeUrlReserved(c.in), c.out);
  }
}

TEST(UrlEscape, UnescapeDecodesValidEscapesAndKeepsBadOnes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a%41+b", "aA b"},
      {"%e4%B8%ad", "\xe4\xb8\xad"},
      {"%00", std::string(1, '\0')},  // a real escape of zero stays a zero byte
      {"%zz1", "%zz1"},
      {"abc%", "abc%"},
      {"abc%4", "abc%4"},
      {"%4h", "%4h"},
      {"%%41", "%A"},
      {"++", "  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeUrl(c.in), c.out) << c.in;
}

TEST(UrlEscape, HexToInt64) {
  const struct {
    const char* in;
    int64_t out;
  } cases[] = {
      {"41", 0x41},        {"ff", 255},     {"FFh", 255},     {"7fffffffffffffff", INT64_MAX},
      {"", 0},             {"H", 0},        {"1g", 0},        {"4h", 4},
      {"12HH", 0},         {"00ABCDEF", 0xABCDEF},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToInt64(c.in), c.out) << c.in;
}

TEST(UrlEscape, EncodeUrlPathByCodePage) {
  std::string doubly = "old", escaped = "old";
  EncodeUrlPath("\xB2\xE2 ", "gb2312", doubly, escaped);
  EXPECT_EQ(escaped, "%B2%E2%20");
  EXPECT_EQ(doubly, "%25B2%25E2%20");

  // 0x80 itself is escaped too.
  EncodeUrlPath("/a\x80\xff", "GB2312", doubly, escaped);
  EXPECT_EQ(escaped, "/a%80%FF");
  EXPECT_EQ(doubly, "/a%2580%25FF");

  doubly = "keep";
  EncodeUrlPath("a b\xB2", "iso-8859-1", doubly, escaped);
  EXPECT_EQ(escaped, "a b\xB2");
  EXPECT_EQ(doubly, "keep");

  doubly = "keep";
  escaped = "keep";
  EncodeUrlPath("a b", "utf-8", doubly, escaped);
  EXPECT_EQ(escaped, "keep");
  EXPECT_EQ(doubly, "keep");

  EncodeUrlPath("", "gb2312", doubly, escaped);
  EXPECT_EQ(escaped, "");
}

}  // namespace
