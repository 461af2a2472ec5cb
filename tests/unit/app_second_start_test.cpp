#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <memory>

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

// Bound of the waits for another thread or a socket: each ends on its event; the bound only
// turns a hang into a failure.
constexpr auto kSecondStartWait = std::chrono::seconds(60);

// Readable (or a connection to take) within kSecondStartWait.
bool ReadyWithin(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, int(std::chrono::milliseconds(kSecondStartWait).count())) == 1;
}

// The first frame of the next connection to the listening socket; an empty message (and a
// failure) when none comes within kSecondStartWait.
TMessage TakeFrameFrom(int listening) {
  TMessage m;
  if (!ReadyWithin(listening)) {
    ADD_FAILURE() << "no connection came";
    return m;
  }
  const int c = ::accept(listening, nullptr, nullptr);
  EXPECT_GE(c, 0);
  THandOverDecoder d;
  char buf[4096];
  for (;;) {
    if (!ReadyWithin(c)) {
      ADD_FAILURE() << "the frame did not come whole";
      break;
    }
    const ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) break;
    d.Feed(buf, size_t(n));
    if (d.Next(m) == THandOverDecoder::Status::Frame) break;
  }
  ::close(c);
  return m;
}

// A local socket bound at a path; Listen() starts taking connections (before it, connecting is
// refused, as at the file an ended run left behind).
class TestSocket {
 public:
  explicit TestSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  ~TestSocket() { ::close(fd_); }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;
  void Listen() { EXPECT_EQ(::listen(fd_, 8), 0); }
  // The first frame of the next connection; an empty message (and a failure) when none comes
  // within kSecondStartWait.
  TMessage TakeFrame() { return TakeFrameFrom(fd_); }

 private:
  int fd_;
};

// A hand-over run on a thread of its own; Unanswered() is fulfilled once it has met nobody.
struct WaitingStart {
  std::promise<void> unanswered;
  bool told = false;
  TSingleInstanceLock lock;
  std::future<THandOverOutcome> outcome;
  WaitingStart(std::vector<std::string> args, const std::string& socket, THandOverWait wait = {}) {
    wait.Unanswered = [this] {
      if (!told) unanswered.set_value();
      told = true;
    };
    outcome = std::async(std::launch::async,
                         [this, args, socket, wait] { return HandOverWhenListening(args, lock, socket, wait); });
  }
};

// Two starts at once: the one that took the lock listens only once its window is built. The
// other waits for it, over no socket file or over the file an earlier run left, and hands its
// addresses over when it listens.
TEST(AppSecondStart, WaitsUntilTheProgramHoldingTheLockListens) {
  for (const bool staleFile : {false, true}) {
    SCOPED_TRACE(staleFile ? "an earlier run's socket file" : "no socket file");
    TSingleInstanceLock first;
    ASSERT_EQ(first.Acquire(), TSingleInstanceLock::Result::Acquired);
    const std::string socket = sqtest::MakeTempDir("sock") + "/Quennix_Sonorquill";
    std::unique_ptr<TestSocket> server;
    if (staleFile) server = std::make_unique<TestSocket>(socket);

    WaitingStart second({"http://127.0.0.1/a.bin\nhttp://127.0.0.1/b.bin"}, socket);
    ASSERT_EQ(second.unanswered.get_future().wait_for(kSecondStartWait), std::future_status::ready) << "never tried";
    if (!staleFile) server = std::make_unique<TestSocket>(socket);
    server->Listen();
    const TMessage m = server->TakeFrame();
    ASSERT_EQ(second.outcome.wait_for(kSecondStartWait), std::future_status::ready);
    EXPECT_EQ(second.outcome.get(), THandOverOutcome::Delivered);
    EXPECT_EQ(m.Msg, WM_OPENADDDIALOG);
    EXPECT_EQ(DecodeAddressList(m.Payload),
              (std::vector<std::string>{"http://127.0.0.1/a.bin", "http://127.0.0.1/b.bin"}));
    EXPECT_FALSE(second.lock.Held());
    EXPECT_TRUE(first.Held());
  }
}

