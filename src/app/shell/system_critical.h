#pragma once
// Keeps the system from going to sleep while the program says it is busy. There is no power
// broadcast here: the request goes to an AwakeHook, which by default does nothing. Nothing in
// the program switches the flag on; the one instance exists for the whole run.
#include <cstdint>
#include <memory>

inline constexpr uint32_t ES_SYSTEM_REQUIRED = 0x00000001u;
inline constexpr uint32_t ES_CONTINUOUS = 0x80000000u;

// The system's "stay awake" request; returns what the system returns (the previous state).
class AwakeHook {
 public:
  virtual ~AwakeHook() = default;
  virtual uint32_t SetThreadExecutionState(uint32_t flags) = 0;
};

// Asks nothing of the system.
class NoAwakeHook : public AwakeHook {
 public:
  uint32_t SetThreadExecutionState(uint32_t) override { return ES_CONTINUOUS; }
};

class TSystemCritical {
 public:
  explicit TSystemCritical(std::shared_ptr<AwakeHook> hook = nullptr);
  virtual ~TSystemCritical() = default;

  bool Critical() const { return critical_; }
  // Stores and applies a value that differs from the current one; an equal value does nothing.
  void SetCritical(bool value);
  void SetHook(std::shared_ptr<AwakeHook> hook);

 protected:
  // ES_CONTINUOUS alone when off, with ES_SYSTEM_REQUIRED when on.
  virtual uint32_t ApplyCritical(bool value);

 private:
  bool critical_ = false;
  std::shared_ptr<AwakeHook> hook_;
};

// The program's instance: made switched off at first use; switched off when the program ends.
TSystemCritical& SystemCritical();
