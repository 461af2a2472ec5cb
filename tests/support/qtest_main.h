#pragma once
// The window tests are one program: SQ_QTEST_MAIN(TestObject) registers a file's Qt Test object
// under the file's name, and `sq_gui_tests NAME [Qt Test options]` runs the one of gui/NAME.cpp
// like QTEST_MAIN would, with HOME and the XDG folders in a temporary folder first.
// With SQ_QTEST_SKIP_EXIT=CODE (128 to 255) in the environment, a run that passes but skipped
// anything exits with CODE; a failure keeps Qt Test's own code (the number of failures).
#include <QApplication>
#include <QtTest>

#include "test_env.h"

namespace sqtest {

// Bound of the window tests' waits (QTRY_*, windows shown, other programs): each ends on its
// event; the bound only keeps a hang from stalling the run on a busy machine.
inline constexpr int kWaitMs = 60000;

using QTestRun = int (*)(int argc, char** argv);
// Registers `run` under the name of `file` without its folder and ".cpp"; returns true.
bool RegisterQTest(const char* file, QTestRun run);

}  // namespace sqtest

// QCOMPARE of the last entry a test recorded (a message shown, a target opened, a window opened)
// with the expected one; fails, reading nothing, when nothing was recorded.
#define SQ_COMPARE_LAST(list, ...)                         \
  do {                                                     \
    QVERIFY2(!(list).empty(), #list " recorded nothing");  \
    QCOMPARE((list).back(), (__VA_ARGS__));                \
  } while (false)

#define SQ_QTEST_MAIN(TestObject)                                             \
  static const bool sq_qtest_registered_##TestObject =                        \
      ::sqtest::RegisterQTest(__FILE__, [](int argc, char** argv) {           \
        TestObject tc;                                                        \
        return QTest::qExec(&tc, argc, argv);                                 \
      });
