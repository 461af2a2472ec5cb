// The window tests' program (qtest_main.h).
#include "qtest_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, sqtest::QTestRun>& Registered() {
  static std::map<std::string, sqtest::QTestRun> tests;
  return tests;
}

// The exit code SQ_QTEST_SKIP_EXIT asks for (0 when unset or not in 128..255: Qt Test's own
// codes count failures up to 127).
int SkipExitCode() {
  const char* text = std::getenv("SQ_QTEST_SKIP_EXIT");
  const int code = text != nullptr ? std::atoi(text) : 0;
  return code > 127 && code < 256 ? code : 0;
}

bool LogHasSkip(const std::string& path) {
  const std::string log = sqtest::ReadFile(path);
  return log.rfind("SKIP   : ", 0) == 0 || log.find("\nSKIP   : ") != std::string::npos;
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
  const int skipCode = SkipExitCode();
  if (skipCode == 0) return found->second(qt_argc, qt_argv);

  // A run that passed with a skip exits with skipCode; a failure keeps Qt Test's code, whatever
  // else the output says. The run also logs into a file, which tells the skips.
  const std::string log = sqtest::TestHome() + "/qtest.txt";
  std::string toStdout = "-,txt", toLog = log + ",txt", o = "-o";
  std::vector<char*> args(qt_argv, qt_argv + qt_argc);
  bool ownLoggers = false;
  for (char* a : args) ownLoggers = ownLoggers || std::strcmp(a, "-o") == 0;
  if (!ownLoggers) args.insert(args.end(), {o.data(), toStdout.data()});
  args.insert(args.end(), {o.data(), toLog.data()});
  const int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  const int rc = found->second(count, args.data());
  if (rc != 0) return rc;
  return LogHasSkip(log) ? skipCode : 0;
}
