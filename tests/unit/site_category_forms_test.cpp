#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/ini_profile_file.h"
#include "tasks/categories.h"
#include "app/tasks/category_forms.h"
#include "tasks/options.h"
#include "tasks/settings_file.h"
#include "app/tasks/site_form.h"
#include "tasks/site_infos.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_table.h"
#include "test_env.h"

namespace {

TEST(SiteAddress, NormaliseAndMatch) {
  struct {
    const char* in;
    const char* out;
  } norm[] = {
      {"Example.COM", "example.com"},
      {" HTTP://Example.com:80/Dir/ ", "http://example.com/Dir"},
      {"http://u:p@h.example:8080/a?x=1", "http://h.example:8080/a"},
      {"ftp://h:21", "ftp://h"},
      {"h:0", ""},
      {"h:65536", ""},
      {"h:019111", "h:19111"},
      {"http://h:00080/a", "http://h/a"},
      {"http://", ""},
      {"", ""},
      {"[::1]:8080", "[::1]:8080"},
      {"::", ""},
      {"h/a\n/", ""},
      {"h/a b/ ", "h/a b"},
      // The login runs to the last "@" ahead of the path or query, a "#" in it and all.
      {"http://me:pa#ss@h.example:8080/a", "http://h.example:8080/a"},
      {"HTTP://me:pa#ss@H.example", "http://h.example"},
      {"http://me:pa#ss@[::1]:8080/a@b", "http://[::1]:8080/a@b"},
      {"http://h:8000#top", "http://h:8000"},
      {"http://h/x#a@b", "http://h/x"},
  };
  for (const auto& c : norm) EXPECT_EQ(NormalizeSiteUrl(c.in), c.out) << c.in;

  struct {
    const char* site;
    const char* url;
    bool match;
  } cases[] = {
      {"example.com", "http://example.com/a", true},
      {"example.com", "ftp://EXAMPLE.com/a", true},
      {"example.com", "http://example.com.evil.org/a", false},
      {"example.com", "http://example.com:8080/a", false},
      {"example.com:8080", "http://example.com:8080/a", true},
      {"http://example.com", "http://example.com:80/a", true},
      {"http://example.com", "ftp://example.com/a", false},
      {"http://example.com", "http://user@example.com/a", true},
      {"http://example.com/dir", "http://example.com/dir/file", true},
      {"http://example.com/dir", "http://example.com/dir", true},
      {"http://example.com/dir", "http://example.com/directory/file", false},
      {"http://example.com/dir", "http://example.com/", false},
      {"ftp://h:2121", "ftp://h/a", false},
      {"h:19111", "http://h:019111/a", true},
      {"ftp://h", "ftp://h:00021/a", true},
      {"", "http://h/a", false},
      {"h/a b", "http://h/a b/c.mp3", true},
      {"h.example:8080", "http://me:pa#ss@h.example:8080/f.bin", true},
      {"http://me:pa#ss@h.example/dir", "http://h.example/dir/f.bin", true},
      {"me", "http://me:pa#ss@h.example/f.bin", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SiteAddressMatches(c.site, c.url), c.match) << c.site << " " << c.url;
}

class SiteForms : public ::testing::Test {
 protected:
  void SetUp() override {
    SiteInfos.Clear();
    SiteWinUrl.clear();
  }
};

TEST_F(SiteForms, AddEditChecksAndLogins) {
  SiteWinUrl = "Files.Example";
  TSiteForm f;
  f.SiteURL = "stale";
  LoadSiteForm(f, false, 0);
  EXPECT_EQ(f.SiteURL, "Files.Example");
  EXPECT_TRUE(f.SiteLogin && f.SiteUnlimitedThrds && f.SiteUnlimitedTasks);
  EXPECT_EQ(f.SiteNumberOfThrdsEachFile, 1);
  f.SiteUsername = "me";
  f.SitePassword = "pw";
  TSiteOkResult r = SiteFormOk(f, false, 0);
  ASSERT_TRUE(r.Accepted);
  EXPECT_EQ(r.Position, 1);
  EXPECT_EQ(SiteAt(1)->SiteURL, "files.example");

  struct {
    const char* url;
    int32_t threads;
    const char* focus;
    const char* message;
  } refused[] = {
      {"  ", 1, "SiteURL", "Please input the Host Name"},
      {"h:99999", 1, "SiteURL", "Please input the Host Name"},
      {"other", 0, "SiteNumberOfThrdsEachFile",
       "<Limit maximum threads in downloading a file> value must be greater than 1"},
      {"FILES.example", 1, "SiteURL", "The site information is exists"},
  };
  for (const auto& c : refused) {
    TSiteForm g;
    g.SiteURL = c.url;
    g.SiteNumberOfThrdsEachFile = c.threads;
    TSiteOkResult rr = SiteFormOk(g, false, 0);
    EXPECT_FALSE(rr.Accepted) << c.url;
    EXPECT_EQ(rr.FocusControl, c.focus) << c.url;
    EXPECT_EQ(rr.Message, c.message) << c.url;
  }
  EXPECT_EQ(SiteInfos.Count(), 1);

  // Editing the entry with its own host is fine; the login goes only to its own host.
  TSiteForm e;
  LoadSiteForm(e, true, 1);
  EXPECT_EQ(e.SiteUsername, "me");
  e.SiteURL = "FILES.EXAMPLE";
  EXPECT_TRUE(SiteFormOk(e, true, 1).Accepted);
  EXPECT_EQ(FindSiteLogin("http://files.example/a.zip"), 1);
  EXPECT_EQ(FindSiteLogin("http://files.example.evil/a.zip"), 0);
  e.SiteLogin = false;
  SiteFormOk(e, true, 1);
  EXPECT_EQ(FindSiteLogin("http://files.example/a.zip"), 0);

  // A deleted entry no longer blocks the host; the new one gets a new position.
  SiteAt(1)->SiteState = 4;
  TSiteForm again;
  LoadSiteForm(again, false, 0);
  again.SiteURL = "files.example";
  EXPECT_EQ(SiteFormOk(again, false, 0).Position, 2);
  EXPECT_EQ(FindSiteLogin("http://files.example/a.zip"), 2);
}

class CategoryForms : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDefaultOptions();
    DownTasks.Clear();
    MakeBuiltinCategories();
    RunningTaskQuan = 0;
    ini_ = IniProfileFile::ResolveName(SettingsFileName);
    ::unlink(ini_.c_str());
    dir_ = sqtest::MakeTempDir("cat");
    DefaultDownToPath = dir_ + "/save/";
  }
  void TearDown() override { ::unlink(ini_.c_str()); }
  int32_t Finished() const { return FindCategoryById(30); }
  int32_t Add(int32_t id, int32_t parent, const std::string& folder) {
    QKFileCategory c;
    c.CategoryID = id;
    c.ParentID = parent;
    c.CategoryName = "c" + std::to_string(id);
    c.CategoryFolder = folder;
    return FileCategories.Append(c);
  }
  int32_t Task(const std::string& key, int32_t state, const std::string& path) {
    int32_t n = DownTasks.Append();
    TaskAt(n)->CategoryKey = key;
    TaskAt(n)->State = state;
    TaskAt(n)->LocalPath = path;
    return n;
  }
  std::string ini_, dir_;
};

