// FTP tasks end to end: the hub starts the worker, the FTP driver fetches from a real server.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "../unit/engine_flow_fixture.h"
#include "actions/start_stop.h"
#include "add_dialog_steps.h"
#include "app/tasks/task_commands.h"
#include "engine/ftp_download.h"
#include "engine/http_download.h"
#include "peer_server.h"
#include "scripted_peer.h"
#include "tasks/app_folders.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"

namespace {

using sqtest::MakeTempDir;
using sqtest::ReadFile;
using sqtest::WriteFile;

// A file of pseudo-random bytes, written in large pieces.
void WriteRandomFile(const std::string& path, int64_t size, uint64_t seed) {
  std::mt19937_64 gen(seed);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string buf(1 << 20, '\0');
  for (int64_t done = 0; done < size;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buf.size())));
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t v = gen();
      memcpy(&buf[i], &v, 8);
    }
    for (size_t i = n - n % 8; i < n; ++i) buf[i] = static_cast<char>(gen());
    ASSERT_EQ(write(fd, buf.data(), n), static_cast<ssize_t>(n));
    done += static_cast<int64_t>(n);
  }
  close(fd);
}

std::string Sha256Of(const std::string& path) {
  std::string out = MakeTempDir("sha") + "/sum";
  if (sqtest::RunProgram({"sha256sum", path}, "", out) != 0) return "failed: " + path;
  std::string text = ReadFile(out);
  return text.substr(0, text.find(' '));
}

using sqtest::Exists;

class FtpDownloadFlow : public sqtest::EngineFlowTest {
 protected:
  void SetUp() override {
    EngineFlowTest::SetUp();
    InstallFtpDownloadDriver();
    RetryWaitTime = 1;
    PassiveMode = 1;
    root = MakeTempDir("ftproot");
  }

  std::string StartVsftpd(sqtest::VsftpdOptions o = {}) {
    vsftpd = std::make_unique<sqtest::VsftpdPeer>(root, o);
    return vsftpd->Start();
  }

  struct TaskView {
    int32_t State = -1;
    int32_t Percent = 0;
    int64_t TotalSize = 0;
    int32_t IsFolder = 0;
    int32_t ParentID = 0;
    std::string LocalPath, SourceURL;
  };
  TaskView Snap(int32_t n) {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskView v;
    if (DownTaskInfo* t = TaskAt(n)) {
      v.State = t->State;
      v.Percent = t->Percent;
      v.TotalSize = t->TotalSize;
      v.IsFolder = t->IsFolder;
      v.ParentID = t->ParentID;
      v.LocalPath = t->LocalPath;
      v.SourceURL = t->SourceURL;
    }
    return v;
  }

  // The connection log so far, for failure messages.
  std::string LogText() {
    std::lock_guard<std::mutex> g(logLock);
    std::string out;
    for (const auto& l : log)
      out += std::to_string(l.TaskIndex + 1) + "/" + std::to_string(l.ConnIndex + 1) + " " + std::to_string(l.Kind) +
             " " + l.Text + "\n";
    return out;
  }

  // Pumps until the task is finished and every worker has ended.
  bool RunToFinish(int32_t n, int ms = 60000) {
    return PumpUntil([&] { return State(n) == StateValues::Finished; }, ms) && PumpUntilIdle(ms);
  }

  // Pumps until the folder task n has at least `entries` tasks after it and every one of them
  // (a folder's entries, listed or fetched) is finished.
  bool RunEntriesOf(int32_t n, int32_t entries, int ms = 60000) {
    return PumpUntil(
        [&] {
          std::lock_guard<TCriticalSection> g(DownTaskLock);
          if (DownTasks.Count() < n + entries) return false;
          for (int32_t i = n + 1; i <= DownTasks.Count(); ++i)
            if (TaskAt(i)->State != StateValues::Finished) return false;
          return true;
        },
        ms);
  }
  // The same for the first task, of count tasks in all.
  bool RunEntriesToFinish(int32_t count, int ms = 60000) { return RunEntriesOf(1, count - 1, ms); }

  // Starts the server of a listing kind over root: pyftpdlib with DOS lines (dos) or vsftpd
  // with UNIX ones. False when it did not start: missing outside CI (the caller goes on without
  // it), or a failure recorded.
  bool StartListingServer(bool dos) {
    if (dos) {
      sqtest::PyFtpOptions o;
      o.DosListing = true;
      py = std::make_unique<sqtest::PyFtpPeer>(root, o);
      const std::string err = py->Start();
      if (err.find("not installed") != std::string::npos && !sqtest::InCi()) return false;
      EXPECT_TRUE(err.empty()) << err;
      return err.empty();
    }
    if (sqtest::FindProgram("vsftpd").empty()) {
      EXPECT_FALSE(sqtest::InCi()) << "peer program missing in CI: vsftpd";
      return false;
    }
    const std::string err = StartVsftpd();
    EXPECT_TRUE(err.empty()) << err;
    return err.empty();
  }
  std::string ListingServerUrl(bool dos, const std::string& path) { return dos ? py->Url(path) : vsftpd->Url(path); }
  std::string ListingServerLog(bool dos) { return ReadFile(dos ? py->LogPath() : vsftpd->LogPath()); }

  std::string root;
  std::unique_ptr<sqtest::VsftpdPeer> vsftpd;
  std::unique_ptr<sqtest::PyFtpPeer> py;
};

TEST_F(FtpDownloadFlow, OneAndFourConnectionsOfA200MBFile) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  WriteRandomFile(root + "/big.bin", 200LL << 20, 42);
  const std::string want = Sha256Of(root + "/big.bin");
  ASSERT_TRUE(StartVsftpd().empty());
  for (int conns : {1, 4}) {
    SCOPED_TRACE(conns);
    const int users = vsftpd->CountCommands("USER anonymous");
    int32_t n = AddTask(vsftpd->Url("/big.bin"), StreamKindValues::GeneralFile, conns);
    ASSERT_TRUE(RunToFinish(n, 120000)) << "state " << State(n);
    TaskView v = Snap(n);
    EXPECT_EQ(v.Percent, 100);
    EXPECT_EQ(v.TotalSize, 200LL << 20);
    EXPECT_EQ(Sha256Of(v.LocalPath), want);
    EXPECT_FALSE(Exists(v.LocalPath + ".kaplo"));
    // Connections that take over part of another's range log in again for it.
    EXPECT_GE(vsftpd->CountCommands("USER anonymous") - users, conns);
    ExpectNothingRunning();
    EXPECT_TRUE(Logged("Download complete"));
  }
  // The second download got its own name beside the first.
  EXPECT_TRUE(Exists(saveFolder + "big.bin"));
  EXPECT_TRUE(Exists(saveFolder + "big[1].bin"));
}

TEST_F(FtpDownloadFlow, StopAndStartResumesWithRest) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  WriteRandomFile(root + "/slow.bin", 3 << 20, 7);
  sqtest::VsftpdOptions o;
  o.AnonMaxRate = 1 << 20;
  ASSERT_TRUE(StartVsftpd(o).empty());
  int32_t n = AddTask(vsftpd->Url("/slow.bin"));
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    return TaskAt(n)->BytesReceived > 300000;
  }));
  PostStopConnection(n, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return State(n) == StateValues::Stopped; }));
  ASSERT_TRUE(PumpUntilIdle());
  int64_t have = 0;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    have = t->BytesReceived;
    ASSERT_EQ(t->SegmentQuan, 1);
    EXPECT_EQ(t->Segments[0].SegStart, have);
    t->State = StateValues::Waiting;
  }
  EXPECT_TRUE(Exists(Snap(n).LocalPath + ".kaplo"));
  StartDownTask(n);
  ASSERT_TRUE(RunToFinish(n));
  EXPECT_TRUE(ReadFile(Snap(n).LocalPath) == ReadFile(root + "/slow.bin"));
  EXPECT_GE(vsftpd->CountCommands("REST " + std::to_string(have)), 1) << ReadFile(vsftpd->LogPath());
  ExpectNothingRunning();
}