// The program listens from the moment it holds the lock, long before its window reads the
// socket: later starts hand over at their first try, over the file an earlier run left too, and
// the window then reads each address once, in order. The socket is the user's alone.
TEST(AppSecondStart, HandsOverToAProgramThatListensBeforeItReads) {
  const std::string socket = sqtest::MakeTempDir("sock") + "/Quennix_Sonorquill";
  { TestSocket earlierRun(socket); }
  ASSERT_TRUE(sqtest::Exists(socket));
  const int listening = ListenForHandOvers(socket);
  ASSERT_GE(listening, 0);
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  constexpr int kStarts = 3;
  for (int i = 0; i < kStarts; ++i) {
    int unanswered = 0;
    TSingleInstanceLock start;
    THandOverWait wait{.Unanswered = [&] { ++unanswered; }};
    EXPECT_EQ(HandOverWhenListening({"http://127.0.0.1/" + std::to_string(i) + ".bin"}, start, socket, wait),
              THandOverOutcome::Delivered);
    EXPECT_EQ(unanswered, 0);
    EXPECT_FALSE(start.Held());
  }
  for (int i = 0; i < kStarts; ++i) {
    const TMessage m = TakeFrameFrom(listening);
    EXPECT_EQ(DecodeAddressList(m.Payload), std::vector<std::string>{"http://127.0.0.1/" + std::to_string(i) + ".bin"});
  }
  ::close(listening);
  EXPECT_EQ(ListenForHandOvers(""), -1);
  EXPECT_EQ(ListenForHandOvers(sqtest::MakeTempDir("sock") + "/" + std::string(200, 'p')), -1);
}

// The program holding the lock ends without ever listening (it failed, or it was ended while it
// started): the waiting start takes the lock and goes on as the first start.
TEST(AppSecondStart, TakesTheLockWhenItsHolderEndsWithoutListening) {
  auto first = std::make_unique<TSingleInstanceLock>();
  ASSERT_EQ(first->Acquire(), TSingleInstanceLock::Result::Acquired);
  const std::string socket = sqtest::MakeTempDir("sock") + "/Quennix_Sonorquill";
  TestSocket stale(socket);
  WaitingStart second({"http://127.0.0.1/a.bin"}, socket);
  ASSERT_EQ(second.unanswered.get_future().wait_for(kSecondStartWait), std::future_status::ready) << "never tried";
  first.reset();
  ASSERT_EQ(second.outcome.wait_for(kSecondStartWait), std::future_status::ready);
  EXPECT_EQ(second.outcome.get(), THandOverOutcome::LockTaken);
  EXPECT_TRUE(second.lock.Held());
}

// Nobody listens while the lock stays held: once the bound has passed the start says it handed
// nothing over. A request too large for one frame is not tried at all.
TEST(AppSecondStart, NoAnswerWhenNobodyListensWithinTheBound) {
  TSingleInstanceLock first;
  ASSERT_EQ(first.Acquire(), TSingleInstanceLock::Result::Acquired);
  const std::string dir = sqtest::MakeTempDir("sock");
  TestSocket notListening(dir + "/refusing");
  const struct {
    const char* what;
    std::string address;
    std::string socket;
    std::chrono::milliseconds bound;
  } cases[] = {
      {"no socket file", "http://127.0.0.1/a.bin", dir + "/none", std::chrono::milliseconds(0)},
      {"no socket file, a short wait", "http://127.0.0.1/a.bin", dir + "/none", std::chrono::milliseconds(100)},
      {"a socket nobody listens on", "http://127.0.0.1/a.bin", dir + "/refusing", std::chrono::milliseconds(100)},
      {"no socket folder", "http://127.0.0.1/a.bin", "", std::chrono::milliseconds(100)},
      {"larger than a frame", "http://127.0.0.1/" + std::string(HandOverMaxPayload, 'x'), dir + "/none",
       HandOverWaitBound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int unanswered = 0;
    TSingleInstanceLock second;
    THandOverWait wait{.Bound = c.bound, .Unanswered = [&] { ++unanswered; }};
    EXPECT_EQ(HandOverWhenListening({c.address}, second, c.socket, wait), THandOverOutcome::NoAnswer);
    EXPECT_FALSE(second.Held());
    if (c.bound == HandOverWaitBound) {
      EXPECT_EQ(unanswered, 0) << "not tried";
    }
  }
  EXPECT_TRUE(first.Held());
}

TEST(AppSecondStart, NothingIsSentWithoutAListenerOrAnAddress) {
  const std::string dir = sqtest::MakeTempDir("nosock");
  EXPECT_FALSE(HandOverToRunningInstance({"http://127.0.0.1/a"}, dir + "/none"));
  EXPECT_FALSE(HandOverToRunningInstance({}, dir + "/none"));
  EXPECT_FALSE(HandOverToRunningInstance({"http://127.0.0.1/a"}, ""));
  EXPECT_FALSE(HandOverToRunningInstance({"http://127.0.0.1/a"}, dir + "/" + std::string(200, 'p')));
}

}  // namespace
