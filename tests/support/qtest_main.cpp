// The window tests' program (qtest_main.h).
#include "qtest_main.h"

#include <cstdio>
#include <map>
#include <string>

namespace {

std::map<std::string, sqtest::QTestRun>& Registered() {
  static std::map<std::string, sqtest::QTestRun> tests;
  return tests;
}

}  // namespace

bool sqtest::RegisterQTest(const char* file, QTestRun run) {
  std::string name = file;
  name.erase(0, name.find_last_of('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) name.resize(name.size() - 4);
  Registered()[name] = run;
  return true;
}

int main(int argc, char** argv) {
  const auto found = argc > 1 ? Registered().find(argv[1]) : Registered().end();
  if (found == Registered().end()) {
    std::fprintf(stderr, "usage: %s TEST [Qt Test options]; the tests:\n", argv[0]);
    for (const auto& test : Registered()) std::fprintf(stderr, "  %s\n", test.first.c_str());
    return 2;
  }
  // Qt Test sees the program's name and its own options.
  int qt_argc = argc - 1;
  char** qt_argv = argv + 1;
  qt_argv[0] = argv[0];
  sqtest::InstallTestHome();
  QApplication app(qt_argc, qt_argv);
  return found->second(qt_argc, qt_argv);
}