TEST_F(FtpDownloadFlow, FolderTreeBecomesChildTasksThatAllDownload) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  mkdir((root + "/tree").c_str(), 0755);
  mkdir((root + "/tree/sub").c_str(), 0755);
  mkdir((root + "/tree/sub/deeper").c_str(), 0755);
  mkdir((root + "/tree/empty").c_str(), 0755);
  WriteFile(root + "/tree/a.bin", std::string(70000, 'a'));
  WriteFile(root + "/tree/sub/b b.bin", std::string(5000, 'b'));
  WriteFile(root + "/tree/sub/deeper/c.txt", "line one\r\nline two\r\n");
  ASSERT_TRUE(StartVsftpd().empty());
  int32_t n = AddTask(vsftpd->Url("/tree/"));
  ASSERT_TRUE(RunEntriesToFinish(7)) << LogText();  // folder, 3 entries, 2 of sub, 1 of deeper
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(DownTasks.Count(), 7);
  TaskView top = Snap(n);
  EXPECT_EQ(top.IsFolder, 1);
  EXPECT_EQ(top.State, StateValues::Finished);  // follows its children
  const std::string base = saveFolder + "127.0.0.1/tree/";
  EXPECT_EQ(ReadFile(base + "a.bin"), std::string(70000, 'a'));
  EXPECT_EQ(ReadFile(base + "sub/b b.bin"), std::string(5000, 'b'));
  EXPECT_EQ(ReadFile(base + "sub/deeper/c.txt"), "line one\r\nline two\r\n");  // TYPE A keeps CRLF on a Unix server
  // Each listed folder's row is expanded once, its record saying so.
  int folders = 0;
  for (int32_t i = 1; i <= DownTasks.Count(); ++i) {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    if (TaskAt(i)->IsFolder != 1) continue;
    ++folders;
    EXPECT_EQ(view.Count("ExpandTaskNode " + std::to_string(i)), 1) << i;
    EXPECT_EQ(TaskAt(i)->NodeExpanded, 1) << i;
  }
  EXPECT_EQ(folders, 4);  // tree, sub, deeper, empty
  ExpectNothingRunning();
  EXPECT_EQ(WaitingTaskQuan.load(), 0);
}

TEST_F(FtpDownloadFlow, WaitingTasksOnOneHostRunOnOneLogin) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  WriteRandomFile(root + "/one.bin", 400000, 1);
  WriteRandomFile(root + "/two.bin", 300000, 2);
  WriteRandomFile(root + "/three.bin", 200000, 3);
  ASSERT_TRUE(StartVsftpd().empty());
  MaxDownTaskQuan = 1;
  int32_t a = AddTask(vsftpd->Url("/one.bin"));
  int32_t b = AddTask(vsftpd->Url("/two.bin"));
  int32_t c = AddTask(vsftpd->Url("/three.bin"));
  ASSERT_TRUE(RunToFinish(c));
  for (int32_t n : {a, b}) EXPECT_EQ(State(n), StateValues::Finished);
  EXPECT_TRUE(ReadFile(Snap(b).LocalPath) == ReadFile(root + "/two.bin"));
  EXPECT_TRUE(ReadFile(Snap(c).LocalPath) == ReadFile(root + "/three.bin"));
  EXPECT_EQ(vsftpd->CountCommands("USER anonymous"), 1) << ReadFile(vsftpd->LogPath());
  EXPECT_TRUE(Logged("PASS ********"));
  EXPECT_FALSE(Logged("PASS " + FtpLoginEmail));
  ExpectNothingRunning();
  EXPECT_EQ(WaitingTaskQuan.load(), 0);
  EXPECT_TRUE(WaitingTasks.Empty());
}

// Names with reserved characters, escaped in the address. Typed into the add-task dialog and
// read from a list file alike, the path is decoded once before it is sent (FTP has no escapes on
// the wire) and the file lands under its decoded name, made safe, with its extension. Entries of a
// folder listing with "%" and "?" in their names are fetched and named the same way.
TEST_F(FtpDownloadFlow, EscapedReservedCharactersFetchTheFileBothWaysIn) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  const struct {
    const char* file;  // on the server
    const char* path;  // in the address
    const char* name;  // of the local file
  } files[] = {
      {"q:w?.bin", "/q%3Aw%3F.bin", "qw.bin"},
      {"x%41.bin", "/x%2541.bin", "x%41.bin"},  // decoded once: not "xA.bin"
  };
  mkdir((root + "/esc").c_str(), 0755);
  uint64_t seed = 21;
  for (const auto& f : files) {
    WriteRandomFile(root + "/" + f.file, 70000 + int64_t(seed), seed);
    WriteRandomFile(root + "/esc/" + f.file, 30000 + int64_t(seed), seed + 10);
    ++seed;
  }
  WriteFile(root + "/xA.bin", "the file a second decoding would fetch");
  ASSERT_TRUE(StartVsftpd().empty());
  const std::string listFile = MakeTempDir("list") + "/addresses.txt";
  WriteFile(listFile, vsftpd->Url(files[0].path) + "\n" + vsftpd->Url(files[1].path) + "\n");

  auto allFinished = [&](int32_t from) {
    return PumpUntil(
               [&] {
                 std::lock_guard<TCriticalSection> g(DownTaskLock);
                 for (int32_t i = from; i <= DownTasks.Count(); ++i)
                   if (TaskAt(i)->State != StateValues::Finished) return false;
                 return DownTasks.Count() >= from;
               },
               60000) &&
           PumpUntilIdle();
  };
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "typed into the dialog" : "read from a list file");
    const std::string folder = MakeTempDir(typed ? "typed" : "listed") + "/";
    DefaultDownToPath = folder;
    const int32_t first = DownTaskQuan.load() + 1;
    if (typed) {
      for (const auto& f : files) ASSERT_EQ(sqtest::AddTypedAddress(vsftpd->Url(f.path)).TasksAdded, 1);
    } else {
      ASSERT_EQ(sqtest::AddListFile(listFile).TasksAdded, 2);
    }
    ASSERT_TRUE(allFinished(first)) << LogText() << ReadFile(vsftpd->LogPath());
    // The dialog keeps an FTP task in the site's sub-folder; a list add does not.
    const std::string where = folder + (typed ? "127.0.0.1/" : "");
    for (int32_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(files[i].path);
      const TaskView v = Snap(first + i);
      EXPECT_EQ(v.LocalPath, where + files[i].name);
      EXPECT_EQ(Sha256Of(v.LocalPath), Sha256Of(root + "/" + files[i].file));
    }
  }
  for (const auto& f : files) EXPECT_GE(vsftpd->CountCommands(std::string("RETR /") + f.file), 2);

  // A folder: its entries become child tasks that fetch and name each file as above.
  const std::string folder = MakeTempDir("tree") + "/";
  DefaultDownToPath = folder;
  const int32_t parent = DownTaskQuan.load() + 1;
  ASSERT_EQ(sqtest::AddTypedAddress(vsftpd->Url("/esc/")).TasksAdded, 1);
  ASSERT_TRUE(PumpUntil([&] { return DownTaskQuan.load() == parent + 2; }, 60000)) << LogText();
  ASSERT_TRUE(allFinished(parent + 1)) << LogText() << ReadFile(vsftpd->LogPath());
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    EXPECT_EQ(Sha256Of(folder + "127.0.0.1/esc/" + f.name), Sha256Of(root + "/esc/" + f.file));
    EXPECT_GE(vsftpd->CountCommands(std::string("RETR /esc/") + f.file), 1);
  }
  EXPECT_EQ(vsftpd->CountCommands("RETR /xA.bin"), 0);
  ExpectNothingRunning();
}

