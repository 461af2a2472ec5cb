#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/shell/address_intake.h"
#include "app/shell/hand_over_frame.h"
#include "app/shell/second_start.h"
#include "test_env.h"

namespace {

// The working folder for one scope.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : old_(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(dir.c_str()), 0); }
  ~InFolder() {
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  char* old_;
};

// Whatever the file holds (text or not, a byte-order mark, larger than a frame), a second start
// names it to the running instance by its absolute path: the running instance reads it then as
// the first start does. Relative paths are taken against the second start's working folder;
// the path's bytes (a Latin-1 one too) are kept.
TEST(AppSecondStart, AListFileIsNamedByItsAbsolutePath) {
  const std::string dir = sqtest::MakeTempDir("list");
  ASSERT_EQ(dir.front(), '/');
  ASSERT_EQ(mkdir((dir + "/caf\xE9 dir").c_str(), 0755), 0);
  std::string big;
  while (big.size() <= HandOverMaxPayload) big += "http://127.0.0.1/" + std::string(100, 'x') + "\n";
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"list.txt", "http://127.0.0.1/1\r\n\n  ftp://127.0.0.1/2  \n"},
      {"bom.txt", "\xEF\xBB\xBFhttp://127.0.0.1/1\nftp://127.0.0.1/2\n"},
      {"utf16.txt", std::string("\xFF\xFEh\0t\0t\0p\0:\0/\0/\0h\0\n\0", 20)},
      {"binary.bin", "\x7F" + std::string("ELF\x02\x01\x01\0\0\0http://127.0.0.1/x\n", 28)},
      {"big.txt", big},
      {"caf\xE9 dir/caf\xE9.txt", "http://127.0.0.1/caf\xE9.bin\n"},
  };
  for (const auto& f : files) sqtest::WriteFile(dir + "/" + f.name, f.bytes);
  InFolder here(dir);
  const std::string cwd = std::filesystem::current_path().string();

  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"  http://127.0.0.1/a.mp3 "}, ""},
      {{dir}, ""},  // a folder is no list file
      {{dir + "/missing.txt"}, ""},
      {{"  " + dir + "/list.txt "}, dir + "/list.txt"},
      {{dir + "/list.txt", "http://127.0.0.1/second"}, dir + "/list.txt"},
      {{"list.txt"}, cwd + "/list.txt"},
      {{"./bom.txt"}, cwd + "/./bom.txt"},
      {{"utf16.txt"}, cwd + "/utf16.txt"},
      {{"binary.bin"}, cwd + "/binary.bin"},
      {{"big.txt"}, cwd + "/big.txt"},
      {{"caf\xE9 dir/caf\xE9.txt"}, cwd + "/caf\xE9 dir/caf\xE9.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args.front());
    EXPECT_EQ(SecondStartListFile(c.args), c.want);
    const TSecondStartRequest r = SecondStartRequest(c.args);
    if (c.want.empty()) {
      EXPECT_FALSE(r.Msg == WM_OPENADDDIALOG && r.WParam == OpenAddDialogListFile);
      continue;
    }
    EXPECT_EQ(r.Msg, WM_OPENADDDIALOG);
    EXPECT_EQ(r.WParam, OpenAddDialogListFile);
    EXPECT_EQ(r.Payload, c.want);
  }
}

// An address goes over as itself for the add dialog; without one the running instance is asked
// to bring its window back to the front.
TEST(AppSecondStart, RequestByCommandLine) {
  const TSecondStartRequest none = SecondStartRequest({});
  EXPECT_EQ(none.Msg, WM_TOGGLEMAINWIN);
  EXPECT_EQ(none.WParam, WindowToFrontOnly);
  EXPECT_EQ(none.Payload, "");
  EXPECT_EQ(SecondStartRequest({"  "}).Msg, WM_TOGGLEMAINWIN);
  EXPECT_TRUE(IsHandOverMessageAllowed(none.Msg));

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"http://127.0.0.1/a.mp3"}, {"http://127.0.0.1/a.mp3"}},
      {{"  http://127.0.0.1/caf\xE9.mp3 "}, {"http://127.0.0.1/caf\xE9.mp3"}},
      {{"http://127.0.0.1/first", "http://127.0.0.1/second"}, {"http://127.0.0.1/first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const TSecondStartRequest r = SecondStartRequest(c.args);
    EXPECT_EQ(r.Msg, WM_OPENADDDIALOG);
    EXPECT_EQ(r.WParam, 0);
    EXPECT_EQ(DecodeAddressList(r.Payload), c.want);
  }
}

TEST(AppSecondStart, NothingIsSentWithoutAListenerOrAnAddress) {
  const std::string dir = sqtest::MakeTempDir("nosock");
  EXPECT_FALSE(HandOverToRunningInstance({"http://127.0.0.1/a"}, dir + "/none"));
  EXPECT_FALSE(HandOverToRunningInstance({}, dir + "/none"));
  EXPECT_FALSE(HandOverToRunningInstance({"http://127.0.0.1/a"}, ""));
  EXPECT_FALSE(HandOverToRunningInstance({"http://127.0.0.1/a"}, dir + "/" + std::string(200, 'p')));
}

}  // namespace
