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

}  // namespace
