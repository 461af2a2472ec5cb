// Child tasks of FTP listings and the waiting task a finished FTP connection may take over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <string>

#include "actions/add_task.h"
#include "engine/ftp_download.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/url_escape.h"
#include "test_env.h"

namespace {

class EngineFtpTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    InitDefaultOptions();
    save_ = sqtest::MakeTempDir("ftpsave") + "/";
    DefaultDownToPath = save_;
    DefaultCategoryTree = "30";
    RButDefaultDown = 1;
  }
  void TearDown() override {
    Reset();
    InitDefaultOptions();
  }
  static void Reset() {
    DownTasks.Clear();
    SiteInfos.Clear();
    WaitingTasks.Clear();
    RunningTasks.Clear();
    WaitingTaskQuan = 0;
    AddedTaskQuan = 0;
  }
  // A task with the address, state and stream kind given (not queued).
  int32_t Task(const std::string& url, int32_t state, uint8_t kind = StreamKindValues::GeneralFile) {
    EXPECT_TRUE(AddDownTask({.Url = url}));
    int32_t n = DownTaskQuan.load();
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAt(n)->State = state;
    TaskAt(n)->StreamKind = kind;
    return n;
  }
  DownTaskInfo& T(int32_t n) { return *TaskAt(n); }
  std::string save_;
};

TEST_F(EngineFtpTasks, TheTakenOverTaskWaitsForTheSameServerAndLogin) {
  int32_t self = Task("ftp://h.example/a.bin", StateValues::Running);
  int32_t running = Task("ftp://h.example/b.bin", StateValues::Running);
  int32_t http = Task("http://h.example/c.bin", StateValues::WaitingQueued);
  int32_t otherPort = Task("ftp://h.example:2121/d.bin", StateValues::WaitingQueued);
  int32_t otherUser = Task("ftp://bob:pw@h.example/e.bin", StateValues::WaitingQueued);
  int32_t stream = Task("ftp://h.example/f.wmv", StateValues::WaitingQueued, StreamKindValues::WindowsMedia);
  int32_t otherHost = Task("ftp://H.example/g.bin", StateValues::Waiting);
  int32_t good = Task("ftp://h.example/sub/h.bin", StateValues::Waiting);
  for (int32_t n : {running, http, otherPort, otherUser, stream, otherHost, good}) WaitingTasks.Add(n);
  EXPECT_EQ(FindQueuedTaskOnHost(self, "h.example"), good);
  EXPECT_EQ(FindQueuedTaskOnHost(self, "other.example"), 0);
  // The same login by another way (the task's own login) counts as the same.
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    T(self).Login().UseLogin = 1;
    T(self).Login().LoginUser = "bob";
    T(self).Login().LoginPassword = "pw";
  }
  EXPECT_EQ(FindQueuedTaskOnHost(self, "h.example"), otherUser);
  WaitingTasks.Clear();
  EXPECT_EQ(FindQueuedTaskOnHost(self, "h.example"), 0);
}

TEST_F(EngineFtpTasks, ListingEntriesBecomeQueuedChildrenInsideTheSaveFolder) {
  int32_t parent = Task("ftp://h.example/pub/", StateValues::Running);
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    T(parent).PimsQuan = 3;
    T(parent).Login().UseLogin = 1;
    T(parent).Login().LoginUser = "u";
    T(parent).Headers().Referer = "ref";
  }
  int32_t queuedBefore = Task("ftp://h.example/other.bin", StateValues::WaitingQueued);
  WaitingTasks.Add(queuedBefore);
  ASSERT_TRUE(AddFtpListingTask(parent, "my song.mp3", false, "5368709897"));
  ASSERT_TRUE(AddFtpListingTask(parent, " music ", true, "4096"));
  ASSERT_TRUE(AddFtpListingTask(parent, "../x", false, "12"));
  EXPECT_FALSE(AddFtpListingTask(parent, "a\rDELE b", false, "1"));
  EXPECT_FALSE(AddFtpListingTask(parent, "..", true, "0"));
  const int32_t file = parent + 2, folder = parent + 3, hostile = parent + 4;
  ASSERT_EQ(DownTaskQuan.load(), hostile);

  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo& f = T(file);
  EXPECT_EQ(f.SourceURL, "ftp://h.example/pub/my song.mp3");
  EXPECT_EQ(f.ParentID, T(parent).TaskID);
  EXPECT_EQ(f.TotalSize, 5368709897LL);
  EXPECT_EQ(f.IsFolder, 0);
  EXPECT_EQ(f.State, StateValues::WaitingQueued);
  EXPECT_EQ(f.StreamKind, StreamKindValues::GeneralFile);
  EXPECT_EQ(f.PimsQuan, 3);
  EXPECT_EQ(f.PimDownLogs.size(), 3u);
  EXPECT_EQ(f.Login().LoginUser, "u");
  EXPECT_EQ(f.Headers().Referer, "ref");
  EXPECT_EQ(f.SiteSubFolder, 1);
  EXPECT_EQ(f.LocalPath, save_ + "h.example/pub/my song.mp3");
  struct stat st {};
  EXPECT_EQ(stat((save_ + "h.example/pub").c_str(), &st), 0);
  EXPECT_EQ(T(folder).SourceURL, "ftp://h.example/pub/%20music%20/");  // the listed name, blanks and all
  EXPECT_EQ(T(folder).IsFolder, 1);
  EXPECT_EQ(T(hostile).LocalPath.compare(0, save_.size(), save_), 0);
  EXPECT_EQ(T(hostile).LocalPath.find("/../"), std::string::npos) << T(hostile).LocalPath;
  // The entries of one listing start first, the last one listed first of all.
  EXPECT_EQ(WaitingTasks.Snapshot(),
            (std::vector<std::string>{std::to_string(hostile), std::to_string(folder), std::to_string(file),
                                      std::to_string(queuedBefore)}));
  EXPECT_EQ(WaitingTaskQuan.load(), 3);
}

