#include <cstddef>
#include <cstdint>
#include <string>

#include "tasks/rtmp_address.h"

// A task's source address, as a capture record or a user may give it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const TRtmpAddress a = SplitRtmpAddress(url);
  // Every part comes out of the address; decorations are cut off the URL part.
  for (const std::string* part : {&a.UrlPart, &a.Playpath, &a.App, &a.Host, &a.PageUrl, &a.SwfUrl, &a.ObjectEncoding})
    if (part->size() > url.size()) __builtin_trap();
  for (const char* tag : {"<objectEncoding>", "<pageUrl>", "<swfUrl>", "<playpath>"})
    if (a.UrlPart.find(tag) != std::string::npos) __builtin_trap();
  if (a.Host.find('/') != std::string::npos && url.find("<playpath>") != std::string::npos) __builtin_trap();
  return 0;
}
