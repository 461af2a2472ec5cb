#pragma once
// The settings InitDefaultOptions leaves alone (they have no built-in default) kept by a test:
// the destructor puts back what the constructor found, so the next test in the same process
// sees them as this one did.
#include <functional>
#include <vector>

namespace sqtest {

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