// A listed folder's entries whose names hold "&" or ";" (which the name rule of an http address
// cuts at) keep their whole names, and so do the files of a sub-folder with such a name.
TEST_F(FtpDownloadFlow, ListedNamesWithAmpersandAndSemicolonStayWhole) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  const char* const files[] = {"Tom & Jerry.mp3", "song;1.mp3", "x;y/a.bin", "x;y/b&c;d.bin"};
  mkdir((root + "/mix").c_str(), 0755);
  mkdir((root + "/mix/x;y").c_str(), 0755);
  uint64_t seed = 31;
  for (const char* f : files) {
    WriteRandomFile(root + "/mix/" + f, 20000 + int64_t(seed), seed);
    ++seed;
  }
  ASSERT_TRUE(StartVsftpd().empty());
  const std::string folder = MakeTempDir("mix") + "/";
  DefaultDownToPath = folder;
  ASSERT_EQ(sqtest::AddTypedAddress(vsftpd->Url("/mix/")).TasksAdded, 1);
  // The folder, its three entries, and the two files of the sub-folder.
  ASSERT_TRUE(RunEntriesToFinish(6)) << LogText() << ReadFile(vsftpd->LogPath());
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(DownTasks.Count(), 6);
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const std::string local = folder + "127.0.0.1/mix/" + f;
    ASSERT_TRUE(Exists(local));
    EXPECT_EQ(Sha256Of(local), Sha256Of(root + "/mix/" + f));
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder + "127.0.0.1/mix"))
    names.push_back(e.path().lexically_relative(folder + "127.0.0.1/mix").string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Tom & Jerry.mp3", "song;1.mp3", "x;y", "x;y/a.bin", "x;y/b&c;d.bin"}));
  ExpectNothingRunning();
}

// A listing declares no character set: a name listed in Latin-1 is saved under its UTF-8 name
// (each byte that starts no UTF-8 character its Windows-1252 character), a UTF-8 name as it is,
// and each file is fetched by the name the server listed.
TEST_F(FtpDownloadFlow, ListedNamesInLatin1AreSavedInUtf8) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  const struct {
    std::string listed, saved;
  } files[] = {
      {"caf\xE9 \x96 cr\xE8me.bin", "caf\xC3\xA9 \xE2\x80\x93 cr\xC3\xA8me.bin"},
      {"Bj\xC3\xB6rk.bin", "Bj\xC3\xB6rk.bin"},
  };
  mkdir((root + "/l1").c_str(), 0755);
  uint64_t seed = 61;
  for (const auto& f : files) {
    WriteRandomFile(root + "/l1/" + f.listed, 30000 + int64_t(seed), seed);
    ++seed;
  }
  ASSERT_TRUE(StartVsftpd().empty());
  AddTask(vsftpd->Url("/l1/"));
  ASSERT_TRUE(RunEntriesToFinish(3)) << LogText() << ReadFile(vsftpd->LogPath());
  ASSERT_TRUE(PumpUntilIdle());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(saveFolder + "127.0.0.1/l1"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{files[1].saved, files[0].saved}));
  for (const auto& f : files) {
    SCOPED_TRACE(f.saved);
    EXPECT_EQ(Sha256Of(saveFolder + "127.0.0.1/l1/" + f.saved), Sha256Of(root + "/l1/" + f.listed));
  }
  // vsftpd logs other bytes than ASCII as "?": one fetch each.
  EXPECT_EQ(vsftpd->CountCommands("RETR /l1/"), 2) << ReadFile(vsftpd->LogPath());
  ExpectNothingRunning();
}

// A folder's entries named with control characters: one with a C0 character or DEL is left
// out, a file with a C1 character is saved without it, a sub-folder with one is the local folder
// with "_" for it. With vsftpd (UNIX listing) and pyftpdlib (DOS listing).
TEST_F(FtpDownloadFlow, ControlCharactersOfListedNames) {
  mkdir((root + "/cc").c_str(), 0755);
  mkdir((root + "/cc/c1\xC2\x85 dir").c_str(), 0755);
  WriteFile(root + "/cc/c0\x01.bin", "c0");
  WriteFile(root + "/cc/del\x7F.bin", "del");
  WriteFile(root + "/cc/c1\xC2\x85.bin", "c1 file");
  WriteFile(root + "/cc/c1\xC2\x85 dir/f.bin", "in the c1 folder");
  MaxDownTaskQuan = 1;
  for (const bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "pyftpdlib, DOS listing" : "vsftpd, UNIX listing");
    if (!StartListingServer(dos)) continue;
    const std::string folder = MakeTempDir("cc") + "/";
    DefaultDownToPath = folder;
    const int32_t first = DownTaskQuan.load() + 1;
    AddTask(ListingServerUrl(dos, "/cc/"));
    // cc; c1.bin, "c1_ dir"; its f.bin
    ASSERT_TRUE(RunEntriesOf(first, 3)) << LogText() << ListingServerLog(dos);
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(DownTasks.Count(), first + 3);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder + "127.0.0.1/cc"))
      names.push_back(e.path().lexically_relative(folder + "127.0.0.1/cc").string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"c1.bin", "c1_ dir", "c1_ dir/f.bin"}));
    EXPECT_EQ(ReadFile(folder + "127.0.0.1/cc/c1.bin"), "c1 file");
    EXPECT_EQ(ReadFile(folder + "127.0.0.1/cc/c1_ dir/f.bin"), "in the c1 folder");
    ExpectNothingRunning();
    vsftpd.reset();
    py.reset();
  }
}

// A folder listed in Latin-1 is the local folder its files' names are read as (UTF-8, each byte
// that starts no UTF-8 character its Windows-1252 character), and the same folder typed as an
// address, with escapes into the dialog or with the listed bytes, is that very folder: one
// server folder, one local folder. With vsftpd (UNIX listing) and pyftpdlib (DOS listing).
TEST_F(FtpDownloadFlow, ALatin1FolderListedOrTypedIsOneLocalFolder) {
  const std::string listed = "caf\xE9 \x96 dir", file = "caf\xE9.bin";
  mkdir((root + "/l1f").c_str(), 0755);
  mkdir((root + "/l1f/" + listed).c_str(), 0755);
  WriteRandomFile(root + "/l1f/" + listed + "/" + file, 25000, 91);
  const std::string want = Sha256Of(root + "/l1f/" + listed + "/" + file);
  const std::string savedFolder = "127.0.0.1/l1f/caf\xC3\xA9 \xE2\x80\x93 dir";
  MaxDownTaskQuan = 1;
  for (const bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "pyftpdlib, DOS listing" : "vsftpd, UNIX listing");
    if (!StartListingServer(dos)) continue;
    auto url = [&](const std::string& path) { return ListingServerUrl(dos, path); };
    const struct {
      std::string address;
      bool typed;     // into the add-task dialog, else added as it stands
      int32_t tasks;  // the folder task and the tasks its listings add
    } ways[] = {
        {url("/l1f/"), false, 3},
        {url("/l1f/caf%E9%20%96%20dir/"), true, 2},
        {url("/l1f/caf%e9 %96 dir/"), false, 2},
        {url("/l1f/" + listed + "/"), false, 2},
    };
    for (const auto& w : ways) {
      SCOPED_TRACE(w.address);
      const std::string folder = MakeTempDir("one") + "/";
      DefaultDownToPath = folder;
      const int32_t first = DownTaskQuan.load() + 1;
      if (w.typed)
        ASSERT_EQ(sqtest::AddTypedAddress(w.address).TasksAdded, 1);
      else
        AddTask(w.address);
      ASSERT_TRUE(RunEntriesOf(first, w.tasks - 1)) << LogText() << ListingServerLog(dos);
      ASSERT_TRUE(PumpUntilIdle());
      EXPECT_EQ(DownTasks.Count(), first + w.tasks - 1);
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"127.0.0.1", "127.0.0.1/l1f", savedFolder,
                                                 savedFolder + "/caf\xC3\xA9.bin"}));
      EXPECT_EQ(Sha256Of(folder + savedFolder + "/caf\xC3\xA9.bin"), want);
    }
    ExpectNothingRunning();
    vsftpd.reset();
    py.reset();
  }
}

