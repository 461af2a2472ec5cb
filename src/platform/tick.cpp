/*
 * Reads the steady clock in milliseconds as a 32-bit or 64-bit count; only the 64-bit one can be
 * replaced.
 */
#include "platform/tick.h"

#include <chrono>
#include <mutex>

uint32_t GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return static_cast<uint32_t>(ms);
}

namespace {
std::mutex g_tick_lock;
std::function<uint64_t()> g_tick_source;
}  // namespace

uint64_t GetTickCount64() {
  {
    std::lock_guard<std::mutex> g(g_tick_lock);
    // The source runs with the lock held, so it must not call GetTickCount64 or
    // SetTickCount64Source: that would deadlock.
    if (g_tick_source) return g_tick_source();
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return static_cast<uint64_t>(ms);
}

void SetTickCount64Source(std::function<uint64_t()> source) {
  std::lock_guard<std::mutex> g(g_tick_lock);
  g_tick_source = std::move(source);
}
