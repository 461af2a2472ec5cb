#include <gtest/gtest.h>

#include <filesystem>

#include "platform/maker_libraries.h"
#include "test_env.h"

namespace {

std::string FolderWith(const std::string& library) {
  std::string dir = sqtest::MakeTempDir("app");
  std::filesystem::copy_file(library, dir + "/" + VelmorraFileName);
  return dir + "/";
}

TEST(PlatformMakerLibraries, CaptureAndRtmpLibrariesStayEmpty) {
  EXPECT_FALSE(CaptureLibrary.Loaded());
  EXPECT_EQ(CaptureLibrary.GetRecordedSize, nullptr);
  EXPECT_EQ(CaptureLibrary.CancelRecordURL, nullptr);
  BrenthazeLibrary task_lib;
  EXPECT_FALSE(task_lib.Loaded());
  EXPECT_EQ(task_lib.getrtmp, nullptr);
}

TEST(PlatformMakerLibraries, FileBuilderLoadsFromTheFolderAndCallsThrough) {
  VelmorraLibrary lib;
  ASSERT_EQ(LoadVelmorra(FolderWith(SQ_FAKE_VELMORRA), lib), LibraryLoad::Loaded);
  ASSERT_TRUE(lib.Loaded());
  ASSERT_NE(lib.CreateRtmpFile, nullptr);
  EXPECT_EQ(lib.CreateRtmpFile(1000, 20, 3, 1, 0, "base", "base.flv", 1), 1000 + 20 + 3 + 1 + 1 + 12);
  FreeVelmorra(lib);
  EXPECT_FALSE(lib.Loaded());
  EXPECT_EQ(lib.CreateRtmpFile, nullptr);
}

TEST(PlatformMakerLibraries, FileBuilderFailuresLeaveNothingLoaded) {
  VelmorraLibrary lib;
  EXPECT_EQ(LoadVelmorra(sqtest::MakeTempDir("app"), lib), LibraryLoad::Missing);
  EXPECT_EQ(LoadVelmorra("", lib), LibraryLoad::Missing);

  std::string junk = sqtest::MakeTempDir("app");
  sqtest::WriteFile(junk + "/" + VelmorraFileName, "not a library");
  EXPECT_EQ(LoadVelmorra(junk, lib), LibraryLoad::NotALibrary);
  EXPECT_FALSE(lib.Loaded());

  EXPECT_EQ(LoadVelmorra(FolderWith(SQ_FAKE_OTHER_LIB), lib), LibraryLoad::NoEntryPoint);
  EXPECT_FALSE(lib.Loaded());
  EXPECT_EQ(lib.CreateRtmpFile, nullptr);
}

}  // namespace