// A file is named after what the driver fetches, as its folder's listing names it: listed, typed
// into the dialog with escapes (either case, UTF-8 ones too) or with its bytes, or added as it
// stands, a Latin-1 file is "caf\xC3\xA9.bin" and a file "a?b.bin" is "ab.bin" (an FTP address has
// no query), each fetched whole. With vsftpd (UNIX listing) and pyftpdlib (DOS listing).
TEST_F(FtpDownloadFlow, AFileListedOrTypedIsOneLocalName) {
  const struct {
    std::string onServer, saved;
  } files[] = {
      {"l1n/caf\xE9.bin", "caf\xC3\xA9.bin"},
      {"l1n/a?b.bin", "ab.bin"},
      {"l1n/x;y&z.bin", "x;y&z.bin"},
      {"u8n/caf\xC3\xA9 2.bin", "caf\xC3\xA9 2.bin"},
  };
  mkdir((root + "/l1n").c_str(), 0755);
  mkdir((root + "/u8n").c_str(), 0755);
  uint64_t seed = 131;
  for (const auto& f : files) {
    WriteRandomFile(root + "/" + f.onServer, 20000 + int64_t(seed), seed);
    ++seed;
  }
  auto shaOf = [&](const std::string& saved) {
    for (const auto& f : files)
      if (f.saved == saved) return Sha256Of(root + "/" + f.onServer);
    return std::string("no such file");
  };
  MaxDownTaskQuan = 1;
  for (const bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "pyftpdlib, DOS listing" : "vsftpd, UNIX listing");
    if (!StartListingServer(dos)) continue;
    auto url = [&](const std::string& path) { return ListingServerUrl(dos, path); };
    {
      SCOPED_TRACE("listed");
      const std::string folder = MakeTempDir("listed") + "/";
      DefaultDownToPath = folder;
      const int32_t first = DownTaskQuan.load() + 1;
      AddTask(url("/l1n/"));
      ASSERT_TRUE(RunEntriesOf(first, 3)) << LogText() << ListingServerLog(dos);
      ASSERT_TRUE(PumpUntilIdle());
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(folder + "127.0.0.1/l1n"))
        names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"ab.bin", "caf\xC3\xA9.bin", "x;y&z.bin"}));
      for (const std::string& name : names) EXPECT_EQ(Sha256Of(folder + "127.0.0.1/l1n/" + name), shaOf(name)) << name;
    }
    const struct {
      std::string path;
      bool typed;  // into the add-task dialog (in the site's sub-folder), else added as it stands
      std::string saved;
    } ways[] = {
        {"/l1n/caf%E9.bin", true, "caf\xC3\xA9.bin"},    {"/l1n/caf%e9.bin", false, "caf\xC3\xA9.bin"},
        {"/l1n/caf\xE9.bin", true, "caf\xC3\xA9.bin"},   {"/l1n/a?b.bin", true, "ab.bin"},
        {"/l1n/a%3fb.bin", false, "ab.bin"},              {"/l1n/x;y&z.bin", true, "x;y&z.bin"},
        {"/u8n/caf%C3%A9%202.bin", true, "caf\xC3\xA9 2.bin"},
    };
    for (const auto& w : ways) {
      SCOPED_TRACE(w.path);
      const std::string folder = MakeTempDir("one") + "/";
      DefaultDownToPath = folder;
      const int32_t n = DownTaskQuan.load() + 1;
      if (w.typed)
        ASSERT_EQ(sqtest::AddTypedAddress(url(w.path)).TasksAdded, 1);
      else
        AddTask(url(w.path));
      ASSERT_TRUE(RunToFinish(n)) << LogText() << ListingServerLog(dos);
      const TaskView v = Snap(n);
      EXPECT_EQ(std::filesystem::path(v.LocalPath).filename().string(), w.saved);
      if (w.typed) {
        EXPECT_EQ(v.LocalPath, folder + "127.0.0.1/" + w.path.substr(1, 3) + "/" + w.saved);
      }
      EXPECT_EQ(sqtest::FilesUnder(folder), std::vector<std::string>{v.LocalPath});
      EXPECT_EQ(Sha256Of(v.LocalPath), shaOf(w.saved));
    }
    ExpectNothingRunning();
    vsftpd.reset();
    py.reset();
  }
}

// Listed names that begin or end with blanks, in a UNIX listing (vsftpd) and a DOS one
// (pyftpdlib): each file is listed and fetched once by its whole name, a folder "sub " is
// listed by its whole name, and the local files are named as other names are (blanks at either
// end dropped) in the folder's own sub-folder.
TEST_F(FtpDownloadFlow, ListedNamesWithBlanksAtEitherEndAreFetchedOnce) {
  const struct {
    const char* path;   // below the listed folder "/odd/"
    const char* saved;  // below the save folder's "127.0.0.1/odd/"
  } files[] = {
      {" lead.bin", "lead.bin"},
      {"trail.bin ", "trail.bin"},
      {"two  blanks.bin", "two  blanks.bin"},
      {"sub / in.bin", "sub /in.bin"},
  };
  mkdir((root + "/odd").c_str(), 0755);
  mkdir((root + "/odd/sub ").c_str(), 0755);
  uint64_t seed = 81;
  for (const auto& f : files) {
    WriteRandomFile(root + "/odd/" + f.path, 20000 + int64_t(seed), seed);
    ++seed;
  }
  MaxDownTaskQuan = 1;
  for (const bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "pyftpdlib, DOS listing" : "vsftpd, UNIX listing");
    if (!StartListingServer(dos)) continue;
    // How often the server was sent exactly this command line.
    auto sent = [&](const std::string& line) {
      return dos ? py->CountCommands(line + "\n") : vsftpd->CountCommands(line + "\"");
    };
    auto sentStarting = [&](const std::string& start) {
      return dos ? py->CountCommands(start) : vsftpd->CountCommands(start);
    };
    auto serverLog = [&] { return ListingServerLog(dos); };
    const std::string folder = MakeTempDir(dos ? "dos" : "unix") + "/";
    DefaultDownToPath = folder;
    const int32_t parent = DownTaskQuan.load() + 1;
    ASSERT_EQ(sqtest::AddTypedAddress(ListingServerUrl(dos, "/odd/")).TasksAdded, 1);
    // The folder, its four entries and the file of "sub ".
    ASSERT_TRUE(RunEntriesOf(parent, 5)) << LogText() << serverLog();
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(DownTasks.Count(), parent + 5);
    // Each file is listed for its size and fetched, once, by its whole name; nothing is asked
    // for under a trimmed name and SIZE is never needed.
    for (const auto& f : files) {
      SCOPED_TRACE(f.path);
      EXPECT_EQ(Sha256Of(folder + "127.0.0.1/odd/" + f.saved), Sha256Of(root + "/odd/" + f.path));
      EXPECT_EQ(sent(std::string("LIST /odd/") + f.path), 1) << serverLog();
      EXPECT_EQ(sent(std::string("RETR /odd/") + f.path), 1) << serverLog();
    }
    EXPECT_EQ(sent("LIST /odd/"), 1) << serverLog();
    EXPECT_EQ(sent("LIST /odd/sub /"), 1) << serverLog();
    EXPECT_EQ(sentStarting("LIST "), 6) << serverLog();
    EXPECT_EQ(sentStarting("RETR "), 4) << serverLog();
    EXPECT_EQ(sentStarting("SIZE "), 0) << serverLog();
    // One login for the folder, then the entries in turn on one login, which a folder's
    // listing ends: at most one more after "sub ".
    EXPECT_LE(sentStarting("USER "), 3) << serverLog();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder + "127.0.0.1/odd"))
      names.push_back(e.path().lexically_relative(folder + "127.0.0.1/odd").string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"lead.bin", "sub ", "sub /in.bin", "trail.bin", "two  blanks.bin"}));
    ExpectNothingRunning();
    vsftpd.reset();
    py.reset();
  }
}

