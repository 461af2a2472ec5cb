// Stands in for the RTMP file builder in the loader tests and the post-processing tests: it
// keeps each call and, while held, waits in it until released.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
bool g_hold = false;
int g_inside = 0;
std::string g_calls;
}  // namespace

extern "C" int32_t CreateRtmpFile(int32_t guard, intptr_t window, int32_t task, uint8_t flag_a,
                                  uint8_t flag_b, const char* base_name, const char* flv_name,
                                  int32_t one) {
  std::unique_lock<std::mutex> g(g_lock);
  g_calls += std::to_string(guard) + " " + std::to_string(window) + " " + std::to_string(task) + " " +
             std::to_string(flag_a) + " " + std::to_string(flag_b) + " [" + base_name + "] [" + flv_name +
             "] " + std::to_string(one) + "\n";
  ++g_inside;
  g_changed.notify_all();
  g_changed.wait(g, [] { return !g_hold; });
  --g_inside;
  return 0;
}

// Calls wait in CreateRtmpFile while hold is 1.
extern "C" void FakeVelmorraHold(int32_t hold) {
  std::lock_guard<std::mutex> g(g_lock);
  g_hold = hold != 0;
  g_changed.notify_all();
}

// Waits until a call is inside CreateRtmpFile (or 10 s pass); 1 when one is.
extern "C" int32_t FakeVelmorraWaitInside() {
  std::unique_lock<std::mutex> g(g_lock);
  return g_changed.wait_for(g, std::chrono::seconds(10), [] { return g_inside > 0; }) ? 1 : 0;
}

// The calls so far, one a line; cleared by reading.
extern "C" const char* FakeVelmorraCalls() {
  static std::string copy;
  std::lock_guard<std::mutex> g(g_lock);
  copy = g_calls;
  g_calls.clear();
  return copy.c_str();
}
