/*
 * Pins the Base64 code first with fixed cases and then against the base64 command. Two decoders
 * with different rules are covered: Base64DecodeToBuffer reports a status and keeps what it
 * decoded before a fault, while Base64Decode reports nothing and reads odd characters as zero
 * bits. The last test passes random bytes through files in a temporary directory and compares both
 * directions, so it needs that command on the machine.
 */
#include <gtest/gtest.h>

#include <random>

#include "tasks/base64.h"
#include "test_env.h"

namespace {

// The generator is taken by reference so that it moves on between calls; with the caller's fixed
// seed, a failing size gets the same bytes on each run.
std::string RandomBytes(size_t n, std::mt19937& gen) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string StripNewlines(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\n') out += c;
  return out;
}

TEST(Base64DecodeToBuffer, StatusIsApartFromTheLength) {
  const struct {
    const char* text;
    Base64Status status;
    std::string bytes;  // what the buffer holds afterwards
  } cases[] = {
      {"QUJD", Base64Status::Ok, "ABC"},
      {"QUI=", Base64Status::Ok, "AB"},  // two bytes, not the bad-character code
      {"QQ==", Base64Status::Ok, "A"},
      {"QU JD\r\n", Base64Status::Ok, "ABC"},
      {"QUJDQUJD", Base64Status::Ok, "ABCABC"},
      {"////", Base64Status::Ok, "\xFF\xFF\xFF"},
      {"", Base64Status::Empty, ""},
      {"!!!!", Base64Status::Empty, ""},
      {"QUJ", Base64Status::BadLength, ""},
      {"Q=JD", Base64Status::BadCharacter, ""},
      {"QQ=A", Base64Status::BadPadding, "A"},
      {"QQ==QUJD", Base64Status::PadNotLast, "A"},
      {"QUI=QUJD", Base64Status::PadNotLast, "AB"},
      {"QUJD=UJD", Base64Status::BadCharacter, "ABC"},  // bytes before the fault stay
      {"QUJDQ=JD", Base64Status::BadCharacter, "ABC"},
  };
  for (const auto& c : cases) {
    // The old content must be gone in every case, also where nothing is decoded, as for "" or
    // "QUJ".
    std::string buf = "stale";
    Base64DecodeResult r = Base64DecodeToBuffer(c.text, buf);
    EXPECT_EQ(r.Status, c.status) << c.text;
    EXPECT_EQ(buf, c.bytes) << c.text;
    // Length must match the buffer after a fault too: "QUI=QUJD" ends with PadNotLast, yet leaves
    // "AB" and a length of 2.
    EXPECT_EQ(r.Length, static_cast<int32_t>(buf.size())) << c.text;
  }
  // The status codes keep their values.
  EXPECT_EQ(static_cast<int32_t>(Base64Status::Empty), 0);
  // The numbers are written out because the table above uses names only and would still pass if
  // the enum were reordered.
  EXPECT_EQ(static_cast<int32_t>(Base64Status::BadCharacter), 2);
  EXPECT_EQ(static_cast<int32_t>(Base64Status::BadLength), 3);
  EXPECT_EQ(static_cast<int32_t>(Base64Status::PadNotLast), 4);
  EXPECT_EQ(static_cast<int32_t>(Base64Status::BadPadding), 5);
}

TEST(Base64TextCodec, EncodesAndDecodesLeniently) {
  const std::pair<std::string, std::string> pairs[] = {
      {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {std::string("\0\xFF", 2), "AP8="}};
  for (const auto& [plain, coded] : pairs) {
    EXPECT_EQ(Base64Encode(plain), coded);
    EXPECT_EQ(Base64Decode(coded), plain);
  }
  // Missing digits count as 0 but are not padding: "YQ" gives three bytes, where "YQ==" gives one.
  EXPECT_EQ(Base64Decode("YQ"), std::string("a\0\0", 3));
  // An "=" as first or second digit leaves less than one whole byte, and the result is empty.
  EXPECT_EQ(Base64Decode("=abc"), "");
  EXPECT_EQ(Base64Decode("Y=bc"), "");
  EXPECT_EQ(Base64Decode("YWJjYQ=="), "abca");
  // Nothing is rejected: unknown characters and early "=" count as 0.
  EXPECT_EQ(Base64Decode("YW=jYQ=="), "a`#a");
  // Four zero digits make 24 zero bits, hence three NUL bytes; Base64DecodeToBuffer calls the same
  // text Empty.
  EXPECT_EQ(Base64Decode("!!!!"), std::string(3, '\0'));
}

TEST(Base64TextCodec, DigitHelpers) {
  EXPECT_EQ(GetBase64Char(0), "A");
  EXPECT_EQ(GetBase64Char(63), "/");
  EXPECT_EQ(GetBase64Char(64), "");
  EXPECT_EQ(GetBase64Char(-1), "");
  EXPECT_EQ(GetBase64Value('+'), 62);
  // Zero is also the value of "A", so a caller that must tell a bad digit apart needs the bool
  // from Base64CharValue.
  EXPECT_EQ(GetBase64Value('='), 0);
  EXPECT_EQ(GetBase64Value('*'), 0);
  EXPECT_EQ(HexToBin("0A"), "00001010");
  // The "z" is no hex digit and adds nothing, so only the four bits of "F" remain.
  EXPECT_EQ(HexToBin("Fz"), "1111");
  EXPECT_EQ(BinToInt("101011"), 43);
  EXPECT_EQ(BinToInt(""), 0);
  uint8_t v = 9;
  EXPECT_FALSE(Base64CharValue('=', v));
  EXPECT_TRUE(Base64CharValue('z', v));
  // Lower-case letters start at 26, so "z" is 26 + 25 = 51.
  EXPECT_EQ(v, 51);
  EXPECT_EQ(Base64Filter("a=b c\n+/-_"), "a=bc+/");
}

// Both codecs against coreutils' base64 on random data of many lengths.
TEST(Base64Coreutils, MatchesBase64CommandOnRandomData) {
  const std::string dir = sqtest::MakeTempDir("b64");
  std::mt19937 gen(1234);
  std::vector<size_t> sizes;
  // These lengths take in each remainder modulo 3, and so each form of padding, and pass 57 bytes,
  // which fill one 76-character line of the command's wrapped output.
  for (size_t n = 0; n <= 70; ++n) sizes.push_back(n);
  for (size_t n : {255u, 256u, 1000u, 4096u, 65537u}) sizes.push_back(n);
  for (size_t n : sizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    const std::string data = RandomBytes(n, gen);
    const std::string raw = dir + "/raw", wrapped = dir + "/wrapped", flat = dir + "/flat";
    sqtest::WriteFile(raw, data);
    ASSERT_EQ(sqtest::RunProgram({"base64", raw}, "", wrapped), 0);
    ASSERT_EQ(sqtest::RunProgram({"base64", "-w", "0", raw}, "", flat), 0);
    const std::string theirs = sqtest::ReadFile(flat);

    EXPECT_EQ(Base64Encode(data), theirs);
    EXPECT_EQ(Base64Decode(theirs), data);
    std::string buf;
    // The wrapped text checks that line breaks inside the data are skipped.
    Base64DecodeResult r = Base64DecodeToBuffer(sqtest::ReadFile(wrapped), buf);
    EXPECT_EQ(r.Status, n == 0 ? Base64Status::Empty : Base64Status::Ok);
    EXPECT_EQ(r.Length, static_cast<int32_t>(n));
    EXPECT_EQ(buf, data);
    EXPECT_EQ(StripNewlines(sqtest::ReadFile(wrapped)), theirs);

    // And the command decodes what we encode.
    const std::string ours = dir + "/ours", back = dir + "/back";
    sqtest::WriteFile(ours, Base64Encode(data));
    ASSERT_EQ(sqtest::RunProgram({"base64", "-d"}, ours, back), 0);
    EXPECT_EQ(sqtest::ReadFile(back), data);
  }
}

}  // namespace
