// Stands in for the RTMP file builder in the loader tests.
#include <cstdint>
#include <cstring>

extern "C" int32_t CreateRtmpFile(int32_t guard, intptr_t window, int32_t task, uint8_t flag_a,
                                  uint8_t flag_b, const char* base_name, const char* flv_name,
                                  int32_t one) {
  return guard + static_cast<int32_t>(window) + task + flag_a + flag_b + one +
         static_cast<int32_t>(std::strlen(base_name) + std::strlen(flv_name));
}
