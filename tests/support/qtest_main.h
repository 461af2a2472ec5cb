#pragma once
// Like QTEST_MAIN, with HOME and the XDG folders in a temporary folder first.
#include <QApplication>
#include <QtTest>

#include "test_env.h"

#define SQ_QTEST_MAIN(TestObject)              \
  int main(int argc, char** argv) {            \
    sqtest::InstallTestHome();                 \
    QApplication app(argc, argv);              \
    TestObject tc;                             \
    return QTest::qExec(&tc, argc, argv);      \
  }
