// Whole numbers read from texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/number_text.h"

namespace {

TEST(PlatformNumberText, Int32TakesASignAndDigitsInRangeOnly) {
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sqtext::ParseInt32(text), want) << '"' << text << '"';
}

// A port is decimal digits however many zeros lead (never octal: "010" is 10, "019" is 19),
// up to 65535; anything else is no port and stays as written.
TEST(PlatformNumberText, PortsAreDecimalDigitsUpTo65535) {
  const struct {
    const char* text;
    int32_t number;
    const char* connected;  // PortText
  } cases[] = {
      {"80", 80, "80"},
      {"080", 80, "80"},
      {"00080", 80, "80"},
      {"019111", 19111, "19111"},
      {"010", 10, "10"},
      {"0000000000000000000443", 443, "443"},
      {"0", 0, "0"},
      {"000", 0, "0"},
      {"65535", 65535, "65535"},
      {"065535", 65535, "65535"},
      {"65536", -1, "65536"},
      {"99999999999999999999", -1, "99999999999999999999"},
      {"", -1, ""},
      {"+80", -1, "+80"},
      {"-1", -1, "-1"},
      {" 80", -1, " 80"},
      {"80 ", -1, "80 "},
      {"0x50", -1, "0x50"},
      {"http", -1, "http"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqtext::PortNumber(c.text), c.number) << '"' << c.text << '"';
    EXPECT_EQ(sqtext::PortText(c.text), c.connected) << '"' << c.text << '"';
  }
}

}  // namespace