// A listed name keeps every character the name rule would cut an address at ("?" a query, ";"
// a parameter, "&" an argument): its address escapes them, the path the driver sends decodes
// back to the name, and the local file (and a listed folder's sub-folder) is named whole.
TEST_F(EngineFtpTasks, ListedNamesWithReservedCharactersStayWhole) {
  const int32_t parent = Task("ftp://h.example/pub/", StateValues::Running);
  const struct {
    const char* name;
    bool folder;
    const char* url;    // after "ftp://h.example/pub/"
    const char* local;  // after the save folder's "h.example/pub/"
  } cases[] = {
      {"Tom & Jerry.mp3", false, "Tom %26 Jerry.mp3", "Tom & Jerry.mp3"},
      {"song;1.mp3", false, "song%3B1.mp3", "song;1.mp3"},
      {"a&b;c?d%e.bin", false, "a%26b%3Bc%3Fd%25e.bin", "a&b;cd%e.bin"},
      {"x;y", true, "x%3By/", "x;y/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(AddFtpListingTask(parent, c.name, c.folder, "7"));
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo& t = T(DownTaskQuan.load());
    EXPECT_EQ(t.SourceURL, std::string("ftp://h.example/pub/") + c.url);
    EXPECT_EQ(UnescapeFtpPath(t.SourceURL.substr(std::string("ftp://h.example").size())),
              std::string("/pub/") + c.name + (c.folder ? "/" : ""));
    if (!c.folder) {
      EXPECT_EQ(t.LocalPath, save_ + "h.example/pub/" + c.local);
    }
  }
  // The files of the listed folder "x;y" go into its sub-folder, whole too.
  const int32_t folder = DownTaskQuan.load();
  ASSERT_TRUE(AddFtpListingTask(folder, "b&c;d.bin", false, "9"));
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo& t = T(DownTaskQuan.load());
  EXPECT_EQ(t.SourceURL, "ftp://h.example/pub/x%3By/b%26c%3Bd.bin");
  EXPECT_EQ(t.FileName, "b&c;d.bin");
  EXPECT_EQ(t.LocalPath, save_ + "h.example/pub/x;y/b&c;d.bin");
}

// Blanks at either end of a listed name are part of it: the address carries them as "%20", the
// path sent decodes back to the name, and the local file is named as other names are (blanks at
// either end dropped). A listed folder with such blanks keeps them in its path and sub-folder.
TEST_F(EngineFtpTasks, ListedNamesKeepBlanksAtEitherEnd) {
  const int32_t parent = Task("ftp://h.example/odd/", StateValues::Running);
  const struct {
    const char* name;
    bool folder;
    const char* url;    // after "ftp://h.example/odd/"
    const char* local;  // after the save folder's "h.example/odd/"
  } cases[] = {
      {" lead.bin", false, "%20lead.bin", "lead.bin"},
      {"trail.bin ", false, "trail.bin%20", "trail.bin"},
      {"two  blanks.bin", false, "two  blanks.bin", "two  blanks.bin"},
      {"  both  ", false, "%20%20both%20%20", "both"},
      {" 50%? ", false, "%2050%25%3F%20", "50%"},
      {".. ", true, "..%20/", nullptr},  // a name of its own, not the folder above
      {"sub ", true, "sub%20/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(AddFtpListingTask(parent, c.name, c.folder, "7"));
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo& t = T(DownTaskQuan.load());
    EXPECT_EQ(t.SourceURL, std::string("ftp://h.example/odd/") + c.url);
    EXPECT_EQ(UnescapeFtpPath(t.SourceURL.substr(std::string("ftp://h.example").size())),
              std::string("/odd/") + c.name + (c.folder ? "/" : ""));
    if (c.local != nullptr) {
      EXPECT_EQ(t.LocalPath, save_ + "h.example/odd/" + c.local);
    }
    EXPECT_EQ(t.LocalPath.compare(0, save_.size() + 14, save_ + "h.example/odd/"), 0) << t.LocalPath;
  }
  for (const char* blanks : {" ", "   "}) EXPECT_FALSE(AddFtpListingTask(parent, blanks, false, "1"));
  // A file of the folder "sub " goes into the sub-folder of that name.
  const int32_t folder = DownTaskQuan.load();
  ASSERT_TRUE(AddFtpListingTask(folder, " in.bin", false, "9"));
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo& t = T(DownTaskQuan.load());
  EXPECT_EQ(t.SourceURL, "ftp://h.example/odd/sub%20/%20in.bin");
  EXPECT_EQ(t.LocalPath, save_ + "h.example/odd/sub /in.bin");
}

}  // namespace
