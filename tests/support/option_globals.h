#pragma once
// The settings InitDefaultOptions leaves alone (they have no built-in default) kept by a test:
// the destructor puts back what the constructor found, so the next test in the same process
// sees them as this one did.
#include <functional>
#include <string>
#include <vector>

namespace sqtest {

// The settings the recording tests share, after InitDefaultOptions: tasks save into saveFolder
// under category "30" with one connection, wait until started, keep their plain names, retry
// after a second, and nothing watches the disk or shuts the machine down. Each test sets its
// own MaxReConnQuan.
void UseRecordingTestOptions(const std::string& saveFolder);

class KeepOptionsWithoutDefault {
 public:
  KeepOptionsWithoutDefault();
  ~KeepOptionsWithoutDefault();
  KeepOptionsWithoutDefault(const KeepOptionsWithoutDefault&) = delete;
  KeepOptionsWithoutDefault& operator=(const KeepOptionsWithoutDefault&) = delete;

 private:
  std::vector<std::function<void()>> restore_;
};

}  // namespace sqtest