// An address with a login and no path: the folder task and its files are named by the host and
// port, as the address without the login is, and no name on disk holds the login.
TEST_F(FtpDownloadFlow, ALoginNamesNoTaskAndNoFile) {
  WriteRandomFile(root + "/in.bin", 40000, 71);
  sqtest::PyFtpOptions o;
  o.User = "user";
  o.Password = "secret";
  o.Anonymous = false;
  sqtest::PyFtpPeer server(root, o);
  const std::string err = server.Start();
  if (!err.empty() && err.find("not installed") != std::string::npos && !sqtest::InCi()) GTEST_SKIP() << err;
  ASSERT_TRUE(err.empty()) << err;
  const std::string bare = "ftp://127.0.0.1:" + std::to_string(server.Port());
  const int32_t n = DownTaskQuan.load() + 1;
  ASSERT_EQ(sqtest::AddTypedAddress("ftp://user:secret@127.0.0.1:" + std::to_string(server.Port())).TasksAdded, 1);
  ASSERT_TRUE(PumpUntil([&] { return DownTaskQuan.load() == n + 1 && State(n + 1) == StateValues::Finished; }, 60000))
      << LogText() << ReadFile(server.LogPath());
  ASSERT_TRUE(PumpUntilIdle());
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->FileName, MakeSaveNameFromUrl(bare));
    EXPECT_EQ(TaskAt(n)->FileName, "127.0.0.1" + std::to_string(server.Port()));
    EXPECT_EQ(TaskAt(n + 1)->FileName, "in.bin");
    EXPECT_EQ(Sha256Of(TaskAt(n + 1)->LocalPath), Sha256Of(root + "/in.bin"));
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(saveFolder))
    EXPECT_EQ(e.path().string().find("secret"), std::string::npos) << e.path();
  EXPECT_EQ(server.CountCommands("USER user"), 2) << ReadFile(server.LogPath());
  ExpectNothingRunning();
}

// "FTP://" typed into the add-task dialog and "Ftp://" in a list file named on the command line
// are read as "ftp://": the file is fetched by its path as written, and a folder's entries too.
TEST_F(FtpDownloadFlow, ACapitalSchemeFetchesThePathAsWritten) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  mkdir((root + "/Dir").c_str(), 0755);
  WriteRandomFile(root + "/Dir/In.BIN", 60000, 51);
  WriteRandomFile(root + "/Dir/Two.Bin", 20000, 52);
  ASSERT_TRUE(StartVsftpd().empty());
  const std::string address = vsftpd->Url("/Dir/In.BIN");  // "ftp://127.0.0.1:P/Dir/In.BIN"
  const std::string listFile = MakeTempDir("list") + "/addresses.txt";
  WriteFile(listFile, "Ftp" + address.substr(3) + "\n");
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "typed into the dialog" : "read from a list file");
    const std::string folder = MakeTempDir(typed ? "typed" : "listed") + "/";
    DefaultDownToPath = folder;
    const int32_t n = DownTaskQuan.load() + 1;
    ASSERT_EQ(typed ? sqtest::AddTypedAddress("FTP" + address.substr(3)).TasksAdded
                    : sqtest::AddListFile(listFile).TasksAdded,
              1);
    ASSERT_TRUE(RunToFinish(n, 30000)) << LogText() << ReadFile(vsftpd->LogPath());
    const TaskView v = Snap(n);
    EXPECT_EQ(v.SourceURL, address);
    EXPECT_EQ(v.LocalPath, folder + (typed ? "127.0.0.1/Dir/" : "") + "In.BIN");
    EXPECT_EQ(Sha256Of(v.LocalPath), Sha256Of(root + "/Dir/In.BIN"));
  }
  EXPECT_EQ(vsftpd->CountCommands("RETR /Dir/In.BIN"), 2);

  // A folder: its entries' addresses follow the folder's, each fetched as listed.
  const std::string folder = MakeTempDir("tree") + "/";
  DefaultDownToPath = folder;
  const int32_t parent = DownTaskQuan.load() + 1;
  ASSERT_EQ(sqtest::AddTypedAddress("FTP" + vsftpd->Url("/Dir/").substr(3)).TasksAdded, 1);
  ASSERT_TRUE(PumpUntil([&] { return DownTaskQuan.load() == parent + 2; }, 60000)) << LogText();
  for (int32_t child = parent + 1; child <= parent + 2; ++child) ASSERT_TRUE(RunToFinish(child, 30000)) << LogText();
  for (const char* name : {"In.BIN", "Two.Bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Sha256Of(folder + "127.0.0.1/Dir/" + name), Sha256Of(root + "/Dir/" + name));
  }
  EXPECT_EQ(vsftpd->CountCommands("RETR /Dir/In.BIN"), 3);
  EXPECT_EQ(vsftpd->CountCommands("RETR /Dir/Two.Bin"), 1);
  ExpectNothingRunning();
}

// A login with escapes in the address logs in with the characters they stand for, decoded once,
// typed into the add-task dialog and read from a list file alike.
TEST_F(FtpDownloadFlow, EscapedLoginOfTheAddressIsDecodedOnceBothWaysIn) {
  WriteRandomFile(root + "/in.bin", 50000, 41);
  const struct {
    const char* user;
    const char* password;
    const char* login;  // as the address writes it
  } cases[] = {
      {"me@example.com", "p:w@1", "me%40example.com:p%3Aw%401"},
      {"a:b/c", "x?y", "a%3Ab%2Fc:x%3Fy"},
      {"100%41", "50%", "100%2541:50%25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    sqtest::PyFtpOptions o;
    o.User = c.user;
    o.Password = c.password;
    o.Anonymous = false;
    sqtest::PyFtpPeer server(root, o);
    const std::string err = server.Start();
    if (!err.empty() && err.find("not installed") != std::string::npos && !sqtest::InCi()) GTEST_SKIP() << err;
    ASSERT_TRUE(err.empty()) << err;
    const std::string url = "ftp://" + std::string(c.login) + "@127.0.0.1:" + std::to_string(server.Port()) + "/in.bin";
    const std::string listFile = MakeTempDir("list") + "/addresses.txt";
    WriteFile(listFile, url + "\n");
    for (const bool typed : {true, false}) {
      SCOPED_TRACE(typed ? "typed into the dialog" : "read from a list file");
      DefaultDownToPath = MakeTempDir(typed ? "typed" : "listed") + "/";
      const int32_t n = DownTaskQuan.load() + 1;
      ASSERT_EQ(typed ? sqtest::AddTypedAddress(url).TasksAdded : sqtest::AddListFile(listFile).TasksAdded, 1);
      ASSERT_TRUE(RunToFinish(n, 30000)) << LogText() << ReadFile(server.LogPath());
      EXPECT_EQ(Sha256Of(Snap(n).LocalPath), Sha256Of(root + "/in.bin"));
    }
    EXPECT_EQ(server.CountCommands(std::string("USER ") + c.user), 2) << ReadFile(server.LogPath());
  }
}

// A "#" written in a password belongs to the login, and a "#" in the path to the file's name:
// the task logs in as written and fetches the file whole, typed or read from a list file.
TEST_F(FtpDownloadFlow, AHashInThePasswordLogsInAndAHashInThePathNamesTheFile) {
  WriteRandomFile(root + "/track #1.bin", 50000, 43);
  sqtest::PyFtpOptions o;
  o.User = "me";
  o.Password = "pa#ss";
  o.Anonymous = false;
  sqtest::PyFtpPeer server(root, o);
  const std::string err = server.Start();
  if (!err.empty() && err.find("not installed") != std::string::npos && !sqtest::InCi()) GTEST_SKIP() << err;
  ASSERT_TRUE(err.empty()) << err;
  const std::string url = "ftp://me:pa#ss@127.0.0.1:" + std::to_string(server.Port()) + "/track #1.bin";
  const std::string listFile = MakeTempDir("list") + "/addresses.txt";
  WriteFile(listFile, url + "\n");
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "typed into the dialog" : "read from a list file");
    const std::string folder = MakeTempDir(typed ? "typed" : "listed") + "/";
    DefaultDownToPath = folder;
    const int32_t n = DownTaskQuan.load() + 1;
    ASSERT_EQ(typed ? sqtest::AddTypedAddress(url).TasksAdded : sqtest::AddListFile(listFile).TasksAdded, 1);
    ASSERT_TRUE(RunToFinish(n, 30000)) << LogText() << ReadFile(server.LogPath());
    const TaskView v = Snap(n);
    EXPECT_EQ(v.LocalPath, folder + (typed ? "127.0.0.1/" : "") + "track #1.bin");
    EXPECT_EQ(Sha256Of(v.LocalPath), Sha256Of(root + "/track #1.bin"));
  }
  EXPECT_EQ(server.CountCommands("USER me"), 2) << ReadFile(server.LogPath());
}

