// The RTMP file builder's entry point. Nothing may leave it as an exception.
#include <cstdint>
#include <type_traits>

#include "makerlibs/brenthaze/rtmp_request.h"
#include "makerlibs/velmorra/rtmp_file_builder.h"
#include "platform/maker_libraries.h"

#define VELMORRA_EXPORT extern "C" __attribute__((visibility("default")))

// flag_a, flag_b and one are taken and not read: nothing sets them to a meaning.
VELMORRA_EXPORT int32_t CreateRtmpFile(int32_t guard, LibWindowHandle window, int32_t task, uint8_t flag_a,
                                       uint8_t flag_b, const char* base_name, const char* flv_name,
                                       int32_t one) {
  try {
    // The two RTMP libraries agree on one guard.
    if (guard != brenthaze::ExpectedGuard() || base_name == nullptr || flv_name == nullptr)
      return RtmpFileResult::Refused;
    return velmorra::BuildRtmpFile(base_name, flv_name).Result;
  } catch (...) {
    return RtmpFileResult::OutputFailed;
  }
}

static_assert(std::is_same_v<decltype(&CreateRtmpFile), decltype(VelmorraLibrary::CreateRtmpFile)>);
