#pragma once
// Fixture files of the reader tests, copied into a fresh folder so a reader may delete them.
#include <string>

#include "test_env.h"

namespace readertest {

inline std::string FixturePath(const std::string& name) {
  return std::string(SQ_FIXTURE_DIR) + "/readers/" + name;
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

}  // namespace readertest