TEST_F(FtpDownloadFlow, BusyServerAt421IsRetried) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  WriteFile(root + "/f.bin", std::string(10000, 'f'));
  sqtest::VsftpdOptions o;
  o.MaxClients = 1;
  ASSERT_TRUE(StartVsftpd(o).empty());
  // Another client holds the only place.
  int blocker = -1;
  for (int i = 0; i < 50; ++i) {
    blocker = sqtest::ConnectTo(vsftpd->Port());
    if (sqtest::ReadUntil(blocker, "\r\n", 2000).rfind("220", 0) == 0) break;
    close(blocker);
    blocker = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(blocker, 0);
  int32_t n = AddTask(vsftpd->Url("/f.bin"));
  ASSERT_TRUE(PumpUntil([&] { return Logged("Failed to connect host, wait 1 seconds, reconnect"); }));
  close(blocker);
  ASSERT_TRUE(RunToFinish(n));
  EXPECT_EQ(ReadFile(Snap(n).LocalPath), std::string(10000, 'f'));
}

TEST_F(FtpDownloadFlow, TailOfAFileBeyondFourGiBResumesInPlace) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  const int64_t size = (5LL << 30) + 321;
  const std::string tail(6000, 'z');
  {
    int fd = open((root + "/huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - 6000), 6000);
    close(fd);
  }
  ASSERT_TRUE(StartVsftpd().empty());
  int32_t n = AddTask(vsftpd->Url("/huge.bin"));
  // Stop it at once, then make it a task that has everything but the last 5000 bytes.
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    WaitingTasks.Remove(n);
    WaitingTaskQuan -= 1;
    DownTaskInfo* t = TaskAt(n);
    t->State = StateValues::Waiting;
    t->TotalSize = size;
    t->FileAllocSize = size;
    t->BytesReceived = size - 5000;
    t->ConfirmedProtocol = ProtocolValues::Ftp;
    TDownSegmentInfo s;
    s.SegStart = size - 5000;
    s.SegEnd = size - 1;
    t->Segments.assign(1, s);
    t->SegmentQuan = 1;
  }
  const std::string kaplo = Snap(n).LocalPath + ".kaplo";
  {
    int fd = open(kaplo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  StartDownTask(n);
  ASSERT_TRUE(RunToFinish(n));
  EXPECT_GE(vsftpd->CountCommands("REST " + std::to_string(size - 5000)), 1);
  int fd = open(Snap(n).LocalPath.c_str(), O_RDONLY);
  std::string back(6000, '\0');
  ASSERT_EQ(pread(fd, back.data(), 6000, size - 6000), 6000);
  struct stat st {};
  fstat(fd, &st);
  close(fd);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(back.substr(1000), tail.substr(1000));  // the fetched tail, in place
  EXPECT_EQ(back.substr(0, 1000), std::string(1000, '\0'));  // not fetched: the test's hole
}

TEST_F(FtpDownloadFlow, ThroughASocks5ProxyWithALogin) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  SQ_REQUIRE_PEER(ms, "microsocks");
  WriteRandomFile(root + "/p.bin", 500000, 9);
  ASSERT_TRUE(StartVsftpd().empty());
  sqtest::SocksPeer proxy(sqtest::SocksPeer::Microsocks, "bob", "pw9");
  ASSERT_TRUE(proxy.Start().empty());
  UseProxyInFTP = true;
  FTPProxyServer = "127.0.0.1";
  FTPProxyPort = std::to_string(proxy.Port());
  FTPProxyUser = "bob";
  FTPProxyPass = "pw9";
  int32_t n = AddTask(vsftpd->Url("/p.bin"), StreamKindValues::GeneralFile, 2);
  ASSERT_TRUE(RunToFinish(n));
  EXPECT_TRUE(ReadFile(Snap(n).LocalPath) == ReadFile(root + "/p.bin")) << Snap(n).LocalPath << LogText();
  EXPECT_TRUE(Logged("Connecting proxy server(127.0.0.1:" + FTPProxyPort + ")"));
}

// FTP has no escape on the wire: an address holding a control byte (in its path, its login or its
// host) is refused with the address error by every way in, and also when an HTTP relocation
// leads to it; vsftpd is never asked anything. The same bytes written as escapes are three
// characters of the file's name and are asked for so; a relocation to a clean address goes on
// over FTP.
TEST_F(FtpDownloadFlow, AnAddressWithAControlByteIsRefusedAndTheServerNeverAsked) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  SQ_REQUIRE_PEER(nginx_program, "nginx");
  WriteFile(root + "/a%0D%0Ab.bin", "escaped name");
  WriteFile(root + "/ok.bin", "relocated");
  ASSERT_TRUE(StartVsftpd().empty());
  const std::string port = std::to_string(vsftpd->Port());
  InstallHttpDownloadDrivers();
  sqtest::NginxPeer web(MakeTempDir("ftpweb"), "location = /tab { return 302 \"" + vsftpd->Url("/a\\tb.bin") +
                                                   "\"; }\nlocation = /ok { return 302 \"" + vsftpd->Url("/ok.bin") +
                                                   "\"; }\n");
  ASSERT_EQ(web.Start(), "");

  const std::string refused[] = {
      vsftpd->Url("/a\r\nDELE b.bin"), vsftpd->Url("/a\tb.bin"), vsftpd->Url("/a\x7F.bin"),
      vsftpd->Url(std::string("/a\0b.bin", 8)), "ftp://anonymous:x\ty@127.0.0.1:" + port + "/ok.bin",
      "ftp://127.0.0.1\x01:" + port + "/ok.bin",
  };
  const std::string list = MakeTempDir("ftplist") + "/list.txt";
  WriteFile(list, vsftpd->Url("/a\tb.bin") + "\n" + vsftpd->Url("/a\x7F.bin") + "\n");
  std::vector<int32_t> tasks;
  for (const std::string& url : refused) tasks.push_back(AddTask(url));
  ASSERT_EQ(sqtest::AddTypedAddress(refused[1]).TasksAdded, 1);
  tasks.push_back(DownTaskQuan.load());
  ASSERT_EQ(sqtest::AddListFile(list).TasksAdded, 2);
  tasks.push_back(DownTaskQuan.load() - 1);
  tasks.push_back(DownTaskQuan.load());
  tasks.push_back(AddTask(web.Url("/tab")));
  for (const int32_t n : tasks) {
    SCOPED_TRACE(Snap(n).SourceURL);
    ASSERT_TRUE(PumpUntil([&] { return State(n) == StateValues::Error; })) << State(n) << LogText();
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->StatusText, "Error. " + TxtAddURLErrorNowSupportHTTPFTP);
  }
  ASSERT_TRUE(PumpUntil([] { return RunningTasks.Empty() && WaitingTasks.Empty(); }));
  // (Its only connection is the start's check that it listens.)
  EXPECT_EQ(ReadFile(vsftpd->LogPath()).find("FTP command"), std::string::npos) << ReadFile(vsftpd->LogPath());

  const int32_t escaped = AddTask(vsftpd->Url("/a%0D%0Ab.bin"));
  ASSERT_TRUE(RunToFinish(escaped)) << State(escaped) << LogText();
  EXPECT_EQ(ReadFile(Snap(escaped).LocalPath), "escaped name");
  EXPECT_GE(vsftpd->CountCommands("RETR /a%0D%0Ab.bin"), 1) << ReadFile(vsftpd->LogPath());
  const int32_t relocated = AddTask(web.Url("/ok"));
  ASSERT_TRUE(RunToFinish(relocated)) << State(relocated) << LogText();
  EXPECT_EQ(ReadFile(Snap(relocated).LocalPath), "relocated");
  ExpectNothingRunning();
}

