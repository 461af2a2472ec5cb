#pragma once
// The built program (SQ_PROGRAM) as the window tests start it: its environment, and the
// programs a test started, ended whatever the test does, so that a failed check leaves nothing
// running (nor the single-instance lock held) for the test functions after it.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>
#include <vector>

#include "qtest_main.h"

namespace sqtest {

// The program's environment: the platform the test runs with (offscreen, or xcb under
// xvfb-run); under the address sanitizer, whole allocation stacks (the leak check's
// suppressions match what Qt's modules keep to the end of the process by their frames).
inline QProcessEnvironment ProgramEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen"));
  const QString asan = env.value("ASAN_OPTIONS");
  env.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "fast_unwind_on_malloc=0");
  return env;
}

// How a program ended and what it wrote on standard error, for a failed check's message.
inline QByteArray EndOf(const QProcess& program, const QByteArray& said) {
  const QByteArray how = program.state() != QProcess::NotRunning        ? "still running"
                         : program.exitStatus() == QProcess::CrashExit ? "ended by a signal"
                                                                        : "exit code " + QByteArray::number(program.exitCode());
  return how + "; standard error: [" + said + "]";
}

// Ends a running program as a session's end does and waits for it; kills it when it does not
// end within the bound. True when it ended on the signal.
inline bool EndProgram(QProcess& program) {
  if (program.state() == QProcess::NotRunning) return true;
  program.terminate();
  if (program.waitForFinished(kWaitMs)) return true;
  program.kill();
  program.waitForFinished(kWaitMs);
  return false;
}

// The programs one test function started: those still running when it goes are ended
// (EndProgram) and reaped.
class StartedPrograms {
 public:
  StartedPrograms() = default;
  StartedPrograms(const StartedPrograms&) = delete;
  StartedPrograms& operator=(const StartedPrograms&) = delete;
  ~StartedPrograms() {
    for (const auto& p : programs_) EndProgram(*p);
  }

  QProcess& Start(const QStringList& args, const QProcessEnvironment& env = ProgramEnvironment()) {
    programs_.push_back(std::make_unique<QProcess>());
    QProcess& p = *programs_.back();
    p.setProcessEnvironment(env);
    p.start(SQ_PROGRAM, args);
    return p;
  }
  const std::vector<std::unique_ptr<QProcess>>& All() const { return programs_; }

 private:
  std::vector<std::unique_ptr<QProcess>> programs_;
};

}  // namespace sqtest
