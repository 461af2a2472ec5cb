#pragma once
// Fixture files of the reader tests, copied into a fresh folder so a reader may delete them.
#include <gtest/gtest.h>

#include <string>

#include "tasks/outside_sites.h"
#include "test_env.h"

namespace readertest {

inline std::string FixturePath(const std::string& name) {
  std::string path = SQ_FIXTURE_DIR "/readers/";
  path += name;
  return path;
}

inline std::string CopyFixture(const std::string& name) {
  std::string dest = sqtest::MakeTempDir("rd") + "/" + name;
  sqtest::WriteFile(dest, sqtest::ReadFile(FixturePath(name)));
  return dest;
}

inline std::string WriteTemp(const std::string& name, const std::string& bytes) {
  std::string dest = sqtest::MakeTempDir("rd") + "/" + name;
  sqtest::WriteFile(dest, bytes);
  return dest;
}

// The outside-site hosts are settings with empty defaults; the reader tests use these.
inline void UseExampleSites() {
  VideoSiteHost = "video.example";
  VideoShortLinkHost = "vid.example";
  RadioServiceHost = "radio.example";
  RadioServiceWebAddress = "http://www.radio.example";
}

inline void ClearSites() {
  VideoSiteHost.clear();
  VideoShortLinkHost.clear();
  RadioServiceHost.clear();
  RadioServiceWebAddress.clear();
}

// Sets the example hosts before every test program that includes this header runs its tests
// (after static initialisation, so the globals exist).
class ExampleSitesEnvironment : public testing::Environment {
 public:
  void SetUp() override { UseExampleSites(); }
};
inline testing::Environment* const kExampleSites =
    testing::AddGlobalTestEnvironment(new ExampleSitesEnvironment);

}  // namespace readertest
