#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/display_options.h"
#include "app/shell/hand_over_frame.h"
#include "app/shell/program_main.h"
#include "app/shell/single_instance.h"
#include "stations/station_table.h"
#include "tasks/categories.h"
#include "tasks/format_settings.h"
#include "tasks/pending_addresses.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace {

// Sets a locale for the scope and puts the previous one back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    saved_ = old != nullptr ? old : "C";
    ok_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

std::string Printf3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%0.3f", v);
  return buf;
}

TEST(AppFormatSettings, FixedFieldsWhateverTheRecordHeld) {
  TFormatSettings fs;
  fs.ThousandSeparator = '.';
  fs.DecimalSeparator = ',';
  fs.DateSeparator = '/';
  fs.ShortDateFormat = "dd.mm.yyyy";
  fs.TimeSeparator = '.';
  fs.ShortTimeFormat = "h:nn";
  FixFormatSettings(fs);
  EXPECT_EQ(fs.ThousandSeparator, ',');
  EXPECT_EQ(fs.DecimalSeparator, '.');
  EXPECT_EQ(fs.DateSeparator, '-');
  EXPECT_EQ(fs.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(fs.TimeSeparator, ':');
  EXPECT_EQ(fs.ShortTimeFormat, "hh:mm:ss");
}

TEST(AppFormatSettings, DatesAndNumbersUnderACommaDecimalLocale) {
  const std::string de = sqtest::MakeCommaDecimalLocale();
  SQ_REQUIRE_SYSTEM_PART(!de.empty(), "a comma-decimal locale (de_DE.UTF-8: the locales package)");
  ScopedLocale loc(de);
  ASSERT_TRUE(loc.ok());
  ASSERT_EQ(Printf3(1.5), "1,500") << "the locale is not in effect";

  std::tm t{};
  t.tm_year = 2007 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 4;
  t.tm_sec = 3;
  EXPECT_EQ(DateTimeToStr(t), "2007-01-05 09:04:03");
  EXPECT_EQ(FormatDateTime("YYYYMMDD", t), "20070105");
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn:ss", t), "2007-01-05 09:04:03");
  EXPECT_EQ(FormatFloat(1234.5678, 3), "1234.568");
  EXPECT_EQ(FormatFloat(0.005, 2), "0.01");
  EXPECT_EQ(FormatThousands(1234567), "1,234,567");
  EXPECT_EQ(FormatThousands(-1000), "-1,000");
  EXPECT_EQ(FormatThousands(999), "999");

  // Start-up puts the C library's own number texts back to the fixed form.
  FixProcessNumberLocale();
  EXPECT_EQ(Printf3(1.5), "1.500");
}

class AppStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    CmdLineListFile.clear();
    NotifyWinInfos.clear();
    NotifyWinInfoQuan = 0;
  }
  void TearDown() override { SetUp(); }
};

TEST_F(AppStartUp, CommandLineArguments) {
  const std::string dir = sqtest::MakeTempDir("cmd");
  const std::string list = dir + "/list.txt";
  sqtest::WriteFile(list, "http://a/1\n");

  TakeCommandLine({"  " + list + " "});
  EXPECT_EQ(CmdLineListFile, list);
  EXPECT_EQ(NotifyWinInfoQuan, 0);

  SetUp();
  TakeCommandLine({" http://radio.example/live ", "second-is-ignored"});
  EXPECT_TRUE(CmdLineListFile.empty());
  ASSERT_EQ(NotifyWinInfoQuan, 1);
  ASSERT_NE(PendingAddress(1), nullptr);
  EXPECT_EQ(PendingAddress(1)->URL, " http://radio.example/live ");  // kept untrimmed
  EXPECT_EQ(PendingAddress(1)->Referer, "");
  EXPECT_EQ(PendingAddress(2), nullptr);

  SetUp();
  TakeCommandLine({dir + "/missing.txt"});
  ASSERT_EQ(NotifyWinInfoQuan, 1);
  EXPECT_EQ(PendingAddress(1)->URL, dir + "/missing.txt");

  SetUp();
  TakeCommandLine({dir});  // a folder is not a list file
  EXPECT_TRUE(CmdLineListFile.empty());
  EXPECT_EQ(NotifyWinInfoQuan, 1);

  SetUp();
  TakeCommandLine({});
  EXPECT_TRUE(CmdLineListFile.empty());
  EXPECT_EQ(NotifyWinInfoQuan, 0);
}