// A file vsftpd gives the size of but cannot read (RETR answers 550) is asked for once an attempt:
// the run ends when its attempts are spent, stopped, without a file; once the server can read it,
// the task started again fetches it.
TEST_F(FtpDownloadFlow, AFileTheServerRefusesToSendEndsAfterTheAttempts) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  const std::string file = root + "/locked.bin";
  WriteFile(file, "locked until now");
  ASSERT_TRUE(StartVsftpd().empty());
  chmod(file.c_str(), 0);
  MaxReConnQuan = 3;
  NoLimitRetryQuan = 1;
  RetryWaitTime = 1;
  const int32_t n = AddTask(vsftpd->Url("/locked.bin"));
  ASSERT_TRUE(PumpUntilIdle()) << State(n) << LogDump();
  EXPECT_EQ(State(n), StateValues::Stopped) << LogDump();
  EXPECT_EQ(vsftpd->CountCommands("RETR /locked.bin"), 3) << ReadFile(vsftpd->LogPath());
  EXPECT_EQ(sqtest::FilesUnder(saveFolder), std::vector<std::string>{});
  chmod(file.c_str(), 0644);
  PMNStartDownClick({n});
  ASSERT_TRUE(RunToFinish(n)) << State(n) << LogDump();
  EXPECT_EQ(ReadFile(Snap(n).LocalPath), "locked until now");
  EXPECT_EQ(sqtest::FilesUnder(saveFolder), std::vector<std::string>{Snap(n).LocalPath});
  ExpectNothingRunning();
}

// Passes one connection's bytes both ways to 127.0.0.1:port until either side closes.
void RelayTo(int fd, int port) {
  const int to = sqtest::ConnectTo(port);
  if (to < 0) return;
  pollfd p[2] = {{fd, POLLIN, 0}, {to, POLLIN, 0}};
  char buf[16384];
  for (bool open = true; open && poll(p, 2, 30000) > 0;) {
    for (int i = 0; i < 2 && open; ++i) {
      if (p[i].revents == 0) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      open = n > 0 && sqtest::SendAll(p[1 - i].fd, std::string(buf, static_cast<size_t>(n)));
    }
  }
  close(to);
}

// The HTTP driver, whose run holds on once its task went on to an FTP address (handed on or not,
// as the run says) until hold returns.
class HoldAfterHandOn : public TStreamDriver {
 public:
  HoldAfterHandOn(std::shared_ptr<const TStreamDriver> inner, std::function<void()> hold)
      : inner_(std::move(inner)), hold_(std::move(hold)) {}
  TAttemptClose Close() const override { return inner_->Close(); }
  void Prepare(TVoskThread& th) const override { inner_->Prepare(th); }
  void Complete(TVoskThread& th) const override { inner_->Complete(th); }
  std::unique_ptr<TDriverSession> NewSession(TVoskThread& th) const override {
    return std::make_unique<Session>(th, inner_->NewSession(th), hold_);
  }

 private:
  class Session : public TDriverSession {
   public:
    Session(TVoskThread& th, std::unique_ptr<TDriverSession> inner, std::function<void()> hold)
        : th_(th), inner_(std::move(inner)), hold_(std::move(hold)) {}
    TSessionEnd Run() override {
      const TSessionEnd end = inner_->Run();
      std::string redirect;
      WithTask(th_.TaskNo, [&](const DownTaskInfo& t) { redirect = t.RedirectURL; });
      if (redirect.rfind("ftp://", 0) == 0) hold_();
      return end;
    }

   private:
    TVoskThread& th_;
    std::unique_ptr<TDriverSession> inner_;
    std::function<void()> hold_;
  };
  std::shared_ptr<const TStreamDriver> inner_;
  std::function<void()> hold_;
};

// An HTTP run relocated to an ftp:// address hands the task on to a new FTP run on the same
// connection record, and ends without touching that record. The ending run is held until the new
// one has begun (its record says it runs, its connection to the server is open), and the server's
// greeting until the old run has ended: the new run finds its record as it left it and fetches
// the file; nothing stopped it.
TEST_F(FtpDownloadFlow, AnHttpRunHandedOnToFtpLeavesTheConnectionRecordToTheNewRun) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  SQ_REQUIRE_PEER(nginx_program, "nginx");
  WriteFile(root + "/ok.bin", "fetched over ftp");
  ASSERT_TRUE(StartVsftpd().empty());
  std::atomic<bool> release{false};
  sqtest::ScriptedPeer relay([&](int fd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!release && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RelayTo(fd, vsftpd->Port());
  });
  sqtest::NginxPeer web(MakeTempDir("handon-web"), "location = /moved { return 302 \"ftp://127.0.0.1:" +
                                                     std::to_string(relay.Port()) + "/ok.bin\"; }\n");
  ASSERT_EQ(web.Start(), "");
  InstallHttpDownloadDrivers();
  std::atomic<bool> held{false};
  RegisterGeneralDriver(SchemeClassValues::Http,
                        std::make_shared<HoldAfterHandOn>(
                            FindStreamDriver(StreamKindValues::GeneralFile, SchemeClassValues::Http), [&] {
                              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                              while (relay.Accepted() == 0 && std::chrono::steady_clock::now() < end)
                                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                              held = true;
                            }));
  const int32_t n = AddTask(web.Url("/moved"));
  std::shared_ptr<TVoskThread> http;
  ASSERT_TRUE(PumpUntil([&] { return (http = ThreadOf(n)) != nullptr; })) << LogDump();
  // The old run has seen the new one begin, and ended.
  ASSERT_TRUE(PumpUntil([&] { return held && http->Ended(); })) << LogDump();
  EXPECT_NE(ThreadOf(n), http);
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    EXPECT_EQ(TaskAt(n)->PimDownLogs[0].ConnState, ConnStateValues::Running);
  }
  release = true;
  ASSERT_TRUE(PumpUntilIdle()) << State(n) << LogDump();
  ASSERT_EQ(State(n), StateValues::Finished) << LogDump();
  EXPECT_EQ(ReadFile(Snap(n).LocalPath), "fetched over ftp");
  EXPECT_FALSE(Logged(TxtConnDownloadCanceled)) << LogDump();
  EXPECT_EQ(relay.Accepted(), 1);
  ExpectNothingRunning();
}

