#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/registry.h"
#include "test_env.h"

namespace {

TEST(PlatformRegistry, TypedValuesRoundTripAndWrongTypeReadsMissing) {
  std::string file = sqtest::MakeTempDir("reg") + "/registry.ini";
  Registry w(file);
  EXPECT_FALSE(w.OpenKey("\\Software\\Quennix\\Sonorquill\\Options", false));
  ASSERT_TRUE(w.OpenKey("\\Software\\Quennix\\Sonorquill\\Options", true));
  ASSERT_TRUE(w.WriteInteger("MaxDownTaskQuan", 5));
  ASSERT_TRUE(w.WriteString("SavePath", "/home/x/Music\nsecond=line\\"));
  ASSERT_TRUE(w.WriteString("Odd=Name", "v"));

  Registry r(file);
  ASSERT_TRUE(r.OpenKey("software\\quennix\\sonorquill\\options", false));  // case-blind
  EXPECT_EQ(r.ReadInteger("maxdowntaskquan"), 5);
  EXPECT_EQ(r.ReadString("SavePath"), "/home/x/Music\nsecond=line\\");
  EXPECT_EQ(r.ReadString("Odd=Name"), "v");
  EXPECT_FALSE(r.ReadString("MaxDownTaskQuan").has_value());
  EXPECT_FALSE(r.ReadInteger("SavePath").has_value());
  EXPECT_FALSE(r.ReadInteger("Missing").has_value());
  EXPECT_TRUE(r.ValueExists("SavePath"));
  EXPECT_TRUE(r.DeleteValue("SavePath"));
  EXPECT_FALSE(r.ValueExists("SavePath"));

  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PlatformRegistry, NameLikeASectionHeaderStaysAValue) {
  std::string file = sqtest::MakeTempDir("reg") + "/registry.ini";
  Registry w(file);
  ASSERT_TRUE(w.OpenKey("\\Software\\A", true));
  ASSERT_TRUE(w.WriteString("[x", "y]"));
  ASSERT_TRUE(w.WriteInteger("after", 1));
  Registry r(file);
  ASSERT_TRUE(r.OpenKey("\\Software\\A", false));
  EXPECT_EQ(r.ReadString("[x"), "y]");
  EXPECT_EQ(r.ReadInteger("after"), 1);
  EXPECT_FALSE(r.KeyExists("x=s:y"));
}

TEST(PlatformRegistry, DefaultFileIsUnderConfigHome) {
  EXPECT_EQ(Registry::DefaultFile(),
            std::string(getenv("XDG_CONFIG_HOME")) + "/Quennix/Sonorquill/registry.ini");
}

}  // namespace