TEST_F(CategoryForms, NewCategoryProposesFolderAndAppends) {
  const int32_t music = Add(31, 30, dir_ + "/Save/");
  TCategoryForm f;
  LoadCategoryForm(f, false, 0, music);
  EXPECT_EQ(f.CategoryFolder, dir_ + "/Save/");
  CategoryNameChanged(f, false, "Music");
  EXPECT_EQ(f.CategoryFolder, dir_ + "/Save/Music");
  f.FolderEdited = true;
  f.CategoryFolder = dir_ + "/Other";
  CategoryNameChanged(f, false, "Musik");
  EXPECT_EQ(f.CategoryFolder, dir_ + "/Other");
  TCategoryOkResult r = CategoryFormOk(f, false, 0, music);
  ASSERT_TRUE(r.Accepted) << r.Message;
  ASSERT_GT(r.NewPosition, 0);
  const QKFileCategory* c = CategoryAt(r.NewPosition);
  EXPECT_EQ(c->CategoryID, 32);
  EXPECT_EQ(c->ParentID, 31);
  EXPECT_EQ(c->CategoryName, "Musik");
  EXPECT_EQ(c->CategoryFolder, dir_ + "/Other/");
  struct stat st {};
  EXPECT_EQ(::stat((dir_ + "/Other").c_str(), &st), 0);

  // Below "Finished" on the first run; with no node or a built-in view nothing proposed.
  TCategoryForm g;
  LoadCategoryForm(g, false, 0, Finished());
  EXPECT_EQ(g.CategoryFolder, DefaultDownToPath);
  LoadCategoryForm(g, false, 0, FindCategoryById(3));
  EXPECT_EQ(g.CategoryFolder, "");
  g.CategoryName = "Podcasts";
  g.CategoryFolder = dir_ + "/pod";
  TCategoryOkResult none = CategoryFormOk(g, false, 0, FindCategoryById(3));
  EXPECT_TRUE(none.Accepted);
  EXPECT_EQ(none.NewPosition, 0);  // a built-in view below 30 changes nothing
}

