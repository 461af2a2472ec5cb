#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/path_policy.h"
#include "platform/system_paths.h"
#include "test_env.h"

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) {
      old_ = old;
      had_ = true;
    }
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

dev_t DeviceOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_dev;
}

TEST(PlatformPathPolicy, SeparatorHelpers) {
  using namespace PathPolicy;
  EXPECT_EQ(IncludeTrailingSeparator("/a/b"), "/a/b/");
  EXPECT_EQ(IncludeTrailingSeparator("/a/b/"), "/a/b/");
  EXPECT_EQ(IncludeTrailingSeparator(""), "");
  EXPECT_EQ(ExcludeTrailingSeparator("/a/b//"), "/a/b");
  EXPECT_EQ(ExcludeTrailingSeparator("/"), "/");
  EXPECT_EQ(Join("/a/", "b"), "/a/b");
  EXPECT_EQ(Join("/a", "/b"), "/a/b");
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(ExtractFilePath("/a/b.mp3"), "/a/");
  EXPECT_EQ(ExtractFilePath("b.mp3"), "");
  EXPECT_EQ(ExtractFileName("/a/b.mp3"), "b.mp3");
  EXPECT_EQ(ExtractFileName("/a/"), "");
}

TEST(PlatformPathPolicy, MountRootIsTheFileSystemTopOfTheNearestExistingFolder) {
  std::string dir = sqtest::MakeTempDir("mnt");
  std::string root = PathPolicy::MountRoot(dir);
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.back(), '/');
  EXPECT_EQ(DeviceOf(root), DeviceOf(dir));
  if (root != "/") {
    EXPECT_NE(DeviceOf(root + ".."), DeviceOf(root));
  }
  // A folder that does not exist yet belongs to the file system of its parent.
  EXPECT_EQ(PathPolicy::MountRoot(dir + "/not/yet/"), root);
  EXPECT_EQ(PathPolicy::NearestExistingFolder(dir + "/not/yet/"), dir);
  EXPECT_EQ(PathPolicy::MountRoot("/proc/self/"), "/proc/");
  EXPECT_EQ(PathPolicy::MountRoot("relative/dir"), "");
  EXPECT_EQ(PathPolicy::MountRoot(""), "");
}

TEST(PlatformSystemPaths, FoldersFollowTheEnvironment) {
  const std::string home = sqtest::TestHome();
  EXPECT_EQ(SystemPaths::HomeFolder(), home);
  EXPECT_EQ(SystemPaths::DocumentsFolder(), home + "/Documents");
  EXPECT_EQ(SystemPaths::UserDataFolder(), home + "/Documents/quennix/Sonorquill/");
  EXPECT_EQ(SystemPaths::ConfigFolder(), home + "/.config");
  EXPECT_EQ(SystemPaths::IniFolder(), home + "/.config/Quennix/Sonorquill/");
  EXPECT_EQ(SystemPaths::WinFolder(), "/");
  {
    ScopedEnv t("TMPDIR", "/var/tmp");
    EXPECT_EQ(SystemPaths::TempFolder(), "/var/tmp/");
  }
  {
    ScopedEnv t("TMPDIR", nullptr);
    EXPECT_EQ(SystemPaths::TempFolder(), "/tmp/");
  }
}

TEST(PlatformSystemPaths, UserFoldersComeFromUserDirsFileThenHome) {
  const std::string home = sqtest::TestHome();
  std::string config = sqtest::MakeTempDir("cfg");
  ScopedEnv c("XDG_CONFIG_HOME", config.c_str());
  ScopedEnv d("XDG_DOCUMENTS_DIR", nullptr);
  ScopedEnv m("XDG_MUSIC_DIR", nullptr);
  EXPECT_EQ(SystemPaths::DocumentsFolder(), home + "/Documents");  // no file: the fallback

  sqtest::WriteFile(config + "/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\n"
                    "XDG_DESKTOP_DIR=\"$HOME/\"\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n"
                    "XDG_MUSIC_DIR=\"/srv/music/\"\n");
  EXPECT_EQ(SystemPaths::DocumentsFolder(), home + "/My Docs");
  EXPECT_EQ(SystemPaths::UserDataFolder(), home + "/My Docs/quennix/Sonorquill/");
  EXPECT_EQ(SystemPaths::UserDir("MUSIC", "Music"), "/srv/music");
  EXPECT_EQ(SystemPaths::DesktopFolder(), home + "/Desktop");  // set to home: counts as unset
  ScopedEnv e("XDG_DOCUMENTS_DIR", "/elsewhere/docs");
  EXPECT_EQ(SystemPaths::DocumentsFolder(), "/elsewhere/docs");  // the variable wins
}

TEST(PlatformSystemPaths, AppFolderIsTheExecutablesFolder) {
  std::string app = SystemPaths::AppFolder();
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back(), '/');
  EXPECT_EQ(access((app + "sq_unit_tests").c_str(), X_OK), 0) << app;
}

}  // namespace
