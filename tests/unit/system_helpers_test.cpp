/*
 * Checks the helpers that ask the system about disks, folders, file contents and the local
 * address, and those that hand work to a replaceable service. The disk and file tests use real
 * temporary folders. Power-off and folder choice go through installed fakes, which record the call
 * instead of acting on the machine or opening a dialog.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "fake_services.h"
#include "platform/services.h"
#include "tasks/system_helpers.h"
#include "test_env.h"

namespace {

bool IsDir(const std::string& p) { return std::filesystem::is_directory(p); }

TEST(SystemHelpersDisk, DriveExistsLooksAtTheFoldersFileSystem) {
  const std::string dir = sqtest::MakeTempDir("drv");
  EXPECT_TRUE(DriveExists(dir));
  // Folders not made yet still count, since the file system that would hold them exists.
  EXPECT_TRUE(DriveExists(dir + "/not/made/yet/"));
  EXPECT_TRUE(DriveExists("/"));
  EXPECT_FALSE(DriveExists(""));
  EXPECT_FALSE(DriveExists("C"));    // a drive letter is no folder here
  EXPECT_FALSE(DriveExists("c:\\"));
  EXPECT_FALSE(DriveExists("\\\\server\\share\\"));
  EXPECT_FALSE(DriveExists("/proc/"));  // reports no size
}

TEST(SystemHelpersDisk, FreeSpaceIsThatOfTheFoldersFileSystem) {
  const std::string dir = sqtest::MakeTempDir("free");
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(dir.c_str(), &vfs), 0);
  // f_blocks counts units of f_frsize, so the product is in bytes. Other processes may change the
  // free space between two calls, which is why it is only held between 0 and this total.
  const int64_t total = static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
  const int64_t free_here = GetFreeDiskSpace(dir);
  EXPECT_GT(free_here, 0);
  EXPECT_LE(free_here, total);
  const int64_t free_below = GetFreeDiskSpace(dir + "/a/b/file.mp3");
  EXPECT_GT(free_below, 0);
  EXPECT_LE(free_below, total);
  EXPECT_EQ(GetFreeDiskSpace(""), 0);
  EXPECT_EQ(GetFreeDiskSpace("relative/path"), 0);
}

TEST(SystemHelpersFolders, ForceFolderPathCreatesMissingLevels) {
  const std::string dir = sqtest::MakeTempDir("force");
  EXPECT_TRUE(ForceFolderPath(dir + "/"));
  EXPECT_TRUE(std::filesystem::is_empty(dir));  // nothing made for an existing folder

  EXPECT_TRUE(ForceFolderPath(dir + "/a/b/"));
  EXPECT_TRUE(IsDir(dir + "/a/b"));
  EXPECT_TRUE(ForceFolderPath(dir + "/a/c"));  // without the trailing "/" as well
  EXPECT_TRUE(IsDir(dir + "/a/c"));

  sqtest::WriteFile(dir + "/file", "x");
  // A regular file in the path stops the creation, both as a middle level and as the last one.
  EXPECT_FALSE(ForceFolderPath(dir + "/file/sub/"));
  EXPECT_FALSE(IsDir(dir + "/file/sub"));
  EXPECT_FALSE(ForceFolderPath(dir + "/file/"));
  EXPECT_FALSE(ForceFolderPath(""));
}

TEST(SystemHelpersFiles, IsTextFile) {
  const std::string dir = sqtest::MakeTempDir("txt");
  // The offending byte comes last, at offset 2999 here and 4096 in a case below, so a check of
  // only the start of the file would miss it.
  std::string late_zero(3000, 'a');
  late_zero[2999] = '\0';
  const struct {
    std::string bytes;
    bool text;
  } cases[] = {
      {"abc\r\n\t", true},
      {"", true},
      {"eof\x1A", true},
      {"\x7F\x80\xFF utf-8 \xC3\xA9", true},
      {late_zero, false},
      {std::string(4096, 'b') + "\x01", false},
      {"\x1B[0m", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir + "/f" + std::to_string(i++);
    sqtest::WriteFile(path, c.bytes);
    // The counter has already moved on, so a failure prints 1 for the file named f0.
    EXPECT_EQ(IsTextFile(path), c.text) << i;
  }
  EXPECT_FALSE(IsTextFile(dir + "/missing"));
  EXPECT_FALSE(IsTextFile(dir));  // a folder is no text file
}

TEST(SystemHelpersNet, LocalIpIsEmptyForLoopback) {
  EXPECT_EQ(LocalIpText(0x7F000001), "");
  EXPECT_EQ(LocalIpText(0x7F000101), "");  // 127.0.1.1, as /etc/hosts often maps the host name
  // The value is read from its highest byte down: 0A 01 02 03 is 10.1.2.3.
  EXPECT_EQ(LocalIpText(0x0A010203), "10.1.2.3");
  EXPECT_EQ(LocalIpText(0xC0A800FF), "192.168.0.255");
  const std::string ip = GetLocalIp();
  // With start position 0, rfind matches only at the beginning; an empty address passes too.
  EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
  EXPECT_EQ(GetIeCookies("http://127.0.0.1/page"), "");
}

TEST(SystemHelpersServices, ShutdownGoesThroughThePowerOffService) {
  auto power = sqtest::InstallFakePowerOff();
  ShutdownWindows();
  EXPECT_EQ(power->calls.load(), 1);
}

// Notes what it was asked in seen and answers with pick. An empty pick acts as a cancelled dialog:
// it returns false and leaves the folder as it was.
class PickingBrowser : public FolderBrowser {
 public:
  bool Browse(void*, std::string& folder, const std::string& caption, const std::string&,
              unsigned flags) override {
    seen = folder + "|" + caption + "|" + std::to_string(flags);
    if (pick.empty()) return false;
    folder = pick;
    return true;
  }
  std::string pick, seen;
};

TEST(SystemHelpersServices, BrowseForFolderUsesTheInstalledBrowser) {
  std::string folder = "/start/";
  // The browser is shared by the whole process; with none installed the call fails and keeps the
  // folder. The test ends by removing its own browser for the same reason.
  SetFolderBrowser(nullptr);
  EXPECT_FALSE(BrowseForFolder(nullptr, folder, "Select the Folder"));
  EXPECT_EQ(folder, "/start/");

  auto browser = std::make_shared<PickingBrowser>();
  SetFolderBrowser(browser);
  EXPECT_FALSE(BrowseForFolder(nullptr, folder, "Select the Folder"));  // cancelled
  EXPECT_EQ(folder, "/start/");
  // The call names no flags, so 37 is what BrowseForFolder passes on by itself.
  EXPECT_EQ(browser->seen, "/start/|Select the Folder|37");
  browser->pick = "/chosen";
  EXPECT_TRUE(BrowseForFolder(nullptr, folder, "Save Folder"));
  EXPECT_EQ(folder, "/chosen");
  SetFolderBrowser(nullptr);
}

TEST(SystemHelpersFolders, SpecialFoldersMapToUserFolders) {
  const std::string home = sqtest::TestHome();
  EXPECT_EQ(GetSpecialFolder(CSIDL_PERSONAL), home + "/Documents");
  EXPECT_EQ(GetSpecialFolder(CSIDL_DESKTOP), home + "/Desktop");
  EXPECT_EQ(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY), home + "/Desktop");
  EXPECT_EQ(GetSpecialFolder(CSIDL_MYMUSIC), home + "/Music");
  EXPECT_EQ(GetSpecialFolder(3), "");  // control panel: no path
  EXPECT_EQ(GetSpecialFolder(-1), "");
}

}  // namespace
