/*
 * Installs the test home before GoogleTest starts, then returns the run's result.
 */
#include <gtest/gtest.h>

#include "test_env.h"

int main(int argc, char** argv) {
  sqtest::InstallTestHome();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
