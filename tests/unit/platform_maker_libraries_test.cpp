#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "platform/maker_libraries.h"
#include "test_env.h"

namespace {

std::string FolderWith(const std::string& library, const char* name = VelmorraFileName) {
  return sqtest::MakeTempDirWith(library, name);
}

TEST(PlatformMakerLibraries, CaptureLibraryAndAnUnloadedRtmpLibraryStayEmpty) {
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
  EXPECT_EQ(lib.CreateRtmpFile(1000, 20, 3, 1, 0, "base", "base.flv", 1), 0);
  auto calls = reinterpret_cast<const char* (*)()>(dlsym(lib.Handle, "FakeVelmorraCalls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_STREQ(calls(), "1000 20 3 1 0 [base] [base.flv] 1\n");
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

TEST(PlatformMakerLibraries, RtmpLibraryLoadsFromTheFolder) {
  std::string junk = sqtest::MakeTempDir("app");
  sqtest::WriteFile(junk + "/" + BrenthazeFileName, "not a library");
  const struct {
    const char* name;
    std::string folder;
    LibraryLoad outcome;
    bool status;  // the five status entry points are there
  } cases[] = {
      {"our library", FolderWith(SQ_BRENTHAZE, BrenthazeFileName), LibraryLoad::Loaded, true},
      {"get and stop only", FolderWith(SQ_FAKE_BRENTHAZE, BrenthazeFileName), LibraryLoad::Loaded, false},
      {"another library", FolderWith(SQ_FAKE_OTHER_LIB, BrenthazeFileName), LibraryLoad::NoEntryPoint, false},
      {"the file builder", FolderWith(SQ_FAKE_VELMORRA, BrenthazeFileName), LibraryLoad::NoEntryPoint, false},
      {"not a library", junk, LibraryLoad::NotALibrary, false},
      {"no library", sqtest::MakeTempDir("app"), LibraryLoad::Missing, false},
      {"no folder", "", LibraryLoad::Missing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrenthazeLibrary lib;
    lib.Handle = &lib;  // whatever it held before
    EXPECT_EQ(LoadBrenthaze(c.folder, lib), c.outcome);
    const bool loaded = c.outcome == LibraryLoad::Loaded;
    EXPECT_EQ(lib.Loaded(), loaded);
    EXPECT_EQ(lib.getrtmp != nullptr, loaded);
    EXPECT_EQ(lib.StopGetRtmpStream != nullptr, loaded);
    for (bool there : {lib.GetReceivedSize != nullptr, lib.GetReceivedTimestamp != nullptr,
                       lib.GetPercent != nullptr, lib.GetRTMPRecvDataStatus != nullptr,
                       lib.GetTotalDuration != nullptr})
      EXPECT_EQ(there, c.status);
    FreeBrenthaze(lib);
    EXPECT_FALSE(lib.Loaded());
    EXPECT_EQ(lib.getrtmp, nullptr);
  }
  EXPECT_EQ(BrenthazeEntryPoints(nullptr).getrtmp, nullptr);
}

}  // namespace

namespace {

TEST(PlatformMakerLibraries, CaptureLibraryLoadsWithItsEntryPoints) {
  TessquilLibrary lib;
  ASSERT_EQ(LoadTessquil(SQ_TESSQUIL_DIR, lib), LibraryLoad::Loaded);
  ASSERT_TRUE(lib.Loaded());
  EXPECT_NE(lib.StartRecord, nullptr);
  EXPECT_NE(lib.StopRecord, nullptr);
  EXPECT_NE(lib.CaptureAdapterFn, nullptr);
  EXPECT_NE(lib.CaptureStartProc, nullptr);
  // The per-recording entry points: an id the library never gave answers nothing.
  ASSERT_NE(lib.GetRecordedSize, nullptr);
  ASSERT_NE(lib.GetRecordPercent, nullptr);
  ASSERT_NE(lib.GetTotalSize, nullptr);
  ASSERT_NE(lib.CancelRecordURL, nullptr);
  ASSERT_NE(lib.GetLocalNameViaIdinDll, nullptr);
  ASSERT_NE(lib.GetTempFileNameViaIdinDll, nullptr);
  EXPECT_EQ(lib.GetRecordedSize(0, 12345), 0);
  EXPECT_EQ(lib.GetTotalSize(0, 12345), 0);
  EXPECT_EQ(lib.GetRecordPercent(0, 12345), 0.0);
  EXPECT_STREQ(lib.GetLocalNameViaIdinDll(0, 12345), "");
  EXPECT_STREQ(lib.GetTempFileNameViaIdinDll(0, 12345), "");
  lib.CancelRecordURL(0, 12345);
  // The loopback adapter is listed with its address; the default answer starts with "|".
  const std::string list = lib.GetAdapterList(0);
  EXPECT_NE(list.find("lo|"), std::string::npos) << list;
  EXPECT_NE(list.find("|127.0.0.1<|>"), std::string::npos) << list;
  const std::string def = lib.CaptureAdapterFn(0);
  ASSERT_FALSE(def.empty());
  EXPECT_EQ(def[0], '|');
  EXPECT_EQ(def.find("127.0.0.1"), std::string::npos) << "never the loopback adapter by itself";
  // A start without an adapter fails with its reason.
  char error[128] = {};
  EXPECT_EQ(lib.StartRecord(0, "", "", error, sizeof error), TessquilStart::Failed);
  EXPECT_STRNE(error, "");
  EXPECT_EQ(lib.StartRecord(0, "no-such-adapter0", "", error, sizeof error), TessquilStart::Failed);
  FreeTessquil(lib);
  EXPECT_FALSE(lib.Loaded());
  EXPECT_EQ(lib.GetAdapterList, nullptr);
}

TEST(PlatformMakerLibraries, CaptureLibraryFailuresLeaveNothingLoaded) {
  TessquilLibrary lib;
  EXPECT_EQ(LoadTessquil(sqtest::MakeTempDir("app"), lib), LibraryLoad::Missing);
  EXPECT_EQ(LoadTessquil("", lib), LibraryLoad::Missing);
  std::string junk = sqtest::MakeTempDir("app");
  sqtest::WriteFile(junk + "/" + TessquilFileName, "not a library");
  EXPECT_EQ(LoadTessquil(junk, lib), LibraryLoad::NotALibrary);
  EXPECT_EQ(LoadTessquil(FolderWith(SQ_FAKE_OTHER_LIB, TessquilFileName), lib), LibraryLoad::NoEntryPoint);
  EXPECT_FALSE(lib.Loaded());
  EXPECT_EQ(lib.StartRecord, nullptr);
}

}  // namespace