TEST_F(CategoryForms, ChecksAndEditingFinished) {
  struct {
    const char* name;
    std::string folder;
    const char* focus;
    std::string message;
  } cases[] = {
      {" ", dir_ + "/x", "CategoryName", "Category name error"},
      {"n", "", "CategoryFolder", "Category folder error"},
      {"n", "D:\\Save\\", "CategoryFolder", "Category folder error"},
      {"n", dir_ + "/file/sub", "CategoryFolder",
       "Failed to create folder: " + dir_ + "/file/sub/"},
  };
  sqtest::WriteFile(dir_ + "/file", "x");
  for (const auto& c : cases) {
    TCategoryForm f;
    f.CategoryName = c.name;
    f.CategoryFolder = c.folder;
    TCategoryOkResult r = CategoryFormOk(f, false, 0, Finished());
    EXPECT_FALSE(r.Accepted) << c.folder;
    EXPECT_EQ(r.FocusControl, c.focus) << c.folder;
    EXPECT_EQ(r.Message, c.message);
  }
  EXPECT_EQ(CategoryFolderLeft("  /a//b "), "/a/b/");
  EXPECT_EQ(CategoryFolderLeft(" rel "), "rel");

  TCategoryForm f;
  LoadCategoryForm(f, true, Finished(), Finished());
  EXPECT_TRUE(f.NameReadOnly);
  EXPECT_EQ(f.CategoryFolder, DefaultDownToPath);
  f.CategoryFolder = dir_ + "/newdefault";
  ASSERT_TRUE(CategoryFormOk(f, true, Finished(), Finished()).Accepted);
  EXPECT_EQ(DefaultDownToPath, dir_ + "/newdefault/");
  EXPECT_EQ(CategoryAt(Finished())->CategoryFolder, "");
}

TEST_F(CategoryForms, DeleteWithSubCategoriesAndOwnFilesOnly) {
  const int32_t top = Add(31, 30, "");
  const int32_t child = Add(32, 31, "");
  const int32_t grandchild = Add(33, 32, "");
  Add(34, 30, "");
  EXPECT_EQ(CategoriesBelow(top), (std::vector<int32_t>{child, grandchild}));
  DefaultCategoryTree = "33";

  const std::string d = dir_ + "/files/";
  ::mkdir(d.c_str(), 0700);
  for (const char* n : {"done.mp3", "part.mp3", "part.mp3.kaplo", "part.mp3.kaplo2",
                        "part.mp3.kaplox", "other.mp3", "target.mp3"})
    sqtest::WriteFile(d + n, "x");
  ASSERT_EQ(::symlink((d + "target.mp3").c_str(), (d + "link.mp3.kaplo").c_str()), 0);
  ASSERT_EQ(::symlink(d.c_str(), (dir_ + "/via").c_str()), 0);
  sqtest::WriteFile(d + "deep.mp3", "x");

  const int32_t t1 = Task("31", 2, d + "done.mp3");
  const int32_t t2 = Task("32", 3, d + "part.mp3");
  const int32_t t3 = Task("33", 0, d + "link.mp3");
  const int32_t t4 = Task("33", 2, dir_ + "/via/deep.mp3");
  const int32_t t5 = Task("34", 2, d + "other.mp3");

  EXPECT_TRUE(DeleteCategoriesOk(top, true));
  for (int32_t t : {t1, t2, t3, t4}) EXPECT_EQ(TaskAt(t)->State, 4) << t;
  EXPECT_EQ(TaskAt(t5)->State, 2);
  EXPECT_EQ(DefaultCategoryTree, "30");
  EXPECT_EQ(CategoryAt(top)->DeleteFlag, 1);
  EXPECT_EQ(CategoryAt(child)->DeleteFlag, 0);
  for (const char* gone : {"done.mp3", "part.mp3.kaplo", "part.mp3.kaplo2"})
    EXPECT_FALSE(sqtest::Exists(d + gone)) << gone;
  // An unfinished task's target name, a foreign name, a link's target and a file reached
  // through a linked folder stay.
  for (const char* kept : {"part.mp3", "part.mp3.kaplox", "other.mp3", "target.mp3", "deep.mp3"})
    EXPECT_TRUE(sqtest::Exists(d + kept)) << kept;
  struct stat st {};
  EXPECT_EQ(::lstat((d + "link.mp3.kaplo").c_str(), &st), 0);

  // Finished (30) and built-ins are never deleted themselves.
  EXPECT_FALSE(DeleteCategoriesOk(Finished(), false));
  EXPECT_EQ(CategoryAt(Finished())->DeleteFlag, 0);
  EXPECT_FALSE(DeleteCategoriesOk(0, false));

}