class FtpListingFlow : public FtpDownloadFlow {
 protected:
  // Pumps until the tasks after the first are all finished and there are want of them in all,
  // or until there are more than want.
  bool RunTreeTasks(int32_t want, int ms = 60000) {
    return PumpUntil(
        [&] {
          std::lock_guard<TCriticalSection> g(DownTaskLock);
          if (DownTasks.Count() > want) return true;
          if (DownTasks.Count() < want) return false;
          for (int32_t i = 2; i <= DownTasks.Count(); ++i)
            if (TaskAt(i)->State != StateValues::Finished) return false;
          return true;
        },
        ms);
  }
  int CountLogged(const std::string& text) {
    std::lock_guard<std::mutex> g(logLock);
    int n = 0;
    for (const auto& l : log) n += l.Text == text;
    return n;
  }
  std::vector<std::string> Addresses() {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    std::vector<std::string> v;
    for (int32_t i = 1; i <= DownTasks.Count(); ++i) v.push_back(TaskAt(i)->SourceURL);
    return v;
  }
};

// A listing file is this process's own: a file of the same task and connection numbers (another
// process's listing) is neither emptied nor removed, and ours are gone once read.
TEST_F(FtpListingFlow, ListingFilesAreOwnAndRemovedOnceRead) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  struct KeepTemp {
    std::string saved = ::TempFolder;
    ~KeepTemp() { ::TempFolder = saved; }
  } keep;
  ::TempFolder = MakeTempDir("tmp");
  mkdir((root + "/tree").c_str(), 0755);
  mkdir((root + "/tree/sub").c_str(), 0755);
  WriteFile(root + "/tree/a.bin", std::string(3000, 'a'));
  WriteFile(root + "/tree/sub/b.bin", std::string(2000, 'b'));
  const std::string folder = FtpListFolder();
  ASSERT_FALSE(folder.empty());
  const std::string other = folder + "tmp1000120001";
  WriteFile(other, "drwxr-xr-x 2 0 0 4096 Jan 01 10:00 another-process\r\n");
  ASSERT_TRUE(StartVsftpd().empty());
  AddTask(vsftpd->Url("/tree/"));
  EXPECT_TRUE(RunTreeTasks(4)) << LogText();
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(DownTasks.Count(), 4);
  EXPECT_EQ(ReadFile(saveFolder + "127.0.0.1/tree/sub/b.bin"), std::string(2000, 'b'));
  // Listed for their size too: a file whose size is not known yet.
  int32_t f = AddTask(vsftpd->Url("/tree/a.bin"));
  ASSERT_TRUE(RunToFinish(f)) << LogText();
  EXPECT_GE(vsftpd->CountCommands("LIST /tree/a.bin"), 1) << ReadFile(vsftpd->LogPath());
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"tmp1000120001"});
  EXPECT_EQ(ReadFile(other), "drwxr-xr-x 2 0 0 4096 Jan 01 10:00 another-process\r\n");
}

// A folder that links to itself or to the folder above it lists what was listed already: its
// entries are not fetched again, and the tree ends.
TEST_F(FtpListingFlow, FolderLinkedToItselfOrItsParentIsNotDescended) {
  mkdir((root + "/tree").c_str(), 0755);
  mkdir((root + "/tree/sub").c_str(), 0755);
  WriteFile(root + "/tree/a.bin", std::string(3000, 'a'));
  WriteFile(root + "/tree/sub/b.bin", std::string(2000, 'b'));
  ASSERT_EQ(symlink(".", (root + "/tree/self").c_str()), 0);
  ASSERT_EQ(symlink("..", (root + "/tree/sub/up").c_str()), 0);
  sqtest::PyFtpOptions o;
  o.FollowLinks = true;  // the links are listed as folders
  sqtest::PyFtpPeer peer(root, o);
  std::string err = peer.Start();
  if (err.find("not installed") != std::string::npos && !sqtest::InCi()) GTEST_SKIP() << err;
  ASSERT_TRUE(err.empty()) << err;
  int32_t n = AddTask(peer.Url("/tree/"));
  // tree; a.bin, self/, sub/; sub/b.bin, sub/up/
  EXPECT_TRUE(RunTreeTasks(6)) << LogText();
  ASSERT_TRUE(PumpUntilIdle(30000));
  EXPECT_EQ(DownTasks.Count(), 6) << testing::PrintToString(Addresses());
  const std::string stop =
      "Folder lists the same entries as a folder above it (already listed), its entries are not downloaded again";
  EXPECT_EQ(CountLogged(stop), 2) << LogText();
  EXPECT_EQ(State(n), StateValues::Finished);
  EXPECT_EQ(ReadFile(saveFolder + "127.0.0.1/tree/sub/b.bin"), std::string(2000, 'b'));
  EXPECT_EQ(peer.CountCommands("LIST /tree/self/"), 1) << ReadFile(peer.LogPath());
  EXPECT_EQ(peer.CountCommands("LIST /tree/sub/up/"), 1) << ReadFile(peer.LogPath());
}

// Folders 32 levels below the listed one are listed but not descended.
TEST_F(FtpListingFlow, FolderTreeEndsAtThirtyTwoLevels) {
  SQ_REQUIRE_PEER(prog, "vsftpd");
  std::string path = root + "/deep";
  mkdir(path.c_str(), 0755);
  for (int i = 1; i <= 34; ++i) {
    path += "/d" + std::to_string(i);
    mkdir(path.c_str(), 0755);
  }
  WriteFile(path + "/bottom.txt", "bottom");
  ASSERT_TRUE(StartVsftpd().empty());
  AddTask(vsftpd->Url("/deep/"));
  EXPECT_TRUE(RunTreeTasks(33, 120000)) << LogText();  // deep, d1 ... d32
  ASSERT_TRUE(PumpUntilIdle(30000));
  const std::vector<std::string> urls = Addresses();
  ASSERT_EQ(urls.size(), 33u) << testing::PrintToString(urls);
  EXPECT_NE(urls.back().find("/d31/d32/"), std::string::npos) << urls.back();
  EXPECT_TRUE(Logged("Folder is 32 levels deep, its entries are not downloaded")) << LogText();
  ExpectNothingRunning();
}

TEST_F(FtpListingFlow, HostileAndDosEntriesStayInsideTheSaveFolder) {
  WriteFile(root + "/x", "outside name");
  mkdir((root + "/docs").c_str(), 0755);
  WriteFile(root + "/docs/in.txt", "inside");
  sqtest::PyFtpOptions o;
  o.DosListing = true;
  o.ExtraListing = "01-15-08  10:30AM                   12 ../x\r\n";
  sqtest::PyFtpPeer peer(root, o);
  std::string err = peer.Start();
  if (err.find("not installed") != std::string::npos && !sqtest::InCi()) GTEST_SKIP() << err;
  ASSERT_TRUE(err.empty()) << err;
  int32_t n = AddTask(peer.Url("/"));
  ASSERT_TRUE(RunEntriesToFinish(5)) << LogText();  // root, docs, x, ../x, docs/in.txt
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(Snap(n).IsFolder, 1);
  EXPECT_EQ(ReadFile(saveFolder + "127.0.0.1/docs/in.txt"), "inside");
  EXPECT_EQ(ReadFile(saveFolder + "127.0.0.1/x"), "outside name");
  // "../x" was fetched into a folder of its own below the save folder, never above it.
  EXPECT_EQ(ReadFile(saveFolder + "127.0.0.1/_/x"), "outside name");
  std::string parent = saveFolder.substr(0, saveFolder.rfind('/', saveFolder.size() - 2) + 1);
  EXPECT_FALSE(Exists(parent + "x"));
  EXPECT_FALSE(Exists(saveFolder + "x"));
}

}  // namespace
