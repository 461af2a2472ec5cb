#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/metalink_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<TMetalinkFile> files =
      ParseMetalink(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const TMetalinkFile& f : files) {
    // Names never leave the save folder and never carry a control byte.
    if (f.Name == "." || f.Name == ".." || f.Name.find('/') != std::string::npos) __builtin_trap();
    for (char c : f.Name)
      if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
    if (f.Urls.size() > MetalinkMaxUrls) __builtin_trap();
  }
  return 0;
}