TEST_F(CategoryForms, MenuStateAndCommands) {
  const int32_t user = Add(31, 30, "");
  struct {
    int32_t sel;
    bool hasNode;
    int32_t nodeId;
    bool newOn, deleteOn, stopOn;
    std::string caption;
  } popups[] = {
      {1, true, 1, false, false, true, "Stop All"},
      {30, true, 3, true, false, true, "Stop All (Downloading)"},
      {31, true, 5, true, true, true, "Stop All (Queue)"},
      {31, true, 6, true, true, true, "Stop All (Scheduled)"},
      {2, true, 2, false, false, false, "Stop All"},
      {2, true, 30, false, false, false, "Stop All"},
      {2, false, 0, false, false, false, "Stop All"},
  };
  for (const auto& p : popups) {
    TCategoryMenuState s;
    CategoryMenuPopup(s, p.sel, p.hasNode, p.hasNode ? FindCategoryById(p.nodeId) : 0);
    EXPECT_EQ(s.NewEnabled, p.newOn) << p.sel << " " << p.nodeId;
    EXPECT_EQ(s.DeleteEnabled, p.deleteOn) << p.sel << " " << p.nodeId;
    EXPECT_EQ(s.StopAllEnabled, p.stopOn) << p.sel << " " << p.nodeId;
    EXPECT_EQ(s.StopAllCaption, p.caption) << p.sel << " " << p.nodeId;
  }
  TCategoryMenuState s;
  s.StopAllEnabled = true;
  s.StopAllCaption = "x";
  CategoryMenuPopup(s, 31, true, FindCategoryById(18));  // 18 leaves the state as it was
  EXPECT_TRUE(s.StopAllEnabled);
  EXPECT_EQ(s.StopAllCaption, "Stop All(Queue)");
  CategoryMenuPopup(s, 31, true, 0);  // a node without a category: nothing changes
  EXPECT_EQ(s.StopAllCaption, "Stop All(Queue)");

  std::vector<std::string> log;
  TCategoryMenuActions a;
  a.ShowCategoryWin = [&](int32_t m, int32_t i) {
    log.push_back("category " + std::to_string(m) + " " + std::to_string(i));
  };
  a.ShowDeleteCategoriesWin = [&] { log.push_back("delete"); };
  a.StopDownTasks = [&](uint8_t scope) { log.push_back("stop " + std::to_string(scope)); };
  a.ShowMessage = [&](const std::string& t) { log.push_back(t); };
  a.RepaintTree = [&] { log.push_back("repaint"); };
  a.CheckDetail = [&](bool on) { log.push_back(on ? "detail on" : "detail off"); };

  PMenuCateNewClick(a);
  PMenuCatePropertiesClick(a, true, Finished());
  PMenuCatePropertiesClick(a, true, FindCategoryById(5));
  PMenuCatePropertiesClick(a, false, 0);
  PMenuCateDeleteClick(a, true, Finished());
  PMenuCateDeleteClick(a, true, user);
  RunningTaskQuan = 1;
  PMenuCateDeleteClick(a, true, FindCategoryById(3));
  RunningTaskQuan = 0;
  for (int32_t id : {1, 3, 5, 6, 18, 31}) PMStopAllOfCategoryClick(a, true, FindCategoryById(id));
  PMStopAllOfCategoryClick(a, false, 0);
  PMStopAllOfCategoryClick(a, true, 0);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "category 0 0", "category 1 " + std::to_string(Finished()), "delete",
                     "Downloading, can not delete categories.", "stop 0", "stop 1", "stop 2",
                     "stop 3", "stop 5", "stop 0"}));

  // Detail: flips, writes only when the file exists.
  log.clear();
  const bool start = ShowDetail;
  PMDetailClick(a);
  EXPECT_FALSE(sqtest::Exists(ini_));
  sqtest::WriteFile(ini_, "");
  PMDetailClick(a);
  EXPECT_EQ(ShowDetail, start);
  EXPECT_EQ(IniProfileFile(ini_).ReadString("Display", "DetailCategory", "?"), start ? "1" : "0");
  EXPECT_EQ(log.size(), 4u);
}

}  // namespace
