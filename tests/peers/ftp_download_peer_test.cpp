// FTP tasks end to end: the hub starts the worker, the FTP driver fetches from a real server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "../unit/engine_flow_fixture.h"
#include "actions/start_stop.h"
#include "engine/ftp_download.h"
#include "peer_server.h"
#include "scripted_peer.h"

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

  std::string root;
  std::unique_ptr<sqtest::VsftpdPeer> vsftpd;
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
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        if (DownTasks.Count() < 7) return false;  // folder, 3 entries, 2 of sub, 1 of deeper
        for (int32_t i = 2; i <= DownTasks.Count(); ++i)
          if (TaskAt(i)->State != StateValues::Finished) return false;
        return true;
      },
      60000))
      << LogText();
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(DownTasks.Count(), 7);
  TaskView top = Snap(n);
  EXPECT_EQ(top.IsFolder, 1);
  EXPECT_EQ(top.State, StateValues::Finished);  // follows its children
  const std::string base = saveFolder + "127.0.0.1/tree/";
  EXPECT_EQ(ReadFile(base + "a.bin"), std::string(70000, 'a'));
  EXPECT_EQ(ReadFile(base + "sub/b b.bin"), std::string(5000, 'b'));
  EXPECT_EQ(ReadFile(base + "sub/deeper/c.txt"), "line one\r\nline two\r\n");  // TYPE A keeps CRLF on a Unix server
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

class FtpListingFlow : public FtpDownloadFlow {};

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
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<TCriticalSection> g(DownTaskLock);
        if (DownTasks.Count() < 5) return false;  // root, docs, x, ../x, docs/in.txt
        for (int32_t i = 2; i <= DownTasks.Count(); ++i)
          if (TaskAt(i)->State != StateValues::Finished) return false;
        return true;
      },
      60000))
      << LogText();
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
