// An RTMP recording library with only the two entry points a recording needs.
#include <cstdint>

extern "C" int32_t getrtmp(int32_t guard, intptr_t window, int32_t task, int32_t resume, int32_t live,
                           const char* host, int32_t port, const char* url, const char* playpath,
                           const char* app, const char* page_url, const char* swf_url,
                           const char* object_encoding, const char* output_path,
                           int32_t resume_timestamp, int32_t reserved) {
  return task + port;
}

extern "C" int32_t StopGetRtmpStream(intptr_t window, int32_t task, int32_t flag) { return flag; }