// An argument of several lines gives one pending address a line, split as a second start's:
// CR LF, LF or CR ends a line, lines are trimmed, empty ones and those with a control byte
// dropped. The dialog then opens on their list.
TEST_F(AppStartUp, AnArgumentOfSeveralLinesGivesOneAddressALine) {
  const struct {
    const char* what;
    std::string arg;
    std::vector<std::string> want;
  } cases[] = {
      {"LF", "http://a/1\nhttp://a/2", {"http://a/1", "http://a/2"}},
      {"CR LF, blanks, empty lines", "http://a/1\r\n  ftp://a/2  \r\n\r\n", {"http://a/1", "ftp://a/2"}},
      {"CR", "http://a/1\rmms://a/3\r", {"http://a/1", "mms://a/3"}},
      {"one line with its end", " http://a/1 \n", {"http://a/1"}},
      {"a line with a control byte", "http://a/1\nhttp://a/\x01x", {"http://a/1", "http://a/\x01x"}},
      {"spreadsheet rows", "http://a/1\tone\r\nhttp://a/2\ttwo\t\r\n", {"http://a/1\tone", "http://a/2\ttwo"}},
      {"only line ends", "\n\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    TakeCommandLine({c.arg, "second-is-ignored"});
    EXPECT_TRUE(CmdLineListFile.empty());
    std::vector<std::string> got;
    for (int32_t i = 1; i <= NotifyWinInfoQuan; ++i) {
      got.push_back(PendingAddress(i)->URL);
      EXPECT_EQ(PendingAddress(i)->Referer, "");
    }
    EXPECT_EQ(got, c.want);
  }
  // A list file named with a line end is still the list file.
  const std::string list = sqtest::MakeTempDir("cmd") + "/list.txt";
  sqtest::WriteFile(list, "http://a/1\n");
  SetUp();
  TakeCommandLine({list + "\n"});
  EXPECT_EQ(CmdLineListFile, list);
  EXPECT_EQ(NotifyWinInfoQuan, 0);
}

TEST_F(AppStartUp, StartsEmptyAndHoldsTheInstanceLock) {
  DownTasks.Append();
  WaitingTasks.Add(1);
  RunningTasks.Add(1);
  RecentFolders = {"/x/"};

  TSingleInstanceLock lock;
  ASSERT_EQ(ProgramStartUp({}, lock, ProgramStartOptions{false}), ProgramStartResult::Run);
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(DownTaskQuan.load(), 0);
  EXPECT_EQ(WaitingTaskQuan.load(), 0);
  EXPECT_TRUE(WaitingTasks.Empty());
  EXPECT_TRUE(RunningTasks.Empty());
  EXPECT_TRUE(RecentFolders.empty());
  EXPECT_EQ(AppFormatSettings.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(AppFormatSettings.DecimalSeparator, '.');
  EXPECT_EQ(WinFolder, "/");
  // The built-in categories and stations are there from the first run.
  EXPECT_EQ(FileCategories.Count(), 19);
  EXPECT_GT(FindCategoryById(30), 0);
  EXPECT_EQ(LiveBroadcaseQuan(), 11);

  // A second start sees the lock held and goes no further: its command line is dropped.
  TSingleInstanceLock second;
  EXPECT_EQ(ProgramStartUp({"http://dropped/"}, second, ProgramStartOptions{false}),
            ProgramStartResult::AnotherInstance);
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(NotifyWinInfoQuan, 0);

  lock.Release();
  EXPECT_EQ(second.Acquire(), TSingleInstanceLock::Result::Acquired);
}

TEST(AppSingleInstance, RuntimeFolderIsPrivate) {
  const std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  // A runtime folder others may write to is not used; the per-user temp folder is.
  const std::string open = sqtest::MakeTempDir("openrun");
  chmod(open.c_str(), 0777);
  setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  const std::string tmp = sqtest::MakeTempDir("tmp");
  const std::string savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string folder = TSingleInstanceLock::RuntimeFolder();
  EXPECT_EQ(folder, tmp + "/sonorquill-" + std::to_string(geteuid()) + "/");
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(TSingleInstanceLock::SocketPath(), folder + "Quennix_Sonorquill");

  // A folder of that name that others may write to is refused.
  chmod(folder.c_str(), 0777);
  EXPECT_EQ(TSingleInstanceLock::RuntimeFolder(), "");
  TSingleInstanceLock lock;
  EXPECT_EQ(lock.Acquire(), TSingleInstanceLock::Result::Failed);
  chmod(folder.c_str(), 0700);

  setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  if (savedTmp.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", savedTmp.c_str(), 1);
}

TEST(AppHandOverFrame, RoundTripInPieces) {
  std::string wire = EncodeHandOverFrame(0x400 + 0x2A, 7, -3, std::string("a\0b", 3)) +
                     EncodeHandOverFrame(0x4A, 1, 2, "");
  THandOverDecoder d;
  TMessage m;
  // One byte at a time: nothing comes out before a frame is whole.
  size_t frames = 0;
  for (char c : wire) {
    d.Feed(&c, 1);
    while (d.Next(m) == THandOverDecoder::Status::Frame) {
      ++frames;
      if (frames == 1) {
        EXPECT_EQ(m.Msg, 0x42Au);
        EXPECT_EQ(m.WParam, 7);
        EXPECT_EQ(m.LParam, -3);
        EXPECT_EQ(m.Payload, std::string("a\0b", 3));
      } else {
        EXPECT_EQ(m.Msg, 0x4Au);
        EXPECT_TRUE(m.Payload.empty());
      }
    }
  }
  EXPECT_EQ(frames, 2u);
  EXPECT_EQ(d.Buffered(), 0u);
}

TEST(AppHandOverFrame, BadLengthsEndTheStream) {
  struct Case {
    uint32_t length;
    const char* why;
  };
  const Case cases[] = {{0, "empty body"},
                        {19, "shorter than the fixed fields"},
                        {uint32_t(HandOverHeaderSize + HandOverMaxPayload + 1), "over the cap"},
                        {0xFFFFFFFFu, "huge"}};
  for (const Case& c : cases) {
    THandOverDecoder d;
    std::string wire;
    for (int i = 0; i < 4; ++i) wire += char((c.length >> (8 * i)) & 0xFF);
    wire += std::string(32, 'x');
    d.Feed(wire.data(), wire.size());
    TMessage m;
    EXPECT_EQ(d.Next(m), THandOverDecoder::Status::Bad) << c.why;
    // Once bad, good frames that follow are not taken either.
    std::string good = EncodeHandOverFrame(0x400, 0, 0, "");
    d.Feed(good.data(), good.size());
    EXPECT_EQ(d.Next(m), THandOverDecoder::Status::Bad) << c.why;
  }
  // The largest allowed payload is accepted.
  THandOverDecoder d;
  std::string big = EncodeHandOverFrame(0x400, 0, 0, std::string(HandOverMaxPayload, 'p'));
  d.Feed(big.data(), big.size());
  TMessage m;
  EXPECT_EQ(d.Next(m), THandOverDecoder::Status::Frame);
  EXPECT_EQ(m.Payload.size(), HandOverMaxPayload);
}

TEST(AppHandOverFrame, OnlyTheOutsideInterfaceIsHandedOver) {
  for (uint32_t m : {0x4Au, 0x401u, 0x402u, 0x43Cu, 0x411u, 0x417u, 0x418u, 0x41Fu})
    EXPECT_TRUE(IsHandOverMessageAllowed(m)) << std::hex << m;
  // The program's own messages: the queue pump, thread starts and stops, the debug boxes, the
  // version check, the thread-ended message, quit.
  for (uint32_t m : {0x0u, 0x10u, 0x12u, 0x400u, 0x403u, 0x406u, 0x40Bu, 0x40Cu, 0x40Eu, 0x412u,
                     0x42Bu, 0x438u, 0x5F0u, 0x82Cu, 0x7FFFu, 0xC000u})
    EXPECT_FALSE(IsHandOverMessageAllowed(m)) << std::hex << m;
}

}  // namespace
