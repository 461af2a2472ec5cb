#include <cstdint>
#include <cstdlib>
#include <string>

#include "tasks/base64.h"

// Both decoders on any text; the encoder's output decodes back to the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string buffer = "old";
  const Base64DecodeResult r = Base64DecodeToBuffer(text, buffer);
  if (r.Length < 0 || static_cast<size_t>(r.Length) != buffer.size()) std::abort();
  if (buffer.size() > text.size()) std::abort();
  // Unused low bits of a last group are not checked: compare the bytes, not the text.
  if (r.Status == Base64Status::Ok) {
    std::string again;
    if (Base64DecodeToBuffer(Base64Encode(buffer), again).Status != Base64Status::Ok || again != buffer)
      std::abort();
  }
  const std::string lenient = Base64Decode(text);
  // The lenient decoder reads a short last group as a whole one.
  if (lenient.size() > (text.size() + 3) / 4 * 3) std::abort();
  if (Base64Decode(Base64Encode(text)) != text) std::abort();
  return 0;
}
