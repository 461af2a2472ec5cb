#include <gtest/gtest.h>

#include "app/shell/address_intake.h"
#include "app/shell/hand_over_frame.h"
#include "app/shell/second_start.h"
#include "test_env.h"

namespace {

TEST(AppSecondStart, AddressesFromTheArgumentOrItsListFile) {
  const std::string dir = sqtest::MakeTempDir("list");
  sqtest::WriteFile(dir + "/list.txt", "http://127.0.0.1/1\r\n\n  ftp://127.0.0.1/2  \nbad\x01line\n");
  // Saved by an editor with a byte-order mark: the mark is no part of the first address.
  sqtest::WriteFile(dir + "/bom_lf.txt", "\xEF\xBB\xBFhttp://127.0.0.1/1\nftp://127.0.0.1/2\n");
  sqtest::WriteFile(dir + "/bom_crlf.txt", "\xEF\xBB\xBFhttp://127.0.0.1/1\r\nftp://127.0.0.1/2\r\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{"  http://127.0.0.1/a.mp3 "}, {"http://127.0.0.1/a.mp3"}},
      {{"http://127.0.0.1/first", "http://127.0.0.1/second"}, {"http://127.0.0.1/first"}},
      {{dir + "/list.txt"}, {"http://127.0.0.1/1", "ftp://127.0.0.1/2"}},
      {{dir + "/bom_lf.txt"}, {"http://127.0.0.1/1", "ftp://127.0.0.1/2"}},
      {{dir + "/bom_crlf.txt"}, {"http://127.0.0.1/1", "ftp://127.0.0.1/2"}},
      {{dir}, {dir}},  // a folder is no list file
      {{""}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SecondStartAddresses(c.args), c.want);

  // A list file larger than a frame is read only up to the frame's payload.
  std::string big;
  while (big.size() <= HandOverMaxPayload) big += "http://127.0.0.1/" + std::string(100, 'x') + "\n";
  sqtest::WriteFile(dir + "/big.txt", big);
  size_t bytes = 0;
  for (const std::string& a : SecondStartAddresses({dir + "/big.txt"})) bytes += a.size() + 1;
  EXPECT_LE(bytes, HandOverMaxPayload);
  EXPECT_GT(bytes, HandOverMaxPayload / 2);
}

// With addresses the running instance opens its add dialog; without one it is asked to bring
// its window back to the front.
TEST(AppSecondStart, RequestByCommandLine) {
  const TSecondStartRequest none = SecondStartRequest({});
  EXPECT_EQ(none.Msg, WM_TOGGLEMAINWIN);
  EXPECT_EQ(none.WParam, WindowToFrontOnly);
  EXPECT_EQ(none.Payload, "");
  EXPECT_EQ(SecondStartRequest({"  "}).Msg, WM_TOGGLEMAINWIN);
  EXPECT_TRUE(IsHandOverMessageAllowed(none.Msg));

  const TSecondStartRequest one = SecondStartRequest({"http://127.0.0.1/a.mp3"});
  EXPECT_EQ(one.Msg, WM_OPENADDDIALOG);
  EXPECT_EQ(one.WParam, 0);
  EXPECT_EQ(DecodeAddressList(one.Payload), std::vector<std::string>{"http://127.0.0.1/a.mp3"});
}

TEST(AppSecondStart, NothingIsSentWithoutAListenerOrAnAddress) {
  const std::string dir = sqtest::MakeTempDir("nosock");
  EXPECT_FALSE(HandOverToRunningInstance({"http://127.0.0.1/a"}, dir + "/none"));
  EXPECT_FALSE(HandOverToRunningInstance({}, dir + "/none"));
  EXPECT_FALSE(HandOverToRunningInstance({"http://127.0.0.1/a"}, ""));
  EXPECT_FALSE(HandOverToRunningInstance({"http://127.0.0.1/a"}, dir + "/" + std::string(200, 'p')));
}

}  // namespace
