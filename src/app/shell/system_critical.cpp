/*
 * Turns an on/off flag into stay-awake requests to a replaceable hook. SetCritical passes on
 * changes only, and a null hook is replaced by NoAwakeHook, so ApplyCritical can call hook_
 * without a check.
 */
#include "app/shell/system_critical.h"

TSystemCritical::TSystemCritical(std::shared_ptr<AwakeHook> hook)
    : hook_(hook ? std::move(hook) : std::make_shared<NoAwakeHook>()) {}

void TSystemCritical::SetHook(std::shared_ptr<AwakeHook> hook) {
  hook_ = hook ? std::move(hook) : std::make_shared<NoAwakeHook>();
}

void TSystemCritical::SetCritical(bool value) {
  if (value == critical_) return;
  critical_ = value;
  ApplyCritical(value);
}

uint32_t TSystemCritical::ApplyCritical(bool value) {
  uint32_t flags = value ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
  return hook_->SetThreadExecutionState(flags);
}

namespace {

struct ProgramSystemCritical {
  TSystemCritical instance;
  // Takes back a request that is still on when static objects are destroyed.
  ~ProgramSystemCritical() { instance.SetCritical(false); }
};

}  // namespace

TSystemCritical& SystemCritical() {
  static ProgramSystemCritical holder;
  return holder.instance;
}
